// Grammar throughput: the text2cypher sample (bytes/s and time per query),
// long queries, and nested constructs of growing depth, closed and unclosed
// (which memoisation keeps linear).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/grammar.hpp"

namespace {

// The function-local static reads the file on the first call and keeps it for the rest of the run,
// so the read falls in a benchmark's setup and not in its timed loop.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> queries =
        graphvet::jsonl::read_strings(std::string(GRAPHVET_BENCH_DATA) + "/text2cypher_queries.jsonl");
    return queries;
}

void BM_ParseCorpus(benchmark::State& state) {
    const auto& queries = corpus();
    std::size_t bytes = 0, accepted = 0;
    // This untimed pass gathers the totals once. Refused queries stay in both the byte count and
    // the timed loop, so the throughput covers failed parses too.
    for (const auto& q : queries) {
        bytes += q.size();
        accepted += graphvet::run_grammar(q).has_value();
    }
    for (auto _ : state)
        for (const auto& q : queries) benchmark::DoNotOptimize(graphvet::run_grammar(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["queries"] = static_cast<double>(queries.size());
    state.counters["accepted"] = static_cast<double>(accepted);
    // A rate divides the count by elapsed time, and the inversion turns that into seconds per
    // query: 10 iterations over 1,000 queries in 0.1 s give 10 µs.
    state.counters["per_query"] = benchmark::Counter(static_cast<double>(state.iterations() * queries.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseCorpus);

// One long query: a WHERE with many conditions and a large list literal.
void BM_ParseLong(benchmark::State& state) {
    std::string q = "MATCH (p:Person)-[:KNOWS]->(f:Person) WHERE p.age > 30";
    // The size is tested before each append, so the argument is a lower bound: the query passes it
    // by up to one block, plus the tail added below.
    while (q.size() < static_cast<std::size_t>(state.range(0)))
        q += " AND (f.name STARTS WITH 'A' OR f.score >= 12.5) AND f.tags[0] IN ['x', 'y', $z]";
    q += " RETURN p.name AS name, count(f) AS friends ORDER BY friends DESC LIMIT 10";
    // An error set here keeps the timed loop from running, so a refused query is reported as an
    // error and gives no timing.
    if (!graphvet::run_grammar(q)) state.SkipWithError("long query rejected");
    for (auto _ : state) benchmark::DoNotOptimize(graphvet::run_grammar(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_ParseLong)->Arg(10'000)->Arg(1'000'000);

// Builds from the innermost text outwards. Kind 0 at depth 2 goes from x to [x IN x | x] to [x IN
// [x IN x | x] | x], and RETURN is put in front once at the end. In the default kind each level is
// a whole query, so nothing is added after the loop.
std::string nested(int kind, int depth) {
    std::string s;
    switch (kind) {
        case 0:
            s = "x";
            for (int i = 0; i < depth; ++i) s = "[x IN " + s + " | x]";
            return "RETURN " + s;
        case 1:
            s = "MATCH (n) RETURN n";
            for (int i = 0; i < depth; ++i) s = "CALL { " + s + " }";
            return s + " RETURN 1";
        default:
            s = "MATCH (n) RETURN n";
            for (int i = 0; i < depth; ++i) s = "MATCH (n) WHERE COUNT { " + s + " } > 0 RETURN n";
            return s;
    }
}

void BM_ParseNested(benchmark::State& state) {
    const std::string q = nested(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!graphvet::run_grammar(q)) state.SkipWithError("nested query rejected");
    for (auto _ : state) benchmark::DoNotOptimize(graphvet::run_grammar(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
    state.SetLabel(state.range(0) == 0 ? "list comprehension" : state.range(0) == 1 ? "CALL subquery" : "COUNT subquery");
}
// The first list holds the kinds nested() switches on, the second the depths: 12 runs.
BENCHMARK(BM_ParseNested)->ArgsProduct({{0, 1, 2}, {8, 16, 32, 64}});

// Unclosed nesting, as a model's output cut off mid-query leaves it: every
// level fails at the end of the input, so the parse runs twice (the second
// time keeping the failure record). Time should double with the depth.
struct Unclosed {
    const char* label;
    const char* head;
    const char* opener;
};
// Rows are picked by index from the first argument list of BM_ParseUnclosed, so a new row runs
// only once its index is added there.
constexpr Unclosed kUnclosed[] = {
    {"subscripts", "RETURN ", "a["},
    {"lists and subscripts", "RETURN ", "[a["},
    {"COUNT subqueries", "MATCH (n) WHERE ", "COUNT { MATCH (m) WHERE "},
    {"comprehensions and subscripts", "RETURN ", "[x IN a["},
};

// Row 1 at depth 2 gives RETURN [a[[a[, two open brackets per level.
void BM_ParseUnclosed(benchmark::State& state) {
    const Unclosed& u = kUnclosed[state.range(0)];
    std::string q = u.head;
    for (int i = 0; i < state.range(1); ++i) q += u.opener;
    // The test is the reverse of the other benchmarks': here acceptance is the error.
    if (graphvet::run_grammar(q)) state.SkipWithError("unclosed query accepted");
    for (auto _ : state) benchmark::DoNotOptimize(graphvet::run_grammar(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
    state.SetLabel(u.label);
}
BENCHMARK(BM_ParseUnclosed)->ArgsProduct({{0, 1, 2, 3}, {16, 32, 64}});

}  // namespace
