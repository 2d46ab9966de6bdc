// The "neo4j" dialect: the forms it adds (and that "core" keeps rejecting),
// the trees they build, the checks that apply inside them, and its syntax
// errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jsonl.hpp"
#include "parser/ast_dump.hpp"
#include "parser/builder.hpp"
#include "parser/fast_parse.hpp"
#include "parser/grammar.hpp"
#include "parser/parse.hpp"
#include "parser/query_info.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// Accepts two line shapes: a bare JSON string, or an object whose "query" field holds the
// statement. An object without that field is skipped silently, which is why callers check the size
// or compare the whole set. File order and duplicates are kept.
std::vector<std::string> read_queries(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : jsonl::read_lines(std::string(GRAPHVET_TEST_DATA) + "/" + name)) {
        if (line[0] == '"')
            out.push_back(jsonl::string_at(line, 0));
        else if (auto q = jsonl::string_field(line, "query"))
            out.push_back(std::move(*q));
    }
    return out;
}

// Declared ahead because the first test uses both helpers, which are defined with the tree tests
// further down.
const Expr& first_return_expr(const CypherQuery& q);
CypherQuery parse_neo4j(const std::string& q);

// Every statement of the core grammar reads the same under "neo4j": the same
// names and the same findings.
TEST(Neo4jDialect, CoreStatementsReadTheSame) {
    Schema schema;
    schema.nodes["Person"] = {"name", "age"};
    schema.nodes["Movie"] = {"title"};
    schema.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    // Both validators get the same schema, so a difference in their results can come only from the
    // dialect.
    const Graphvet core(schema), neo4j(schema, ValidatorOptions{.dialect = Dialect::Neo4j});
    const auto queries = read_queries("parse_valid.jsonl");
    // Guards against a missing or shortened data file, with which the loops below would pass
    // without testing much.
    ASSERT_GT(queries.size(), 100u);
    // Where Neo4j reads a statement otherwise: [x IN list] is a comprehension,
    // shortestPath takes a pattern.
    const std::set<std::string> read_otherwise = {"RETURN [x IN [1, 2]]", "RETURN single(), shortestPath()",
                                                  "RETURN shortestPath((a), (b))"};
    // Each exception must still occur in the data. Without this an entry could outlive its
    // statement and no longer be tested.
    for (const std::string& q : read_otherwise) EXPECT_NE(std::find(queries.begin(), queries.end(), q), queries.end());
    EXPECT_TRUE(first_return_expr(parse_neo4j("RETURN [x IN [1, 2]]")).is<Expr::ListComprehension>());
    // What Neo4j refuses when it compiles a statement the grammar takes: the
    // codes "neo4j" adds, and the functions it knows that core does not.
    const std::map<std::string, std::vector<std::string>> refused_codes = {
        {"MATCH (n $props) RETURN n", {"E719", "W201"}},
        {"MATCH (a)-[r $rprops]->(b) RETURN r", {"E719", "W201"}},
        {"RETURN any(xs), all(xs), none(xs), single(xs)", {"E501", "E501", "E501", "E501", "E744", "E744", "E744", "E744"}},
        {"RETURN f (1)", {"E744"}},
        {"RETURN f /* c */ (1)", {"E744"}},
        {"RETURN match(x), return(1), where()", {"E501", "E744", "E744", "E744"}},
        {"RETURN f(DISTINCT), count(DISTINCT)", {"E603", "E744"}},
        {"RETURN [1, 2][0].x IS NULL", {"E733"}},
        {"MATCH p = (a)-[:R*]->(b) RETURN p, length(p)", {"E211", "W201", "W202"}},
    };
    // Neo4j reads the longest word: a word that goes on past a keyword is a
    // name, where the core grammar reads the keyword and then the rest.
    const std::map<std::string, std::vector<std::string>> longest_word = {
        {"MATCH (n) RETURN distinctName", {"E501", "W201"}},
        {"MATCH (n) WITH distinctn RETURN distinctn", {"E501", "W201"}},
        {"RETURN count(distinctValue)", {"E501"}},
        {"OPTIONALMATCH (n) RETURN n", {"E101"}},
        {"MATCH (n) RETURN n UNIONALL MATCH (m) RETURN m", {"E101"}},
        {"MATCH (n) WHERE n.name STARTSWITH 'a' RETURN n", {"E101"}},
        {"MATCH (n) WHERE n.name ENDSWITH $s RETURN n", {"E101"}},
        {"MATCH (n) detachdelete n", {"E101"}},
    };
    // Both tables are checked the same way. First the statement must still be in the data, then
    // its codes must match exactly, with repeats: the line with any, all, none and single expects
    // four E501 for the unbound xs and four E744 for the four calls.
    for (const auto* table : {&longest_word, &refused_codes})
        for (const auto& [q, codes] : *table) {
            EXPECT_NE(std::find(queries.begin(), queries.end(), q), queries.end()) << q;
            std::vector<std::string> got;
            for (const auto& d : neo4j.validate(q).diagnostics) got.emplace_back(code_string(d.code));
            // Sorting makes the comparison independent of the order of findings, so the lists in
            // the tables have to be written in sorted order too.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, codes) << q;
        }
    // Neo4j's own rules of variables and clauses refuse a few more: UNION
    // branches with different columns, UNION mixed with UNION ALL, a
    // statement that ends in MATCH or WITH, a parameter after a variable
    // length, exists() of a property, and warn about [:A|:B]. Apart from
    // those findings both dialects find the same.
    const std::set<std::string> refused_by_neo4j = {
        "MATCH (n)", "MATCH (n) WITH n", "WITH 1 AS a",
        "MATCH (a)-[*$n]->(b) RETURN a",
        "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION MATCH (k) RETURN k",
        "MATCH (n) RETURN n UNION MATCH (m) RETURN m",
        "RETURN 1 AS x union all RETURN 2 AS x union RETURN 3 AS x UNION ALL RETURN 4 AS x",
        "MATCH (n) RETURN n UNION MATCH (n) WITH n RETURN n UNION ALL UNWIND [1] AS n RETURN n",
        "RETURN exists(n.name)", "MATCH (a)-[r:A|:B]->(b) RETURN r", "MATCH (a)-[r:A|B|:C]->(b) RETURN r"};
    // Gathers the statements that really produced a dialect-specific finding, to be compared with
    // the expected set at the end.
    std::set<std::string> refused;
    for (const std::string& q : queries) {
        // These statements build different trees in the two dialects, so neither names nor
        // findings can be compared.
        if (read_otherwise.contains(q) || longest_word.contains(q)) continue;
        const QueryInfo a = query_info(q), b = query_info(q, Dialect::Neo4j);
        // query_info's validity is about reading the statement, not about semantic findings.
        // "MATCH (n)" is valid here although validate refuses it under this dialect.
        EXPECT_TRUE(b.is_valid) << q;
        EXPECT_EQ(a.labels_used, b.labels_used) << q;
        EXPECT_EQ(a.rel_types_used, b.rel_types_used) << q;
        EXPECT_EQ(a.properties_used, b.properties_used) << q;
        // Skipped only now, so that the statements with listed codes still take part in the
        // comparison of names above.
        if (refused_codes.contains(q)) continue;
        ValidationResult r = neo4j.validate(q);
        // Removes the findings that only this dialect is expected to add: codes starting with E7,
        // and the deprecation warning. erase_if returns how many it removed, so a count above 0
        // marks the statement as refused.
        if (std::erase_if(r.diagnostics, [](const ValidationDiagnostic& d) {
                return code_string(d.code).starts_with("E7") || d.code == DiagnosticCode::DeprecatedSyntax;
            }) > 0) {
            refused.insert(q);
            // is_valid was worked out with the removed findings included, so it is derived again
            // from what is left: valid when no error remains, whatever the warnings.
            r.is_valid = std::ranges::none_of(r.diagnostics,
                                              [](const ValidationDiagnostic& d) { return d.severity == Severity::Error; });
            // The corrected query depends on the findings as well and exists only for an invalid
            // result. Without recomputing both fields, the JSON comparison below would differ for
            // reasons that have nothing to do with the remaining findings.
            r.fixed_query = r.is_valid ? std::nullopt : build_fixed_query(q, r.diagnostics);
        }
        EXPECT_EQ(result_to_json(core.validate(q)), result_to_json(r)) << q;
    }
    // Compared as whole sets, so the test fails both when a new statement is refused and when a
    // listed one is no longer refused.
    EXPECT_EQ(refused, refused_by_neo4j);
}

