#pragma once
// A strict, position-tracking JSON reader over one text, for the readers of
// this folder (the schema's JSON form): characters, whitespace, strings with
// their escapes, numbers, the opening and closing of containers, and the
// skipping of values that are not read.
//
// Every fault is reported as a fixed description followed by " at line L
// column C", where C counts the bytes consumed on the current line. Faults
// found while peeking at a character are reported one byte further on;
// faults found in a value's content (wrong type, wrong length, missing or
// duplicate member) are raised without a position (content_error) and
// receive one when they leave the innermost container being read
// (visit_container).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/cancel.hpp"

namespace graphvet::json {

enum class JsonFault : unsigned char {
#define X(name, text) name,
#include "schema/json_errors.def"
#undef X
};

// The fixed description of a fault.
std::string_view fault_text(JsonFault fault);

// Shortest round-trip digits of a finite double, always with a '.' or an
// exponent, so that the text reads back as a float ("1.0", "0.25", "1e300").
std::string format_float(double value);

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

// A content fault, positioned later.
ReadError content_error(std::string message);
// "invalid type: <found>, expected <expected>"
ReadError invalid_type(std::string_view found, std::string_view expected);
// "invalid length <len>, expected <expected>"
ReadError invalid_length(std::size_t len, std::string_view expected);

// What a number turned out to be, for the wrong-type message.
struct ParsedNumber {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // "<message> at line L column C"
    static std::string describe(const ReadError& err);

    int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }

    void eat_char() { ++index_; }

    ReadError error(JsonFault f) const { return at_index(std::string(fault_text(f)), index_); }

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

    // Skips whitespace; the next character, or -1 at the end.
    int parse_whitespace();
    // A fault positioned one byte past the current character.
    ReadError peek_error(JsonFault f) const;
    // Before each element of an array: false at the closing bracket.
    Result<bool> has_next_element(bool& first);
    // Before each member of an object: reads the key, or returns false at the
    // closing brace. The colon is read by `parse_object_colon`.
    Result<bool> next_key(bool& first, std::string& key);
    Status parse_object_colon();
    // The value at the current character is of the wrong kind: read it far
    // enough to name it, and report it at the position after it.
    ReadError peek_invalid_type(std::string_view expected);
    // Reads string content after the opening quote up to and including the
    // closing quote, decoding escapes into `out`.
    Status parse_str(std::string& out);
    // Checks a JSON value for well-formedness without building it.
    Status ignore_value();
    // The number at the current character (a digit or '-').
    Result<ParsedNumber> parse_number_value();
    // The literal `true` or `false` at the current character ('t' or 'f').
    Result<bool> parse_bool_value();

private:
    int next_char();
    ReadError at_index(std::string message, std::size_t i) const;
    ReadError fix_position(ReadError err) const;
    Status end_seq();
    Status end_map();
    static std::string describe_number(const ParsedNumber& n);
    Status parse_ident(std::string_view rest);
    Result<ParsedNumber> parse_integer(bool positive, std::size_t start);
    Result<ParsedNumber> parse_number(bool positive, std::uint64_t significand, std::size_t start);
    Result<ParsedNumber> parse_long_integer(bool positive, std::uint64_t significand, std::size_t start);
    Result<ParsedNumber> parse_decimal(bool positive, std::uint64_t significand, std::size_t start);
    Result<ParsedNumber> parse_exponent(bool /*positive*/, std::uint64_t significand, std::size_t start);
    Result<ParsedNumber> finish_float(std::size_t start);
    static bool magnitude_exceeds_one(const char* first, const char* last);
    Status parse_escape(std::string& out);
    Result<std::uint32_t> decode_hex_escape();
    Status parse_unicode_escape(std::string& out);
    Status ignore_integer();
    Status ignore_decimal();
    Status ignore_exponent();
    Status ignore_str();

    std::string_view text_;
    std::size_t index_ = 0;
    // A long text polls the thread's cancellation check before elements and
    // members, every so many bytes read.
    CancelPoll poll_{text_.size(), std::size_t{1} << 18};
};

}  // namespace graphvet::json
