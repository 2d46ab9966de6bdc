/*
 * Reads JSON text step by step: a caller walks arrays and objects, takes one value at a time, and
 * gets either the value or an error carrying a line and column. The methods share one cursor,
 * index_, into text_, and each picks up where the previous one stopped. An array is read by
 * calling has_next_element before each element until it returns false, then end_seq; an object by
 * next_key, parse_object_colon and a value in turn, then end_map. Number methods walk the text to
 * check its grammar, and finish_float converts the same text to a double. ignore_value checks and
 * skips a whole value with no recursion.
 */
#include "schema/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/unicode.hpp"

namespace graphvet::json {

// Shortest round-trip digits, written without an exponent for decimal-point
// positions 1..16 (and down to 0.0000ddd), otherwise as d.ddde±N.
std::string format_float(double value) {
    // -0.0 compares equal to 0.0, so the sign bit decides which text is written.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision argument, to_chars gives the shortest digits that read back as the same
    // double, such as "1.5e+03" for 1500. The code below only moves the decimal point and never
    // rounds.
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
    // from_chars takes a leading minus but not a plus, so the plus of "e+03" has to go first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point
    // k is the number of zeros to add after the digits; a negative k means the point falls inside
    // or before them. For 1500 the digits are "15", exp10 is 3, kk is 4 and k is 2, which gives
    // "1500.0".
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk 2, so "12" and "5" go
        // either side of it.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        // -kk zeros stand between the point and the first digit: 0.00012 has digits "12" and kk
        // -3, which gives "0." then "000" then "12".
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // Positions outside the plain range end up here: 1e16 has kk 17 and is written "1e16",
        // while 1e15 has kk 16 and is still written out in full.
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

namespace {

// Takes an int so that the -1 standing for the end of the text can be passed in directly and
// counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The value of one hex digit in either case, or -1 for any other byte; decode_hex_escape depends
// on that negative result.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The cases are generated from the fault list, so a new entry there gets its text here without an
// edit. The return after the switch serves a value that matches no entry.
std::string_view fault_text(JsonFault fault) {
    switch (fault) {
#define X(name, text) \
    case JsonFault::name: return text;
#include "schema/json_errors.def"
#undef X
    }
    return "unknown fault";
}

// Makes an error about the content of a value, with no position yet: the flag is false and line
// and column are 0. It needs a pass through fix_position on a reader before it is shown.
ReadError content_error(std::string message) { return ReadError{std::move(message), false, 0, 0}; }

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

std::string JsonReader::describe(const ReadError& err) {
    return err.message + " at line " + std::to_string(err.line) + " column " + std::to_string(err.column);
}

// Takes one byte and moves the cursor, or returns -1 at the end without moving. The cast to
// unsigned char keeps bytes from 0x80 up positive, so none can be mistaken for the end.
int JsonReader::next_char() {
    if (index_ >= text_.size()) return -1;
    return static_cast<unsigned char>(text_[index_++]);
}

// Skips the four whitespace characters JSON allows and returns the byte after them without taking
// it, or a negative value at the end of the text.
int JsonReader::parse_whitespace() {
    for (;;) {
        int c = peek();
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            eat_char();
        else
            return c;
    }
}

ReadError JsonReader::at_index(std::string message, std::size_t i) const {
    const std::string_view before = text_.substr(0, i);
    const auto nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t lines =
        static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return ReadError{std::move(message), true, lines + 1, i - line_start};
}

// For a fault in a byte that was looked at but not taken: the position is one past the cursor, as
// if the byte had been read, and is capped at the length of the text for a fault at the end.
ReadError JsonReader::peek_error(JsonFault f) const {
    return at_index(std::string(fault_text(f)), std::min(text_.size(), index_ + 1));
}

// Gives a position only to an error that has none, so one raised deeper in the text keeps its own
// place.
ReadError JsonReader::fix_position(ReadError err) const {
    if (err.positioned) return err;
    return at_index(std::move(err.message), index_);
}

// Takes the closing bracket once the caller wants no more elements. Anything else is an error;
// after a comma it looks one step further, to tell "[1,]" from an array with more elements than
// were read.
Status JsonReader::end_seq() {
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

// Takes the closing brace of an object. Unlike end_seq, it reports a comma as a trailing comma
// without looking at what follows it.
Status JsonReader::end_map() {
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

// Before each element of an array: false at the closing bracket.
Result<bool> JsonReader::has_next_element(bool& first) {
    poll_.at(index_);
    const int c = parse_whitespace();
    if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingList));
    // The bracket is left in place for end_seq to take.
    if (c == ']') return false;
    // The caller sets first to true before the first call and passes the same variable for the
    // whole array. No comma is expected before the first element, so in "[,1]" the comma is left
    // for the code that reads the element.
    if (first) {
        first = false;
        return true;
    }
    if (c == ',') {
        eat_char();
        const int d = parse_whitespace();
        // A comma promises another element, so a bracket straight after it is an error here and
        // not the end of the array.
        if (d == ']') return std::unexpected(peek_error(JsonFault::TrailingComma));
        if (d < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        return true;
    }
    return std::unexpected(peek_error(JsonFault::ExpectedListCommaOrEnd));
}

// Before each member of an object: reads the key, or returns false at the
// closing brace. The colon is read by `parse_object_colon`.
Result<bool> JsonReader::next_key(bool& first, std::string& key) {
    poll_.at(index_);
    int c = parse_whitespace();
    if (c == '}') return false;
    // A comma counts as a separator only after the first member. In "{,}" it falls to the next
    // branch and is then refused as a key that is not a string.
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
        // parse_str appends, so a key buffer reused between members has to be emptied first.
        key.clear();
        auto st = parse_str(key);
        if (!st) return std::unexpected(std::move(st.error()));
        return true;
    }
    // A brace can be seen here only after a comma, because one without a comma has already
    // returned false above.
    if (c == '}') return std::unexpected(peek_error(JsonFault::TrailingComma));
    if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
    return std::unexpected(peek_error(JsonFault::KeyMustBeAString));
}

// Called after next_key has returned true and before the value is read; it stops right after the
// colon, so whitespace before the value is still ahead.
Status JsonReader::parse_object_colon() {
    const int c = parse_whitespace();
    if (c == ':') {
        eat_char();
        return {};
    }
    if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingObject));
    return std::unexpected(peek_error(JsonFault::ExpectedColon));
}

// The value at the current character is of the wrong kind: read it far
// enough to name it, and report it at the position after it (an array or
// object is named at its opening character).
ReadError JsonReader::peek_invalid_type(std::string_view expected) {
    const int c = peek();
    ReadError err;
    switch (c) {
        case 'n':
            eat_char();
            // A misspelt literal such as "nul1" is a syntax error, and that is reported in place
            // of the wrong type.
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
            // Taken before the sign is eaten, because finish_float looks for the minus in the
            // number's text.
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
            // The byte starts no JSON value, so there is no type to name; this error already has
            // its position and skips fix_position.
            return peek_error(JsonFault::ExpectedSomeValue);
    }
    // The cursor now stands after a scalar that was read, or still at the bracket of an array or
    // object, and that is the position the error gets.
    return fix_position(std::move(err));
}

// Expects the cursor at a minus or the first digit. It remembers where the text starts, sign
// included, since a floating-point result is converted from that text.
Result<ParsedNumber> JsonReader::parse_number_value() {
    const std::size_t start = index_;
    const bool positive = peek() != '-';
    if (!positive) eat_char();
    return parse_integer(positive, start);
}

// Expects the cursor at the first letter of a literal: anything but 't' is taken to begin "false",
// so the caller must have checked the byte.
Result<bool> JsonReader::parse_bool_value() {
    const bool value = peek() == 't';
    eat_char();
    if (auto st = parse_ident(value ? "rue" : "alse"); !st) return std::unexpected(std::move(st.error()));
    return value;
}

// The kind says which of u, i and f holds the value; only that one is read.
std::string JsonReader::describe_number(const ParsedNumber& n) {
    switch (n.kind) {
        case ParsedNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case ParsedNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case ParsedNumber::Kind::Float: break;
    }
    return "floating point `" + format_float(n.f) + "`";
}

// Matches the rest of a literal whose first letter is already taken. It does not look past the
// last letter, so in "nullx" the x is left for the next read.
Status JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        const int c = next_char();
        if (c < 0) return std::unexpected(error(JsonFault::EofWhileParsingValue));
        if (c != static_cast<unsigned char>(expected)) return std::unexpected(error(JsonFault::ExpectedSomeIdent));
    }
    return {};
}

