/*
 * Appends the literal to the caller's string in one pass, with `run` marking the first byte not
 * yet copied.
 */
#include "common/json_text.hpp"

namespace graphvet {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Bytes that need no escape are copied in runs.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u >= 0x20 && u != '"' && u != '\\') continue;
        // For a"b the quote at i = 1 flushes a, and the next run starts at 2.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (u) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Only values below 0x20 get here, so two hex digits complete the escape: 0x1f
                // ends in 1f.
                out += "\\u00";
                out.push_back(kHex[u >> 4]);
                out.push_back(kHex[u & 0xf]);
        }
    }
    // Copies the tail after the last escape, or the whole text if nothing was escaped.
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace graphvet
