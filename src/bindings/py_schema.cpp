// The Python class Schema (binding wrapper PySchema): construction from dicts,
// exported dicts and JSON, the look-ups (keys' facts and implied labels
// included), merge, export, repr and the three prompt renderings.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/py.hpp"
#include "bindings/registry.hpp"
#include "common/unicode.hpp"
#include "schema/render.hpp"
#include "schema/schema.hpp"

namespace graphvet::py {
namespace {

using PySchema = Schema;

// Runs one conversion step of a dict item; an ordinary failure of the step is
// replaced by TypeError(message). Exceptions that are not `Exception`s
// (KeyboardInterrupt raised by an item's __iter__, say) are left alone.
template <class F>
void replacing_failure(const std::string& message, F&& step) {
    // Only Error, which stands for a pending Python exception, is caught; a C++ exception such as
    // bad_alloc passes through. The step may raise the very same message itself, as read_triple
    // does, and is then replaced by an equal one.
    try {
        step();
    } catch (const Error&) {
        // The pending exception must be tested before it is cleared, and cleared before the new
        // one is raised. The old exception is dropped and not chained to the new one.
        if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyErr_Clear();
            raise_type_error(message);
        }
        throw;
    }
}

// Repeated keys collapse: ["name", "age", "name"] gives a set of two. The strings are moved out of
// the vector, which is why it is taken by value.
StringSet to_key_set(std::vector<std::string> keys) {
    StringSet set;
    set.reserve(keys.size());
    for (std::string& key : keys) set.insert(std::move(key));
    return set;
}

// `where` is empty for a lone triple or says which list item is meant, as in "Expected (str, str,
// list[str]) for relationship 'KNOWS' at index 2, e.g. ...".
std::string triple_message(const std::string& type, std::string_view where) {
    return "Expected (str, str, list[str]) for relationship '" + type + "'" + std::string(where) +
           ", e.g. ('Person', 'Movie', ['role'])";
}

// One (source, target, keys) triple: its pair is appended to `pairs`, its
// keys added to `keys`; any ordinary failure becomes TypeError(message).
void read_triple(PyObject* value, const std::string& message, std::vector<EndpointPair>& pairs, StringSet& keys) {
    replacing_failure(message, [&] {
        // The value must be a tuple of exactly three; a list of three is refused. Being inside
        // replacing_failure, faults of the two names and of the key list end in the same message
        // as this one.
        if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) raise_type_error(message);
        EndpointPair pair{as_str(PyTuple_GET_ITEM(value, 0)), as_str(PyTuple_GET_ITEM(value, 1))};
        // Keys go in before the pair is appended. If reading them fails, the exception abandons
        // the whole schema, so a half-read triple is not seen by anyone.
        for (std::string& key : as_str_list(PyTuple_GET_ITEM(value, 2))) keys.insert(std::move(key));
        pairs.push_back(std::move(pair));
    });
}

// A relationship value: one triple, or a non-empty list of triples (one per
// endpoint pair; the keys are their union). A list that does not start with a
// tuple is taken for a triple written as a list and refused as one.
RelationshipDef read_relationship(const std::string& type, PyObject* value) {
    std::vector<EndpointPair> pairs;
    StringSet keys;
    // An empty list fails the size test and goes to read_triple, which refuses it. So a returned
    // definition has at least one pair, which schema_to_dict counts on. For example [("Person",
    // "Movie", ["role"]), ("Dog", "Movie", ["name"])] gives two pairs and the keys role and name.
    if (PyList_Check(value) && PyList_GET_SIZE(value) > 0 && PyTuple_Check(PyList_GET_ITEM(value, 0))) {
        // A copy, so that code run while reading an item cannot change the list.
        Ref items = check(PyList_GetSlice(value, 0, PyList_GET_SIZE(value)));
        // The length is taken from the copy, not from `value`, since the original list may change
        // its length during the loop.
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        pairs.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The index goes into the message, so a fault in the third triple is reported "at
            // index 2".
            read_triple(PyList_GET_ITEM(items.get(), i), triple_message(type, " at index " + std::to_string(i)),
                        pairs, keys);
        }
    } else {
        // Covers the single triple and also each value of the wrong kind: a dict, a string or an
        // empty list is refused there with the message without an index.
        read_triple(value, triple_message(type, ""), pairs, keys);
    }
    return RelationshipDef(std::move(pairs), std::move(keys));
}

// The member `key` of the dict `d`, or null when absent.
Ref optional_member(PyObject* d, const char* key) {
    // PyDict_GetItemStringRef hands out a new reference, or null when the key is absent, so
    // stealing it is right in both cases. A negative result means the look-up itself failed, and
    // that exception is passed on.
    PyObject* value = nullptr;
    if (PyDict_GetItemStringRef(d, key, &value) < 0) throw_error();
    return Ref::steal(value);
}

// ---------------------------------------------------------------------------
// Facts and implications as the constructor and from_dict take them:
//   properties={"nodes": {label: {key: facts}}, "relationships": {type: {key: facts}}}
//   implies={label: [labels its nodes also carry]}
// where facts is a type name or a dict of "type", "values", "distinct_count",
// "min", "max", "min_size" and "max_size". Faults name the path of the value.

std::string quoted_key(std::string_view key) { return "[\"" + std::string(key) + "\"]"; }

std::string type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// `type` is the exception class. The callers use TypeError for a value of the wrong kind and
// ValueError for one of the right kind whose content does not fit. It does not return, so a
// function may end with a call of it and have no return after it.
[[noreturn]] void shape_error(PyObject* type, const std::string& path, std::string_view what) {
    raise(type, path + ": " + std::string(what));
}

// Returns the same borrowed pointer it was given, so that the check can be nested in another call,
// as in dict_items(expect_dict(...)). It takes no reference of its own.
PyObject* expect_dict(PyObject* value, const std::string& path) {
    if (!PyDict_Check(value)) shape_error(PyExc_TypeError, path, "expected dict, got " + type_name(value));
    return value;
}

// A snapshot of a list or tuple as a tuple.
Ref expect_sequence(PyObject* value, const std::string& path) {
    // A str is a sequence too; without this test "abc" would be split into three one-letter items
    // by the call below.
    if (!PyList_Check(value) && !PyTuple_Check(value))
        shape_error(PyExc_TypeError, path, "expected list, got " + type_name(value));
    // Later code walks the tuple by index. If the caller's list is changed meanwhile, by Python
    // code run during the walk, the tuple keeps its length and its items alive.
    return check(PySequence_Tuple(value));
}

// Tests the type first, so that the message carries the path; as_str alone knows nothing of where
// the value stands.
std::string expect_str(PyObject* value, const std::string& path) {
    if (!PyUnicode_Check(value)) shape_error(PyExc_TypeError, path, "expected str, got " + type_name(value));
    return as_str(value);
}

// A str, bool, int (within 64 bits) or finite float.
FactValue expect_fact_value(PyObject* value, const std::string& path) {
    // Has to come before the int test: bool is a subclass of int, and True would otherwise be
    // stored as the integer 1.
    if (PyBool_Check(value)) return value == Py_True;
    if (PyLong_Check(value)) {
        int overflow = 0;
        // On overflow the function returns -1 and sets `overflow` without raising. A plain -1 is
        // therefore valid unless an exception is pending. For 2**63 overflow is 1 and ValueError
        // follows; 2**63 - 1 is the largest int accepted.
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_error();
        if (overflow != 0) shape_error(PyExc_ValueError, path, "integer out of the 64-bit range");
        return static_cast<std::int64_t>(n);
    }
    if (PyFloat_Check(value)) {
        const double f = PyFloat_AS_DOUBLE(value);
        // NaN and both infinities are refused here, whereas loose_fact_value leaves such a value
        // out without an error.
        if (!std::isfinite(f)) shape_error(PyExc_ValueError, path, "expected a finite float");
        return f;
    }
    if (PyUnicode_Check(value)) return as_str(value);
    shape_error(PyExc_TypeError, path, "expected str, int, float or bool, got " + type_name(value));
}

