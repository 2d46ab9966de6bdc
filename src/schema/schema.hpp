#pragma once
// The graph schema: node labels with their property keys, relationship types
// with one or more (source label, target label) pairs and property keys.
// Optionally, what is known of the values of each key (its type, sample
// values, ranges: PropertyFacts) and the labels that nodes with a given label
// always carry as well. Immutable once built; every list of names it hands
// out is sorted ascending by bytes (a type's endpoint pairs keep their
// declaration order).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace graphvet {

// Hash and equality that accept std::string_view for look-ups without copies.
// The names looked up are short (labels, types, keys), so the hash reads
// them in at most a few word-sized loads and mixes each with one wide
// multiply; a name of 4 to 16 bytes costs two loads.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        const char* p = s.data();
        std::size_t n = s.size();
        std::uint64_t h = mix(0x9E3779B97F4A7C15ULL ^ n);
        if (n > 8) {
            for (; n > 16; p += 8, n -= 8) h = mix(h ^ load<std::uint64_t>(p));
            h = mix(h ^ load<std::uint64_t>(p));
            h = mix(h ^ load<std::uint64_t>(p + n - 8));
        } else if (n >= 4) {
            h = mix(h ^ (load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32));
        } else if (n > 0) {
            const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
            h = mix(h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16));
        }
        return static_cast<std::size_t>(h);
    }

private:
    template <class Word>
    static Word load(const char* p) noexcept {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static std::uint64_t mix(std::uint64_t x) noexcept {
        const unsigned __int128 m = static_cast<unsigned __int128>(x) * 0xD6E8FEB86659FD93ULL;
        return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
    }
};
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct EndpointPair {
    std::string source;
    std::string target;
    bool operator==(const EndpointPair&) const = default;
};

struct RelationshipDef {
    // Distinct pairs in declaration order; the first is the type's main pair
    // (the one `rel_src_tgt` returns). A built schema never has a type
    // without pairs.
    std::vector<EndpointPair> pairs;
    StringSet properties;

    RelationshipDef() = default;
    RelationshipDef(std::string source, std::string target, StringSet keys);
    // Repeated pairs count once (the first occurrence keeps its place).
    RelationshipDef(std::vector<EndpointPair> declared, StringSet keys);

    // Appends the pairs of `more` not declared yet, in their order.
    void add_pairs(std::span<const EndpointPair> more);
};

// One value a fact quotes: a sample value, a bound of a range.
using FactValue = std::variant<bool, std::int64_t, double, std::string>;

// What is known of one property key's values, each part optional: its type
// in Neo4j's names (see canonical_property_type), some or all of its values,
// how many distinct values there are (when it is at most the number of
// `values`, they are all of them), the least and greatest value, and for a
// list the least and greatest size.
struct PropertyFacts {
    std::string type;  // empty: unknown
    std::vector<FactValue> values;
    std::optional<std::uint64_t> distinct_count;
    std::optional<FactValue> min;
    std::optional<FactValue> max;
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;

    bool empty() const noexcept {
        return type.empty() && values.empty() && !distinct_count && !min && !max && !min_size && !max_size;
    }
    // Every value is listed (distinct_count is known and no greater).
    bool values_complete() const noexcept { return distinct_count && !values.empty() && *distinct_count <= values.size(); }
    // Each part this record lacks is taken from `other`.
    void fill_from(const PropertyFacts& other);
    bool operator==(const PropertyFacts&) const = default;
};

// Facts per owner (label or relationship type), then per key.
using FactTable = StringMap<StringMap<PropertyFacts>>;

// The canonical spelling of a property type name: STRING, INTEGER, FLOAT,
// BOOLEAN, DATE, DATE_TIME, LOCAL_DATE_TIME, TIME, LOCAL_TIME, DURATION,
// POINT, LIST (elements unknown) and LIST<T> of one of the others. Letter
// case, "LIST OF T" and the usual other spellings of Neo4j's tools
// ("ZONED DATETIME", "Long", "StringArray", ...) are read too; none for
// anything else.
std::optional<std::string> canonical_property_type(std::string_view name);

struct Schema {
    StringMap<StringSet> nodes;
    StringMap<RelationshipDef> relationships;
    // Side tables, empty for most schemas: facts of declared keys, and for a
    // label every other label its nodes carry too (closed under implication),
    // with what follows from it (see set_implied, which sets both).
    FactTable node_facts;
    FactTable rel_facts;
    StringMap<StringSet> implied;
    // For a label, every other label a node with it may carry: the labels it
    // implies, the labels that imply it (a User may be a Stream when every
    // Stream is a User) and the labels those imply.
    StringMap<StringSet> co_labels;

    std::vector<std::string> node_labels() const;
    std::vector<std::string> rel_types() const;
    // Empty for an unknown name as well as for a name without keys.
    std::vector<std::string> node_properties(std::string_view label) const;
    std::vector<std::string> rel_properties(std::string_view type) const;
    // The type's main pair; absent for an unknown type.
    std::optional<std::pair<std::string, std::string>> rel_src_tgt(std::string_view type) const;
    // Every pair of the type in declaration order; empty for an unknown type.
    std::span<const EndpointPair> rel_endpoint_pairs(std::string_view type) const;
    bool has_label(std::string_view label) const;
    bool has_rel_type(std::string_view type) const;

    // The facts of a key; null when none are known.
    const PropertyFacts* node_key_facts(std::string_view label, std::string_view key) const;
    const PropertyFacts* rel_key_facts(std::string_view type, std::string_view key) const;
    bool has_facts() const noexcept { return !node_facts.empty() || !rel_facts.empty(); }

    // The labels every node with `label` carries besides it, sorted.
    std::vector<std::string> implied_labels(std::string_view label) const;
    // `label` is `other`, or nodes with `label` always carry `other`.
    bool label_implies(std::string_view label, std::string_view other) const;
    // `label` is `other`, or a node with `label` may carry `other` as well
    // (co_labels): what the checks of keys and endpoints go by, since only
    // a label a node can never carry makes a certain mistake.
    bool may_carry(std::string_view label, std::string_view other) const;
    // Sets the implications from what was declared (label -> labels its
    // nodes also carry), closed transitively, and co_labels from them; a
    // label is never listed as implying itself, and labels implying nothing
    // are left out.
    void set_implied(const StringMap<StringSet>& declared);

    // The first inconsistency of the side tables, described for a reader of
    // the schema's source ("facts for undeclared key 'x' of label :A"), or
    // none. Facts may only be given for declared keys.
    std::optional<std::string> side_table_fault() const;

    // The union of this schema and `other`; for a type both declare, this
    // schema's pairs come first (its main pair stays the main pair), then the
    // other's pairs not declared here, in their order. Facts of a key both
    // describe are this schema's, each part it lacks taken from the other's;
    // implications are united and closed again.
    Schema merge(const Schema& other) const;

    // Compact JSON text, or the writer's message on failure. Each type's main
    // pair is written under "relationships"; the types with several pairs are
    // listed with all of them under a further member "endpoints"; facts, when
    // there are any, under "properties" ({"nodes": {label: {key: facts}},
    // "relationships": {...}}) and implications under "implies".
    std::expected<std::string, std::string> to_json() const;
    // Reads the object or two-element array form (the object form may carry
    // "endpoints", "properties" and "implies"); on failure the message is the fault description followed
    // by " at line L column C".
    static std::expected<Schema, std::string> from_json(std::string_view text);
};

// Sorts names ascending by their UTF-8 bytes (unsigned comparison).
void sort_names(std::vector<std::string>& names);

}  // namespace graphvet
