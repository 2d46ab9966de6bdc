// Semantic analysis, end to end: query text -> parser -> analysis.
#include "validator/semantic.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parse.hpp"
#include "validator/semantic_internal.hpp"

namespace graphvet {
namespace {

// Feeds query text through parse and analyse and compares the findings, in the order raised, with
// literal lists of "CODE message" strings. Most tests are tables handed to run_cases, which calls
// findings for each row; findings also checks that the log's own records agree with each other.
// The rest reach below that path: they drive SmallVector and VariableScope directly, call
// SemanticValidator's endpoint and aggregate queries, or build syntax trees by hand. The tests
// share no mutable state, since each schema is built afresh by a function or inside a test. The
// expected suggestions depend on which names a schema declares, so adding a similar name to one
// can change the results of distant rows.
Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "age", "born"};
    s.nodes["Movie"] = {"title", "released"};
    // Declared with no properties, so a property used on :Genre is reported as unknown and there
    // is nothing to suggest in its place.
    s.nodes["Genre"] = {};
    // The order is source label, target label, properties. The endpoint messages rely on it: a
    // reversed ACTED_IN is told that it expects source :Person and target :Movie.
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    s.relationships["KNOWS"] = RelationshipDef{"Person", "Person", {}};
    s.relationships["IN_GENRE"] = RelationshipDef{"Movie", "Genre", {}};
    return s;
}

// Each finding as "CODE message", in the order raised.
std::vector<std::string> findings(const std::string& query, const Schema& schema) {
    auto parsed = parse(query);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot be
    // used in a function that returns a vector.
    EXPECT_TRUE(parsed.has_value()) << query << "\n" << (parsed ? "" : parsed.error().message);
    // The placeholder matches no expected list, so a query that does not parse also fails its
    // comparison instead of passing as one with no findings.
    if (!parsed) return {"<parse failed>"};
    const DiagnosticLog log = analyse(*parsed, schema);
    std::vector<std::string> out;
    // Running positions in the two message lists. The log keeps its diagnostics in one mixed
    // sequence, and each list must repeat the messages of its own severity in that same order.
    std::size_t errors = 0, warnings = 0;
    for (const auto& d : log.diagnostics) {
        out.push_back(std::string(code_string(d.code)) + " " + d.message);
        EXPECT_EQ(d.severity, code_severity(d.code));
        // Analysis leaves the position unset on every diagnostic these queries raise; a change
        // that starts filling it in has to change this check too.
        EXPECT_FALSE(d.position);
        if (d.severity == Severity::Warning) {
            // Suggestions belong to errors here: a warning that carried one would fail.
            EXPECT_FALSE(d.suggestion);
            // at() throws if the list is shorter than the diagnostics call for, so a missing
            // message shows up as a failure and not as a read past the end.
            EXPECT_EQ(log.messages(MessageList::Warnings).at(warnings++), d.message);
        } else {
            EXPECT_EQ(log.messages(MessageList::Errors).at(errors++), d.message);
        }
    }
    // The loop has matched the messages one by one; comparing the totals also catches surplus
    // entries at the end of either list.
    EXPECT_EQ(errors, log.messages(MessageList::Errors).size());
    EXPECT_EQ(warnings, log.messages(MessageList::Warnings).size());
    return out;
}

// One row of a table. The expected list is exact and covers warnings as well as errors, so {}
// means that the query raises nothing at all.
struct Case {
    const char* query;
    std::vector<std::string> expected;
};

// Compares whole vectors, so an extra, missing or reordered finding fails the row. The query is
// printed on failure, and the remaining rows still run.
void run_cases(const std::vector<Case>& cases, const Schema& schema) {
    for (const auto& c : cases) EXPECT_EQ(findings(c.query, schema), c.expected) << c.query;
}

// Ends inside the opening quote; unbound supplies the name and the closing quote.
const std::string kE501 = "E501 Variable '";
// Builds the complete E501 line: unbound("n") gives "E501 Variable 'n' is not bound in this
// scope".
std::string unbound(const std::string& name) { return kE501 + name + "' is not bound in this scope"; }

// WITH ends one segment and starts the next with just the projected names, while UNION starts
// again with none, so in the three-branch row the last RETURN b is unbound. What is known of a
// variable travels with it through a rename: after WITH n AS p, p still has label :Person and
// p.nmae is reported.
TEST(SemanticScope, SegmentsWithUnionAndProjections) {
    // After an aggregating or DISTINCT projection, an expression is accepted if it, or a part of
    // it, repeats a projected one. With n.name projected, n.name + 'x' passes because its left
    // side matches, and AVG(n.age) matches avg(n.age) despite the case. With count(n) projected,
    // count(n.age) matches nothing, so its n is looked up and found unbound.
    run_cases(
        {
            // every binding of a segment is collected before any clause is checked
            {"MATCH (a:Person) WHERE b.name = 'x' MATCH (b:Person) RETURN a", {}},
            {"MATCH (n:Person) WITH n.name AS name RETURN n", {unbound("n")}},
            {"MATCH (n:Person) WITH n AS p RETURN p.nmae",
             {"E303 Unknown property 'nmae' on variable 'p' with label :Person, did you mean .name?"}},
            {"MATCH (n:Person) WITH n.name AS name ORDER BY name RETURN name", {}},
            // the ORDER BY and WHERE of a WITH also see the names bound before it ...
            {"MATCH (n:Person) WITH n.name AS name WHERE n.age > 1 RETURN name", {}},
            {"MATCH (n:Person) WITH n.name AS name ORDER BY n.agee RETURN name",
             {"E303 Unknown property 'agee' on variable 'n' with label :Person, did you mean .age?"}},
            {"MATCH (a:Person)-[r:KNOWS]->(b:Person) WITH b WHERE r IS NULL RETURN b", {}},
            {"MATCH (n:Person) WITH n.name AS name WHERE name = 'x' AND m.age > 1 RETURN name", {unbound("m")}},
            // ... but after an aggregating or DISTINCT projection only what it projects
            {"MATCH (n:Person) WITH n.name AS name, count(*) AS c ORDER BY n.name, c RETURN name", {}},
            {"MATCH (n:Person) WITH n.name AS name, count(*) AS c ORDER BY n.name + 'x' RETURN name", {}},
            {"MATCH (n:Person) WITH avg(n.age) AS a ORDER BY $k + AVG(n.age) RETURN a", {}},
            {"MATCH (n:Person) WITH DISTINCT n.name AS name WHERE n.name = 'x' RETURN name", {}},
            {"MATCH (n:Person) WITH n.name AS name, count(*) AS c ORDER BY n.age RETURN name", {unbound("n")}},
            {"MATCH (n:Person) WITH DISTINCT n.name AS name WHERE n.age = 1 RETURN name", {unbound("n")}},
            {"MATCH (n:Person) WITH count(n) AS c ORDER BY count(n.age) RETURN c", {unbound("n")}},
            {"MATCH (n:Person) WITH n.name AS name, count(*) AS c ORDER BY [x IN [1] | n.age] RETURN name",
             {unbound("n")}},
            // the names of the projection alone stay bound after it
            {"MATCH (n:Person) WITH n.name AS name ORDER BY n.age WITH name RETURN n", {unbound("n")}},
            {"MATCH (n:Person) WITH * RETURN n.agee",
             {"E303 Unknown property 'agee' on variable 'n' with label :Person, did you mean .age?"}},
            {"MATCH (a:Person) RETURN a UNION MATCH (b:Person) RETURN a", {unbound("a")}},
            {"MATCH (a:Person) RETURN a UNION ALL MATCH (b:Person) RETURN b UNION RETURN b", {unbound("b")}},
            {"UNWIND [1, 2] AS x CALL db.labels() YIELD label RETURN x, label", {}},
            // aliases of a RETURN are visible to its ORDER BY, beside the segment's names
            {"MATCH (n:Person) RETURN n.name AS name ORDER BY name, n.age", {}},
            {"MATCH (n:Person) RETURN n AS p ORDER BY p.nmae",
             {"E303 Unknown property 'nmae' on variable 'p' with label :Person, did you mean .name?"}},
            {"MATCH (n:Person) RETURN n.name AS name ORDER BY nope", {unbound("nope")}},
        },
        movie_schema());
}

