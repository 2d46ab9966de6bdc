// The module function parse_query and its result class QueryInfo (binding
// wrapper PyQueryInfo). A QueryInfo is a snapshot: it holds the core QueryInfo
// by value and shares nothing with the parse that made it.
#include <string>
#include <vector>

#include "bindings/py.hpp"
#include "bindings/registry.hpp"
#include "common/unicode.hpp"
#include "parser/query_info.hpp"

namespace graphvet::py {

namespace {

using PyQueryInfo = QueryInfo;

// These five functions each turn one field into a new Python object. A caller who changes a
// returned list changes that list alone; the snapshot and later reads stay as they were.
Ref info_is_valid(const QueryInfo& i) { return boolean(i.is_valid); }
Ref info_labels(const QueryInfo& i) { return str_list(i.labels_used); }
Ref info_rel_types(const QueryInfo& i) { return str_list(i.rel_types_used); }
Ref info_properties(const QueryInfo& i) { return str_list(i.properties_used); }
Ref info_errors(const QueryInfo& i) { return str_list(i.errors); }

// Gives text such as QueryInfo(is_valid=true, labels=[...], rel_types=[...], ...). The truth value
// is written in lower case, and the list names drop the "_used" of the attributes.
PyObject* info_repr(PyObject* self) {
    return guard([&] {
        Shared<PyQueryInfo> info(self);
        std::string out = "QueryInfo(is_valid=";
        out += info->is_valid ? "true" : "false";
        out += ", labels=" + unicode::debug_list(info->labels_used);
        out += ", rel_types=" + unicode::debug_list(info->rel_types_used);
        out += ", properties=" + unicode::debug_list(info->properties_used);
        out += ", errors=" + unicode::debug_list(info->errors);
        out += ")";
        return str(out);
    });
}

// value_getter adapts the functions above, which take the core struct, to the signature CPython
// calls. No entry has a setter.
PyGetSetDef info_getset[] = {
    read_only("is_valid", value_getter<PyQueryInfo, info_is_valid>, "True if the query is syntactically valid."),
    read_only("labels_used", value_getter<PyQueryInfo, info_labels>, "Node labels referenced in the query."),
    read_only("rel_types_used", value_getter<PyQueryInfo, info_rel_types>, "Relationship types referenced in the query."),
    read_only("properties_used", value_getter<PyQueryInfo, info_properties>,
              "Property keys accessed in the query (e.g. ``[\"name\", \"age\"]``)."),
    read_only("errors", value_getter<PyQueryInfo, info_errors>, "Syntax error messages (empty if valid)."),
    end_of_getset(),
};

// Without a `new_` slot function there is no constructor here; instances come from parse_query,
// which wraps a finished result.
const ClassSpec info_spec{
    .name = "QueryInfo",
    .doc = "Information extracted from a parsed query without a schema.",
    .methods = nullptr,
    .getset = info_getset,
    .new_ = nullptr,
    .repr = info_repr,
};

// The last two numbers of Params say that one argument is required and one may be positional, so
// `dialect` can be given by keyword only. A query with syntax errors still yields a QueryInfo,
// with is_valid false and the messages in `errors`.
PyObject* parse_query(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<2> params{"parse_query()", {"query", "dialect"}, 1, 1};
        auto a = params.bind(args, nargs, kwnames);
        // A view into the text held by the Python str, not a copy. It stays valid through the
        // parse because the caller keeps the argument alive and a str does not change.
        std::string_view query = argument("query", [&] { return as_str_view(a[0]); });
        const Dialect dialect = arg_dialect(a[1], "dialect");
        // Both arguments are converted before run_unlocked, so the lambda works on plain C++
        // values and touches no Python object. Wrapping the result needs the interpreter again and
        // therefore happens outside the lambda.
        return wrap<PyQueryInfo>(run_unlocked(query.size(), [&] { return query_info(query, dialect); }));
    });
}

// Kept at namespace scope because the function object made from it holds a pointer to this
// definition.
PyMethodDef parse_query_def = method_kw("parse_query", parse_query,
                                        "parse_query(query, *, dialect='core')\n"
                                        "--\n"
                                        "\n"
                                        "Parse a Cypher query and return structural information without requiring a schema.\n"
                                        "``dialect`` is ``'core'`` (the default) or ``'neo4j'`` (also the Cypher\n"
                                        "that Neo4j accepts: keywords as names, pattern predicates, COUNT/EXISTS\n"
                                        "short forms, ...).\n"
                                        "\n"
                                        "Example::\n"
                                        "\n"
                                        "    info = parse_query(\"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name\")\n"
                                        "    info.is_valid        # True\n"
                                        "    info.labels_used     # [\"Movie\", \"Person\"]\n"
                                        "    info.rel_types_used  # [\"ACTED_IN\"]\n"
                                        "    info.properties_used # [\"name\"]");

}  // namespace

// The first failing step ends the registration, and guard_status reports it as an int status.
int register_parser(PyObject* module) {
    return guard_status([&] {
        add_class<PyQueryInfo>(module, info_spec);
        add_function(module, &parse_query_def);
    });
}

}  // namespace graphvet::py