TEST(Neo4jDialect, AcceptsEachFormThatCoreRejects) {
    const auto queries = read_queries("parse_neo4j.jsonl");
    ASSERT_FALSE(queries.empty());
    for (const std::string& q : queries) {
        // No dialect argument means core. The grammar is asked on its own and then through parse,
        // so that neither route lets the form in.
        EXPECT_FALSE(run_grammar(q).has_value()) << q;
        EXPECT_FALSE(parse(q).has_value()) << q;
        auto built = parse(q, Dialect::Neo4j);
        EXPECT_TRUE(built.has_value()) << q << "\n" << (built ? "" : built.error().message);
    }
}

// The rejected conformance statements that the dialect accepts are exactly
// the listed ones (each valid Neo4j Cypher); every other one is still a
// positioned syntax error.
TEST(Neo4jDialect, InvalidStatementsStayInvalidButForTheListedOnes) {
    // The listed statements are a subset of the invalid ones read below. Comparing sets at the end
    // demands that exactly these are accepted.
    const auto listed = read_queries("parse_invalid.neo4j_accepted.jsonl");
    const std::set<std::string> expected(listed.begin(), listed.end());
    std::set<std::string> accepted;
    for (const std::string& q : read_queries("parse_invalid.jsonl")) {
        auto r = run_grammar(q, Dialect::Neo4j);
        if (r) {
            accepted.insert(q);
        } else {
            const std::string& report = r.error().report;
            // find returns npos, the largest value, when the arrow is missing, so the single
            // comparison with 8 checks both that the arrow exists and that it stands near the
            // start. The caret shows that the report points into the source line.
            EXPECT_TRUE(report.find("--> ") < 8 && report.find("^") != std::string::npos) << q;
            // Lines and columns count from 1, so a 0 would mean that no position was set.
            EXPECT_GE(r.error().line, 1u);
            EXPECT_GE(r.error().column, 1u);
        }
    }
    EXPECT_EQ(accepted, expected);
    // Near misses of forms the dialect does accept: a reduce without its "|" part, a named path
    // inside shortestPath, a trailing colon, a WHERE without a predicate, an exponent without
    // digits, a string whose last quote is escaped, an empty EXISTS and a CASE whose WHEN has no
    // condition.
    for (const char* q : {"RETURN reduce(s = 0, x IN xs)", "RETURN shortestPath(p = (a)-->(b))",
                          "MATCH (n) WHERE n:Person: RETURN n", "RETURN COUNT { (a)-->(b) WHERE }", "RETURN 1E",
                          "RETURN 'a\\'", "MATCH (n) WHERE EXISTS { } RETURN n", "RETURN CASE WHEN END"})
        EXPECT_FALSE(run_grammar(q, Dialect::Neo4j).has_value()) << q;
}

