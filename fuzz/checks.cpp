#include "checks.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "generator/generator.hpp"
#include "parser/ast_dump.hpp"
#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"
#include "parser/query_info.hpp"
#include "schema/render.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"

namespace graphvet::fuzz {

namespace {

// --- validation configurations ------------------------------------------------

// Every set of validator options the query target runs. A new option gets a
// row here, and the target checks it like the others.
struct Config {
    std::string_view name;
    ValidatorOptions options;
};

const std::array kConfigs = {
    Config{"default", ValidatorOptions{}},
    Config{"fix_direction", ValidatorOptions{.fix_direction = true}},
    Config{"neo4j", ValidatorOptions{.dialect = Dialect::Neo4j}},
    Config{"neo4j fix_direction", ValidatorOptions{.fix_direction = true, .dialect = Dialect::Neo4j}},
};

Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "age", "born"};
    s.nodes["Movie"] = {"title", "released", "tagline"};
    s.nodes["My Label"] = {"first name", "id"};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    s.relationships["DIRECTED"] = RelationshipDef{"Person", "Movie", {}};
    s.relationships["HAS PART"] = RelationshipDef{"My Label", "Person", {"since"}};
    s.relationships["LIKES"] = RelationshipDef{{{"Person", "Movie"}, {"Person", "My Label"}}, {"stars"}};
    return s;
}

// The validators of one configuration, built once: the empty schema (every
// name unknown) and a small schema with names that need quoting in fixes and
// a type with several endpoint pairs.
const std::vector<Graphvet>& validators(std::size_t config) {
    static const std::array<std::vector<Graphvet>, kConfigs.size()> all = [] {
        std::array<std::vector<Graphvet>, kConfigs.size()> v;
        for (std::size_t i = 0; i < kConfigs.size(); ++i) {
            v[i].emplace_back(Schema{}, kConfigs[i].options);
            v[i].emplace_back(movie_schema(), kConfigs[i].options);
        }
        return v;
    }();
    return all[config];
}

std::string describe(std::string_view what, std::string_view config, std::string_view query) {
    std::string out(what);
    out += " [config ";
    out += config;
    out += "] query: ";
    out += query;
    return out;
}

// Facts that hold for every result, whatever the query.
Failure result_invariants(const ValidationResult& r) {
    std::size_t errors = 0;
    bool all_fixable = true;
    for (const auto& d : r.diagnostics) {
        if (d.severity != code_severity(d.code)) return "diagnostic severity differs from its code's";
        if (d.severity == Severity::Error) {
            ++errors;
            all_fixable = all_fixable && d.suggestion.has_value();
        }
    }
    if (r.is_valid != (errors == 0)) return "is_valid disagrees with the error diagnostics";
    if (r.fixed_query && (errors == 0 || !all_fixable)) return "fixed query without a full set of fixable errors";
    if (result_to_json(r).empty()) return "empty JSON form";
    return std::nullopt;
}

// The parser's fast path, where it takes the query, makes the tree that the
// grammar and the builder make.
Failure check_fast_path(std::string_view query) {
    for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        const auto fast = fast_parse(query, dialect);
        if (!fast) continue;
        const std::string_view name = dialect_name(dialect);
        auto tree = run_grammar(query, dialect);
        if (!tree || tree->top_level().empty())
            return "fast path took what the grammar refuses (" + std::string(name) + "): " + std::string(query);
        auto built = build_query(*tree->top_level().begin());
        if (!built) return "fast path took what the builder refuses (" + std::string(name) + "): " + std::string(query);
        if (dump_tree(*fast) != dump_tree(*built))
            return "fast path and grammar trees differ (" + std::string(name) + "): " + std::string(query);
    }
    return std::nullopt;
}

bool has_syntax_error(const ValidationResult& r) {
    for (const auto& d : r.diagnostics)
        if (in_list(d, MessageList::SyntaxErrors)) return true;
    return false;
}

// Whether validate read the query with its {name} parameters (Cypher 3) as
// $name: query_info refuses such a query, validate reports each as removed
// syntax under "neo4j".
bool read_legacy_parameters(const ValidationResult& r, std::string_view query) {
    for (const auto& d : r.diagnostics)
        if (d.code == DiagnosticCode::RemovedSyntax && d.span && d.span->start < query.size() &&
            query[d.span->start] == '{')
            return true;
    return false;
}

}  // namespace

Failure check_query(std::string_view query) {
    if (auto f = check_fast_path(query)) return f;
    for (std::size_t c = 0; c < kConfigs.size(); ++c) {
        const std::string_view config = kConfigs[c].name;
        const QueryInfo info = query_info(query, kConfigs[c].options.dialect);
        if (info.is_valid != info.errors.empty())
            return describe("query_info: is_valid disagrees with errors", config, query);
        for (const auto& vet : validators(c)) {
            const ValidationResult r = vet.validate(query);
            if (auto f = result_invariants(r)) return describe(*f, config, query);
            if (info.is_valid != (!has_syntax_error(r) && !read_legacy_parameters(r, query)))
                return describe("query_info and validate disagree on whether the query parses", config, query);
            if (!r.fixed_query) continue;

            // The fixed query parses, and no fixed diagnostic comes back. (A
            // fix may reveal new findings of the same code: a key on a
            // variable whose label was unknown is checked once the label is
            // mended.)
            const ValidationResult again = vet.validate(*r.fixed_query);
            if (auto f = result_invariants(again)) return describe(*f, config, *r.fixed_query);
            if (has_syntax_error(again))
                return describe("fixed query does not parse: " + *r.fixed_query, config, query);
            std::set<std::pair<DiagnosticCode, std::string>> fixed;
            for (const auto& d : r.diagnostics)
                if (d.severity == Severity::Error) fixed.emplace(d.code, d.message);
            for (const auto& d : again.diagnostics)
                if (fixed.contains({d.code, d.message}))
                    return describe("fixed query raises again: " + d.message + "; fixed query: " + *r.fixed_query,
                                    config, query);
        }
    }
    return std::nullopt;
}

