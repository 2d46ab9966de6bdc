// Readers for the JSON-lines data files of the tests and benchmarks: string
// literals decoded to UTF-8, the lines of a file, and the few members the
// callers pick out of one-line objects. The data is trusted and flat, so this
// is no general JSON reader; it only never reads past the end of its input.
#pragma once

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"

namespace graphvet::jsonl {

namespace detail {

// The four hex digits at s[i]; advances i past them on success.
inline std::optional<char32_t> hex4(std::string_view s, std::size_t& i) {
    if (s.size() - i < 4) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 4, v, 16);
    if (ec != std::errc{} || end != s.data() + i + 4) return std::nullopt;
    i += 4;
    return static_cast<char32_t>(v);
}

}  // namespace detail

// Decodes the JSON string literal whose opening quote is s[i]; leaves i just
// past the closing quote (or at the end of s when there is none). A surrogate
// pair written as two \u escapes decodes to one code point.
inline std::string read_string(std::string_view s, std::size_t& i) {
    std::string out;
    if (i >= s.size()) return out;
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\' || i == s.size()) {
            out += c;
            continue;
        }
        c = s[i++];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                auto cp = detail::hex4(s, i);
                if (!cp) {
                    out += 'u';
                    break;
                }
                if (*cp >= 0xD800 && *cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                    std::size_t j = i + 2;
                    auto low = detail::hex4(s, j);
                    if (low && *low >= 0xDC00 && *low < 0xE000) {
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        i = j;
                    }
                }
                unicode::append_utf8(*cp, out);
                break;
            }
            default: out += c;  // '"', '\\', '/'
        }
    }
    if (i < s.size()) ++i;  // closing quote
    return out;
}

// The JSON string literal whose opening quote is s[pos] (empty when pos is
// past the end, e.g. npos from a failed find).
inline std::string string_at(std::string_view s, std::size_t pos) { return read_string(s, pos); }

// The non-empty lines of a file (none when it cannot be opened).
inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The strings of a JSON-lines file whose every non-empty line is one string
// literal (the first quote on the line opens it).
inline std::vector<std::string> read_strings(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : read_lines(path)) out.push_back(string_at(line, line.find('"')));
    return out;
}

// Where the value of member `key` starts in a one-line object: just past the
// ':' after the first "key", and past any blanks; npos when the key is absent.
inline std::size_t value_pos(std::string_view line, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.push_back('"');
    quoted.append(key.data(), key.size());
    quoted.push_back('"');
    const std::size_t at = line.find(quoted);
    if (at == std::string_view::npos) return at;
    std::size_t i = line.find(':', at + quoted.size());
    if (i == std::string_view::npos) return i;
    for (++i; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {
    }
    return i;
}

// The string value of member `key` of a one-line object.
inline std::optional<std::string> string_field(std::string_view line, std::string_view key) {
    const std::size_t i = value_pos(line, key);
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    return string_at(line, i);
}

// The unsigned integer value of member `key` of a one-line object.
inline std::optional<std::uint32_t> uint_field(std::string_view line, std::string_view key) {
    const std::size_t i = value_pos(line, key);
    if (i >= line.size()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

}  // namespace graphvet::jsonl