TEST(Neo4jDialect, SyntaxErrorsAreReportsWithTheDialectsExpectedList) {
    auto core = run_grammar("MATCH (n) WHERE n.x IN xs RETURN");
    auto neo4j = run_grammar("MATCH (n) WHERE n.x IN xs RETURN", Dialect::Neo4j);
    ASSERT_FALSE(core.has_value());
    ASSERT_FALSE(neo4j.has_value());
    EXPECT_EQ(core.error().column, 21u);  // core stops at IN before a name
    // The statement is 32 characters long, so column 33 is the place just after RETURN, where an
    // expression was still needed.
    EXPECT_EQ(neo4j.error().column, 33u);
    EXPECT_EQ(neo4j.error().report,
              " --> 1:33\n"
              "  |\n"
              "1 | MATCH (n) WHERE n.x IN xs RETURN\n"
              "  |                                 ^---\n"
              "  |\n"
              "  = expected not_expr");
    auto multi = run_grammar("MATCH (a)\nWHERE COUNT { (a)-->(b) WHERE b.x > } > 1 RETURN a", Dialect::Neo4j);
    ASSERT_FALSE(multi.has_value());
    EXPECT_EQ(multi.error().line, 2u);
    // Columns restart on each line. On the second line the inner closing brace is character 37,
    // and it stands where the right side of "b.x >" should be.
    EXPECT_EQ(multi.error().column, 37u);
}

// ---- trees ----

const Expr& first_return_expr(const CypherQuery& q) {
    const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(q.node).first.node);
    return single.return_clause->items.at(0).expression;
}
// Reaches the WHERE of the first reading clause. Neither the MATCH lookup nor the condition is
// checked before use, so the query must begin with a MATCH that carries a WHERE.
const Expr& match_where(const CypherQuery& q) {
    const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(q.node).first.node);
    return *single.reading_clauses.at(0).get_if<ReadingClause::Match>()->where_expr;
}
// Uses EXPECT because ASSERT needs a function returning void. On failure the test is marked failed
// and an empty query is returned, so callers go on with a tree that lacks the expected parts.
CypherQuery parse_neo4j(const std::string& q) {
    auto r = parse(q, Dialect::Neo4j);
    EXPECT_TRUE(r.has_value()) << q << "\n" << (r ? "" : r.error().message);
    return r ? std::move(*r) : CypherQuery{};
}