// Integers stay integers while they fit 64 bits; anything with a fraction,
// an exponent or more digits becomes a double. `start` is where the number's
// text (with its sign) begins.
Result<ParsedNumber> JsonReader::parse_integer(bool positive, std::size_t start) {
    const int c = next_char();
    if (c < 0) return std::unexpected(error(JsonFault::EofWhileParsingValue));
    if (c == '0') {
        // JSON allows no digit after a leading zero: "0", "0.5" and "0e1" pass, "01" does not.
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
        // Tests before multiplying, so significand never wraps. The limit is 18446744073709551615:
        // for a number ending in 6 instead, the first 19 digits equal kMax / 10 and the last digit
        // 6 is over 5, so the number goes on as a double. That digit is not yet taken;
        // parse_long_integer takes it.
        if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))
            return parse_long_integer(positive, significand, start);
        eat_char();
        significand = significand * 10 + digit;
    }
}

Result<ParsedNumber> JsonReader::parse_number(bool positive, std::uint64_t significand, std::size_t start) {
    const int c = peek();
    if (c == '.') return parse_decimal(positive, significand, start);
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, start);
    ParsedNumber n{};
    if (positive) {
        n.kind = ParsedNumber::Kind::Unsigned;
        n.u = significand;
        return n;
    }
    // Negating in unsigned arithmetic avoids signed overflow. 5 becomes -5, and
    // 9223372036854775808 becomes the lowest 64-bit value, still an integer. One more wraps round
    // to a positive number, which the next test catches and turns into a double.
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

