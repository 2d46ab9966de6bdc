// The schema's side tables: keys' facts (types and values) and the labels
// that travel together. Their look-ups, closure and merge, their JSON form
// and faults, their renderings, and how the checks of keys and endpoints
// read the implications.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/render.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

using Names = std::vector<std::string>;

// Stream nodes are User nodes too; Game and Team are plain labels.
Schema twitch(bool with_implication) {
    // Base schema for the tests below. With the flag set, the only difference is that Stream
    // implies User, so any change in results between the two forms comes from that implication.
    // The keys matter too: User has only "name", and Stream lacks it.
    Schema s;
    s.nodes["Stream"] = {"followers", "url"};
    s.nodes["User"] = {"name"};
    s.nodes["Game"] = {"name"};
    s.nodes["Team"] = {"name"};
    s.relationships["PLAYS"] = RelationshipDef("Stream", "Game", {});
    s.relationships["VIP"] = RelationshipDef(std::vector<EndpointPair>{{"Stream", "Stream"}, {"Stream", "User"}}, {});
    s.relationships["MEMBER_OF"] = RelationshipDef("User", "Team", {});
    if (with_implication) s.set_implied({{"Stream", {"User"}}});
    return s;
}

std::vector<std::string> codes(const Graphvet& vet, std::string_view query) {
    std::vector<std::string> out;
    // Keeps the errors in the order they were reported and drops milder diagnostics, so the
    // expected lists below need to name error codes only.
    for (const auto& d : vet.validate(query).diagnostics) {
        if (d.severity == Severity::Error) out.emplace_back(code_string(d.code));
    }
    return out;
}