// Each construct here opens a scope that must be undone on leaving it, so many rows use the inner
// name once inside, where it is fine, and once after, where it must be unbound. In the row with
// UNION inside CALL, the single finding is for RETURN p AS m: the second branch does not see the
// enclosing p, although the first branch of a CALL does.
TEST(SemanticScope, SubqueriesAndTemporaries) {
    // Reusing a bound name as a temporary keeps the outer binding and its labels. FOREACH (n IN
    // [1] | SET n.nmae = 1) is therefore checked against :Person, and x.agee after a comprehension
    // over x is still reported.
    run_cases(
        {
            // CALL { } sees the enclosing scope; afterwards that scope is as it
            // was, with the returned columns (and what is known of them) bound
            {"MATCH (p:Person) CALL { MATCH (m:Movie) WHERE m.title = p.name RETURN m } RETURN p, m", {}},
            {"MATCH (p:Person) CALL { WITH 1 AS x RETURN x } RETURN p, x", {}},
            {"UNWIND [1, 2] AS x CALL { WITH x RETURN x * 2 AS y } RETURN x, y", {}},
            {"MATCH (p:Person) CALL { WITH p MATCH (m:Movie) RETURN m } WITH p, m RETURN m.titel",
             {"E303 Unknown property 'titel' on variable 'm' with label :Movie, did you mean .title?"}},
            {"CALL { MATCH (m:Movie) RETURN count(m) AS c } RETURN c, m", {unbound("m")}},
            {"MATCH (p:Person) CALL { MATCH (m:Movie) RETURN * } RETURN m.title, p.name", {}},
            {"MATCH (p:Person) CALL { MATCH (m:Movie) RETURN m UNION MATCH (m:Movie) RETURN p AS m } RETURN p",
             {unbound("p")}},
            // EXISTS, COUNT, COLLECT and pattern comprehensions see outer names but leak nothing
            {"MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(m:Person) } RETURN m", {unbound("m")}},
            {"MATCH (n:Person) RETURN COUNT { MATCH (n)-[:ACTED_IN]->(m:Movie) WHERE m.released > 2000 RETURN m } AS c",
             {}},
            {"MATCH (n:Person) RETURN COLLECT { MATCH (m:Movie) WHERE m.title = n.name RETURN m.title } AS t, m",
             {unbound("m")}},
            {"MATCH (n:Person) RETURN [(n)-[:ACTED_IN]->(m:Movie) WHERE m.released > 1 | m.titel] AS t, m",
             {"E303 Unknown property 'titel' on variable 'm' with label :Movie, did you mean .title?", unbound("m")}},
            // comprehension, quantifier, reduce and FOREACH variables are temporary
            {"RETURN [x IN range(1, 3) WHERE x > 1 | x * 2] AS xs, x", {unbound("x")}},
            {"MATCH (n:Person) WHERE all(x IN [1] WHERE x > n.age) AND none(y IN [2] WHERE y = x) RETURN n",
             {unbound("x")}},
            {"RETURN reduce(s = 0, v IN [1, 2] | s + v) AS total, s", {unbound("s")}},
            {"MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = x) RETURN x", {unbound("x")}},
            {"MATCH (n:Person) FOREACH (n IN [1] | SET n.nmae = 1) RETURN n.name",
             {"E303 Unknown property 'nmae' on variable 'n' with label :Person, did you mean .name?"}},
            // an already bound name is neither rebound nor removed
            {"MATCH (x:Person) RETURN [x IN [1] | x] AS xs, x.agee",
             {"E303 Unknown property 'agee' on variable 'x' with label :Person, did you mean .age?"}},
        },
        movie_schema());
}

// The scope's short lists: values kept in place up to two, on the heap past
// that, through copies, moves and self-assignment of both forms.
TEST(SemanticScope, SmallVectorKeepsItsValuesInPlaceAndOnTheHeap) {
    using Views = SmallVector<std::string_view, 2>;
    // Five values give sizes 0 to 5, on both sides of the in-place capacity of 2.
    const std::vector<std::string_view> all = {"a", "b", "c", "d", "e"};
    for (std::size_t n = 0; n <= all.size(); ++n) {
        Views v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(all[i]);
        // Built from an iterator range while v grows by push_back, so comparing them checks the
        // two ways of filling a list against each other. The cast is there because iterator
        // offsets are signed.
        const Views expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v, expected);
        // v stays alive and is read again at the end of the round, so a copy that shared or
        // damaged its storage would show.
        Views copied = v;
        EXPECT_EQ(copied, expected);
        Views moved = std::move(copied);
        EXPECT_EQ(moved, expected);
        // A stricter promise than the standard containers make in general: a list that has been
        // moved from is empty, not just valid.
        EXPECT_TRUE(copied.empty());
        copied = moved;  // assigned over an emptied one
        // Assigning through a second name makes the next two lines real self-assignments while
        // avoiding the compiler warnings that a literal x = x tends to raise.
        Views& alias = copied;
        copied = alias;
        copied = std::move(alias);
        EXPECT_EQ(copied, expected);
        // Three values do not fit in place, so this list is on the heap before it is assigned to.
        // For n up to 2 it then has to take a short list.
        Views longer{"x", "y", "z"};
        longer = moved;  // a heap list takes a short one, and the reverse
        EXPECT_EQ(longer, expected);
        // The other direction, by move: a list of n values, in place when n is at most 2, takes
        // over one of three.
        moved = Views{"x", "y", "z"};
        EXPECT_EQ(moved, (Views{"x", "y", "z"}));
        // Without the guard, n - 1 would wrap round to the largest size_t when n is 0.
        if (n > 0) {
            EXPECT_EQ(v[n - 1], all[n - 1]);
        }
    }
}

