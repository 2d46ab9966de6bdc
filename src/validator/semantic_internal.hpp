#pragma once
// Helpers shared by the semantic analysis sources.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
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
inline std::optional<SourceSpan> place(std::span<const SourceSpan> spans, std::size_t i) {
    if (i >= spans.size()) return std::nullopt;
    return place(spans[i]);
}

// Which values were seen already, for the few a pattern or a projection
// lists: kept in place and scanned while they are few, hashed past that (so a
// list of thousands stays linear). T is a pointer or a std::string_view that
// outlives the set.
template <class T>
class SeenSet {
public:
    // True when `value` was not seen before.
    bool insert(T value) {
        if (!set_) {
            for (std::size_t i = 0; i < count_; ++i)
                if (few_[i] == value) return false;
            if (count_ < few_.size()) {
                few_[count_++] = value;
                return true;
            }
            set_.emplace(few_.begin(), few_.end());
        }
        return set_->insert(value).second;
    }

private:
    std::array<T, 16> few_{};
    std::size_t count_ = 0;
    std::optional<std::unordered_set<T>> set_;  // past the first few values
};

// Counts one level of nesting for as long as it lives.
class SemanticValidator::DepthGuard {
public:
    explicit DepthGuard(SemanticValidator& v) : depth_(v.depth_) {
        v.cancel_poll_.tick();
        ++depth_;
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return depth_ <= kMaxDepth; }

private:
    std::size_t& depth_;
};

}  // namespace graphvet
