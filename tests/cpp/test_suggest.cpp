/*
 * Checks how a misspelt name is matched to a close candidate and how the result is turned into
 * label, property and hint texts. Fixed cases pin the matching rules: case is ignored, distance is
 * counted in bytes, at most three edits are allowed, and a tie goes to the earlier candidate. A
 * slow, plain search then serves as the oracle for random names. Both ways of passing candidates,
 * a plain list and a CandidateList, have to give the same answer. Candidates are in ascending byte
 * order, which decides which one is earlier.
 */
#include "validator/suggest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace graphvet {
namespace {

using Names = std::vector<std::string>;

struct MatchCase {
    const char* what;
    std::string name;
    Names candidates;  // ascending byte order, as the schema gives them
    std::optional<std::string> expected;
};

TEST(ClosestMatch, PicksTheNearestCandidate) {
    const MatchCase cases[] = {
        {"one edit", "Persn", {"Movie", "Person"}, "Person"},
        {"case only wins outright over an earlier close one", "person", {"Perso", "Person"}, "Person"},
        {"case only, all upper", "PERSON", {"Person"}, "Person"},
        {"tie goes to the earlier candidate", "Cax", {"Car", "Cat"}, "Car"},
        {"later, closer candidate replaces earlier one", "kitten", {"kitchen", "mitten", "sitting"}, "mitten"},
        {"distance three still matches", "abc", {"abcdef"}, "abcdef"},
        {"distance four does not", "abc", {"abcdefg"}, std::nullopt},
        {"nothing close", "Zebra", {"Movie", "Person"}, std::nullopt},
        {"empty candidate list", "Person", {}, std::nullopt},
        {"empty name equals empty candidate", "", {"", "ab"}, ""},
        {"empty name within three of a short name", "", {"abc"}, "abc"},
        {"returned as stored, not lowercased", "acted_in", {"ACTED_IN"}, "ACTED_IN"},
        {"two-byte letter costs two edits", "Ünion", {"Union"}, "Union"},
        {"two two-byte letters cost four edits", "ÜÜnion", {"uunion"}, std::nullopt},
        {"non-ASCII case folding", "ÄRGER", {"ärger"}, "ärger"},
        {"full lowercase mapping of dotted capital I", "İstanbul", {"istanbul"}, "istanbul"},
        {"names with spaces", "first nam", {"first name"}, "first name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(closest_match(c.name, c.candidates), c.expected) << c.what;
        // the precomputed-lowercase form must choose exactly the same candidate
        EXPECT_EQ(closest_match(c.name, CandidateList(c.candidates)), c.expected) << c.what;
    }
}

// The search written out plainly: full table, row-wise cut-off, bound
// lowered after each hit. Strings here are ASCII plus "é", so lowercasing
// only has to handle A-Z and É.
std::string reference_lower(const std::string& s) {
    // Lowercasing works on bytes and keeps the length: É (C3 89) and é (C3 A9) both take two
    // bytes.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0xC3 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x89) {
            out += "\xC3\xA9";
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Returns the stored spelling of the winner. For "kitten", "kitchen" is 2 edits away and lowers
// the bound to 1, "mitten" at 1 replaces it and lowers the bound to 0, and "sitting" is then
// skipped on length alone.
std::optional<std::string> reference_match(const std::string& name, const Names& candidates) {
    std::size_t bound = 3;
    std::optional<std::string> best;
    // Sizes are unsigned, so the smaller is taken from the larger to avoid wrapping.
    auto gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
    for (const auto& cand : candidates) {
        // Each edit changes the length by at most one byte, so a length gap above the bound
        // already rules the candidate out.
        if (gap(cand.size(), name.size()) > bound) continue;
        const std::string a = reference_lower(name), b = reference_lower(cand);
        if (gap(a.size(), b.size()) > bound) continue;
        std::vector<std::size_t> row(b.size() + 1);
        // Row zero is the cost of building the first j bytes of b from nothing. If a is empty this
        // is the final row, so "" against "abc" costs 3.
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        bool cut = false;
        for (std::size_t i = 1; i <= a.size() && !cut; ++i) {
            std::vector<std::size_t> next(b.size() + 1);
            next[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                // Equal bytes take the diagonal at no cost; otherwise the three options are
                // substitution, deletion from a and insertion from b.
                next[j] = a[i - 1] == b[j - 1] ? row[j - 1] : 1 + std::min({row[j - 1], row[j], next[j - 1]});
            }
            row = std::move(next);
            // The smallest value in a row never falls in later rows, so the final distance would
            // exceed the bound too.
            if (*std::min_element(row.begin(), row.end()) > bound) cut = true;
        }
        if (cut) continue;
        const std::size_t d = row.back();
        if (d > bound) continue;
        // Nothing can beat distance 0, and returning here also keeps d - 1 from wrapping around.
        if (d == 0) return cand;
        best = cand;
        bound = d - 1;
    }
    return best;
}

TEST(ClosestMatch, AgreesWithThePlainSearchOnRandomNames) {
    std::mt19937 rng(12345);
    // A small alphabet with both cases and a two-byte letter makes near misses, case-only matches
    // and ties frequent.
    const std::vector<std::string> pieces = {"a", "b", "A", "B", "c", "\xC3\xA9", "\xC3\x89", "_"};
    auto random_name = [&](std::size_t max_len) {
        std::string s;
        const std::size_t len = rng() % (max_len + 1);
        for (std::size_t i = 0; i < len; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        Names candidates;
        const std::size_t count = rng() % 8;
        for (std::size_t i = 0; i < count; ++i) candidates.push_back(random_name(7));
        // Sorting gives the order the search expects and puts duplicates side by side, which
        // std::unique needs.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        const std::string name = random_name(7);
        const auto expected = reference_match(name, candidates);
        ASSERT_EQ(closest_match(name, candidates), expected) << "name " << name;
        ASSERT_EQ(closest_match(name, CandidateList(candidates)), expected) << "name " << name;
    }
}

TEST(ClosestMatch, BoundTightensAfterEachHit) {
    // "abcd" is at distance 2 from "abxy"; afterwards only distance <= 1 may
    // replace it, so the later "abzz" (also 2) must not win.
    EXPECT_EQ(closest_match("abxy", {"abcd", "abzz"}), "abcd");
    // "abxz" is one edit away, within the tightened bound, so it does replace "abcd".
    EXPECT_EQ(closest_match("abxy", {"abcd", "abxz"}), "abxz");
}

TEST(ClosestMatch, LongNamesAndManyCandidatesStayCheap) {
    const std::string long_name(200000, 'a');
    EXPECT_EQ(closest_match(long_name, {long_name + "b"}), long_name + "b");
    // Equal lengths pass the length check, so only the distance itself can reject this pair. A
    // full table would have 40 billion cells.
    EXPECT_EQ(closest_match(long_name, {std::string(200000, 'b')}), std::nullopt);

    Names many;
    for (int i = 0; i < 5000; ++i) many.push_back("Label" + std::to_string(10000 + i));
    std::sort(many.begin(), many.end());
    // "Label10345" sorts earlier at one edit, yet must give way to the match that differs only in
    // case.
    EXPECT_EQ(closest_match("label12345", many), "Label12345");
}

TEST(Suggestions, LabelSuggestionCarriesTheColon) {
    const auto s = label_suggestion("Persn", {"Movie", "Person"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->original, ":Persn");
    EXPECT_EQ(s->replacement, ":Person");
    EXPECT_EQ(s->description, "Replace :Persn with :Person");
    EXPECT_FALSE(label_suggestion("Zebra", {"Movie", "Person"}));
}

// Counted as in reference_match, "age" is 3 edits from "nmae" and "name" is 2, so the later key
// wins.
TEST(Suggestions, PropertySuggestionUsesBareKeys) {
    const auto s = property_suggestion("nmae", {"age", "name"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->original, "nmae");
    EXPECT_EQ(s->replacement, "name");
    EXPECT_EQ(s->description, "Replace property 'nmae' with 'name'");
    EXPECT_FALSE(property_suggestion("since", {}));
}

// The hint brings its own leading comma and is empty without a match, so it can be appended to a
// message either way.
TEST(Suggestions, HintTexts) {
    EXPECT_EQ(suggestion_hint(":", std::string("Person")), ", did you mean :Person?");
    EXPECT_EQ(suggestion_hint(".", std::string("name")), ", did you mean .name?");
    EXPECT_EQ(suggestion_hint(":", std::nullopt), "");
}

}  // namespace
}  // namespace graphvet
