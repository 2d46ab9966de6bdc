// JSON text form of the schema: a compact writer and a strict reader.
//
// The reader is a hand-written, position-tracking deserializer for exactly the
// two accepted shapes. Its structure (which character is examined when, and
// where a fault is reported) is deliberate: every fault is reported as a fixed
// description followed by " at line L column C", where C counts the bytes
// consumed on the current line. Faults found while peeking at a character are
// reported one byte further on; faults found in a value's content (wrong type,
// wrong length, missing or duplicate member) are positioned after the reader
// has closed the object or array that held them.
//
// Nesting inside the schema's own shape is at most four levels deep; values of
// members that are skipped are walked iteratively with an explicit stack, so
// no input can exhaust the call stack.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/unicode.hpp"
#include "schema/schema.hpp"

namespace graphvet {

namespace {

enum class JsonFault : unsigned char {
#define X(name, text) name,
#include "schema/json_errors.def"
#undef X
};

std::string_view fault_text(JsonFault fault) {
    switch (fault) {
#define X(name, text) \
    case JsonFault::name: return text;
#include "schema/json_errors.def"
#undef X
    }
    return "unknown fault";
}

// A reader fault. Content faults are raised without a position and receive
// one when they leave the innermost container being read.
struct ReadError {
    std::string message;
    bool positioned = false;
    std::size_t line = 0;
    std::size_t column = 0;
};

template <class T>
using Result = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

ReadError content_error(std::string message) { return ReadError{std::move(message), false, 0, 0}; }

constexpr std::string_view kExpectSchema = "struct Schema";
constexpr std::string_view kExpectSchemaLength = "struct Schema with 2 elements";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectTuple = "a tuple of size 3";
constexpr std::string_view kExpectPair = "a tuple of size 2";
constexpr std::string_view kExpectString = "a string";

ReadError invalid_type(std::string_view found, std::string_view expected) {
    std::string msg = "invalid type: ";
    msg += found;
    msg += ", expected ";
    msg += expected;
    return content_error(std::move(msg));
}

ReadError invalid_length(std::size_t len, std::string_view expected) {
    return content_error("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

// Shortest round-trip digits, written without an exponent for decimal-point
// positions 1..16 (and down to 0.0000ddd), otherwise as d.ddde±N.
std::string format_float(double value) {
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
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
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// What a number turned out to be, for the wrong-type message.
struct ParsedNumber {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

class SchemaReader {
public:
    explicit SchemaReader(std::string_view text) : text_(text) {}

    Result<Schema> read() {
        auto schema = deserialize_schema();
        if (!schema) return schema;
        // The whole text must have been consumed, apart from whitespace.
        if (parse_whitespace() >= 0) return std::unexpected(peek_error(JsonFault::TrailingCharacters));
        return schema;
    }

    std::string describe(const ReadError& err) const {
        return err.message + " at line " + std::to_string(err.line) + " column " + std::to_string(err.column);
    }

private:
    std::string_view text_;
    std::size_t index_ = 0;

    // ---- character access -------------------------------------------------

    int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
    void eat_char() { ++index_; }
    int next_char() {
        if (index_ >= text_.size()) return -1;
        return static_cast<unsigned char>(text_[index_++]);
    }

    int parse_whitespace() {
        for (;;) {
            int c = peek();
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                eat_char();
            else
                return c;
        }
    }

    // ---- positions and faults ----------------------------------------------

    ReadError at_index(std::string message, std::size_t i) const {
        const std::string_view before = text_.substr(0, i);
        const auto nl = before.rfind('\n');
        const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        const std::size_t lines =
            static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
        return ReadError{std::move(message), true, lines + 1, i - line_start};
    }
    ReadError error(JsonFault f) const { return at_index(std::string(fault_text(f)), index_); }
    ReadError peek_error(JsonFault f) const {
        return at_index(std::string(fault_text(f)), std::min(text_.size(), index_ + 1));
    }
    ReadError fix_position(ReadError err) const {
        if (err.positioned) return err;
        return at_index(std::move(err.message), index_);
    }

    // ---- closing containers -------------------------------------------------

    Status end_seq() {
        switch (parse_whitespace()) {
            case ']':
                eat_char();
                return {};
            case ',':
                eat_char();
                if (parse_whitespace() == ']') return std::unexpected(peek_error(JsonFault::TrailingComma));
                return std::unexpected(peek_error(JsonFault::TrailingCharacters));
            case -1:
                return std::unexpected(peek_error(JsonFault::EofWhileParsingList));
            default:
                return std::unexpected(peek_error(JsonFault::TrailingCharacters));
        }
    }

    Status end_map() {
        switch (parse_whitespace()) {
            case '}':
                eat_char();
                return {};
            case ',':
                return std::unexpected(peek_error(JsonFault::TrailingComma));
            case -1:
                return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
            default:
                return std::unexpected(peek_error(JsonFault::TrailingCharacters));
        }
    }

    // Runs `visit` on the container that starts at the current character
    // (already checked to be `open`), closes the container, and positions any
    // content fault. The visitor's own fault wins over a closing fault.
    template <class T, class Visit>
    Result<T> visit_container(char open, Visit&& visit) {
        eat_char();
        Result<T> ret = visit();
        Status end = open == '[' ? end_seq() : end_map();
        if (!ret) return std::unexpected(fix_position(std::move(ret.error())));
        if (!end) return std::unexpected(std::move(end.error()));
        return ret;
    }

    // ---- element and member access ------------------------------------------

    // Before each element of an array: false at the closing bracket.
    Result<bool> has_next_element(bool& first) {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingList));
        if (c == ']') return false;
        if (first) {
            first = false;
            return true;
        }
        if (c == ',') {
            eat_char();
            const int d = parse_whitespace();
            if (d == ']') return std::unexpected(peek_error(JsonFault::TrailingComma));
            if (d < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
            return true;
        }
        return std::unexpected(peek_error(JsonFault::ExpectedListCommaOrEnd));
    }

    // Before each member of an object: reads the key, or returns false at the
    // closing brace. The colon is read by `parse_object_colon`.
    Result<bool> next_key(bool& first, std::string& key) {
        int c = parse_whitespace();
        if (c == '}') return false;
        if (c == ',' && !first) {
            eat_char();
            c = parse_whitespace();
        } else if (c >= 0) {
            if (!first) return std::unexpected(peek_error(JsonFault::ExpectedObjectCommaOrEnd));
            first = false;
        } else {
            return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
        }
        if (c == '"') {
            eat_char();
            key.clear();
            auto st = parse_str(key);
            if (!st) return std::unexpected(std::move(st.error()));
            return true;
        }
        if (c == '}') return std::unexpected(peek_error(JsonFault::TrailingComma));
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        return std::unexpected(peek_error(JsonFault::KeyMustBeAString));
    }

    Status parse_object_colon() {
        const int c = parse_whitespace();
        if (c == ':') {
            eat_char();
            return {};
        }
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
        return std::unexpected(peek_error(JsonFault::ExpectedColon));
    }

    // ---- the schema's shape -------------------------------------------------

    Result<Schema> deserialize_schema() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c == '{') return visit_container<Schema>('{', [&] { return visit_schema_map(); });
        if (c == '[') return visit_container<Schema>('[', [&] { return visit_schema_seq(); });
        return std::unexpected(peek_invalid_type(kExpectSchema));
    }

// GCC 12 at -O2 and above reports a spurious -Wfree-nonheap-object for the
// destruction of the member results below (a known false positive with
// std::expected holding a string in its error).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    Result<Schema> visit_schema_map() {
        std::optional<StringMap<StringSet>> nodes;
        std::optional<StringMap<RelationshipDef>> relationships;
        std::optional<StringMap<std::vector<EndpointPair>>> endpoints;
        bool first = true;
        std::string key;
        for (;;) {
            auto more = next_key(first, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (key == "nodes") {
                if (nodes) return std::unexpected(content_error("duplicate field `nodes`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_nodes();
                if (!v) return std::unexpected(std::move(v.error()));
                nodes = std::move(*v);
            } else if (key == "relationships") {
                if (relationships) return std::unexpected(content_error("duplicate field `relationships`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_relationships();
                if (!v) return std::unexpected(std::move(v.error()));
                relationships = std::move(*v);
            } else if (key == "endpoints") {
                if (endpoints) return std::unexpected(content_error("duplicate field `endpoints`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_endpoints();
                if (!v) return std::unexpected(std::move(v.error()));
                endpoints = std::move(*v);
            } else {
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                if (auto st = ignore_value(); !st) return std::unexpected(std::move(st.error()));
            }
        }
        if (!nodes) return std::unexpected(content_error("missing field `nodes`"));
        if (!relationships) return std::unexpected(content_error("missing field `relationships`"));
        if (endpoints) {
            // Every pair of a type with several; the main pair is the one in
            // "relationships" and stays first.
            for (const auto& [type, pairs] : *endpoints) {
                auto it = relationships->find(type);
                if (it == relationships->end())
                    return std::unexpected(content_error("endpoints of undeclared relationship type " +
                                                         unicode::debug_quote(type)));
                it->second.add_pairs(pairs);
            }
        }
        return Schema{std::move(*nodes), std::move(*relationships)};
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    Result<Schema> visit_schema_seq() {
        bool first = true;
        auto more = has_next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(invalid_length(0, kExpectSchemaLength));
        auto nodes = deserialize_nodes();
        if (!nodes) return std::unexpected(std::move(nodes.error()));
        more = has_next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(invalid_length(1, kExpectSchemaLength));
        auto rels = deserialize_relationships();
        if (!rels) return std::unexpected(std::move(rels.error()));
        return Schema{std::move(*nodes), std::move(*rels)};
    }

    // An object whose member values are read by `read_value`; a repeated key
    // keeps the later value.
    template <class V, class ReadValue>
    Result<StringMap<V>> deserialize_map(ReadValue&& read_value) {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '{') return std::unexpected(peek_invalid_type(kExpectMap));
        return visit_container<StringMap<V>>('{', [&]() -> Result<StringMap<V>> {
            StringMap<V> map;
            bool first = true;
            std::string key;
            for (;;) {
                auto more = next_key(first, key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return map;
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto value = read_value();
                if (!value) return std::unexpected(std::move(value.error()));
                map.insert_or_assign(std::move(key), std::move(*value));
                key = std::string();
            }
        });
    }

    Result<StringMap<StringSet>> deserialize_nodes() {
        return deserialize_map<StringSet>([&] { return deserialize_string_set(); });
    }

    Result<StringMap<RelationshipDef>> deserialize_relationships() {
        return deserialize_map<RelationshipDef>([&] { return deserialize_rel_tuple(); });
    }

    // The "endpoints" member: type -> array of [source, target] arrays.
    Result<StringMap<std::vector<EndpointPair>>> deserialize_endpoints() {
        return deserialize_map<std::vector<EndpointPair>>([&]() -> Result<std::vector<EndpointPair>> {
            const int c = parse_whitespace();
            if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
            if (c != '[') return std::unexpected(peek_invalid_type(kExpectSequence));
            return visit_container<std::vector<EndpointPair>>('[', [&]() -> Result<std::vector<EndpointPair>> {
                std::vector<EndpointPair> pairs;
                bool first = true;
                for (;;) {
                    auto more = has_next_element(first);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return pairs;
                    auto pair = deserialize_pair();
                    if (!pair) return std::unexpected(std::move(pair.error()));
                    pairs.push_back(std::move(*pair));
                }
            });
        });
    }

    Result<EndpointPair> deserialize_pair() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectPair));
        return visit_container<EndpointPair>('[', [&]() -> Result<EndpointPair> {
            EndpointPair pair;
            bool first = true;
            for (std::string* end : {&pair.source, &pair.target}) {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return std::unexpected(invalid_length(end == &pair.source ? 0 : 1, kExpectPair));
                auto name = deserialize_string();
                if (!name) return std::unexpected(std::move(name.error()));
                *end = std::move(*name);
            }
            return pair;
        });
    }

    Result<StringSet> deserialize_string_set() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectSequence));
        return visit_container<StringSet>('[', [&]() -> Result<StringSet> {
            StringSet set;
            bool first = true;
            for (;;) {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return set;
                auto s = deserialize_string();
                if (!s) return std::unexpected(std::move(s.error()));
                set.insert(std::move(*s));
            }
        });
    }

    Result<RelationshipDef> deserialize_rel_tuple() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectTuple));
        return visit_container<RelationshipDef>('[', [&]() -> Result<RelationshipDef> {
            EndpointPair pair;
            bool first = true;
            auto more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(0, kExpectTuple));
            auto src = deserialize_string();
            if (!src) return std::unexpected(std::move(src.error()));
            pair.source = std::move(*src);
            more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(1, kExpectTuple));
            auto tgt = deserialize_string();
            if (!tgt) return std::unexpected(std::move(tgt.error()));
            pair.target = std::move(*tgt);
            more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(2, kExpectTuple));
            auto keys = deserialize_string_set();
            if (!keys) return std::unexpected(std::move(keys.error()));
            return RelationshipDef(std::move(pair.source), std::move(pair.target), std::move(*keys));
        });
    }

    Result<std::string> deserialize_string() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '"') return std::unexpected(peek_invalid_type(kExpectString));
        eat_char();
        std::string out;
        if (auto st = parse_str(out); !st) return std::unexpected(std::move(st.error()));
        return out;
    }

    // The value at the current character is of the wrong kind: read it far
    // enough to name it, and report it at the position after it (an array or
    // object is named at its opening character).
    ReadError peek_invalid_type(std::string_view expected) {
        const int c = peek();
        ReadError err;
        switch (c) {
            case 'n':
                eat_char();
                if (auto st = parse_ident("ull"); !st) return std::move(st.error());
                err = invalid_type("null", expected);
                break;
            case 't':
                eat_char();
                if (auto st = parse_ident("rue"); !st) return std::move(st.error());
                err = invalid_type("boolean `true`", expected);
                break;
            case 'f':
                eat_char();
                if (auto st = parse_ident("alse"); !st) return std::move(st.error());
                err = invalid_type("boolean `false`", expected);
                break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                const std::size_t start = index_;
                if (c == '-') eat_char();
                auto num = parse_integer(c != '-', start);
                if (!num) return std::move(num.error());
                err = invalid_type(describe_number(*num), expected);
                break;
            }
            case '"': {
                eat_char();
                std::string s;
                if (auto st = parse_str(s); !st) return std::move(st.error());
                err = invalid_type("string " + unicode::debug_quote(s), expected);
                break;
            }
            case '[':
                err = invalid_type("sequence", expected);
                break;
            case '{':
                err = invalid_type("map", expected);
                break;
            default:
                return peek_error(JsonFault::ExpectedSomeValue);
        }
        return fix_position(std::move(err));
    }

    static std::string describe_number(const ParsedNumber& n) {
        switch (n.kind) {
            case ParsedNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
            case ParsedNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
            case ParsedNumber::Kind::Float: break;
        }
        return "floating point `" + format_float(n.f) + "`";
    }

    Status parse_ident(std::string_view rest) {
        for (char expected : rest) {
            const int c = next_char();
            if (c < 0) return std::unexpected(error(JsonFault::EofWhileParsingValue));
            if (c != static_cast<unsigned char>(expected)) return std::unexpected(error(JsonFault::ExpectedSomeIdent));
        }
        return {};
    }

    // ---- numbers -------------------------------------------------------------

    // Integers stay integers while they fit 64 bits; anything with a fraction,
    // an exponent or more digits becomes a double. `start` is where the number's
    // text (with its sign) begins.
    Result<ParsedNumber> parse_integer(bool positive, std::size_t start) {
        const int c = next_char();
        if (c < 0) return std::unexpected(error(JsonFault::EofWhileParsingValue));
        if (c == '0') {
            if (is_digit(peek())) return std::unexpected(peek_error(JsonFault::InvalidNumber));
            return parse_number(positive, 0, start);
        }
        if (c < '1' || c > '9') return std::unexpected(error(JsonFault::InvalidNumber));
        std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
        for (;;) {
            const int d = peek();
            if (!is_digit(d)) return parse_number(positive, significand, start);
            const auto digit = static_cast<std::uint64_t>(d - '0');
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))
                return parse_long_integer(positive, significand, start);
            eat_char();
            significand = significand * 10 + digit;
        }
    }

    Result<ParsedNumber> parse_number(bool positive, std::uint64_t significand, std::size_t start) {
        const int c = peek();
        if (c == '.') return parse_decimal(positive, significand, start);
        if (c == 'e' || c == 'E') return parse_exponent(positive, significand, start);
        ParsedNumber n{};
        if (positive) {
            n.kind = ParsedNumber::Kind::Unsigned;
            n.u = significand;
            return n;
        }
        const auto neg = static_cast<std::int64_t>(std::uint64_t{0} - significand);
        if (neg >= 0) {  // -0, or below the signed 64-bit range
            n.kind = ParsedNumber::Kind::Float;
            n.f = -static_cast<double>(significand);
        } else {
            n.kind = ParsedNumber::Kind::Signed;
            n.i = neg;
        }
        return n;
    }

    Result<ParsedNumber> parse_long_integer(bool positive, std::uint64_t significand, std::size_t start) {
        for (;;) {
            const int c = peek();
            if (is_digit(c)) {
                eat_char();
            } else if (c == '.') {
                return parse_decimal(positive, significand, start);
            } else if (c == 'e' || c == 'E') {
                return parse_exponent(positive, significand, start);
            } else {
                return finish_float(start);
            }
        }
    }

    Result<ParsedNumber> parse_decimal(bool positive, std::uint64_t significand, std::size_t start) {
        eat_char();  // '.'
        bool any_digit = false;
        while (is_digit(peek())) {
            eat_char();
            any_digit = true;
        }
        if (!any_digit) {
            if (peek() >= 0) return std::unexpected(peek_error(JsonFault::InvalidNumber));
            return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        }
        const int c = peek();
        if (c == 'e' || c == 'E') return parse_exponent(positive, significand, start);
        return finish_float(start);
    }

    Result<ParsedNumber> parse_exponent(bool /*positive*/, std::uint64_t significand, std::size_t start) {
        eat_char();  // 'e' or 'E'
        bool positive_exp = true;
        if (peek() == '+') {
            eat_char();
        } else if (peek() == '-') {
            eat_char();
            positive_exp = false;
        }
        const int first = next_char();
        if (first < 0) return std::unexpected(error(JsonFault::EofWhileParsingValue));
        if (!is_digit(first)) return std::unexpected(error(JsonFault::InvalidNumber));
        std::int32_t exp = first - '0';
        constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
        while (is_digit(peek())) {
            const int digit = next_char() - '0';
            if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
                // An exponent beyond 32 bits: infinite unless it scales zero or
                // shrinks the value.
                if (significand != 0 && positive_exp) return std::unexpected(error(JsonFault::NumberOutOfRange));
                while (is_digit(peek())) eat_char();
                ParsedNumber n{};
                n.kind = ParsedNumber::Kind::Float;
                n.f = text_[start] == '-' ? -0.0 : 0.0;
                return n;
            }
            exp = exp * 10 + digit;
        }
        return finish_float(start);
    }

    // The value of the number text [start, index_); a value too large for a
    // double is out of range, one too small for it is zero.
    Result<ParsedNumber> finish_float(std::size_t start) {
        const char* first = text_.data() + start;
        const char* last = text_.data() + index_;
        const bool negative = *first == '-';
        if (negative) ++first;
        double value = 0.0;
        auto res = std::from_chars(first, last, value, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            if (magnitude_exceeds_one(first, last)) return std::unexpected(error(JsonFault::NumberOutOfRange));
            value = 0.0;
        }
        ParsedNumber n{};
        n.kind = ParsedNumber::Kind::Float;
        n.f = negative ? -value : value;
        return n;
    }

    // For a number text (no sign) whose value a double cannot hold: whether it
    // is huge rather than tiny.
    static bool magnitude_exceeds_one(const char* first, const char* last) {
        long long point = 0;  // decimal exponent of the first significant digit
        bool seen_nonzero = false;
        bool after_point = false;
        const char* p = first;
        for (; p != last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                after_point = true;
                continue;
            }
            if (!seen_nonzero) {
                if (*p != '0') {
                    seen_nonzero = true;
                    if (!after_point) point = 1;
                } else if (after_point) {
                    --point;
                }
            } else if (!after_point) {
                ++point;
            }
        }
        long long exp = 0;
        if (p != last) {
            ++p;
            bool neg = false;
            if (p != last && (*p == '+' || *p == '-')) neg = *p++ == '-';
            for (; p != last; ++p) exp = std::min<long long>(exp * 10 + (*p - '0'), 1LL << 40);
            if (neg) exp = -exp;
        }
        return point + exp > 0;
    }

    // ---- strings ---------------------------------------------------------------

    // Reads string content after the opening quote up to and including the
    // closing quote, decoding escapes into `out`.
    Status parse_str(std::string& out) {
        for (;;) {
            std::size_t run = index_;
            while (run < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++run;
            }
            out.append(text_.substr(index_, run - index_));
            index_ = run;
            if (index_ == text_.size()) return std::unexpected(error(JsonFault::EofWhileParsingString));
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"') {
                ++index_;
                if (!valid_utf8(out)) return std::unexpected(error(JsonFault::InvalidUnicodeCodePoint));
                return {};
            }
            if (c == '\\') {
                ++index_;
                if (auto st = parse_escape(out); !st) return st;
                continue;
            }
            ++index_;
            return std::unexpected(error(JsonFault::ControlCharacterWhileParsingString));
        }
    }

    Status parse_escape(std::string& out) {
        const int c = next_char();
        if (c < 0) return std::unexpected(error(JsonFault::EofWhileParsingString));
        switch (c) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': return parse_unicode_escape(out);
            default: return std::unexpected(error(JsonFault::InvalidEscape));
        }
    }

    Result<std::uint32_t> decode_hex_escape() {
        if (text_.size() - index_ < 4) {
            index_ = text_.size();
            return std::unexpected(error(JsonFault::EofWhileParsingString));
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = hex_value(static_cast<unsigned char>(text_[index_]));
            ++index_;
            if (v < 0) return std::unexpected(error(JsonFault::InvalidEscape));
            n = (n << 4) | static_cast<std::uint32_t>(v);
        }
        return n;
    }

    // After "\u": one code unit, or a surrogate pair written as two escapes.
    Status parse_unicode_escape(std::string& out) {
        auto n = decode_hex_escape();
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(JsonFault::LoneLeadingSurrogateInHexEscape));
        if (*n < 0xD800 || *n > 0xDBFF) {
            unicode::append_utf8(static_cast<char32_t>(*n), out);
            return {};
        }
        for (char expected : {'\\', 'u'}) {
            if (index_ >= text_.size()) return std::unexpected(error(JsonFault::EofWhileParsingString));
            const char c = text_[index_++];
            if (c != expected) return std::unexpected(error(JsonFault::UnexpectedEndOfHexEscape));
        }
        auto n2 = decode_hex_escape();
        if (!n2) return std::unexpected(std::move(n2.error()));
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(JsonFault::LoneLeadingSurrogateInHexEscape));
        const char32_t cp = (((*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
        unicode::append_utf8(cp, out);
        return {};
    }

    // ---- skipping the value of an unknown member --------------------------------

    // Checks a JSON value for well-formedness without building it. Nesting is
    // tracked in a string of open brackets, so depth is limited only by the
    // input's length.
    Status ignore_value() {
        std::string stack;
        for (;;) {
            const int peek_c = parse_whitespace();
            if (peek_c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
            char frame = 0;
            switch (peek_c) {
                case 'n':
                    eat_char();
                    if (auto st = parse_ident("ull"); !st) return st;
                    break;
                case 't':
                    eat_char();
                    if (auto st = parse_ident("rue"); !st) return st;
                    break;
                case 'f':
                    eat_char();
                    if (auto st = parse_ident("alse"); !st) return st;
                    break;
                case '-':
                    eat_char();
                    if (auto st = ignore_integer(); !st) return st;
                    break;
                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9':
                    if (auto st = ignore_integer(); !st) return st;
                    break;
                case '"':
                    eat_char();
                    if (auto st = ignore_str(); !st) return st;
                    break;
                case '[':
                case '{':
                    eat_char();
                    frame = static_cast<char>(peek_c);
                    break;
                default:
                    return std::unexpected(peek_error(JsonFault::ExpectedSomeValue));
            }

            // After an opened container the next thing may be its first
            // element or its end; after a finished value, a comma or the end
            // of the enclosing container.
            bool accept_comma = false;
            if (!frame) {
                if (stack.empty()) return {};
                frame = stack.back();
                stack.pop_back();
                accept_comma = true;
            }

            // Close as many containers as end here, then stop before the next
            // element or member.
            for (;;) {
                const int c = parse_whitespace();
                if (c == ',' && accept_comma) {
                    eat_char();
                    break;
                }
                if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                    eat_char();
                    if (stack.empty()) return {};
                    frame = stack.back();
                    stack.pop_back();
                    accept_comma = true;
                    continue;
                }
                if (c < 0)
                    return std::unexpected(peek_error(frame == '[' ? JsonFault::EofWhileParsingList
                                                                   : JsonFault::EofWhileParsingObject));
                if (accept_comma)
                    return std::unexpected(peek_error(frame == '[' ? JsonFault::ExpectedListCommaOrEnd
                                                                   : JsonFault::ExpectedObjectCommaOrEnd));
                break;
            }

            if (frame == '{') {
                const int c = parse_whitespace();
                if (c == '"') {
                    eat_char();
                } else if (c < 0) {
                    return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
                } else {
                    return std::unexpected(peek_error(JsonFault::KeyMustBeAString));
                }
                if (auto st = ignore_str(); !st) return st;
                const int colon = parse_whitespace();
                if (colon == ':') {
                    eat_char();
                } else if (colon < 0) {
                    return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
                } else {
                    return std::unexpected(peek_error(JsonFault::ExpectedColon));
                }
            }
            stack.push_back(frame);
        }
    }

    Status ignore_integer() {
        const int c = next_char();
        if (c == '0') {
            if (is_digit(peek())) return std::unexpected(peek_error(JsonFault::InvalidNumber));
        } else if (c >= '1' && c <= '9') {
            while (is_digit(peek())) eat_char();
        } else {
            return std::unexpected(error(JsonFault::InvalidNumber));
        }
        const int d = peek();
        if (d == '.') return ignore_decimal();
        if (d == 'e' || d == 'E') return ignore_exponent();
        return {};
    }

    Status ignore_decimal() {
        eat_char();
        bool any_digit = false;
        while (is_digit(peek())) {
            eat_char();
            any_digit = true;
        }
        if (!any_digit) return std::unexpected(peek_error(JsonFault::InvalidNumber));
        const int d = peek();
        if (d == 'e' || d == 'E') return ignore_exponent();
        return {};
    }

    Status ignore_exponent() {
        eat_char();
        if (peek() == '+' || peek() == '-') eat_char();
        if (!is_digit(next_char())) return std::unexpected(error(JsonFault::InvalidNumber));
        while (is_digit(peek())) eat_char();
        return {};
    }

    Status ignore_str() {
        for (;;) {
            while (index_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[index_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++index_;
            }
            if (index_ == text_.size()) return std::unexpected(error(JsonFault::EofWhileParsingString));
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"') {
                ++index_;
                return {};
            }
            if (c == '\\') {
                ++index_;
                const int e = next_char();
                if (e < 0) return std::unexpected(error(JsonFault::EofWhileParsingString));
                switch (e) {
                    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                        break;
                    case 'u':
                        if (auto n = decode_hex_escape(); !n) return std::unexpected(std::move(n.error()));
                        break;
                    default:
                        return std::unexpected(error(JsonFault::InvalidEscape));
                }
                continue;
            }
            return std::unexpected(error(JsonFault::ControlCharacterWhileParsingString));
        }
    }
};

// ---- writing ------------------------------------------------------------------

bool write_json_string(std::string_view s, std::string& out) {
    if (!valid_utf8(s)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return true;
}

bool write_key_array(const std::vector<std::string>& keys, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        if (!write_json_string(keys[i], out)) return false;
    }
    out += ']';
    return true;
}

}  // namespace

