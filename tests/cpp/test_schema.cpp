// Schema look-ups, ordering and merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schema.hpp"

namespace {

using graphvet::RelationshipDef;
using graphvet::Schema;
using Names = std::vector<std::string>;

TEST(SchemaLookups, EmptySchema) {
    const Schema s;
    EXPECT_TRUE(s.node_labels().empty());
    EXPECT_TRUE(s.rel_types().empty());
    EXPECT_FALSE(s.has_label(""));
    EXPECT_FALSE(s.has_rel_type("KNOWS"));
    EXPECT_TRUE(s.node_properties("Person").empty());
    EXPECT_FALSE(s.rel_src_tgt("KNOWS").has_value());
}

TEST(SchemaLookups, ListsAreSortedByUnsignedBytes) {
    Schema s;
    for (const char* l : {"B", "a", "A", "AB", "\xC3\xA9", "~", ""}) s.nodes[l] = {};
    s.nodes["B"] = {"z", "\xF0\x9F\x98\x80", "Z", "zz", "\x7f"};
    EXPECT_EQ(s.node_labels(), (Names{"", "A", "AB", "B", "a", "~", "\xC3\xA9"}));
    EXPECT_EQ(s.node_properties("B"), (Names{"Z", "z", "zz", "\x7f", "\xF0\x9F\x98\x80"}));

    std::vector<std::string> v = {"b", "\xFF", "a", "ab", "\x01"};
    graphvet::sort_names(v);
    EXPECT_EQ(v, (Names{"\x01", "a", "ab", "b", "\xFF"}));
}

TEST(SchemaLookups, UnknownAndKeylessNamesDifferOnlyInMembership) {
    Schema s;
    s.nodes["Empty"] = {};
    s.relationships["R"] = {"Undeclared", "AlsoUndeclared", {}};
    EXPECT_TRUE(s.node_properties("Empty").empty());
    EXPECT_TRUE(s.node_properties("Missing").empty());
    EXPECT_TRUE(s.has_label("Empty"));
    EXPECT_FALSE(s.has_label("Missing"));
    EXPECT_FALSE(s.has_label("empty"));  // names are case-sensitive
    EXPECT_TRUE(s.rel_properties("R").empty());
    EXPECT_TRUE(s.has_rel_type("R"));
    EXPECT_FALSE(s.has_label("R"));
    EXPECT_FALSE(s.has_rel_type("Empty"));
    auto ends = s.rel_src_tgt("R");
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(ends->first, "Undeclared");
    EXPECT_EQ(ends->second, "AlsoUndeclared");
}

TEST(SchemaMerge, UnionKeepsReceiverEndpointsAndLeavesInputsUnchanged) {
    Schema r;
    r.nodes["Person"] = {"name"};
    r.relationships["KNOWS"] = {"Person", "Person", {"since"}};
    Schema o;
    o.nodes["Person"] = {"age", "name"};
    o.nodes["Movie"] = {"title"};
    o.relationships["KNOWS"] = {"User", "User", {"weight"}};
    o.relationships["ACTED_IN"] = {"Person", "Movie", {"role"}};
    const Schema r_before = r;
    const Schema o_before = o;

    const Schema m = r.merge(o);
    EXPECT_EQ(m.node_labels(), (Names{"Movie", "Person"}));
    EXPECT_EQ(m.node_properties("Person"), (Names{"age", "name"}));
    EXPECT_EQ(m.node_properties("Movie"), (Names{"title"}));
    EXPECT_EQ(m.rel_types(), (Names{"ACTED_IN", "KNOWS"}));
    EXPECT_EQ(m.rel_src_tgt("KNOWS"), (std::pair<std::string, std::string>{"Person", "Person"}));
    EXPECT_EQ(m.rel_properties("KNOWS"), (Names{"since", "weight"}));
    EXPECT_EQ(m.rel_src_tgt("ACTED_IN"), (std::pair<std::string, std::string>{"Person", "Movie"}));

    EXPECT_EQ(r.nodes, r_before.nodes);
    EXPECT_EQ(o.nodes, o_before.nodes);
    EXPECT_EQ(r.relationships.at("KNOWS").properties, r_before.relationships.at("KNOWS").properties);
    EXPECT_EQ(o.relationships.at("KNOWS").source, "User");

    // The other direction keeps the other schema's endpoints.
    const Schema m2 = o.merge(r);
    EXPECT_EQ(m2.rel_src_tgt("KNOWS"), (std::pair<std::string, std::string>{"User", "User"}));
}

TEST(SchemaMerge, WithItselfGivesEqualCopy) {
    Schema s;
    s.nodes["A"] = {"x", "y"};
    s.relationships["R"] = {"A", "B", {"w"}};
    const Schema m = s.merge(s);
    EXPECT_EQ(m.nodes, s.nodes);
    ASSERT_EQ(m.relationships.size(), 1u);
    EXPECT_EQ(m.relationships.at("R").properties, s.relationships.at("R").properties);
    EXPECT_EQ(m.rel_src_tgt("R"), s.rel_src_tgt("R"));
}

}  // namespace