TEST(PropertyTypes, SpellingsOfNeo4jsToolsReadAsTheCanonicalName) {
    // Each row gives a spelling and the canonical name it must map to, with nullopt for a refusal.
    // Case, underscores and spaces are evened out, as in "local_time" and "ZONED DATETIME", and
    // both "LIST OF INTEGER" and "LongArray" end in the same LIST<INTEGER> form.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"STRING", "STRING"},
        {"string", "STRING"},
        {"Long", "INTEGER"},
        {"Double", "FLOAT"},
        {"ZONED DATETIME", "DATE_TIME"},
        {"LocalDateTime", "LOCAL_DATE_TIME"},
        {"local_time", "LOCAL_TIME"},
        {"Point", "POINT"},
        {"LIST", "LIST"},
        {"LIST<STRING>", "LIST<STRING>"},
        {"LIST OF INTEGER", "LIST<INTEGER>"},
        {"list<date_time>", "LIST<DATE_TIME>"},
        {"StringArray", "LIST<STRING>"},
        {"LongArray", "LIST<INTEGER>"},
        // Refused: nested lists, unknown names, lists of nothing.
        {"LIST<LIST<STRING>>", std::nullopt},
        {"LIST<>", std::nullopt},
        {"MAP", std::nullopt},
        {"", std::nullopt},
        {"STRINGS", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(canonical_property_type(name), want) << name;
}

TEST(Implications, ClosedTransitivelyWithoutSelfAndWithCoLabels) {
    Schema s;
    for (const char* l : {"A", "B", "C", "D", "E"}) s.nodes[l] = {};
    // A -> B -> C, a cycle D <-> E, and a self-implication that means nothing.
    s.set_implied({{"A", {"B"}}, {"B", {"C", "B"}}, {"D", {"E"}}, {"E", {"D"}}});
    // Only A -> B was given. C is reached through B -> C, so the stored list is the closure and
    // callers need not follow chains themselves.
    EXPECT_EQ(s.implied_labels("A"), (Names{"B", "C"}));
    EXPECT_EQ(s.implied_labels("B"), (Names{"C"}));
    EXPECT_EQ(s.implied_labels("C"), Names{});
    // Following D -> E -> D leads back to D, which is left out of its own list. The closure
    // therefore has to end on cycles and drop the starting label.
    EXPECT_EQ(s.implied_labels("D"), (Names{"E"}));
    // label_implies follows the direction of the implication, whereas may_carry below also holds
    // against it. Mixing them up would treat "may be" as "is".
    EXPECT_TRUE(s.label_implies("A", "C"));
    EXPECT_FALSE(s.label_implies("C", "A"));
    // A C node may be an A or a B; an A node is a B and a C.
    EXPECT_TRUE(s.may_carry("C", "A"));
    EXPECT_TRUE(s.may_carry("C", "B"));
    EXPECT_TRUE(s.may_carry("A", "C"));
    EXPECT_FALSE(s.may_carry("A", "D"));
    // co_labels is the table of labels that may occur together. B was declared to imply itself,
    // and that entry must not survive here either.
    EXPECT_FALSE(s.co_labels.at("B").contains("B"));

    // Siblings under one label are not co-labels of each other.
    Schema siblings;
    for (const char* l : {"A", "B", "C"}) siblings.nodes[l] = {};
    // A and C each imply B, but neither implies the other. A node known as B may be either of
    // them, while nothing in the schema puts A and C on the same node, so co-labels are not closed
    // through a shared label.
    siblings.set_implied({{"A", {"B"}}, {"C", {"B"}}});
    EXPECT_TRUE(siblings.may_carry("B", "A"));
    EXPECT_TRUE(siblings.may_carry("B", "C"));
    EXPECT_FALSE(siblings.may_carry("A", "C"));
}

TEST(SideTables, FaultsNameWhatIsUndeclared) {
    // Each edit gets a fresh schema, so faults cannot add up from one check to the next. A schema
    // without a fault gives nullopt, which becomes the empty string here.
    const auto fault = [](auto edit) {
        Schema s = twitch(false);
        edit(s);
        return s.side_table_fault().value_or("");
    };
    EXPECT_EQ(fault([](Schema&) {}), "");
    EXPECT_EQ(fault([](Schema& s) { s.node_facts["Stream"]["followers"].type = "INTEGER"; }), "");
    // operator[] creates the missing records, so this edit leaves facts under a label that was
    // never declared. Plain assignment does not object; side_table_fault is what finds it.
    EXPECT_EQ(fault([](Schema& s) { s.node_facts["Streamer"]["followers"].type = "INTEGER"; }),
              "facts for undeclared label :Streamer");
    EXPECT_EQ(fault([](Schema& s) { s.node_facts["Stream"]["name"].type = "STRING"; }),
              "facts for undeclared key \"name\" of label :Stream");
    EXPECT_EQ(fault([](Schema& s) { s.rel_facts["PLAYS"]["since"].type = "DATE"; }),
              "facts for undeclared key \"since\" of relationship type :PLAYS");
    EXPECT_EQ(fault([](Schema& s) { s.node_facts["User"]["name"].type = "TEXTUAL"; }),
              "unknown property type \"TEXTUAL\" of key \"name\" of label :User");
    // set_implied takes labels the schema does not declare without failing. The fault appears only
    // when side_table_fault is asked, and it tells an undeclared implied label apart from an
    // undeclared implying one.
    EXPECT_EQ(fault([](Schema& s) { s.set_implied({{"Stream", {"Viewer"}}}); }),
              "label :Stream implies undeclared label :Viewer");
    EXPECT_EQ(fault([](Schema& s) { s.set_implied({{"Streamer", {"User"}}}); }),
              "implications of undeclared label :Streamer");
}

TEST(SideTables, MergeFillsMissingFactsAndClosesImplicationsAgain) {
    // The two sides overlap on purpose: both give a type for followers, only the left gives a
    // minimum and only the right a maximum. Each side also holds one link of the chain Stream ->
    // User -> Viewer.
    Schema left = twitch(false);
    left.nodes["Viewer"] = {};
    left.node_facts["Stream"]["followers"].type = "INTEGER";
    left.node_facts["Stream"]["followers"].min = FactValue(std::int64_t{0});
    left.set_implied({{"Stream", {"User"}}});
    Schema right = twitch(false);
    right.nodes["Viewer"] = {};
    right.node_facts["Stream"]["followers"].type = "FLOAT";  // the receiver's stays
    right.node_facts["Stream"]["followers"].max = FactValue(std::int64_t{99});
    right.node_facts["User"]["name"].values = {FactValue(std::string("a"))};
    right.set_implied({{"User", {"Viewer"}}});

    const Schema merged = left.merge(right);
    // node_key_facts gives a pointer that can be null, hence the ASSERT before it is dereferenced.
    // The pointer is used only while merged is alive.
    const PropertyFacts* followers = merged.node_key_facts("Stream", "followers");
    ASSERT_NE(followers, nullptr);
    // Facts merge field by field, not record by record: the type and the minimum 0 come from the
    // left, the maximum 99 from the right.
    EXPECT_EQ(followers->type, "INTEGER");
    EXPECT_EQ(followers->min, FactValue(std::int64_t{0}));
    EXPECT_EQ(followers->max, FactValue(std::int64_t{99}));
    ASSERT_NE(merged.node_key_facts("User", "name"), nullptr);
    // Neither input says that a Stream is a Viewer. It follows only once Stream -> User and User
    // -> Viewer are in one schema, so merge has to compute the closure again after uniting the
    // lists.
    EXPECT_EQ(merged.implied_labels("Stream"), (Names{"User", "Viewer"}));
    EXPECT_FALSE(merged.side_table_fault().has_value());
    // The inputs are left as they were.
    EXPECT_EQ(left.implied_labels("Stream"), Names{"User"});
    EXPECT_FALSE(left.node_key_facts("Stream", "followers")->max.has_value());
}

// ---- JSON ------------------------------------------------------------------------

TEST(SideTablesJson, WrittenOnlyWhenPresentAndReadBack) {
    Schema s = twitch(false);
    // Serves as the baseline: the text without side tables, which the later outputs must equal or
    // extend.
    const std::string plain = s.to_json().value();
    EXPECT_EQ(plain.find("properties"), std::string::npos);
    // Records without facts are not written either.
    s.node_facts["Stream"]["url"] = PropertyFacts{};
    EXPECT_EQ(s.to_json().value(), plain);

    PropertyFacts& followers = s.node_facts["Stream"]["followers"];
    followers.type = "INTEGER";
    // One value of each kind the facts can hold: integer, floating point, boolean and string. The
    // string contains a quote, so the writer's escaping is exercised here as well.
    followers.values = {FactValue(std::int64_t{-3}), FactValue(2.5), FactValue(true), FactValue(std::string("x\"y"))};
    followers.distinct_count = 4;
    followers.min = FactValue(std::int64_t{-3});
    followers.max = FactValue(1e300);
    // This creates an entry for VIP with no keys in it. The expected text below has no
    // "relationships" member under "properties", so an empty entry must leave no trace.
    s.rel_facts["VIP"] = {};
    s.set_implied({{"Stream", {"User"}}});
    const std::string text = s.to_json().value();
    // The baseline ends in the closing brace of the whole object. In the longer text that position
    // holds the comma before "properties", so cutting at plain.size() - 1 leaves just what the
    // side tables added.
    EXPECT_EQ(text.substr(plain.size() - 1),
              R"(,"properties":{"nodes":{"Stream":{"followers":{"type":"INTEGER","values":[-3,2.5,true,"x\"y"],)"
              R"("distinct_count":4,"min":-3,"max":1e300}}}},"implies":{"Stream":["User"]}})");
    const auto back = Schema::from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->to_json().value(), text);
    EXPECT_EQ(*back->node_key_facts("Stream", "followers"), followers);
    // The text says only that Stream implies User. That the reverse question is answered too shows
    // that the reader rebuilds the co-labels and does not merely store the list.
    EXPECT_TRUE(back->may_carry("User", "Stream"));
}

