// E746: a typed key compared with a literal it can never match. Each wrong
// query stands next to the closest correct one, which must pass.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// Builds the schema shared by the tests below. Keys are listed per label or relationship type,
// while their value types sit in separate fact tables, so a key can be known without having a
// type.
Schema typed_schema() {
    Schema s;
    s.nodes["Order"] = {"freight", "orderID"};
    s.nodes["Product"] = {"unitPrice", "discontinued", "productName"};
    s.nodes["Person"] = {"born", "name"};
    s.nodes["Movie"] = {"released", "tagline"};
    // The arguments are the start label, the end label and the relationship's own keys, matching
    // the direction used in the queries: (:Order)-[:ORDERS]->(:Product).
    s.relationships["ORDERS"] = RelationshipDef("Order", "Product", {"quantity"});
    s.relationships["ACTED_IN"] = RelationshipDef("Person", "Movie", {"roles"});
    // The fact tables start out empty, so indexing by owner and key creates the entry whose type
    // is then set.
    const auto type = [](FactTable& table, const char* owner, const char* key, const char* name) {
        table[owner][key].type = name;
    };
    // Both Order keys hold text although their values look like numbers, which makes comparing
    // them with a bare number the typical mistake in the cases below.
    type(s.node_facts, "Order", "freight", "STRING");
    type(s.node_facts, "Order", "orderID", "STRING");
    // A FLOAT key may still be compared with an integer literal: `p.unitPrice > 20` has to pass,
    // while `p.unitPrice > '20'` is reported.
    type(s.node_facts, "Product", "unitPrice", "FLOAT");
    type(s.node_facts, "Product", "discontinued", "BOOLEAN");
    type(s.node_facts, "Product", "productName", "STRING");
    type(s.node_facts, "Person", "born", "INTEGER");
    type(s.node_facts, "Person", "name", "STRING");
    // With no entry for tagline there is nothing to contradict, so `m.tagline = 5` must not raise
    // E746.
    type(s.node_facts, "Movie", "released", "INTEGER");  // tagline has no type
    type(s.rel_facts, "ORDERS", "quantity", "INTEGER");
    // The type text appears in the message as written here, element type included.
    type(s.rel_facts, "ACTED_IN", "roles", "LIST<STRING>");
    return s;
}

// Picks out the diagnostics of severity Error, in their original order. The pointers refer into
// r.diagnostics, so the result has to outlive them; callers that read through them keep it in a
// named variable.
std::vector<const ValidationDiagnostic*> errors(const ValidationResult& r) {
    std::vector<const ValidationDiagnostic*> out;
    for (const auto& d : r.diagnostics) {
        if (d.severity == Severity::Error) out.push_back(&d);
    }
    return out;
}