std::expected<std::string, std::string> Schema::to_json() const {
    // Entries are written sorted so that equal schemas give equal text.
    static constexpr std::string_view kBadText = "a name is not valid UTF-8";
    std::string out = "{\"nodes\":{";
    bool first = true;
    for (const auto& label : node_labels()) {
        if (!first) out += ',';
        first = false;
        if (!write_json_string(label, out)) return std::unexpected(std::string(kBadText));
        out += ':';
        if (!write_key_array(node_properties(label), out)) return std::unexpected(std::string(kBadText));
    }
    out += "},\"relationships\":{";
    first = true;
    for (const auto& type : rel_types()) {
        if (!first) out += ',';
        first = false;
        const auto main = rel_src_tgt(type).value_or(std::pair<std::string, std::string>{});
        if (!write_json_string(type, out)) return std::unexpected(std::string(kBadText));
        out += ":[";
        if (!write_json_string(main.first, out)) return std::unexpected(std::string(kBadText));
        out += ',';
        if (!write_json_string(main.second, out)) return std::unexpected(std::string(kBadText));
        out += ',';
        if (!write_key_array(rel_properties(type), out)) return std::unexpected(std::string(kBadText));
        out += ']';
    }
    out += '}';
    // Types with several pairs list all of them in a member of their own, so
    // a reader that skips unknown members still gets each type's main pair.
    first = true;
    for (const auto& type : rel_types()) {
        const auto pairs = rel_endpoint_pairs(type);
        if (pairs.size() < 2) continue;
        out += first ? ",\"endpoints\":{" : ",";
        first = false;
        if (!write_json_string(type, out)) return std::unexpected(std::string(kBadText));
        out += ":[";
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (i) out += ',';
            out += '[';
            if (!write_json_string(pairs[i].source, out)) return std::unexpected(std::string(kBadText));
            out += ',';
            if (!write_json_string(pairs[i].target, out)) return std::unexpected(std::string(kBadText));
            out += ']';
        }
        out += ']';
    }
    if (!first) out += '}';
    out += '}';
    return out;
}

std::expected<Schema, std::string> Schema::from_json(std::string_view text) {
    SchemaReader reader(text);
    auto schema = reader.read();
    if (!schema) return std::unexpected(reader.describe(schema.error()));
    return std::move(*schema);
}

}  // namespace graphvet