// The scope against a std::map through adds, reassignments and erases that
// cross the size where it starts indexing names, and back below it.
TEST(SemanticScope, VariableScopeAgreesWithAMap) {
    // The object under test. It runs beside a std::map that owns its strings, and each operation
    // is applied to both before they are compared.
    VariableScope scope;
    std::map<std::string, std::vector<std::string>> model;
    // The scope holds views: the names and labels it is given outlive it.
    std::vector<std::string> names;
    // All names are created before the first one is handed out. Growing this vector later could
    // move its strings and leave the scope's views dangling. Three times kIndexed leaves room to
    // go well past the size at which indexing starts.
    for (unsigned i = 0; i < 3 * VariableScope::kIndexed; ++i) names.push_back("v" + std::to_string(i));
    // The explicit reference return type matters: plain auto would return a copy, and a view taken
    // of that temporary would dangle at the end of the statement.
    const auto name = [&](unsigned i) -> const std::string& { return names[i]; };
    // A deque, because push_back on it leaves references to existing elements valid. A vector
    // would move its strings as it grew, under the views that the scope holds.
    std::deque<std::string> labels;
    // Turns the model's owned strings into the scope's value type so that the two can be compared.
    // The views point into the model and are used just for the comparison.
    const auto as_bound = [](const std::vector<std::string>& l) { return VariableScope::Bound(l.begin(), l.end()); };
    // Compares the whole state and not just the name last touched, so an operation that disturbs
    // some other entry is caught in the round where it happens. A failed ASSERT leaves this lambda
    // alone, which is why the caller has to look for fatal failures itself.
    const auto agree = [&](const std::string& step) {
        ASSERT_EQ(scope.size(), model.size()) << step;
        // Visits names that are absent as well as those present: for an absent one, contains, find
        // and at must agree that it is missing.
        for (unsigned i = 0; i < 3 * VariableScope::kIndexed; ++i) {
            const auto it = model.find(name(i));
            ASSERT_EQ(scope.contains(name(i)), it != model.end()) << step << " " << name(i);
            if (it == model.end()) {
                EXPECT_EQ(scope.find(name(i)), scope.end());
                // at on an absent name throws as std::map does, rather than adding an entry or
                // returning a default.
                EXPECT_THROW((void)scope.at(name(i)), std::out_of_range);
            } else {
                EXPECT_EQ(scope.find(name(i))->first, name(i));
                EXPECT_EQ(scope.at(name(i)), as_bound(it->second)) << step << " " << name(i);
            }
        }
    };
    // Fixed seed, so a failing round can be reproduced exactly.
    unsigned state = 7;
    for (unsigned round = 0; round < 600; ++round) {
        // A linear congruential step; unsigned arithmetic wraps by definition, so overflow is
        // harmless. From 7 the first state is 3429651764, with 32-bit unsigned.
        state = state * 1103515245u + 12345u;
        // Grow for the first half, shrink for the second.
        const unsigned i = (state >> 8) % (3 * VariableScope::kIndexed);
        // Drawn from higher bits than the name, because the low bits of such a generator repeat
        // after short periods. The first state shifted right by 20 is 3270, and 3270 % 4 is 2, so
        // round 0 is an insert_or_assign.
        const unsigned op = (state >> 20) % 4;
        // A label that no other round uses, so an entry that wrongly kept or lost its value cannot
        // match by chance.
        labels.push_back("L" + std::to_string(round));
        const std::vector<std::string> bound{labels.back()};
        // Operation 1 adds in the first 300 rounds and reassigns afterwards. Early on, then, half
        // of the operation numbers are emplace, one is insert_or_assign and one is erase.
        if (op == 0 || (round < 300 && op == 1)) {
            // emplace on a name already present must keep the old labels and return false, as the
            // map does; agree would reveal an overwritten value.
            const bool added = scope.emplace(name(i), {labels.back()}).second;
            EXPECT_EQ(added, model.emplace(name(i), bound).second);
        } else if (op == 1 || op == 2) {
            // Unlike emplace, this replaces the labels of a name that is already present.
            scope.insert_or_assign(name(i), {labels.back()});
            model.insert_or_assign(name(i), bound);
        } else {
            // Erase through a view of the entry's own name.
            const auto it = scope.find(name(i));
            // If the name is absent, the erase still runs and must change nothing. Both branches
            // are converted to string_view to give the conditional one type.
            scope.erase(it == scope.end() ? std::string_view(name(i)) : std::string_view(it->first));
            model.erase(name(i));
        }
        // One further erase per round drives the size down. A round that adds a name now comes out
        // even, and one that reassigns loses an entry, until four are left; the scope thus passes
        // back below its indexing size.
        if (round >= 300 && model.size() > 4) {
            // A copy, since the map's own key is destroyed by the erase below. The first key is
            // the first in text order, so "v10" goes before "v2".
            const std::string first = model.begin()->first;
            scope.erase(first);
            model.erase(first);
        }
        agree("round " + std::to_string(round));
        // agree's assertions return from the lambda alone; without this check the loop would go on
        // and repeat the same mismatch for up to 600 rounds.
        if (HasFatalFailure()) return;
    }
    const VariableScope copy = scope;  // a copy answers alike
    // Clearing the original after copying shows that the copy has its own entries and lookup data;
    // the model still holds the final state to compare it with.
    scope.clear();
    EXPECT_TRUE(scope.empty());
    EXPECT_EQ(copy.size(), model.size());
    for (const auto& [n, bound] : model) EXPECT_EQ(copy.at(n), as_bound(bound));
}

// Each repeat of a projection name after the first is reported, so three columns named x give two
// E502. The code for a bad SKIP or LIMIT follows the kind of literal: E611 for a string, E612 for
// a boolean, E613 for NULL and E614 for a float. Anything that is not a literal, such as 1 + 1 or
// $n, is accepted as it stands, though its variables must still be bound.
TEST(SemanticClauses, ProjectionPaginationAggregatesAndLabels) {
    // A misplaced aggregate is reported once for the clause's expression, even when nested as in
    // count(*) + 1. The row with size([x IN collect(n) | x]) passes because the search for
    // aggregates does not enter list comprehensions, which ContainsAggregateLooksOnlyWhereAllowed
    // pins down.
    run_cases(
        {
            {"RETURN 1 AS x, 2 AS x", {"E502 Duplicate projection name 'x' in RETURN/WITH"}},
            {"RETURN 1 AS x, 2 AS x, 3 AS x",
             {"E502 Duplicate projection name 'x' in RETURN/WITH", "E502 Duplicate projection name 'x' in RETURN/WITH"}},
            {"MATCH (n:Person) WITH n, n.name AS n RETURN 1 AS one", {"E502 Duplicate projection name 'n' in RETURN/WITH"}},
            {"MATCH (n:Person) RETURN n LIMIT 1.5", {"E614 LIMIT expression must be an integer, got a float literal"}},
            {"MATCH (n:Person) RETURN n SKIP 'a' LIMIT $n", {"E611 SKIP expression must be an integer, got a string literal"}},
            {"MATCH (n:Person) WITH n SKIP true LIMIT null RETURN n",
             {"E612 SKIP expression must be an integer, got a boolean literal",
              "E613 LIMIT expression must be an integer, got NULL"}},
            {"MATCH (n:Person) RETURN n SKIP 1 + 1 LIMIT 10", {}},
            {"MATCH (n:Person) RETURN n LIMIT zz", {unbound("zz")}},
            {"MATCH (n:Person) WHERE count(n) > 1 RETURN n",
             {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in RETURN, WITH, or "
              "ORDER BY"}},
            {"MATCH (n:Person) WHERE count(*) + 1 > 2 RETURN n",
             {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in RETURN, WITH, or "
              "ORDER BY"}},
            {"MATCH (n:Person) WHERE size([x IN collect(n) | x]) > 1 RETURN n", {}},
            {"MATCH (n:Person) SET n.age = sum(n.age)",
             {"E602 Aggregate function not allowed in SET context; aggregates are only valid in RETURN, WITH, or ORDER BY"}},
            {"MATCH (n:Person) SET n += {age: max(n.age)}",
             {"E602 Aggregate function not allowed in SET context; aggregates are only valid in RETURN, WITH, or ORDER BY"}},
            {"MATCH (n:Person) DELETE head(collect(n))",
             {"E602 Aggregate function not allowed in DELETE context; aggregates are only valid in RETURN, WITH, or "
              "ORDER BY"}},
            {"MATCH (n:Person) RETURN count(n) AS c ORDER BY c", {}},
            {"MATCH (n:Person) SET n:Persn", {"E202 Unknown node label in SET: :Persn, did you mean :Person?"}},
            {"MATCH (n:Person) REMOVE n:Xyzzy, n.agee",
             {"E203 Unknown node label in REMOVE: :Xyzzy",
              "E303 Unknown property 'agee' on variable 'n' with label :Person, did you mean .age?"}},
            // SET and REMOVE do not require their variable to be bound
            {"MATCH (n:Person) SET m.x = 1, m:Movie", {}},
            // MERGE actions are not checked
            {"MERGE (n:Person {name: 'a'}) ON CREATE SET n.nmae = 1 RETURN n", {}},
        },
        movie_schema());
}

