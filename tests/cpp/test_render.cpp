// Prompt renderings of a schema: exact layouts, ordering, padding by
// characters, and names written unescaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.hpp"

#include "schema/render.hpp"

namespace {

using graphvet::Schema;

// Labels, types and keys are declared out of alphabetical order so that the sorting done by the
// renderings shows: Person's name, age, email comes out as age, email, name. City and LIVES_IN
// have no keys, which covers the layouts for an empty list.
Schema worked_example() {
    Schema s;
    s.nodes["Person"] = {"name", "age", "email"};
    s.nodes["Company"] = {"name", "founded"};
    s.nodes["City"] = {};
    s.relationships["WORKS_FOR"] = {"Person", "Company", {"since", "role"}};
    s.relationships["LIVES_IN"] = {"Person", "City", {}};
    return s;
}

TEST(SchemaRender, WorkedExample) {
    const Schema s = worked_example();
    // Names are padded to 26 characters and followed by two spaces, so Company gets 19 blanks plus
    // 2. A label without keys ends right after its name, with no trailing blanks, and a
    // relationship's keys follow its target after three spaces.
    EXPECT_EQ(graphvet::to_prompt(s), R"txt(Graph Schema
============

Nodes
-----
  :City
  :Company                     founded, name
  :Person                      age, email, name

Relationships
-------------
  :LIVES_IN                    (Person)-->(City)
  :WORKS_FOR                   (Person)-->(Company)   role, since
)txt");
    // A table cell cannot simply be left off, so an empty key list is shown as a dash here, unlike
    // in the other two renderings.
    EXPECT_EQ(graphvet::to_markdown(s), R"txt(### Nodes

| Label | Properties |
|---|---|
| :City | — |
| :Company | founded, name |
| :Person | age, email, name |

### Relationships

| Type | Source → Target | Properties |
|---|---|---|
| :LIVES_IN | :Person → :City | — |
| :WORKS_FOR | :Person → :Company | role, since |
)txt");
    // With no keys the braces are dropped as well: (:City), not (:City {}).
    EXPECT_EQ(graphvet::to_cypher_context(s), R"txt(// Node labels and their properties
(:City)
(:Company {founded, name})
(:Person {age, email, name})

// Relationship types
(:Person)-[:LIVES_IN]->(:City)
(:Person)-[:WORKS_FOR {role, since}]->(:Company)
)txt");
}

// Section headers and the blank line between sections stay even when there is nothing to list, so
// the layout does not depend on the content.
TEST(SchemaRender, EmptySchemaGivesHeadersOnly) {
    const Schema s;
    EXPECT_EQ(graphvet::to_prompt(s), "Graph Schema\n============\n\nNodes\n-----\n\nRelationships\n-------------\n");
    EXPECT_EQ(graphvet::to_markdown(s),
              "### Nodes\n\n| Label | Properties |\n|---|---|\n\n### Relationships\n\n"
              "| Type | Source \u2192 Target | Properties |\n|---|---|---|\n");
    EXPECT_EQ(graphvet::to_cypher_context(s), "// Node labels and their properties\n\n// Relationship types\n");
}

TEST(SchemaRender, PaddingCountsCharactersAndLongNamesAreNotCut) {
    Schema s;
    // At exactly 26 characters the padding is zero and just the two separating spaces remain; the
    // 30-character type runs past the field and pushes its endpoints to the right.
    const std::string long_label(26, 'L');  // exactly the field width
    const std::string longer_type(30, 'T');
    s.nodes[long_label] = {"k"};
    s.nodes["\xC3\x89t\xC3\xA9"] = {"k"};  // three characters, five bytes
    s.nodes["NoKeys"] = {};
    s.relationships[longer_type] = {"A", "B", {}};
    s.relationships["\xE6\x97\xA5"] = {"A", "B", {"w"}};
    // The padding is 26 less the character count: 23 blanks for the three-character label and 25
    // for the one-character type. Counting bytes would give 21 and 23. The names starting with a
    // non-ASCII character sort after the ASCII ones.
    const std::string expected =
        "Graph Schema\n============\n\nNodes\n-----\n"
        "  :" + long_label + "  k\n"
        "  :NoKeys\n"
        "  :\xC3\x89t\xC3\xA9" + std::string(23, ' ') + "  k\n"
        "\nRelationships\n-------------\n"
        "  :" + longer_type + "  (A)-->(B)\n"
        "  :\xE6\x97\xA5" + std::string(25, ' ') + "  (A)-->(B)   w\n";
    EXPECT_EQ(graphvet::to_prompt(s), expected);
}

TEST(SchemaRender, SpecialCharactersAndUndeclaredEndpointsAreWrittenAsStored) {
    Schema s;
    s.nodes["A|B c"] = {"x|y", "a b"};
    // Neither endpoint is a declared node label; the renderings print them without looking them
    // up.
    s.relationships["R|S"] = {"Un declared", "`T`", {"p|q"}};
    EXPECT_EQ(graphvet::to_markdown(s),
              "### Nodes\n\n| Label | Properties |\n|---|---|\n"
              "| :A|B c | a b, x|y |\n"
              "\n### Relationships\n\n| Type | Source \u2192 Target | Properties |\n|---|---|---|\n"
              "| :R|S | :Un declared \u2192 :`T` | p|q |\n");
    // This is the one rendering here that adds backticks. The endpoint stored with its own pair is
    // written with that single pair, not wrapped a second time.
    EXPECT_EQ(graphvet::to_cypher_context(s),
              "// Node labels and their properties\n(:`A|B c` {`a b`, `x|y`})\n\n"
              "// Relationship types\n(:`Un declared`)-[:`R|S` {`p|q`}]->(:`T`)\n");
    // The label has five characters and the type three, hence 21 and 23 blanks to fill the field
    // of 26.
    EXPECT_EQ(graphvet::to_prompt(s),
              "Graph Schema\n============\n\nNodes\n-----\n"
              "  :A|B c" + std::string(21, ' ') + "  a b, x|y\n"
              "\nRelationships\n-------------\n"
              "  :R|S" + std::string(23, ' ') + "  (Un declared)-->(`T`)   p|q\n");
}

// A type with several pairs gets one line or row per pair, in declaration
// order, each with the type's keys; the types around it are unchanged.
TEST(SchemaRender, EveryEndpointPairIsShown) {
    Schema s = worked_example();
    // The Actor pair is declared last and must stay last, although Actor sorts before Person:
    // types and keys are sorted, endpoint pairs are not.
    s.relationships["ACTED_IN"] =
        graphvet::RelationshipDef({{"Person", "Movie"}, {"Person", "TVShow"}, {"Actor", "Movie"}}, {"roles"});
    s.relationships["LIKES"] = graphvet::RelationshipDef({{"Person", "City"}, {"Person", "Company"}}, {});
    const std::string prompt = graphvet::to_prompt(s);
    // The searched text starts at the section header and ends with the LIVES_IN line, so it also
    // proves that ACTED_IN comes first and that nothing slips in between the pairs.
    EXPECT_NE(prompt.find("Relationships\n-------------\n"
                          "  :ACTED_IN                    (Person)-->(Movie)   roles\n"
                          "  :ACTED_IN                    (Person)-->(TVShow)   roles\n"
                          "  :ACTED_IN                    (Actor)-->(Movie)   roles\n"
                          "  :LIKES                       (Person)-->(City)\n"
                          "  :LIKES                       (Person)-->(Company)\n"
                          "  :LIVES_IN                    (Person)-->(City)\n"),
              std::string::npos)
        << prompt;
    const std::string markdown = graphvet::to_markdown(s);
    EXPECT_NE(markdown.find("|---|---|---|\n"
                            "| :ACTED_IN | :Person \u2192 :Movie | roles |\n"
                            "| :ACTED_IN | :Person \u2192 :TVShow | roles |\n"
                            "| :ACTED_IN | :Actor \u2192 :Movie | roles |\n"
                            "| :LIKES | :Person \u2192 :City | \u2014 |\n"
                            "| :LIKES | :Person \u2192 :Company | \u2014 |\n"
                            "| :LIVES_IN |"),
              std::string::npos)
        << markdown;
    const std::string cypher = graphvet::to_cypher_context(s);
    EXPECT_NE(cypher.find("// Relationship types\n"
                          "(:Person)-[:ACTED_IN {roles}]->(:Movie)\n"
                          "(:Person)-[:ACTED_IN {roles}]->(:TVShow)\n"
                          "(:Actor)-[:ACTED_IN {roles}]->(:Movie)\n"
                          "(:Person)-[:LIKES]->(:City)\n"
                          "(:Person)-[:LIKES]->(:Company)\n"
                          "(:Person)-[:LIVES_IN]->(:City)\n"),
              std::string::npos)
        << cypher;
}

// A name's control characters are escaped in every rendering, so a schema
// cannot write terminal sequences or invisible reordering into a prompt.
TEST(SchemaRender, ControlCharactersInNamesAreEscaped) {
    // std::string rather than a C string, because one raw name contains a NUL character.
    struct Case {
        std::string raw, escaped;
    };
    const std::vector<Case> cases = {
        {"A\x1b[31m", "A\\x1b[31m"},       {"B\x1b]0;title\x07", "B\\x1b]0;title\\x07"},
        {std::string("C\0", 2), "C\\x00"}, {"D\b\t\n", "D\\x08\\x09\\x0a"},
        {"E\u202Ex", "E\\u202ex"},         {"F\u2028", "F\\u2028"},
        {"G\x80", "G\\x80"},
    };
    for (const Case& c : cases) {
        // Quoted for the trace, so that a failing case does not send its control characters to the
        // terminal.
        SCOPED_TRACE(graphvet::unicode::debug_quote(c.raw));
        Schema s;
        s.nodes[c.raw] = {c.raw};
        // The target is a plain name, which leaves five places for the raw one: label, node key,
        // type, source and relationship key.
        s.relationships[c.raw] = {c.raw, "Plain", {c.raw}};
        const std::string renders[] = {graphvet::to_prompt(s), graphvet::to_markdown(s), graphvet::to_cypher_context(s)};
        for (const std::string& text : renders) {
            // Label, key, type, source and key again.
            std::size_t seen = 0;
            for (std::size_t at = text.find(c.escaped); at != std::string::npos; at = text.find(c.escaped, at + 1)) ++seen;
            EXPECT_EQ(seen, 5u) << text;
            EXPECT_TRUE(graphvet::unicode::is_valid_utf8(text));
            // The line feed is allowed because the layouts use it themselves; one left raw from a
            // name would instead show up as a missing escape in the count above.
            for (const char32_t cp : graphvet::unicode::decode_utf8(text)) {
                EXPECT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7f && (cp < 0x80 || cp > 0x9f) && cp != 0x202e &&
                                           cp != 0x2028))
                    << text;
            }
        }
        // Escapes count as the characters they are written with in the prompt's padding.
        EXPECT_NE(graphvet::to_prompt(s).find(":" + c.escaped + std::string(26 - c.escaped.size(), ' ') + "  " + c.escaped),
                  std::string::npos);
        // The JSON form stays exact (it refuses malformed UTF-8).
        if (!graphvet::unicode::is_valid_utf8(c.raw)) continue;
        // Escaping belongs to the renderings, not to the stored schema: labels must come back from
        // JSON with their control characters intact. The case with the stray byte never gets here.
        const auto json = s.to_json();
        ASSERT_TRUE(json.has_value());
        const auto back = Schema::from_json(*json);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->node_labels(), s.node_labels());
    }
}

// The Cypher context quotes every name a query would have to quote; plain
// names stay bare.
TEST(SchemaRender, CypherContextQuotesNamesAQueryMustQuote) {
    Schema s;
    s.nodes["a-b"] = {"c.d", "x y", "plain"};
    s.nodes["Person"] = {"name"};
    s.relationships["KNOWS WELL"] = {"a-b", "Person", {"since", "first met"}};
    const std::string context = graphvet::to_cypher_context(s);
    // Sorting uses the bare names and quoting comes afterwards: plain stands between `c.d` and `x
    // y`. Sorting the quoted spellings would put both quoted keys first, since a backtick precedes
    // the lowercase letters in ASCII.
    EXPECT_EQ(context,
              "// Node labels and their properties\n(:Person {name})\n(:`a-b` {`c.d`, plain, `x y`})\n\n"
              "// Relationship types\n(:`a-b`)-[:`KNOWS WELL` {`first met`, since}]->(:Person)\n");
}

}  // namespace
