#pragma once
// The native-stack budgets of the parser and the tree builder are sized for
// optimised frames. Sanitized builds, whose frames are up to ten times larger,
// define GRAPHVET_STACK_SCALE so that a budget still admits the same nesting.
#include <cstddef>

namespace graphvet {

#ifdef GRAPHVET_STACK_SCALE
inline constexpr std::size_t kStackScale = GRAPHVET_STACK_SCALE;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
static_assert(kStackScale >= 1);

}  // namespace graphvet
