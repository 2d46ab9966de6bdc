// The worker pool, the automatic fix and the validation driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json_text.hpp"
#include "diagnostics/diagnostics.hpp"
#include "validator/graphvet.hpp"
#include "validator/suggest.hpp"
#include "validator/worker_pool.hpp"

namespace graphvet {
namespace {

// ---------------------------------------------------------------- pool ----

TEST(DriverWorkerPool, MapPreservesInputOrderAndCallsEachItemOnce) {
    WorkerPool pool(3);
    // Size 0 checks that an empty span gives an empty result, and 1 and 2 cover runs with hardly
    // anything to share out. The larger odd counts are unlikely to split evenly between threads.
    for (std::size_t n : {0u, 1u, 2u, 7u, 1000u, 10007u}) {
        std::vector<int> input(n);
        for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<int>(i);
        // Atomics can be neither copied nor moved, so the vector gets its full size here and must
        // not grow later. Each counter starts at zero.
        std::vector<std::atomic<int>> calls(n);
        // Each value equals its index, so the callback can find its own counter from v alone. The
        // span only points into input, which therefore has to stay alive and unchanged until map
        // returns.
        auto out = pool.map(std::span<const int>(input), [&](const int& v) {
            calls[static_cast<std::size_t>(v)].fetch_add(1);
            // uneven work so that items finish out of order
            if (v % 13 == 0) std::this_thread::yield();
            return std::to_string(v * 2);
        });
        ASSERT_EQ(out.size(), n);
        // Item 7 must give "14" at out[7] whichever thread finished first. The counter catches an
        // item that ran twice, which the output alone would not show.
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], std::to_string(i * 2));
            EXPECT_EQ(calls[i].load(), 1) << "item " << i;
        }
    }
}

TEST(DriverWorkerPool, WorkIsSpreadOverSeveralThreads) {
    WorkerPool pool(2);
    // The values play no part; only the number of items matters. At 50 microseconds or more each,
    // a single thread would need at least 100 ms for all 2000, which leaves other threads plenty
    // of time to join in.
    std::vector<int> input(2000, 0);
    std::mutex m;
    std::set<std::thread::id> ids;
    pool.map(std::span<const int>(input), [&](const int&) {
        // The sleep comes before the lock is taken. Sleeping while holding the mutex would force
        // the items to run one after another and defeat the purpose of the test.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::lock_guard g(m);
        ids.insert(std::this_thread::get_id());
        return 0;
    });
    // Only the number of distinct threads is checked, not which ones they are, because the
    // scheduler decides who takes an item.
    EXPECT_GE(ids.size(), 2u);
}

TEST(DriverWorkerPool, ConcurrentMapsFromManyThreadsEachGetTheirOwnResults) {
    WorkerPool& pool = WorkerPool::shared();
    EXPECT_EQ(&pool, &WorkerPool::shared());
    EXPECT_GE(pool.size(), 1u);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // pool and the failure counter are captured by reference, which holds because every caller
        // is joined before they go out of scope.
        callers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each caller and round has a slightly different length, from 300 up to 300 + 5 *
                // 17 + 19 = 404, so runs of unequal size overlap in the pool.
                std::vector<int> input(300 + t * 17 + round);
                // The offset gives each caller its own range of values. Item 7 of caller 3 is
                // 300007 and must come back as 300008, so a result that strayed in from another
                // caller's map shows up as a mismatch.
                for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int>(i) + t * 100000;
                auto out = pool.map(std::span<const int>(input), [](const int& v) { return v + 1; });
                for (std::size_t i = 0; i < input.size(); ++i)
                    if (out[i] != input[i] + 1) failures.fetch_add(1);
            }
        });
    }
    // Joining first makes the later read of failures final and keeps input data and callbacks from
    // being used after the test has ended.
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(DriverWorkerPool, ExceptionInOneItemIsRethrownAfterAllItemsRan) {
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.for_each_index(500,
                                     [&](std::size_t i) {
                                         // The count goes up before the throw, so the failing item
                                         // is included and the total can reach exactly 500.
                                         ran.fetch_add(1);
                                         if (i == 250) throw std::runtime_error("boom");
                                     }),
                 std::runtime_error);
    // Items after 250 have to run as well: the exception is held back until the run is complete
    // and does not cut it short.
    EXPECT_EQ(ran.load(), 500);
    // the pool is still usable afterwards
    std::atomic<int> again{0};
    pool.for_each_index(100, [&](std::size_t) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 100);
}