// Accepts 0 to 2**64 - 1 and refuses bool, which is an int to PyLong_Check.
std::uint64_t expect_count(PyObject* value, const std::string& path) {
    if (!PyLong_Check(value) || PyBool_Check(value))
        shape_error(PyExc_TypeError, path, "expected int, got " + type_name(value));
    const unsigned long long n = PyLong_AsUnsignedLongLong(value);
    // The largest value equals the error marker, so the pending exception decides. CPython's
    // OverflowError for -1 or 2**64 is exchanged for a ValueError that names the path, such as
    // properties["nodes"]["Person"]["age"]["min_size"].
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        shape_error(PyExc_ValueError, path, "expected a non-negative int");
    }
    return n;
}

// Returns the name as canonical_property_type gives it, not as the caller wrote it, so the stored
// types have one spelling. An unknown name is an error here; neo4j_facts drops it instead.
std::string expect_type_name(PyObject* value, const std::string& path) {
    const std::string name = expect_str(value, path);
    auto canonical = canonical_property_type(name);
    if (!canonical)
        shape_error(PyExc_ValueError, path,
                    "unknown property type " + unicode::debug_quote(name) +
                        " (expected STRING, INTEGER, FLOAT, BOOLEAN, DATE, DATE_TIME, LOCAL_DATE_TIME, TIME, "
                        "LOCAL_TIME, DURATION, POINT, LIST or LIST<type>)");
    return std::move(*canonical);
}

// Accepts two forms: "STRING" means the same as {"type": "STRING"}. The result may be empty, as
// for {}, and it is left to read_fact_table to drop it.
PropertyFacts read_facts(PyObject* value, const std::string& path) {
    PropertyFacts facts;
    if (PyUnicode_Check(value)) {
        facts.type = expect_type_name(value, path);
        return facts;
    }
    if (!PyDict_Check(value))
        shape_error(PyExc_TypeError, path, "expected a type name or a dict of facts, got " + type_name(value));
    // Items are read from a list of (key, value) tuples made beforehand, not from the dict itself,
    // so the borrowed pointers below stay valid through the walk.
    Ref items = dict_items(value);
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* key_obj = PyTuple_GET_ITEM(item, 0);
        PyObject* member = PyTuple_GET_ITEM(item, 1);
        // A key that is not a str has no place in a path, so its error names the dict that holds
        // it.
        const std::string key = expect_str(key_obj, path);
        // Built once for each member and handed on, so that a bad third entry of "values" is
        // reported with a path ending in ["values"][2].
        const std::string at = path + quoted_key(key);
        if (key == "type") {
            facts.type = expect_type_name(member, at);
        } else if (key == "values") {
            // An empty list is accepted and leaves facts.values empty, just as when the member is
            // missing.
            Ref values = expect_sequence(member, at);
            const Py_ssize_t m = PyTuple_GET_SIZE(values.get());
            facts.values.reserve(static_cast<std::size_t>(m));
            for (Py_ssize_t k = 0; k < m; ++k) {
                // A list of values can be long, so signals are polled while it is read; the index
                // tells poll_signals how far the loop is.
                poll_signals(static_cast<std::size_t>(k));
                facts.values.push_back(
                    expect_fact_value(PyTuple_GET_ITEM(values.get(), k), at + "[" + std::to_string(k) + "]"));
            }
        } else if (key == "min" || key == "max") {
            (key == "min" ? facts.min : facts.max) = expect_fact_value(member, at);
        } else if (key == "distinct_count" || key == "min_size" || key == "max_size") {
            (key == "distinct_count" ? facts.distinct_count
             : key == "min_size"     ? facts.min_size
                                     : facts.max_size) = expect_count(member, at);
        } else {
            // An unknown member is an error, so a misspelt "distinct_counts" is reported with its
            // path and not lost without notice.
            shape_error(PyExc_ValueError, at,
                        "unknown fact (expected type, values, distinct_count, min, max, min_size or max_size)");
        }
    }
    return facts;
}

// {owner: {key: facts}} at `path`.
FactTable read_fact_table(PyObject* value, const std::string& path) {
    // Walks two levels of dicts, each on a snapshot of its items, and builds the path as it goes
    // down: `path`, then the owner in brackets, then the key in brackets.
    FactTable table;
    Ref owners = dict_items(expect_dict(value, path));
    const Py_ssize_t n = PyList_GET_SIZE(owners.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        poll_signals(static_cast<std::size_t>(i));
        PyObject* item = PyList_GET_ITEM(owners.get(), i);
        // A copy of the name is made, since it is moved into the table at the end of the round;
        // owner_path has to be built before that.
        std::string owner = expect_str(PyTuple_GET_ITEM(item, 0), path);
        const std::string owner_path = path + quoted_key(owner);
        Ref keys = dict_items(expect_dict(PyTuple_GET_ITEM(item, 1), owner_path));
        StringMap<PropertyFacts> facts;
        const Py_ssize_t m = PyList_GET_SIZE(keys.get());
        for (Py_ssize_t k = 0; k < m; ++k) {
            poll_signals(static_cast<std::size_t>(k));
            PyObject* entry = PyList_GET_ITEM(keys.get(), k);
            std::string key = expect_str(PyTuple_GET_ITEM(entry, 0), owner_path);
            PropertyFacts f = read_facts(PyTuple_GET_ITEM(entry, 1), owner_path + quoted_key(key));
            // A key without facts gets no entry, and an owner left without keys gets none either.
            // {"Person": {"age": {}}} thus gives an empty table, and every entry in the result
            // holds at least one fact.
            if (!f.empty()) facts.insert_or_assign(std::move(key), std::move(f));
        }
        if (!facts.empty()) table.insert_or_assign(std::move(owner), std::move(facts));
    }
    return table;
}

// The side tables given to the constructor or from_dict (either may be null
// or None), checked against the schema's declared names.
void add_side_tables(Schema& schema, PyObject* properties, PyObject* implies) {
    // Must run after the nodes and relationships have been filled in, since the closing check
    // compares against them. Null stands for an omitted argument or an absent member, and None is
    // treated alike.
    if (properties != nullptr && properties != Py_None) {
        Ref items = dict_items(expect_dict(properties, "properties"));
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(items.get(), i);
            // Each of the two members is optional, and one that is given replaces the schema's
            // whole table. Any other name is an error and not ignored.
            const std::string member = expect_str(PyTuple_GET_ITEM(item, 0), "properties");
            const std::string path = "properties" + quoted_key(member);
            if (member == "nodes")
                schema.node_facts = read_fact_table(PyTuple_GET_ITEM(item, 1), path);
            else if (member == "relationships")
                schema.rel_facts = read_fact_table(PyTuple_GET_ITEM(item, 1), path);
            else
                shape_error(PyExc_ValueError, path, "unknown member (expected \"nodes\" or \"relationships\")");
        }
    }
    if (implies != nullptr && implies != Py_None) {
        // The lists are gathered in full before set_implied is called once, so the schema does not
        // see a half-read set of implications.
        StringMap<StringSet> declared;
        Ref items = dict_items(expect_dict(implies, "implies"));
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(items.get(), i);
            std::string label = expect_str(PyTuple_GET_ITEM(item, 0), "implies");
            const std::string path = "implies" + quoted_key(label);
            // The str test in expect_sequence matters here: {"Actor": "Person"} is refused with
            // `implies["Actor"]: expected list, got str`, where taking it as a sequence would give
            // six one-letter labels.
            Ref others = expect_sequence(PyTuple_GET_ITEM(item, 1), path);
            StringSet set;
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(others.get()); ++k)
                set.insert(expect_str(PyTuple_GET_ITEM(others.get(), k), path + "[" + std::to_string(k) + "]"));
            // An empty list still makes an entry for the label, with an empty set. merge moves the
            // elements over from `set`, which is not used again.
            declared[std::move(label)].merge(set);
        }
        schema.set_implied(declared);
    }
    // Runs last, with both tables in place, and also when neither argument was given. A fault is
    // raised as ValueError, and the callers build no Python object from the schema before this
    // check has passed.
    if (auto fault = schema.side_table_fault()) raise_value_error(*fault);
}

