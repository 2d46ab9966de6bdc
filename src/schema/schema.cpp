#include "schema/schema.hpp"

#include <algorithm>
#include <unordered_set>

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

// A pair of names viewed in place, for finding repeated endpoint pairs.
struct PairView {
    std::string_view source;
    std::string_view target;
    bool operator==(const PairView&) const = default;
};

struct PairViewHash {
    std::size_t operator()(const PairView& p) const noexcept {
        const std::size_t h = std::hash<std::string_view>{}(p.source);
        return h ^ (std::hash<std::string_view>{}(p.target) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// Below this many comparisons a plain scan beats building a hash set.
constexpr std::size_t kScanLimit = 64;

}  // namespace

RelationshipDef::RelationshipDef(std::string source, std::string target, StringSet keys)
    : properties(std::move(keys)) {
    pairs.push_back(EndpointPair{std::move(source), std::move(target)});
}

RelationshipDef::RelationshipDef(std::vector<EndpointPair> declared, StringSet keys) : properties(std::move(keys)) {
    add_pairs(declared);
}

void RelationshipDef::add_pairs(std::span<const EndpointPair> more) {
    if (pairs.size() * more.size() <= kScanLimit && more.size() <= kScanLimit) {
        for (const auto& pair : more) {
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
        }
        return;
    }
    // Reserving first keeps the views into the stored strings valid (a short
    // string lives inside its object, so a reallocation would move it).
    pairs.reserve(pairs.size() + more.size());
    std::unordered_set<PairView, PairViewHash> seen;
    seen.reserve(pairs.size() + more.size());
    for (const auto& pair : pairs) seen.insert(PairView{pair.source, pair.target});
    for (const auto& pair : more) {
        if (seen.insert(PairView{pair.source, pair.target}).second) pairs.push_back(pair);
    }
}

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
    if (it == relationships.end() || it->second.pairs.empty()) return std::nullopt;
    const EndpointPair& main = it->second.pairs.front();
    return std::pair{main.source, main.target};
}

std::span<const EndpointPair> Schema::rel_endpoint_pairs(std::string_view type) const {
    auto it = relationships.find(type);
    if (it == relationships.end()) return {};
    return it->second.pairs;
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
        // A type both declare keeps this schema's pairs first; keys are united.
        if (!inserted) {
            it->second.add_pairs(def.pairs);
            it->second.properties.insert(def.properties.begin(), def.properties.end());
        }
    }
    return merged;
}

}  // namespace graphvet