// Each wrong query must give exactly one error, E746, with the full message text, and its correct
// counterpart must give no error. Where a fix is expected, it is also applied and the outcome
// validated again.
TEST(TypedKeys, ComparisonsThatNeverHoldNextToTheirCorrectForm) {
    struct Case {
        std::string wrong;
        // The ending depends on the clause that holds the filter: a MATCH or OPTIONAL MATCH finds
        // nothing, whereas a WITH keeps no row.
        std::string message;
        // Empty when no suggestion may be offered. A STRING property ordered against, equated with
        // or looked up among numbers gets toFloat, even for integer literals, and an INTEGER
        // property before STARTS WITH gets toString. Property maps and string literals compared
        // with numeric properties by < or > get none.
        std::optional<std::string> fix;  // what the fix writes in place of the property
        // Not necessarily the fixed query: for orderID the fix wraps the property in toFloat,
        // while the correct form here quotes the number as '10248'.
        std::string correct;
    };
    // For a list after IN, the message names the kind of the first element: [1, 2.5] is reported
    // as "an integer".
    const std::vector<Case> cases = {
        {"MATCH (o:Order) WHERE o.freight > 100 RETURN o",
         "Property 'freight' of :Order holds STRING values, never an integer: `o.freight > 100` never holds, so the "
         "MATCH finds nothing",
         "toFloat(o.freight)", "MATCH (o:Order) WHERE toFloat(o.freight) > 100 RETURN o"},
        {"MATCH (o:Order) WHERE o.orderID = 10248 AND o.freight IS NOT NULL RETURN o",
         "Property 'orderID' of :Order holds STRING values, never an integer: `o.orderID = 10248` never holds, so "
         "the MATCH finds nothing",
         "toFloat(o.orderID)", "MATCH (o:Order) WHERE o.orderID = '10248' AND o.freight IS NOT NULL RETURN o"},
        {"MATCH (o:Order) WHERE o.freight IN [1, 2.5] RETURN o",
         "Property 'freight' of :Order holds STRING values, never an integer: `o.freight IN [1, 2.5]` never holds, "
         "so the MATCH finds nothing",
         "toFloat(o.freight)", "MATCH (o:Order) WHERE o.freight IN ['1', '2.5'] RETURN o"},
        {"MATCH (p:Product) WHERE p.unitPrice > '20' RETURN p",
         "Property 'unitPrice' of :Product holds FLOAT values, never a string: `p.unitPrice > '20'` never holds, so "
         "the MATCH finds nothing",
         std::nullopt, "MATCH (p:Product) WHERE p.unitPrice > 20 RETURN p"},
        {"MATCH (p:Product) WHERE p.discontinued = 'true' RETURN p",
         "Property 'discontinued' of :Product holds BOOLEAN values, never a string: `p.discontinued = 'true'` never "
         "holds, so the MATCH finds nothing",
         std::nullopt, "MATCH (p:Product) WHERE p.discontinued = true RETURN p"},
        {"MATCH (p:Person) WHERE p.born STARTS WITH '19' RETURN p",
         "Property 'born' of :Person holds INTEGER values, never a string: `p.born STARTS WITH '19'` never holds, so "
         "the MATCH finds nothing",
         "toString(p.born)", "MATCH (p:Person) WHERE toString(p.born) STARTS WITH '19' RETURN p"},
        {"MATCH (p:Person) WHERE p.name CONTAINS 5 RETURN p",
         "Property 'name' of :Person holds STRING values, never an integer: `p.name CONTAINS 5` never holds, so the "
         "MATCH finds nothing",
         std::nullopt, "MATCH (p:Person) WHERE p.name CONTAINS '5' RETURN p"},
        {"MATCH (p:Person) WHERE '1960' < p.born RETURN p",
         "Property 'born' of :Person holds INTEGER values, never a string: `'1960' < p.born` never holds, so the "
         "MATCH finds nothing",
         std::nullopt, "MATCH (p:Person) WHERE 1960 < p.born RETURN p"},
        {"MATCH (:Person)-[r:ACTED_IN]->(m:Movie) WHERE r.roles = 'Neo' RETURN m",
         "Property 'roles' of :ACTED_IN holds LIST<STRING> values, never a string: `r.roles = 'Neo'` never holds, so "
         "the MATCH finds nothing",
         std::nullopt, "MATCH (:Person)-[r:ACTED_IN]->(m:Movie) WHERE 'Neo' IN r.roles RETURN m"},
        {"MATCH (o:Order) WITH o WHERE o.freight >= 1.5 RETURN o",
         "Property 'freight' of :Order holds STRING values, never a float: `o.freight >= 1.5` never holds, so the "
         "WITH keeps no row",
         "toFloat(o.freight)", "MATCH (o:Order) WITH o WHERE toFloat(o.freight) >= 1.5 RETURN o"},
        {"MATCH (p:Product) OPTIONAL MATCH (o:Order)-[:ORDERS]->(p) WHERE o.freight < -5 RETURN p, o",
         "Property 'freight' of :Order holds STRING values, never an integer: `o.freight < -5` never holds, so the "
         "OPTIONAL MATCH finds nothing",
         "toFloat(o.freight)", "MATCH (p:Product) OPTIONAL MATCH (o:Order)-[:ORDERS]->(p) WHERE toFloat(o.freight) < -5 RETURN p, o"},
        // A node written again without labels keeps its labels.
        {"MATCH (o:Order) MATCH (o)-[:ORDERS]->(p) WHERE o.freight = 3 RETURN p",
         "Property 'freight' of :Order holds STRING values, never an integer: `o.freight = 3` never holds, so the "
         "MATCH finds nothing",
         "toFloat(o.freight)", "MATCH (o:Order) MATCH (o)-[:ORDERS]->(p) WHERE toFloat(o.freight) = 3 RETURN p"},
        // Property maps of MATCH patterns.
        {"MATCH (o:Order {freight: 100}) RETURN o",
         "Property 'freight' of :Order holds STRING values, never an integer: `{freight: 100}` never holds, so the "
         "MATCH finds nothing",
         std::nullopt, "MATCH (o:Order {freight: '100'}) RETURN o"},
        {"MATCH (:Order)-[d:ORDERS {quantity: '5'}]->(:Product) RETURN d",
         "Property 'quantity' of :ORDERS holds INTEGER values, never a string: `{quantity: '5'}` never holds, so the "
         "MATCH finds nothing",
         std::nullopt, "MATCH (:Order)-[d:ORDERS {quantity: 5}]->(:Product) RETURN d"},
    };
    // The dialect has to be set explicitly, because the same mistakes pass under default options,
    // as the next test shows.
    const Graphvet vet(typed_schema(), ValidatorOptions{.dialect = Dialect::Neo4j});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong);
        // Kept in a variable because found holds pointers into its diagnostics.
        const ValidationResult wrong = vet.validate(c.wrong);
        const auto found = errors(wrong);
        // Stops the test here if the count is wrong, since the checks below read found[0].
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(code_string(found[0]->code), "E746");
        EXPECT_EQ(found[0]->message, c.message);
        // Compares presence in both directions, so an unexpected suggestion fails just as a
        // missing one does.
        EXPECT_EQ(found[0]->suggestion.has_value(), c.fix.has_value());
        if (c.fix) {
            // The fix wraps the property and nothing else, and the fixed query passes.
            EXPECT_EQ(found[0]->suggestion->replacement, *c.fix);
            std::string expected = c.wrong;
            const std::string& original = found[0]->suggestion->original;
            // Rebuilds the fixed query by hand. With `o.freight` as the original, `WHERE o.freight
            // > 100` becomes `WHERE toFloat(o.freight) > 100` and the rest stays untouched. An
            // original that does not occur in the query makes replace throw, which fails the test.
            expected.replace(expected.find(original), original.size(), *c.fix);
            ASSERT_EQ(wrong.fixed_query, expected);
            EXPECT_TRUE(errors(vet.validate(expected)).empty());
        }
        const ValidationResult correct = vet.validate(c.correct);
        // The conditional keeps element 0 from being read when there are no errors.
        EXPECT_TRUE(errors(correct).empty()) << (errors(correct).empty() ? "" : errors(correct)[0]->message);
    }
}