// The constructor's walk over the two dicts (both already checked to be dicts).
// The dicts are walked on a snapshot of their items, so code run while reading
// a value (a custom __iter__) cannot disturb the walk.
Schema build_schema(PyObject* nodes, PyObject* relationships) {
    // Gathers everything in a local schema, so a fault half-way leaves nothing behind. The
    // endpoint labels of a relationship are not entered among the nodes here, unlike in
    // build_from_neo4j.
    Schema schema;

    Ref node_items = dict_items(nodes);
    Py_ssize_t n = PyList_GET_SIZE(node_items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(node_items.get(), i);
        // Read outside replacing_failure, so a label that is not a str raises as_str's own error;
        // the message below needs the label and could not be built without it.
        std::string label = as_str(PyTuple_GET_ITEM(item, 0));
        PyObject* value = PyTuple_GET_ITEM(item, 1);
        std::vector<std::string> keys;
        replacing_failure("Expected list[str] for node properties of label '" + label + "'",
                          [&] { keys = as_str_list(value); });
        // Keys that occur twice in the list are merged by to_key_set. The label is moved only now,
        // after the message above has used it.
        schema.nodes.insert_or_assign(std::move(label), to_key_set(std::move(keys)));
    }

    Ref rel_items = dict_items(relationships);
    n = PyList_GET_SIZE(rel_items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(rel_items.get(), i);
        std::string type = as_str(PyTuple_GET_ITEM(item, 0));
        PyObject* value = PyTuple_GET_ITEM(item, 1);
        // Read before the next statement, because the messages need `type`, which is moved into
        // the map there.
        RelationshipDef def = read_relationship(type, value);
        schema.relationships.insert_or_assign(std::move(type), std::move(def));
    }
    return schema;
}

// ---------------------------------------------------------------------------
// Slots

PyObject* schema_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // The numbers 2, 2 mean that two arguments are required and two may be positional, so
    // `properties` and `implies` are given by keyword. Both dict checks come before the walk, so a
    // wrong `relationships` argument is reported before any fault inside `nodes`.
    return guard([&] {
        static constexpr Params<4> params{
            "Schema.__new__()", {"nodes", "relationships", "properties", "implies"}, 2, 2};
        auto a = params.bind(args, kwargs);
        PyObject* nodes = arg_dict(a[0], "nodes");
        PyObject* relationships = arg_dict(a[1], "relationships");
        Schema schema = build_schema(nodes, relationships);
        add_side_tables(schema, a[2], a[3]);
        // Builds an instance of the requested `type`, so a Python subclass gets an object of its
        // own class. The static constructors receive no class and use wrap<Schema> instead.
        return make_instance<Schema>(type, std::move(schema));
    });
}

// Shows the names of labels and relationship types only. Keys, endpoint pairs, facts and implied
// labels are left out, so two different schemas can have the same repr.
PyObject* schema_repr(PyObject* self) {
    return guard([&] {
        Shared<Schema> schema(self);
        return str("Schema(nodes=" + unicode::debug_list(schema->node_labels()) +
                   ", relationships=" + unicode::debug_list(schema->rel_types()) + ")");
    });
}

// ---------------------------------------------------------------------------
// Static constructors

// Looks up `key` in `d`: the value (a dict), or KeyError / TypeError.
Ref required_dict_member(PyObject* d, const char* key) {
    // Returns an owning reference, so the inner dict stays alive even if Python code run later
    // removes it from `d`.
    PyObject* value = nullptr;
    int found = PyDict_GetItemStringRef(d, key, &value);
    if (found < 0) throw_error();
    // Ownership is taken before the checks, so the reference is released when the TypeError below
    // is thrown. With an absent key `value` is null, and `found` must be tested before
    // PyDict_Check reads it.
    Ref held = Ref::steal(value);
    if (found == 0) raise_key_error(std::string("'") + key + "' key missing from dict");
    if (!PyDict_Check(value)) raise_type_error(std::string("'") + key + "' must be a dict");
    return held;
}

// Goes through the same build_schema and add_side_tables as the constructor, so it accepts the
// same values and gives the same errors inside them. Members of `d` other than the four named here
// are ignored.
PyObject* schema_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.from_dict()", {"d"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        PyObject* d = arg_dict(a[0], "d");
        Ref nodes = required_dict_member(d, "nodes");
        // Both required members are fetched before either is read, so a missing "relationships" is
        // reported ahead of a fault inside "nodes".
        Ref relationships = required_dict_member(d, "relationships");
        Schema schema = build_schema(nodes.get(), relationships.get());
        Ref properties = optional_member(d, "properties");
        Ref implies = optional_member(d, "implies");
        // get() yields null for an absent member, which add_side_tables takes as not given.
        add_side_tables(schema, properties.get(), implies.get());
        return wrap<Schema>(std::move(schema));
    });
}

// The text is copied into a std::string first, and the parse works on that copy without touching
// Python objects. A parse error comes back as a value and is raised only after run_unlocked has
// returned.
PyObject* schema_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.from_json()", {"json_str"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        std::string text = arg_str(a[0], "json_str");
        auto schema = run_unlocked(text.size(), [&] { return Schema::from_json(text); });
        if (!schema) raise_value_error("Invalid Schema JSON: " + schema.error());
        return wrap<Schema>(std::move(*schema));
    });
}

// ---------------------------------------------------------------------------
// Import of the structured schema of Neo4j's Python tooling:
//   {"node_props": {label: [{"property": key, "type": ...}, ...]},
//    "rel_props": {type: [...]},
//    "relationships": [{"start": label, "type": type, "end": label}, ...],
//    "metadata": {...}}
// Each property record may carry a type and the value facts of LangChain's
// enhanced schema ("values", "distinct_count", "min", "max", "min_size",
// "max_size"); these are read leniently (a fact of the wrong kind is left
// out, members not known are ignored), as tools differ in what they write.
// Metadata is not read. Faults of the shape name the path of the offending
// value, e.g. `relationships[2]: missing "end"`.


Ref required_member(PyObject* d, const char* key, const std::string& path) {
    // Only absence counts as missing. A member that is present with the value None is returned,
    // and the caller's type check then refuses it.
    Ref value = optional_member(d, key);
    if (!value) shape_error(PyExc_ValueError, path, std::string("missing \"") + key + "\"");
    return value;
}

std::string str_member(PyObject* d, const char* key, const std::string& path) {
    Ref value = required_member(d, key, path);
    // The path is that of the member itself, so {"end": 5} in the third pattern gives
    // `relationships[2]["end"]: expected str, got int`, while an absent member is reported at the
    // record's path.
    return expect_str(value.get(), path + quoted_key(key));
}

