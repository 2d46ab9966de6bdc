// Source spans: where the tree says each name and arrow piece was written,
// which place each diagnostic points at, and fixes that edit only those places.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parser/parse.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// Spans are byte offsets into the query text, start plus length. The returned view borrows from
// the query, so the string must outlive it. substr throws if the start lies beyond the end of the
// text, but quietly shortens a length that runs past it.
std::string_view at(std::string_view query, SourceSpan span) { return query.substr(span.start, span.size()); }

// Unwraps a query to its first single part. std::get throws when the tree holds another
// alternative, so a query of the wrong shape fails the test here. The result is a reference into
// q, so the parsed query has to stay alive while it is used.
const SinglePartQuery& single_part(const CypherQuery& q) {
    return std::get<SinglePartQuery>(std::get<RegularQuery>(q.node).first.node);
}

TEST(TreeSpans, EveryNameOccurrenceCoversItsTextAsWritten) {
    // One query gathers the places where a name can be written, and the checks below walk the tree
    // in source order. The key nam and the string 'nam' share their spelling, while titel and
    // title differ, so adjust the expectations along with the text.
    const std::string query =
        "MATCH p = (a:Movi:`My Label` {nam: 'nam'})<-[r:ACTED_IN|:`DIRECTED` {roles: 1}]-(m) "
        "WHERE a.titel = m.name "
        "SET a:Foo, a.x.y = 1, a += {}, m = {} "
        "REMOVE m:Bar, m.z "
        "RETURN a.title AS t, [x IN r.xs | x] AS xs";
    auto parsed = parse(query);
    ASSERT_TRUE(parsed) << parsed.error().display();
    const SinglePartQuery& q = single_part(*parsed);

    const auto& match = std::get<ReadingClause::Match>(q.reading_clauses[0].node);
    const PatternPart& part = match.pattern[0];
    EXPECT_EQ(at(query, part.variable_span), "p");
    const NodePattern& a = part.element.start;
    EXPECT_EQ(at(query, a.variable_span), "a");
    // The size is asserted, not merely expected, because the indexing below would run out of range
    // if a label had no span.
    ASSERT_EQ(a.label_spans.size(), 2u);
    EXPECT_EQ(at(query, a.label_spans[0]), "Movi");
    // The span of a quoted name takes in its backticks, so text written over the span replaces the
    // quotes as well.
    EXPECT_EQ(at(query, a.label_spans[1]), "`My Label`");
    const auto& node_map = std::get<MapOrParam::Map>(a.properties->node).entries;
    EXPECT_EQ(at(query, node_map[0].key_span), "nam");
    const RelationshipPattern& r = part.element.chain[0].relationship;
    EXPECT_EQ(at(query, r.variable_span), "r");
    ASSERT_EQ(r.rel_type_spans.size(), 2u);
    // Spans leave out the separators: neither the colon before ACTED_IN nor the |: before the
    // second type belongs to a name.
    EXPECT_EQ(at(query, r.rel_type_spans[0]), "ACTED_IN");
    EXPECT_EQ(at(query, r.rel_type_spans[1]), "`DIRECTED`");
    EXPECT_EQ(at(query, std::get<MapOrParam::Map>(r.properties->node).entries[0].key_span), "roles");
    EXPECT_EQ(at(query, part.element.chain[0].node.variable_span), "m");

    // In a.titel the key and the variable are separate nodes: the property carries the span of
    // titel, and its target carries the span of a.
    const auto& eq = std::get<Expr::Eq>(match.where_expr->node);
    const auto& left = std::get<Expr::Property>(eq.left->node);
    EXPECT_EQ(at(query, left.key_span), "titel");
    EXPECT_EQ(at(query, std::get<Expr::Variable>(left.target->node).span), "a");

    // The items keep the order of the SET clause: 0 adds a label, 1 assigns a.x.y, 2 merges with
    // +=, 3 replaces with =. Each std::get therefore also checks which kind of item was parsed.
    const auto& set = std::get<UpdatingClause::Set>(q.updating_clauses[0].node).items;
    const auto& labels = std::get<SetItem::Labels>(set[0].node);
    EXPECT_EQ(at(query, labels.variable_span), "a");
    EXPECT_EQ(at(query, labels.label_spans.at(0)), "Foo");
    const auto& prop = std::get<SetItem::Property>(set[1].node).property;
    EXPECT_EQ(at(query, prop.variable_span), "a");
    // A nested path is one variable plus one key span for each step, so a.x.y gives a, then x and
    // y.
    ASSERT_EQ(prop.key_spans.size(), 2u);
    EXPECT_EQ(at(query, prop.key_spans[0]), "x");
    EXPECT_EQ(at(query, prop.key_spans[1]), "y");
    EXPECT_EQ(at(query, std::get<SetItem::MergeProperties>(set[2].node).variable_span), "a");
    EXPECT_EQ(at(query, std::get<SetItem::ReplaceProperties>(set[3].node).variable_span), "m");

    const auto& remove = std::get<UpdatingClause::Remove>(q.updating_clauses[1].node).items;
    EXPECT_EQ(at(query, std::get<RemoveItem::Labels>(remove[0].node).label_spans.at(0)), "Bar");
    EXPECT_EQ(at(query, std::get<RemoveItem::Property>(remove[1].node).property.key_spans.at(0)), "z");

    const auto& items = q.return_clause->items;
    EXPECT_EQ(at(query, std::get<Expr::Property>(items[0].expression.node).key_span), "title");
    EXPECT_EQ(at(query, items[0].alias_span), "t");
    EXPECT_EQ(at(query, std::get<Expr::ListComprehension>(items[1].expression.node).variable_span), "x");
}