TEST(DriverWorkerPool, StartedRunTakesOnlyReadiedItemsAndFinishRunsTheRest) {
    WorkerPool pool(2);
    constexpr std::size_t n = 3000;
    std::vector<std::atomic<int>> calls(n);
    std::atomic<std::size_t> highest{0};
    // The callback and the counters it refers to are declared before the Run, so they are
    // destroyed after it and stay valid for as long as it can call them.
    const std::function<void(std::size_t)> fn = [&](std::size_t i) {
        calls[i].fetch_add(1);
        // This keeps a running maximum without a lock. highest holds index + 1, so 0 means that
        // nothing has run and item 99 stores 100. When the exchange fails, seen is reloaded with
        // the current value; if that is already 100, item 40 with its 41 leaves the loop without
        // writing.
        std::size_t seen = highest.load();
        while (seen < i + 1 && !highest.compare_exchange_weak(seen, i + 1)) {}
    };
    WorkerPool::Run run = pool.start(n, fn);
    // The argument is a count from the start, not an index: ready(100) releases items 0 to 99, and
    // item 100 must wait.
    run.ready(100);
    // The workers drain the readied items and wait for more.
    for (int spins = 0; spins < 10000 && highest.load() < 100; ++spins) std::this_thread::yield();
    // The pause gives the workers time to overrun the limit if they were going to. Without it the
    // check below could pass simply because it came too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Exactly 100 means that item 99 has run and that no item from 100 upwards has started.
    EXPECT_EQ(highest.load(), 100u);
    run.ready(50);  // never shrinks
    // The limit rises again but stays below n, so items 2000 to 2999 are released by finish()
    // alone.
    run.ready(2000);
    run.finish();
    // finish() has to be complete when it returns, since the counters are read straight away. A
    // count of 2 would mean that an item was handed out again when the limit was moved.
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << "item " << i;
}

TEST(DriverWorkerPool, RunDroppedUnfinishedStartsNoFurtherItem) {
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    std::atomic<bool> beyond{false};
    const std::function<void(std::size_t)> fn = [&](std::size_t i) {
        // Item 40 is the first one that was not readied, so the flag records any start past the
        // limit, even if that item has not finished yet.
        if (i >= 40) beyond = true;
        // The short sleep makes it likely that some items are still in progress when the Run is
        // destroyed, which is the case this test is about.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        ran.fetch_add(1);
    };
    {
        // The inner block ends the Run's life without finish(). fn and the counters live outside
        // it, so they are still valid while the destructor deals with items in progress.
        WorkerPool::Run run = pool.start(1000, fn);
        run.ready(40);
    }  // as when preparing the remaining items throws
    EXPECT_FALSE(beyond.load());
    // This is an upper bound and not an equality, because readied items that nobody had started
    // may be dropped together with the Run.
    EXPECT_LE(ran.load(), 40);
    // The count is taken once the Run is gone and compared again after a pause. An item that was
    // still running would raise it in between.
    const int settled = ran.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), settled);  // nothing still running after the Run is gone
    std::atomic<int> again{0};
    pool.for_each_index(100, [&](std::size_t) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 100);
}

TEST(DriverWorkerPool, ForkedChildCompletesMapsWithoutTheParentsWorkers) {
    WorkerPool& pool = WorkerPool::shared();
    std::vector<int> warm(100, 1);
    // Using the shared pool before the fork matters: the child then inherits a pool that has
    // already been at work. fork() copies only the calling thread, so any worker threads exist in
    // the parent alone and the child cannot count on them.
    pool.map(std::span<const int>(warm), [](const int& v) { return v; });
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::vector<int> input(5000);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int>(i);
        auto out = WorkerPool::shared().map(std::span<const int>(input), [](const int& v) { return v * 3; });
        bool ok = out.size() == input.size();
        for (std::size_t i = 0; ok && i < input.size(); ++i) ok = out[i] == input[i] * 3;
        // _exit ends the child at once, without running exit handlers or static destructors and
        // without going on into the remaining tests. The exit status is the only way the outcome
        // reaches the parent, so no test assertions are used in the child.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // a hang in the child would make this wait forever; bound it
    for (int i = 0; i < 200; ++i) {
        // With WNOHANG the call returns 0 while the child is still running and its pid once it has
        // ended. 200 rounds of 50 ms give it about ten seconds.
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // In the last round the child is killed and then waited for, so neither a hanging process
        // nor a zombie outlives the test. FAIL() then leaves the test, and the status checks below
        // are not reached.
        if (i == 199) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "map in the forked child did not finish";
        }
    }
    // The exit code means something only after a normal exit, so a child that died from a signal
    // must stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ----------------------------------------------------------------- fix ----

ValidationDiagnostic error_with(std::string original, std::string replacement) {
    // No span is set, so this error is tied to no place, and a fix built from it replaces every
    // occurrence of the original text outside strings. The one-letter message and description only
    // fill the fields.
    return ValidationDiagnostic{DiagnosticCode::UnknownNodeLabel, Severity::Error, std::string(1, 'm'),
                                Suggestion{std::move(original), std::move(replacement), std::string(1, 'd')},
                                std::nullopt};
}

// An error that offers no replacement. A single one among the diagnostics is enough to make
// build_fixed_query return nothing.
ValidationDiagnostic error_without_suggestion() {
    return ValidationDiagnostic{DiagnosticCode::UnboundVariable, Severity::Error, std::string(1, 'u'),
                                std::nullopt, std::nullopt};
}

ValidationDiagnostic warning() {
    return ValidationDiagnostic{DiagnosticCode::UnlabeledFullScan, Severity::Warning, std::string(1, 'w'),
                                std::nullopt, std::nullopt};
}