// A fact value as a tool wrote it: None is no value; a number or date that
// came as a string is read back as the key's type says (tools often
// write min and max with toString); a value of another kind (a driver's
// temporal value) is kept as its str().
std::optional<FactValue> loose_fact_value(PyObject* value, std::string_view type) {
    // An empty result means "leave this fact out", and the callers do so without an error. The
    // tests follow the order bool, int, float, because True is also an int to PyLong_Check.
    if (value == Py_None) return std::nullopt;
    if (PyBool_Check(value)) return FactValue(value == Py_True);
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_error();
        // An int beyond 64 bits is left out here, where expect_fact_value raises ValueError for
        // it.
        if (overflow != 0) return std::nullopt;
        return FactValue(static_cast<std::int64_t>(n));
    }
    if (PyFloat_Check(value)) {
        const double f = PyFloat_AS_DOUBLE(value);
        if (!std::isfinite(f)) return std::nullopt;
        return FactValue(f);
    }
    if (!PyUnicode_Check(value)) {
        // str() runs the object's own Python code. If that raises, the exception is passed on and
        // ends the import, so this is one step of the lenient reading that can still fail.
        Ref text = check(PyObject_Str(value));
        return FactValue(as_str(text.get()));
    }
    std::string text = as_str(value);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (type == "INTEGER") {
        std::int64_t n = 0;
        auto res = std::from_chars(first, last, n);
        // The number must use up the whole text. With type INTEGER "1929" becomes 1929, but "12
        // years" or "3.0" stops before the end and stays text. from_chars takes no leading blank
        // or plus sign either, so "+5" stays text.
        if (res.ec == std::errc() && res.ptr == last) return FactValue(n);
    } else if (type == "FLOAT") {
        double f = 0.0;
        auto res = std::from_chars(first, last, f);
        // from_chars also reads "inf" and "nan", so the finite test is needed here as well; such a
        // text is kept as a string.
        if (res.ec == std::errc() && res.ptr == last && std::isfinite(f)) return FactValue(f);
    } else if (type == "BOOLEAN" && (text == "true" || text == "false")) {
        return FactValue(text == "true");
    }
    // Reached by text of any other type, by text whose type is unknown, and by text that did not
    // parse as its type: a date under DATE is stored just as it was written.
    return FactValue(std::move(text));
}

// The lenient counterpart of expect_count: a bool, a float, a negative int or one above 2**64 - 1
// gives no count.
std::optional<std::uint64_t> loose_count(PyObject* value) {
    if (!PyLong_Check(value) || PyBool_Check(value)) return std::nullopt;
    const unsigned long long n = PyLong_AsUnsignedLongLong(value);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The OverflowError must be cleared, for the import goes on and later calls into Python
        // would otherwise run with an exception still set.
        PyErr_Clear();
        return std::nullopt;
    }
    return n;
}

// The type and facts of one property record of the structured schema.
PropertyFacts neo4j_facts(PyObject* record) {
    // The type is read first because the conversion of values and bounds depends on it. {"type":
    // "INTEGER", "min": "1929", "max": "1996"} gives the integers 1929 and 1996; without a known
    // type both stay strings.
    PropertyFacts facts;
    if (Ref type = optional_member(record, "type"); type && PyUnicode_Check(type.get())) {
        // An unknown type name leaves facts.type empty, and the remaining facts are still read.
        if (auto canonical = canonical_property_type(as_str_view(type.get()))) facts.type = std::move(*canonical);
    }
    // Only a list or tuple is taken. A string here would pass as a sequence of characters, and is
    // left out like other wrong kinds.
    if (Ref values = optional_member(record, "values"); values && (PyList_Check(values.get()) || PyTuple_Check(values.get()))) {
        Ref items = check(PySequence_Tuple(values.get()));
        const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            poll_signals(static_cast<std::size_t>(i));
            // Entries without a usable value are skipped, so the result can be shorter than the
            // input: [1, None, 2] gives two values.
            if (auto v = loose_fact_value(PyTuple_GET_ITEM(items.get(), i), facts.type)) facts.values.push_back(std::move(*v));
        }
    }
    // Pairs each member name with the address of the field it fills, so one loop serves both. The
    // pointers refer to the local `facts` and are used before it is returned.
    const std::pair<const char*, std::optional<FactValue>*> bounds[] = {{"min", &facts.min}, {"max", &facts.max}};
    for (const auto& [name, slot] : bounds) {
        // An absent member does not touch its field. A member that is present but unusable assigns
        // an empty optional, which comes to the same here.
        if (Ref value = optional_member(record, name)) *slot = loose_fact_value(value.get(), facts.type);
    }
    // The same scheme as for the bounds, with loose_count as the reader; these three facts do not
    // depend on the type.
    const std::pair<const char*, std::optional<std::uint64_t>*> counts[] = {
        {"distinct_count", &facts.distinct_count}, {"min_size", &facts.min_size}, {"max_size", &facts.max_size}};
    for (const auto& [name, slot] : counts) {
        if (Ref value = optional_member(record, name)) *slot = loose_count(value.get());
    }
    return facts;
}

// One entry of "node_props" or "rel_props": a name, its keys and what is
// known of them.
struct PropertyList {
    // The label or relationship type the list belongs to.
    std::string name;
    // Every key listed, with or without facts, so each key in `facts` is also found here.
    StringSet keys;
    // Holds an entry only for a key with at least one fact; read_property_lists leaves empty ones
    // out.
    StringMap<PropertyFacts> facts;
};

// {name: [{"property": key, ...}, ...]} at `path`, each name with its keys.
std::vector<PropertyList> read_property_lists(PyObject* value, const std::string& path) {
    // Is strict about the shape and lenient about the facts: a record that is not a dict or has no
    // "property" raises with its path, such as node_props["Person"][1], while neo4j_facts skips
    // what it cannot use.
    std::vector<PropertyList> out;
    Ref items = dict_items(expect_dict(value, path));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        poll_signals(static_cast<std::size_t>(i));
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* name_obj = PyTuple_GET_ITEM(item, 0);
        if (!PyUnicode_Check(name_obj))
            shape_error(PyExc_TypeError, path, "expected str keys, got " + type_name(name_obj));
        // The name is moved into the PropertyList further down, so entry_path has to be built from
        // it first.
        std::string name = as_str(name_obj);
        const std::string entry_path = path + quoted_key(name);
        // Takes a tuple that stays the same during the walk, even if the str() of some fact value
        // runs code that changes the original list.
        Ref entries = expect_sequence(PyTuple_GET_ITEM(item, 1), entry_path);
        PropertyList list{std::move(name), {}, {}};
        const Py_ssize_t m = PyTuple_GET_SIZE(entries.get());
        for (Py_ssize_t k = 0; k < m; ++k) {
            poll_signals(static_cast<std::size_t>(k));
            const std::string prop_path = entry_path + "[" + std::to_string(k) + "]";
            PyObject* entry = expect_dict(PyTuple_GET_ITEM(entries.get(), k), prop_path);
            std::string key = str_member(entry, "property", prop_path);
            PropertyFacts facts = neo4j_facts(entry);
            if (!facts.empty()) {
                // When the key is already there, try_emplace leaves its argument unmoved, so
                // `facts` is still whole for the next line. The first record of a repeated key is
                // kept, and the later one is only offered to its fill_from.
                auto [it, inserted] = list.facts.try_emplace(key, std::move(facts));
                if (!inserted) it->second.fill_from(facts);
            }
            // Moved last, since the key was still needed for the facts. A repeated key adds
            // nothing to the set.
            list.keys.insert(std::move(key));
        }
        out.push_back(std::move(list));
    }
    return out;
}

