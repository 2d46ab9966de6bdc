#include "schema/schema.hpp"

#include <algorithm>

namespace graphvet {

namespace {

template <class Map>
std::vector<std::string> sorted_keys(const Map& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(entry.first);
    sort_names(out);
    return out;
}

std::vector<std::string> sorted_set(const StringSet& set) {
    std::vector<std::string> out(set.begin(), set.end());
    sort_names(out);
    return out;
}

}  // namespace

void sort_names(std::vector<std::string>& names) {
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned char; a proper prefix sorts first. For UTF-8 this is code-point
    // order.
    std::sort(names.begin(), names.end());
}

std::vector<std::string> Schema::node_labels() const { return sorted_keys(nodes); }

std::vector<std::string> Schema::rel_types() const { return sorted_keys(relationships); }

std::vector<std::string> Schema::node_properties(std::string_view label) const {
    auto it = nodes.find(label);
    if (it == nodes.end()) return {};
    return sorted_set(it->second);
}

std::vector<std::string> Schema::rel_properties(std::string_view type) const {
    auto it = relationships.find(type);
    if (it == relationships.end()) return {};
    return sorted_set(it->second.properties);
}

std::optional<std::pair<std::string, std::string>> Schema::rel_src_tgt(std::string_view type) const {
    auto it = relationships.find(type);
    if (it == relationships.end()) return std::nullopt;
    return std::pair{it->second.source, it->second.target};
}

bool Schema::has_label(std::string_view label) const { return nodes.find(label) != nodes.end(); }

bool Schema::has_rel_type(std::string_view type) const {
    return relationships.find(type) != relationships.end();
}

Schema Schema::merge(const Schema& other) const {
    Schema merged = *this;
    for (const auto& [label, keys] : other.nodes) {
        auto [it, inserted] = merged.nodes.try_emplace(label, keys);
        if (!inserted) it->second.insert(keys.begin(), keys.end());
    }
    for (const auto& [type, def] : other.relationships) {
        auto [it, inserted] = merged.relationships.try_emplace(type, def);
        // A type both declare keeps this schema's endpoints; only keys are united.
        if (!inserted) it->second.properties.insert(def.properties.begin(), def.properties.end());
    }
    return merged;
}

}  // namespace graphvet
