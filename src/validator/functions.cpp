#include "validator/functions.hpp"

#include <array>
#include <string>
#include <unordered_map>

#include "schema/schema.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// The names functions.def writes types with.
namespace written {
constexpr TypeSet Boolean = kBool;
constexpr TypeSet Integer = kInt;
constexpr TypeSet Float = kFloat;
constexpr TypeSet Number = kNumber;
constexpr TypeSet String = kString;
constexpr TypeSet List = kList;
constexpr TypeSet Map = kMap;
constexpr TypeSet Node = kNode;
constexpr TypeSet Relationship = kRel;
constexpr TypeSet Path = kPath;
constexpr TypeSet Temporal = kTemporal;
constexpr TypeSet Duration = kDuration;
constexpr TypeSet Point = kPoint;
constexpr TypeSet Any = kAny;
constexpr ResultType ElementOfFirst{kAny, true};

template <class... Sets>
consteval ArgumentTypes listed(Sets... sets) {
    static_assert(sizeof...(Sets) <= ArgumentTypes::kMaxListed);
    return ArgumentTypes{{static_cast<TypeSet>(sets)...}, sizeof...(Sets)};
}

constexpr FunctionInfo kTable[] = {
#define GRAPHVET_FUNCTION(name, lo, hi, aggregate, numeric, core, arguments, result, kind)                 \
    {name, lo, (hi) < 0 ? std::nullopt : std::optional<std::size_t>(hi), aggregate, numeric, core, listed arguments, \
     result, kind},
#include "validator/functions.def"
#undef GRAPHVET_FUNCTION
};
}  // namespace written

// What the table promises its readers, checked as it is compiled.
consteval bool well_formed(std::span<const FunctionInfo> table) {
    bool neo4j_seen = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const FunctionInfo& f = table[i];
        // Lowercase names, each once (look-ups compare lowercased names).
        for (char c : f.name) {
            if (c >= 'A' && c <= 'Z') return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (table[j].name == f.name) return false;
        }
        // The core dialect's functions come first.
        if (f.core && neo4j_seen) return false;
        neo4j_seen = neo4j_seen || !f.core;
        // No more argument types than arguments; a numeric aggregate is an aggregate.
        if (f.max_args && (*f.max_args < f.min_args || f.arguments.listed > *f.max_args)) return false;
        if (f.numeric_aggregate && !f.aggregate) return false;
        // A function whose argument kinds are judged takes an argument.
        if (!f.kind_expected.empty() && f.max_args == std::size_t{0}) return false;
    }
    return true;
}
static_assert(well_formed(written::kTable));

}  // namespace

std::span<const FunctionInfo> function_table() { return written::kTable; }

const FunctionInfo* find_function(std::string_view lowercased_name, Dialect dialect) {
    // The first row of each name, as a scan of the table would find it.
    static const auto by_name = [] {
        std::unordered_map<std::string_view, const FunctionInfo*, StringHash> index;
        for (const auto& row : function_table()) index.try_emplace(row.name, &row);
        return index;
    }();
    const auto it = by_name.find(lowercased_name);
    if (it == by_name.end()) return nullptr;
    return it->second->core || dialect == Dialect::Neo4j ? it->second : nullptr;
}

const FunctionInfo* find_function_named(std::string_view name, Dialect dialect) {
    // Short ASCII names, which are nearly all, are lowercased without
    // allocating.
    constexpr std::size_t kShort = 32;
    if (name.size() <= kShort) {
        std::array<char, kShort> buffer{};
        bool ascii = true;
        for (std::size_t i = 0; i < name.size() && ascii; ++i) {
            const char c = name[i];
            ascii = static_cast<unsigned char>(c) < 0x80;
            buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (ascii) return find_function(std::string_view(buffer.data(), name.size()), dialect);
    }
    return find_function(to_lowercase(name), dialect);
}

}  // namespace graphvet