// Labels and their keys from "node_props"; every type of "relationships" with
// its pairs in listed order (the first is the main pair) and the keys of
// "rel_props". A label met only as an endpoint is declared without keys; a
// type met only in "rel_props" is left out, as its endpoints are unknown.
Schema build_from_neo4j(PyObject* structured) {
    // Both required members are fetched before anything is read, so a missing "relationships" is
    // reported ahead of faults inside "node_props".
    Ref node_props = required_member(structured, "node_props", "structured");
    Ref relationships = required_member(structured, "relationships", "structured");
    // Null when absent, and then no relationship type has keys. A member that is present must be a
    // dict; None is refused by expect_dict.
    Ref rel_props = optional_member(structured, "rel_props");

    Schema schema;
    for (auto& list : read_property_lists(node_props.get(), "node_props")) {
        // The name is copied here and moved only two statements later, where the label is entered.
        // The erase in the other branch keeps the facts in step with the keys: if a name came
        // twice, the later list would replace both.
        if (!list.facts.empty()) schema.node_facts.insert_or_assign(list.name, std::move(list.facts));
        else schema.node_facts.erase(list.name);
        schema.nodes.insert_or_assign(std::move(list.name), std::move(list.keys));
    }
    // Keys and facts of relationship types wait in these two tables until a pattern names the
    // type, because a type goes into the schema only together with its endpoints.
    StringMap<StringSet> type_keys;
    FactTable type_facts;
    if (rel_props) {
        for (auto& list : read_property_lists(rel_props.get(), "rel_props")) {
            if (!list.facts.empty()) type_facts.insert_or_assign(list.name, std::move(list.facts));
            else type_facts.erase(list.name);
            type_keys.insert_or_assign(std::move(list.name), std::move(list.keys));
        }
    }

    // Each type's pairs are gathered in listed order and handed to the type
    // once at the end, which drops repeats in one pass over them (adding
    // them one at a time would look through the pairs added so far each
    // time). Types are entered in the schema in the order they are met.
    Ref patterns = expect_sequence(relationships.get(), "relationships");
    // `listed` holds one entry per type in order of first appearance, and `listed_index` finds a
    // type's place in it. The patterns A-KNOWS->B, A-LIKES->B, B-KNOWS->A give KNOWS with two
    // pairs at place 0 and LIKES with one pair at place 1.
    const Py_ssize_t n = PyTuple_GET_SIZE(patterns.get());
    std::vector<std::pair<RelationshipDef*, std::vector<EndpointPair>>> listed;
    StringMap<std::size_t> listed_index;
    for (Py_ssize_t i = 0; i < n; ++i) {
        poll_signals(static_cast<std::size_t>(i));
        const std::string path = "relationships[" + std::to_string(i) + "]";
        PyObject* pattern = expect_dict(PyTuple_GET_ITEM(patterns.get(), i), path);
        EndpointPair pair;
        // Members are read in the order start, type, end, so a record lacking several is reported
        // for the first of these.
        pair.source = str_member(pattern, "start", path);
        std::string type = str_member(pattern, "type", path);
        pair.target = str_member(pattern, "end", path);
        // try_emplace leaves a label that is already known alone, together with its keys from
        // "node_props"; only a new label is entered with an empty key set.
        schema.nodes.try_emplace(pair.source);
        schema.nodes.try_emplace(pair.target);
        // `type` may have been moved from after this line, so the code below uses it->first for
        // the name.
        auto [it, inserted] = schema.relationships.try_emplace(std::move(type));
        if (inserted) {
            // Runs once per type, at its first pattern. The keys are copied and the facts moved
            // out of type_facts, which works because no later pattern of the same type comes back
            // here.
            if (auto keys = type_keys.find(it->first); keys != type_keys.end()) it->second.properties = keys->second;
            if (auto facts = type_facts.find(it->first); facts != type_facts.end())
                schema.rel_facts.insert_or_assign(it->first, std::move(facts->second));
            // The place is listed.size() before the new entry is appended: the third type met gets
            // 2. With the two lines swapped, each index would point one past its entry.
            listed_index.emplace(it->first, listed.size());
            listed.emplace_back(&it->second, std::vector<EndpointPair>{});
        }
        // The look-up cannot miss, since the first pattern of each type has just added the index.
        // Later patterns of the type reach the same entry, and their order is kept.
        listed[listed_index.find(it->first)->second].second.push_back(std::move(pair));
    }
    // Values of an unordered_map keep their address while it grows.
    for (auto& [def, pairs] : listed) def->add_pairs(pairs);
    // No comparison of fact names with declared names is made here, as add_side_tables makes:
    // facts and keys of an owner come from the same PropertyList, so a key with facts is also a
    // declared key.
    return schema;
}

// Only the outer value is checked here; faults further inside are raised by build_from_neo4j with
// their path.
PyObject* schema_from_neo4j(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.from_neo4j()", {"structured"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        PyObject* structured = arg_dict(a[0], "structured");
        return wrap<Schema>(build_from_neo4j(structured));
    });
}

// Reading a live FalkorDB graph is Python's work (graphvet/_falkordb.py);
// the static method hands its arguments over as they came.
PyObject* schema_from_falkordb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        // The module is imported when the method is called, not when the extension loads, so a
        // failing import concerns this method alone and is raised to its caller.
        Ref module = check(PyImport_ImportModule("graphvet._falkordb"));
        Ref reader = check(PyObject_GetAttrString(module.get(), "schema_from_falkordb"));
        // Being static, the method has no self in `args`, so the array and kwnames already have
        // the form the call needs. The arguments are not checked here; a wrong or missing one is
        // reported by the Python function. Its result is passed through as it is.
        return check(PyObject_Vectorcall(reader.get(), args, static_cast<std::size_t>(nargs), kwnames));
    });
}

// ---------------------------------------------------------------------------
// Look-ups

PyObject* schema_node_labels(PyObject* self, PyObject*) {
    // The temporary borrow lives until the end of the full expression, so it still holds while the
    // list is built. The other one-line look-ups rely on the same rule.
    return guard([&] { return str_list(Shared<Schema>(self)->node_labels()); });
}

PyObject* schema_rel_types(PyObject* self, PyObject*) {
    return guard([&] { return str_list(Shared<Schema>(self)->rel_types()); });
}

// The one `str` argument of a look-up method.
template <std::size_t N>
std::string name_argument(const Params<N>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The name used in error messages is taken from the params themselves, so it cannot differ
    // from the name bound. The result is an owned string, converted before the callers borrow the
    // schema.
    auto a = params.bind(args, nargs, kwnames);
    return arg_str(a[0], params.names[0]);
}

// The argument is read first and the borrow taken after it, so a wrong argument is reported
// without touching the schema. The look-ups below keep this order.
PyObject* schema_has_node_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.has_node_label()", {"label"}, 1};
        std::string label = name_argument(params, args, nargs, kwnames);
        return boolean(Shared<Schema>(self)->has_label(label));
    });
}

// Tests the name against the relationship types only; a node label of the same name does not
// count.
PyObject* schema_has_rel_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.has_rel_type()", {"rel_type"}, 1};
        std::string type = name_argument(params, args, nargs, kwnames);
        return boolean(Shared<Schema>(self)->has_rel_type(type));
    });
}

// Copies the keys of one label into a new list, so a change made to it in Python does not reach
// the schema.
PyObject* schema_node_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.node_properties()", {"label"}, 1};
        std::string label = name_argument(params, args, nargs, kwnames);
        return str_list(Shared<Schema>(self)->node_properties(label));
    });
}

// Gives one key list for the type as a whole; keys are not kept per endpoint pair, as
// read_relationship joins them into one set.
PyObject* schema_rel_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.rel_properties()", {"rel_type"}, 1};
        std::string type = name_argument(params, args, nargs, kwnames);
        return str_list(Shared<Schema>(self)->rel_properties(type));
    });
}

// Gives a single pair even for a type that has several; schema_rel_endpoint_pairs gives them all.
// An unknown type yields None and no exception.
PyObject* schema_rel_endpoints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.rel_endpoints()", {"rel_type"}, 1};
        std::string type = name_argument(params, args, nargs, kwnames);
        auto endpoints = Shared<Schema>(self)->rel_src_tgt(type);
        if (!endpoints) return none();
        return tuple(str(endpoints->first), str(endpoints->second));
    });
}

// Keeps the order of the pairs, so index 0 is the main pair. The borrow is a named variable here
// because several statements depend on it.
PyObject* schema_rel_endpoint_pairs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.rel_endpoint_pairs()", {"rel_type"}, 1};
        std::string type = name_argument(params, args, nargs, kwnames);
        Shared<Schema> schema(self);
        const auto pairs = schema->rel_endpoint_pairs(type);
        Ref list = new_list(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) list_set(list, i, tuple(str(pairs[i].source), str(pairs[i].target)));
        return list;
    });
}