TEST(Neo4jDialectTree, KeywordsAsNamesAndWordOperators) {
    // Five keywords serve as names here: END as a label, CONTAINS as a type, count and end as
    // property keys, and count again as an alias. The right side of IN is a bare variable, which
    // core does not take.
    const std::string q = "MATCH (a:END)-[:CONTAINS]->(b) WHERE a.count IN xs RETURN b.end AS count";
    CypherQuery tree = parse_neo4j(q);
    const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(tree.node).first.node);
    const auto& match = *single.reading_clauses.at(0).get_if<ReadingClause::Match>();
    EXPECT_EQ(match.pattern[0].element.start.labels, std::vector<std::string>{"END"});
    EXPECT_EQ(match.pattern[0].element.chain[0].relationship.rel_types, std::vector<std::string>{"CONTAINS"});
    const auto* in = match.where_expr->get_if<Expr::In>();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->left->get_if<Expr::Property>()->key, "count");
    EXPECT_EQ(in->right->get_if<Expr::Variable>()->name, "xs");
    EXPECT_EQ(single.return_clause->items[0].alias, "count");
    EXPECT_EQ(single.return_clause->items[0].expression.get_if<Expr::Property>()->key, "end");
}

// Neo4j's lexer reads the longest word: a word that goes on past a keyword
// is a name wherever the keyword could stand. The fast path and the
// grammar agree on each tree.
TEST(Neo4jDialectTree, AWordThatGoesOnPastAKeywordIsAName) {
    const std::vector<std::string> queries = {
        "MATCH (u:User) WITH u, count(*) AS distinctIpCount RETURN avg(distinctIpCount)",
        "MATCH (n) WITH n.x AS nullable, n.y AS trueCount, n.z AS falsePositive "
        "RETURN nullable, trueCount AND falsePositive, casex, notes, ands, orders, limits",
        "MATCH (n) RETURN count(DISTINCT n), count(distinct), count(distinctn)",
        "MATCH (n) WITH n, n.x AS descending_count WHERE n.x IN inputs AND iscool RETURN n ORDER BY descending_count",
        "UNWIND xs AS asx RETURN asx",
    };
    for (const std::string& q : queries) {
        // The result of parse is held against a tree built by hand from the grammar and the
        // builder, so a disagreement between the routes shows up whichever of them parse took.
        CypherQuery tree = parse_neo4j(q);
        auto grammar = run_grammar(q, Dialect::Neo4j);
        ASSERT_TRUE(grammar.has_value()) << q;
        auto built = build_query(*grammar->top_level().begin());
        ASSERT_TRUE(built.has_value()) << q;
        EXPECT_EQ(dump_tree(tree), dump_tree(*built)) << q;
        // The fast path may decline a query by returning nothing, which is no failure. Only when
        // it does give a tree must that tree match.
        if (auto fast = fast_parse(q, Dialect::Neo4j)) {
            EXPECT_EQ(dump_tree(*fast), dump_tree(*built)) << q;
        }
    }
    // The schema is empty, so other findings are expected and ignored. E501 is the telling one:
    // reading distinctIpCount as DISTINCT followed by IpCount would leave IpCount unbound.
    const Graphvet vet(Schema{}, ValidatorOptions{.dialect = Dialect::Neo4j});
    for (const auto& d : vet.validate(queries[0]).diagnostics) EXPECT_NE(code_string(d.code), "E501") << d.message;
    // The three calls tell the readings apart. "DISTINCT n" is the keyword with an argument,
    // "distinct" alone is the keyword with none, and "distinctn" is one variable name, so its flag
    // stays false and its argument keeps all nine letters.
    const CypherQuery calls = parse_neo4j(queries[2]);
    const auto& items = std::get<SinglePartQuery>(std::get<RegularQuery>(calls.node).first.node).return_clause->items;
    EXPECT_TRUE(items[0].expression.get_if<Expr::FunctionCall>()->distinct);
    EXPECT_TRUE(items[1].expression.get_if<Expr::FunctionCall>()->distinct);
    EXPECT_FALSE(items[2].expression.get_if<Expr::FunctionCall>()->distinct);
    EXPECT_EQ(items[2].expression.get_if<Expr::FunctionCall>()->args[0].get_if<Expr::Variable>()->name, "distinctn");
    // The core grammar keeps reading the keyword first.
    EXPECT_TRUE(parse("RETURN count(distinctn)").has_value());
    // Core takes NULL from the front of "nullable" and cannot place the rest. In the line above
    // the same habit does no harm, because DISTINCT followed by n is a complete argument.
    EXPECT_FALSE(parse("RETURN nullable").has_value());
}

TEST(Neo4jDialectTree, Numbers) {
    struct Case {
        const char* query;
        double value;
    };
    // Covers an exponent without a decimal point, a negative exponent, a missing integer part,
    // that together with a signed exponent (.25E+2 is 0.25 * 100 = 25), and the plain form.
    for (const Case& c : {Case{"RETURN 1E8", 1e8}, Case{"RETURN 5e-7", 5e-7}, Case{"RETURN .5", 0.5},
                          Case{"RETURN .25E+2", 25.0}, Case{"RETURN 2.5", 2.5}}) {
        CypherQuery tree = parse_neo4j(c.query);
        const auto* f = first_return_expr(tree).get_if<Expr::Float>();
        ASSERT_NE(f, nullptr) << c.query;
        EXPECT_DOUBLE_EQ(f->value, c.value) << c.query;
    }
    // Since a number may begin with a dot, "1..3" could be split wrongly. Both bounds must come
    // out as integers, with the two dots taken as the range operator.
    CypherQuery tree = parse_neo4j("RETURN xs[1..3]");
    const auto* slice = first_return_expr(tree).get_if<Expr::Slice>();
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ((*slice->start)->get_if<Expr::Integer>()->value, 1);
    EXPECT_EQ((*slice->end)->get_if<Expr::Integer>()->value, 3);
}

