// The parser's fast path: parse + tree through parse() (the fast path, the
// grammar for what it declines) against the grammar and the tree builder
// alone, on the text2cypher sample, long queries and nesting of growing depth.
//
// BM_FastPathCorpora also checks the fast path's contract on whole corpora
// and reports the share it takes: every query of every JSON-lines file named
// in GRAPHVET_CORPORA (colon-separated; each line an object with a "query"
// member, or a string), both dialects; a tree that differs from the
// grammar's, or a query the grammar refuses, is an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/ast_dump.hpp"
#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"
#include "parser/parse.hpp"

namespace {

using graphvet::Dialect;

const std::vector<std::string>& sample() {
    static const std::vector<std::string> queries =
        graphvet::jsonl::read_strings(std::string(GRAPHVET_BENCH_DATA) + "/text2cypher_queries.jsonl");
    return queries;
}

// The grammar and the tree builder, as parse() ran before the fast path.
std::optional<graphvet::CypherQuery> grammar_tree(const std::string& q, Dialect dialect) {
    auto tree = graphvet::run_grammar(q, dialect);
    if (!tree) return std::nullopt;
    auto top = tree->top_level();
    if (top.empty()) return std::nullopt;
    auto built = graphvet::build_query(*top.begin());
    if (!built) return std::nullopt;
    return std::move(*built);
}

template <class Parse>
void corpus_run(benchmark::State& state, Parse parse) {
    const auto& queries = sample();
    std::size_t bytes = 0, taken = 0;
    for (const auto& q : queries) {
        bytes += q.size();
        taken += graphvet::fast_parse(q).has_value();
    }
    for (auto _ : state)
        for (const auto& q : queries) benchmark::DoNotOptimize(parse(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["fast_share"] = static_cast<double>(taken) / static_cast<double>(queries.size());
    state.counters["per_query"] = benchmark::Counter(static_cast<double>(state.iterations() * queries.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// parse(): the fast path, and the grammar for what it declines.
void BM_ParseTreeCorpus(benchmark::State& state) {
    corpus_run(state, [](const std::string& q) { return graphvet::parse(q); });
}
BENCHMARK(BM_ParseTreeCorpus);

// The grammar and the tree builder alone.
void BM_GrammarTreeCorpus(benchmark::State& state) {
    corpus_run(state, [](const std::string& q) { return grammar_tree(q, Dialect::Core); });
}
BENCHMARK(BM_GrammarTreeCorpus);

// A long query whose every expression stays within the builder's depth
// budget: the conditions of BM_ParseLong, one MATCH ... WHERE per block.
std::string long_query(std::size_t size) {
    std::string q;
    while (q.size() < size)
        q += "MATCH (p:Person)-[:KNOWS]->(f:Person) WHERE p.age > 30 AND (f.name STARTS WITH 'A' OR f.score >= 12.5) "
             "AND f.tags[0] IN ['x', 'y', $z] ";
    q += "RETURN p.name AS name, count(f) AS friends ORDER BY friends DESC LIMIT 10";
    return q;
}

void BM_ParseTreeLong(benchmark::State& state) {
    const std::string q = long_query(static_cast<std::size_t>(state.range(0)));
    if (!graphvet::fast_parse(q)) state.SkipWithError("long query declined");
    for (auto _ : state) benchmark::DoNotOptimize(graphvet::parse(q));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_ParseTreeLong)->Arg(10'000)->Arg(1'000'000);

void BM_GrammarTreeLong(benchmark::State& state) {
    const std::string q = long_query(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(grammar_tree(q, Dialect::Core));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
BENCHMARK(BM_GrammarTreeLong)->Arg(10'000)->Arg(1'000'000);

// The nesting families, each `depth` deep.
struct Family {
    const char* label;
    const char* head;
    const char* open;
    const char* middle;
    const char* close;
    const char* tail;
};
constexpr Family kFamilies[] = {
    {"list comprehensions", "RETURN ", "[x IN ", "xs", " | x]", ""},
    {"COUNT subqueries", "MATCH (n) WHERE ", "COUNT { MATCH (n) WHERE ", "true", " RETURN n } > 0", " RETURN n"},
    {"EXISTS subqueries", "MATCH (n) WHERE ", "EXISTS { MATCH (n) WHERE ", "true", " }", " RETURN n"},
    {"CALL subqueries", "", "CALL { ", "MATCH (n) RETURN n", " } RETURN 1", ""},
    {"CASE", "RETURN ", "CASE WHEN ", "x", " THEN 1 ELSE 0 END", ""},
    {"lists", "RETURN ", "[", "1", ", 2]", ""},
    {"maps", "RETURN ", "{a: ", "1", ", b: 2}", ""},
    {"parentheses", "RETURN ", "(", "1", " + 2)", ""},
    {"pattern comprehensions", "MATCH (n) RETURN ", "[(n)-->(m) WHERE ", "true", " | m]", ""},
};

std::string nested(const Family& f, int depth) {
    std::string q = f.head;
    for (int i = 0; i < depth; ++i) q += f.open;
    q += f.middle;
    for (int i = 0; i < depth; ++i) q += f.close;
    return q + f.tail;
}

void BM_ParseTreeNested(benchmark::State& state) {
    const Family& f = kFamilies[state.range(0)];
    const Dialect dialect = state.range(0) == 2 ? Dialect::Neo4j : Dialect::Core;
    const std::string q = nested(f, static_cast<int>(state.range(1)));
    if (!graphvet::fast_parse(q, dialect)) state.SkipWithError("nested query declined");
    for (auto _ : state) benchmark::DoNotOptimize(graphvet::parse(q, dialect));
    state.SetLabel(f.label);
}
BENCHMARK(BM_ParseTreeNested)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 16, 32, 64}});

void BM_GrammarTreeNested(benchmark::State& state) {
    const Family& f = kFamilies[state.range(0)];
    const Dialect dialect = state.range(0) == 2 ? Dialect::Neo4j : Dialect::Core;
    const std::string q = nested(f, static_cast<int>(state.range(1)));
    if (!grammar_tree(q, dialect)) state.SkipWithError("nested query rejected");
    for (auto _ : state) benchmark::DoNotOptimize(grammar_tree(q, dialect));
    state.SetLabel(f.label);
}
BENCHMARK(BM_GrammarTreeNested)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 16, 32, 64}});

// The contract on whole corpora, and the share the fast path takes.
void BM_FastPathCorpora(benchmark::State& state) {
    const char* env = std::getenv("GRAPHVET_CORPORA");
    if (env == nullptr || *env == '\0') {
        state.SkipWithError("set GRAPHVET_CORPORA to JSON-lines files of queries");
        return;
    }
    std::size_t mismatches = 0, total = 0;
    for (auto _ : state) {
        std::string paths = env;
        for (std::size_t from = 0; from <= paths.size();) {
            std::size_t to = paths.find(':', from);
            if (to == std::string::npos) to = paths.size();
            const std::string path = paths.substr(from, to - from);
            from = to + 1;
            if (path.empty()) continue;
            std::vector<std::string> queries;
            for (const std::string& line : graphvet::jsonl::read_lines(path)) {
                if (line[0] == '"') queries.push_back(graphvet::jsonl::string_at(line, 0));
                else if (auto q = graphvet::jsonl::string_field(line, "query")) queries.push_back(std::move(*q));
            }
            for (Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
                std::size_t taken = 0, accepted = 0;
                for (const std::string& q : queries) {
                    auto fast = graphvet::fast_parse(q, dialect);
                    auto slow = grammar_tree(q, dialect);
                    accepted += slow.has_value();
                    ++total;
                    if (!fast) continue;
                    ++taken;
                    if (!slow || graphvet::dump_tree(*fast) != graphvet::dump_tree(*slow)) {
                        ++mismatches;
                        std::cerr << "MISMATCH (" << graphvet::dialect_name(dialect) << "): " << q << "\n";
                    }
                }
                std::cerr << path << " [" << graphvet::dialect_name(dialect) << "]: " << queries.size()
                          << " queries, grammar accepts " << accepted << ", fast path takes " << taken << " ("
                          << (queries.empty() ? 0.0 : 100.0 * static_cast<double>(taken) / static_cast<double>(queries.size()))
                          << "%, " << (accepted ? 100.0 * static_cast<double>(taken) / static_cast<double>(accepted) : 0.0)
                          << "% of those accepted)\n";
            }
        }
    }
    state.counters["checked"] = static_cast<double>(total);
    state.counters["mismatches"] = static_cast<double>(mismatches);
    if (mismatches) state.SkipWithError("the fast path differs from the grammar");
}
BENCHMARK(BM_FastPathCorpora)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
