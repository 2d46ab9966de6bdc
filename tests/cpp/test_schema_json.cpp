// The schema's JSON form: the conformance vectors (every accepted text and
// every fault message with its position), round trips through the writer, the
// writer's escaping, and inputs that must fail cleanly rather than exhaust the
// stack or hang.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jsonl.hpp"
#include "schema/schema.hpp"

namespace {

using graphvet::Schema;

// ---- a minimal JSON reader for the test data (independent of the one under
// test; the data is trusted and shallow) ----------------------------------------

struct JValue;
using JObject = std::vector<std::pair<std::string, JValue>>;
using JArray = std::vector<JValue>;
// Arrays and objects sit behind shared pointers because a JValue cannot contain itself directly.
// An object is a vector of pairs and not a map, so the members keep the order of the file, which
// expect_schema_equals relies on when it compares sorted lists.
struct JValue {
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JArray>, std::shared_ptr<JObject>> v;
    // The accessors use std::get, which throws when the value is of another kind. Malformed test
    // data therefore ends the test with an exception and is not read as something else.
    const std::string& str() const { return std::get<std::string>(v); }
    const JArray& arr() const { return *std::get<std::shared_ptr<JArray>>(v); }
    const JObject& obj() const { return *std::get<std::shared_ptr<JObject>>(v); }
    const JValue& at(std::string_view key) const {
        for (const auto& [k, val] : obj())
            if (k == key) return val;
        throw std::runtime_error("missing key " + std::string(key));
    }
};

// A recursive descent reader over one text. All methods share the cursor i_, and each leaves it
// just past what it has read, so they must run in textual order. It recurses once per level, which
// is fine here because the schemas under test arrive as JSON strings and are not descended into.
class MiniJson {
public:
    explicit MiniJson(std::string_view t) : t_(t) {}
    JValue parse() {
        JValue v = value();
        ws();
        if (i_ != t_.size()) throw std::runtime_error("trailing data in test file");
        return v;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    void ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
    }
    JValue value() {
        ws();
        // at() throws at the end of the text, so truncated data stops the reader instead of
        // reading past the view.
        const char c = t_.at(i_);
        if (c == '"') return {string()};
        if (c == '[') {
            ++i_;
            auto arr = std::make_shared<JArray>();
            ws();
            // The empty array needs its own branch, since the loop below begins by reading an
            // element and would take the bracket for a value.
            if (t_.at(i_) == ']') {
                ++i_;
                return {arr};
            }
            for (;;) {
                arr->push_back(value());
                ws();
                // The character after an element is consumed in either case: a closing bracket
                // ends the array, a comma leads on to the next element.
                if (t_.at(i_++) == ']') return {arr};
            }
        }
        if (c == '{') {
            ++i_;
            auto obj = std::make_shared<JObject>();
            ws();
            if (t_.at(i_) == '}') {
                ++i_;
                return {obj};
            }
            for (;;) {
                ws();
                std::string k = string();
                ws();
                ++i_;  // ':'
                // std::move is only a cast, so k is still intact while value() reads the member.
                // It is moved from when the pair is built, after both arguments have been
                // evaluated.
                obj->emplace_back(std::move(k), value());
                ws();
                if (t_.at(i_++) == '}') return {obj};
            }
        }
        if (t_.substr(i_, 4) == "true") {
            i_ += 4;
            return {true};
        }
        if (t_.substr(i_, 5) == "false") {
            i_ += 5;
            return {false};
        }
        if (t_.substr(i_, 4) == "null") {
            i_ += 4;
            return {nullptr};
        }
        // Whatever is left is read as a number. stod reports how many characters it used, which
        // moves the cursor, and throws if the text starts with no number. Every number becomes a
        // double.
        std::size_t used = 0;
        double d = std::stod(std::string(t_.substr(i_)), &used);
        i_ += used;
        return {d};
    }
    std::string string() { return graphvet::jsonl::read_string(t_, i_); }
};

std::vector<std::string> string_list(const JValue& v) {
    std::vector<std::string> out;
    for (const auto& item : v.arr()) out.push_back(item.str());
    return out;
}

// Compares a schema with the expected {"nodes":{..},"relationships":{..}} whose
// keys are listed sorted.
void expect_schema_equals(const Schema& s, const JValue& expected, const std::string& where) {
    // The labels are collected in the order of the expected data and compared as a whole after the
    // loop. The checks inside the loop find missing or wrong labels, but only the full comparison
    // finds surplus ones.
    std::vector<std::string> labels;
    for (const auto& [label, keys] : expected.at("nodes").obj()) {
        labels.push_back(label);
        EXPECT_TRUE(s.has_label(label)) << where << " label " << label;
        EXPECT_EQ(s.node_properties(label), string_list(keys)) << where << " label " << label;
    }
    EXPECT_EQ(s.node_labels(), labels) << where;
    std::vector<std::string> types;
    for (const auto& [type, def] : expected.at("relationships").obj()) {
        types.push_back(type);
        const auto& parts = def.arr();
        // An ASSERT in a helper returns from the helper only, so the calling test goes on to its
        // next vector after this failure. Here it guards the indexing of parts below.
        ASSERT_EQ(parts.size(), 3u);
        auto ends = s.rel_src_tgt(type);
        ASSERT_TRUE(ends.has_value()) << where << " type " << type;
        EXPECT_EQ(ends->first, parts[0].str()) << where;
        EXPECT_EQ(ends->second, parts[1].str()) << where;
        EXPECT_EQ(s.rel_properties(type), string_list(parts[2])) << where;
    }
    EXPECT_EQ(s.rel_types(), types) << where;
}

TEST(SchemaJsonConformance, AllVectors) {
    const std::string dir = GRAPHVET_TEST_DATA;
    const auto cases = graphvet::jsonl::read_lines(dir + "/schema_json_cases.jsonl");
    const auto expected = graphvet::jsonl::read_lines(dir + "/schema_json.expected.jsonl");
    ASSERT_EQ(cases.size(), expected.size());
    // A lower bound on the number of vectors, so that an empty or shortened data file cannot pass
    // just because the loop has little to do.
    ASSERT_GT(cases.size(), 80u);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string where = "vector " + std::to_string(n + 1);
        // Each line of the cases file is a JSON string whose decoded content is the schema text.
        // This lets malformed schemas be stored in well-formed lines. Line n of one file belongs
        // to line n of the other.
        const std::string input = MiniJson(cases[n]).parse().str();
        const JValue want = MiniJson(expected[n]).parse();
        auto got = Schema::from_json(input);
        // "ok" decides which members of the expected object are read: "nodes" and "relationships"
        // for an accepted text, "message" for a refused one.
        if (std::get<bool>(want.at("ok").v)) {
            ASSERT_TRUE(got.has_value()) << where << ": " << got.error();
            expect_schema_equals(*got, want, where);
            // The written form reads back to the same schema.
            auto text = got->to_json();
            ASSERT_TRUE(text.has_value()) << where;
            auto again = Schema::from_json(*text);
            ASSERT_TRUE(again.has_value()) << where << ": " << again.error();
            expect_schema_equals(*again, want, where + " (round trip)");
        } else {
            ASSERT_FALSE(got.has_value()) << where << " unexpectedly accepted";
            EXPECT_EQ(got.error(), want.at("message").str()) << where << " input: " << input;
        }
    }
}

