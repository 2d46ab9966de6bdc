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

// Text made safe to show on a terminal or inside a model's prompt: the C0
// controls, DEL, the C1 controls and the invisible direction and format
// controls (U+061C, U+200B-U+200F, U+2028-U+202E, U+2060-U+2064,
// U+2066-U+2069, U+FEFF) are written as \xNN below U+0100 and \uNNNN above
// (lowercase hex digits); each byte of malformed UTF-8 as \xNN. A backslash
// stays as it is, so escaped text escapes to itself. `keep_tab` leaves TAB
// unescaped.
void append_escaped(std::string& out, std::string_view text, bool keep_tab = false);
std::string escaped(std::string_view text, bool keep_tab = false);
// The number of characters that the character (or malformed byte) at
// text[i] takes once escaped, moving `i` past it: 1 when it stays as it is.
std::size_t escaped_width(std::string_view text, std::size_t& i, bool keep_tab = false);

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