// The way back from expect_fact_value: the C++ type held decides the Python type, so true returns
// as bool, 1 as int and 1.0 as float. The last branch takes the one kind left, the string.
Ref fact_value(const FactValue& value) {
    return std::visit(
        [](const auto& v) -> Ref {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return boolean(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return integer(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return check(PyFloat_FromDouble(v));
            } else {
                return str(v);
            }
        },
        value);
}

// {"type": ..., "values": [...], ...} with the parts that are known.
Ref facts_dict(const PropertyFacts& facts) {
    // Uses the member names that read_facts accepts, so the dict can be given to the constructor
    // again. An unknown fact has no member at all, not a member with the value None.
    Ref d = new_dict();
    if (!facts.type.empty()) dict_set(d, "type", str(facts.type));
    if (!facts.values.empty()) {
        Ref values = new_list(facts.values.size());
        for (std::size_t i = 0; i < facts.values.size(); ++i) list_set(values, i, fact_value(facts.values[i]));
        dict_set(d, "values", values);
    }
    // These tests ask whether the optional holds something, not whether the value is non-zero: a
    // distinct_count of 0 or a min of 0 is still written.
    if (facts.distinct_count) dict_set(d, "distinct_count", integer(*facts.distinct_count));
    if (facts.min) dict_set(d, "min", fact_value(*facts.min));
    if (facts.max) dict_set(d, "max", fact_value(*facts.max));
    if (facts.min_size) dict_set(d, "min_size", integer(*facts.min_size));
    if (facts.max_size) dict_set(d, "max_size", integer(*facts.max_size));
    return d;
}

// The (owner, key) arguments of a facts look-up, and the facts found.
template <class Lookup>
PyObject* facts_lookup(const char* callable, const char* owner_name, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames, Lookup lookup) {
    // Not static constexpr as in the other methods, because the callable's name and the owner's
    // argument name differ from call to call.
    const Params<2> params{callable, {owner_name, "key"}, 2};
    auto a = params.bind(args, nargs, kwnames);
    const std::string owner = arg_str(a[0], owner_name);
    const std::string key = arg_str(a[1], "key");
    Shared<Schema> schema(self);
    // `lookup` works on pointers into the schema, so it has to run while the borrow is held.
    // release() gives the caller a reference it owns; the four callers below take it over with
    // Ref::steal, without which it would leak.
    return lookup(*schema, owner, key).release();
}

// None stands for three cases alike: no facts for the label, none for the key, or facts in which
// the type is not known. An undeclared name does not raise.
PyObject* schema_property_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        return Ref::steal(facts_lookup("Schema.property_type()", "label", self, args, nargs, kwnames,
                                       [](const Schema& s, const std::string& label, const std::string& key) {
                                           const PropertyFacts* f = s.node_key_facts(label, key);
                                           return f != nullptr && !f->type.empty() ? str(f->type) : none();
                                       }));
    });
}

// Tests for empty facts as well as for a null pointer, so the caller gets None and never an empty
// dict.
PyObject* schema_property_facts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        return Ref::steal(facts_lookup("Schema.property_facts()", "label", self, args, nargs, kwnames,
                                       [](const Schema& s, const std::string& label, const std::string& key) {
                                           const PropertyFacts* f = s.node_key_facts(label, key);
                                           return f != nullptr && !f->empty() ? facts_dict(*f) : none();
                                       }));
    });
}

// Works like schema_property_type, but looks the key up under a relationship type through
// rel_key_facts.
PyObject* schema_rel_property_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        return Ref::steal(facts_lookup("Schema.rel_property_type()", "rel_type", self, args, nargs, kwnames,
                                       [](const Schema& s, const std::string& type, const std::string& key) {
                                           const PropertyFacts* f = s.rel_key_facts(type, key);
                                           return f != nullptr && !f->type.empty() ? str(f->type) : none();
                                       }));
    });
}

// The relationship counterpart of schema_property_facts, with the same None for a missing or empty
// entry.
PyObject* schema_rel_property_facts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        return Ref::steal(facts_lookup("Schema.rel_property_facts()", "rel_type", self, args, nargs, kwnames,
                                       [](const Schema& s, const std::string& type, const std::string& key) {
                                           const PropertyFacts* f = s.rel_key_facts(type, key);
                                           return f != nullptr && !f->empty() ? facts_dict(*f) : none();
                                       }));
    });
}

// Reads the implications that add_side_tables stored through set_implied. Its lists are the ones
// schema_to_dict exports under "implies".
PyObject* schema_implied_labels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.implied_labels()", {"label"}, 1};
        std::string label = name_argument(params, args, nargs, kwnames);
        return str_list(Shared<Schema>(self)->implied_labels(label));
    });
}

// ---------------------------------------------------------------------------
// Export and merge

PyObject* schema_to_dict(PyObject* self, PyObject*) {
    // Builds the whole export under one shared borrow, so all its parts describe the same state.
    // The result has the form schema_from_dict reads: "nodes" and "relationships" are always
    // there, "properties" and "implies" only when needed.
    return guard([&] {
        Shared<Schema> schema(self);
        Ref nodes = new_dict();
        for (const std::string& label : schema->node_labels()) {
            dict_set(nodes, std::string_view(label), str_list(schema->node_properties(label)));
        }
        Ref relationships = new_dict();
        for (const std::string& type : schema->rel_types()) {
            // One triple for a type with one pair, a list of triples (each
            // with all the type's keys) for a type with several.
            const auto pairs = schema->rel_endpoint_pairs(type);
            const auto keys = schema->rel_properties(type);
            // Without a pair there is no triple to write, and read_relationship would refuse an
            // empty list on the way back, so this breach of the schema's rule is raised and not
            // exported.
            if (pairs.empty()) throw std::logic_error("relationship type without endpoints");
            if (pairs.size() == 1) {
                // A tuple such as ("Person", "Movie", ["role"]), the short form read_relationship
                // takes for a lone pair.
                dict_set(relationships, std::string_view(type),
                         tuple(str(pairs[0].source), str(pairs[0].target), str_list(keys)));
                continue;
            }
            Ref triples = new_list(pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                // str_list makes a separate key list for each triple, so changing one in Python
                // leaves the others alone. On reading back, the union of these equal lists is
                // again the type's key set.
                list_set(triples, i, tuple(str(pairs[i].source), str(pairs[i].target), str_list(keys)));
            }
            dict_set(relationships, std::string_view(type), triples);
        }
        Ref result = new_dict();
        dict_set(result, "nodes", nodes);
        dict_set(result, "relationships", relationships);
        // The side tables only when there is something in them, so that the
        // dict of a schema without them stays as it was.
        const auto table_dict = [](const FactTable& table) {
            Ref owners = new_dict();
            std::vector<std::string> names;
            for (const auto& entry : table) names.push_back(entry.first);
            // Names are sorted here, and the keys further down, so the order of the exported dict
            // does not depend on the iteration order of the tables.
            sort_names(names);
            for (const auto& owner : names) {
                const auto& keys = table.find(owner)->second;
                std::vector<std::string> key_names;
                for (const auto& [key, facts] : keys) {
                    // Keys with empty facts are passed over, and an owner left with none is
                    // skipped. This matches read_fact_table, which does not store such entries
                    // either.
                    if (!facts.empty()) key_names.push_back(key);
                }
                if (key_names.empty()) continue;
                sort_names(key_names);
                Ref per_key = new_dict();
                for (const auto& key : key_names) dict_set(per_key, std::string_view(key), facts_dict(keys.find(key)->second));
                dict_set(owners, std::string_view(owner), per_key);
            }
            return owners;
        };
        Ref node_facts = table_dict(schema->node_facts);
        Ref rel_facts = table_dict(schema->rel_facts);
        // The size of the built dicts is tested, not that of the tables, since a table can hold
        // owners whose facts are all empty.
        if (PyDict_GET_SIZE(node_facts.get()) > 0 || PyDict_GET_SIZE(rel_facts.get()) > 0) {
            Ref properties = new_dict();
            if (PyDict_GET_SIZE(node_facts.get()) > 0) dict_set(properties, "nodes", node_facts);
            if (PyDict_GET_SIZE(rel_facts.get()) > 0) dict_set(properties, "relationships", rel_facts);
            dict_set(result, "properties", properties);
        }
        // Tests the stored implications, then writes each label's list through implied_labels, so
        // the export shows what that look-up returns.
        if (!schema->implied.empty()) {
            Ref implies = new_dict();
            std::vector<std::string> labels;
            for (const auto& entry : schema->implied) labels.push_back(entry.first);
            sort_names(labels);
            for (const auto& label : labels) dict_set(implies, std::string_view(label), str_list(schema->implied_labels(label)));
            dict_set(result, "implies", implies);
        }
        return result;
    });
}