TEST(SideTablesJson, ReaderFaults) {
    // Start of a valid schema that each tail completes. It is 76 characters long, and the columns
    // in the messages count from its beginning: in the tail `"implies": {"A": "B"}}` the string
    // "B" ends at character 20, which gives column 96.
    const std::string head = R"({"nodes": {"A": ["k"], "B": []}, "relationships": {"R": ["A", "B", ["w"]]}, )";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("properties": {"nodes": {"A": {"k": {"type": "LIST OF STRING", "min_size": 0, "other": [1]}}}}})", ""},
        {R"("properties": {"relationships": {"R": {"w": {"values": [1, -2, 0.5, "s", false]}}}}, "implies": {"A": ["B"]}})",
         ""},
        {R"("properties": {"nodes": {"A": {"k": {"type": "NUMBER"}}}}})",
         "unknown property type \"NUMBER\" at line 1 column 130"},
        {R"("properties": {"nodes": {"A": {"x": {"type": "STRING"}}}}})",
         "facts for undeclared key \"x\" of label :A at line 1 column 134"},
        {R"("properties": {"nodes": {"A": {"k": {"distinct_count": -1}}}}})",
         "invalid type: integer `-1`, expected a non-negative integer at line 1 column 133"},
        {R"("properties": {"nodes": {"A": {"k": {"max_size": 1.5}}}}})",
         "invalid type: floating point `1.5`, expected a non-negative integer at line 1 column 129"},
        {R"("properties": {"nodes": {"A": {"k": {"values": [null]}}}}})",
         "invalid type: null, expected a string, number or boolean at line 1 column 128"},
        {R"("properties": {"nodes": {}, "nodes": {}}})", "duplicate field `nodes` at line 1 column 111"},
        {R"("implies": {"A": ["C"]}})", "label :A implies undeclared label :C at line 1 column 100"},
        {R"("implies": {"A": "B"}})", "invalid type: string \"B\", expected a sequence at line 1 column 96"},
    };
    // An empty message marks a text that must be accepted. Undeclared names are reported at the
    // end of the whole text: the tail with "C" has 24 characters, and 76 + 24 is column 100.
    for (const auto& [tail, message] : cases) {
        const auto got = Schema::from_json(head + tail);
        if (message.empty()) {
            EXPECT_TRUE(got.has_value()) << tail << " -> " << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << tail;
            EXPECT_EQ(got.error(), message) << tail;
        }
    }
}

