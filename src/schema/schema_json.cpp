// JSON text form of the schema: a compact writer and a strict reader of
// exactly the two accepted shapes (an object with "nodes", "relationships"
// and optionally "endpoints", "properties" and "implies", or a two-element
// array), built on the JSON reader of this folder, which owns the fault
// texts and positions.
//
// Nesting inside the schema's own shape is at most four levels deep; values of
// members that are skipped are walked iteratively with an explicit stack, so
// no input can exhaust the call stack.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/json_text.hpp"
#include "common/unicode.hpp"
#include "schema/json_reader.hpp"
#include "schema/schema.hpp"

namespace graphvet {

namespace {

using namespace json;

// These phrases complete fault messages by saying what was expected at a position;
// deserialize_count joins one of them in by hand after ", expected ".
constexpr std::string_view kExpectSchema = "struct Schema";
constexpr std::string_view kExpectSchemaLength = "struct Schema with 2 elements";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectTuple = "a tuple of size 3";
constexpr std::string_view kExpectPair = "a tuple of size 2";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectScalar = "a string, number or boolean";
constexpr std::string_view kExpectCount = "a non-negative integer";

// Reads a schema by recursive descent. Each deserialize function skips whitespace, looks at the
// next byte without consuming it, and either reports end of input, reports a wrong type, or goes
// on to read the value. Faults travel upwards as the error side of a Result, and the first one
// ends the reading. Cancellation is different: it arrives as an exception, and the handlers on its
// way only hand over what they hold for disposal. The base class is private, so callers see just
// read and describe.
class SchemaReader : JsonReader {
public:
    explicit SchemaReader(std::string_view text) : JsonReader(text) {}

    // The entry point, called once per reader because it moves through the text.
    Result<Schema> read() {
        auto schema = deserialize_schema();
        if (!schema) return schema;
        // The whole text must have been consumed, apart from whitespace.
        if (parse_whitespace() >= 0) return std::unexpected(peek_error(JsonFault::TrailingCharacters));
        return schema;
    }

    using JsonReader::describe;

private:
    // ---- the schema's shape -------------------------------------------------

