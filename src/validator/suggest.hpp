#pragma once
// "Did you mean" look-ups for misspelt labels, relationship types and
// property keys: a case-insensitive edit distance bounded by 3.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.hpp"

namespace graphvet {

// Full Unicode lowercase mapping of UTF-8 text.
std::string to_lowercase(std::string_view text);

// The candidate (as stored) closest to `name`, compared after full Unicode
// lowercasing, byte by byte, with Levenshtein distance at most 3. Among
// equally close candidates the first in list order wins; a candidate equal
// to `name` up to letter case wins outright. Candidates are expected in
// ascending byte order, as the schema hands them out.
std::optional<std::string> closest_match(std::string_view name, const std::vector<std::string>& candidates);

// A candidate list with the lowercase form of every name computed once, for
// many look-ups against the same names; gives the same results as the plain
// list.
struct CandidateList {
    CandidateList() = default;
    explicit CandidateList(std::vector<std::string> names);
    std::vector<std::string> names;
    // Filled on the first look-up, so a list that is never searched costs no
    // lowercasing. A list therefore belongs to one thread at a time.
    mutable std::vector<std::string> lowered;
};
std::optional<std::string> closest_match(std::string_view name, const CandidateList& candidates);

// Names in a query are kept as written, so a label, relationship type or
// property key may carry backticks ("`My Label`"). The schema knows the name
// between them: `schema_name` strips one enclosing pair of backticks (only
// when the text starts and ends with one and has at least two characters)
// and returns anything else unchanged.
inline bool is_backtick_quoted(std::string_view written) {
    return written.size() >= 2 && written.front() == '`' && written.back() == '`';
}
inline std::string_view schema_name(std::string_view written) {
    if (!is_backtick_quoted(written)) return written;
    return written.substr(1, written.size() - 2);
}

// Where the argument list of a call opens and closes in the source: the
// '(' after the name ending at `name_end`, and its matching ')'. None when
// the text there is anything else, or holds a comment.
struct CallText {
    std::size_t open;
    std::size_t close;
};
std::optional<CallText> call_text(std::string_view source, std::size_t name_end);
// The text between a call's parentheses, without surrounding blanks.
std::string_view call_arguments(std::string_view source, const CallText& call);

// True when `name` may stand unquoted in a query: ASCII letters, digits and
// underscores, not starting with a digit, and not a reserved word of the
// grammar (a keyword of keywords.def, ignoring ASCII case).
bool is_plain_identifier(std::string_view name);

// How a schema name is written into a query: in backticks when it is not a
// plain identifier or when `quote` asks for it (the name it replaces was
// quoted). Nothing when it cannot be written at all (it holds a backtick,
// which a quoted name cannot contain).
std::optional<std::string> query_spelling(std::string_view name, bool quote);

// ", did you mean " + prefix + match + "?", or "" without a match.
std::string suggestion_hint(std::string_view prefix, const std::optional<std::string>& match);
// The same, with the match spelt as the fix would write it in place of
// `written` (the name as it stands in the query).
std::string suggestion_hint(std::string_view prefix, std::string_view written, const std::optional<std::string>& match);

// For a label or relationship type: ":name" -> ":match". `name` is the text
// as written in the query (backticks included); it is compared without its
// backticks.
std::optional<Suggestion> label_suggestion(std::string_view name, const std::vector<std::string>& candidates);
// For a property key: "key" -> "match" (bare keys, as written).
std::optional<Suggestion> property_suggestion(std::string_view key, const std::vector<std::string>& candidates);

// The same suggestions built from a match already found; `original` is the
// name as written in the query, and the replacement is the match spelt by
// `query_spelling`. Nothing when the match cannot be written in a query.
std::optional<Suggestion> make_label_suggestion(std::string_view name, std::string_view match);
std::optional<Suggestion> make_property_suggestion(std::string_view key, std::string_view match);

// Reversing a directed relationship's arrow, whose pieces `left` and `right`
// (as the tree records them) lie in `source`; `outgoing` when it points
// right. The fix edits only the heads: "<" goes in before the left piece or
// out of it, ">" out of the right piece or in after it, so "-[:R]->" becomes
// "<-[:R]-", "<--" becomes "-->", and every byte between stays. The original
// and replacement quote the arrow with its detail; past kArrowQuoteLimit
// bytes they give its bare form with the detail shortened to "[...]"
// ("-[...]->", "<--"). None when the pieces do not lie
// in `source` or do not hold exactly the one head the direction needs.
inline constexpr std::size_t kArrowQuoteLimit = 64;
std::optional<Suggestion> make_reversal_suggestion(std::string_view source, SourceSpan left, SourceSpan right,
                                                   bool outgoing);

}  // namespace graphvet
