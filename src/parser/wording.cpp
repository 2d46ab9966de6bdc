#include "parser/wording.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "parser/grammar.hpp"
#include "parser/lexical.hpp"
#include "parser/report.hpp"

namespace graphvet {

namespace {

// The kinds of thing a message names, in the order it names them.
enum class ExpectedSlot : unsigned char {
    Expression,
    Pattern,
    Relationship,
    Arrowhead,
    Label,
    RelType,
    Length,
    Properties,
    Variable,
    PropertyKey,
    Name,
    Item,
    Operator,
    Clause,
    Other,
    End,
    Count_,
};

struct Phrase {
    Rule rule;
    ExpectedSlot slot;
    std::string_view text;
};

constexpr Phrase kPhrases[] = {
#define GRAPHVET_PHRASE(rule, slot, text) {Rule::rule, ExpectedSlot::slot, text},
#include "parser/expected_phrases.def"
#undef GRAPHVET_PHRASE
};

constexpr std::size_t kMostPhrases = 4;  // then "or ..."
constexpr std::size_t kMostClauses = 3;  // keywords after "a clause such as"
// Bytes of the input kept after an inserted closer: enough for the grammar
// to read past it, and a probe costs no more than the text before the failure.
constexpr std::size_t kProbeTail = 64;

using RuleSet = std::bitset<kRuleCount>;

RuleSet set_of(std::span<const Rule> rules) {
    RuleSet set;
    for (const Rule r : rules) set.set(static_cast<std::size_t>(r));
    return set;
}

// Whether an item holds a list of its own: a comma or an " or " outside
// brackets (the comma of "{1,3}" lists nothing).
bool has_inner_list(const std::string& item) {
    int depth = 0;
    for (std::size_t i = 0; i < item.size(); ++i) {
        const char c = item[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth == 0 && (c == ',' || item.compare(i, 4, " or ") == 0)) return true;
    }
    return false;
}

// "a", "a or b", "a, b, or c"; when an item holds a list of its own, the
// items are kept apart by semicolons ("a such as x, y or z; or b").
std::string join_or(const std::vector<std::string>& items) {
    // Of two items, only a list in the first one blurs where it ends.
    const std::size_t checked = items.size() == 2 ? 1 : items.size();
    const auto end = items.begin() + static_cast<std::ptrdiff_t>(checked);
    const bool nested = std::any_of(items.begin(), end, has_inner_list);
    const std::string_view sep = nested ? "; " : ", ";
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            if (i + 1 < items.size())
                out += sep;
            else if (items.size() == 2 && !nested)
                out += " or ";
            else
                out += std::string(sep) + "or ";
        }
        out += items[i];
    }
    return out;
}

// The phrases for one list of rules, in slot order.
std::vector<std::string> phrases_for(std::span<const Rule> rules) {
    const RuleSet present = set_of(rules);
    std::array<std::string_view, static_cast<std::size_t>(ExpectedSlot::Count_)> chosen{};
    std::vector<std::string_view> clauses;
    for (const Phrase& p : kPhrases) {
        if (!present.test(static_cast<std::size_t>(p.rule))) continue;
        if (p.slot == ExpectedSlot::Clause) {
            if (clauses.size() < kMostClauses && std::ranges::find(clauses, p.text) == clauses.end())
                clauses.push_back(p.text);
            continue;
        }
        std::string_view& slot = chosen[static_cast<std::size_t>(p.slot)];
        if (slot.empty()) slot = p.text;
    }
    std::vector<std::string> out;
    for (std::size_t s = 0; s < chosen.size(); ++s) {
        if (static_cast<ExpectedSlot>(s) == ExpectedSlot::Clause && !clauses.empty()) {
            if (clauses.size() == 1) {
                out.emplace_back(clauses.front());
            } else {
                std::string text = "a clause such as ";
                for (std::size_t i = 0; i < clauses.size(); ++i) {
                    if (i > 0) text += i + 1 < clauses.size() ? ", " : " or ";
                    text += clauses[i];
                }
                out.push_back(std::move(text));
            }
        }
        if (!chosen[s].empty()) out.emplace_back(chosen[s]);
    }
    return out;
}