TEST(Neo4jDialectTree, PatternPredicatesAndShortSubqueries) {
    // A pattern as an expression is an EXISTS of that pattern.
    CypherQuery tree = parse_neo4j("MATCH (a) WHERE NOT (a)-[:R]->(:L) RETURN size((a)--())");
    // NOT has to cover the whole pattern. If it took only "(a)", the rest would be left over as
    // arithmetic on a variable.
    const auto* negated = match_where(tree).get_if<Expr::Not>();
    ASSERT_NE(negated, nullptr);
    const auto* exists = negated->operand->get_if<Expr::Exists>();
    ASSERT_NE(exists, nullptr);
    // An Exists holds either a bare Pattern, as here for a pattern used as an expression, or a
    // boxed RegularQuery, as for the braced form below.
    const Pattern* pattern = exists->subquery->get_if<Pattern>();
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ((*pattern)[0].element.chain[0].relationship.rel_types, std::vector<std::string>{"R"});
    EXPECT_EQ((*pattern)[0].element.chain[0].node.labels, std::vector<std::string>{"L"});
    // The same reading applies in an argument position. The tree accepts size() of a pattern, and
    // refusing it is left to the validator.
    EXPECT_TRUE(first_return_expr(tree).get_if<Expr::FunctionCall>()->args[0].is<Expr::Exists>());

    // (a) alone stays a parenthesised variable.
    EXPECT_TRUE(first_return_expr(parse_neo4j("RETURN (a)")).is<Expr::Variable>());

    // COUNT { pattern WHERE p } and EXISTS { pattern WHERE p } are MATCH pattern WHERE p.
    for (const char* q : {"MATCH (a) WHERE COUNT { (a)-->(b) WHERE b.x > 1 } > 0 RETURN a",
                          "MATCH (a) WHERE EXISTS { (a)-->(b) WHERE b.x > 1 } RETURN a"}) {
        CypherQuery t = parse_neo4j(q);
        const Expr& where = match_where(t);
        const RegularQuery* sub = nullptr;
        // The two queries put the subquery at different depths. COUNT is compared with 0, so it is
        // the left side of a Gt, while EXISTS is the whole WHERE condition.
        if (const auto* gt = where.get_if<Expr::Gt>())
            sub = &*gt->left->get_if<Expr::CountSubquery>()->query;
        else
            sub = &**where.get_if<Expr::Exists>()->subquery->get_if<Box<RegularQuery>>();
        ASSERT_NE(sub, nullptr) << q;
        const auto& inner = std::get<SinglePartQuery>(sub->first.node);
        ASSERT_EQ(inner.reading_clauses.size(), 1u) << q;
        const auto* m = inner.reading_clauses[0].get_if<ReadingClause::Match>();
        // short_form tells this implied MATCH from one that was written out. The validator tests
        // below expect different warnings for the two.
        EXPECT_TRUE(m->short_form) << q;
        EXPECT_TRUE(m->where_expr && m->where_expr->is<Expr::Gt>()) << q;
        // The short form adds no RETURN, so code that walks subqueries must cope with an absent
        // return clause.
        EXPECT_FALSE(inner.return_clause) << q;
    }
}

TEST(Neo4jDialectTree, LabelPredicateAndNamedPatternComprehension) {
    const std::string q = "MATCH (a) WHERE a:Person:`Film Star` RETURN [p = (a)-->() | p]";
    CypherQuery tree = parse_neo4j(q);
    const auto* check = match_where(tree).get_if<Expr::LabelCheck>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->target->get_if<Expr::Variable>()->name, "a");
    // The backticks stay part of the stored label, so code that compares it with a schema name has
    // to take them into account.
    EXPECT_EQ(check->labels, (std::vector<std::string>{"Person", "`Film Star`"}));
    ASSERT_EQ(check->label_spans.size(), 2u);
    // Spans are offsets into the query text with an exclusive end, one for each label and in the
    // same order. Cutting the second span out of q must give the label as written, backticks
    // included.
    EXPECT_EQ(q.substr(check->label_spans[1].start, check->label_spans[1].end - check->label_spans[1].start),
              "`Film Star`");
    const auto* comp = first_return_expr(tree).get_if<Expr::PatternComprehension>();
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->variable, "p");
}