// ---- writer ------------------------------------------------------------------------

TEST(SchemaJsonWrite, EmptySchemaHasBothMembersNodesFirst) {
    EXPECT_EQ(Schema{}.to_json().value(), R"({"nodes":{},"relationships":{}})");
}

TEST(SchemaJsonWrite, CompactSortedAndEscaped) {
    Schema s;
    // The keys are given as y, x and must come out as x, y. The labels are sorted too: "B", then
    // "ctl...", then the one starting with q.
    s.nodes["B"] = {"y", "x"};
    s.nodes["q\"\\"] = {};
    s.nodes["ctl\x01\x1f\b\f\n\r\t"] = {"caf\xC3\xA9 \xF0\x9F\x98\x80/"};
    s.relationships["R"] = {"Undeclared", "B", {"w"}};
    EXPECT_EQ(s.to_json().value(),
              "{\"nodes\":{\"B\":[\"x\",\"y\"],"
              "\"ctl\\u0001\\u001f\\b\\f\\n\\r\\t\":[\"caf\xC3\xA9 \xF0\x9F\x98\x80/\"],"
              "\"q\\\"\\\\\":[]},"
              "\"relationships\":{\"R\":[\"Undeclared\",\"B\",[\"w\"]]}}");
}

TEST(SchemaJsonWrite, RoundTripKeepsEveryByte) {
    Schema s;
    s.nodes[""] = {""};
    // The length 6 is passed because a C string would end at the embedded NUL and the label would
    // shrink to "nul". The key made of a single NUL needs its length for the same reason.
    s.nodes[std::string("nul\0in", 6)] = {std::string("\0", 1), "\x7f"};
    s.relationships["T"] = {"\xE6\x97\xA5", "", {"a\tb"}};
    auto text = s.to_json();
    ASSERT_TRUE(text.has_value());
    auto back = Schema::from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->nodes, s.nodes);
    ASSERT_EQ(back->relationships.size(), 1u);
    const auto& def = back->relationships.at("T");
    ASSERT_EQ(def.pairs.size(), 1u);
    EXPECT_EQ(def.pairs[0].source, "\xE6\x97\xA5");
    EXPECT_EQ(def.pairs[0].target, "");
    EXPECT_EQ(def.properties, s.relationships.at("T").properties);
}