// The borrow ends with the first statement; the error check and the conversion work on the
// returned text. A schema that cannot be written raises ValueError.
PyObject* schema_to_json(PyObject* self, PyObject*) {
    return guard([&] {
        auto text = Shared<Schema>(self)->to_json();
        if (!text) raise_value_error("Schema serialisation failed: " + text.error());
        return str(*text);
    });
}

// Pickling goes through the JSON form: Schema.from_json(self.to_json()).
PyObject* schema_reduce(PyObject* self, PyObject*) {
    // Returns the pair (from_json, (text,)) that pickle expects. Unpickling therefore parses and
    // checks the text like any other call of from_json, and a failure to serialise is raised when
    // pickling, not later.
    return guard([&] {
        auto text = Shared<Schema>(self)->to_json();
        if (!text) raise_value_error("Schema serialisation failed: " + text.error());
        // Taken from the type of `self`, so pickle stores a reference to that class's from_json.
        Ref rebuild = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_json"));
        return tuple(rebuild, tuple(str(*text)));
    });
}

// Both operands are held by shared borrows, so a schema can be merged with itself. The result is
// wrapped as a new object, and the operands are only read.
PyObject* schema_merge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Schema.merge()", {"other"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        PyObject* other = arg_instance<Schema>(a[0], "other");
        Shared<Schema> receiver(self);
        Shared<Schema> other_schema(other);
        return wrap<Schema>(receiver->merge(*other_schema));
    });
}

// ---------------------------------------------------------------------------
// Renderings


// The one keyword-only flag `facts` of a rendering.
bool facts_flag(const char* callable, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The two zeros mean no required and no positional argument, so to_prompt(True) is refused and
    // to_prompt(facts=True) accepted. An omitted flag is null and counts as false.
    const Params<1> params{callable, {"facts"}, 0, 0};
    auto a = params.bind(args, nargs, kwnames);
    return arg_flag(a[0], "facts", false);
}

// The flag is read before the borrow is taken. The temporary borrow lasts through the rendering,
// which is finished before the Python string is returned.
PyObject* schema_to_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        const bool facts = facts_flag("Schema.to_prompt()", args, nargs, kwnames);
        return str(to_prompt(*Shared<Schema>(self), facts));
    });
}

// Differs from schema_to_prompt only in the renderer and in the name used for argument errors.
PyObject* schema_to_markdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        const bool facts = facts_flag("Schema.to_markdown()", args, nargs, kwnames);
        return str(to_markdown(*Shared<Schema>(self), facts));
    });
}

// The third rendering on the same plan; a new one would need its own callable name, passed to
// facts_flag, so that argument errors name the right method.
PyObject* schema_to_cypher_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        const bool facts = facts_flag("Schema.to_cypher_context()", args, nargs, kwnames);
        return str(to_cypher_context(*Shared<Schema>(self), facts));
    });
}

// ---------------------------------------------------------------------------
// Texts

constexpr const char* class_doc = "Schema(nodes, relationships, *, properties=None, implies=None)\n--\n\n";

// The part up to "--" and the blank line is the signature, which CPython splits off for inspect
// and help(); a change to the parameters has to be made both here and in the method's Params.
constexpr const char* from_dict_doc =
    "from_dict(d)\n--\n\n"
    "Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).\n"
    "\n"
    "Example::\n"
    "\n"
    "    d = {\n"
    "        \"nodes\": {\"Person\": [\"name\", \"age\"], \"Movie\": [\"title\"]},\n"
    "        \"relationships\": {\"ACTED_IN\": (\"Person\", \"Movie\", [\"role\"])},\n"
    "    }\n"
    "    schema = Schema.from_dict(d)";

constexpr const char* from_json_doc =
    "from_json(json_str)\n--\n\n"
    "Deserialise a Schema from a JSON string produced by ``to_json()``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    json_str = schema.to_json()\n"
    "    schema2 = Schema.from_json(json_str)";

// The leniency described here is spread over neo4j_facts, loose_fact_value and loose_count, and
// the rules for labels and types over build_from_neo4j; a change there has to be carried over to
// this text.
constexpr const char* from_neo4j_doc =
    "from_neo4j(structured)\n--\n\n"
    "Create a Schema from the structured schema dict of Neo4j's Python tooling\n"
    "(for example LangChain's ``Neo4jGraph.get_structured_schema``).\n"
    "\n"
    "``node_props`` gives the labels and their keys, ``rel_props`` the keys of\n"
    "relationship types, and ``relationships`` the endpoint pairs, in order (a\n"
    "type's first pair is its main pair). Each key's ``type`` and the value facts\n"
    "of LangChain's enhanced schema (``values``, ``distinct_count``, ``min``,\n"
    "``max``, ``min_size``, ``max_size``) are kept as the key's facts (a fact of\n"
    "the wrong kind, or a type not known, is left out); ``metadata`` is not read;\n"
    "``rel_props`` may be absent. A label met only as an endpoint is\n"
    "declared without keys; a type listed only in ``rel_props`` is left out,\n"
    "since its endpoints are unknown. A malformed value raises TypeError (wrong\n"
    "kind) or ValueError (missing member) naming its path, e.g.\n"
    "``relationships[2]: missing \"end\"``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = Schema.from_neo4j({\n"
    "        \"node_props\": {\"Person\": [{\"property\": \"name\", \"type\": \"STRING\"}]},\n"
    "        \"rel_props\": {},\n"
    "        \"relationships\": [{\"start\": \"Person\", \"type\": \"KNOWS\", \"end\": \"Person\"}],\n"
    "        \"metadata\": {},\n"
    "    })";

// The default sample=1000 is only stated here. The binding passes its arguments on untouched, so
// the value that counts is the one in the Python reader, and the two have to agree.
constexpr const char* from_falkordb_doc =
    "from_falkordb(graph, *, sample=1000)\n--\n\n"
    "Read a Schema from a live FalkorDB graph (a ``falkordb`` ``Graph``, embedded or\n"
    "on a server): labels, relationship types and their keys, every endpoint pair,\n"
    "the labels that travel together (a label implies another when every sampled\n"
    "node with it has the other too), and each key's type and value facts.\n"
    "\n"
    "At most *sample* nodes per label and relationships per type are read (all of\n"
    "them with ``sample=None``); ranges and distinct counts are given only where\n"
    "the sample holds every node or relationship of the label or type.\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = Schema.from_falkordb(db.select_graph(\"movies\"), sample=500)";

// $self in a signature marks the bound instance, which inspect leaves out for the caller. The
// texts of the static methods above have none.
constexpr const char* node_properties_doc =
    "node_properties($self, label)\n--\n\n"
    "Return the list of properties declared for a node label.";

constexpr const char* rel_properties_doc =
    "rel_properties($self, rel_type)\n--\n\n"
    "Return the list of properties declared for a relationship type.";

constexpr const char* rel_endpoints_doc =
    "rel_endpoints($self, rel_type)\n--\n\n"
    "Return `(src_label, tgt_label)` for a relationship type, or None if unknown.";

constexpr const char* rel_endpoint_pairs_doc =
    "rel_endpoint_pairs($self, rel_type)\n--\n\n"
    "Return every `(src_label, tgt_label)` pair declared for a relationship type,\n"
    "in declaration order (the first is the one ``rel_endpoints`` returns), or\n"
    "an empty list if unknown.";

