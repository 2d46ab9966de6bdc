/*
 * Decodes, encodes, escapes and measures UTF-8 text, and looks up printability and lowercase forms
 * in the generated tables. One strict decoder, decode_sequence, sits under validation, escaping
 * and decoding; it takes the byte index by reference and moves it forward on every call, which is
 * what makes the loops around it end. Code that must tell bad bytes from a genuine U+FFFD calls it
 * directly, the rest goes through decode_one. The table lookups are binary searches and need
 * tables sorted by code point. No function keeps state between calls.
 */
#include "common/unicode.hpp"

#include <algorithm>

#include "common/unicode_tables.hpp"

namespace graphvet::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMalformed = 0x110000;  // beyond every code point

// The decoder: one UTF-8 sequence at `i`, advancing `i`. Malformed input
// (truncated, overlong, surrogate or out-of-range sequences, stray
// continuation bytes) yields kMalformed and consumes one byte.
char32_t decode_sequence(std::string_view text, std::size_t& i) {
    // Requires i < text.size(), as the lead byte is read without a check. The cast matters where
    // char is signed: 0xC3 would otherwise be negative and pass the ASCII test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t len;
    char32_t cp;
    // C0 and C1 could only start overlong forms of ASCII, so they count as malformed; that is why
    // the overlong check below has no case for two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return kMalformed;
    }
    // Must come before the loop, which reads text[i + k] unchecked. The subtraction cannot wrap,
    // since i is below the size.
    if (text.size() - i < len) {
        ++i;
        return kMalformed;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            // Only the lead byte is given up, so the rest is decoded afresh: in E2 82 41 the first
            // two bytes are malformed one by one and 41 still comes out as 'A'.
            ++i;
            return kMalformed;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes 0x03 << 6 |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Lead bytes alone do not exclude these: E0 80 AF adds up to 0x2F, and F4 90 80 80 to
    // 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kMalformed;
    }
    i += len;
    return cp;
}

// The same, with U+FFFD for malformed input.
char32_t decode_one(std::string_view text, std::size_t& i) {
    const char32_t cp = decode_sequence(text, i);
    return cp == kMalformed ? kReplacement : cp;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// The characters append_escaped writes as escapes (malformed bytes aside).
constexpr bool must_escape(char32_t cp, bool keep_tab) {
    if (cp < 0x20) return !(keep_tab && cp == '\t');
    if (cp >= 0x7F && cp <= 0x9F) return true;
    // Nothing from U+00A0 to U+061B is escaped, so Latin, Greek or Cyrillic letters skip the chain
    // of range tests.
    if (cp < 0x061C) return false;
    return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Bytes that stand for themselves without a look at the character: printable ASCII.
constexpr bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

void append_escape(std::string& out, char32_t value) {
    const int digits = value < 0x100 ? 2 : 4;
    out += '\\';
    out += value < 0x100 ? 'x' : 'u';
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

}  // namespace

// Unescaped bytes are copied in whole runs, flushed when an escape is due or the text ends. In
// "a", newline, "b" the newline flushes "a", writes \x0a and sets run to 2; "b" follows after the
// loop.
void append_escaped(std::string& out, std::string_view text, bool keep_tab) {
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain_ascii(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t cp = decode_sequence(text, i);
        const bool malformed = cp == kMalformed;
        if (!malformed && !must_escape(cp, keep_tab)) continue;
        out.append(text.substr(run, start - run));
        // A malformed sequence consumes one byte, so c is all there is to write; cp holds only the
        // marker then.
        append_escape(out, malformed ? c : cp);
        run = i;
    }
    out.append(text.substr(run));
}

std::string escaped(std::string_view text, bool keep_tab) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, keep_tab);
    return out;
}

std::size_t escaped_width(std::string_view text, std::size_t& i, bool keep_tab) {
    if (plain_ascii(static_cast<unsigned char>(text[i]))) {
        ++i;
        return 1;
    }
    const char32_t cp = decode_sequence(text, i);
    if (cp == kMalformed) return 4;
    if (!must_escape(cp, keep_tab)) return 1;
    return cp < 0x100 ? 4 : 6;
}

