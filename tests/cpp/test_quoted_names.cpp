// Backtick-quoted labels, relationship types and property keys: the query
// tree keeps the backticks, the analysis compares the names without them,
// and fixes that put a name into the query write it so that it stays valid.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parser/lexical.hpp"
#include "parser/parse.hpp"
#include "validator/graphvet.hpp"
#include "validator/semantic.hpp"
#include "validator/suggest.hpp"

namespace graphvet {
namespace {

// Names that need quoting: a space, a reserved word, a hyphen.
Schema quoting_schema() {
    // Keys are stored bare, without backticks, since that is the form the analysis compares.
    // Person, Movie and KNOWS need no quoting and sit beside names that do, so one query can mix
    // both kinds.
    Schema s;
    s.nodes["Person"] = {"name", "first name"};
    s.nodes["Movie"] = {"title"};
    s.nodes["My Label"] = {};
    // Order and count both count as keywords, so a fix puts them in backticks, while total stays
    // bare.
    s.nodes["Order"] = {"total", "count"};
    s.relationships["KNOWS"] = RelationshipDef{"Person", "Person", {"since"}};
    s.relationships["ACTED IN"] = RelationshipDef{"Person", "Movie", {"roles"}};
    s.relationships["HAS-ITEM"] = RelationshipDef{"Order", "Movie", {}};
    return s;
}

// One diagnostic reduced to what the tests compare. An empty suggestion means the diagnostic
// offers no replacement, which is a valid outcome and not a failure.
struct Finding {
    std::string text;  // "CODE message"
    std::optional<Suggestion> suggestion;
};

// Runs parse and analyse directly, without the Graphvet class, and keeps the diagnostics in the
// order the analysis gives them. Tests that compare whole lists rely on that order.
std::vector<Finding> findings(const std::string& query, const Schema& schema) {
    auto parsed = parse(query);
    EXPECT_TRUE(parsed.has_value()) << query;
    // EXPECT_TRUE records the failure and carries on, and ASSERT_TRUE cannot be used in a function
    // that returns a value, so this exit is needed before parsed is dereferenced. The marker entry
    // also keeps a failed parse from looking like a query with no findings.
    if (!parsed) return {{"<parse failed>", std::nullopt}};
    std::vector<Finding> out;
    for (const auto& d : analyse(*parsed, schema).diagnostics) {
        out.push_back({std::string(code_string(d.code)) + " " + d.message, d.suggestion});
    }
    return out;
}

// A pair is stripped when the name has a backtick at both ends and at least two characters. Two
// backticks alone therefore give the empty name, while a single one is left as it is because it
// cannot be both the opening and the closing one.
TEST(QuotedNames, SchemaNameStripsOneEnclosingPair) {
    EXPECT_EQ(schema_name("`Person`"), "Person");
    EXPECT_EQ(schema_name("`My Label`"), "My Label");
    EXPECT_EQ(schema_name("``"), "");
    EXPECT_EQ(schema_name("`"), "`");
    EXPECT_EQ(schema_name("Person"), "Person");
    EXPECT_EQ(schema_name("a`"), "a`");
    EXPECT_EQ(schema_name("`a"), "`a");
}

TEST(QuotedNames, PlainIdentifierAndQuerySpelling) {
    struct Row {
        const char* name;
        bool plain;
    };
    // Keywords match as whole words in any letter case: Order and COUNT are not plain, but Orders
    // and matches are. The empty name, a leading digit and a non-ASCII letter also rule out the
    // bare form.
    for (const Row& r : std::vector<Row>{{"Person", true},
                                         {"_x1", true},
                                         {"Orders", true},
                                         {"matches", true},
                                         {"", false},
                                         {"1x", false},
                                         {"My Label", false},
                                         {"HAS-ITEM", false},
                                         {"caf\xC3\xA9", false},
                                         {"Order", false},
                                         {"match", false},
                                         {"COUNT", false},
                                         {"yield", false}}) {
        EXPECT_EQ(is_plain_identifier(r.name), r.plain) << r.name;
        const auto spelt = query_spelling(r.name, false);
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(spelt) << r.name;
        // A plain name is expected unchanged and any other wrapped once: Person stays Person, 1x
        // becomes `1x`, and the empty name becomes two backticks.
        std::string expected = r.plain ? "" : "`";
        expected.append(r.name).append(r.plain ? "" : "`");
        EXPECT_EQ(*spelt, expected) << r.name;
    }
    // Passing true forces the backticks even on a plain name; this is how a fix can keep the
    // quoting the query already had.
    EXPECT_EQ(query_spelling("Person", true), "`Person`");
    EXPECT_EQ(query_spelling("Bad`Name", false), std::nullopt);  // cannot be quoted
}

// keywords.def's use column against the core grammar: a Reserved keyword
// is refused as a plain variable name and a Shadowed one is let through, in
// either letter case; fixes quote both.
TEST(QuotedNames, KeywordUsesMatchTheGrammarAndEveryKeywordIsQuoted) {
    // kKeywords and kKeywordUses are parallel tables read with the same index, so an entry added
    // to one needs its partner at the same position in the other.
    for (std::size_t k = 0; k < lex::kKeywordCount; ++k) {
        const std::string upper(lex::kKeywords[k]);
        std::string lower = upper;
        for (char& c : lower) c = lex::ascii_lower(c);
        const bool reserved = lex::kKeywordUses[k] == lex::KeywordUse::Reserved;
        for (const std::string& word : {upper, lower}) {
            // The word stands where a variable is expected, so parsing succeeds exactly when the
            // keyword is not Reserved.
            EXPECT_EQ(parses("MATCH (" + word + ") RETURN 1", Dialect::Core), !reserved) << word;
            EXPECT_FALSE(is_plain_identifier(word)) << word;
            EXPECT_EQ(query_spelling(word, false), "`" + word + "`");
        }
    }
}

TEST(QuotedNames, QuotedNamesOfTheSchemaValidateCleanly) {
    const Schema schema = quoting_schema();
    // Quoted and bare spellings are mixed across node patterns, inline maps, relationship types,
    // RETURN, SET, REMOVE and a WITH alias, because names are compared in each of these places.
    // One that kept the backticks would report a known name as unknown.
    for (const char* query : {
             "MATCH (n:`Person`) RETURN n.`name`",
             "MATCH (n:`My Label`) RETURN n",
             "MATCH (o:`Order` {`total`: 1}) RETURN o.`count`, o.total",
             "MATCH (n:Person {`first name`: 'x'}) RETURN n.`first name`",
             "MATCH (a:`Person`)-[r:`KNOWS` {`since`: 1}]->(b:Person) RETURN r.`since`, a, b",
             "MATCH (p:`Person`)-[r:`ACTED IN` {roles: []}]->(m:`Movie`) RETURN r.roles, m.`title`, p",
             "MATCH (o:Order)-[:`HAS-ITEM`]->(m:Movie) RETURN o, m",
             // endpoints compare quoted node labels with the schema's
             "MATCH (m:`Movie`)<-[:`ACTED IN`]-(p:`Person`) RETURN m, p",
             "MATCH (n:Person) SET n:`My Label`, n.`first name` = 'x' REMOVE n:`Order`, n.`name` RETURN n",
             "MATCH (n:`Person`) WITH n AS p RETURN p.`first name`",
         }) {
        // No findings means the body never runs and the query passes. A warning fails it just as
        // an error does, and the loop goes on to the next query either way.
        for (const auto& f : findings(query, schema)) ADD_FAILURE() << query << "\n  " << f.text;
    }
}

TEST(QuotedNames, MessagesShowNamesAsWritten) {
    const Schema schema = quoting_schema();
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // ACTED IN runs from Person to Movie, so the reversed first query yields two E401 findings,
    // source before target. The KNOWS query has an undeclared key and two unlabelled nodes, hence
    // E302 followed by W201, whose wording comes from make_message so that it is not repeated
    // here.
    for (const Case& c : std::vector<Case>{
             {"MATCH (m:`Movie`)-[:`ACTED IN`]->(p:`Person`) RETURN m, p",
              {"E401 Relationship :`ACTED IN` expects source label :Person, but node has label(s): :`Movie`",
               "E401 Relationship :`ACTED IN` expects target label :Movie, but node has label(s): :`Person`"}},
             {"MATCH (n:`Person`) RETURN n.`zzz`", {"E303 Unknown property '`zzz`' on variable 'n' with label :`Person`"}},
             {"MATCH ()-[r:`KNOWS` {`weight`: 1}]->() RETURN r",
              {"E302 Unknown property '`weight`' for relationship type :`KNOWS`", "W201 " +
                   make_message<DiagnosticCode::UnlabeledFullScan>().text()}},
             // `Person` and Person are one label: the key is checked once
             {"MATCH (n:Person), (n:`Person`) RETURN n.zzzz", {"E303 Unknown property 'zzzz' on variable 'n' with label :Person"}},
             // the text between backticks is the name, nothing is trimmed
             {"MATCH (n:` Person`) RETURN n", {"E201 Unknown node label: :` Person`, did you mean :`Person`?"}},
         }) {
        std::vector<std::string> got;
        for (const auto& f : findings(c.query, schema)) got.push_back(f.text);
        // Comparing whole lists checks the number and order of findings too, so a duplicate for
        // the repeated Person label would fail.
        EXPECT_EQ(got, c.expected) << c.query;
    }
}

TEST(QuotedNames, SuggestionsKeepTheQueryValid) {
    const Schema schema = quoting_schema();
    struct Case {
        const char* query;
        const char* message;
        const char* original;
        const char* replacement;
    };
    // Backticks appear in a replacement for either of two reasons: the query's name had them, as
    // in `Persn` to `Person`, or the schema's name needs them, as in MyLabel to `My Label`. For
    // labels and types the replaced text includes the colon; for property keys it is the key
    // alone, although the message shows a dot before it.
    for (const Case& c : std::vector<Case>{
             {"MATCH (n:`Persn`) RETURN n", "E201 Unknown node label: :`Persn`, did you mean :`Person`?", ":`Persn`",
              ":`Person`"},
             {"MATCH (n:MyLabel) RETURN n", "E201 Unknown node label: :MyLabel, did you mean :`My Label`?", ":MyLabel",
              ":`My Label`"},
             {"MATCH (n:Ordr) RETURN n", "E201 Unknown node label: :Ordr, did you mean :`Order`?", ":Ordr", ":`Order`"},
             {"MATCH (n:Person) SET n:`Persn` RETURN n",
              "E202 Unknown node label in SET: :`Persn`, did you mean :`Person`?", ":`Persn`", ":`Person`"},
             {"MATCH (a:Person)-[:ACTEDIN]->(m:Movie) RETURN m",
              "E211 Unknown relationship type: :ACTEDIN, did you mean :`ACTED IN`?", ":ACTEDIN", ":`ACTED IN`"},
             {"MATCH (a:Person)-[:`KNOWZ`]->(b:Person) RETURN b",
              "E211 Unknown relationship type: :`KNOWZ`, did you mean :`KNOWS`?", ":`KNOWZ`", ":`KNOWS`"},
             {"MATCH (n:Person) RETURN n.firstname",
              "E303 Unknown property 'firstname' on variable 'n' with label :Person, did you mean .`first name`?",
              "firstname", "`first name`"},
             {"MATCH (n:`Person`) RETURN n.`nmae`",
              "E303 Unknown property '`nmae`' on variable 'n' with label :`Person`, did you mean .`name`?", "`nmae`",
              "`name`"},
             {"MATCH (o:Order {cont: 1}) RETURN o",
              "E301 Unknown property 'cont' for node label :Order, did you mean .`count`?", "cont", "`count`"},
         }) {
        const auto got = findings(c.query, schema);
        // Guards the got[0] accesses below and also proves that the misspelling causes no
        // follow-up finding.
        ASSERT_EQ(got.size(), 1u) << c.query;
        EXPECT_EQ(got[0].text, c.message) << c.query;
        ASSERT_TRUE(got[0].suggestion) << c.query;
        EXPECT_EQ(got[0].suggestion->original, c.original) << c.query;
        EXPECT_EQ(got[0].suggestion->replacement, c.replacement) << c.query;
    }
}

TEST(QuotedNames, FixedQueriesValidateCleanly) {
    const Graphvet validator(quoting_schema());
    // The second query holds three mistakes, a label, a type and a key. Since its fixed text is
    // validated once and must pass, all three replacements have to be applied together without
    // disturbing one another.
    for (const char* query : {
             "MATCH (n:MyLabel) RETURN n",
             "MATCH (n:`Persn`)-[:`KNOWZ`]->(m:Person) RETURN n, m.firstname",
             "MATCH (a:Person)-[:ACTEDIN]->(m:Movie) WHERE m.titel = 'x' RETURN a",
             "MATCH (o:Ordr)-[:HASITEM]->(m:Movie) RETURN o, m",
         }) {
        const ValidationResult first = validator.validate(query);
        ASSERT_FALSE(first.is_valid) << query;
        ASSERT_TRUE(first.fixed_query) << query;
        const ValidationResult again = validator.validate(*first.fixed_query);
        // The failure text shows the first remaining diagnostic; the empty check is needed because
        // front() on an empty vector is undefined.
        EXPECT_TRUE(again.is_valid) << query << " -> " << *first.fixed_query << "\n"
                                    << (again.diagnostics.empty() ? "" : again.diagnostics.front().message);
    }
}

TEST(QuotedNames, SchemaNameHoldingABacktickGetsNoFix) {
    Schema s;
    s.nodes["Bad`Name"] = {};
    // The near match is still named in the message, but query_spelling has no way to write a name
    // that contains a backtick, so the suggestion stays empty instead of producing a query that
    // cannot parse.
    const auto got = findings("MATCH (n:BadName) RETURN n", s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "E201 Unknown node label: :BadName, did you mean :Bad`Name?");
    EXPECT_FALSE(got[0].suggestion);
    EXPECT_FALSE(label_suggestion("BadName", {"Bad`Name"}));
    // free-standing helpers follow the same rules as the analysis
    const auto quoted = label_suggestion("`Persn`", {"Person"});
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->original, ":`Persn`");
    EXPECT_EQ(quoted->replacement, ":`Person`");
    EXPECT_EQ(quoted->description, "Replace :`Persn` with :`Person`");
    // The key is one inserted space away from the schema's name. The description puts its own
    // single quotes around the backticked spelling.
    const auto key = property_suggestion("firstname", {"first name"});
    ASSERT_TRUE(key);
    EXPECT_EQ(key->description, "Replace property 'firstname' with '`first name`'");
}

}  // namespace
}  // namespace graphvet
