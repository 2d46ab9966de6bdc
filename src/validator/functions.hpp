#pragma once
// The built-in functions: one row each in functions.def, with the number of
// arguments, whether it aggregates, the dialects that know it, the types it
// takes and gives, and what the "neo4j" checks want of a graph element given
// as its first argument. The table is compile-time data.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "parser/dialect.hpp"

namespace graphvet {

// The types a value may have, one bit each. Null belongs to every type, so
// the null literal may be anything.
using TypeSet = std::uint16_t;
inline constexpr TypeSet kBool = 1 << 0;
inline constexpr TypeSet kInt = 1 << 1;
inline constexpr TypeSet kFloat = 1 << 2;
inline constexpr TypeSet kString = 1 << 3;
inline constexpr TypeSet kList = 1 << 4;
inline constexpr TypeSet kMap = 1 << 5;
inline constexpr TypeSet kNode = 1 << 6;
inline constexpr TypeSet kRel = 1 << 7;
inline constexpr TypeSet kPath = 1 << 8;
inline constexpr TypeSet kTemporal = 1 << 9;  // date, time, datetime and the local ones
inline constexpr TypeSet kDuration = 1 << 10;
inline constexpr TypeSet kPoint = 1 << 11;
inline constexpr TypeSet kAny = (1 << 12) - 1;
inline constexpr TypeSet kNumber = kInt | kFloat;

// The argument types of a function: one set per listed argument; the last
// set stands for every further argument.
struct ArgumentTypes {
    static constexpr std::size_t kMaxListed = 3;
    std::array<TypeSet, kMaxListed> sets{};
    std::size_t listed = 0;

    // The set allowed for argument `i` (0-based); any type when none is listed.
    constexpr TypeSet at(std::size_t i) const { return listed == 0 ? kAny : sets[std::min(i, listed - 1)]; }
};

// What a call gives: a set of types, or the element type of its first
// argument (a list).
struct ResultType {
    TypeSet set = kAny;
    bool element_of_first = false;

    constexpr ResultType(TypeSet types) : set(types) {}  // NOLINT: implicit by design
    constexpr ResultType(TypeSet types, bool element) : set(types), element_of_first(element) {}
};

// One row of the table.
struct FunctionInfo {
    std::string_view name;  // lowercase
    std::size_t min_args;
    std::optional<std::size_t> max_args;  // none: unbounded
    bool aggregate;
    bool numeric_aggregate;  // string literal arguments are refused (E601)
    bool core;               // known to the core dialect; the others only under "neo4j"
    ArgumentTypes arguments;
    ResultType result;
    // What the "neo4j" checks say the first argument must be when a graph
    // element of another kind (a node, relationship, path or list of
    // relationships) is given: "a path", "a node or a relationship". Empty
    // for a function whose argument kinds are not checked so.
    std::string_view kind_expected;

    // Whether a variable bound to a graph element of the kind `element`
    // (kNode, kRel, kPath, or kList for a list of relationships) is refused
    // as the first argument: the first argument's types leave it out.
    constexpr bool refuses_element(TypeSet element) const {
        return !kind_expected.empty() && (arguments.at(0) & element) == 0;
    }
};

// Every row in table order: the 73 of the core dialect, then Neo4j's own.
std::span<const FunctionInfo> function_table();
// Look-up by exact comparison with an already lowercased name, among the
// functions `dialect` knows.
const FunctionInfo* find_function(std::string_view lowercased_name, Dialect dialect = Dialect::Core);
// The same for a name in any letter case.
const FunctionInfo* find_function_named(std::string_view name, Dialect dialect = Dialect::Core);

}  // namespace graphvet