// ---- renderings ----------------------------------------------------------------------

Schema movies_with_facts() {
    // Gives each kind of fact one key: a range for born, sample values with a larger distinct
    // count for name, and list sizes for roles. Movie has none, so the renderings show keys with
    // and without facts side by side.
    Schema s;
    s.nodes["Person"] = {"born", "name"};
    s.nodes["Movie"] = {"title"};
    s.relationships["ACTED_IN"] = RelationshipDef("Person", "Movie", {"roles"});
    PropertyFacts& born = s.node_facts["Person"]["born"];
    born.type = "INTEGER";
    born.min = FactValue(std::int64_t{1929});
    born.max = FactValue(std::int64_t{1996});
    PropertyFacts& name = s.node_facts["Person"]["name"];
    name.type = "STRING";
    name.values = {FactValue(std::string("Tom Hanks")), FactValue(std::string("Meg \"Ryan\""))};
    name.distinct_count = 133;
    PropertyFacts& roles = s.rel_facts["ACTED_IN"]["roles"];
    roles.type = "LIST<STRING>";
    roles.min_size = 1;
    roles.max_size = 6;
    return s;
}

TEST(SideTablesRender, FactsAreOptInAndDefaultTextIsUnchanged) {
    Schema with = movies_with_facts();
    // Both schemas have the same labels, keys and relationships and differ only in the two fact
    // tables, so any difference in the texts must come from the facts.
    Schema without = with;
    without.node_facts.clear();
    without.rel_facts.clear();
    EXPECT_EQ(to_prompt(with), to_prompt(without));
    EXPECT_EQ(to_markdown(with), to_markdown(without));
    EXPECT_EQ(to_cypher_context(with), to_cypher_context(without));
    // A schema without facts renders the same with the option.
    EXPECT_EQ(to_prompt(without, true), to_prompt(without));
    EXPECT_EQ(to_markdown(without, true), to_markdown(without));
    EXPECT_EQ(to_cypher_context(without, true), to_cypher_context(without));

    // A label with facts is broken into one line per key, while :Movie keeps its keys on the
    // label's own line. The name has two listed values but 133 distinct ones, so they are
    // introduced by "e.g." and followed by the count.
    EXPECT_EQ(to_prompt(with, true),
              "Graph Schema\n============\n\nNodes\n-----\n"
              "  :Movie                       title\n"
              "  :Person\n"
              "      born: INTEGER, 1929..1996\n"
              "      name: STRING, e.g. \"Tom Hanks\", \"Meg \\\"Ryan\\\"\" (133 distinct values)\n"
              "\nRelationships\n-------------\n"
              "  :ACTED_IN                    (Person)-->(Movie)\n"
              "      roles: LIST<STRING>, size 1..6\n");
    // Only the types go inside the patterns. Ranges, samples and sizes follow on lines starting
    // with //, so they stay comments to a Cypher reader.
    EXPECT_EQ(to_cypher_context(with, true),
              "// Node labels and their properties\n"
              "(:Movie {title})\n"
              "(:Person {born: INTEGER, name: STRING})\n"
              "//   born: 1929..1996\n"
              "//   name: e.g. \"Tom Hanks\", \"Meg \\\"Ryan\\\"\" (133 distinct values)\n"
              "\n// Relationship types\n"
              "(:Person)-[:ACTED_IN {roles: LIST<STRING>}]->(:Movie)\n"
              "//   roles: size 1..6\n");
    const std::string markdown = to_markdown(with, true);
    // In Markdown the facts do not alter the existing text but follow it as extra tables. Once the
    // prefix is confirmed, the rest can be compared by cutting it off at that length.
    EXPECT_TRUE(markdown.starts_with(to_markdown(without)));
    EXPECT_EQ(markdown.substr(to_markdown(without).size()),
              "\n### Node properties\n\n| Label | Property | Type | Values |\n|---|---|---|---|\n"
              "| :Person | born | INTEGER | 1929..1996 |\n"
              "| :Person | name | STRING | e.g. \"Tom Hanks\", \"Meg \\\"Ryan\\\"\" (133 distinct values) |\n"
              "\n### Relationship properties\n\n| Type | Property | Type | Values |\n|---|---|---|---|\n"
              "| :ACTED_IN | roles | LIST<STRING> | size 1..6 |\n");
}