// Names are matched with case, so :person is unknown and :Person is just the suggestion. An
// unknown label has no properties to check against, so an inline map on :Xyzzy adds no finding.
// Endpoints are judged only if the node has a declared label: :Xyzzy alone gives E201 and nothing
// more, while :Genre:Xyzzy also gives E401, whose message lists both.
TEST(SemanticPatterns, LabelsTypesPropertiesAndEndpoints) {
    // A left-pointing arrow swaps the ends before the check, so (m:Movie)<-[:ACTED_IN]-(a:Person)
    // is correct. The order within a row counts: unknown names come first, then inline properties,
    // then endpoints, and findings from RETURN follow those of MATCH. The W201 text is taken from
    // message_template, so rewording that message does not break the rows.
    run_cases(
        {
            {"MATCH (p:Persn) RETURN p", {"E201 Unknown node label: :Persn, did you mean :Person?"}},
            {"MATCH (p:Persn) MATCH (q:Persn) RETURN p, q",
             {"E201 Unknown node label: :Persn, did you mean :Person?",
              "E201 Unknown node label: :Persn, did you mean :Person?"}},
            {"MATCH (p:Xyzzy) RETURN p", {"E201 Unknown node label: :Xyzzy"}},
            {"MATCH (p:person) RETURN p", {"E201 Unknown node label: :person, did you mean :Person?"}},
            {"MATCH (p:Person {nmae: 'x'}) RETURN p",
             {"E301 Unknown property 'nmae' for node label :Person, did you mean .name?"}},
            {"MATCH (p:Person:Movie {qqqqq: 1}) RETURN p",
             {"E301 Unknown property 'qqqqq' for node label :Person", "E301 Unknown property 'qqqqq' for node label :Movie"}},
            {"MATCH (g:Genre {name: 1}) RETURN g", {"E301 Unknown property 'name' for node label :Genre"}},
            {"MATCH (p:Xyzzy {name: 1}) RETURN p", {"E201 Unknown node label: :Xyzzy"}},
            {"MATCH (n:Person $props) RETURN n", {}},
            {"MATCH (a:Person)-[:ACTED_IN]->(m:Movie) RETURN a", {}},
            {"MATCH (m:Movie)-[:ACTED_IN]->(a:Person) RETURN a",
             {"E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie",
              "E401 Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"}},
            {"MATCH (m:Movie)<-[:ACTED_IN]-(a:Person) RETURN a", {}},
            {"MATCH (m:Movie)<-[:ACTED_IN]->(a:Person) RETURN a", {}},
            {"MATCH (m:Movie)-[:ACTED_IN]-(a:Person) RETURN a", {}},
            {"MATCH (a)-[:ACTED_IN]->(m:Movie) RETURN m", {"W201 " + std::string(message_template(DiagnosticCode::UnlabeledFullScan))}},
            {"MATCH (a:Genre:Xyzzy)-[:ACTED_IN]->(m:Movie) RETURN m",
             {"E201 Unknown node label: :Xyzzy",
              "E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Genre, :Xyzzy"}},
            {"MATCH (a:Xyzzy)-[:ACTED_IN]->(m:Movie) RETURN m", {"E201 Unknown node label: :Xyzzy"}},
            {"MATCH (a:Person)-[:KNOWS|LIKES]->(b:Person) RETURN a", {"E211 Unknown relationship type: :LIKES"}},
            {"MATCH (a:Person)-[:KNOW]->(b:Person) RETURN a",
             {"E211 Unknown relationship type: :KNOW, did you mean :KNOWS?"}},
            {"MATCH (a:Person)-[r:ACTED_IN {role: 'x'}]->(m:Movie) RETURN r",
             {"E302 Unknown property 'role' for relationship type :ACTED_IN, did you mean .roles?"}},
            {"MATCH (a:Person)-[r:KNOWS {since: 1}]->(b:Movie) RETURN r",
             {"E302 Unknown property 'since' for relationship type :KNOWS",
              "E401 Relationship :KNOWS expects target label :Person, but node has label(s): :Movie"}},
            {"CREATE (a:Movie)-[:ACTED_IN]->(b:Movie)",
             {"E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie"}},
            {"MERGE (a:Person)-[:IN_GENRE]->(g:Genre)",
             {"E401 Relationship :IN_GENRE expects source label :Movie, but node has label(s): :Person"}},
            {"MATCH (a:Person) RETURN shortestPath((a)-[:KNOWS*]-(b:Persn)) AS p",
             {"E201 Unknown node label: :Persn, did you mean :Person?"}},
            {"MATCH ()-[r:KNOWS]->() RETURN r.since",
             {"W201 " + std::string(message_template(DiagnosticCode::UnlabeledFullScan)),
              "E304 Unknown property 'since' on variable 'r' with relationship type :KNOWS"}},
            {"MATCH (a:Person)-[r:ACTED_IN]->(m:Movie) RETURN r.role",
             {"E304 Unknown property 'role' on variable 'r' with relationship type :ACTED_IN, did you mean .roles?"}},
            // labels collected across the segment all apply to the variable
            {"MATCH (a:Person) MATCH (a:Movie) RETURN a.name",
             {"E303 Unknown property 'name' on variable 'a' with label :Movie"}},
            {"MATCH p = (a:Person)-[:KNOWS]->(b:Person) RETURN p.name", {}},
        },
        movie_schema());
}

// A type with several endpoint pairs: a relationship passes when one pair
// fits both ends; otherwise each end that fits no pair is reported with the
// labels allowed next to the other end ("A or :B", "A, :B or :C").
Schema multi_pair_schema() {
    Schema s;
    // Declared without properties, so that queries using these labels raise endpoint findings and
    // no E201.
    for (const char* label : {"Person", "Actor", "Movie", "TVShow", "Genre"}) s.nodes[label] = {};
    // Actor is paired with Movie but not with TVShow. That gives
    // (a:Actor)-[:ACTED_IN]->(t:TVShow), where each end occurs in some pair and yet no single pair
    // holds both.
    s.relationships["ACTED_IN"] =
        RelationshipDef(std::vector<EndpointPair>{{"Person", "Movie"}, {"Person", "TVShow"}, {"Actor", "Movie"}}, {});
    // The sources are deliberately not in alphabetical order here, while the message lists them as
    // ":Actor, :Movie or :TVShow", so the rows also check that the list is sorted.
    s.relationships["IN_GENRE"] =
        RelationshipDef(std::vector<EndpointPair>{{"TVShow", "Genre"}, {"Movie", "Genre"}, {"Actor", "Genre"}}, {});
    // The two pairs link up as Person to Movie to TVShow, so a path of two steps may start at
    // Person and end at TVShow although one step may not.
    s.relationships["NEXT"] = RelationshipDef(std::vector<EndpointPair>{{"Person", "Movie"}, {"Movie", "TVShow"}}, {});
    return s;
}

