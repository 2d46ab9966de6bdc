/*
 * Writes random Cypher queries of a requested type from the labels, relationship types and
 * property keys of a schema. The constructor keeps only names that a query can spell, generate
 * draws from those lists, and small helpers build the label part, property map, values and LIMIT.
 * Random choices all come from the member rng_, so the order of draws decides what a seed
 * produces: adding, moving or dropping one can change the output for existing seeds. A missing
 * label, relationship type or key leads to a simpler query, not to an error.
 */
#include "generator/generator.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// The draws below repeat the sizes of these arrays as plain numbers, such as index(5). An entry
// added without changing its draw is never picked, and one removed lets the index run past the
// end.
constexpr std::array<std::string_view, 5> kScalarStrings = {"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"",
                                                            "\"hello\""};
constexpr std::array<std::string_view, 4> kScalarParams = {"$name", "$id", "$value", "$limit"};
constexpr std::array<std::string_view, 4> kStringLiterals = {"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\""};
constexpr std::array<std::string_view, 3> kStringParams = {"$name", "$id", "$value"};

// Concatenates the pieces into one string.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    // Sums the lengths first so that one allocation is enough; the 0 gives the fold a value when
    // there are no parts.
    out.reserve((std::string_view(parts).size() + ... + 0));
    (out.append(std::string_view(parts)), ...);
    return out;
}

// A schema name as it is written into a query: in backticks exactly when the
// validator's fixes would quote it (not a plain identifier). Only names that
// can be written reach here.
std::string spell(std::string_view name) {
    auto spelt = query_spelling(name, false);
    return spelt ? std::move(*spelt) : std::string(name);
}

// A quoted name cannot hold a backtick, so a query cannot name a label, type
// or key that has one; the generator leaves such names out.
bool writable(std::string_view name) { return query_spelling(name, false).has_value(); }

std::vector<std::string> writable_only(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !writable(name); });
    return names;
}

}  // namespace

// The position in kQueryTypeNames is cast to the enum, so the names must stand in the order of the
// members.
std::optional<QueryType> query_type_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kQueryTypeNames.size(); ++i)
        if (kQueryTypeNames[i] == name) return static_cast<QueryType>(i);
    return std::nullopt;
}

CypherGenerator::CypherGenerator(Schema schema, std::uint64_t seed)
    : CypherGenerator(std::move(schema), RandomSource::from_seed(seed)) {}

// The two name lists read the parameter before schema_ moves from it. Members are initialised in
// the order the class declares them, whatever the order here, so schema_ must be declared after
// both.
CypherGenerator::CypherGenerator(Schema schema, RandomSource rng)
    : labels_(writable_only(schema.node_labels())),
      rel_types_(writable_only(schema.rel_types())),
      schema_(std::move(schema)),
      rng_(rng) {
    // Reads schema_, as the parameter has been moved from. A label without usable keys still gets
    // an entry, which label_part needs to recognise it as declared.
    for (const auto& label : labels_) node_props_.emplace(label, writable_only(schema_.node_properties(label)));
}

std::expected<CypherGenerator, std::string> CypherGenerator::create(Schema schema, std::optional<std::uint64_t> seed,
                                                                    EntropyFill fill) {
    // Tests whether a seed was given, not its value, so seed 0 counts. Entropy is asked for only
    // without a seed, and its failure is the one error returned.
    if (seed) return CypherGenerator(std::move(schema), *seed);
    auto rng = RandomSource::from_entropy(fill);
    if (!rng) return std::unexpected(std::move(rng.error()));
    return CypherGenerator(std::move(schema), *rng);
}

const std::vector<std::string>* CypherGenerator::keys_of(std::string_view label) const {
    auto it = node_props_.find(label);
    return it == node_props_.end() ? nullptr : &it->second;
}

// Points into labels_; null means there are no labels, and nothing is drawn then.
const std::string* CypherGenerator::draw_label() {
    if (labels_.empty()) return nullptr;
    return &labels_[rng_.index_of(labels_.size())];
}

// A null, undeclared or unwritable label gives an empty part, so the pattern reads (a) rather than
// (a:X).
std::string CypherGenerator::label_part(const std::string* label) const {
    if (label == nullptr || !node_props_.contains(*label)) return {};
    return cat(":", spell(*label));
}