TEST(SideTablesRender, FactTexts) {
    // Starts from an empty record for each case, so a text shows only the facts that its own edit
    // sets.
    const auto text = [](auto edit) {
        PropertyFacts f;
        edit(f);
        return key_facts_text(f);
    };
    using S = std::string;
    // All the values known: "one of"; a sample: "e.g." with at most three.
    EXPECT_EQ(text([](PropertyFacts& f) {
                  f.type = "STRING";
                  f.values = {FactValue(S("a")), FactValue(S("b"))};
                  f.distinct_count = 2;
              }),
              "STRING, one of \"a\", \"b\"");
    // Without a distinct count the list cannot be known to be complete. It is treated as a sample,
    // and "d", the fourth value, is left out.
    EXPECT_EQ(text([](PropertyFacts& f) {
                  f.values = {FactValue(S("a")), FactValue(S("b")), FactValue(S("c")), FactValue(S("d"))};
              }),
              "e.g. \"a\", \"b\", \"c\"");
    // Numbers and dates a tool gave as strings are written bare for their type.
    EXPECT_EQ(text([](PropertyFacts& f) {
                  f.type = "DATE";
                  f.min = FactValue(S("2020-01-01"));
                  f.max = FactValue(S("2021-05-09"));
              }),
              "DATE, 2020-01-01..2021-05-09");
    // With only one bound the range turns into a comparison, ">= 0.5" here and "size <= 3" below.
    // The count is written because no values are listed that could make it redundant.
    EXPECT_EQ(text([](PropertyFacts& f) {
                  f.type = "FLOAT";
                  f.min = FactValue(0.5);
                  f.distinct_count = 7;
              }),
              "FLOAT, >= 0.5 (7 distinct values)");
    EXPECT_EQ(text([](PropertyFacts& f) { f.max_size = 3; }), "size <= 3");
    // Long strings are cut, control characters escaped.
    EXPECT_EQ(text([](PropertyFacts& f) { f.values = {FactValue(S(70, 'x') + "\x1b")}; }),
              "e.g. \"" + S(60, 'x') + "\"...");
    // The line break is written as the four characters \x0a, so one key's facts stay on one line.
    EXPECT_EQ(text([](PropertyFacts& f) { f.values = {FactValue(S("a\nb"))}; }), "e.g. \"a\\x0ab\"");
    EXPECT_EQ(text([](PropertyFacts&) {}), "");
}

TEST(SideTablesRender, ImpliedLabelsGetASectionOfTheirOwn) {
    const Schema s = twitch(true);
    const std::string prompt = to_prompt(s);
    // "  :Stream" has 9 characters, and the 22 spaces bring the text to offset 31, the same column
    // the other sections of the prompt use.
    EXPECT_TRUE(prompt.ends_with("\nImplied labels\n--------------\n  :Stream" + std::string(22, ' ') + "is also :User\n"));
    EXPECT_TRUE(to_markdown(s).ends_with("\n### Implied labels\n\n| Label | Is also |\n|---|---|\n| :Stream | :User |\n"));
    EXPECT_TRUE(to_cypher_context(s).ends_with(
        "\n// Every node with the first label also has the others\n(:Stream:User)\n"));
    // Without implications the text is the one it always was.
    EXPECT_EQ(to_prompt(s).substr(0, to_prompt(twitch(false)).size()), to_prompt(twitch(false)));
}

// ---- the checks ----------------------------------------------------------------------