    Result<Schema> deserialize_schema() {
        // A negative result stands for the end of the text; otherwise it is the next byte, which
        // selects the object or the array form.
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c == '{') return visit_container<Schema>('{', [&] { return visit_schema_map(); });
        if (c == '[') return visit_container<Schema>('[', [&] { return visit_schema_seq(); });
        return std::unexpected(peek_invalid_type(kExpectSchema));
    }

// GCC 12 at -O2 and above reports a spurious -Wfree-nonheap-object for the
// destruction of the member results below (a known false positive with
// std::expected holding a string in its error).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    // Members may come in any order, so each is only collected in the loop, and whatever relates
    // one member to another waits until the object has ended. The optionals also record which
    // members have been seen: an engaged one turns a second occurrence into a fault, and an empty
    // one at the end means the member was absent.
    Result<Schema> visit_schema_map() {
        std::optional<StringMap<StringSet>> nodes;
        std::optional<StringMap<RelationshipDef>> relationships;
        std::optional<StringMap<std::vector<EndpointPair>>> endpoints;
        std::optional<std::pair<FactTable, FactTable>> properties;
        std::optional<StringMap<StringSet>> implies;
        bool first = true;
        std::string key;
        // What was read before a Ctrl-C is freed in the background.
        struct Discard {
            // The guard holds references and is declared after both optionals, so it is destroyed
            // before them and can still move their contents out.
            std::optional<StringMap<StringSet>>& nodes;
            std::optional<StringMap<RelationshipDef>>& relationships;
            // Remembers how many exceptions were in flight on entry. A plain test for a non-zero
            // count would misfire if the reader itself ran during the unwinding of some other
            // exception.
            int uncaught = std::uncaught_exceptions();
            ~Discard() {
                // An unchanged count means an ordinary return, with a schema or a fault, and the
                // maps are then left to their normal destruction.
                if (std::uncaught_exceptions() == uncaught) return;
                if (nodes) discard_in_background(std::move(*nodes));
                if (relationships) discard_in_background(std::move(*relationships));
            }
        } discard{nodes, relationships};
        for (;;) {
            // The outcome has three cases: a fault, the end of the object, or a further member
            // whose name is now in `key`.
            auto more = next_key(first, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (key == "nodes") {
                // The repetition is reported before the colon and value are read, so a fault
                // inside the second value never hides it.
                if (nodes) return std::unexpected(content_error("duplicate field `nodes`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_nodes();
                if (!v) return std::unexpected(std::move(v.error()));
                nodes = std::move(*v);
            } else if (key == "relationships") {
                if (relationships) return std::unexpected(content_error("duplicate field `relationships`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_relationships();
                if (!v) return std::unexpected(std::move(v.error()));
                relationships = std::move(*v);
            } else if (key == "endpoints") {
                if (endpoints) return std::unexpected(content_error("duplicate field `endpoints`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_endpoints();
                if (!v) return std::unexpected(std::move(v.error()));
                endpoints = std::move(*v);
            } else if (key == "properties") {
                if (properties) return std::unexpected(content_error("duplicate field `properties`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                auto v = deserialize_properties();
                if (!v) return std::unexpected(std::move(v.error()));
                properties = std::move(*v);
            } else if (key == "implies") {
                if (implies) return std::unexpected(content_error("duplicate field `implies`"));
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                // An implication table has the same shape as the node table, a name mapped to an
                // array of strings, so the same function reads it.
                auto v = deserialize_nodes();
                if (!v) return std::unexpected(std::move(v.error()));
                implies = std::move(*v);
            } else {
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                // The value of an unknown member is still walked, since the next member can only
                // be found behind it. Such members may repeat.
                if (auto st = ignore_value(); !st) return std::unexpected(std::move(st.error()));
            }
        }
        // With both members absent, the message names `nodes`, as it is tested first.
        if (!nodes) return std::unexpected(content_error("missing field `nodes`"));
        if (!relationships) return std::unexpected(content_error("missing field `relationships`"));
        if (endpoints) {
            // Every pair of a type with several; the main pair is the one in
            // "relationships" and stays first.
            for (const auto& [type, pairs] : *endpoints) {
                auto it = relationships->find(type);
                if (it == relationships->end())
                    return std::unexpected(content_error("endpoints of undeclared relationship type " +
                                                         unicode::debug_quote(type)));
                // The main pair is usually repeated in the list, and add_pairs drops that repeat.
                // If "relationships" gives C-D and the list is A-B, C-D, the type ends up with
                // C-D, A-B.
                it->second.add_pairs(pairs);
            }
        }
        Schema schema;
        schema.nodes = std::move(*nodes);
        schema.relationships = std::move(*relationships);
        if (properties) {
            schema.node_facts = std::move(properties->first);
            schema.rel_facts = std::move(properties->second);
        }
        // Has to come before the check below, which looks at the implications through the closed
        // table that this call fills.
        if (implies) schema.set_implied(*implies);
        // Runs for each object, even without side tables, in which case it has nothing to walk and
        // finds no fault.
        if (auto fault = schema.side_table_fault()) return std::unexpected(content_error(std::move(*fault)));
        return schema;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // The array form is positional: nodes first, then relationships. It carries no side tables, so
    // they stay empty and need no check.
    Result<Schema> visit_schema_seq() {
        bool first = true;
        auto more = has_next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        // An array that ends too early is reported with the number of elements found, 0 here and 1
        // below.
        if (!*more) return std::unexpected(invalid_length(0, kExpectSchemaLength));
        auto nodes = deserialize_nodes();
        if (!nodes) return std::unexpected(std::move(nodes.error()));
        // The same `first` flag is passed to both calls, so that the reader can tell the opening
        // element from a later one.
        more = has_next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(invalid_length(1, kExpectSchemaLength));
        auto rels = deserialize_relationships();
        if (!rels) return std::unexpected(std::move(rels.error()));
        Schema schema;
        schema.nodes = std::move(*nodes);
        schema.relationships = std::move(*rels);
        return schema;
    }

    // An object whose member values are read by `read_value`; a repeated key
    // keeps the later value.
    template <class V, class ReadValue>
    Result<StringMap<V>> deserialize_map(ReadValue&& read_value) {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '{') return std::unexpected(peek_invalid_type(kExpectMap));
        return visit_container<StringMap<V>>('{', [&]() -> Result<StringMap<V>> {
            StringMap<V> map;
            bool first = true;
            std::string key;
            // Guards the whole loop, because the cancellation exception can come out of any of the
            // reading calls, including those of `read_value`.
            try {
                for (;;) {
                    auto more = next_key(first, key);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return map;
                    if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                    auto value = read_value();
                    if (!value) return std::unexpected(std::move(value.error()));
                    // Replaces the earlier value as a whole instead of uniting the two: "A": ["x"]
                    // followed by "A": ["y"] leaves A with y alone. The members of the schema
                    // object itself are stricter and may not repeat.
                    map.insert_or_assign(std::move(key), std::move(*value));
                    // The string was moved from and has unspecified contents, so it gets a defined
                    // state before the next name is read into it.
                    key = std::string();
                }
            } catch (const Cancelled&) {
                // Only cancellation takes this path. The exception is passed on, so each enclosing
                // map gives up its own entries in the same way, until the guard in
                // visit_schema_map has its turn.
                discard_in_background(std::move(map));
                throw;
            }
        });
    }

    // Turning the arrays into sets drops repeated names without a fault.
    Result<StringMap<StringSet>> deserialize_nodes() {
        return deserialize_map<StringSet>([&] { return deserialize_string_set(); });
    }

    Result<StringMap<RelationshipDef>> deserialize_relationships() {
        return deserialize_map<RelationshipDef>([&] { return deserialize_rel_tuple(); });
    }

    // The "endpoints" member: type -> array of [source, target] arrays.
    Result<StringMap<std::vector<EndpointPair>>> deserialize_endpoints() {
        // Pairs are kept as written, repeats included; add_pairs sorts those out when they are
        // joined to the type. An empty array is accepted and adds nothing.
        return deserialize_map<std::vector<EndpointPair>>([&]() -> Result<std::vector<EndpointPair>> {
            const int c = parse_whitespace();
            if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
            if (c != '[') return std::unexpected(peek_invalid_type(kExpectSequence));
            return visit_container<std::vector<EndpointPair>>('[', [&]() -> Result<std::vector<EndpointPair>> {
                std::vector<EndpointPair> pairs;
                bool first = true;
                for (;;) {
                    auto more = has_next_element(first);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return pairs;
                    auto pair = deserialize_pair();
                    if (!pair) return std::unexpected(std::move(pair.error()));
                    pairs.push_back(std::move(*pair));
                }
            });
        });
    }

    // The "properties" member: {"nodes": {label: {key: facts}},
    // "relationships": {type: {key: facts}}}, either part optional; other
    // members are skipped.
    Result<std::pair<FactTable, FactTable>> deserialize_properties() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '{') return std::unexpected(peek_invalid_type(kExpectMap));
        return visit_container<std::pair<FactTable, FactTable>>('{', [&]() -> Result<std::pair<FactTable, FactTable>> {
            std::pair<FactTable, FactTable> tables;
            // The tables are plain values, not optionals, so an empty one cannot tell whether its
            // member was seen. These flags do, which makes a second "nodes" a fault even if the
            // first was empty.
            bool seen_nodes = false, seen_rels = false;
            bool first = true;
            std::string key;
            for (;;) {
                auto more = next_key(first, key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return tables;
                // Decided once and used twice, as the duplicate test belongs before the colon and
                // the choice of reader after it.
                const bool known = key == "nodes" || key == "relationships";
                if (known) {
                    bool& seen = key == "nodes" ? seen_nodes : seen_rels;
                    if (seen) return std::unexpected(content_error("duplicate field `" + key + "`"));
                    seen = true;
                }
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                if (known) {
                    auto table = deserialize_fact_table();
                    if (!table) return std::unexpected(std::move(table.error()));
                    (key == "nodes" ? tables.first : tables.second) = std::move(*table);
                } else if (auto st = ignore_value(); !st) {
                    return std::unexpected(std::move(st.error()));
                }
            }
        });
    }

    Result<FactTable> deserialize_fact_table() {
        // Two maps nested in each other, the outer by label or type and the inner by property key.
        // A repeated owner therefore replaces all the facts read for it before, not just those of
        // the keys it names again.
        return deserialize_map<StringMap<PropertyFacts>>([&] {
            return deserialize_map<PropertyFacts>([&] { return deserialize_facts(); });
        });
    }

    // One key's facts: "type", "values", "distinct_count", "min", "max",
    // "min_size", "max_size", each optional; other members are skipped.
    Result<PropertyFacts> deserialize_facts() {
        // An empty object is accepted and yields a record without facts, which the writer later
        // leaves out. A repeated member overwrites the earlier one.
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '{') return std::unexpected(peek_invalid_type(kExpectMap));
        return visit_container<PropertyFacts>('{', [&]() -> Result<PropertyFacts> {
            PropertyFacts facts;
            bool first = true;
            std::string key;
            for (;;) {
                auto more = next_key(first, key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return facts;
                if (auto st = parse_object_colon(); !st) return std::unexpected(std::move(st.error()));
                // Only the branch for unknown members assigns this; the others return their faults
                // directly and leave it in its initial state for the test at the end.
                Status st;
                if (key == "type") {
                    auto name = deserialize_string();
                    if (!name) return std::unexpected(std::move(name.error()));
                    // Stores the canonical spelling, not the one in the text: "Long" becomes
                    // INTEGER. side_table_fault accepts no other spelling.
                    auto canonical = canonical_property_type(*name);
                    if (!canonical)
                        return std::unexpected(content_error("unknown property type " + unicode::debug_quote(*name)));
                    facts.type = std::move(*canonical);
                } else if (key == "values") {
                    auto values = deserialize_fact_values();
                    if (!values) return std::unexpected(std::move(values.error()));
                    facts.values = std::move(*values);
                } else if (key == "min" || key == "max") {
                    // Both bounds take any scalar. A null is not one, so an unknown bound has to
                    // be left out instead.
                    auto value = deserialize_fact_value();
                    if (!value) return std::unexpected(std::move(value.error()));
                    (key == "min" ? facts.min : facts.max) = std::move(*value);
                } else if (key == "distinct_count" || key == "min_size" || key == "max_size") {
                    auto count = deserialize_count();
                    if (!count) return std::unexpected(std::move(count.error()));
                    (key == "distinct_count" ? facts.distinct_count
                     : key == "min_size"     ? facts.min_size
                                             : facts.max_size) = *count;
                } else {
                    st = ignore_value();
                }
                if (!st) return std::unexpected(std::move(st.error()));
            }
        });
    }

    // Keeps the order and the repeats of the array, and the elements may be of different types.
    Result<std::vector<FactValue>> deserialize_fact_values() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectSequence));
        return visit_container<std::vector<FactValue>>('[', [&]() -> Result<std::vector<FactValue>> {
            std::vector<FactValue> values;
            bool first = true;
            for (;;) {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return values;
                auto value = deserialize_fact_value();
                if (!value) return std::unexpected(std::move(value.error()));
                values.push_back(std::move(*value));
            }
        });
    }

    // A string, a boolean or a number (an integer beyond 64 bits is kept as a
    // float).
    Result<FactValue> deserialize_fact_value() {
        // The first byte alone decides the kind of value, so a wrong type is reported at its start
        // before anything is consumed.
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c == '"') {
            auto s = deserialize_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return FactValue(std::move(*s));
        }
        if (c == 't' || c == 'f') {
            auto b = parse_bool_value();
            if (!b) return std::unexpected(std::move(b.error()));
            return FactValue(*b);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto n = parse_number_value();
            if (!n) return std::unexpected(std::move(n.error()));
            switch (n->kind) {
                case ParsedNumber::Kind::Signed: return FactValue(n->i);
                case ParsedNumber::Kind::Unsigned:
                    // FactValue has no unsigned alternative, so the value must fit the signed
                    // range. 9223372036854775807 still becomes an integer, while
                    // 9223372036854775808 becomes a double and may in general lose low digits.
                    if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return FactValue(static_cast<std::int64_t>(n->u));
                    return FactValue(static_cast<double>(n->u));
                case ParsedNumber::Kind::Float: return FactValue(n->f);
            }
        }
        // Reached for null, arrays, objects and stray characters.
        return std::unexpected(peek_invalid_type(kExpectScalar));
    }

    Result<std::uint64_t> deserialize_count() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        // A minus sign is not let through, so -1 is refused as a wrong type without being parsed
        // as a number.
        if (c >= '0' && c <= '9') {
            auto n = parse_number_value();
            if (!n) return std::unexpected(std::move(n.error()));
            // The leading digit does not settle the matter: 3.5 starts like a count but is parsed
            // as a floating-point number and gets the message below.
            if (n->kind == ParsedNumber::Kind::Unsigned) return n->u;
            return std::unexpected(content_error(
                std::string("invalid type: floating point `") + format_float(n->f) + "`, expected " +
                std::string(kExpectCount)));
        }
        return std::unexpected(peek_invalid_type(kExpectCount));
    }

    Result<EndpointPair> deserialize_pair() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectPair));
        return visit_container<EndpointPair>('[', [&]() -> Result<EndpointPair> {
            EndpointPair pair;
            bool first = true;
            // Runs over the two ends by pointer, so source and target share one piece of code and
            // the order in the list is the order in the text.
            for (std::string* end : {&pair.source, &pair.target}) {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                // The end being filled tells how many elements came before it: ["A"] stops at the
                // target and is reported with length 1.
                if (!*more) return std::unexpected(invalid_length(end == &pair.source ? 0 : 1, kExpectPair));
                auto name = deserialize_string();
                if (!name) return std::unexpected(std::move(name.error()));
                *end = std::move(*name);
            }
            return pair;
        });
    }