namespace {

bool same_schema(const Schema& a, const Schema& b) {
    if (a.node_labels() != b.node_labels() || a.rel_types() != b.rel_types()) return false;
    for (const auto& label : a.node_labels())
        if (a.node_properties(label) != b.node_properties(label)) return false;
    for (const auto& type : a.rel_types()) {
        if (!std::ranges::equal(a.rel_endpoint_pairs(type), b.rel_endpoint_pairs(type))) return false;
        if (a.rel_properties(type) != b.rel_properties(type)) return false;
    }
    return true;
}

}  // namespace

Failure check_schema_json(std::string_view text) {
    auto schema = Schema::from_json(text);
    if (!schema) {
        if (schema.error().empty()) return "read failed without a message";
        return std::nullopt;
    }
    auto written = schema->to_json();
    if (!written) return "a schema read from JSON cannot be written: " + written.error();
    auto back = Schema::from_json(*written);
    if (!back) return "written JSON does not read back: " + back.error() + "; JSON: " + *written;
    if (!same_schema(*schema, *back)) return "schema read back differs; JSON: " + *written;
    auto rewritten = back->to_json();
    if (!rewritten || *rewritten != *written) return "writing the read-back schema gives other JSON: " + *written;
    // The renderings must not fail or crash; every line ends with a line feed.
    for (const std::string& out : {to_prompt(*schema), to_markdown(*schema), to_cypher_context(*schema)})
        if (!out.empty() && out.back() != '\n') return "rendering does not end with a line feed";
    if (!same_schema(schema->merge(*back), *schema)) return "merging a schema with itself changes it";
    return std::nullopt;
}

namespace {

// Reads the fuzzer's bytes as a sequence of small choices; past the end
// every choice is zero.
class Choices {
public:
    explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : byte() % n; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Pieces names are made of: plain words, keywords in any case, characters
// that force quoting, non-ASCII text, controls, backticks and the empty
// string.
constexpr std::array<std::string_view, 26> kNamePieces = {
    "a",  "Z",  "_",     "7",    " ",   "-",      ".",  ":",  "$",     "'",         "\"",   "\\",
    "{",  "(",  "\n",    "é",    "ключ", "🙂",    "",   "n",  "MATCH", "return",    "Where", "count",
    "`",  "``",
};

std::string name(Choices& in) {
    std::string out;
    const std::size_t pieces = in.below(4) + 1;
    for (std::size_t i = 0; i < pieces; ++i) out += kNamePieces[in.below(kNamePieces.size())];
    return out;
}

}  // namespace

Failure check_generator(std::span<const std::uint8_t> bytes) {
    Choices in(bytes);
    const std::uint64_t seed = in.u64();
    Schema schema;
    std::vector<std::string> labels;
    const std::size_t label_count = in.below(5);
    for (std::size_t i = 0; i < label_count; ++i) {
        std::string label = name(in);
        StringSet keys;
        const std::size_t key_count = in.below(5);
        for (std::size_t k = 0; k < key_count; ++k) keys.insert(name(in));
        if (schema.nodes.emplace(label, std::move(keys)).second) labels.push_back(label);
    }
    // A relationship's end is one of the labels or, as Schema.from_neo4j may
    // give, a name the schema does not declare; a schema may hold
    // relationships and no labels at all.
    const std::size_t type_count = in.below(4);
    for (std::size_t i = 0; i < type_count; ++i) {
        const auto end = [&] {
            const std::size_t pick = in.below(labels.size() + 1);
            return pick < labels.size() ? labels[pick] : name(in);
        };
        std::string source = end();
        RelationshipDef def{std::move(source), end(), {}};
        const std::size_t key_count = in.below(3);
        for (std::size_t k = 0; k < key_count; ++k) def.properties.insert(name(in));
        schema.relationships.emplace(name(in), std::move(def));
    }
    // Every generated query is valid against the schema it was made from.
    const Graphvet vet(schema);

    CypherGenerator gen(std::move(schema), seed);
    for (std::string_view type : kQueryTypeNames) {
        for (int i = 0; i < 3; ++i) {
            auto query = gen.generate(type);
            if (!query) return "known query type refused: " + std::string(type);
            const ValidationResult r = vet.validate(*query);
            if (!r.is_valid)
                return "generated query has errors: " + *query + " -> " +
                       std::string(r.messages(MessageList::Errors).front());
        }
    }
    return std::nullopt;
}

}  // namespace graphvet::fuzz