std::string_view table_version() { return tables::kUnicodeVersion; }

bool is_printable(char32_t cp) {
    if (cp > 0x10FFFF) return false;
    const auto* begin = tables::kNonPrintable;
    const auto* end = begin + tables::kNonPrintableCount;
    // The last range that starts at or before cp.
    const auto* it = std::upper_bound(begin, end, cp, [](char32_t v, const tables::CodeRange& r) { return v < r.first; });
    // cp lies before the first range, and stepping back would leave the array.
    if (it == begin) return true;
    --it;
    // One range is enough if they are sorted and do not overlap: with 10-20 and 30-40, 25 lands on
    // the first and is past its end, so it is printable.
    return cp > it->last;
}

void append_lowercase(char32_t cp, std::u32string& out) {
    if (cp < 0x80) {  // ASCII: only A to Z have a lowercase mapping
        out.push_back(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
        return;
    }
    {
        const auto* begin = tables::kLowerSpecial;
        const auto* end = begin + tables::kLowerSpecialCount;
        const auto* it =
            std::lower_bound(begin, end, cp, [](const tables::LowerSpecial& s, char32_t v) { return s.cp < v; });
        // Special mappings are tried before the runs, because a run can only give a single code
        // point.
        if (it != end && it->cp == cp) {
            out.append(it->mapped, it->length);
            return;
        }
    }
    const auto* begin = tables::kLowerRuns;
    const auto* end = begin + tables::kLowerRunCount;
    const auto* it = std::upper_bound(begin, end, cp, [](char32_t v, const tables::LowerRun& r) { return v < r.first; });
    if (it != begin) {
        --it;
        // The step leaves gaps in a run: one starting at 0x100 with step 2 maps 0x102, while 0x101
        // falls through and is kept as it is.
        if (cp <= it->last && (cp - it->first) % it->step == 0) {
            out.push_back(static_cast<char32_t>(static_cast<std::int64_t>(cp) + it->delta));
            return;
        }
    }
    out.push_back(cp);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (decode_sequence(text, i) == kMalformed) return false;
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) out.push_back(decode_one(text, i));
    return out;
}

void append_utf8(char32_t cp, std::string& out) {
    // These values have no UTF-8 form; replacing them first keeps the output well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, U+20AC splits into 0x2, 0x02 and 0x2C, written as E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t char_count(std::string_view text) {
    // Every byte that is not a continuation byte starts a character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void bytes_to_char_offsets(std::string_view text, std::vector<std::size_t>& offsets) {
    // Sorts indices instead of the offsets, so each result goes back to its own slot. For a
    // two-byte character followed by "a", offsets {3, 2, 0} are visited as 0, 2, 3 and become {2,
    // 1, 0}.
    std::vector<std::size_t> order(offsets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    std::size_t byte = 0, chars = 0;
    for (const std::size_t i : order) {
        const std::size_t target = std::min(offsets[i], text.size());
        // byte and chars carry over from one offset to the next, so a repeated offset takes no
        // steps and gets the same count.
        for (; byte < target; ++byte)
            if ((static_cast<unsigned char>(text[byte]) & 0xC0) != 0x80) ++chars;
        offsets[i] = chars;
    }
}

std::string debug_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = decode_one(text, i);
        // Quote and backslash are printable, so they must be caught before the test below. Each
        // continue goes on with the while loop, not just out of the switch.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (is_printable(cp)) {
            // Copy the original bytes (a malformed byte decodes as U+FFFD,
            // which is printable, and is written as U+FFFD).
            if (cp == kReplacement && !(i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
                append_utf8(cp, out);
            else
                out.append(text.substr(start, i - start));
            continue;
        }
        out += "\\u{";
        bool started = false;
        for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned digit = (cp >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        out += '}';
    }
    out += '"';
    return out;
}

}  // namespace graphvet::unicode