    Result<StringSet> deserialize_string_set() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectSequence));
        return visit_container<StringSet>('[', [&]() -> Result<StringSet> {
            StringSet set;
            bool first = true;
            for (;;) {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return set;
                auto s = deserialize_string();
                if (!s) return std::unexpected(std::move(s.error()));
                // A string seen before changes nothing, so ["id", "id"] gives a set of one.
                set.insert(std::move(*s));
            }
        });
    }

    // Reads [source, target, [keys]]. The key array must be present even when it is empty: ["A",
    // "B"] is refused with length 2. The result has exactly one pair, the main one; further pairs
    // come from "endpoints" afterwards.
    Result<RelationshipDef> deserialize_rel_tuple() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '[') return std::unexpected(peek_invalid_type(kExpectTuple));
        return visit_container<RelationshipDef>('[', [&]() -> Result<RelationshipDef> {
            EndpointPair pair;
            bool first = true;
            auto more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(0, kExpectTuple));
            auto src = deserialize_string();
            if (!src) return std::unexpected(std::move(src.error()));
            pair.source = std::move(*src);
            more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(1, kExpectTuple));
            auto tgt = deserialize_string();
            if (!tgt) return std::unexpected(std::move(tgt.error()));
            pair.target = std::move(*tgt);
            more = has_next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(2, kExpectTuple));
            // The keys are read last, so a fault in either name is reported before they are looked
            // at.
            auto keys = deserialize_string_set();
            if (!keys) return std::unexpected(std::move(keys.error()));
            return RelationshipDef(std::move(pair.source), std::move(pair.target), std::move(*keys));
        });
    }

    Result<std::string> deserialize_string() {
        const int c = parse_whitespace();
        if (c < 0) return std::unexpected(peek_error(JsonFault::EofWhileParsingValue));
        if (c != '"') return std::unexpected(peek_invalid_type(kExpectString));
        // Looking at the next byte left the opening quote in place. It has to be consumed here,
        // because parse_str begins with the contents.
        eat_char();
        std::string out;
        if (auto st = parse_str(out); !st) return std::unexpected(std::move(st.error()));
        return out;
    }
};