TEST(Neo4jDialectTree, MapProjection) {
    CypherQuery tree = parse_neo4j("RETURN n {.name, .*, k: 1, m}");
    const auto* p = first_return_expr(tree).get_if<Expr::MapProjection>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->variable, "n");
    // One item of each kind, in written order: a projected property, all properties, a key with
    // its own value, and a variable that is projected under its own name.
    ASSERT_EQ(p->items.size(), 4u);
    EXPECT_EQ(p->items[0].get_if<MapProjectionItem::Property>()->key, "name");
    EXPECT_TRUE(p->items[1].is<MapProjectionItem::AllProperties>());
    EXPECT_EQ(p->items[2].get_if<MapProjectionItem::Entry>()->entry.key, "k");
    EXPECT_EQ(p->items[3].get_if<MapProjectionItem::Variable>()->name, "m");
    // A keyword before "{" starts no projection.
    EXPECT_FALSE(parse(std::string("MATCH (a) RETURN COUNT { } AS c"), Dialect::Neo4j).has_value());
}

TEST(Neo4jDialectTree, QuantifiedRelationshipsAreVariableLengths) {
    CypherQuery tree =
        parse_neo4j("MATCH (a)-[:R]->{1,3}(b)<-[:S]-+(c)--*(d)-->{2}(e)-->{,4}(f)-->{5,}(g) RETURN a");
    const auto& single = std::get<SinglePartQuery>(std::get<RegularQuery>(tree.node).first.node);
    const auto& chain = single.reading_clauses.at(0).get_if<ReadingClause::Match>()->pattern[0].element.chain;
    using Bounds = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    // Minimum and maximum for each quantifier in turn: {1,3} gives 1 and 3, + gives 1 and no
    // maximum, * gives 0 and no maximum, {2} gives 2 for both, {,4} fills in 0 as the minimum, and
    // {5,} leaves the maximum open.
    const std::vector<Bounds> expected = {{1, 3}, {1, std::nullopt}, {0, std::nullopt}, {2, 2}, {0, 4}, {5, std::nullopt}};
    // Stops the test if the lengths differ, since both loops index the expected lists by position
    // in the chain.
    ASSERT_EQ(chain.size(), expected.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        ASSERT_TRUE(chain[i].relationship.var_length) << i;
        EXPECT_EQ(Bounds(chain[i].relationship.var_length->min, chain[i].relationship.var_length->max), expected[i])
            << i;
    }
    // The quantifier follows the arrow, so it must not disturb how the arrow is read: "<-[:S]-+"
    // is still incoming and "--*" still has no direction.
    const std::vector<Direction> directions = {Direction::Outgoing, Direction::Incoming, Direction::Undirected,
                                               Direction::Outgoing, Direction::Outgoing, Direction::Outgoing};
    for (std::size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i].relationship.direction, directions[i]) << i;
}

TEST(Neo4jDialectTree, TypePredicates) {
    struct Case {
        const char* query;
        const char* type;
        bool negated;
    };
    // The type is kept as the source text, inner spaces and a trailing NOT NULL included. Only the
    // NOT before "::" or TYPED sets the negated flag: "IS NOT :: STRING NOT NULL" is negated once,
    // and its second NOT belongs to the type.
    for (const Case& c : {Case{"RETURN x IS :: INTEGER", "INTEGER", false},
                          Case{"RETURN x IS NOT :: STRING NOT NULL", "STRING NOT NULL", true},
                          Case{"RETURN x is not typed LIST < INTEGER >", "LIST < INTEGER >", true},
                          Case{"RETURN x::ZONED DATETIME", "ZONED DATETIME", false}}) {
        CypherQuery tree = parse_neo4j(c.query);
        const auto* t = first_return_expr(tree).get_if<Expr::TypeCheck>();
        ASSERT_NE(t, nullptr) << c.query;
        EXPECT_EQ(t->target->get_if<Expr::Variable>()->name, "x") << c.query;
        EXPECT_EQ(t->type, c.type) << c.query;
        EXPECT_EQ(t->negated, c.negated) << c.query;
    }
    // Starts with the same words as a negated type check, so the parser must look past NOT before
    // choosing.
    EXPECT_TRUE(first_return_expr(parse_neo4j("RETURN x IS NOT NULL")).is<Expr::IsNotNull>());
    EXPECT_FALSE(parse(std::string("RETURN x IS :: "), Dialect::Neo4j).has_value());
}

