#pragma once
// The Cypher dialects the parser accepts. "core" is the grammar as specified;
// "neo4j" also accepts the Cypher that Neo4j runs and language models write
// (keywords as names, pattern predicates, COUNT/EXISTS short forms, label
// expressions, map projections, ...). Every rule the two share is written
// once; the grammar marks the places where they differ.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace graphvet {

enum class Dialect : std::uint8_t { Core, Neo4j };

// The dialects' names, in the order of the enum.
inline constexpr std::array<std::string_view, 2> kDialectNames = {"core", "neo4j"};
inline constexpr std::size_t kDialectCount = kDialectNames.size();

constexpr std::string_view dialect_name(Dialect d) { return kDialectNames[static_cast<std::size_t>(d)]; }

constexpr std::optional<Dialect> dialect_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kDialectNames.size(); ++i)
        if (kDialectNames[i] == name) return static_cast<Dialect>(i);
    return std::nullopt;
}

}  // namespace graphvet
