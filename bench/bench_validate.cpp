// Validation cost: the text2cypher sample, each query against the schema of
// its own database (time per query, goal < 3 µs), and a batch of 10,000
// queries on the worker pool against a plain loop on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/parse.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"
#include "validator/worker_pool.hpp"

namespace {

std::vector<std::string> read_lines(const char* file) {
    return graphvet::jsonl::read_lines(std::string(GRAPHVET_BENCH_DATA) + "/" + file);
}

struct Corpus {
    std::map<std::string, graphvet::Graphvet> validators;  // by database
    struct Item {
        const graphvet::Graphvet* validator;
        std::string query;
    };
    std::vector<Item> items;  // the sample queries whose database has a schema
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        // {"database":"name","schema":{...}}
        for (const auto& line : read_lines("text2cypher_schemas.jsonl")) {
            const std::string name = graphvet::jsonl::string_field(line, "database").value_or("");
            const std::size_t start = line.find("\"schema\":") + 9;
            auto schema = graphvet::Schema::from_json(line.substr(start, line.size() - 1 - start));
            if (schema) out.validators.emplace(name, graphvet::Graphvet(std::move(*schema)));
        }
        const auto queries = read_lines("text2cypher_queries.jsonl");
        const auto databases = read_lines("text2cypher_queries.databases.txt");
        for (std::size_t i = 0; i < queries.size() && i < databases.size(); ++i) {
            auto it = out.validators.find(databases[i]);
            if (it != out.validators.end()) out.items.push_back({&it->second, graphvet::jsonl::string_at(queries[i], 0)});
        }
        return out;
    }();
    return c;
}

void set_per_query(benchmark::State& state, std::size_t per_iteration) {
    state.counters["queries"] = static_cast<double>(per_iteration);
    state.counters["per_query"] = benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Core validate over the sample, each query against its own schema.
void BM_ValidateCorpus(benchmark::State& state) {
    const auto& c = corpus();
    std::size_t valid = 0, syntax = 0;
    for (const auto& item : c.items) {
        const auto r = item.validator->validate(item.query);
        valid += r.is_valid;
        syntax += !r.messages(graphvet::MessageList::SyntaxErrors).empty();
    }
    for (auto _ : state)
        for (const auto& item : c.items) benchmark::DoNotOptimize(item.validator->validate(item.query));
    set_per_query(state, c.items.size());
    state.counters["valid"] = static_cast<double>(valid);
    state.counters["syntax_errors"] = static_cast<double>(syntax);
}
BENCHMARK(BM_ValidateCorpus);

// One short valid query: the fixed cost of a call (compare with the same
// query validated from Python, bench/bench_validate.py).
void BM_ValidateShort(benchmark::State& state) {
    const auto& validator = corpus().validators.at("movies");
    for (auto _ : state) benchmark::DoNotOptimize(validator.validate("MATCH (p:Person) RETURN p.name"));
}
BENCHMARK(BM_ValidateShort);

// The parse alone (grammar and tree building) over the same sample: the
// share of validate that is not the driver or the semantic analysis.
void BM_ParseWithDetailCorpus(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state)
        for (const auto& item : c.items) benchmark::DoNotOptimize(graphvet::parse_with_detail(item.query));
    set_per_query(state, c.items.size());
}
BENCHMARK(BM_ParseWithDetailCorpus);

// 10,000 queries of one database (its sample queries repeated), against its
// own schema.
std::pair<const graphvet::Graphvet*, std::vector<std::string>> batch_input() {
    const auto& c = corpus();
    const graphvet::Graphvet* validator = &c.validators.at("companies");
    std::vector<std::string> own;
    for (const auto& item : c.items)
        if (item.validator == validator) own.push_back(item.query);
    std::vector<std::string> batch;
    batch.reserve(10000);
    for (std::size_t i = 0; i < 10000 && !own.empty(); ++i) batch.push_back(own[i % own.size()]);
    return {validator, std::move(batch)};
}

void BM_Batch10kLoop(benchmark::State& state) {
    const auto [validator, batch] = batch_input();
    for (auto _ : state) {
        std::vector<graphvet::ValidationResult> results;
        results.reserve(batch.size());
        for (const auto& q : batch) results.push_back(validator->validate(q));
        benchmark::DoNotOptimize(results.data());
    }
    set_per_query(state, batch.size());
}
BENCHMARK(BM_Batch10kLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Batch10kPool(benchmark::State& state) {
    const auto [validator, batch] = batch_input();
    auto& pool = graphvet::WorkerPool::shared();
    for (auto _ : state) {
        auto results = pool.map(std::span<const std::string>(batch),
                                [v = validator](const std::string& q) { return v->validate(q); });
        benchmark::DoNotOptimize(results.data());
    }
    set_per_query(state, batch.size());
    state.counters["workers"] = static_cast<double>(pool.size());
}
BENCHMARK(BM_Batch10kPool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
