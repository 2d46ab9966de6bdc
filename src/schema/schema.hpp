#pragma once
// The graph schema: node labels with their property keys, relationship types
// with one or more (source label, target label) pairs and property keys.
// Immutable once built; every list of names it hands out is sorted ascending
// by bytes (a type's endpoint pairs keep their declaration order).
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

struct Schema {
    StringMap<StringSet> nodes;
    StringMap<RelationshipDef> relationships;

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

    // The union of this schema and `other`; for a type both declare, this
    // schema's pairs come first (its main pair stays the main pair), then the
    // other's pairs not declared here, in their order.
    Schema merge(const Schema& other) const;

    // Compact JSON text, or the writer's message on failure. Each type's main
    // pair is written under "relationships"; the types with several pairs are
    // listed with all of them under a further member "endpoints".
    std::expected<std::string, std::string> to_json() const;
    // Reads the object or two-element array form (the object form may carry
    // "endpoints"); on failure the message is the fault description followed
    // by " at line L column C".
    static std::expected<Schema, std::string> from_json(std::string_view text);
};

// Sorts names ascending by their UTF-8 bytes (unsigned comparison).
void sort_names(std::vector<std::string>& names);

}  // namespace graphvet
