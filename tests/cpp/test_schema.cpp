// Schema look-ups, ordering and merge.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/schema.hpp"

namespace {

using graphvet::EndpointPair;
using graphvet::RelationshipDef;
using graphvet::Schema;
using Names = std::vector<std::string>;

// Look-ups on names the schema lacks give empty lists, false or nullopt. They are const calls, so
// asking about a name cannot add it.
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
    // The names are inserted out of order and include the empty one, which sorts first. The bytes
    // of \xC3\xA9 are above 0x7F, so they belong after "~"; compared as signed chars they would be
    // negative and come before "A".
    for (const char* l : {"B", "a", "A", "AB", "\xC3\xA9", "~", ""}) s.nodes[l] = {};
    s.nodes["B"] = {"z", "\xF0\x9F\x98\x80", "Z", "zz", "\x7f"};
    EXPECT_EQ(s.node_labels(), (Names{"", "A", "AB", "B", "a", "~", "\xC3\xA9"}));
    EXPECT_EQ(s.node_properties("B"), (Names{"Z", "z", "zz", "\x7f", "\xF0\x9F\x98\x80"}));

    // sort_names works in place on a plain vector and must give the same order as the look-ups:
    // \x01 first, \xFF last, and "a" before "ab" because a prefix sorts ahead of the longer name.
    std::vector<std::string> v = {"b", "\xFF", "a", "ab", "\x01"};
    graphvet::sort_names(v);
    EXPECT_EQ(v, (Names{"\x01", "a", "ab", "b", "\xFF"}));
}

TEST(SchemaLookups, UnknownAndKeylessNamesDifferOnlyInMembership) {
    Schema s;
    s.nodes["Empty"] = {};
    // Neither endpoint is a declared label. The schema stores the names as given, and rel_src_tgt
    // returns them without checking them against the nodes.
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
    // These copies are taken before the merge, so the later comparisons would show a change that
    // merge made to either input.
    const Schema r_before = r;
    const Schema o_before = o;

    // For KNOWS the properties are united, but the endpoints stay those of r, the receiver:
    // (Person, Person) and not (User, User). ACTED_IN exists only in o and comes over whole.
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
    EXPECT_EQ(o.rel_src_tgt("KNOWS"), (std::pair<std::string, std::string>{"User", "User"}));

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
    // The size is asserted first because at("R") on the next line throws when the type is absent.
    ASSERT_EQ(m.relationships.size(), 1u);
    EXPECT_EQ(m.relationships.at("R").properties, s.relationships.at("R").properties);
    EXPECT_EQ(m.rel_src_tgt("R"), s.rel_src_tgt("R"));
}

using Pairs = std::vector<EndpointPair>;

// Copies the range into a vector, so that it can be compared with == and no longer depends on s.
// That matters where the schema passed in is a temporary, as in pairs_of(o.merge(r), ...).
Pairs pairs_of(const Schema& s, std::string_view type) {
    const auto view = s.rel_endpoint_pairs(type);
    return Pairs(view.begin(), view.end());
}

TEST(SchemaPairs, DeclarationOrderWithRepeatsCountedOnce) {
    Schema s;
    // Four pairs are declared and three remain: the second (Person, Movie) is dropped and the
    // others keep their order. The first pair is the one rel_src_tgt reports.
    s.relationships["ACTED_IN"] =
        RelationshipDef(Pairs{{"Person", "Movie"}, {"Person", "TVShow"}, {"Person", "Movie"}, {"Actor", "Movie"}}, {});
    s.relationships["KNOWS"] = {"Person", "Person", {}};
    EXPECT_EQ(pairs_of(s, "ACTED_IN"), (Pairs{{"Person", "Movie"}, {"Person", "TVShow"}, {"Actor", "Movie"}}));
    EXPECT_EQ(s.rel_src_tgt("ACTED_IN"), (std::pair<std::string, std::string>{"Person", "Movie"}));
    EXPECT_EQ(pairs_of(s, "KNOWS"), (Pairs{{"Person", "Person"}}));
    EXPECT_TRUE(pairs_of(s, "MISSING").empty());
    // A pair is the two names, not their concatenation.
    RelationshipDef split(Pairs{{"ab", "c"}, {"a", "bc"}}, {});
    // Joined without a separator, both pairs would read "abc" and count as one.
    EXPECT_EQ(split.pairs.size(), 2u);
}

TEST(SchemaPairs, ManyPairsAreDeduplicatedInOrder) {
    // Past the size where a plain scan is used.
    const auto source = [](int i) {
        // The number wraps at 1000, so the 3000 declarations below hold 1000 distinct sources, S0
        // to S999, each three times. The first round fixes the expected order.
        std::string name = std::to_string(i % 1000);
        name.insert(name.begin(), 'S');
        return name;
    };
    Pairs declared;
    for (int i = 0; i < 3000; ++i) declared.push_back({source(i), "T"});
    RelationshipDef def(declared, {});
    ASSERT_EQ(def.pairs.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(def.pairs[static_cast<std::size_t>(i)].source, source(i));
    // S999 is already there, so only "new" is appended: 1000 + 1 = 1001 pairs, with the newcomer
    // last. Adding pairs later must apply the same duplicate check as the constructor.
    def.add_pairs(Pairs{{"S999", "T"}, {"new", "T"}});
    EXPECT_EQ(def.pairs.size(), 1001u);
    EXPECT_EQ(def.pairs.back(), (EndpointPair{"new", "T"}));
}

TEST(SchemaPairs, MergeUnitesPairsReceiverFirst) {
    Schema r;
    r.relationships["ACTED_IN"] = RelationshipDef(Pairs{{"Person", "Movie"}, {"Person", "TVShow"}}, {"roles"});
    Schema o;
    o.relationships["ACTED_IN"] = RelationshipDef(Pairs{{"Actor", "Movie"}, {"Person", "TVShow"}, {"Person", "Movie"}}, {"x"});
    o.relationships["KNOWS"] = {"Person", "Person", {}};
    const Schema m = r.merge(o);
    // The receiver's two pairs come first in their own order, then o adds only (Actor, Movie),
    // since it shares the other two.
    EXPECT_EQ(pairs_of(m, "ACTED_IN"), (Pairs{{"Person", "Movie"}, {"Person", "TVShow"}, {"Actor", "Movie"}}));
    EXPECT_EQ(m.rel_properties("ACTED_IN"), (Names{"roles", "x"}));
    EXPECT_EQ(pairs_of(m, "KNOWS"), (Pairs{{"Person", "Person"}}));
    EXPECT_EQ(pairs_of(o.merge(r), "ACTED_IN"), (Pairs{{"Actor", "Movie"}, {"Person", "TVShow"}, {"Person", "Movie"}}));
    EXPECT_EQ(pairs_of(r, "ACTED_IN").size(), 2u);  // inputs unchanged
}

}  // namespace
