/*
 * Turns a name that the schema lacks into a "did you mean" hint and a replacement, and builds the
 * edits that turn a relationship arrow round. A search lowercases both sides, finds the nearest
 * candidate by edit distance, and hands it on in the schema's own case. The match is then spelt
 * for query text, with backticks where needed, before it goes into a hint or a Suggestion. Two
 * further helpers find the parentheses of a call in the source and cut out its arguments.
 */
#include "validator/suggest.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/unicode.hpp"
#include "parser/lexical.hpp"

namespace graphvet {

namespace {

// Inclusive limit, counted in UTF-8 bytes of the lowercase forms, so "é" against "e" already costs
// 2.
constexpr std::size_t kMaxDistance = 3;

}  // namespace

// Both sides of a comparison go through here, so names that differ only in case end up at distance
// 0.
std::string to_lowercase(std::string_view text) {
    // ASCII text (the usual name) lowercases byte by byte: only A to Z change.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Lowercasing appends to a buffer instead of changing code points in place, so a result of
    // another length is no problem.
    std::u32string lowered;
    lowered.reserve(text.size());
    for (char32_t cp : unicode::decode_utf8(text)) unicode::append_lowercase(cp, lowered);
    std::string out;
    out.reserve(lowered.size());
    for (char32_t cp : lowered) unicode::append_utf8(cp, out);
    return out;
}

namespace {

// Subtracts the smaller from the larger because an unsigned difference would wrap below zero.
std::size_t length_gap(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// Levenshtein distance between the byte sequences `a` (rows) and `b`
// (columns), or nothing once it is certain to exceed `bound`. Cells farther
// than `bound` from the diagonal can never be within the bound, so only a
// band of width 2 * bound + 1 is computed, with every value capped at
// bound + 1; the outcome equals that of the full table with the row-wise
// cut-off (stop when a whole row exceeds the bound).
std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b, std::size_t bound) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (length_gap(n, m) > bound) return std::nullopt;
    const std::size_t cap = bound + 1;
    // Two rows of costs; short names (the usual case) stay on the stack.
    constexpr std::size_t kInline = 128;
    // Left uninitialised here; the fills below set the m + 1 cells in use.
    std::size_t inline_rows[2][kInline];
    std::vector<std::size_t> heap_rows;
    std::size_t* prev = inline_rows[0];
    std::size_t* cur = inline_rows[1];
    // A row needs m + 1 cells, so `b` fits on the stack up to 127 bytes; from 128 on, both rows
    // share one heap block.
    if (m + 1 > kInline) {
        heap_rows.resize(2 * (m + 1));
        prev = heap_rows.data();
        cur = heap_rows.data() + (m + 1);
    }
    std::fill(prev, prev + m + 1, cap);
    std::fill(cur, cur + m + 1, cap);
    // Row 0 is the cost of building a prefix of `b` from nothing: j insertions. Columns past the
    // bound keep the cap.
    for (std::size_t j = 0; j <= std::min(m, bound); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        // The band for row i. With n = 10, m = 12 and bound 3, row 5 covers columns 2 to 8, and
        // columns 1 and 9 are set to the cap because this row or the next reads them. The length
        // check above keeps lo <= hi in every row.
        const std::size_t lo = i > bound ? i - bound : 0;
        const std::size_t hi = std::min(m, i + bound);
        // Outside the band the previous row's cells count as "too far".
        if (lo > 0) cur[lo - 1] = cap;
        std::size_t row_min = cap;
        for (std::size_t j = lo; j <= hi; ++j) {
            std::size_t value;
            if (j == 0) {
                value = std::min(i, cap);
            } else {
                const std::size_t diag = prev[j - 1];
                if (a[i - 1] == b[j - 1]) {
                    // Equal bytes cost nothing, and neither neighbour can give a cheaper path than
                    // the diagonal.
                    value = diag;
                } else {
                    const std::size_t up = prev[j];
                    const std::size_t left = cur[j - 1];
                    value = std::min({diag, up, left}) + 1;
                }
                value = std::min(value, cap);
            }
            cur[j] = value;
            row_min = std::min(row_min, value);
        }
        // The next row's band reaches one column further right and reads this cell as `up`;
        // without the cap it would see a value left from two rows earlier.
        if (hi < m) cur[hi + 1] = cap;
        // Costs never fall from one row's minimum to the next, so no later row can come back
        // within the bound.
        if (row_min > bound) return std::nullopt;
        // After the swap the finished row is `prev`, which is why the result is read from there;
        // for an empty `a` that is still row 0.
        std::swap(prev, cur);
    }
    if (prev[m] > bound) return std::nullopt;
    return prev[m];
}

// The search itself; `lowered_at(i)` gives the lowercase form of candidate i.
template <class Lowered>
std::optional<std::string> closest_match_impl(std::string_view name, const std::vector<std::string>& candidates,
                                              Lowered lowered_at) {
    // Shrinks with each hit, so later candidates must be strictly closer and get cheaper to
    // reject.
    std::size_t bound = kMaxDistance;
    const std::string* best = nullptr;
    std::optional<std::string> lowered_name;  // computed on first need
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& candidate = candidates[i];
        // Tested on the raw lengths first, so that a candidate of a very different length is not
        // lowercased at all.
        if (length_gap(candidate.size(), name.size()) > bound) continue;
        if (!lowered_name) lowered_name = to_lowercase(name);
        // May refer to a buffer that the next lowered_at call overwrites, so it must not be kept
        // beyond this iteration.
        const std::string& lowered_candidate = lowered_at(i);
        if (length_gap(lowered_candidate.size(), lowered_name->size()) > bound) continue;
        const auto distance = bounded_distance(*lowered_name, lowered_candidate, bound);
        if (!distance) continue;
        // Nothing can beat 0, and returning here also keeps the subtraction below from wrapping.
        if (*distance == 0) return candidate;
        best = &candidate;
        // Among equally close candidates the first in the list wins: after a hit at distance 2,
        // another at 2 exceeds the new bound of 1.
        bound = *distance - 1;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

// Lowercases candidates on the fly into one reused buffer, which suits a list that is searched
// once.
std::optional<std::string> closest_match(std::string_view name, const std::vector<std::string>& candidates) {
    std::string scratch;
    return closest_match_impl(name, candidates, [&](std::size_t i) -> const std::string& {
        scratch = to_lowercase(candidates[i]);
        return scratch;
    });
}

CandidateList::CandidateList(std::vector<std::string> list) : names(std::move(list)) {}

// Keeps the lowercase forms in the list itself, so repeated searches lowercase each name once. The
// first search writes to `candidates` although it is const.
std::optional<std::string> closest_match(std::string_view name, const CandidateList& candidates) {
    // Only the sizes are compared, so a name must not be changed in place once the list has been
    // searched.
    if (candidates.lowered.size() != candidates.names.size()) {
        candidates.lowered.clear();
        candidates.lowered.reserve(candidates.names.size());
        for (const auto& n : candidates.names) candidates.lowered.push_back(to_lowercase(n));
    }
    return closest_match_impl(name, candidates.names,
                              [&](std::size_t i) -> const std::string& { return candidates.lowered[i]; });
}

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Every keyword, refused by the grammar or shadowed (keywords.def).
bool is_reserved_word(std::string_view name) {
    // Only `name` is uppercased, so a table word has to be in upper case to match.
    for (std::string_view word : lex::kKeywords) {
        if (word.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) same = ascii_upper(name[i]) == word[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

// `name_end` is the offset just past the function name. For "f (a, ')')" and 1 the result is open
// 2 and close 9, since the quoted parenthesis is not counted. Gives nothing when no parenthesis
// follows, when it is never closed, or when a comment starts inside the call.
std::optional<CallText> call_text(std::string_view source, std::size_t name_end) {
    std::size_t i = name_end;
    while (i < source.size() && (source[i] == ' ' || source[i] == '\t' || source[i] == '\n' || source[i] == '\r')) ++i;
    if (i >= source.size() || source[i] != '(') return std::nullopt;
    const std::size_t open = i;
    std::size_t depth = 0;
    // Starts on the opening parenthesis itself, so depth is at least 1 before a closing one is
    // met.
    for (; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A quoted string or name; a doubled backtick reads as two names.
            for (++i; i < source.size() && source[i] != c; ++i) {
                // A backslash escapes the next character in strings, but is an ordinary character
                // inside backticks.
                if (source[i] == '\\' && c != '`') ++i;
            }
            // A backslash as the last byte moves i one past the end, so the test has to be >=.
            if (i >= source.size()) return std::nullopt;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && (source[i + 1] == '/' || source[i + 1] == '*')) return std::nullopt;
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return CallText{open, i};
        }
    }
    return std::nullopt;
}

// The result is a view into `source`, which must be the text `call` was found in and must outlive
// it. "f()" gives an empty view.
std::string_view call_arguments(std::string_view source, const CallText& call) {
    std::string_view inner = source.substr(call.open + 1, call.close - call.open - 1);
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
    while (!inner.empty() && blank(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && blank(inner.back())) inner.remove_suffix(1);
    return inner;
}

// ASCII only: a name with other letters counts as not plain and so gets backticks.
bool is_plain_identifier(std::string_view name) {
    if (name.empty() || !(ascii_letter(name.front()) || name.front() == '_')) return false;
    for (char c : name) {
        if (!(ascii_letter(c) || ascii_digit(c) || c == '_')) return false;
    }
    return !is_reserved_word(name);
}

// `quote` forces backticks, which keeps the style of a name the query already quoted. A name that
// contains a backtick has no spelling here.
std::optional<std::string> query_spelling(std::string_view name, bool quote) {
    if (name.find('`') != std::string_view::npos) return std::nullopt;
    if (!quote && is_plain_identifier(name)) return std::string(name);
    return fill_template("`{}`", {name});
}

std::string suggestion_hint(std::string_view prefix, const std::optional<std::string>& match) {
    if (!match) return {};
    return fill_template(", did you mean {}{}?", {prefix, *match});
}

std::string suggestion_hint(std::string_view prefix, std::string_view written, const std::optional<std::string>& match) {
    if (!match) return {};
    const auto spelt = query_spelling(*match, is_backtick_quoted(written));
    // A hint is only read, so a match without a query spelling is shown raw; the make_ functions
    // below return nothing in that case, as their text goes into the query.
    return fill_template(", did you mean {}{}?", {prefix, spelt ? std::string_view(*spelt) : std::string_view(*match)});
}

// `name` is as written in the query, `match` as the schema has it. "Persn" and "Person" give
// ":Persn" replaced by ":Person".
std::optional<Suggestion> make_label_suggestion(std::string_view name, std::string_view match) {
    const auto spelt = query_spelling(match, is_backtick_quoted(name));
    if (!spelt) return std::nullopt;
    return Suggestion{fill_template("{}{}", {":", name}), fill_template("{}{}", {":", *spelt}),
                      fill_template("Replace {}{} with {}{}", {":", name, ":", *spelt})};
}

std::optional<Suggestion> make_property_suggestion(std::string_view key, std::string_view match) {
    const auto spelt = query_spelling(match, is_backtick_quoted(key));
    if (!spelt) return std::nullopt;
    return Suggestion{std::string(key), *spelt, fill_template("Replace property '{}' with '{}'", {key, *spelt})};
}

// Searches with the schema form of the name but passes on the written form, from which the quoting
// of the replacement is taken.
std::optional<Suggestion> label_suggestion(std::string_view name, const std::vector<std::string>& candidates) {
    auto match = closest_match(schema_name(name), candidates);
    if (!match) return std::nullopt;
    return make_label_suggestion(name, *match);
}

std::optional<Suggestion> property_suggestion(std::string_view key, const std::vector<std::string>& candidates) {
    auto match = closest_match(schema_name(key), candidates);
    if (!match) return std::nullopt;
    return make_property_suggestion(key, *match);
}

// `left` and `right` cover the arrow's parts on either side of the detail. For an outgoing
// "-[:R]->" at offset 0 they are 0 to 1 and 5 to 7; the edits insert "<" at 0 and delete 6 to 7,
// leaving "<-[:R]-".
std::optional<Suggestion> make_reversal_suggestion(std::string_view source, SourceSpan left, SourceSpan right,
                                                   bool outgoing) {
    // These checks also keep the two character reads below within `source`.
    if (left.empty() || right.empty() || left.end > right.start || right.end > source.size()) return std::nullopt;
    // Exactly one head, on the side the direction says: an arrow with both
    // heads has no reverse.
    const bool left_head = source[left.start] == '<';
    const bool right_head = source[right.end - 1] == '>';
    // Equal flags mean two heads or none.
    if (left_head == right_head || right_head != outgoing) return std::nullopt;
    Suggestion s;
    if (outgoing) {
        // Both edits use offsets in the unedited source, and neither touches the detail between
        // the arrow parts.
        s.edits = {TextEdit{SourceSpan{left.start, left.start}, "<"}, TextEdit{SourceSpan{right.end - 1, right.end}, ""}};
    } else {
        s.edits = {TextEdit{SourceSpan{left.start, left.start + 1}, ""}, TextEdit{SourceSpan{right.end, right.end}, ">"}};
    }
    std::string_view head = source.substr(left.start, left.size());
    std::string_view tail = source.substr(right.start, right.size());
    std::string_view detail = source.substr(left.end, right.start - left.end);
    // Shortens only the quoted texts; the edits above still hold the real positions.
    if (right.end - left.start > kArrowQuoteLimit) {
        // Written without trivia, so the quote stays short whatever the arrow holds.
        head = outgoing ? "-" : "<-";
        tail = outgoing ? "->" : "-";
        if (!detail.empty()) detail = "[...]";
    }
    s.original = fill_template("{}{}{}", {head, detail, tail});
    if (outgoing) {
        // The old head is the last character of `tail`, and is dropped as the new one goes in
        // front.
        s.replacement = fill_template("<{}{}{}", {head, detail, tail.substr(0, tail.size() - 1)});
    } else {
        s.replacement = fill_template("{}{}{}>", {head.substr(1), detail, tail});
    }
    s.description = fill_template("Reverse the arrow: {}", {s.replacement});
    return s;
}

}  // namespace graphvet
