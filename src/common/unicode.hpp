#pragma once
// Unicode helpers shared by the core and the bindings. The character tables
// behind them are generated (see scripts/gen_unicode_tables.py) from one named
// Unicode version.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace graphvet::unicode {

// The Unicode version the tables were generated from, e.g. "16.0.0".
std::string_view table_version();

// False for control and format characters, surrogates, private-use and
// unassigned code points, combining marks, and separators other than U+0020.
bool is_printable(char32_t cp);

// Appends the full lowercase mapping of `cp` (one or more code points, e.g.
// U+0130 maps to "i" followed by U+0307) to `out`.
void append_lowercase(char32_t cp, std::u32string& out);

// Whether `text` is well-formed UTF-8 (no overlong, surrogate or
// out-of-range sequences).
bool is_valid_utf8(std::string_view text);

// Decodes UTF-8 text (assumed valid; invalid bytes decode as U+FFFD).
std::u32string decode_utf8(std::string_view text);
void append_utf8(char32_t cp, std::string& out);

// Number of characters (code points) in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Turns byte offsets into valid UTF-8 `text` into character offsets, in
// place (an offset inside a character counts that character as before it;
// one beyond the text counts as the text's end). One pass over the text,
// plus sorting the offsets.
void bytes_to_char_offsets(std::string_view text, std::vector<std::size_t>& offsets);

// The double-quoted form used in reprs: backslash before '"' and '\\';
// \t \r \n \0 for tab, CR, LF and NUL; other non-printable characters as
// \u{hex} (lowercase, no leading zeros); everything else unchanged.
std::string debug_quote(std::string_view text);

// "[" + the items (strings or string views) in debug_quote form separated by
// ", " + "]".
template <class Strings>
std::string debug_list(const Strings& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(item);
    }
    out += ']';
    return out;
}

}  // namespace graphvet::unicode