// Returns a copy, so generate can replace the key by its spelling without touching the stored
// list.
std::optional<std::string> CypherGenerator::pick_node_prop(std::string_view label) {
    const auto* keys = keys_of(label);
    if (keys == nullptr || keys->empty()) return std::nullopt;
    return (*keys)[rng_.index_of(keys->size())];
}

// About one query in three gets a limit, and the number is drawn only then. The leading space is
// part of the result, so callers append it directly.
std::string CypherGenerator::maybe_limit() {
    if (rng_.index(3) != 0) return {};
    return " LIMIT " + std::to_string(rng_.integer(1, 50));
}

std::string CypherGenerator::gen_scalar_value() {
    switch (rng_.index(4)) {
        case 0: return std::string(kScalarStrings[rng_.index(5)]);
        case 1: return std::to_string(rng_.integer(1, 100));
        // The top bit of a raw draw serves as the coin; another way of tossing it could change
        // seeded output.
        case 2: return (rng_.next_u64() >> 63) == 0 ? "true" : "false";
        default: return std::string(kScalarParams[rng_.index(4)]);
    }
}

std::string CypherGenerator::gen_string_value() {
    // Two times in three a literal, otherwise a parameter.
    if (rng_.index(3) != 0) return std::string(kStringLiterals[rng_.index(4)]);
    return std::string(kStringParams[rng_.index(3)]);
}

std::string CypherGenerator::gen_property_map(std::string_view label) {
    const auto* keys = keys_of(label);
    if (keys == nullptr || keys->empty()) return {};
    // A label's key list cannot realistically reach 2^32 entries; clamp so the
    // 32-bit draws stay in range.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(keys->size(), 0xffffffffULL));
    // Gives 1 to min(n, 3) entries: with two keys index(2) is 0 or 1, so k is 1 or 2. The early
    // return above ensures n is at least 1, and k never exceeds n.
    const std::uint32_t k = rng_.index(std::min<std::uint32_t>(n, 3)) + 1;
    std::string out = " {";
    bool first = true;
    // The indices are sampled once, before any value is drawn; each is used directly as a position
    // in keys.
    for (std::uint32_t i : rng_.sample(n, k)) {
        if (!first) out += ", ";
        first = false;
        out += spell((*keys)[i]);
        out += ": ";
        out += gen_scalar_value();
    }
    out += "}";
    return out;
}

// An unknown name is the only failure; once the type is known, a query is always built.
std::expected<std::string, CypherError> CypherGenerator::generate(std::string_view query_type) {
    auto type = query_type_from_name(query_type);
    if (!type) return std::unexpected(CypherError::generator(cat("Unknown query type: ", query_type)));
    return generate(*type);
}