TEST(SchemaJsonWrite, InvalidUtf8NameIsReportedNotWritten) {
    Schema s;
    // The byte 0xFF cannot occur in UTF-8, so this name has no JSON form. The writer returns an
    // error for the whole schema instead of text its own reader would refuse.
    s.nodes["bad\xFF"] = {};
    auto text = s.to_json();
    ASSERT_FALSE(text.has_value());
    EXPECT_FALSE(text.error().empty());
}

// ---- reader beyond the vectors ----------------------------------------------------

TEST(SchemaJsonRead, FaultMessages) {
    struct Case {
        std::string input;
        std::string message;
    };
    // Columns count characters up to where the reader stopped: `{"nodes": {"A": [1.5` has 20,
    // hence column 20. The integer rows sit at the limits of 64 bits: 18446744073709551615 is
    // still an integer, and one more is named as floating point. A -0 counts as floating point
    // because no integer can keep the sign.
    const std::vector<Case> cases = {
        // Numbers of each kind are named with their value.
        {R"({"nodes": {"A": [-0]}})", "invalid type: floating point `-0.0`, expected a string at line 1 column 19"},
        {R"({"nodes": {"A": [1.5]}})", "invalid type: floating point `1.5`, expected a string at line 1 column 20"},
        {R"({"nodes": {"A": [2e3]}})", "invalid type: floating point `2000.0`, expected a string at line 1 column 20"},
        {R"({"nodes": {"A": [1e20]}})", "invalid type: floating point `1e20`, expected a string at line 1 column 21"},
        {R"({"nodes": {"A": [-9223372036854775808]}})",
         "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 37"},
        {R"({"nodes": {"A": [18446744073709551615]}})",
         "invalid type: integer `18446744073709551615`, expected a string at line 1 column 37"},
        {R"({"nodes": {"A": [18446744073709551616]}})",
         "invalid type: floating point `1.8446744073709552e19`, expected a string at line 1 column 37"},
        {R"({"nodes": {"A": [1e99999999999]}})", "number out of range at line 1 column 29"},
        {R"({"nodes": {"A": [false]}})", "invalid type: boolean `false`, expected a string at line 1 column 22"},
        // Strings in messages are quoted with escapes.
        {R"({"nodes": "a\"b\n"})", "invalid type: string \"a\\\"b\\n\", expected a map at line 1 column 18"},
        // Escapes that decode to names.
        {R"({"nodes": {"A": ["\ud83d\ude00"]}, "relationships": {}, "x": "\ud800"})", ""},
        // Skipped members are checked for well-formedness.
        {R"({"nodes": {}, "relationships": {}, "x": {"a": 1,}})", "key must be a string at line 1 column 49"},
        {R"({"nodes": {}, "relationships": {}, "x": [1 2]})", "expected `,` or `]` at line 1 column 44"},
        {R"({"nodes": {}, "relationships": {}, "x": {"a" 1}})", "expected `:` at line 1 column 46"},
        {R"({"nodes": {}, "relationships": {}, "x": "a)", "EOF while parsing a string at line 1 column 42"},
        {R"({"nodes": {}, "relationships": {}, "x": 01})", "invalid number at line 1 column 42"},
        // Surplus and missing.
        {"{\"nodes\": {}, \"nodes\"   : {}}", "duplicate field `nodes` at line 1 column 24"},
        {"{\"nodes\": {}, \"relationships\": {}, \"a\":", "EOF while parsing a value at line 1 column 39"},
        // Bytes that are not UTF-8 inside a name.
        {"{\"nodes\": {\"\xFF\": []}, \"relationships\": {}}", "invalid unicode code point at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto got = Schema::from_json(c.input);
        if (c.message.empty()) {
            EXPECT_TRUE(got.has_value()) << c.input << " -> " << got.error();
            // EXPECT_TRUE does not stop the test, so this check is needed before got is
            // dereferenced.
            if (got) {
                EXPECT_EQ(got->node_properties("A"), std::vector<std::string>{"\xF0\x9F\x98\x80"});
            }
        } else {
            ASSERT_FALSE(got.has_value()) << c.input;
            EXPECT_EQ(got.error(), c.message) << c.input;
        }
    }
}

