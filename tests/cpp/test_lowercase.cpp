// Lowercasing of names for suggestions: the ASCII shortcut and the full
// Unicode mapping must agree, and a candidate list lowercases lazily with the
// same matches as the plain list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "validator/suggest.hpp"

namespace graphvet {
namespace {

TEST(Lowercase, AsciiAndUnicodeTexts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"MATCH_Ab9`x y.Z@[", "match_ab9`x y.z@["},
        {"ÄRGER", "ärger"},
        {"Straße ÖL", "straße öl"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130 lowercases to two code points
        {"AB\xFF", "ab\xEF\xBF\xBD"},              // a malformed byte becomes U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lowercase(c.in), c.out) << c.in;
    // Every ASCII character alone, against the code-point mapping.
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        std::u32string mapped;
        unicode::append_lowercase(cp, mapped);
        ASSERT_EQ(mapped.size(), 1u);
        EXPECT_EQ(mapped[0], cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        EXPECT_EQ(to_lowercase(std::string(1, static_cast<char>(cp))), std::string(1, static_cast<char>(mapped[0])));
    }
}

TEST(Lowercase, CandidateListMatchesThePlainListAcrossLookups) {
    const std::vector<std::string> names = {"Movie", "PERSON", "Person", "Ärger", "Genre"};
    const CandidateList list(names);
    for (const char* name : {"persn", "movi", "ÄRGR", "genre", "Nothing", "PERSON"})
        EXPECT_EQ(closest_match(name, list), closest_match(name, names)) << name;
    EXPECT_EQ(closest_match("x", CandidateList{}), std::nullopt);
}

}  // namespace
}  // namespace graphvet
