#pragma once
// Helpers shared by the semantic analysis sources.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parser/ast_walk.hpp"
#include "validator/semantic.hpp"

namespace graphvet {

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

// Counts one level of nesting for as long as it lives, and polls the
// thread's cancellation check on the way in.
class SemanticValidator::DepthGuard : public NestingGuard {
public:
    explicit DepthGuard(SemanticValidator& v) : NestingGuard((v.cancel_poll_.tick(), v.depth_)) {}
};

}  // namespace graphvet
