#pragma once
// Generated character tables behind common/unicode.hpp (see
// scripts/gen_unicode_tables.py). Internal to the Unicode helpers.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graphvet::unicode::tables {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Code points first, first + step, ..., last map to cp + delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;
};

// A code point whose lowercase form is `length` code points.
struct LowerSpecial {
    char32_t cp;
    std::uint8_t length;
    char32_t mapped[3];
};

extern const std::string_view kUnicodeVersion;
extern const CodeRange kNonPrintable[];
extern const std::size_t kNonPrintableCount;
extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const LowerSpecial kLowerSpecial[];
extern const std::size_t kLowerSpecialCount;

}  // namespace graphvet::unicode::tables