TEST(TreeSpans, ArrowPiecesOnEitherSideOfTheDetail) {
    struct Case {
        const char* query;
        const char* left;
        const char* right;
    };
    // With no brackets the arrow is still split in two: --> gives - and ->, while -- gives - and
    // -. A ] inside a string or a comment does not close the detail, so the right piece starts
    // after the real closing bracket.
    const std::vector<Case> cases = {
        {"MATCH (a)-[r]->(b) RETURN a", "-", "->"},
        {"MATCH (a)<-[r]-(b) RETURN a", "<-", "-"},
        {"MATCH (a)-[r]-(b) RETURN a", "-", "-"},
        {"MATCH (a)<-[r]->(b) RETURN a", "<-", "->"},
        {"MATCH (a)-->(b) RETURN a", "-", "->"},
        {"MATCH (a)<--(b) RETURN a", "<-", "-"},
        {"MATCH (a)--(b) RETURN a", "-", "-"},
        {"MATCH (a)-[]->(b) RETURN a", "-", "->"},
        {"MATCH (a)-[:T*1..2 {k: ']'}]->(b) RETURN a", "-", "->"},
        {"MATCH (a)<- [r /* ] */ ] ->(b) RETURN a", "<-", "->"},
        // trivia after the arrow is not part of it
        {"MATCH (a)-[r]-> (b) RETURN a", "-", "->"},
        {"MATCH (a)-[r]- /* x */ (b) RETURN a", "-", "-"},
        {"MATCH (a)--\n(b) RETURN a", "-", "-"},
        {"MATCH (a)<--  (b) RETURN a", "<-", "-"},
    };
    // The arrow pieces must come out the same in both dialects.
    for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dialect_name(dialect)) + ": " + c.query);
            auto parsed = parse(c.query, dialect);
            ASSERT_TRUE(parsed) << parsed.error().display();
            const auto& match = std::get<ReadingClause::Match>(single_part(*parsed).reading_clauses[0].node);
            const RelationshipPattern& rel = match.pattern[0].element.chain[0].relationship;
            EXPECT_EQ(at(c.query, rel.left_arrow), c.left);
            EXPECT_EQ(at(c.query, rel.right_arrow), c.right);
            // The left piece is tested first, so <-[r]-> counts as Incoming even though its right
            // piece is ->. Only - with -> is Outgoing, and - with - is Undirected. The string_view
            // wrapper makes == compare text instead of pointers.
            const Direction direction = std::string_view(c.left) == "<-"   ? Direction::Incoming
                                        : std::string_view(c.right) == "->" ? Direction::Outgoing
                                                                            : Direction::Undirected;
            EXPECT_EQ(rel.direction, direction);
        }
    }
}