// Guards against false alarms: a mismatch may be reported only if it alone empties the result. In
// `o.freight > 100 OR o.orderID = '1'` the second half can still let rows through, and in `IN
// ['1', 2]` the string element can still match.
TEST(TypedKeys, OnlyWhereTheComparisonAloneDecides) {
    const std::vector<std::string> queries = {
        // Under OR or NOT, or outside a filter, the comparison decides nothing alone.
        "MATCH (o:Order) WHERE o.freight > 100 OR o.orderID = '1' RETURN o",
        "MATCH (o:Order) WHERE NOT o.freight = 100 RETURN o",
        "MATCH (o:Order) RETURN o.freight > 100 AS big",
        // <> holds for every value of another type.
        "MATCH (o:Order) WHERE o.freight <> 100 RETURN o",
        // A key without a type, a parameter, a label expression that may
        // mean another label, a write.
        "MATCH (m:Movie) WHERE m.tagline = 5 RETURN m",
        "MATCH (o:Order) WHERE o.freight > $limit RETURN o",
        "MATCH (n:Order|Product) WHERE n.freight > 100 RETURN n",
        "CREATE (o:Order {freight: 100}) RETURN o",
        // Numbers of either kind meet.
        "MATCH (p:Product) WHERE p.unitPrice > 20 AND p.unitPrice < 30.5 RETURN p",
        "MATCH (o:Order) WHERE o.freight IN ['1', 2] RETURN o",
    };
    const Graphvet vet(typed_schema(), ValidatorOptions{.dialect = Dialect::Neo4j});
    for (const auto& q : queries) {
        SCOPED_TRACE(q);
        const ValidationResult result = vet.validate(q);
        // Only E746 is ruled out; a query may raise other errors without failing this test.
        for (const auto* d : errors(result)) EXPECT_NE(code_string(d->code), "E746") << d->message;
    }
    // The rule belongs to the neo4j dialect and to schemas that know types.
    const std::string wrong = "MATCH (o:Order) WHERE o.freight > 100 RETURN o";
    // Default options leave the query valid, although the same text is the first wrong case of the
    // previous test.
    EXPECT_TRUE(Graphvet(typed_schema()).validate(wrong).is_valid);
    Schema untyped = typed_schema();
    // Clearing both fact tables removes just the types. Labels and keys stay known, so the query
    // has to pass for lack of types and not because the schema is empty.
    untyped.node_facts.clear();
    untyped.rel_facts.clear();
    EXPECT_TRUE(Graphvet(untyped, ValidatorOptions{.dialect = Dialect::Neo4j}).validate(wrong).is_valid);
}

// A key's type may come from a label the query does not mention, when the schema says that nodes
// with that label also carry the one written.
TEST(TypedKeys, TypesComeFromEveryLabelTheNodeMayCarry) {
    Schema s = typed_schema();
    // Only Stream has followers; User does not list the key, so its type can be found only through
    // the implied label.
    s.nodes["Stream"] = {"followers"};
    s.nodes["User"] = {"name"};
    s.node_facts["Stream"]["followers"].type = "INTEGER";
    // Every Stream is also a User. The reverse does not hold, so a node matched as :User may or
    // may not be a Stream.
    s.set_implied({{"Stream", {"User"}}});
    const Graphvet vet(s, ValidatorOptions{.dialect = Dialect::Neo4j});
    // A User may be a Stream, whose followers are integers.
    const ValidationResult result = vet.validate("MATCH (u:User) WHERE u.followers > '10' RETURN u");
    const auto found = errors(result);
    ASSERT_EQ(found.size(), 1u);
    // The first 59 characters run up to and including "never". They show that the message names
    // :Stream, the label that owns the type, and not the :User written in the query.
    EXPECT_EQ(found[0]->message.substr(0, 59), "Property 'followers' of :Stream holds INTEGER values, never");
    // Compared with an integer the query is fully valid, so reading a Stream key through :User is
    // accepted in itself.
    EXPECT_TRUE(vet.validate("MATCH (u:User) WHERE u.followers > 10 RETURN u").is_valid);
}

}  // namespace
}  // namespace graphvet
