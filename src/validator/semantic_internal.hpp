#pragma once
// Helpers shared by the semantic analysis sources.
#include <cstddef>

#include "validator/semantic.hpp"

namespace graphvet {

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