// start and end are byte offsets into the query, with end exclusive: in "RETURN ab" the name ab is
// 7 to 9. The span limits the edit to that one place, unlike the plain error_with.
ValidationDiagnostic error_at(std::uint32_t start, std::uint32_t end, std::string original, std::string replacement) {
    ValidationDiagnostic d = error_with(std::move(original), std::move(replacement));
    d.span = SourceSpan{start, end};
    return d;
}

TEST(DriverAutoFix, RewritesExactlyTheDiagnosedSpans) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<ValidationDiagnostic> diags;
        std::optional<std::string> expected;
    };
    // A label's span covers the name without its colon, although the suggestion's text includes
    // it: in "MATCH (a:Persn)" the colon is at 8 and the span is 9 to 14. Offsets count bytes, so
    // Persön takes 9 to 16, with two bytes for ö. They refer to the query as given; growing ab at
    // 7 to abcdef must not shift the edit at 11.
    const std::vector<Case> cases = {
        {"each diagnosed label; the same text in a string stays",
         "MATCH (a:Persn) MATCH (b:Persn) RETURN a, 'Persn'",
         {error_at(9, 14, ":Persn", ":Person"), error_at(25, 30, ":Persn", ":Person")},
         "MATCH (a:Person) MATCH (b:Person) RETURN a, 'Persn'"},
        {"a bare key changes at its place only, not inside longer words or strings",
         "MATCH (n:P) WHERE n.nam = 'nam' RETURN n.named",
         {error_at(20, 23, "nam", "name")},
         "MATCH (n:P) WHERE n.name = 'nam' RETURN n.named"},
        {"nested names are independent places",
         "RETURN n.ab, n.abc",
         {error_at(9, 11, "ab", "X"), error_at(15, 18, "abc", "Y")},
         "RETURN n.X, n.Y"},
        {"spans refer to the input, whatever the earlier edits did to lengths",
         "RETURN ab, ab",
         {error_at(11, 13, "ab", "x"), error_at(7, 9, "ab", "abcdef")},
         "RETURN abcdef, x"},
        {"one place diagnosed twice takes its first suggestion",
         "RETURN ab",
         {error_at(7, 9, "ab", "cd"), error_at(7, 9, "ab", "ef")},
         "RETURN cd"},
        {"warnings neither block nor contribute",
         "MATCH (n:Persn) RETURN n",
         {warning(), error_at(9, 14, ":Persn", ":Person")},
         "MATCH (n:Person) RETURN n"},
        {"one error without suggestion disables the whole fix",
         "MATCH (n:Persn) RETURN x",
         {error_at(9, 14, ":Persn", ":Person"), error_without_suggestion()},
         std::nullopt},
        {"no errors: no fix", "MATCH (n) RETURN n", {warning()}, std::nullopt},
        {"nothing at all: no fix", "RETURN 1", {}, std::nullopt},
        {"a suggestion that does not name the text at its span gives no fix",
         "RETURN ab",
         {error_at(7, 9, "cd", "ef")},
         std::nullopt},
        {"a span beyond the query gives no fix", "RETURN ab", {error_at(7, 90, "ab", "cd")}, std::nullopt},
        {"overlapping places give no fix",
         "RETURN abc",
         {error_at(7, 9, "ab", "x"), error_at(8, 10, "bc", "y")},
         std::nullopt},
        {"multi-byte text is replaced byte-exactly",
         "MATCH (n:Persön) RETURN 'é'",
         {error_at(9, 16, ":Persön", ":Person")},
         "MATCH (n:Person) RETURN 'é'"},
        {"diagnostics tied to no place keep replacing every occurrence",
         "MATCH (a:Persn) MATCH (b:Persn) RETURN a, 'Persn'",
         {error_with(":Persn", ":Person")},
         "MATCH (a:Person) MATCH (b:Person) RETURN a, 'Persn'"},
    };
    for (const auto& c : cases) {
        // Comparing optionals covers both outcomes at once: the exact text where a fix is
        // expected, and no value where there must be none.
        EXPECT_EQ(build_fixed_query(c.query, c.diags), c.expected) << c.name;
    }
}

TEST(DriverAutoFix, DuplicatePairsAreDroppedByContentWithManyErrors) {
    // Many identical findings must not slow the fix down quadratically or
    // change its result.
    std::string query;
    std::vector<ValidationDiagnostic> diags;
    // Every round adds one more occurrence and one more error with the same pair. None of the
    // errors has a span, so a single pass for the one distinct pair is enough to rewrite all 20000
    // places.
    for (int i = 0; i < 20000; ++i) {
        query += "MATCH (:Persn) ";
        diags.push_back(error_with(":Persn", ":Person"));
    }
    auto fixed = build_fixed_query(query, diags);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->find(":Persn "), std::string::npos);
    // ":Person" is one byte longer than ":Persn", so the text grows by one byte per occurrence:
    // 20000 * 15 = 300000 bytes become 320000. A missed place or a double edit would change the
    // sum.
    EXPECT_EQ(fixed->size(), query.size() + 20000);
}

// -------------------------------------------------------------- driver ----

