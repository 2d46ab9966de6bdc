#pragma once
// A piece of the query text, as byte offsets into the UTF-8 input.
#include <cstdint>

namespace graphvet {

// [start, end): `start` is the offset of the first byte, `end` one past the
// last. The empty span at 0 stands for "no place" where a field is optional
// in practice (a pattern without a variable).
struct SourceSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    std::uint32_t size() const noexcept { return end - start; }
    bool empty() const noexcept { return start == end; }
    bool operator==(const SourceSpan&) const = default;
};

}  // namespace graphvet