// Shared by the diagnostic and fix tests, whose misspellings are near misses of these names.
// ACTED_IN runs from Person to Movie, which is what makes the reversed pattern below a
// wrong-endpoint case.
Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "age"};
    s.nodes["Movie"] = {"title", "released"};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    return s;
}

TEST(DiagnosticSpans, PointAtTheOffendingName) {
    const Graphvet g(movie_schema());
    struct Case {
        std::string query;
        DiagnosticCode code;
        std::string name;  // the text the span covers
    };
    // Only the first diagnostic of each query is checked, so the rest of the query has to raise
    // nothing earlier. A wrong endpoint is reported at the relationship type, not at a node label,
    // and a dotted function name is covered whole, as in my.udf.
    const std::vector<Case> cases = {
        {"MATCH (a:Person), (b:Movi) WHERE a.age > 1 RETURN a, b", DiagnosticCode::UnknownNodeLabel, "Movi"},
        {"MATCH (a:Person) SET a:`Persn` RETURN a", DiagnosticCode::UnknownNodeLabelInSet, "`Persn`"},
        {"MATCH (a:Person) REMOVE a:Persn RETURN a", DiagnosticCode::UnknownNodeLabelInRemove, "Persn"},
        {"MATCH (a:Person)-[:ACTED_IM]->(m:Movie) RETURN a", DiagnosticCode::UnknownRelType, "ACTED_IM"},
        {"MATCH (a:Person {nme: 1}) RETURN a", DiagnosticCode::UnknownNodeProperty, "nme"},
        {"MATCH (a:Person)-[:ACTED_IN {role: 1}]->(m:Movie) RETURN a", DiagnosticCode::UnknownRelProperty, "role"},
        {"MATCH (a:Person) WHERE a.name = 'x' RETURN a.nme", DiagnosticCode::UnknownNodePropertyOnVar, "nme"},
        {"MATCH (a:Person) SET a.agee = 1", DiagnosticCode::UnknownNodePropertyOnVar, "agee"},
        {"MATCH (a:Person)-[r:ACTED_IN]->(m:Movie) RETURN r.role", DiagnosticCode::UnknownRelPropertyOnVar, "role"},
        {"MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN m", DiagnosticCode::WrongEndpointLabel, "ACTED_IN"},
        {"MATCH (a:Person) RETURN a, ghost", DiagnosticCode::UnboundVariable, "ghost"},
        {"MATCH (a:Person) RETURN a.name AS n, a AS n", DiagnosticCode::DuplicateProjectionName, "n"},
        {"RETURN size(1, 2)", DiagnosticCode::WrongArity, "size"},
        {"RETURN sum('x')", DiagnosticCode::AggregateStringArg, "sum"},
        {"RETURN my.udf(1)", DiagnosticCode::UnknownFunction, "my.udf"},
        {"RETURN toUpper(DISTINCT 'a')", DiagnosticCode::DistinctOnNonAggregate, "toUpper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const ValidationResult r = g.validate(c.query);
        ASSERT_FALSE(r.diagnostics.empty());
        const ValidationDiagnostic& d = r.diagnostics[0];
        EXPECT_EQ(d.code, c.code) << d.message;
        // The span is optional, so it is asserted before being dereferenced.
        ASSERT_TRUE(d.span);
        EXPECT_EQ(at(c.query, *d.span), c.name);
    }
    // Findings about a whole clause, pattern or literal point at no single name.
    for (const char* query : {"MATCH (n) RETURN n", "MATCH (a:Person) RETURN a SKIP 'x'"}) {
        const ValidationResult r = g.validate(query);
        ASSERT_FALSE(r.diagnostics.empty()) << query;
        EXPECT_FALSE(r.diagnostics[0].span) << query;
    }
    // A query that fails to parse, here for want of a closing parenthesis, still yields a
    // diagnostic, but one without a span.
    EXPECT_FALSE(g.validate("MATCH (n RETURN n").diagnostics[0].span);
}

TEST(FixAtSpans, LeavesEveryUndiagnosedByteAlone) {
    const Graphvet g(movie_schema());
    struct Case {
        const char* why;
        std::string query;
        std::string fixed;
    };
    // Comparing the whole text catches a change to any other byte. Replacing Movi everywhere would
    // turn Movie into Moviee, and x.titel must stay because x is a map, not a Movie. The
    // characters ë, – and ☃ take 2, 3 and 3 bytes, so an offset counted in characters would land 5
    // bytes early. In the last case Persn grows by one byte, which shifts every later edit in the
    // output.
    const std::vector<Case> cases = {
        {"a longer name containing the misspelt one", "MATCH (a:Movi), (m:Movie) RETURN a, m",
         "MATCH (a:Movie), (m:Movie) RETURN a, m"},
        {"a string literal and a longer key", "MATCH (p:Person) WHERE p.nam = \"nam\" RETURN p.name",
         "MATCH (p:Person) WHERE p.name = \"nam\" RETURN p.name"},
        {"comments naming the label", "/* :Persn */ MATCH (p:Persn) // Persn, :Persn\nRETURN p",
         "/* :Persn */ MATCH (p:Person) // Persn, :Persn\nRETURN p"},
        {"the same key of another variable", "MATCH (m:Movie) WITH m, {titel: 1} AS x RETURN m.titel, x.titel",
         "MATCH (m:Movie) WITH m, {titel: 1} AS x RETURN m.title, x.titel"},
        {"multi-byte text before the name", "MATCH (p:Person {name: 'Zoë – ☃'}) RETURN p.nme",
         "MATCH (p:Person {name: 'Zoë – ☃'}) RETURN p.name"},
        {"every diagnosed place, in order", "MATCH (a:Persn)-[:ACTED_IM]->(b:Movie) WHERE b.titel = 'x' RETURN a, b.relesed",
         "MATCH (a:Person)-[:ACTED_IN]->(b:Movie) WHERE b.title = 'x' RETURN a, b.released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ValidationResult r = g.validate(c.query);
        ASSERT_TRUE(r.fixed_query) << c.query;
        EXPECT_EQ(*r.fixed_query, c.fixed);
        // One round of fixes has to be enough: the result must validate without errors.
        EXPECT_TRUE(g.validate(*r.fixed_query).is_valid) << *r.fixed_query;
    }
}

TEST(FixAtSpans, HugeQueryWithManyDistinctFixesIsComputed) {
    // Thousands of distinct misspelt labels over a long query: one pass (the
    // replace-every-occurrence method would scan the text once per label).
    Schema schema;
    std::string query = "MATCH (n";
    std::string expected = query;
    for (int i = 0; i < 2000; ++i) {
        const std::string label = "Label" + std::to_string(i);
        schema.nodes[label] = {};
        // Each label is misspelt by one trailing x. Label1x is one deletion away from Label1 but
        // also one substitution away from Label10 to Label19, and the expected text settles on
        // Label1.
        query += ":" + label + "x";
        expected += ":" + label;
    }
    query += ") RETURN n";
    expected += ") RETURN n";
    // Adds 4 MiB of spaces (4 × 1,048,576 bytes) to both strings, so the fixed query must also
    // keep its long tail unchanged.
    query.append(std::size_t{4} << 20, ' ');
    expected.append(std::size_t{4} << 20, ' ');
    // The schema is moved into a temporary Graphvet that is gone after this statement, and the
    // result is still read below.
    const ValidationResult r = Graphvet(std::move(schema)).validate(query);
    // Every misspelt label needs its own error, so this fails if the list of messages is cut short
    // or merged.
    ASSERT_EQ(r.messages(MessageList::Errors).size(), 2000u);
    ASSERT_TRUE(r.fixed_query);
    EXPECT_EQ(*r.fixed_query, expected);
}

}  // namespace
}  // namespace graphvet
