// The training run of the profile-guided build: the core, built with
// -fprofile-generate, validates and parses the benchmark's sample of real
// model-written queries (each against its own database's schema, in both
// dialects; the sample's rejected queries included) and parses one long
// query. The counts it leaves behind tell the compiler which paths are hot.
//
// Usage: graphvet_pgo_train DATA_DIR (the folder of bench/data).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/parse.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"

namespace {

std::string long_query() {
    std::string q;
    while (q.size() < 100'000)
        q += "MATCH (p:Person)-[:KNOWS]->(f:Person) WHERE p.age > 30 AND (f.name STARTS WITH 'A' OR f.score >= 12.5) "
             "AND f.tags[0] IN ['x', 'y', $z] ";
    return q + "RETURN p.name AS name, count(f) AS friends ORDER BY friends DESC LIMIT 10";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    std::map<std::string, graphvet::Schema> schemas;
    // {"database":"name","schema":{...}}
    for (const auto& line : graphvet::jsonl::read_lines(dir + "text2cypher_schemas.jsonl")) {
        const std::size_t start = line.find("\"schema\":") + 9;
        auto schema = graphvet::Schema::from_json(line.substr(start, line.size() - 1 - start));
        if (schema) schemas.emplace(graphvet::jsonl::string_field(line, "database").value_or(""), std::move(*schema));
    }
    const auto queries = graphvet::jsonl::read_strings(dir + "text2cypher_queries.jsonl");
    const auto databases = graphvet::jsonl::read_lines(dir + "text2cypher_queries.databases.txt");
    if (schemas.empty() || queries.empty()) {
        std::fprintf(stderr, "graphvet_pgo_train: no training data in %s\n", dir.c_str());
        return 1;
    }
    std::size_t valid = 0;
    for (const auto dialect : {graphvet::Dialect::Core, graphvet::Dialect::Neo4j}) {
        graphvet::ValidatorOptions options;
        options.dialect = dialect;
        std::map<std::string, graphvet::Graphvet> validators;
        for (const auto& [name, schema] : schemas) validators.emplace(name, graphvet::Graphvet(schema, options));
        const graphvet::Graphvet no_schema(graphvet::Schema{}, options);
        for (int round = 0; round < 4; ++round) {
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const auto it = i < databases.size() ? validators.find(databases[i]) : validators.end();
                const auto& validator = it != validators.end() ? it->second : no_schema;
                const auto result = validator.validate(queries[i]);
                valid += result.is_valid;
                if (round == 0) valid += graphvet::result_to_json(result).size() > 0;
                valid += graphvet::parse(queries[i], dialect).has_value();
            }
        }
    }
    const std::string long_text = long_query();
    for (int round = 0; round < 3; ++round) valid += graphvet::parse(long_text).has_value();
    std::printf("graphvet_pgo_train: %zu queries, %zu accepted\n", queries.size(), valid);
    return 0;
}
