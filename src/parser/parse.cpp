#include "parser/parse.hpp"

#include <variant>

#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"
#include "parser/wording.hpp"

namespace graphvet {

namespace {

constexpr std::string_view kNoParseResult = "No parse result";

struct NoParseResult {};

// The three ways a parse fails: the grammar rejected the input, the grammar
// produced no node, or the builder rejected the tree.
using Failure = std::variant<SyntaxError, NoParseResult, CypherError>;

// The grammar and the builder, for a query the fast path left. What the fast
// path declines is nearly always a syntax error (it takes all but a handful
// of real queries the grammar accepts), so the grammar keeps its failure
// record from the start.
std::expected<CypherQuery, Failure> run_slow(std::string_view query, Dialect dialect) {
    auto tree = run_grammar(query, dialect, Outlook::Failure);
    if (!tree) {
        // Neo4j's Cypher is read for people and models: its syntax errors
        // name what was expected in words; core keeps the grammar's rule names.
        SyntaxError& error = tree.error();
        if (dialect == Dialect::Neo4j) return std::unexpected(worded_syntax_error(query, dialect, std::move(error)));
        return std::unexpected(Failure(std::move(error)));
    }
    auto top = tree->top_level();
    if (top.empty()) return std::unexpected(Failure(NoParseResult{}));
    auto built = build_query(*top.begin());
    if (!built) return std::unexpected(Failure(std::move(built.error())));
    return std::move(*built);
}

// The fast path first, then the grammar: the tree of `query`, or the error
// `describe` makes of the failure. The tree is built where the caller
// receives it: the result is the one returned object (a tree is never moved
// up through the layers).
template <class Error, class Describe>
std::expected<CypherQuery, Error> run(std::string_view query, Dialect dialect, Describe describe) {
    std::expected<CypherQuery, Error> out(std::in_place);
    if (fast_parse_into(query, dialect, *out)) return out;
    auto slow = run_slow(query, dialect);
    if (slow)
        *out = std::move(*slow);
    else
        out = std::unexpected(describe(slow.error()));
    return out;
}

}  // namespace

std::expected<CypherQuery, CypherError> parse(std::string_view query, Dialect dialect) {
    return run<CypherError>(query, dialect, [](Failure& failure) {
        if (auto* syntax = std::get_if<SyntaxError>(&failure)) return CypherError::parse(std::move(syntax->report));
        if (std::holds_alternative<NoParseResult>(failure)) return CypherError::parse(std::string(kNoParseResult));
        return std::move(std::get<CypherError>(failure));
    });
}

std::expected<CypherQuery, ParseErrorDetail> parse_with_detail(std::string_view query, Dialect dialect) {
    return run<ParseErrorDetail>(query, dialect, [](Failure& failure) {
        if (auto* syntax = std::get_if<SyntaxError>(&failure))
            return ParseErrorDetail{std::move(syntax->report), std::make_pair(syntax->line, syntax->column)};
        if (std::holds_alternative<NoParseResult>(failure))
            return ParseErrorDetail{std::string(kNoParseResult), std::nullopt};
        return ParseErrorDetail{std::get<CypherError>(failure).display(), std::nullopt};
    });
}

bool parses(std::string_view query, Dialect dialect) {
    CypherQuery tree;
    if (fast_parse_into(query, dialect, tree)) return true;
    const auto grammar = run_grammar(query, dialect, Outlook::Failure);
    if (!grammar) return false;
    const auto top = grammar->top_level();
    return !top.empty() && build_query(*top.begin()).has_value();
}

}  // namespace graphvet
