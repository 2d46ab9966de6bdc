#include "checks.hpp"

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "generator/generator.hpp"
#include "parser/query_info.hpp"
#include "schema/render.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"

namespace graphvet::fuzz {

namespace {

// --- validation configurations ------------------------------------------------

// Every way the core can be asked to validate a query. A new option set or
// dialect gets one row here, and the query target checks it like the others.
struct Config {
    std::string_view name;
    ValidationResult (*run)(const Graphvet& vet, std::string_view query);
};

constexpr std::array kConfigs = {
    Config{"default", [](const Graphvet& vet, std::string_view q) { return vet.validate(q); }},
};

Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "age", "born"};
    s.nodes["Movie"] = {"title", "released", "tagline"};
    s.nodes["My Label"] = {"first name", "id"};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    s.relationships["DIRECTED"] = RelationshipDef{"Person", "Movie", {}};
    s.relationships["HAS PART"] = RelationshipDef{"My Label", "Person", {"since"}};
    return s;
}

// The validators, built once: the empty schema (every name unknown) and a
// small schema with names that need quoting in fixes.
const std::vector<Graphvet>& validators() {
    static const std::vector<Graphvet> all = [] {
        std::vector<Graphvet> v;
        v.emplace_back(Schema{});
        v.emplace_back(movie_schema());
        return v;
    }();
    return all;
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
    std::size_t errors = 0, warnings = 0;
    bool all_fixable = true;
    for (const auto& d : r.diagnostics) {
        if (d.severity == Severity::Error) {
            ++errors;
            all_fixable = all_fixable && d.suggestion.has_value();
        } else {
            ++warnings;
        }
        if (d.severity != code_severity(d.code)) return "diagnostic severity differs from its code's";
    }
    if (r.is_valid != r.errors.empty()) return "is_valid disagrees with the error list";
    if (errors != r.errors.size() || warnings != r.warnings.size()) return "diagnostics and message lists differ";
    if (r.errors.size() != r.syntax_errors.size() + r.semantic_errors.size())
        return "errors are not syntax plus semantic errors";
    if (r.fixed_query && (errors == 0 || !all_fixable)) return "fixed query without a full set of fixable errors";
    if (result_to_json(r).empty()) return "empty JSON form";
    return std::nullopt;
}

}  // namespace

Failure check_query(std::string_view query) {
    const QueryInfo info = query_info(query);
    if (info.is_valid != info.errors.empty()) return describe("query_info: is_valid disagrees with errors", "-", query);

    for (const auto& config : kConfigs) {
        for (const auto& vet : validators()) {
            const ValidationResult r = config.run(vet, query);
            if (auto f = result_invariants(r)) return describe(*f, config.name, query);
            if (info.is_valid != r.syntax_errors.empty())
                return describe("query_info and validate disagree on whether the query parses", config.name, query);
            if (!r.fixed_query) continue;

            // The fixed query parses, and no fixed diagnostic comes back. A fix
            // rewrites every occurrence of the text it replaces, so this is
            // checked where that touches only the diagnosed places:
            // each replaced text occurs once and no other replacement holds it.
            // (A fix may reveal new findings of the same code: a key on a
            // variable whose label was unknown is checked once the label is
            // mended.)
            const ValidationResult again = config.run(vet, *r.fixed_query);
            if (auto f = result_invariants(again)) return describe(*f, config.name, *r.fixed_query);
            bool confined = true;
            std::set<std::pair<DiagnosticCode, std::string>> fixed;
            for (const auto& d : r.diagnostics) {
                if (d.severity != Severity::Error) continue;
                fixed.emplace(d.code, d.message);
                const std::string& original = d.suggestion->original;
                const auto first = query.find(original);
                confined = confined && first != std::string_view::npos &&
                           query.find(original, first + 1) == std::string_view::npos;
                for (const auto& other : r.diagnostics)
                    if (other.suggestion && other.suggestion->original != original &&
                        other.suggestion->replacement.find(original) != std::string::npos)
                        confined = false;
            }
            if (!confined) continue;
            if (!again.syntax_errors.empty())
                return describe("fixed query does not parse: " + *r.fixed_query, config.name, query);
            for (const auto& d : again.diagnostics)
                if (fixed.contains({d.code, d.message}))
                    return describe("fixed query raises again: " + d.message + "; fixed query: " + *r.fixed_query,
                                    config.name, query);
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
        if (a.rel_src_tgt(type) != b.rel_src_tgt(type)) return false;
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
// that force quoting, non-ASCII text, controls and the empty string. A
// backtick is left out: no query can spell a name that holds one.
constexpr std::array<std::string_view, 24> kNamePieces = {
    "a",  "Z",  "_",     "7",    " ",   "-",      ".",  ":",  "$",     "'",         "\"",   "\\",
    "{",  "(",  "\n",    "é",    "ключ", "🙂",    "",   "n",  "MATCH", "return",    "Where", "count",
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
    const std::size_t type_count = labels.empty() ? 0 : in.below(4);
    for (std::size_t i = 0; i < type_count; ++i) {
        RelationshipDef def{labels[in.below(labels.size())], labels[in.below(labels.size())], {}};
        const std::size_t key_count = in.below(3);
        for (std::size_t k = 0; k < key_count; ++k) def.properties.insert(name(in));
        schema.relationships.emplace(name(in), std::move(def));
    }
    // The empty schema makes the generator fall back to "Node"; validate
    // against a schema that declares it.
    Schema declared = schema;
    if (declared.nodes.empty()) declared.nodes["Node"] = {};
    const Graphvet vet(std::move(declared));

    CypherGenerator gen(std::move(schema), seed);
    for (std::string_view type : kQueryTypeNames) {
        for (int i = 0; i < 3; ++i) {
            auto query = gen.generate(type);
            if (!query) return "known query type refused: " + std::string(type);
            const ValidationResult r = vet.validate(*query);
            if (!r.errors.empty()) return "generated query has errors: " + *query + " -> " + r.errors.front();
        }
    }
    return std::nullopt;
}

}  // namespace graphvet::fuzz