TEST(SchemaJsonRead, DeepNestingInSkippedMemberIsAccepted) {
    // The member "deep" is not part of a schema, so its value is only checked and skipped. At
    // 100000 levels, a skip that used a stack frame for each level could run out of stack.
    const std::size_t depth = 100000;
    std::string text = R"({"nodes": {}, "relationships": {}, "deep": )";
    text.append(depth, '[');
    text.append(depth, ']');
    text += '}';
    auto got = Schema::from_json(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->node_labels().empty());
}

TEST(SchemaJsonRead, DeepNestingWithoutEndFailsCleanly) {
    std::string text = R"({"nodes": {}, "relationships": {}, "deep": )";
    // Each round opens an object and a list inside it, so 100000 levels are open when the text
    // stops. The innermost one is a list, which is why the message names a list, and with no line
    // break the column equals the length of the text.
    for (int k = 0; k < 50000; ++k) text += "{\"a\":[";
    auto got = Schema::from_json(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "EOF while parsing a list at line 1 column " + std::to_string(text.size()));
}

TEST(SchemaJsonRead, DeepNestingInPlaceOfAKeyFailsAtTheFirstWrongLevel) {
    std::string text = R"({"nodes": {"A": [)";
    text.append(100000, '[');
    auto got = Schema::from_json(text);
    ASSERT_FALSE(got.has_value());
    // Column 17 is the bracket that opens the key list, the last character before the wrong value.
    // The fault comes from the first nested bracket, so the depth of the rest has no influence.
    EXPECT_EQ(got.error(), "invalid type: sequence, expected a string at line 1 column 17");
}

TEST(SchemaJsonRead, LargeSchemaReadsCompletely) {
    Schema s;
    auto name = [](std::string_view prefix, int k) {
        std::string out(prefix);
        out += std::to_string(k);
        return out;
    };
    // Every label has two keys, "name" and one of key0 to key6, so many labels share the same key
    // names while the labels themselves all differ.
    for (int k = 0; k < 20000; ++k) s.nodes[name("Label", k)] = {name("key", k % 7), "name"};
    for (int k = 0; k < 5000; ++k) s.relationships[name("T", k)] = {"A", "B", {"w"}};
    auto text = s.to_json();
    ASSERT_TRUE(text.has_value());
    // Makes sure that the text is really large, so that the round trip below tests what its name
    // says.
    ASSERT_GT(text->size(), 500000u);
    auto back = Schema::from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->nodes, s.nodes);
    EXPECT_EQ(back->rel_types().size(), 5000u);
}

TEST(SchemaJsonRead, MultiLinePositions) {
    auto got = Schema::from_json("{\n\"nodes\": {},\n  \"relationships\": {\n    \"R\": [\"A\", \"B\"]\n  }\n}");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "invalid length 2, expected a tuple of size 3 at line 4 column 19");
}

// ---- several endpoint pairs ---------------------------------------------------------

using graphvet::EndpointPair;
using Pairs = std::vector<EndpointPair>;

// Copies the range into a vector, so the result can be compared with == and does not depend on the
// schema afterwards.
Pairs pairs_of(const Schema& s, std::string_view type) {
    const auto view = s.rel_endpoint_pairs(type);
    return Pairs(view.begin(), view.end());
}