constexpr const char* to_dict_doc =
    "to_dict($self)\n--\n\n"
    "Export the schema as a plain Python dict compatible with the Schema constructor.";

constexpr const char* to_json_doc =
    "to_json($self)\n--\n\n"
    "Serialise the schema to a JSON string.\n"
    "\n"
    "The result can be stored, transmitted, and later restored via\n"
    "``Schema.from_json()``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    json_str = schema.to_json()\n"
    "    schema2 = Schema.from_json(json_str)\n"
    "    assert schema2.to_dict() == schema.to_dict()  # round-trip safe";

constexpr const char* merge_doc =
    "merge($self, other)\n--\n\n"
    "Return a new Schema that is the union of *self* and *other*.\n"
    "\n"
    "* Node labels and relationship types from both schemas are combined.\n"
    "* When a label/type exists in both, the property sets are merged\n"
    "  (union), so no declared property is lost.\n"
    "* For relationship types that appear in both schemas, the endpoint\n"
    "  labels of *self* stay in force.\n"
    "  Its endpoint pairs come first (its main pair stays the main pair),\n"
    "  followed by the pairs of *other* that *self* does not declare.\n"
    "\n"
    "Example::\n"
    "\n"
    "    s1 = Schema({\"Person\": [\"name\"]}, {\"KNOWS\": (\"Person\", \"Person\", [])})\n"
    "    s2 = Schema({\"Movie\": [\"title\"]}, {\"ACTED_IN\": (\"Person\", \"Movie\", [\"role\"])})\n"
    "    merged = s1.merge(s2)\n"
    "    # merged has Person, Movie, KNOWS, ACTED_IN";

constexpr const char* property_type_doc =
    "property_type($self, label, key)\n--\n\n"
    "Return the type of a node label's key (``\"STRING\"``, ``\"LIST<INTEGER>\"``, ...), or\n"
    "None when it is not known.";

constexpr const char* property_facts_doc =
    "property_facts($self, label, key)\n--\n\n"
    "Return what is known of a node label's key as a dict (``type``, ``values``,\n"
    "``distinct_count``, ``min``, ``max``, ``min_size``, ``max_size``, each only when\n"
    "known), or None when nothing is.";

constexpr const char* rel_property_type_doc =
    "rel_property_type($self, rel_type, key)\n--\n\n"
    "Return the type of a relationship type's key, or None when it is not known.";

constexpr const char* rel_property_facts_doc =
    "rel_property_facts($self, rel_type, key)\n--\n\n"
    "Return what is known of a relationship type's key as a dict, or None.";

constexpr const char* implied_labels_doc =
    "implied_labels($self, label)\n--\n\n"
    "Return the labels every node with *label* also carries (sorted; transitive).";

constexpr const char* to_prompt_doc =
    "to_prompt($self, *, facts=False)\n--\n\n"
    "Return a human-readable, LLM-friendly representation of the schema.\n"
    "\n"
    "Suitable for injecting into an LLM system prompt to tell the model which\n"
    "labels, relationship types, and properties exist in the graph. With\n"
    "``facts=True`` the keys of a label or type whose facts are known are listed\n"
    "one per line with them (``born: INTEGER, 1929..1996``).\n"
    "\n"
    "Example::\n"
    "\n"
    "    print(schema.to_prompt())\n"
    "    # Graph Schema\n"
    "    # ============\n"
    "    #\n"
    "    # Nodes\n"
    "    # -----\n"
    "    #   :Person                   name, age, email\n"
    "    #   :Company                  name, founded\n"
    "    #\n"
    "    # Relationships\n"
    "    # -------------\n"
    "    #   :WORKS_FOR                (Person)-->(Company)   since, role\n"
    "    #   :LIVES_IN                 (Person)-->(City)";

constexpr const char* to_markdown_doc =
    "to_markdown($self, *, facts=False)\n--\n\n"
    "Return the schema formatted as a Markdown table.\n"
    "\n"
    "Useful for LLM contexts that render Markdown, documentation, or\n"
    "README sections.\n"
    "\n"
    "Example::\n"
    "\n"
    "    print(schema.to_markdown())\n"
    "    # ### Nodes\n"
    "    # | Label | Properties |\n"
    "    # |---|---|\n"
    "    # | :Person | name, age, email |\n"
    "    # ...";

constexpr const char* to_cypher_context_doc =
    "to_cypher_context($self, *, facts=False)\n--\n\n"
    "Return the schema as inline Cypher patterns.\n"
    "\n"
    "This format is often the most natural for LLMs that already know Cypher,\n"
    "since it mirrors the query syntax they will generate.\n"
    "\n"
    "Example::\n"
    "\n"
    "    print(schema.to_cypher_context())\n"
    "    # // Node labels and their properties\n"
    "    # (:Person {name, age, email})\n"
    "    # (:Company {name, founded})\n"
    "    #\n"
    "    # // Relationship types\n"
    "    # (:Person)-[:WORKS_FOR {since, role}]->(:Company)\n"
    "    # (:Person)-[:LIVES_IN]->(:City)";

// from_json must stay static: schema_reduce fetches it from the type and has pickle call it with
// the text alone. The end_of_methods entry has to remain last, since CPython reads the table up to
// it.
PyMethodDef schema_methods[] = {
    static_kw("from_dict", schema_from_dict, from_dict_doc),
    static_kw("from_json", schema_from_json, from_json_doc),
    method_noargs("__reduce__", schema_reduce, "__reduce__($self)\n--\n\nPickle support: the schema's JSON form."),
    static_kw("from_neo4j", schema_from_neo4j, from_neo4j_doc),
    static_kw("from_falkordb", schema_from_falkordb, from_falkordb_doc),
    method_noargs("node_labels", schema_node_labels, "node_labels($self)\n--\n\n"),
    method_noargs("rel_types", schema_rel_types, "rel_types($self)\n--\n\n"),
    method_kw("has_node_label", schema_has_node_label, "has_node_label($self, label)\n--\n\n"),
    method_kw("has_rel_type", schema_has_rel_type, "has_rel_type($self, rel_type)\n--\n\n"),
    method_kw("node_properties", schema_node_properties, node_properties_doc),
    method_kw("rel_properties", schema_rel_properties, rel_properties_doc),
    method_kw("rel_endpoints", schema_rel_endpoints, rel_endpoints_doc),
    method_kw("rel_endpoint_pairs", schema_rel_endpoint_pairs, rel_endpoint_pairs_doc),
    method_noargs("to_dict", schema_to_dict, to_dict_doc),
    method_noargs("to_json", schema_to_json, to_json_doc),
    method_kw("merge", schema_merge, merge_doc),
    method_kw("property_type", schema_property_type, property_type_doc),
    method_kw("property_facts", schema_property_facts, property_facts_doc),
    method_kw("rel_property_type", schema_rel_property_type, rel_property_type_doc),
    method_kw("rel_property_facts", schema_rel_property_facts, rel_property_facts_doc),
    method_kw("implied_labels", schema_implied_labels, implied_labels_doc),
    method_kw("to_prompt", schema_to_prompt, to_prompt_doc),
    method_kw("to_markdown", schema_to_markdown, to_markdown_doc),
    method_kw("to_cypher_context", schema_to_cypher_context, to_cypher_context_doc),
    end_of_methods(),
};

}  // namespace

// The class is registered for the C++ type Schema, of which PySchema is just another name. The
// arg_instance<Schema> and wrap<Schema> calls in the generator's bindings refer to that same type.
// The null entry is the getset table: the class offers methods and no attributes of its own.
int register_schema(PyObject* module) {
    return guard_status([&] {
        static const ClassSpec spec{"Schema", class_doc, schema_methods, nullptr, schema_new, schema_repr};
        add_class<PySchema>(module, spec);
    });
}

}  // namespace graphvet::py