TEST(ImpliedLabelChecks, KeysAndEndpointsOfLabelsThatTravelTogether) {
    struct Case {
        std::string query;
        std::vector<std::string> without;  // error codes without the implication
        std::vector<std::string> with;     // and with it
    };
    // Reading an unknown key gives E303, the same key in a pattern's map gives E301, and an
    // endpoint that does not fit gives E401. With PLAYS reversed neither end matches
    // (Stream)-->(Game), hence the code twice.
    const std::vector<Case> cases = {
        // A Stream is a User: it has User keys and stands where a User may.
        {"MATCH (s:Stream) RETURN s.name", {"E303"}, {}},
        {"MATCH (s:Stream {name: 'x'}) RETURN s", {"E301"}, {}},
        {"MATCH (s:Stream)-[:MEMBER_OF]->(t:Team) RETURN t", {"E401"}, {}},
        // A User may be a Stream: its keys may be there, its relationships too.
        {"MATCH (u:User) RETURN u.followers", {"E303"}, {}},
        {"MATCH (u:User)-[:PLAYS]->(g:Game) RETURN g.name", {"E401"}, {}},
        {"MATCH (u:User)-[:VIP]->(s:Stream) RETURN s", {"E401"}, {}},
        // Labels that do not travel together are checked as before.
        {"MATCH (t:Team) RETURN t.followers", {"E303"}, {"E303"}},
        {"MATCH (g:Game)-[:PLAYS]->(s:Stream) RETURN s", {"E401", "E401"}, {"E401", "E401"}},
        {"MATCH (u:User) RETURN u.nope", {"E303"}, {"E303"}},
    };
    // The expected codes are the same for both dialects, so a difference between them shows up as
    // a failure.
    for (const Dialect dialect : {Dialect::Core, Dialect::Neo4j}) {
        const Graphvet without(twitch(false), ValidatorOptions{.dialect = dialect});
        const Graphvet with(twitch(true), ValidatorOptions{.dialect = dialect});
        for (const Case& c : cases) {
            // Attaches the query to any failure reported inside codes comparisons, which would
            // otherwise show only two lists of codes.
            SCOPED_TRACE(c.query);
            EXPECT_EQ(codes(without, c.query), c.without);
            EXPECT_EQ(codes(with, c.query), c.with);
        }
    }
}

// User itself declares only "name". Since a User may be a Stream, followers and url count as its
// possible keys too, so the misspelt folowers finds a replacement that belongs to the other label.
// The note lists the united keys in sorted order.
TEST(ImpliedLabelChecks, SuggestionsAndNotesOfferTheKeysOfCoLabels) {
    const Graphvet vet(twitch(true));
    const ValidationResult r = vet.validate("MATCH (u:User) RETURN u.folowers");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    ASSERT_TRUE(r.diagnostics[0].suggestion.has_value());
    EXPECT_EQ(r.diagnostics[0].suggestion->replacement, "followers");
    EXPECT_EQ(r.diagnostics[0].note, "keys of :User: followers, name, url");
    EXPECT_EQ(r.fixed_query, "MATCH (u:User) RETURN u.followers");
}

TEST(FactsNote, PromptShowsKeysWithFactsOnlyWhenAsked) {
    const Graphvet vet(movies_with_facts());
    // Three misspelt keys, one for each variable, give three diagnostics in query order. The first
    // two have owners with facts, the third does not, which covers both sides of the fallback
    // checked below.
    const ValidationResult r = vet.validate("MATCH (p:Person)-[a:ACTED_IN]->(m:Movie) RETURN p.nme, a.role, m.tite");
    ASSERT_EQ(r.diagnostics.size(), 3u);
    EXPECT_EQ(r.diagnostics[0].facts_note,
              "keys of :Person: born: INTEGER, 1929..1996; name: STRING, e.g. \"Tom Hanks\", \"Meg \\\"Ryan\\\"\" "
              "(133 distinct values)");
    EXPECT_EQ(r.diagnostics[1].facts_note, "keys of :ACTED_IN: roles: LIST<STRING>, size 1..6");
    EXPECT_EQ(r.diagnostics[2].facts_note, "");  // Movie has no facts
    const std::string plain = result_to_prompt(r);
    const std::string with_facts = result_to_prompt(r, true);
    // Without the option the prompt uses the ordinary note with bare key names; with it, the facts
    // note takes that place. For Movie the facts note is empty, so even then the ordinary note is
    // printed.
    EXPECT_NE(plain.find("\n  keys of :Person: born, name\n"), std::string::npos);
    EXPECT_NE(with_facts.find("\n  " + r.diagnostics[0].facts_note + "\n"), std::string::npos);
    EXPECT_NE(with_facts.find("\n  keys of :Movie: title"), std::string::npos);
    // Without facts in the schema the option changes nothing.
    const Graphvet bare(twitch(false));
    const ValidationResult b = bare.validate("MATCH (u:User) RETURN u.nme");
    EXPECT_EQ(result_to_prompt(b, true), result_to_prompt(b));
}

}  // namespace
}  // namespace graphvet