TEST(SchemaJsonPairs, MainPairInRelationshipsEveryPairInEndpoints) {
    Schema s;
    s.relationships["ACTED_IN"] = graphvet::RelationshipDef(Pairs{{"Person", "Movie"}, {"Person", "TV\"Show"}}, {"roles"});
    s.relationships["KNOWS"] = {"Person", "Person", {}};
    auto text = s.to_json();
    ASSERT_TRUE(text.has_value());
    // ACTED_IN has two pairs, so it appears under "endpoints" with both, the main one included.
    // KNOWS has a single pair, which "relationships" already holds, and gets no entry there.
    EXPECT_EQ(*text,
              R"({"nodes":{},"relationships":{"ACTED_IN":["Person","Movie",["roles"]],"KNOWS":["Person","Person",[]]},)"
              R"("endpoints":{"ACTED_IN":[["Person","Movie"],["Person","TV\"Show"]]}})");
    auto back = Schema::from_json(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(pairs_of(*back, "ACTED_IN"), pairs_of(s, "ACTED_IN"));
    EXPECT_EQ(pairs_of(*back, "KNOWS"), (Pairs{{"Person", "Person"}}));
    EXPECT_EQ(back->rel_properties("ACTED_IN"), std::vector<std::string>{"roles"});
}

TEST(SchemaJsonPairs, EndpointsMemberIsReadInAnyPlaceAndKeepsTheMainPairFirst) {
    // Listed before "relationships", without the main pair, with a repeat.
    auto got = Schema::from_json(
        R"({"endpoints": {"R": [["C", "D"], ["A", "B2"], ["C", "D"]]}, "nodes": {}, "relationships": {"R": ["A", "B", []]}})");
    ASSERT_TRUE(got.has_value()) << got.error();
    // The pair from "relationships" comes first although it was read last and is not listed under
    // "endpoints". The listed pairs follow in their order, with the second (C, D) dropped.
    EXPECT_EQ(pairs_of(*got, "R"), (Pairs{{"A", "B"}, {"C", "D"}, {"A", "B2"}}));
    got = Schema::from_json(R"({"nodes": {}, "relationships": {"R": ["A", "B", []]}, "endpoints": {"R": []}})");
    ASSERT_TRUE(got.has_value()) << got.error();
    // An empty list does not remove anything: the main pair from "relationships" remains.
    EXPECT_EQ(pairs_of(*got, "R"), (Pairs{{"A", "B"}}));
}

TEST(SchemaJsonPairs, MalformedEndpointsMember) {
    // The text up to the value of "endpoints", 67 characters long; the loop adds the value and the
    // closing brace. An unexpected list is reported before it is entered, hence column 67 for
    // "[]".
    const std::string head = R"({"nodes": {}, "relationships": {"R": ["A", "B", []]}, "endpoints": )";
    struct Case {
        std::string endpoints;
        std::string message;
    };
    // The undeclared type "Q" is reported at column 87, the end of the text, since "relationships"
    // may also come after "endpoints". In the last row the brace added by the loop closes only the
    // endpoints object, so the outer object is still open when the text ends at column 86.
    const std::vector<Case> cases = {
        {"[]", "invalid type: sequence, expected a map at line 1 column 67"},
        {R"({"R": {}})", "invalid type: map, expected a sequence at line 1 column 73"},
        {R"({"R": [["A"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 79"},
        {R"({"R": [[]]})", "invalid length 0, expected a tuple of size 2 at line 1 column 76"},
        {R"({"R": [["A", "B", "C"]]})", "trailing characters at line 1 column 86"},
        {R"({"R": [["A", 1]]})", "invalid type: integer `1`, expected a string at line 1 column 81"},
        {R"({"R": ["A"]})", "invalid type: string \"A\", expected a tuple of size 2 at line 1 column 77"},
        {R"({"Q": [["A", "B"]]})", "endpoints of undeclared relationship type \"Q\" at line 1 column 87"},
        {R"({}, "endpoints": {})", "duplicate field `endpoints` at line 1 column 82"},
        {R"({"R": [["A", "B"]])", "EOF while parsing an object at line 1 column 86"},
    };
    for (const auto& c : cases) {
        auto got = Schema::from_json(head + c.endpoints + "}");
        ASSERT_FALSE(got.has_value()) << c.endpoints;
        EXPECT_EQ(got.error(), c.message) << c.endpoints;
    }
}

}  // namespace
