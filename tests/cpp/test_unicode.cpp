// Unicode helpers: printable classification, full lowercase mapping, UTF-8
// coding and the quoted form used in reprs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.hpp"

namespace {

namespace u = graphvet::unicode;

std::string utf8(char32_t cp) {
    std::string s;
    u::append_utf8(cp, s);
    return s;
}

TEST(Unicode, TableVersionIsRecorded) {
    // Three dot-separated numbers, e.g. "16.0.0".
    const std::string_view v = u::table_version();
    int parts = 1;
    bool digit_before = false;
    for (char c : v) {
        if (c == '.') {
            EXPECT_TRUE(digit_before) << v;
            digit_before = false;
            ++parts;
        } else {
            EXPECT_TRUE(c >= '0' && c <= '9') << v;
            digit_before = true;
        }
    }
    EXPECT_TRUE(digit_before) << v;
    EXPECT_EQ(parts, 3) << v;
}

TEST(Unicode, Printable) {
    struct Case {
        char32_t cp;
        bool printable;
    };
    const Case cases[] = {
        {U' ', true},      {U'a', true},      {U'~', true},      {U'\'', true},
        {0x00E9, true},    {0x65E5, true},    {0x1F600, true},   {0xFFFD, true},
        {0x0000, false},   {0x001F, false},   {0x007F, false},   {0x0085, false},  // Cc
        {0x00A0, false},   {0x3000, false},                                         // Zs other than space
        {0x2028, false},   {0x2029, false},                                         // Zl, Zp
        {0x200B, false},   {0x00AD, false},   {0xFEFF, false},                     // Cf
        {0x0301, false},   {0x0903, false},   {0x20DD, false},                     // Mn, Mc, Me
        {0xE000, false},   {0x10FFFD, false},                                       // Co
        {0xD800, false},                                                            // Cs
        {0x0378, false},   {0x10FFFF, false}, {0x110000, false},                   // unassigned, beyond range
    };
    for (const auto& c : cases) EXPECT_EQ(u::is_printable(c.cp), c.printable) << std::hex << unsigned(c.cp);
}

TEST(Unicode, FullLowercase) {
    struct Case {
        char32_t cp;
        std::u32string lower;
    };
    const Case cases[] = {
        {U'A', U"a"},
        {U'Z', U"z"},
        {U'a', U"a"},
        {U'1', U"1"},
        {0x00C9, U"\u00E9"},            // É
        {0x0100, U"\u0101"},            // alternating block: Ā -> ā
        {0x0101, U"\u0101"},            // ...and its lowercase stays
        {0x0130, U"i\u0307"},           // İ -> i + combining dot above
        {0x03A3, U"\u03C3"},            // Σ -> σ, never the final form for one character
        {0x1E9E, U"\u00DF"},            // ẞ -> ß
        {0x2126, U"\u03C9"},            // Ohm sign -> ω
        {0x212A, U"k"},                 // Kelvin sign
        {0x10400, U"\U00010428"},       // Deseret
        {0x1F600, U"\U0001F600"},
    };
    for (const auto& c : cases) {
        std::u32string out = U"x";
        u::append_lowercase(c.cp, out);
        EXPECT_EQ(out, U"x" + c.lower) << std::hex << unsigned(c.cp);
    }
}

TEST(Unicode, Utf8Coding) {
    EXPECT_EQ(utf8(U'A'), "A");
    EXPECT_EQ(utf8(0x00E9), "\xC3\xA9");
    EXPECT_EQ(utf8(0x65E5), "\xE6\x97\xA5");
    EXPECT_EQ(utf8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");  // a surrogate is not encodable
    EXPECT_EQ(u::decode_utf8("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), U"a\u00E9\u65E5\U0001F600");
    // Malformed bytes each become U+FFFD and decoding resumes after them.
    EXPECT_EQ(u::decode_utf8("\xFF" "a\xC3" "b\xE0\x80\x80" "c\xED\xA0\x80"),
              U"\uFFFDa\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(u::decode_utf8("\xF0\x9F"), U"\uFFFD\uFFFD");
    EXPECT_EQ(u::char_count(""), 0u);
    EXPECT_EQ(u::char_count("abc"), 3u);
    EXPECT_EQ(u::char_count("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), 3u);
}

TEST(Unicode, ValidUtf8) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBD", true},           // U+FFFD itself is well-formed
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xFF", false},                    // never a lead byte
        {"\x80", false},                    // stray continuation
        {"\xC0\xAF", false},               // overlong
        {"\xE0\x80\x80", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"a\xE6\x97", false},              // truncated
        {"\xC3\x28", false},               // bad continuation
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(u::is_valid_utf8(text), valid) << u::debug_quote(text);
}

TEST(Unicode, DebugQuote) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Person", R"("Person")"},
        {"a\"b\\c'd", R"("a\"b\\c'd")"},
        {std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"a b\xC2\xA0" "c", R"("a b\u{a0}c")"},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"\xE2\x80\x8B\xE2\x80\xA8", R"("\u{200b}\u{2028}")"},
        {"\xEE\x80\x80\xF4\x8F\xBF\xBF", R"("\u{e000}\u{10ffff}")"},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(u::debug_quote(c.in), c.out) << c.in;
}

TEST(Unicode, ByteOffsetsBecomeCharacterOffsetsInAnyOrder) {
    // "é" is 2 bytes, "日" 3, "😀" 4.
    const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z";
    std::vector<std::size_t> offsets = {14, 0, 6, 1, 3, 10, 6, 2, 99};
    u::bytes_to_char_offsets(text, offsets);
    // 2 lies inside "é": that character counts as before it; 99 is past the end.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{5, 0, 3, 1, 2, 4, 3, 2, 5}));
}

}  // namespace

namespace escapes {

// Characters that would steer a terminal or hide text in a prompt, each
// with its escaped form.
struct Case {
    std::string text;
    std::string escaped;
};
const std::vector<Case> kCases = {
    {"\x1b[31mred", "\\x1b[31mred"},                 // colour sequence
    {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},      // window title, ended by BEL
    {std::string("a\0b", 3), "a\\x00b"},             // NUL
    {"ab\bc", "ab\\x08c"},                           // backspace
    {"\r\n\x7f", "\\x0d\\x0a\\x7f"},                 // line breaks, DEL
    {"x\xc2\x85y\xc2\x9f", "x\\x85y\\x9f"},          // C1 controls
    {"abc\u202Edef", "abc\\u202edef"},               // right-to-left override
    {"a\u2028b\u2029", "a\\u2028b\\u2029"},          // line and paragraph separators
    {"\u061C\u200B\u200F\u2060\u2064\u2066\u2069\uFEFF", "\\u061c\\u200b\\u200f\\u2060\\u2064\\u2066\\u2069\\ufeff"},
    {"\x80", "\\x80"},                               // stray continuation byte
    {"\xc3(", "\\xc3("},                             // truncated sequence
    {"é😀\u00a0\u2010 \\x1b", "é😀\u00a0\u2010 \\x1b"},  // printable text and backslashes stay
};

bool has_raw_control(const std::string& text) {
    if (!u::is_valid_utf8(text)) return true;
    for (const char32_t cp : u::decode_utf8(text)) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || (cp >= 0x200b && cp <= 0x200f) ||
            (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) ||
            cp == 0xfeff)
            return true;
    }
    return false;
}

TEST(Unicode, ControlCharactersAreEscaped) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(u::debug_quote(c.text));
        const std::string once = u::escaped(c.text);
        EXPECT_EQ(once, c.escaped);
        EXPECT_FALSE(has_raw_control(once));
        // Escaping is idempotent, and appends to what is there.
        EXPECT_EQ(u::escaped(once), once);
        std::string out = "pre:";
        u::append_escaped(out, c.text);
        EXPECT_EQ(out, "pre:" + c.escaped);
        // The widths, character by character, add up to the escaped text's length.
        std::size_t width = 0;
        for (std::size_t i = 0; i < c.text.size();) width += u::escaped_width(c.text, i);
        EXPECT_EQ(width, u::char_count(once));
    }
}

TEST(Unicode, TabIsEscapedUnlessKept) {
    EXPECT_EQ(u::escaped("a\tb"), "a\\x09b");
    EXPECT_EQ(u::escaped("a\tb\x1b", true), "a\tb\\x1b");
    std::size_t i = 0;
    EXPECT_EQ(u::escaped_width("\t", i, true), 1u);
    i = 0;
    EXPECT_EQ(u::escaped_width("\t", i), 4u);
}

}  // namespace escapes