// ---- writing ------------------------------------------------------------------

// False when `s` is not valid UTF-8.
bool write_json_string(std::string_view s, std::string& out) {
    // Tested before anything is appended, so a refusal leaves `out` as it was. Callers may have
    // written separators by then, and they give up the whole text on false.
    if (!unicode::is_valid_utf8(s)) return false;
    append_json_string(out, s);
    return true;
}

// False when a string is not valid UTF-8 or a number is not finite.
bool write_fact_value(const FactValue& value, std::string& out) {
    // The branch is picked at compile time from the exact alternative held, so a bool is never
    // written as a number.
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no notation for infinity or NaN, so such a value makes the write fail
                // instead of producing text that no reader accepts.
                if (!std::isfinite(v)) return false;
                out += format_float(v);
            } else {
                return write_json_string(v, out);
            }
            return true;
        },
        value);
}

// Must not be called with an empty record: the opening brace is written by the first member, so
// without one the output would be a lone closing brace. write_fact_table filters such records out.
// The parts are written in a fixed order, which keeps the text the same for equal facts.
bool write_facts(const PropertyFacts& facts, std::string& out) {
    // Starts as the opening brace and turns into a comma after its first use, which saves a
    // separate test for the first member.
    char sep = '{';
    // The names are fixed literals without characters that need escaping, so they are put between
    // quotes directly.
    const auto member = [&](std::string_view name) {
        out += sep;
        sep = ',';
        out += '"';
        out += name;
        out += "\":";
    };
    if (!facts.type.empty()) {
        member("type");
        if (!write_json_string(facts.type, out)) return false;
    }
    // The test also protects the bracket: the first value writes it, so an empty list would leave
    // only the closing one.
    if (!facts.values.empty()) {
        member("values");
        char inner = '[';
        for (const auto& value : facts.values) {
            out += inner;
            inner = ',';
            if (!write_fact_value(value, out)) return false;
        }
        out += ']';
    }
    // An absent number writes nothing, not even its name, and so reads back as absent. A known 0
    // is written.
    const auto count = [&](std::string_view name, const std::optional<std::uint64_t>& n) {
        if (!n) return;
        member(name);
        out += std::to_string(*n);
    };
    count("distinct_count", facts.distinct_count);
    // `bound` points at an optional, so one star tests for presence and two give the value.
    for (const auto& [name, bound] : {std::pair{"min", &facts.min}, std::pair{"max", &facts.max}}) {
        if (!*bound) continue;
        member(name);
        if (!write_fact_value(**bound, out)) return false;
    }
    count("min_size", facts.min_size);
    count("max_size", facts.max_size);
    out += '}';
    return true;
}

