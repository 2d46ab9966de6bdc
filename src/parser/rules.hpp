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

// The rule's name as messages show it: the enumerator without the trailing
// underscore that keeps C++ keywords (namespace_) usable as enumerators.
constexpr std::string_view rule_display_name(std::string_view id) {
    return id.ends_with('_') ? id.substr(0, id.size() - 1) : id;
}

inline constexpr std::string_view kRuleNames[] = {
#define GRAPHVET_RULE(name) rule_display_name(#name),
#include "parser/rules.def"
#undef GRAPHVET_RULE
};

constexpr std::string_view rule_name(Rule r) { return kRuleNames[static_cast<std::size_t>(r)]; }

static_assert(kRuleCount == 143);

}  // namespace graphvet
