// Cancellation of long core work through the thread's CancelCheck, and
// maps given up part-way on the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "parser/query_info.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"
#include "validator/worker_pool.hpp"

using namespace graphvet;

namespace {

// A check that asks to stop from its `after`-th poll on, counting polls.
struct CountingCheck {
    int polls = 0;
    int after = 0;
    // A static function taking void* because CancelCheck is built from a plain function pointer
    // and a context pointer. The count goes up before the comparison, so after = 1 stops at the
    // first poll and after = 5 lets four polls pass. Later polls keep asking to stop.
    static bool poll(void* self) {
        auto* c = static_cast<CountingCheck*>(self);
        return ++c->polls >= c->after;
    }
};

// Appends whole units until `bytes` is reached, so the text can run past it by part of a unit
// before the tail is added. An empty unit would loop forever unless `bytes` is 0.
std::string repeated(std::string_view unit, std::size_t bytes, std::string_view tail) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out + std::string(tail);
}

Graphvet validator(Dialect dialect = Dialect::Core) {
    Schema schema;
    schema.nodes["Person"] = {"name", "age"};
    schema.relationships.emplace("KNOWS", RelationshipDef("Person", "Person", {}));
    return Graphvet(schema, ValidatorOptions{.dialect = dialect});
}

}  // namespace

TEST(Cancel, LongWorkOfEveryPhaseStopsAndTheThreadCarriesOn) {
    const std::string clauses = repeated("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 3 ", 1 << 20, "RETURN a");
    struct Case {
        const char* name;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"fast path", clauses},
        {"syntax error (grammar)", clauses + " a"},
        {"left to the grammar and the builder", "RETURN " + repeated("1 + ", 1 << 20, "1")},
    };
    const Graphvet g = validator();
    for (const auto& c : cases) {
        // Taken while no check is installed, as the reference for the run after each cancellation.
        const std::string expected = result_to_json(g.validate(c.query));
        // Stopped at the first poll, then at a later one: the work ends with
        // Cancelled each time and nothing of it stays behind.
        for (int after : {1, 5}) {
            CountingCheck counting{0, after};
            const CancelCheck check{&CountingCheck::poll, &counting};
            {
                // Both calls share one counter. Once validate has used up the allowed polls,
                // query_info is told to stop at its own first poll. The braces end the scope
                // before current() is expected to be null and the query is validated again.
                CancelScope scope(&check);
                EXPECT_THROW((void)g.validate(c.query), Cancelled) << c.name << " after " << after;
                EXPECT_THROW((void)query_info(c.query, Dialect::Core), Cancelled) << c.name;
            }
            EXPECT_GE(counting.polls, after) << c.name;
            EXPECT_EQ(CancelScope::current(), nullptr);
            EXPECT_EQ(result_to_json(g.validate(c.query)), expected) << c.name;
        }
    }
}

TEST(Cancel, ShortInputsAndChecksThatLetGoAreNeverStopped) {
    // The threshold of 1 << 30 is far above the polls made here, so this check counts but does not
    // ask to stop.
    CountingCheck never{0, 1 << 30};
    const CancelCheck check{&CountingCheck::poll, &never};
    const Graphvet g = validator();
    const std::string long_query = repeated("MATCH (a:Person) WHERE a.age > 3 ", 1 << 20, "RETURN a");
    const std::string expected = result_to_json(g.validate(long_query));
    CancelScope scope(&check);
    // The short query has to run before the long one, since the counter is shared and must still
    // be 0 afterwards.
    EXPECT_TRUE(g.validate("MATCH (a:Person) RETURN a").is_valid);
    EXPECT_EQ(never.polls, 0) << "a short query polls nothing";
    EXPECT_EQ(result_to_json(g.validate(long_query)), expected);
    EXPECT_GT(never.polls, 0) << "a long query polls";
}

TEST(Cancel, SchemaJsonReadingStops) {
    Schema big;
    // 20000 labels make the JSON text long enough for the reader to poll at least once.
    for (int i = 0; i < 20000; ++i) big.nodes["Label" + std::to_string(i)] = {"a", "b", "c"};
    const std::string text = *big.to_json();
    CountingCheck counting{0, 1};
    const CancelCheck check{&CountingCheck::poll, &counting};
    {
        CancelScope scope(&check);
        EXPECT_THROW((void)Schema::from_json(text), Cancelled);
    }
    EXPECT_EQ(Schema::from_json(text)->node_labels(), big.node_labels());
}

TEST(DriverWorkerPool, AGivenUpMapStopsEarlyAndThePoolCarriesOn) {
    WorkerPool pool(2);
    constexpr std::size_t kItems = 200000;
    std::vector<std::atomic<int>> runs(kItems);
    const std::function<void(std::size_t)> fn = [&](std::size_t i) {
        runs[i].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    };
    std::atomic<int> calls{0};
    // Answers true to the first 50 calls, counted 0 to 49, and false from then on. The items sleep
    // at least 200000 * 5 us = 1 s in total, so giving up this early leaves more than half of them
    // not run.
    const std::function<bool()> keep_going = [&] { return calls.fetch_add(1) < 50; };
    auto run = pool.start(kItems, fn);
    EXPECT_FALSE(run.finish(keep_going, std::chrono::milliseconds(1)));
    std::size_t ran = 0;
    for (auto& r : runs) {
        // Giving up may skip an item but must not run one twice.
        EXPECT_LE(r.load(), 1);
        ran += static_cast<std::size_t>(r.load());
    }
    EXPECT_GT(ran, 0u);
    EXPECT_LT(ran, kItems / 2);

    // Not given up: every item runs once, and the pool still works.
    for (auto& r : runs) r.store(0);
    const std::function<bool()> always = [] { return true; };
    auto again = pool.start(kItems / 10, fn);
    EXPECT_TRUE(again.finish(always, std::chrono::milliseconds(1)));
    for (std::size_t i = 0; i < kItems / 10; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    // The temporary vector behind the span lives until the end of the full expression, which
    // covers the whole map call.
    EXPECT_EQ(pool.map(std::span<const int>(std::vector<int>{1, 2, 3}), [](int x) { return x * 2; }),
              (std::vector<int>{2, 4, 6}));
}