std::string CypherGenerator::generate(QueryType type) {
    // A schema without node labels gets label-free node patterns, and so does
    // a relationship's end whose label the schema does not declare: the
    // validator would report any label there as unknown.
    switch (type) {
        case QueryType::MatchRelationship: {
            // Without usable relationship types the query shrinks to a single node pattern.
            if (rel_types_.empty()) return cat("MATCH (n", label_part(draw_label()), ") RETURN n");
            const std::string& t = rel_types_[rng_.index_of(rel_types_.size())];
            // When the schema gives no ends for the type, an empty pair stands in, and label_part
            // decides for each end whether a label is written.
            const auto ends = schema_.rel_src_tgt(t).value_or(std::pair<std::string, std::string>{});
            const std::string_view optional = rng_.quarter() ? "OPTIONAL " : "";
            return cat(optional, "MATCH (a", label_part(&ends.first), ")-[r:", spell(t), "]->(b",
                       label_part(&ends.second), ") RETURN a, r, b");
        }
        case QueryType::CreateRelationship: {
            if (rel_types_.empty()) return cat("CREATE (n", label_part(draw_label()), ") RETURN n");
            const std::string& t = rel_types_[rng_.index_of(rel_types_.size())];
            const auto ends = schema_.rel_src_tgt(t).value_or(std::pair<std::string, std::string>{});
            return cat("MATCH (a", label_part(&ends.first), "),(b", label_part(&ends.second), ") CREATE (a)-[r:",
                       spell(t), "]->(b) RETURN r");
        }
        // The other types go on below. The relationship cases have returned by then, so they do
        // not use up the label draw made there.
        default: break;
    }

    const std::string* drawn = draw_label();
    // Holds the raw name, because node_props_ is keyed by it, while name holds the spelt form for
    // the query. With no label drawn, node_props_ is empty too, so every key lookup fails and the
    // forms without a property are used.
    const std::string label = drawn != nullptr ? *drawn : std::string();
    const std::string name = label_part(drawn);
    const auto spelt_prop = [&]() -> std::optional<std::string> {
        auto p = pick_node_prop(label);
        if (p) *p = spell(*p);
        return p;
    };
    switch (type) {
        case QueryType::MatchReturn: return cat("MATCH (n", name, ") RETURN n", maybe_limit());
        case QueryType::MatchWhereReturn: {
            auto p = spelt_prop();
            if (!p) return cat("MATCH (n", name, ") RETURN n", maybe_limit());
            // Drawn before the call to cat because maybe_limit draws as well. C++ does not fix the
            // order in which arguments are evaluated, so two draws in one call could swap between
            // compilers and give different queries for one seed.
            std::string v = gen_string_value();
            return cat("MATCH (n", name, ") WHERE n.", *p, " = ", v, " RETURN n.", *p, maybe_limit());
        }
        case QueryType::Create: return cat("CREATE (n", name, gen_property_map(label), ") RETURN n");
        case QueryType::Merge: return cat("MERGE (n", name, gen_property_map(label), ") RETURN n");
        case QueryType::Aggregation: {
            auto p = spelt_prop();
            if (!p) return cat("MATCH (n", name, ") RETURN count(n) AS result");
            return cat("MATCH (n", name, ") RETURN count(n.", *p, ") AS result");
        }
        case QueryType::MatchSet: {
            auto p = spelt_prop();
            if (!p) return cat("MATCH (n", name, ") RETURN n");
            return cat("MATCH (n", name, ") SET n.", *p, " = ", gen_string_value(), " RETURN n");
        }
        // DETACH removes the node's relationships too; a plain DELETE fails on a node that still
        // has some.
        case QueryType::MatchDelete: return cat("MATCH (n", name, ") DETACH DELETE n");
        case QueryType::WithChain: {
            auto p = spelt_prop();
            if (!p) return cat("MATCH (n", name, ") WITH n AS val RETURN count(*)");
            return cat("MATCH (n", name, ") WITH n.", *p, " AS val RETURN count(*)");
        }
        case QueryType::DistinctReturn: {
            auto p = spelt_prop();
            // Drawn before the test on p, so both forms use the same draws.
            std::string lim = maybe_limit();
            if (!p) return cat("MATCH (n", name, ") RETURN DISTINCT n", lim);
            return cat("MATCH (n", name, ") RETURN DISTINCT n.", *p, lim);
        }
        case QueryType::OrderBy: {
            auto p = spelt_prop();
            // Also drawn when there is no property, which keeps the limit draw after it in the
            // same place.
            const std::string_view desc = rng_.coin() ? " DESC" : "";
            std::string lim = maybe_limit();
            if (!p) return cat("MATCH (n", name, ") RETURN n ORDER BY n", lim);
            return cat("MATCH (n", name, ") RETURN n ORDER BY n.", *p, desc, lim);
        }
        case QueryType::Unwind: {
            auto p = spelt_prop();
            // Gives two to four items. They are drawn whether or not a key was found, so moving
            // the loop into the branch that writes them would shift later draws of a seeded
            // generator.
            const std::uint32_t count = rng_.index(3) + 2;
            std::string values;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (i > 0) values += ", ";
                values += gen_scalar_value();
            }
            if (!p) return cat("UNWIND [", values, "] AS item RETURN item");
            return cat("MATCH (n", name, ") UNWIND n.", *p, " AS item RETURN item");
        }
        case QueryType::MatchRelationship:
        case QueryType::CreateRelationship: break;  // handled above
    }
    // Reached only by a value outside the enum, as every member has returned above.
    return {};
}

}  // namespace graphvet