// Goes on once the integer part no longer fits 64 bits. Further digits are only stepped over and
// significand stays as it was, because finish_float reads the value from the whole text.
Result<ParsedNumber> JsonReader::parse_long_integer(bool positive, std::uint64_t significand, std::size_t start) {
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

Result<ParsedNumber> JsonReader::parse_decimal(bool positive, std::uint64_t significand, std::size_t start) {
    eat_char();  // '.'
    // At least one digit must follow the point, so "1." is refused; the end of the text gets a
    // different fault from a wrong character.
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

Result<ParsedNumber> JsonReader::parse_exponent(bool /*positive*/, std::uint64_t significand, std::size_t start) {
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
    // The exponent is added up only to notice one beyond 32 bits. In the ordinary case the number
    // is dropped and finish_float reads the exponent again from the text.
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
            // The sign comes from the first byte of the number's text, so a negative number gives
            // -0.0.
            n.f = text_[start] == '-' ? -0.0 : 0.0;
            return n;
        }
        exp = exp * 10 + digit;
    }
    return finish_float(start);
}

// The value of the number text [start, index_); a value too large for a
// double is out of range, one too small for it is zero.
Result<ParsedNumber> JsonReader::finish_float(std::size_t start) {
    // Needs the cursor just past the number's last byte, as the text up to there is what gets
    // converted.
    const char* first = text_.data() + start;
    const char* last = text_.data() + index_;
    const bool negative = *first == '-';
    // The sign is put back at the end. Taking it off here also gives magnitude_exceeds_one the
    // unsigned text it needs.
    if (negative) ++first;
    double value = 0.0;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars gives the same code for values too large and too small and leaves value unset by
    // the text, so the digits themselves have to tell which it was.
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
bool JsonReader::magnitude_exceeds_one(const char* first, const char* last) {
    // Holds the power of ten for the number written as 0.ddd with a nonzero first digit: "123"
    // gives 3, "0.001" gives -2. Zeros before the first nonzero digit lower it only after the
    // point.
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
        // The cap keeps exp * 10 within long long however many digits the exponent has, and is
        // still far beyond the range of a double.
        for (; p != last; ++p) exp = std::min<long long>(exp * 10 + (*p - '0'), 1LL << 40);
        if (neg) exp = -exp;
    }
    // "123e400" gives 3 + 400, so it is huge; "0.001e-400" gives -2 - 400, so it is tiny.
    return point + exp > 0;
}