std::string listed(std::vector<std::string> items) {
    if (items.size() > kMostPhrases) {
        items.resize(kMostPhrases);
        items.emplace_back("...");
    }
    return join_or(items);
}

// Whether the grammar takes the first of `closers` at byte `pos` of
// `input`: with the closers inserted there, it reads past `pos`, which it
// cannot do without taking the first one. Closing the outer brackets as well
// lets it read on where the input lacks their closers too (a literal the
// grammar misses is not recorded, so a parse stuck on one would seem to
// stop at `pos`). Only the text up to the failure and a little after it is
// parsed again.
bool takes_closer(std::string_view input, std::size_t pos, std::string_view closers, Dialect dialect) {
    std::string probe(input.substr(0, pos));
    probe += closers;
    probe += input.substr(pos, kProbeTail);
    const auto parsed = run_grammar(probe, dialect, Outlook::Failure);
    if (parsed) return true;
    const SyntaxError& failure = parsed.error();
    const bool recorded = !failure.expected.empty() || !failure.unexpected.empty();
    return recorded && failure.offset > pos;
}

}  // namespace

std::string open_bracket_closers(std::string_view input, std::size_t pos, Dialect dialect) {
    if (pos > input.size()) pos = input.size();
    const char* d = input.data();
    const auto n = static_cast<std::uint32_t>(pos);
    std::string open;  // the closers of the brackets still open, innermost last
    for (std::uint32_t i = 0; i < n;) {
        const char c = d[i];
        std::int64_t end = -1;
        if (c == '\'' || c == '"') {
            end = lex::scan_string_literal(d, i, n, dialect);
        } else if (c == '`') {
            end = lex::scan_backtick_identifier(d, i, n);
        } else if (c == '/' && i + 1 < n && d[i + 1] == '/') {
            end = i + 2;
            while (end < n && d[end] != '\n') ++end;
        } else if (c == '/' && i + 1 < n && d[i + 1] == '*') {
            const std::size_t close = input.substr(0, n).find("*/", i + 2);
            end = close == std::string_view::npos ? -1 : static_cast<std::int64_t>(close + 2);
        } else {
            if (c == '(') open += ')';
            if (c == '[') open += ']';
            if (c == '{') open += '}';
            if ((c == ')' || c == ']' || c == '}') && !open.empty() && open.back() == c) open.pop_back();
            ++i;
            continue;
        }
        // An unterminated string, name or comment runs to the failure: no
        // bracket after its start is open.
        if (end < 0) break;
        i = static_cast<std::uint32_t>(end);
    }
    std::reverse(open.begin(), open.end());
    return open;
}

std::string worded_syntax_message(std::span<const Rule> expected, std::span<const Rule> unexpected,
                                  std::optional<char> closer) {
    std::vector<std::string> wanted = phrases_for(expected);
    if (closer) wanted.insert(wanted.begin(), std::string{'\'', *closer, '\''});
    std::vector<std::string> refused = phrases_for(unexpected);
    // "unexpected keyword", not "unexpected a keyword".
    for (std::string& phrase : refused) {
        for (const std::string_view article : {"a ", "an ", "the "}) {
            if (phrase.starts_with(article)) {
                phrase.erase(0, article.size());
                break;
            }
        }
    }
    if (!refused.empty() && !wanted.empty()) return "unexpected " + listed(refused) + "; expected " + listed(wanted);
    if (!refused.empty()) return "unexpected " + listed(refused);
    if (!wanted.empty()) return "expected " + listed(wanted);
    return "unknown parsing error";
}

SyntaxError worded_syntax_error(std::string_view input, Dialect dialect, SyntaxError error) {
    if (error.expected.empty() && error.unexpected.empty()) return error;
    const std::size_t pos = error.offset;
    const std::string closers = open_bracket_closers(input, pos, dialect);
    std::optional<char> closer;
    if (!closers.empty() && takes_closer(input, pos, closers, dialect)) closer = closers.front();
    const std::string message = worded_syntax_message(error.expected, error.unexpected, closer);
    SyntaxError worded = render_syntax_error(input, pos, message);
    worded.offset = pos;
    worded.expected = std::move(error.expected);
    worded.unexpected = std::move(error.unexpected);
    return worded;
}

}  // namespace graphvet
