#pragma once
// Helpers shared by the semantic analysis sources.
#include <cstddef>
#include <optional>
#include <vector>

#include "validator/semantic.hpp"

namespace graphvet {

// Where a finding about a name is reported: its span, or no place for a
// name without one (trees made by hand rather than by the parser).
inline std::optional<SourceSpan> place(SourceSpan span) {
    if (span.empty()) return std::nullopt;
    return span;
}
// The i-th span of a list that parallels a list of names.
inline std::optional<SourceSpan> place(const std::vector<SourceSpan>& spans, std::size_t i) {
    if (i >= spans.size()) return std::nullopt;
    return place(spans[i]);
}

// Counts one level of nesting for as long as it lives.
class SemanticValidator::DepthGuard {
public:
    explicit DepthGuard(SemanticValidator& v) : depth_(v.depth_) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return depth_ <= kMaxDepth; }

private:
    std::size_t& depth_;
};

}  // namespace graphvet