Schema movie_schema() {
    // Each label maps to its known property keys, and ACTED_IN runs from Person to Movie. The
    // tests rely on names close enough to be suggested: Persn for Person, nme for name, titel for
    // title.
    Schema s;
    s.nodes["Person"] = {"name", "age"};
    s.nodes["Movie"] = {"title", "released"};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    return s;
}

// Checks that the message lists of a result follow from its diagnostics. Errors and warnings must
// keep the diagnostics' order, and all errors count either as syntax errors or as semantic ones,
// not as a mix. The views point into r's messages, so r must outlive them.
void expect_lists_in_step(const ValidationResult& r) {
    std::vector<std::string_view> errors, warnings;
    for (const auto& d : r.diagnostics) (d.severity == Severity::Error ? errors : warnings).push_back(d.message);
    // Stated lists would take the place of those derived from the diagnostics, and the comparisons
    // below would then say nothing about the derivation.
    EXPECT_FALSE(r.stated);
    EXPECT_EQ(r.messages(MessageList::Errors), errors);
    EXPECT_EQ(r.messages(MessageList::Warnings), warnings);
    EXPECT_EQ(r.is_valid, errors.empty());
    if (r.messages(MessageList::SyntaxErrors).empty()) {
        EXPECT_EQ(r.messages(MessageList::SemanticErrors), errors);
    } else {
        EXPECT_TRUE(r.messages(MessageList::SemanticErrors).empty());
        EXPECT_EQ(r.messages(MessageList::SyntaxErrors), errors);
    }
}

TEST(DriverValidate, SyntaxErrorGivesOnePositionedE101AndNothingElse) {
    const Graphvet g(movie_schema());
    // An empty text, a node pattern that is not closed, and an expression that breaks off. The
    // second also contains an unknown label, which must not be reported because the text does not
    // parse.
    for (const char* query : {"", "MATCH (n:Persn RETURN n", "MATCH (n)\nRETURN n +"}) {
        const ValidationResult r = g.validate(query);
        SCOPED_TRACE(query);
        // This has to stop the test on failure, since the next line reads element 0. The same goes
        // for the position check before positions are used.
        ASSERT_EQ(r.diagnostics.size(), 1u);
        const auto& d = r.diagnostics[0];
        EXPECT_EQ(d.code, DiagnosticCode::ParseError);
        EXPECT_EQ(d.severity, Severity::Error);
        EXPECT_FALSE(d.suggestion);
        ASSERT_TRUE(d.position);
        EXPECT_FALSE(r.is_valid);
        EXPECT_EQ(r.messages(MessageList::SyntaxErrors), std::vector<std::string_view>{d.message});
        EXPECT_FALSE(r.fixed_query);
        expect_lists_in_step(r);
    }
    const ValidationResult empty = g.validate("");
    EXPECT_EQ(empty.diagnostics[0].position, (Position{1, 1}));
    EXPECT_EQ(g.validate("MATCH (n)\nRETURN n +").diagnostics[0].position->line, 2u);
}

