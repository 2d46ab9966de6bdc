#pragma once
#include <cstdint>
#include <string_view>

namespace graphvet {

// The grammar's named rules. Declaration order is the order used when a
// syntax error lists expected rules.
enum class Rule : std::uint8_t {
#define GRAPHVET_RULE(name) name,
#include "parser/rules.def"
#undef GRAPHVET_RULE
};

inline constexpr std::size_t kRuleCount = 0
#define GRAPHVET_RULE(name) +1
#include "parser/rules.def"
#undef GRAPHVET_RULE
    ;

inline constexpr std::string_view kRuleNames[] = {
#define GRAPHVET_RULE(name) #name,
#include "parser/rules.def"
#undef GRAPHVET_RULE
};

constexpr std::string_view rule_name(Rule r) { return kRuleNames[static_cast<std::size_t>(r)]; }

static_assert(kRuleCount == 109);

}  // namespace graphvet
