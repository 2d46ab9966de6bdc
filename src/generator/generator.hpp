#pragma once
// Random Cypher queries of thirteen named shapes that use only the names of a
// schema, each valid against it: names a query cannot write (they hold a
// backtick) are left out, and a node whose label the schema does not declare
// (or a schema without labels) gets a pattern without a label. With a seed, the sequence of queries is a pure function of the seed,
// the schema's content and the sequence of calls.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/cypher_error.hpp"
#include "generator/random.hpp"
#include "schema/schema.hpp"

namespace graphvet {

enum class QueryType : unsigned char {
#define GRAPHVET_QUERY_TYPE(id, name) id,
#include "generator/query_types.def"
#undef GRAPHVET_QUERY_TYPE
};

inline constexpr std::array<std::string_view, 13> kQueryTypeNames = {
#define GRAPHVET_QUERY_TYPE(id, name) name,
#include "generator/query_types.def"
#undef GRAPHVET_QUERY_TYPE
};

// The query type with exactly this name (case-sensitive), if any.
std::optional<QueryType> query_type_from_name(std::string_view name) noexcept;

class CypherGenerator {
public:
    // Seeded: cannot fail.
    CypherGenerator(Schema schema, std::uint64_t seed);
    // Without a seed the random source is filled from `fill` (the operating
    // system by default); its failure is an internal failure whose message is
    // "from_os_rng failed: " and the reason.
    static std::expected<CypherGenerator, std::string> create(Schema schema, std::optional<std::uint64_t> seed,
                                                              EntropyFill fill = fill_from_os);
    // Goes on from a random state saved with rng(): with the same schema, the
    // queries that follow are those the saved generator would have given.
    CypherGenerator(Schema schema, RandomSource rng);

    const Schema& schema() const noexcept { return schema_; }

    // One query of the named type; an unknown name is a Generator error and
    // leaves the random source untouched.
    std::expected<std::string, CypherError> generate(std::string_view query_type);
    std::string generate(QueryType type);

    const RandomSource& rng() const noexcept { return rng_; }
    // Puts back a random state saved with rng(), so a caller whose batch fails
    // half-way (out of memory) can leave the generator as it found it.
    void rewind(const RandomSource& saved) noexcept { rng_ = saved; }

    // The draws that make up the queries, exposed for tests.
    std::optional<std::string> pick_node_prop(std::string_view label);
    std::string gen_property_map(std::string_view label);
    std::string gen_scalar_value();
    std::string gen_string_value();
    std::string maybe_limit();

private:

    // A declared label, or null when the schema declares none.
    const std::string* draw_label();
    // ":" + the label as a query writes it, or nothing for no label or one
    // the schema does not declare.
    std::string label_part(const std::string* label) const;
    const std::vector<std::string>* keys_of(std::string_view label) const;

    std::vector<std::string> labels_;
    std::vector<std::string> rel_types_;
    Schema schema_;
    StringMap<std::vector<std::string>> node_props_;
    RandomSource rng_;
};

}  // namespace graphvet