TEST(DriverValidate, SemanticFindingsAndTheFix) {
    const Graphvet g(movie_schema());
    struct Case {
        const char* query;
        std::vector<DiagnosticCode> codes;
        std::optional<std::string> fixed;
    };
    // An empty code list means that the codes are not compared, not that none are expected: the
    // ACTED_IM query has errors but lists no codes. That query also shows two unrelated typos
    // mended by one fix, since the label Movie is known and its key can be judged in the same
    // pass.
    const std::vector<Case> cases = {
        {"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name, m.title", {}, std::nullopt},
        {"MATCH (n) RETURN n", {DiagnosticCode::UnlabeledFullScan}, std::nullopt},
        {"MATCH (a:Persn) MATCH (b:Persn) RETURN a, b",
         {DiagnosticCode::UnknownNodeLabel, DiagnosticCode::UnknownNodeLabel},
         "MATCH (a:Person) MATCH (b:Person) RETURN a, b"},
        {"MATCH (a:Persn) RETURN x", {DiagnosticCode::UnknownNodeLabel, DiagnosticCode::UnboundVariable},
         std::nullopt},
        {"MATCH (p:Person)-[:ACTED_IM]->(m:Movie) RETURN m.titel", {}, "MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN m.title"},
        {"CALL db.labels()", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const ValidationResult r = g.validate(c.query);
        expect_lists_in_step(r);
        EXPECT_TRUE(r.messages(MessageList::SyntaxErrors).empty());
        if (!c.codes.empty()) {
            std::vector<DiagnosticCode> codes;
            for (const auto& d : r.diagnostics) codes.push_back(d.code);
            EXPECT_EQ(codes, c.codes);
        }
        // In the row with Persn and the unbound x, the label has a suggestion, but the other error
        // has none, so no partly repaired text is given.
        EXPECT_EQ(r.fixed_query, c.fixed);
        if (c.fixed) {
            // the fix really repairs the query
            EXPECT_TRUE(g.validate(*c.fixed).is_valid);
        }
    }
    const ValidationResult twice = g.validate("MATCH (a:Persn) MATCH (b:Persn) RETURN a, b");
    const auto errors = twice.messages(MessageList::Errors);
    ASSERT_EQ(errors.size(), 2u);
    // Both errors concern the same label and so read the same. The list must still have two
    // entries, one per diagnostic, with no merging of equal messages.
    EXPECT_EQ(errors[0], errors[1]);
    // Checked here because the loop above skips the comparison for an empty code list.
    EXPECT_EQ(g.validate("CALL db.labels()").diagnostics.size(), 0u);
}

TEST(DriverValidate, OwnsItsSchemaAndIsSafeToShareAcrossThreads) {
    Schema schema = movie_schema();
    const Graphvet g(schema);
    schema.nodes.clear();  // the validator keeps its own copy
    EXPECT_TRUE(g.validate("MATCH (p:Person) RETURN p.name").is_valid);

    // The queries cover different outcomes: valid, a misspelt label, a warning only, a misspelt
    // key, a syntax error and an unbound variable. State leaking from one validation to another
    // would then be likely to change some result.
    const std::vector<std::string> queries = {
        "MATCH (p:Person) RETURN p.name", "MATCH (a:Persn) RETURN a", "MATCH (n) RETURN n",
        "MATCH (p:Person {nme: 'x'}) RETURN p", "RETURN (", "MATCH (p:Person) RETURN q",
    };
    std::vector<std::string> expected;
    // The reference results come from one thread before any sharing starts. Comparing JSON text
    // covers diagnostics, lists, validity and the fixed query in one step.
    for (const auto& q : queries) expected.push_back(result_to_json(g.validate(q)));

    std::vector<std::string> batch(600);
    // The queries repeat in turn, 100 times each. Item 13 is query 13 % 6 = 1, and the check below
    // uses the same remainder to find the expected text.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = queries[i % queries.size()];
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // All four threads use the same const validator, the same batch and the same pool. Nothing
        // here guards them with a lock, so validate must not depend on unprotected changing state.
        threads.emplace_back([&] {
            auto results = WorkerPool::shared().map(std::span<const std::string>(batch),
                                                    [&](const std::string& q) { return g.validate(q); });
            for (std::size_t i = 0; i < results.size(); ++i)
                if (result_to_json(results[i]) != expected[i % queries.size()]) mismatches.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ------------------------------------------------------ direction fix ----

Schema orders_schema() {
    Schema s;
    // All labels share the one key id, so a key such as idd can be corrected wherever the label is
    // known.
    for (const char* label : {"Order", "Product", "Person", "Movie", "TVShow"}) s.nodes[label] = {"id"};
    s.relationships["ORDERS"] = RelationshipDef{"Order", "Product", {"qty"}};
    s.relationships["LIKES"] = RelationshipDef{"Person", "Product", {}};
    // ACTED_IN allows two endpoint pairs, which lets a test reverse an arrow that fits only the
    // second of them, Person to TVShow.
    s.relationships["ACTED_IN"] =
        RelationshipDef(std::vector<EndpointPair>{{"Person", "Movie"}, {"Person", "TVShow"}}, {});
    return s;
}

// With fix_direction, an arrow that fits only reversed keeps its E401s, each
// suggesting the reversed arrow, and the fix rewrites the heads and nothing
// else; an arrow that fits neither way (or an alternative type that would
// not fit reversed) gets no suggestion.
TEST(DriverValidate, FixDirectionReversesExactlyTheArrow) {
    // Both validators use equal schemas and differ only in the option, so any difference between
    // their results comes from fix_direction.
    const Graphvet plain(orders_schema());
    const Graphvet g(orders_schema(), ValidatorOptions{.fix_direction = true});
    struct Case {
        std::string query;
        std::optional<std::string> fixed;
        std::string original;  // of the E401 suggestion, "" for none
        std::string replacement;
    };
    // At 70 characters this is long enough for the suggestion to quote the arrow's detail as
    // [...]. The fixed query must still contain the full value, so the edit cannot be made from
    // the quoted text.
    const std::string long_value(70, 'q');
    // ORDERS runs from Order to Product, so (p:Product)-[:ORDERS]->(o:Order) fits once its heads
    // are flipped. With ORDERS|LIKES the reversed arrow would start at Order, but LIKES needs
    // Person there, so no suggestion is made. Person to Movie fits ORDERS in neither direction.
    const std::vector<Case> cases = {
        {"MATCH (p:Product)-[:ORDERS]->(o:Order) RETURN p", "MATCH (p:Product)<-[:ORDERS]-(o:Order) RETURN p",
         "-[:ORDERS]->", "<-[:ORDERS]-"},
        {"MATCH (o:Order)<-[r:ORDERS]-(p:Product) RETURN r", "MATCH (o:Order)-[r:ORDERS]->(p:Product) RETURN r",
         "<-[r:ORDERS]-", "-[r:ORDERS]->"},
        // other fixes inside the detail and elsewhere go along; trivia stays
        {"MATCH (p:Product) - [r:ORDERS {qtyy: 1}] - > (o:Order) WHERE o.idd = 1 RETURN p",
         "MATCH (p:Product) <- [r:ORDERS {qty: 1}] -  (o:Order) WHERE o.id = 1 RETURN p",
         "- [r:ORDERS {qtyy: 1}] - >", "<- [r:ORDERS {qtyy: 1}] - "},
        // one of several pairs fits reversed
        {"MATCH (t:TVShow)-[:ACTED_IN]->(p:Person) RETURN p", "MATCH (t:TVShow)<-[:ACTED_IN]-(p:Person) RETURN p",
         "-[:ACTED_IN]->", "<-[:ACTED_IN]-"},
        // a chain's ends swap roles
        {"MATCH (p:Product)-[:ORDERS*1..2]->(o:Order) RETURN p",
         "MATCH (p:Product)<-[:ORDERS*1..2]-(o:Order) RETURN p", "-[:ORDERS*1..2]->", "<-[:ORDERS*1..2]-"},
        // a long detail is quoted shortened; the fix still flips the heads
        {"MATCH (p:Product)-[:ORDERS {qty: '" + long_value + "'}]->(o:Order) RETURN p",
         "MATCH (p:Product)<-[:ORDERS {qty: '" + long_value + "'}]-(o:Order) RETURN p", "-[...]->", "<-[...]-"},
        {"MATCH (p:Product)-/*" + long_value + "*/[:ORDERS]->(o:Order) RETURN p",
         "MATCH (p:Product)<-/*" + long_value + "*/[:ORDERS]-(o:Order) RETURN p", "-[...]->", "<-[...]-"},
        {"MATCH (p:Person)-[:ORDERS]->(m:Movie) RETURN p", std::nullopt, "", ""},
        {"MATCH (p:Product)-[:ORDERS|LIKES]->(o:Order) RETURN p", std::nullopt, "", ""},
        {"MATCH (p:Product)-[:ORDERS*1..2]->(m:Movie) RETURN p", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const ValidationResult r = g.validate(c.query);
        const ValidationResult before = plain.validate(c.query);
        // The option adds suggestions only; the error messages must be the same with and without
        // it.
        EXPECT_EQ(r.messages(MessageList::Errors), before.messages(MessageList::Errors));
        EXPECT_EQ(r.fixed_query, c.fixed);
        std::size_t e401 = 0;
        for (const auto& d : r.diagnostics) {
            if (d.code != DiagnosticCode::WrongEndpointLabel) continue;
            ++e401;
            // An empty original marks the rows where the arrow cannot be put right by reversing
            // it. Each E401 in them must come without a suggestion.
            if (c.original.empty()) {
                EXPECT_FALSE(d.suggestion);
                continue;
            }
            ASSERT_TRUE(d.suggestion);
            EXPECT_EQ(d.suggestion->original, c.original);
            EXPECT_EQ(d.suggestion->replacement, c.replacement);
            EXPECT_EQ(d.suggestion->description, "Reverse the arrow: " + c.replacement);
        }
        // Without this check a query that produced no E401 would pass, because the loop would have
        // compared nothing.
        EXPECT_GT(e401, 0u);
        if (c.fixed) {
            EXPECT_TRUE(g.validate(*c.fixed).is_valid);
        }
        // By default E401 carries no suggestion, so nothing is fixed.
        EXPECT_EQ(before.fixed_query, std::nullopt);
        // In the row with qtyy and idd the other errors can be corrected, yet the default
        // validator gives no fixed text, because its E401 has no suggestion.
        for (const auto& d : before.diagnostics) {
            if (d.code == DiagnosticCode::WrongEndpointLabel) {
                EXPECT_FALSE(d.suggestion);
            }
        }
    }
}

// A fix brings out what its round could not check: a key once its label is
// known. correct() follows the rounds to
// the end and gives the text only when it ends without errors.
TEST(DriverCorrect, RepeatsTheFixUntilNothingFixableIsLeft) {
    const Graphvet g(movie_schema());
    const Graphvet arrows(orders_schema(), ValidatorOptions{.fix_direction = true});
    struct Case {
        // A pointer lets each row choose its validator, as only the last one needs arrow reversal.
        // Both validators outlive the table.
        const Graphvet* vet;
        std::string query;
        std::size_t max_rounds;
        std::vector<std::string> later;  // the texts after the query that the rounds go through
        std::optional<std::string> fixed;
    };
    // This needs two rounds. While Persn is unknown, nothing can be said about nam; once the label
    // reads Person, nam can be corrected to name.
    const std::string typos = "MATCH (p:Persn) RETURN p.nam";
    const std::vector<Case> cases = {
        {&g, typos, 8, {"MATCH (p:Person) RETURN p.nam", "MATCH (p:Person) RETURN p.name"},
         "MATCH (p:Person) RETURN p.name"},
        {&g, typos, 2, {"MATCH (p:Person) RETURN p.nam", "MATCH (p:Person) RETURN p.name"},
         "MATCH (p:Person) RETURN p.name"},
        // out of rounds before the end
        {&g, typos, 1, {"MATCH (p:Person) RETURN p.nam"}, std::nullopt},
        {&g, typos, 0, {"MATCH (p:Person) RETURN p.nam"}, std::nullopt},
        // the second round finds an error without a fix
        {&g, "MATCH (p:Persn) RETURN p.salary", 8, {"MATCH (p:Person) RETURN p.salary"}, std::nullopt},
        // one round is enough, or none is possible
        {&g, "MATCH (a:Persn) RETURN a", 8, {"MATCH (a:Person) RETURN a"}, "MATCH (a:Person) RETURN a"},
        {&g, "MATCH (a:Persn) RETURN x", 8, {}, std::nullopt},
        {&g, "MATCH (a:Person) RETURN a", 8, {}, std::nullopt},
        {&g, "MATCH (a:Person RETURN a", 8, {}, std::nullopt},
        // the label and the arrow first, then the key the label lets the validator judge
        {&arrows, "MATCH (p:Prodct)-[:ORDERS]->(o:Order) RETURN p.idd", 8,
         {"MATCH (p:Product)<-[:ORDERS]-(o:Order) RETURN p.idd", "MATCH (p:Product)<-[:ORDERS]-(o:Order) RETURN p.id"},
         "MATCH (p:Product)<-[:ORDERS]-(o:Order) RETURN p.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " in " + std::to_string(c.max_rounds) + " rounds");
        // fix_rounds is asked for at least one round, which is why the row with 0 lists the same
        // later text as the row with 1. correct below gets the 0 unchanged.
        const auto rounds = c.vet->fix_rounds(c.query, std::max<std::size_t>(c.max_rounds, 1));
        // The first entry is the query itself, followed by one entry per fix applied. The typos
        // query gives three entries with 8 or 2 rounds and two entries with 1.
        ASSERT_EQ(rounds.size(), c.later.size() + 1);
        EXPECT_EQ(rounds[0].query, c.query);
        for (std::size_t i = 0; i < c.later.size(); ++i) {
            EXPECT_EQ(rounds[i + 1].query, c.later[i]);
            EXPECT_EQ(rounds[i].result.fixed_query, c.later[i]);
            // Each round that was followed by another already knows how the whole sequence ends.
            // With one round for the typos query the flag is false, because an error remains when
            // the rounds run out.
            EXPECT_EQ(rounds[i].result.fix_ends_clean, c.fixed.has_value());
            EXPECT_EQ(rounds[i + 1].result.diagnostics, c.vet->validate(c.later[i]).diagnostics);
        }

        const ValidationResult plain = c.vet->validate(c.query);
        const ValidationResult corrected = c.vet->correct(c.query, c.max_rounds);
        // The query's own findings, whatever the rounds found later.
        EXPECT_EQ(corrected.diagnostics, plain.diagnostics);
        EXPECT_EQ(corrected.is_valid, plain.is_valid);
        // No text is given for a query that was valid from the start, so an empty fixed_query does
        // not by itself mean that something is wrong.
        EXPECT_EQ(corrected.fixed_query, c.fixed);
        EXPECT_EQ(corrected.fix_ends_clean, c.fixed.has_value());
        if (c.fixed) {
            EXPECT_TRUE(c.vet->validate(*c.fixed).is_valid);
        }
        // validate keeps its one round, and tells whether the default rounds end clean.
        EXPECT_EQ(plain.fixed_query, c.later.empty() ? std::nullopt : std::optional<std::string>(c.later[0]));
        // validate's flag is compared with correct's default number of rounds, not with this row's
        // limit. The two flags can therefore differ for the same query when max_rounds is small.
        EXPECT_EQ(plain.fix_ends_clean, c.vet->correct(c.query).fixed_query.has_value());
    }
}

// The heads of every arrow form, flipped in place.
TEST(DriverAutoFix, ReversalEditsOnlyTheHeads) {
    struct Case {
        std::string query;
        SourceSpan left, right;
        bool outgoing;
        std::optional<std::string> fixed;
    };
    // left and right are the byte ranges of the arrow's two ends, end exclusive: in "(a)-->(b)"
    // they are "-" at 3 to 4 and "->" at 4 to 6. outgoing says that the head to move is on the
    // right. A suggestion needs exactly one head, on that side, and spans that lie within the
    // query.
    const std::vector<Case> cases = {
        {"(a)-->(b)", {3, 4}, {4, 6}, true, "(a)<--(b)"},
        {"(a)<--(b)", {3, 5}, {5, 6}, false, "(a)-->(b)"},
        {"(a)<-[]-(b)", {3, 5}, {7, 8}, false, "(a)-[]->(b)"},
        {"(a)-[]->(b)", {3, 4}, {6, 8}, true, "(a)<-[]-(b)"},
        {"(a)-[]-(b)", {3, 4}, {6, 7}, true, std::nullopt},    // no head to take away
        {"(a)<-[]->(b)", {3, 5}, {7, 9}, false, std::nullopt},  // two heads
        {"(a)<-[]->(b)", {3, 5}, {7, 9}, true, std::nullopt},
        {"(a)-->(b)", {3, 4}, {4, 60}, true, std::nullopt},   // not in the query
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto s = make_reversal_suggestion(c.query, c.left, c.right, c.outgoing);
        ASSERT_EQ(s.has_value(), c.fixed.has_value());
        if (!s) continue;
        ValidationDiagnostic d;
        d.code = DiagnosticCode::WrongEndpointLabel;
        d.message = "m";
        d.suggestion = *s;
        // This span covers only the opening bracket and not the arrow. The expected text therefore
        // shows that the places to edit come from the reversal suggestion itself.
        d.span = SourceSpan{0, 1};
        // The same finding is passed twice, as when one arrow breaks the rule at both ends. It
        // must be flipped once; a second flip would undo the first or damage the text.
        EXPECT_EQ(build_fixed_query(c.query, {d, d}), c.fixed);
        // Cutting off "(a)" and "(b)", three bytes each, leaves the arrow: "(a)-->(b)" has 9
        // bytes, so 3 remain from offset 3, which is "-->".
        EXPECT_EQ(s->original, c.query.substr(3, c.query.size() - 6));
        EXPECT_EQ(s->replacement, c.fixed->substr(3, c.fixed->size() - 6));
    }
}

// ---------------------------------------------------------------- json ----

TEST(DriverJson, ValidResultWithoutFindings) {
    // A default result counts as valid. The lists and fixed_query are written even when empty, as
    // [] and null, so readers can rely on these keys.
    EXPECT_EQ(result_to_json(ValidationResult{}),
              R"({"diagnostics":[],"errors":[],"fixed_query":null,"is_valid":true,)"
              R"("semantic_errors":[],"syntax_errors":[],"warnings":[]})");
}

TEST(DriverJson, OptionalMembersAppearOnlyWhenPresentInKeyOrder) {
    ValidationResult r;
    // Validity is a field of its own and does not follow from the diagnostics pushed below, so it
    // is set by hand.
    r.is_valid = false;
    r.fixed_query = "MATCH (n:Person)";
    r.diagnostics.push_back(ValidationDiagnostic{DiagnosticCode::UnknownNodeLabel, Severity::Error,
                                                 "Unknown node label: :Persn, did you mean :Person?",
                                                 Suggestion{":Persn", ":Person", "Replace"}, std::nullopt});
    r.diagnostics.push_back(
        ValidationDiagnostic{DiagnosticCode::ParseError, Severity::Error, "syntax", std::nullopt, Position{3, 14}});
    r.diagnostics.push_back(
        ValidationDiagnostic{DiagnosticCode::UnlabeledFullScan, Severity::Warning, "w", std::nullopt, std::nullopt});
    // The lists are split by code: the ParseError goes to syntax_errors, the other error to
    // semantic_errors, and both to errors in their original order. One raw string uses the
    // delimiter j because its text contains a bracket followed by a quote, which would end a plain
    // raw string early.
    EXPECT_EQ(result_to_json(r),
              R"({"diagnostics":[)"
              R"({"code":"E201","code_name":"UnknownNodeLabel","message":"Unknown node label: :Persn, did you mean :Person?",)"
              R"("severity":"error","suggestion_description":"Replace","suggestion_original":":Persn",)"
              R"("suggestion_replacement":":Person"},)"
              R"({"code":"E101","code_name":"ParseError","message":"syntax","position_col":14,"position_line":3,)"
              R"("severity":"error"},)"
              R"({"code":"W201","code_name":"UnlabeledFullScan","message":"w","severity":"warning"}],)"
              R"("errors":["Unknown node label: :Persn, did you mean :Person?","syntax"],)"
              R"j("fixed_query":"MATCH (n:Person)","is_valid":false,)j"
              R"("semantic_errors":["Unknown node label: :Persn, did you mean :Person?"],)"
              R"("syntax_errors":["syntax"],"warnings":["w"]})");
}

TEST(DriverJson, StatedListsStandInForTheImpliedOnes) {
    ValidationResult r;
    r.diagnostics.push_back(
        ValidationDiagnostic{DiagnosticCode::UnlabeledFullScan, Severity::Warning, "w", std::nullopt, std::nullopt});
    // The stated lists replace the derived ones completely. The warning "w" stays among the
    // diagnostics but is missing from warnings, and is_valid remains true although errors now
    // holds "e".
    r.stated = std::make_shared<const StatedLists>(StatedLists{{"e"}, {}, {"s1", "s2"}, {}});
    EXPECT_EQ(r.messages(MessageList::SemanticErrors), (std::vector<std::string_view>{"s1", "s2"}));
    EXPECT_EQ(result_to_json(r),
              R"({"diagnostics":[{"code":"W201","code_name":"UnlabeledFullScan","message":"w","severity":"warning"}],)"
              R"("errors":["e"],"fixed_query":null,"is_valid":true,)"
              R"("semantic_errors":["s1","s2"],"syntax_errors":[],"warnings":[]})");
}

TEST(DriverJson, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f\x0b", 3) + std::string(1, '\0'), R"("\u0001\u001f\u000b\u0000")"},
        {"/ é ✓ \x7f", "\"/ é ✓ \x7f\""},
        {"\"q\" tail\n", R"("\"q\" tail\n")"},  // escapes at both ends of a run
    };
    for (const auto& [in, expected] : cases) {
        std::string out;
        // The function adds the surrounding quotes itself and appends to what out already holds,
        // so each case starts with an empty string.
        append_json_string(out, in);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
}  // namespace graphvet