TEST(Neo4jDialectTree, StandaloneCallWithoutArguments) {
    CypherQuery tree = parse_neo4j("CALL db.index.fulltext.list YIELD *");
    // A standalone call is its own kind of tree node, not a RegularQuery, so the helpers above
    // cannot be used on it.
    const auto* call = tree.get_if<ProcedureCall>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->procedure_name, "db.index.fulltext.list");
    EXPECT_TRUE(call->args.empty());
    // YIELD * leaves the list empty instead of storing an item for the star.
    EXPECT_TRUE(call->yield_items.empty());
    // Inside a query the argument list and named results stay required.
    for (const char* q : {"CALL db.labels YIELD label RETURN label", "CALL db.labels() YIELD * RETURN label"})
        EXPECT_FALSE(parse(std::string(q), Dialect::Neo4j).has_value()) << q;
}

// ---- checks inside the new forms ----

Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "born"};
    s.nodes["Movie"] = {"title", "released"};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    return s;
}

struct CheckCase {
    const char* query;
    std::vector<std::string> findings;  // "CODE message", in order
    const char* fixed;                  // the fixed query, or nullptr for none
};

TEST(Neo4jDialectChecks, FindingsAndFixesInsideTheNewForms) {
    const Graphvet vet(movie_schema(), ValidatorOptions{.dialect = Dialect::Neo4j});
    // Each row is checked in full, so an extra finding fails as much as a missing one. A misspelt
    // label can leave other checks satisfied: in "p:Person|Movi" the alternative Person already
    // meets the source label, so only E201 is reported, whereas "p:Movie|Movie" offers no Person
    // and gives E401.
    const std::vector<CheckCase> cases = {
        {"MATCH (p:Person) WHERE p:Persn RETURN p",
         {"E201 Unknown node label: :Persn, did you mean :Person?"},
         "MATCH (p:Person) WHERE p:Person RETURN p"},
        {"MATCH (p:Person) WHERE (p)-[:ACTED_ON]->(:Movie) RETURN p",
         {"E211 Unknown relationship type: :ACTED_ON, did you mean :ACTED_IN?"},
         "MATCH (p:Person) WHERE (p)-[:ACTED_IN]->(:Movie) RETURN p"},
        {"MATCH (p:Person) RETURN count{(p)-[:ACTED_IN]->(m:Movie) WHERE m.titel = 'x'} AS count",
         {"E303 Unknown property 'titel' on variable 'm' with label :Movie, did you mean .title?"},
         "MATCH (p:Person) RETURN count{(p)-[:ACTED_IN]->(m:Movie) WHERE m.title = 'x'} AS count"},
        {"MATCH (m:Movie) WHERE (:Movie)-[:ACTED_IN]->(:Person) RETURN m",
         {"E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie",
          "E401 Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"},
         nullptr},
        // Variables bound inside a pattern predicate or a short subquery stay there.
        // (Neo4j also refuses size() of a pattern, and a pattern expression
        // that introduces a variable.)
        {"MATCH (p:Person) WHERE size((p)-[:ACTED_IN]->(m:Movie)) > 1 RETURN m",
         {"E501 Variable 'm' is not bound in this scope",
          "E703 size() of a pattern expression is not allowed; count its matches with COUNT { ... }",
          "E501 Variable 'm' is not bound in this scope"},
         nullptr},
        {"MATCH (p:Person) WHERE COUNT { (p)-->(m) WHERE m.title = '' } > 1 RETURN p, m.title",
         {"E501 Variable 'm' is not bound in this scope"},
         nullptr},
        {"MATCH (p:Person) WHERE COUNT { (p)-->(:Movie) WHERE count(p) > 1 } > 1 RETURN p",
         {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in RETURN, WITH, "
          "or ORDER BY"},
         nullptr},
        // A path named in a pattern comprehension is bound in its projection.
        {"MATCH (p:Person) RETURN [q = (p)-[:ACTED_IN]->(:Movie) | q] AS paths", {}, nullptr},
        // Label expressions in node patterns: every name is checked; "|" leaves the
        // endpoint satisfied when one of them is the expected label.
        {"MATCH (p:Person|Movi)-[:ACTED_IN]->(m:Movie&Person) RETURN p",
         {"E201 Unknown node label: :Movi, did you mean :Movie?"},
         "MATCH (p:Person|Movie)-[:ACTED_IN]->(m:Movie&Person) RETURN p"},
        {"MATCH (p:Movie|Movie)-[:ACTED_IN]->(m:Movie) RETURN p",
         {"E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie, :Movie"},
         nullptr},
        {"MATCH (p:Person)-[:KNOWS]->+(q:Person) RETURN q",
         {"E211 Unknown relationship type: :KNOWS",
          "W202 Variable-length relationship without an upper bound ([*] or [*n..]) may cause unbounded traversal"},
         nullptr},
        {"MATCH (p:Person) WHERE p.nam IS :: STRING RETURN p",
         {"E303 Unknown property 'nam' on variable 'p' with label :Person, did you mean .name?"},
         "MATCH (p:Person) WHERE p.name IS :: STRING RETURN p"},
        {"MATCH (p:Person) SET (p).nam = 1 RETURN p",
         {"E303 Unknown property 'nam' on variable 'p' with label :Person, did you mean .name?"},
         "MATCH (p:Person) SET (p).name = 1 RETURN p"},
        // Map projections: the projected keys are the node's, the entries' values are checked.
        {"MATCH (p:Person) RETURN p {.nam, .*, m: p.bron, x}",
         {"E303 Unknown property 'nam' on variable 'p' with label :Person, did you mean .name?",
          "E303 Unknown property 'bron' on variable 'p' with label :Person, did you mean .born?",
          "E501 Variable 'x' is not bound in this scope"},
         nullptr},
        {"MATCH (p:Person) RETURN p {.nam} AS end",
         {"E303 Unknown property 'nam' on variable 'p' with label :Person, did you mean .name?"},
         "MATCH (p:Person) RETURN p {.name} AS end"},
        {"RETURN q {.name}", {"E501 Variable 'q' is not bound in this scope"}, nullptr},
        {"MATCH (p:Person) WHERE p {c: count(*)} IS NOT NULL RETURN p",
         {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in RETURN, WITH, "
          "or ORDER BY"},
         nullptr},
        // The short form is no full scan; the written MATCH still is.
        {"MATCH (p:Person) RETURN count{(p)--()} AS n", {}, nullptr},
        {"MATCH (p:Person) RETURN COUNT { MATCH (p)--() } AS n",
         {"W201 MATCH contains an unlabeled node with no WHERE clause; this will scan all nodes in the graph"},
         nullptr},
    };
    for (const CheckCase& c : cases) {
        const ValidationResult r = vet.validate(c.query);
        std::vector<std::string> got;
        // Code and text are joined into one string so that a mismatch prints readably. The list is
        // not sorted, so the order in which findings are reported is tested as well.
        for (const auto& d : r.diagnostics) got.push_back(std::string(code_string(d.code)) + " " + d.message);
        EXPECT_EQ(got, c.findings) << c.query;
        // A null pointer becomes an empty optional. No corrected query is given when some error
        // has no replacement: in the projection with .nam, p.bron and x, both properties have
        // suggestions, but the unbound x does not, so the whole query gets none.
        EXPECT_EQ(r.fixed_query, c.fixed ? std::optional<std::string>(c.fixed) : std::nullopt) << c.query;
        if (c.fixed) {
            // The fix is valid in the dialect it was checked in.
            const ValidationResult again = vet.validate(*r.fixed_query);
            // Replacing the names must leave no error behind, neither the original one nor a new
            // one caused by the replacement.
            EXPECT_TRUE(again.is_valid) << *r.fixed_query;
        }
    }
}