// {owner: {key: facts}} in name order; records without facts are left out
// (an owner left with none too).
bool write_fact_table(const FactTable& table, std::string& out) {
    std::vector<std::string> owners;
    for (const auto& entry : table) owners.push_back(entry.first);
    sort_names(owners);
    out += '{';
    bool first_owner = true;
    for (const auto& owner : owners) {
        // The owners were taken from this very table, so the look-up always succeeds.
        const auto& keys = table.find(owner)->second;
        std::vector<std::string> names;
        for (const auto& [key, facts] : keys) {
            // Besides saving space, this upholds the condition of write_facts that a record has at
            // least one part.
            if (!facts.empty()) names.push_back(key);
        }
        if (names.empty()) continue;
        sort_names(names);
        // A flag is needed here in place of an index, because owners without facts are skipped: if
        // the first owner is left out, the second must not begin with a comma.
        if (!first_owner) out += ',';
        first_owner = false;
        if (!write_json_string(owner, out)) return false;
        out += ":{";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += ',';
            if (!write_json_string(names[i], out)) return false;
            out += ':';
            if (!write_facts(keys.find(names[i])->second, out)) return false;
        }
        out += '}';
    }
    out += '}';
    return true;
}

// Looks into the records, since a table can hold owners or keys whose records are empty. Testing
// only the table for emptiness would make to_json write a "properties" member with nothing in it.
bool any_facts(const FactTable& table) {
    for (const auto& [owner, keys] : table) {
        for (const auto& [key, facts] : keys) {
            if (!facts.empty()) return true;
        }
    }
    return false;
}

