#include "parser/parse.hpp"

#include <variant>

#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"

namespace graphvet {

namespace {

constexpr std::string_view kNoParseResult = "No parse result";

struct NoParseResult {};

// The three ways a parse fails: the grammar rejected the input, the grammar
// produced no node, or the builder rejected the tree.
using Failure = std::variant<SyntaxError, NoParseResult, CypherError>;

// The fast path first; the grammar and the builder for whatever it leaves.
// What the fast path declines is nearly always a syntax error (it takes all
// but a handful of real queries the grammar accepts), so the grammar keeps
// its failure record from the start.
std::expected<CypherQuery, Failure> run(std::string_view query, Dialect dialect) {
    if (auto fast = fast_parse(query, dialect)) return std::move(*fast);
    auto tree = run_grammar(query, dialect, Outlook::Failure);
    if (!tree) return std::unexpected(Failure(std::move(tree.error())));
    auto top = tree->top_level();
    if (top.empty()) return std::unexpected(Failure(NoParseResult{}));
    auto built = build_query(*top.begin());
    if (!built) return std::unexpected(Failure(std::move(built.error())));
    return std::move(*built);
}

}  // namespace

std::expected<CypherQuery, CypherError> parse(std::string_view query, Dialect dialect) {
    auto result = run(query, dialect);
    if (result) return std::move(*result);
    Failure& failure = result.error();
    if (auto* syntax = std::get_if<SyntaxError>(&failure))
        return std::unexpected(CypherError::parse(std::move(syntax->report)));
    if (std::holds_alternative<NoParseResult>(failure))
        return std::unexpected(CypherError::parse(std::string(kNoParseResult)));
    return std::unexpected(std::move(std::get<CypherError>(failure)));
}

std::expected<CypherQuery, ParseErrorDetail> parse_with_detail(std::string_view query, Dialect dialect) {
    auto result = run(query, dialect);
    if (result) return std::move(*result);
    Failure& failure = result.error();
    if (auto* syntax = std::get_if<SyntaxError>(&failure))
        return std::unexpected(
            ParseErrorDetail{std::move(syntax->report), std::make_pair(syntax->line, syntax->column)});
    if (std::holds_alternative<NoParseResult>(failure))
        return std::unexpected(ParseErrorDetail{std::string(kNoParseResult), std::nullopt});
    return std::unexpected(ParseErrorDetail{std::get<CypherError>(failure).display(), std::nullopt});
}

}  // namespace graphvet