TEST(Neo4jDialectChecks, CoreIsUnchangedByTheOption) {
    // Built without options, which must mean core. The label test in WHERE is then a syntax error,
    // so the misspelt label is never looked up and one ParseError is the only finding.
    const Graphvet core(movie_schema());
    EXPECT_EQ(core.options().dialect, Dialect::Core);
    const ValidationResult r = core.validate("MATCH (p:Person) WHERE p:Persn RETURN p");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].code, DiagnosticCode::ParseError);
}

TEST(Neo4jDialectChecks, QueryInfoListsTheNamesOfTheNewForms) {
    const QueryInfo info = query_info(
        "MATCH (a) WHERE a:Person AND (a)-[:KNOWS]->(:Friend {since: 1}) "
        "RETURN count{(a)-[:LIKES]->(m:Movie) WHERE m.end > 1E3} AS count, [p = (a)-[:OWNS]->(:Car) | p], "
        "a {.nick, k: a.age}",
        Dialect::Neo4j);
    // Later lines compare lists that mean little for a failed parse, so the test stops here and
    // prints the first error if there is one.
    ASSERT_TRUE(info.is_valid) << (info.errors.empty() ? "" : info.errors[0]);
    // The lists come back sorted, not in order of appearance: Car is the last label in the query
    // but the first here.
    EXPECT_EQ(info.labels_used, (std::vector<std::string>{"Car", "Friend", "Movie", "Person"}));
    EXPECT_EQ(info.rel_types_used, (std::vector<std::string>{"KNOWS", "LIKES", "OWNS"}));
    // A projected key such as .nick counts as a property, and so does age inside the entry's
    // value. The entry's own name k does not, since it only names a field of the result.
    EXPECT_EQ(info.properties_used, (std::vector<std::string>{"age", "end", "nick", "since"}));
    // The same kind of label test makes the statement invalid when no dialect is given.
    EXPECT_FALSE(query_info("MATCH (a) WHERE a:Person RETURN a").is_valid);
}

}  // namespace
}  // namespace graphvet
