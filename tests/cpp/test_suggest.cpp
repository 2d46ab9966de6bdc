#include "validator/suggest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

TEST(ClosestMatch, BoundTightensAfterEachHit) {
    // "abcd" is at distance 2 from "abxy"; afterwards only distance <= 1 may
    // replace it, so the later "abzz" (also 2) must not win.
    EXPECT_EQ(closest_match("abxy", {"abcd", "abzz"}), "abcd");
    EXPECT_EQ(closest_match("abxy", {"abcd", "abxz"}), "abxz");
}

TEST(ClosestMatch, LongNamesAndManyCandidatesStayCheap) {
    const std::string long_name(200000, 'a');
    EXPECT_EQ(closest_match(long_name, {long_name + "b"}), long_name + "b");
    EXPECT_EQ(closest_match(long_name, {std::string(200000, 'b')}), std::nullopt);

    Names many;
    for (int i = 0; i < 5000; ++i) many.push_back("Label" + std::to_string(10000 + i));
    std::sort(many.begin(), many.end());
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

TEST(Suggestions, PropertySuggestionUsesBareKeys) {
    const auto s = property_suggestion("nmae", {"age", "name"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->original, "nmae");
    EXPECT_EQ(s->replacement, "name");
    EXPECT_EQ(s->description, "Replace property 'nmae' with 'name'");
    EXPECT_FALSE(property_suggestion("since", {}));
}

TEST(Suggestions, HintTexts) {
    EXPECT_EQ(suggestion_hint(":", std::string("Person")), ", did you mean :Person?");
    EXPECT_EQ(suggestion_hint(".", std::string("name")), ", did you mean .name?");
    EXPECT_EQ(suggestion_hint(":", std::nullopt), "");
}

}  // namespace
}  // namespace graphvet