// The labels named are narrowed by the end that fits. Genre to TVShow expects :Person alone, as
// just that pair ends in TVShow, whereas Genre to Movie expects :Actor or :Person. If neither end
// fits, all sources and all targets are listed. An undirected relationship is not checked: Genre
// with Person passes although neither direction has a pair.
TEST(SemanticPatterns, SeveralEndpointPairs) {
    // Shared opening of the ACTED_IN messages. For a variable-length relationship the ends are
    // judged separately and the list is not narrowed: NEXT*1..2 from Person to Genre names :Movie
    // or :TVShow, while a single NEXT from Person names :Movie.
    const std::string acted = "E401 Relationship :ACTED_IN expects ";
    run_cases(
        {
            {"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p", {}},
            {"MATCH (p:Person)-[:ACTED_IN]->(t:TVShow) RETURN p", {}},
            {"MATCH (m:Movie)<-[:ACTED_IN]-(a:Actor) RETURN a", {}},
            {"MATCH (p:Genre:Actor)-[:ACTED_IN]->(m:Movie) RETURN p", {}},
            {"MATCH (g:Genre)-[:ACTED_IN]-(p:Person) RETURN p", {}},
            {"MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p",
             {acted + "source label :Actor or :Person, but node has label(s): :Movie",
              acted + "target label :Movie or :TVShow, but node has label(s): :Person"}},
            {"MATCH (g:Genre)-[:ACTED_IN]->(m:Movie) RETURN m",
             {acted + "source label :Actor or :Person, but node has label(s): :Genre"}},
            {"MATCH (m:Movie)<-[:ACTED_IN]-(g:Genre) RETURN m",
             {acted + "source label :Actor or :Person, but node has label(s): :Genre"}},
            // only the pairs that go with the other end are named
            {"MATCH (g:Genre)-[:ACTED_IN]->(t:TVShow) RETURN t",
             {acted + "source label :Person, but node has label(s): :Genre"}},
            {"MATCH (p:Person)-[:ACTED_IN]->(g:Genre) RETURN p",
             {acted + "target label :Movie or :TVShow, but node has label(s): :Genre"}},
            {"MATCH (a:Actor)-[:ACTED_IN]->(g:Genre) RETURN a",
             {acted + "target label :Movie, but node has label(s): :Genre"}},
            {"MATCH (x)-[:ACTED_IN]->(g:Genre) RETURN x",
             {acted + "target label :Movie or :TVShow, but node has label(s): :Genre",
              "W201 " + std::string(message_template(DiagnosticCode::UnlabeledFullScan))}},
            // each end fits some pair, never the same one: the target is reported
            {"MATCH (a:Actor)-[:ACTED_IN]->(t:TVShow) RETURN a",
             {acted + "target label :Movie, but node has label(s): :TVShow"}},
            {"MATCH (p:Person)-[:IN_GENRE]->(g:Genre) RETURN p",
             {"E401 Relationship :IN_GENRE expects source label :Actor, :Movie or :TVShow, but node has label(s): "
              ":Person"}},
            // a variable-length relationship is a path: its ends may fit different pairs
            {"MATCH (p:Person)-[:NEXT*2]->(t:TVShow) RETURN p", {}},
            {"MATCH (p:Person)-[:NEXT]->(t:TVShow) RETURN p",
             {"E401 Relationship :NEXT expects target label :Movie, but node has label(s): :TVShow"}},
            {"MATCH (t:TVShow)-[:NEXT*1..3]->(p:Person) RETURN p",
             {"E401 Relationship :NEXT expects source label :Movie or :Person, but node has label(s): :TVShow",
              "E401 Relationship :NEXT expects target label :Movie or :TVShow, but node has label(s): :Person"}},
            {"MATCH (p:Person)-[:NEXT*1..2]->(g:Genre) RETURN p",
             {"E401 Relationship :NEXT expects target label :Movie or :TVShow, but node has label(s): :Genre"}},
        },
        multi_pair_schema());
}

// A type with very many pairs names the first labels and counts the rest,
// so findings stay proportional to the query and the schema, not their product.
TEST(SemanticPatterns, LongListsOfAllowedLabelsAreCut) {
    Schema s;
    s.nodes["Target"] = {};
    // Declared but used in no pair, so :Other fails as a source with E401 and raises no E201.
    s.nodes["Other"] = {};
    std::vector<EndpointPair> pairs;
    // Gives 35 source labels, L10 to L44. Two digits throughout keep text order equal to numeric
    // order, which the loop building the expected message depends on.
    for (int i = 10; i < 45; ++i) {
        std::string label = std::to_string(i);
        label.insert(label.begin(), 'L');
        s.nodes[label] = {};
        pairs.push_back({label, "Target"});
    }
    s.relationships["R"] = RelationshipDef(pairs, {});
    // The first 20 characters, "E401 Relationship :R", are what substr(20) below cuts off in order
    // to put the quoted spelling in their place. Changing this opening means changing that number.
    std::string expected = "E401 Relationship :R expects source label :L10";
    // L10 and these 29 make the 30 labels that are written out; 35 less 30 leaves the "5 other
    // labels" of the ending.
    for (int i = 11; i < 40; ++i) expected += ", :L" + std::to_string(i);
    // Stops at the colon, so that each finding can add the node's label in the spelling its query
    // used.
    expected += " or 5 other labels, but node has label(s): :";
    // The second relationship repeats the first's outcome (remembered for a
    // type with this many pairs) with its own spelling of the names.
    run_cases({{"MATCH (o:Other)-[:R]->(t:Target)<-[:`R`]-(p:`Other`) RETURN o",
                {expected + "Other", "E401 Relationship :`R`" + expected.substr(20) + "`Other`"}},
               {"MATCH (t:Target)<-[:R]-(a:L12)-[:R]->(b:Target) RETURN a", {}}},
              s);
}