// The brackets are written apart from the elements, so an empty list correctly gives []. The order
// is that of `keys`; the callers pass sorted names.
bool write_key_array(const std::vector<std::string>& keys, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        if (!write_json_string(keys[i], out)) return false;
    }
    out += ']';
    return true;
}

}  // namespace

// Builds the text front to back in one string. On the first failure the partial text is dropped
// and only the message is returned.
std::expected<std::string, std::string> Schema::to_json() const {
    // Entries are written sorted so that equal schemas give equal text.
    static constexpr std::string_view kBadText = "a name is not valid UTF-8";
    std::string out = "{\"nodes\":{";
    bool first = true;
    for (const auto& label : node_labels()) {
        if (!first) out += ',';
        first = false;
        if (!write_json_string(label, out)) return std::unexpected(std::string(kBadText));
        out += ':';
        if (!write_key_array(node_properties(label), out)) return std::unexpected(std::string(kBadText));
    }
    out += "},\"relationships\":{";
    first = true;
    for (const auto& type : rel_types()) {
        if (!first) out += ',';
        first = false;
        // The fallback of two empty names is used only for a type without pairs, so that the tuple
        // keeps its three elements.
        const auto main = rel_src_tgt(type).value_or(std::pair<std::string, std::string>{});
        if (!write_json_string(type, out)) return std::unexpected(std::string(kBadText));
        out += ":[";
        if (!write_json_string(main.first, out)) return std::unexpected(std::string(kBadText));
        out += ',';
        if (!write_json_string(main.second, out)) return std::unexpected(std::string(kBadText));
        out += ',';
        if (!write_key_array(rel_properties(type), out)) return std::unexpected(std::string(kBadText));
        out += ']';
    }
    out += '}';
    // Types with several pairs list all of them in a member of their own, so
    // a reader that skips unknown members still gets each type's main pair.
    first = true;
    for (const auto& type : rel_types()) {
        const auto pairs = rel_endpoint_pairs(type);
        // A single pair has already been written in full under "relationships".
        if (pairs.size() < 2) continue;
        // The member is opened by the first type that qualifies, so without such a type neither
        // its name nor a brace appears. `first` still being true after the loop means there is
        // nothing to close.
        out += first ? ",\"endpoints\":{" : ",";
        first = false;
        if (!write_json_string(type, out)) return std::unexpected(std::string(kBadText));
        out += ":[";
        // Starts at 0, so the main pair appears here too. Reading joins this list to the main pair
        // and drops the repeat, which brings back the same pairs in the same order.
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (i) out += ',';
            out += '[';
            if (!write_json_string(pairs[i].source, out)) return std::unexpected(std::string(kBadText));
            out += ',';
            if (!write_json_string(pairs[i].target, out)) return std::unexpected(std::string(kBadText));
            out += ']';
        }
        out += ']';
    }
    if (!first) out += '}';
    // The side tables, only when there is something in them, so that a
    // schema without them writes the same text as before they existed.
    static constexpr std::string_view kBadFact = "a name or fact is not valid UTF-8, or a fact is not a finite number";
    // Both answers are needed up front: either one calls for the enclosing member, and the comma
    // between the two tables depends on the first.
    const bool node_facts_written = any_facts(node_facts), rel_facts_written = any_facts(rel_facts);
    if (node_facts_written || rel_facts_written) {
        out += ",\"properties\":{";
        if (node_facts_written) {
            out += "\"nodes\":";
            if (!write_fact_table(node_facts, out)) return std::unexpected(std::string(kBadFact));
        }
        if (rel_facts_written) {
            if (node_facts_written) out += ',';
            out += "\"relationships\":";
            if (!write_fact_table(rel_facts, out)) return std::unexpected(std::string(kBadFact));
        }
        out += '}';
    }
    // Writes the closed sets, not the implications first declared: from A -> B and B -> C it
    // writes B and C for A, and C for B. Closing them again on reading changes nothing. co_labels
    // is not written, because set_implied derives it anew.
    if (!implied.empty()) {
        out += ",\"implies\":{";
        std::vector<std::string> labels;
        for (const auto& entry : implied) labels.push_back(entry.first);
        sort_names(labels);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) out += ',';
            if (!write_json_string(labels[i], out)) return std::unexpected(std::string(kBadText));
            out += ':';
            if (!write_key_array(implied_labels(labels[i]), out)) return std::unexpected(std::string(kBadText));
        }
        out += '}';
    }
    // Closes the outermost object, opened together with "nodes" at the start.
    out += '}';
    return out;
}

// Cancellation is not turned into a message here; the exception passes through to the caller.
std::expected<Schema, std::string> Schema::from_json(std::string_view text) {
    SchemaReader reader(text);
    auto schema = reader.read();
    // The reader that found the fault also describes it, so it has to live until this point.
    if (!schema) return std::unexpected(reader.describe(schema.error()));
    // The reader's result and this function's differ in their error type, so the schema is moved
    // out of one and into the other.
    return std::move(*schema);
}

}  // namespace graphvet