// Reads string content after the opening quote up to and including the
// closing quote, decoding escapes into `out`.
Status JsonReader::parse_str(std::string& out) {
    for (;;) {
        // Finds the longest stretch that needs no decoding and appends it in one piece. Only a
        // quote, a backslash or a control character ends it; bytes from 0x80 up pass through and
        // are checked at the closing quote.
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
            // Checks the whole of out and not only what this call added, so callers hand in an
            // empty string.
            if (!unicode::is_valid_utf8(out)) return std::unexpected(error(JsonFault::InvalidUnicodeCodePoint));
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

Status JsonReader::parse_escape(std::string& out) {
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

Result<std::uint32_t> JsonReader::decode_hex_escape() {
    if (text_.size() - index_ < 4) {
        // With fewer than four bytes left the escape cannot be complete, so the cursor moves to
        // the end and the fault is reported there.
        index_ = text_.size();
        return std::unexpected(error(JsonFault::EofWhileParsingString));
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(static_cast<unsigned char>(text_[index_]));
        ++index_;
        if (v < 0) return std::unexpected(error(JsonFault::InvalidEscape));
        // Each digit moves the earlier ones up four bits: "00e9" gives 0, 0, 0xE, then 0xE9.
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
}

// After "\u": one code unit, or a surrogate pair written as two escapes.
Status JsonReader::parse_unicode_escape(std::string& out) {
    auto n = decode_hex_escape();
    if (!n) return std::unexpected(std::move(n.error()));
    // The second half of a surrogate pair cannot come first.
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

// Checks a JSON value for well-formedness without building it. Nesting is
// tracked in a string of open brackets, so depth is limited only by the
// input's length.
Status JsonReader::ignore_value() {
    // Holds the containers around the value about to be read, innermost last. For "[1,{}]" the '['
    // is pushed, popped after 1 and pushed again after the comma; the '{' closes at once without
    // being pushed, and the final ']' finds the stack empty and ends the read.
    std::string stack;
    for (;;) {
        poll_.at(index_);
        const int peek_c = parse_whitespace();
        if (peek_c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        // Stays 0 for a scalar, which is finished at this point, and holds the bracket of a
        // container just opened.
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
            // No container is open, so the scalar was the whole value. The cursor is left right
            // after it, and what follows is the caller's to check.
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
                // A closed container is itself a finished value in the one around it, so a comma
                // may now follow.
                accept_comma = true;
                continue;
            }
            if (c < 0)
                return std::unexpected(peek_error(frame == '[' ? JsonFault::EofWhileParsingList
                                                               : JsonFault::EofWhileParsingObject));
            if (accept_comma)
                return std::unexpected(peek_error(frame == '[' ? JsonFault::ExpectedListCommaOrEnd
                                                               : JsonFault::ExpectedObjectCommaOrEnd));
            // Reached only straight after an opening bracket that is not closed at once, so the
            // first element or key comes next.
            break;
        }

        // An object needs its key and colon read here, so that the next round starts at the value
        // just as it does in an array.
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
        // The container goes back on the stack while its next value is read, and is taken off
        // again when that value ends.
        stack.push_back(frame);
    }
}

// Follows the same digit rules as parse_integer but computes no value, so a number too large for a
// double is accepted when skipped. The caller has already taken any minus sign.
Status JsonReader::ignore_integer() {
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

Status JsonReader::ignore_decimal() {
    eat_char();
    bool any_digit = false;
    while (is_digit(peek())) {
        eat_char();
        any_digit = true;
    }
    // A point with no digit after it is an invalid number, also when the text ends there.
    if (!any_digit) return std::unexpected(peek_error(JsonFault::InvalidNumber));
    const int d = peek();
    if (d == 'e' || d == 'E') return ignore_exponent();
    return {};
}

Status JsonReader::ignore_exponent() {
    eat_char();
    if (peek() == '+' || peek() == '-') eat_char();
    // is_digit is false for -1, so a text that ends after the 'e' or its sign is refused here too.
    if (!is_digit(next_char())) return std::unexpected(error(JsonFault::InvalidNumber));
    while (is_digit(peek())) eat_char();
    return {};
}

// Steps over a string after its opening quote without storing it. Escapes and control characters
// are checked; UTF-8 validity and the pairing of surrogates are looked at only in parse_str and
// parse_unicode_escape.
Status JsonReader::ignore_str() {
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
                    // Only the four hex digits matter here; the decoded code unit is dropped.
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

}  // namespace graphvet::json
