#pragma once
// "Did you mean" look-ups for misspelt labels, relationship types and
// property keys: a case-insensitive edit distance bounded by 3.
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
    std::vector<std::string> lowered;
};
std::optional<std::string> closest_match(std::string_view name, const CandidateList& candidates);

// ", did you mean " + prefix + match + "?", or "" without a match.
std::string suggestion_hint(std::string_view prefix, const std::optional<std::string>& match);

// For a label or relationship type: ":name" -> ":match".
std::optional<Suggestion> label_suggestion(std::string_view name, const std::vector<std::string>& candidates);
// For a property key: "key" -> "match" (bare keys).
std::optional<Suggestion> property_suggestion(std::string_view key, const std::vector<std::string>& candidates);

// The same suggestions built from a match already found.
Suggestion make_label_suggestion(std::string_view name, std::string_view match);
Suggestion make_property_suggestion(std::string_view key, std::string_view match);

}  // namespace graphvet
