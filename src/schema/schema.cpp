/*
 * Answers questions about a graph schema held in hash tables, and fills, checks and merges those
 * tables. Name lists are copied out and sorted, because the tables have no order of their own,
 * while fact look-ups and endpoint pairs come back as pointers or spans into the schema itself.
 * Two side tables hang together: set_implied first closes the declared implications and then
 * derives co_labels from the result, so label_implies and may_carry need a single look-up each.
 * merge works on a copy and runs set_implied again when the other schema brings implications.
 * side_table_fault is a separate check, made once the tables are filled.
 */
#include "schema/schema.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/unicode.hpp"

namespace graphvet {

namespace {

// Works for a map with any value type, since only the key of each entry is copied.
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

// The source hash is shifted and added into the target hash before the final xor, so the two ends
// are not interchangeable. A plain xor would give 0 for every pair whose source equals its target,
// and the same value for A-B and B-A.
struct PairViewHash {
    std::size_t operator()(const PairView& p) const noexcept {
        const std::size_t h = std::hash<std::string_view>{}(p.source);
        return h ^ (std::hash<std::string_view>{}(p.target) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// Below this many comparisons a plain scan beats building a hash set.
constexpr std::size_t kScanLimit = 64;

}  // namespace

// A single pair needs no duplicate check, as the list is still empty here.
RelationshipDef::RelationshipDef(std::string source, std::string target, StringSet keys)
    : properties(std::move(keys)) {
    pairs.push_back(EndpointPair{std::move(source), std::move(target)});
}

// Starts from an empty list, so repeats inside `declared` are dropped by the same code that serves
// later additions: A-B, C-D, A-B is stored as A-B, C-D.
RelationshipDef::RelationshipDef(std::vector<EndpointPair> declared, StringSet keys) : properties(std::move(keys)) {
    add_pairs(declared);
}

void RelationshipDef::add_pairs(std::span<const EndpointPair> more) {
    // The second test matters when `pairs` is empty: the product is then 0 for an input of any
    // length, yet each new pair is still compared with those just appended. With 10 stored pairs,
    // 6 new ones give 60 and are scanned, while 7 give 70 and take the hash set.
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
        // The insertion reports whether the pair is new, which covers stored pairs and repeats
        // within `more` alike. The view added here points at the strings of `more`, not at the
        // stored copy, so `more` must stay unchanged during the loop.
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

// Hands out copies of both names, so the result does not depend on the schema staying alive.
std::optional<std::pair<std::string, std::string>> Schema::rel_src_tgt(std::string_view type) const {
    auto it = relationships.find(type);
    if (it == relationships.end() || it->second.pairs.empty()) return std::nullopt;
    const EndpointPair& main = it->second.pairs.front();
    return std::pair{main.source, main.target};
}

// The span refers to the stored vector. It must not be used after the schema is gone or after
// pairs are added to this type.
std::span<const EndpointPair> Schema::rel_endpoint_pairs(std::string_view type) const {
    auto it = relationships.find(type);
    if (it == relationships.end()) return {};
    return it->second.pairs;
}

bool Schema::has_label(std::string_view label) const { return nodes.find(label) != nodes.end(); }

bool Schema::has_rel_type(std::string_view type) const {
    return relationships.find(type) != relationships.end();
}

// Each part is decided by itself, and a part already set is never overwritten. An empty type or
// value list counts as lacking, just like an absent optional.
void PropertyFacts::fill_from(const PropertyFacts& other) {
    if (type.empty()) type = other.type;
    if (values.empty()) values = other.values;
    if (!distinct_count) distinct_count = other.distinct_count;
    if (!min) min = other.min;
    if (!max) max = other.max;
    if (!min_size) min_size = other.min_size;
    if (!max_size) max_size = other.max_size;
}

namespace {

// A type name reduced for comparison: ASCII letters upper-cased, spaces and
// underscores dropped ("Zoned DateTime" and "ZONED_DATE_TIME" both read
// "ZONEDDATETIME").
std::string squeezed(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Only these three characters are dropped. Angle brackets stay, because
        // canonical_property_type recognises LIST<...> by them.
        if (c == ' ' || c == '_' || c == '\t') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Scalar types: each spelling read, reduced as above, and its canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kScalarTypes{{
    {"STRING", "STRING"},
    {"INTEGER", "INTEGER"},
    {"INT", "INTEGER"},
    {"LONG", "INTEGER"},
    {"FLOAT", "FLOAT"},
    {"DOUBLE", "FLOAT"},
    {"BOOLEAN", "BOOLEAN"},
    {"BOOL", "BOOLEAN"},
    {"DATE", "DATE"},
    {"DATETIME", "DATE_TIME"},
    {"ZONEDDATETIME", "DATE_TIME"},
    {"LOCALDATETIME", "LOCAL_DATE_TIME"},
    {"TIME", "TIME"},
    {"ZONEDTIME", "TIME"},
    {"LOCALTIME", "LOCAL_TIME"},
    {"DURATION", "DURATION"},
    {"POINT", "POINT"},
    {"CARTESIANPOINT", "POINT"},
    {"GEOGRAPHICPOINT", "POINT"},
    {"TEXT", "STRING"},
}};

// Expects a name that squeezed has already reduced. The returned view points at a string literal
// of the table, so it stays valid after the argument is gone.
std::optional<std::string_view> scalar_type(std::string_view squeezed_name) {
    for (const auto& [spelling, canonical] : kScalarTypes) {
        if (spelling == squeezed_name) return canonical;
    }
    return std::nullopt;
}

}  // namespace

// Tries scalars first, then a bare list, then the three ways to write a list with an element type.
// The result is a fixed point: DATE_TIME reduces to DATETIME and maps back to DATE_TIME, which
// side_table_fault relies on to recognise canonical names.
std::optional<std::string> canonical_property_type(std::string_view name) {
    const std::string s = squeezed(name);
    if (auto scalar = scalar_type(s)) return std::string(*scalar);
    if (s == "LIST" || s == "ARRAY") return "LIST";
    std::string_view element;
    const std::string_view v(s);
    if (v.starts_with("LIST<") && v.ends_with(">")) {
        // Five characters precede the element and one follows it: LIST<STRING> has 12, so 6 are
        // taken from position 5. LIST<> gives an empty element, which no scalar matches.
        element = v.substr(5, v.size() - 6);
    } else if (v.starts_with("LISTOF")) {
        element = v.substr(6);
    } else if (v.size() > 5 && v.ends_with("ARRAY")) {
        // The suffix is five characters long, so STRINGARRAY, with 11, leaves the first 6, STRING.
        element = v.substr(0, v.size() - 5);
    } else {
        return std::nullopt;
    }
    // Only scalars are accepted as elements, so a list of lists such as LIST<LIST<STRING>> yields
    // none.
    auto scalar = scalar_type(element);
    if (!scalar) return std::nullopt;
    return "LIST<" + std::string(*scalar) + ">";
}

namespace {

// The pointer leads into the table and holds only as long as that entry exists.
const PropertyFacts* facts_in(const FactTable& table, std::string_view owner, std::string_view key) {
    if (table.empty()) return nullptr;
    auto it = table.find(owner);
    if (it == table.end()) return nullptr;
    auto facts = it->second.find(key);
    return facts == it->second.end() ? nullptr : &facts->second;
}

// Facts of `more` added to `into`; a key both describe keeps `into`'s parts.
void merge_facts(FactTable& into, const FactTable& more) {
    for (const auto& [owner, keys] : more) {
        auto& own = into[owner];
        for (const auto& [key, facts] : keys) {
            // Copies the facts only when the key is new; otherwise the existing record stays and
            // just its gaps are filled.
            auto [it, inserted] = own.try_emplace(key, facts);
            if (!inserted) it->second.fill_from(facts);
        }
    }
}

// The first fault of a fact table against the declared keys, walked in name
// order so that the same schema always names the same fault.
template <class KeysOf>
std::optional<std::string> fact_table_fault(const FactTable& table, std::string_view owner_kind,
                                            KeysOf keys_of) {
    std::vector<std::string> owners;
    for (const auto& entry : table) owners.push_back(entry.first);
    sort_names(owners);
    for (const auto& owner : owners) {
        // `keys_of` returns the declared key set of an owner, or null when the owner itself is not
        // declared. That keeps this walk the same for labels and relationship types.
        const StringSet* keys = keys_of(owner);
        const std::string where = std::string(owner_kind) + " :" + unicode::escaped(owner);
        if (keys == nullptr) return "facts for undeclared " + where;
        std::vector<std::string> described;
        for (const auto& entry : table.find(owner)->second) described.push_back(entry.first);
        sort_names(described);
        for (const auto& key : described) {
            if (!keys->contains(key))
                return "facts for undeclared key " + unicode::debug_quote(key) + " of " + where;
            const std::string& type = table.find(owner)->second.find(key)->second.type;
            // An unreadable type gives no canonical name, which compares unequal to any string. So
            // this one test catches both unknown names and known ones in a non-canonical spelling,
            // such as INT for INTEGER.
            if (!type.empty() && canonical_property_type(type) != type)
                return "unknown property type " + unicode::debug_quote(type) + " of key " +
                       unicode::debug_quote(key) + " of " + where;
        }
    }
    return std::nullopt;
}

}  // namespace

const PropertyFacts* Schema::node_key_facts(std::string_view label, std::string_view key) const {
    return facts_in(node_facts, label, key);
}

const PropertyFacts* Schema::rel_key_facts(std::string_view type, std::string_view key) const {
    return facts_in(rel_facts, type, key);
}

std::vector<std::string> Schema::implied_labels(std::string_view label) const {
    auto it = implied.find(label);
    if (it == implied.end()) return {};
    return sorted_set(it->second);
}

// One look-up is enough because `implied` is already closed. The relation has a direction: Stream
// implying User does not make User imply Stream.
bool Schema::label_implies(std::string_view label, std::string_view other) const {
    if (label == other) return true;
    if (implied.empty()) return false;
    auto it = implied.find(label);
    return it != implied.end() && it->second.contains(other);
}

bool Schema::may_carry(std::string_view label, std::string_view other) const {
    if (label == other) return true;
    if (co_labels.empty()) return false;
    auto it = co_labels.find(label);
    return it != co_labels.end() && it->second.contains(other);
}

void Schema::set_implied(const StringMap<StringSet>& declared) {
    // Both tables are emptied before `declared` is read, so `declared` must not be this schema's
    // own `implied`; merge passes a separate map for that reason.
    implied.clear();
    co_labels.clear();
    for (const auto& [label, direct] : declared) {
        // Every label reachable from `label`, found by a walk over the
        // declared implications.
        StringSet reached;
        std::vector<std::string_view> pending(direct.begin(), direct.end());
        while (!pending.empty()) {
            const std::string_view next = pending.back();
            pending.pop_back();
            // Skipping labels already reached ends the walk on cycles. With A -> B, B -> C and C
            // -> A, the walk from A reaches B and C, then meets A and drops it.
            if (next == label || !reached.insert(std::string(next)).second) continue;
            if (auto more = declared.find(next); more != declared.end())
                pending.insert(pending.end(), more->second.begin(), more->second.end());
        }
        if (!reached.empty()) implied.insert_or_assign(label, std::move(reached));
    }
    // A label's co-labels: what it implies; and for each label implying it,
    // that label and what it implies.
    for (const auto& [label, labels] : implied) {
        // With only Stream -> User declared, Stream gets User here, and the inner loop gives User
        // both Stream and User.
        co_labels[label].insert(labels.begin(), labels.end());
        for (const auto& other : labels) {
            StringSet& co = co_labels[other];
            co.insert(label);
            co.insert(labels.begin(), labels.end());
        }
    }
    // The inner loop above also inserts each label into its own set; this takes it out again.
    for (auto& [label, co] : co_labels) co.erase(label);
}

std::optional<std::string> Schema::side_table_fault() const {
    auto fault = fact_table_fault(node_facts, "label", [this](const std::string& label) -> const StringSet* {
        auto it = nodes.find(label);
        return it == nodes.end() ? nullptr : &it->second;
    });
    if (fault) return fault;
    fault = fact_table_fault(rel_facts, "relationship type", [this](const std::string& type) -> const StringSet* {
        auto it = relationships.find(type);
        return it == relationships.end() ? nullptr : &it->second.properties;
    });
    if (fault) return fault;
    std::vector<std::string> labels;
    for (const auto& entry : implied) labels.push_back(entry.first);
    sort_names(labels);
    for (const auto& label : labels) {
        if (!has_label(label)) return "implications of undeclared label :" + unicode::escaped(label);
        // The sets are closed, so an undeclared label is also found through a chain. With A -> B
        // -> X and X undeclared, the fault names A, the first in name order.
        for (const auto& other : implied_labels(label)) {
            if (!has_label(other))
                return "label :" + unicode::escaped(label) + " implies undeclared label :" + unicode::escaped(other);
        }
    }
    return std::nullopt;
}

Schema Schema::merge(const Schema& other) const {
    // All changes go to this copy, so neither input is altered and a schema may be merged with
    // itself.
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
    merge_facts(merged.node_facts, other.node_facts);
    merge_facts(merged.rel_facts, other.rel_facts);
    // Without implications in `other`, the copy already holds this schema's closed table and its
    // co_labels, and nothing has to be computed.
    if (!other.implied.empty()) {
        // Closed again: A -> B here and B -> C there give A -> C.
        StringMap<StringSet> declared = merged.implied;
        for (const auto& [label, labels] : other.implied) declared[label].insert(labels.begin(), labels.end());
        merged.set_implied(declared);
    }
    return merged;
}

}  // namespace graphvet