// What a later fix of the arrow's direction asks: which pairs fit as written,
// and whether one would with the arrow reversed.
TEST(SemanticPatterns, EndpointFitAsWrittenAndReversed) {
    const Schema s = multi_pair_schema();
    const SemanticValidator v(s);
    const RelationshipDef& def = s.relationships.at("ACTED_IN");
    using Labels = std::vector<AstString>;
    // The flags hold one entry per pair, in declaration order: Person-Movie, Person-TVShow,
    // Actor-Movie.
    const auto as_written = v.fit_endpoints(def, Labels{"Movie"}, Labels{"Person"});
    EXPECT_FALSE(as_written.fits());
    // Movie is the source of none of the three pairs, so no pair can hold as written, whatever the
    // target flags say.
    EXPECT_EQ(as_written.source_ok, (std::vector<bool>{false, false, false}));
    const auto reversed = v.fit_endpoints(def, Labels{"Person"}, Labels{"Movie"});
    EXPECT_TRUE(reversed.fits());
    // Person is the source of the first two pairs, and Movie is the target of the first and third.
    // The first pair has both flags set, and that is what makes fits() true.
    EXPECT_EQ(reversed.source_ok, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(reversed.target_ok, (std::vector<bool>{true, false, true}));
    // Actor fits the third pair alone and TVShow the second alone. Both ends have a match, but in
    // different pairs, so a single relationship does not fit.
    EXPECT_FALSE(v.fit_endpoints(def, Labels{"Actor"}, Labels{"TVShow"}).fits());
    EXPECT_FALSE(v.fit_endpoints(def, Labels{"TVShow"}, Labels{"Actor"}).fits());
    // The same labels as the failing check above. As a chain, the ends may belong to different
    // pairs, so one match at each end is enough.
    EXPECT_TRUE(v.fit_endpoints(def, Labels{"Actor"}, Labels{"TVShow"}, /*chain=*/true).fits());

    // Many labels on a node against many pairs (looked up through a set).
    const RelationshipDef wide(std::vector<EndpointPair>{{"Genre", "Movie"},
                                                         {"Movie", "Genre"},
                                                         {"TVShow", "Genre"},
                                                         {"Actor", "TVShow"},
                                                         {"`Person`", "Genre"}},
                               {});
    // Nine labels, of which Genre and the quoted Actor matter to the pairs. Quotes are not part of
    // a name: `Actor` here must match the plain Actor of the fourth pair.
    const Labels many = {"X1", "X2", "X3", "X4", "X5", "X6", "`Actor`", "X7", "Genre"};
    const auto fit = v.fit_endpoints(wide, many, Labels{"TVShow", "Genre"});
    // Genre matches the first pair and Actor the fourth. Among the targets, TVShow and Genre cover
    // all but the first pair, so the fourth is the one that fits at both ends.
    EXPECT_EQ(fit.source_ok, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(fit.target_ok, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_TRUE(fit.fits());
}

// endpoints_fit answers as fit_endpoints(...).fits() does, for every pairing
// of a few label lists (none, undeclared, one and several declared) in both
// modes, against a type with one pair, several pairs and none.
TEST(SemanticPatterns, EndpointsFitAgreesWithTheFlags) {
    const Schema s = multi_pair_schema();
    const SemanticValidator v(s);
    using Labels = std::vector<AstString>;
    // The mix includes an empty list, an undeclared name, a quoted name and a list with one
    // undeclared and one declared label, because each may be handled specially by one function and
    // must then be handled alike by the other.
    const std::vector<Labels> nodes = {{},           {"Nope"},           {"Person"},          {"Movie"},
                                       {"TVShow"},   {"`Actor`"},        {"Nope", "Movie"},   {"Actor", "Person"},
                                       {"Genre"},    {"Movie", "TVShow"}};
    // Default-constructed, so it has no endpoint pairs at all.
    const RelationshipDef none;
    // Three definitions, ten lists for each end and two modes make 600 comparisons. The flags
    // serve as the reference for the direct yes-or-no answer, so a change to the rules has to be
    // made in both functions.
    for (const RelationshipDef* def : {&s.relationships.at("ACTED_IN"), &s.relationships.begin()->second, &none})
        for (const auto& from : nodes)
            for (const auto& to : nodes)
                for (bool chain : {false, true})
                    EXPECT_EQ(v.endpoints_fit(*def, from, to, chain), v.fit_endpoints(*def, from, to, chain).fits())
                        << (from.empty() ? "-" : from[0]) << " -> " << (to.empty() ? "-" : to[0]) << " chain " << chain;
}

// A label or type repeated in one pattern is one name: its property and
// endpoint checks run once, so findings grow with the query, not with its
// square (unknown names are still reported at every occurrence).
TEST(SemanticPatterns, RepeatedLabelsAndTypesAreCheckedOnce) {
    // `Person` in quotes counts as the same name as Person, so three spellings give one E301, and
    // later one E303 for p.zzzzz. The same holds for relationship types and their endpoint check.
    // The last row is the contrast: an unknown label is reported each time it is written.
    run_cases(
        {
            {"MATCH (p:Person:Person:`Person` {qqqqq: 1}) RETURN p.zzzzz",
             {"E301 Unknown property 'qqqqq' for node label :Person",
              "E303 Unknown property 'zzzzz' on variable 'p' with label :Person"}},
            {"MATCH (m:Movie)-[r:KNOWS|KNOWS|`KNOWS` {qqqqq: 1}]->(b:Person) RETURN b",
             {"E302 Unknown property 'qqqqq' for relationship type :KNOWS",
              "E401 Relationship :KNOWS expects source label :Person, but node has label(s): :Movie"}},
            {"MATCH (p:Persn:Persn) RETURN p",
             {"E201 Unknown node label: :Persn, did you mean :Person?",
              "E201 Unknown node label: :Persn, did you mean :Person?"}},
        },
        movie_schema());

    // thousands of distinct labels on one variable: each is kept once
    std::string query = "MATCH (n:Person";
    // The remainder makes every label from L0 to L9999 occur exactly twice in the 20000 that are
    // appended.
    for (int i = 0; i < 20000; ++i) query.append(":L").append(std::to_string(i % 10000));
    query += ") RETURN n";
    auto parsed = parse(query);
    ASSERT_TRUE(parsed);
    const Schema schema = movie_schema();
    // Uses the validator directly, since analyse returns the log alone and the variable's
    // collected labels have to be read from the scope.
    SemanticValidator v(schema);
    v.validate_regular_query(std::get<RegularQuery>(parsed->node));
    // Checked before at() is called, so a missing variable ends the test with a clear message and
    // not with an exception.
    ASSERT_TRUE(v.scope().contains("n"));
    // 10000 distinct labels plus Person; the second round of L0 to L9999 adds nothing.
    EXPECT_EQ(v.scope().at("n").size(), 10001u);
    EXPECT_EQ(v.log().messages(MessageList::Errors).size(), 20000u);  // one E201 per occurrence
}

// Repeated projection names are found alike among a few items and among
// more than are compared one by one.
TEST(SemanticClauses, DuplicateProjectionNamesInLongLists) {
    const auto e502 = [](const std::string& name) {
        return "E502 Duplicate projection name '" + name + "' in RETURN/WITH";
    };
    // Each query gets three more items than this, so the lists have 6, 19, 20 and 43 projections.
    for (int items : {3, 16, 17, 40}) {
        std::string query = "MATCH (n:Person) RETURN ";
        for (int i = 0; i < items; ++i) query += "n.name AS a" + std::to_string(i) + ", ";
        // Three repeats after the distinct names: the first one, the last one, then the first
        // again. Finding both ends of the list shows that the lookup covers the whole of it.
        query += "n.age AS a0, n.age AS a" + std::to_string(items - 1) + ", 1 AS a0";
        // In query order. a0 occurs three times and is therefore reported twice, on either side of
        // the last name.
        const std::vector<std::string> expected{e502("a0"), e502("a" + std::to_string(items - 1)), e502("a0")};
        EXPECT_EQ(findings(query, movie_schema()), expected) << query;
    }
}

// W101 and W201 come at most once per MATCH, so three unconnected patterns give one W101, while
// W202 is raised for each unbounded relationship. A WHERE silences W201 but not the other two. A
// label given in another pattern of the same MATCH does not help: in (a:Person),
// (a)-[:ACTED_IN]->(m:Movie) the second pattern starts with a bare (a) and gets W201.
TEST(SemanticPatterns, MatchWarnings) {
    // Taken from message_template, so the rows check which warnings appear and in what order, not
    // their wording.
    const std::string w101 = "W101 " + std::string(message_template(DiagnosticCode::CartesianProduct));
    const std::string w201 = "W201 " + std::string(message_template(DiagnosticCode::UnlabeledFullScan));
    const std::string w202 = "W202 " + std::string(message_template(DiagnosticCode::UnboundedVarLength));
    // Patterns that share a variable are connected and give no W101. A variable bound by an
    // earlier MATCH does not connect them: (a), (b:Movie) still warns. CREATE raises none of these
    // warnings.
    run_cases(
        {
            {"MATCH (a:Person), (b:Movie) RETURN a, b", {w101}},
            {"MATCH (a:Person), (b:Movie), (c:Genre) RETURN a, b, c", {w101}},
            {"MATCH (a:Person), (a)-[:ACTED_IN]->(m:Movie) RETURN m", {w201}},
            {"MATCH (a:Person), (a)-[:ACTED_IN]->(m:Movie) WHERE m.released > 1 RETURN m", {}},
            {"MATCH (a:Person), (:Movie) RETURN a", {w101}},
            {"MATCH (a:Person) MATCH (a), (b:Movie) WHERE a.age > 1 RETURN b", {w101}},
            {"MATCH (n) RETURN n", {w201}},
            {"MATCH (n) WHERE n.x = 1 RETURN n", {}},
            {"OPTIONAL MATCH (a:Person)-->(b) RETURN a, b", {w201}},
            {"MATCH (a:Person)-[:KNOWS*]->(b:Person) RETURN b", {w202}},
            {"MATCH (a:Person)-[:KNOWS*2..]->(b:Person) WHERE a.age > 1 RETURN b", {w202}},
            {"MATCH (a:Person)-[:KNOWS*1..3]->(b:Person)-[:KNOWS*2]->(c:Person) RETURN c", {}},
            {"MATCH (a), (b)-[*]->(c)-[*2..]->(d) RETURN a", {w101, w201, w202, w202}},
            {"CREATE (a), (b)", {}},
        },
        movie_schema());
}

TEST(SemanticExpressions, FunctionCalls) {
    // An unknown function is a warning, as it may be user-defined, and its arguments are still
    // checked: my.util.join(zz) also reports zz.
    const std::string w103 = "W103 Unknown function my.util.join(); if this is a user-defined function, ignore this warning";
    // Function names match in any case, and messages repeat the query's spelling, as in Round().
    // For one call the order is argument count, then DISTINCT, then the arguments themselves,
    // which the substring(DISTINCT zz) row shows. percentileCont gives two E601 because each of
    // its two string arguments is reported.
    run_cases(
        {
            {"MATCH (n:Person) RETURN toLower(n.name) AS a, TOLOWER(n.name) AS b", {}},
            {"RETURN my.util.join(['a'], ',') AS j", {w103}},
            {"RETURN my.util.join(zz) AS j", {w103, unbound("zz")}},
            {"RETURN substring('abc') AS s", {"E603 Function substring() expects 2-3 argument(s), got 1"}},
            {"RETURN coalesce() AS c", {"E603 Function coalesce() expects at least 1 argument(s), got 0"}},
            {"RETURN coalesce(1, 2, 3, 4, 5) AS c", {}},
            {"RETURN rand(1) AS r", {"E603 Function rand() expects 0 argument(s), got 1"}},
            {"RETURN Round(1, 2, 3) AS r", {"E603 Function Round() expects 1-2 argument(s), got 3"}},
            {"RETURN sum('x') AS s", {"E601 Aggregate function sum() received a string literal; expected a numeric expression"}},
            {"RETURN percentileCont('a', 'b') AS p",
             {"E601 Aggregate function percentileCont() received a string literal; expected a numeric expression",
              "E601 Aggregate function percentileCont() received a string literal; expected a numeric expression"}},
            {"RETURN count('x') AS c, min('a') AS m", {}},
            {"MATCH (n:Person) RETURN sum(DISTINCT n.age) AS s", {}},
            {"MATCH (n:Person) RETURN toUpper(DISTINCT n.name) AS u",
             {"W104 DISTINCT is used with non-aggregate function toUpper(); DISTINCT only has meaning with aggregate "
              "functions"}},
            {"RETURN substring(DISTINCT zz) AS s",
             {"E603 Function substring() expects 2-3 argument(s), got 1",
              "W104 DISTINCT is used with non-aggregate function substring(); DISTINCT only has meaning with aggregate "
              "functions",
              unbound("zz")}},
            {"RETURN date() AS d, datetime('2020') AS t, pi() AS p, exists(1) AS e", {}},
            {"MATCH (n:Person) RETURN CASE n.agee WHEN 1 THEN zz ELSE n.name END AS c",
             {"E303 Unknown property 'agee' on variable 'n' with label :Person, did you mean .age?", unbound("zz")}},
            {"MATCH (n:Person) RETURN n[zz], n.name[0 .. yy], {a: ww} AS m",
             {unbound("zz"), unbound("yy"), unbound("ww")}},
            {"RETURN nope.name AS x", {unbound("nope")}},
        },
        movie_schema());
}

TEST(SemanticExpressions, ContainsAggregateLooksOnlyWhereAllowed) {
    const Schema schema = movie_schema();
    struct AggCase {
        const char* expr;
        bool expected;
    };
    // The search goes into operators, lists, maps, the base of an index, CASE and function
    // arguments, even those of unknown functions. It stays out of comprehensions, quantifiers,
    // reduce and slice bounds, so an aggregate there is not seen.
    const AggCase cases[] = {
        {"count(*) + 1", true},         {"[1, sum(1)]", true},          {"{a: avg(1)}", true},
        {"collect(1)[0]", true},        {"NOT max(1)", true},           {"toLower(min('a'))", true},
        {"my.fn(count(1))", true},      {"CASE WHEN count(1) > 1 THEN 1 END", true},
        {"[x IN collect(1) | x]", false}, {"any(x IN [1] WHERE count(x) > 1)", false},
        {"reduce(s = 0, x IN collect(1) | s)", false}, {"[1, 2][0 .. count(1)]", false},
        {"toLower('a')", false},        {"$p", false},
    };
    for (const auto& c : cases) {
        // The expression is wrapped in a RETURN because parse takes whole queries; the alias has
        // no effect on the answer.
        auto parsed = parse(std::string("RETURN ") + c.expr + " AS x");
        ASSERT_TRUE(parsed) << c.expr;
        // std::get throws if the query has another shape, so these cases must remain a single
        // RETURN without WITH or UNION.
        const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(parsed->node).first.node);
        // A fresh validator for each case, asked directly without a validation run, so no scope or
        // log from an earlier case can affect the answer.
        SemanticValidator validator(schema);
        EXPECT_EQ(validator.contains_aggregate(single.return_clause->items.at(0).expression), c.expected) << c.expr;
    }
}

TEST(SemanticDiagnostics, SuggestionsCarryTheFix) {
    // Holds five mistakes but yields four findings: nmae sits on the unknown :Persn, so it has
    // nothing to be checked against. SET q:Movi does not change what is known of q, and q.agee is
    // still compared with the properties of :Person.
    auto parsed = parse(
        "MATCH (p:Persn {nmae: 'x'})-[r:KNOW]->(q:Person) SET q:Movi RETURN q.agee");
    ASSERT_TRUE(parsed);
    const DiagnosticLog log = analyse(*parsed, movie_schema());
    // Must be an ASSERT, because the loop below indexes four entries without checking.
    ASSERT_EQ(log.diagnostics.size(), 4u);
    struct Expected {
        DiagnosticCode code;
        Suggestion suggestion;
    };
    // In the order raised: the pattern, then SET, then RETURN. Labels and types carry their colon
    // in both texts, whereas property names stand bare.
    const Expected expected[] = {
        {DiagnosticCode::UnknownNodeLabel, {":Persn", ":Person", "Replace :Persn with :Person"}},
        {DiagnosticCode::UnknownRelType, {":KNOW", ":KNOWS", "Replace :KNOW with :KNOWS"}},
        {DiagnosticCode::UnknownNodeLabelInSet, {":Movi", ":Movie", "Replace :Movi with :Movie"}},
        {DiagnosticCode::UnknownNodePropertyOnVar, {"agee", "age", "Replace property 'agee' with 'age'"}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.diagnostics[i].code, expected[i].code) << i;
        EXPECT_EQ(log.diagnostics[i].suggestion, expected[i].suggestion) << i;
    }
    // the inline map is not checked because the only label is unknown
    auto parsed2 = parse("MATCH (p:Person {nmae: 'x'}) RETURN p");
    ASSERT_TRUE(parsed2);
    const DiagnosticLog log2 = analyse(*parsed2, movie_schema());
    // With a declared label the inline map is checked, and nmae becomes the one finding. The size
    // is asserted first because the next line reads element 0.
    ASSERT_EQ(log2.diagnostics.size(), 1u);
    EXPECT_EQ(log2.diagnostics[0].suggestion, (Suggestion{"nmae", "name", "Replace property 'nmae' with 'name'"}));
}

TEST(SemanticSchemas, EmptyAndUnusualSchemas) {
    // With nothing declared, every name in the pattern is unknown and no suggestion is possible.
    // The inline properties and n.name stay silent, since no known label or type remains to check
    // them against.
    run_cases({{"MATCH (n:Person {name: 'x'})-[:KNOWS {w: 1}]->(m:Movie) RETURN n.name",
                {"E201 Unknown node label: :Person", "E211 Unknown relationship type: :KNOWS",
                 "E201 Unknown node label: :Movie"}}},
              Schema{});

    Schema odd;
    odd.nodes[""] = {""};
    odd.nodes["a b"] = {"first name"};
    odd.nodes["Ünïcode"] = {"clé"};
    odd.nodes["Uni"] = {"clé"};
    // Adds L0 to L2999, each with a single property of the same number, so p17 is valid on :L17
    // and unknown on :L18, where p18 is the one candidate.
    for (int i = 0; i < 3000; ++i) {
        const std::string number = std::to_string(i);
        std::string label = "L", key = "p";
        odd.nodes[label.append(number)] = {key.append(number)};
    }
    // Neither end has to be a label that real nodes carry: Nowhere is not declared in this schema,
    // and the messages print the endpoint names just as they are stored.
    odd.relationships["R"] = RelationshipDef{"Nowhere", "", {}};
    // Non-ASCII names work like others but count as needing quotes, so the suggestion is written
    // .`clé` while the message shows the typed name as the query had it.
    run_cases(
        {
            // names that are not plain identifiers are reached by quoting them
            {"MATCH (n:`a b` {`first name`: 1}) RETURN n.`first name`", {}},
            {"MATCH (n:`Ünïcode`) RETURN n.`clé`", {}},
            {"MATCH (n:`a c`) RETURN n", {"E201 Unknown node label: :`a c`, did you mean :`a b`?"}},
            // and suggested quoted, so that the fix stays valid
            {"MATCH (n:Uni {clef: 1}) RETURN n.cle",
             {"E301 Unknown property 'clef' for node label :Uni, did you mean .`clé`?",
              "E303 Unknown property 'cle' on variable 'n' with label :Uni, did you mean .`clé`?"}},
            {"MATCH (n:`Ünïcod`) RETURN n", {"E201 Unknown node label: :`Ünïcod`, did you mean :`Ünïcode`?"}},
            {"MATCH (n:L17)-[:R]->(m:L18) RETURN n.p17, m.p17",
             {"E401 Relationship :R expects source label :Nowhere, but node has label(s): :L17",
              "E401 Relationship :R expects target label :, but node has label(s): :L18",
              "E303 Unknown property 'p17' on variable 'm' with label :L18, did you mean .p18?"}},
            // L999, L1999 and L2999 are all two edits away; L1999 comes first by bytes
            {"MATCH (n:L99999) RETURN n", {"E201 Unknown node label: :L99999, did you mean :L1999?"}},
        },
        odd);
}

TEST(SemanticEntry, StandaloneCallIsNotAnalysed) {
    // The argument is an unbound variable, which inside a regular query would raise E501. The
    // empty log therefore shows that a standalone call is passed over entirely.
    CypherQuery query{ProcedureCall{"db.labels", {Expr{Expr::Variable{"unbound"}}}, {}}};
    const DiagnosticLog log = analyse(query, movie_schema());
    EXPECT_TRUE(log.diagnostics.empty());
}

TEST(SemanticEntry, VeryDeepHandBuiltTreesDoNotExhaustTheStack) {
    // Deeper than anything the parser builds: the walk stops at its depth
    // limit instead of recursing without bound.
    Expr deep{Expr::Variable{"x"}};
    // Each turn moves the tree built so far into a new Not node, so wrapping takes constant time
    // and no deep copy is made.
    for (int i = 0; i < 50000; ++i) deep = Expr{Expr::Not{Box<Expr>(std::move(deep))}};
    SinglePartQuery single;
    // return_clause is optional and has to be given a value before items can be added through it.
    single.return_clause = ReturnClause{};
    // The tree is moved in, because copying it would itself recurse through 50000 levels.
    single.return_clause->items.push_back(ReturnItem{std::move(deep), std::string("v")});
    CypherQuery query{RegularQuery{SingleQuery{std::move(single)}, {}}};
    const DiagnosticLog log = analyse(query, movie_schema());
    EXPECT_TRUE(log.diagnostics.empty());  // the unbound x lies beyond the depth limit
    // Unwind iteratively so the test itself does not recurse 50000 levels deep.
    auto& regular = std::get<RegularQuery>(query.node);
    auto& items = std::get<SinglePartQuery>(regular.first.node).return_clause->items;
    // Takes the tree out of the query, so that the query's own destructor has no deep chain left
    // to follow.
    Expr cur = std::move(items[0].expression);
    while (auto* n = std::get_if<Expr::Not>(&cur.node)) {
        // The operand is moved out to a separate object first. It lives inside cur, so assigning
        // it to cur directly would destroy the node while it was still being read.
        Expr next = std::move(*n->operand);
        cur = std::move(next);
    }
}

// The counterpart of the test above: 500 levels are still walked to the end, so the depth limit
// lies somewhere between 500 and 50000 and must not drop below what this tree needs.
TEST(SemanticEntry, ShallowerThanLimitStillReported) {
    Expr deep{Expr::Variable{"x"}};
    for (int i = 0; i < 500; ++i) deep = Expr{Expr::Not{Box<Expr>(std::move(deep))}};
    SinglePartQuery single;
    single.return_clause = ReturnClause{};
    single.return_clause->items.push_back(ReturnItem{std::move(deep), std::string("v")});
    CypherQuery query{RegularQuery{SingleQuery{std::move(single)}, {}}};
    const DiagnosticLog log = analyse(query, movie_schema());
    // The message list holds bare texts without the code prefix that findings adds. Comparing
    // whole vectors also shows that the variable is reported once.
    EXPECT_EQ(log.messages(MessageList::Errors), std::vector<std::string_view>{"Variable 'x' is not bound in this scope"});
}

}  // namespace
}  // namespace graphvet
