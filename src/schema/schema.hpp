#pragma once
// The graph schema: node labels with their property keys, relationship types
// with source label, target label and property keys. Immutable once built;
// every list it hands out is sorted ascending by bytes.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace graphvet {

// Hash and equality that accept std::string_view for look-ups without copies.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct RelationshipDef {
    std::string source;
    std::string target;
    StringSet properties;
};

struct Schema {
    StringMap<StringSet> nodes;
    StringMap<RelationshipDef> relationships;

    std::vector<std::string> node_labels() const;
    std::vector<std::string> rel_types() const;
    // Empty for an unknown name as well as for a name without keys.
    std::vector<std::string> node_properties(std::string_view label) const;
    std::vector<std::string> rel_properties(std::string_view type) const;
    std::optional<std::pair<std::string, std::string>> rel_src_tgt(std::string_view type) const;
    bool has_label(std::string_view label) const;
    bool has_rel_type(std::string_view type) const;

    // The union of this schema and `other`; for a type both declare, this
    // schema's endpoints stay in force.
    Schema merge(const Schema& other) const;

    // Compact JSON text, or the writer's message on failure.
    std::expected<std::string, std::string> to_json() const;
    // Reads the object or two-element array form; on failure the message is
    // the fault description followed by " at line L column C".
    static std::expected<Schema, std::string> from_json(std::string_view text);
};

// Sorts names ascending by their UTF-8 bytes (unsigned comparison).
void sort_names(std::vector<std::string>& names);

}  // namespace graphvet
