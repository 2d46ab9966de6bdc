// The Python classes Graphvet (binding wrapper PyGraphvet), ValidationResult
// (PyValidationResult) and ValidationDiagnostic (PyValidationDiagnostic).
//
// A Graphvet holds a core Graphvet with its own copy of the schema. Results
// and diagnostics are immutable snapshots sharing nothing with the validator;
// a result object holds its core result by value (one allocation per result:
// the object itself), and a diagnostic it hands out holds a reference to the
// result object and reads its entry there (no copy per read). A diagnostic
// rebuilt from a pickled state holds its own value instead.
// validate_batch takes views of the queries' UTF-8 text and makes the result
// objects (empty) under the interpreter lock, keeping the str objects alive;
// the worker pool validates each query and readies its result for Python in
// place, in its object's core value (the workers see only core values),
// starting while the later objects are still being made; then the lock is
// released while this thread takes part too.
//
// The core counts a diagnostic's span in bytes of the UTF-8 query; Python
// code indexes the str by characters. Each result's spans are turned into
// str indices once, when the result object is made (see python_facing), so
// the span a ValidationDiagnostic holds is always in characters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/py.hpp"
#include "bindings/registry.hpp"
#include "common/cancel.hpp"
#include "common/unicode.hpp"
#include "diagnostics/diagnostics.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"
#include "validator/worker_pool.hpp"

namespace graphvet::py {

namespace {

using PyGraphvet = Graphvet;

struct PyValidationResult {
    ValidationResult value;  // never changed once the object exists
};

// Entry `index` of the diagnostics of the result object `result`.
struct ResultEntry {
    Ref result;
    std::size_t index;
};

struct PyValidationDiagnostic {
    std::variant<ResultEntry, ValidationDiagnostic> source;

    const ValidationDiagnostic& get() const noexcept {
        if (const auto* entry = std::get_if<ResultEntry>(&source)) {
            // Results are immutable and never borrowed exclusively, so their
            // value may be read without a guard.
            return instance_of<PyValidationResult>(entry->result.get())->value().value.diagnostics[entry->index];
        }
        return *std::get_if<ValidationDiagnostic>(&source);
    }
};

Ref wrap_result(ValidationResult result) { return wrap<PyValidationResult>(PyValidationResult{std::move(result)}); }

constexpr MessageList kMessageLists[] = {MessageList::Errors, MessageList::SyntaxErrors, MessageList::SemanticErrors,
                                         MessageList::Warnings};

Ref optional_str(const std::optional<std::string>& text) { return text ? str(*text) : none(); }

// One of the result's message lists as a new list of str, made straight from
// the diagnostics.
Ref message_list(const ValidationResult& r, MessageList list) {
    std::size_t count = 0;
    r.for_each_message(list, [&count](std::string_view) { ++count; });
    Ref out = new_list(count);
    std::size_t i = 0;
    r.for_each_message(list, [&](std::string_view message) { list_set(out, i++, str(message)); });
    return out;
}

// ------------------------------------------------------------------ pickling
//
// Results and diagnostics have no public constructor; they pickle as a call
// of the class's private `_restore` with a plain tuple of their content.

// Reading a state checks every item and how the items fit together, so
// that a rebuilt object is one `validate` could have made: a wrongly typed
// item is a TypeError, a wrong value or items that contradict each other a
// ValueError; the message names the item, e.g.
//   ValidationResult state: 'span' must be a pair of non-negative ints, not bool (diagnostics[0])
class StateReader {
public:
    // `what` names the class whose state is read; `where`, when not empty,
    // the diagnostic of a result state being read. The state has `size`
    // items, or up to `most` when that is larger (the last ones optional).
    StateReader(PyObject* state, Py_ssize_t size, const char* what, std::string where = {}, Py_ssize_t most = 0)
        : state_(state), what_(what), where_(std::move(where)) {
        most = std::max(most, size);
        if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) < size || PyTuple_GET_SIZE(state) > most) {
            std::string items = std::to_string(size);
            if (most > size) items += " or " + std::to_string(most);
            items += " items";
            if (where_.empty()) raise_type_error(std::string(what) + " state must be a tuple of " + items);
            wrong_type("diagnostics", "a list of tuples of " + items, state);
        }
    }

    Py_ssize_t size() const { return PyTuple_GET_SIZE(state_); }
    PyObject* item(Py_ssize_t i) const { return PyTuple_GET_ITEM(state_, i); }

    [[noreturn]] void wrong_type(std::string_view field, std::string_view expected, PyObject* obj) const {
        raise_type_error(text("'" + std::string(field) + "' must be " + std::string(expected) + ", not " +
                              Py_TYPE(obj)->tp_name));
    }
    [[noreturn]] void wrong_value(std::string_view problem) const { raise_value_error(text(std::string(problem))); }

    std::string as_string(PyObject* obj, const char* field) const {
        if (!PyUnicode_Check(obj)) wrong_type(field, "str", obj);
        return as_str(obj);
    }
    std::optional<std::string> optional_string(PyObject* obj, const char* field) const {
        if (obj == Py_None) return std::nullopt;
        if (!PyUnicode_Check(obj)) wrong_type(field, "str or None", obj);
        return as_str(obj);
    }
    std::vector<std::string> string_list(PyObject* obj, const char* field) const {
        if (!PyList_Check(obj)) wrong_type(field, "a list of str", obj);
        // A snapshot: a list cannot change while it is read, but stay safe.
        Ref items = check(PySequence_Tuple(obj));
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(items.get())));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
            PyObject* entry = PyTuple_GET_ITEM(items.get(), i);
            if (!PyUnicode_Check(entry)) wrong_type(field, "a list of str", entry);
            out.push_back(as_str(entry));
        }
        return out;
    }
    // Items i and i + 1 as a pair of ints, each at least `least` and at most
    // UINT32_MAX, or both None. A bool is not taken for an int.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> int_pair(Py_ssize_t i, const char* field,
                                                                     std::uint32_t least) const {
        PyObject* first = item(i);
        PyObject* second = item(i + 1);
        const std::string expected =
            std::string("a pair of ") + (least == 0 ? "non-negative" : "positive") + " ints or None";
        for (PyObject* obj : {first, second}) {
            if (obj != Py_None && (!PyLong_Check(obj) || PyBool_Check(obj))) wrong_type(field, expected, obj);
        }
        if (first == Py_None && second == Py_None) return std::nullopt;
        if (first == Py_None || second == Py_None) wrong_type(field, expected, first == Py_None ? first : second);
        const std::uint32_t a = bounded(first, field, least);
        const std::uint32_t b = bounded(second, field, least);
        return std::pair{a, b};
    }

private:
    std::string text(std::string message) const {
        std::string out = std::string(what_) + " state: " + message;
        if (!where_.empty()) out += " (" + where_ + ")";
        return out;
    }
    std::uint32_t bounded(PyObject* obj, const char* field, std::uint32_t least) const {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (value == -1 && overflow == 0 && PyErr_Occurred()) throw_error();
        if (overflow != 0 || value < static_cast<long long>(least) || value > static_cast<long long>(UINT32_MAX)) {
            Ref repr = check(PyObject_Repr(obj));
            wrong_value("'" + std::string(field) + "' must be a pair of ints from " + std::to_string(least) +
                        " to " + std::to_string(UINT32_MAX) + ", not " + std::string(as_str_view(repr.get())));
        }
        return static_cast<std::uint32_t>(value);
    }

    PyObject* state_;
    const char* what_;
    std::string where_;
};

Ref diagnostic_state(const ValidationDiagnostic& d) {
    Ref state = tuple(str(code_string(d.code)), str(d.message), d.suggestion ? str(d.suggestion->original) : none(),
                      d.suggestion ? str(d.suggestion->replacement) : none(),
                      d.suggestion ? str(d.suggestion->description) : none(),
                      d.position ? integer(d.position->line) : none(),
                      d.position ? integer(d.position->column) : none(), d.span ? integer(d.span->start) : none(),
                      d.span ? integer(d.span->end) : none());
    if (d.note.empty()) return state;
    Ref note = d.facts_note.empty() ? tuple(str(d.note)) : tuple(str(d.note), str(d.facts_note));
    return check(PySequence_Concat(state.get(), note.get()));
}

// A diagnostic's state: (code, message, suggestion_original,
// suggestion_replacement, suggestion_description, line, column, span start,
// span end), then its note when it has one (a non-empty str), then the note
// with the keys' facts when it has one too. `what` and `where` name the state
// being read for messages.
ValidationDiagnostic diagnostic_from_state(PyObject* state, const char* what = "ValidationDiagnostic",
                                           std::string where = {}) {
    const StateReader reader(state, 9, what, std::move(where), 11);
    ValidationDiagnostic d;
    const std::string code = reader.as_string(reader.item(0), "code");
    const auto member = code_from_string(code);
    if (!member) reader.wrong_value("'code' must be a diagnostic code, not '" + code + "'");
    d.code = *member;
    d.severity = code_severity(*member);
    d.message = reader.as_string(reader.item(1), "message");
    auto original = reader.optional_string(reader.item(2), "suggestion_original");
    auto replacement = reader.optional_string(reader.item(3), "suggestion_replacement");
    auto description = reader.optional_string(reader.item(4), "suggestion_description");
    if (original && replacement && description) {
        d.suggestion = Suggestion{std::move(*original), std::move(*replacement), std::move(*description)};
    } else if (original || replacement || description) {
        reader.wrong_value(
            "'suggestion_original', 'suggestion_replacement' and 'suggestion_description' must be all str or all "
            "None");
    }
    if (const auto position = reader.int_pair(5, "position", 1)) {
        // Only the grammar's report of a syntax error has a line and column.
        if (d.code != DiagnosticCode::ParseError) {
            reader.wrong_value("'position' must be None for a diagnostic other than " +
                               std::string(code_string(DiagnosticCode::ParseError)) + ", not set for " + code);
        }
        d.position = Position{position->first, position->second};
    }
    if (const auto span = reader.int_pair(7, "span", 0)) {
        if (span->first > span->second) {
            reader.wrong_value("'span' must not end before it starts, not (" + std::to_string(span->first) + ", " +
                               std::to_string(span->second) + ")");
        }
        d.span = SourceSpan{span->first, span->second};
    }
    if (reader.size() >= 10) {
        // An empty note is written as no item at all, so a state has one form.
        d.note = reader.as_string(reader.item(9), "note");
        if (d.note.empty()) reader.wrong_value("'note' must not be empty (leave the item out instead)");
    }
    if (reader.size() == 11) {
        d.facts_note = reader.as_string(reader.item(10), "facts_note");
        if (d.facts_note.empty()) reader.wrong_value("'facts_note' must not be empty (leave the item out instead)");
    }
    return d;
}

// Seven items, and an eighth, False, for a fix whose repetition does not
// end without errors: the common states stay as they were before the flag.
Ref result_state(const ValidationResult& r) {
    Ref diagnostics = new_list(r.diagnostics.size());
    for (std::size_t i = 0; i < r.diagnostics.size(); ++i) list_set(diagnostics, i, diagnostic_state(r.diagnostics[i]));
    Ref is_valid = boolean(r.is_valid);
    Ref errors = message_list(r, MessageList::Errors);
    Ref syntax = message_list(r, MessageList::SyntaxErrors);
    Ref semantic = message_list(r, MessageList::SemanticErrors);
    Ref warnings = message_list(r, MessageList::Warnings);
    Ref fixed = optional_str(r.fixed_query);
    if (r.fixed_query && !r.fix_ends_clean) {
        return tuple(is_valid, errors, syntax, semantic, warnings, fixed, diagnostics, boolean(false));
    }
    return tuple(is_valid, errors, syntax, semantic, warnings, fixed, diagnostics);
}

// A result's state: (is_valid, errors, syntax_errors, semantic_errors,
// warnings, fixed_query, diagnostics[, fix_ends_clean]). The validity, the
// four lists and the fix follow from the diagnostics, so they must agree with
// them. Without the last item, a fixed_query's repetition ends clean.
ValidationResult result_from_state(PyObject* state) {
    constexpr const char* what = "ValidationResult";
    const bool flagged = PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 8;
    const StateReader reader(state, flagged ? 8 : 7, what);
    ValidationResult r;
    PyObject* is_valid = reader.item(0);
    if (!PyBool_Check(is_valid)) reader.wrong_type("is_valid", "bool", is_valid);
    r.is_valid = is_valid == Py_True;
    static constexpr const char* kListFields[] = {"errors", "syntax_errors", "semantic_errors", "warnings"};
    StatedLists lists;
    lists.errors = reader.string_list(reader.item(1), kListFields[0]);
    lists.syntax_errors = reader.string_list(reader.item(2), kListFields[1]);
    lists.semantic_errors = reader.string_list(reader.item(3), kListFields[2]);
    lists.warnings = reader.string_list(reader.item(4), kListFields[3]);
    r.fixed_query = reader.optional_string(reader.item(5), "fixed_query");
    PyObject* diagnostics = reader.item(6);
    if (!PyList_Check(diagnostics)) reader.wrong_type("diagnostics", "a list", diagnostics);
    // Walk a snapshot: converting an item runs no Python code, but stay safe.
    Ref items = check(PySequence_Tuple(diagnostics));
    r.diagnostics.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i) {
        r.diagnostics.push_back(
            diagnostic_from_state(PyTuple_GET_ITEM(items.get(), i), what, "diagnostics[" + std::to_string(i) + "]"));
    }

    std::size_t errors = 0;
    bool all_suggested = true;
    for (const auto& d : r.diagnostics) {
        if (d.severity != Severity::Error) continue;
        ++errors;
        all_suggested = all_suggested && d.suggestion.has_value();
    }
    if (r.is_valid != (errors == 0)) {
        reader.wrong_value(r.is_valid ? "'is_valid' is True but 'diagnostics' holds " + std::to_string(errors) +
                                            (errors == 1 ? " error" : " errors")
                                      : std::string("'is_valid' is False but 'diagnostics' holds no error"));
    }
    for (std::size_t k = 0; k < std::size(kMessageLists); ++k) {
        if (!std::ranges::equal(messages_in(r.diagnostics, kMessageLists[k]), lists[kMessageLists[k]])) {
            reader.wrong_value("'" + std::string(kListFields[k]) + "' does not list the messages 'diagnostics' gives it");
        }
    }
    if (r.fixed_query && errors == 0) reader.wrong_value("'fixed_query' is set but 'diagnostics' holds no error");
    if (r.fixed_query && !all_suggested) {
        reader.wrong_value("'fixed_query' is set but an error of 'diagnostics' has no suggestion");
    }
    r.fix_ends_clean = r.fixed_query.has_value();
    if (flagged) {
        PyObject* clean = reader.item(7);
        if (!PyBool_Check(clean)) reader.wrong_type("fix_ends_clean", "bool", clean);
        if (clean == Py_True && !r.fixed_query) reader.wrong_value("'fix_ends_clean' is True but 'fixed_query' is None");
        r.fix_ends_clean = clean == Py_True;
    }
    return r;
}

// (getattr(type(self), "_restore"), (state,))
Ref restore_call(PyObject* self, Ref state) {
    Ref restore = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_restore"));
    return tuple(restore, tuple(state));
}

// ------------------------------------------------------ ValidationDiagnostic

Ref diagnostic_to_dict(const ValidationDiagnostic& d) {
    Ref dict = new_dict();
    dict_set(dict, "code", str(code_string(d.code)));
    dict_set(dict, "code_name", str(code_name(d.code)));
    dict_set(dict, "severity", str(severity_text(d.severity)));
    dict_set(dict, "message", str(d.message));
    dict_set(dict, "suggestion_original", d.suggestion ? str(d.suggestion->original) : none());
    dict_set(dict, "suggestion_replacement", d.suggestion ? str(d.suggestion->replacement) : none());
    dict_set(dict, "suggestion_description", d.suggestion ? str(d.suggestion->description) : none());
    dict_set(dict, "position_line", d.position ? integer(d.position->line) : none());
    dict_set(dict, "position_col", d.position ? integer(d.position->column) : none());
    return dict;
}

Ref diag_code(const PyValidationDiagnostic& p) { return str(code_string(p.get().code)); }
Ref diag_code_name(const PyValidationDiagnostic& p) { return str(code_name(p.get().code)); }
Ref diag_severity(const PyValidationDiagnostic& p) { return str(severity_text(p.get().severity)); }
Ref diag_message(const PyValidationDiagnostic& p) { return str(p.get().message); }
Ref diag_original(const PyValidationDiagnostic& p) {
    const auto& s = p.get().suggestion;
    return s ? str(s->original) : none();
}
Ref diag_replacement(const PyValidationDiagnostic& p) {
    const auto& s = p.get().suggestion;
    return s ? str(s->replacement) : none();
}
Ref diag_description(const PyValidationDiagnostic& p) {
    const auto& s = p.get().suggestion;
    return s ? str(s->description) : none();
}
Ref diag_line(const PyValidationDiagnostic& p) {
    const auto& pos = p.get().position;
    return pos ? integer(pos->line) : none();
}
Ref diag_col(const PyValidationDiagnostic& p) {
    const auto& pos = p.get().position;
    return pos ? integer(pos->column) : none();
}
Ref diag_span(const PyValidationDiagnostic& p) {
    const auto& span = p.get().span;
    return span ? tuple(integer(span->start), integer(span->end)) : none();
}

PyObject* diagnostic_to_dict_method(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyValidationDiagnostic> d(self);
        return diagnostic_to_dict(d->get());
    });
}

PyObject* diagnostic_repr(PyObject* self) {
    return guard([&] {
        Shared<PyValidationDiagnostic> held(self);
        const ValidationDiagnostic* d = &held->get();
        std::string text = "ValidationDiagnostic(code='";
        text += code_string(d->code);
        text += "', severity='";
        text += severity_text(d->severity);
        text += "', message='";
        text += d->message;
        if (d->suggestion) {
            text += "', suggestion='";
            text += d->suggestion->replacement;
        }
        text += "')";
        return str(text);
    });
}

PyObject* diagnostic_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyValidationDiagnostic> d(self);
        return restore_call(self, diagnostic_state(d->get()));
    });
}

PyObject* diagnostic_restore(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"ValidationDiagnostic._restore()", {"state"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        return wrap<PyValidationDiagnostic>(PyValidationDiagnostic{diagnostic_from_state(a[0])});
    });
}

PyMethodDef diagnostic_methods[] = {
    method_noargs("to_dict", diagnostic_to_dict_method, "to_dict($self)\n--\n\n"),
    method_noargs("__reduce__", diagnostic_reduce, "__reduce__($self)\n--\n\nPickle support."),
    static_kw("_restore", diagnostic_restore, "_restore(state)\n--\n\nRebuild a pickled diagnostic."),
    end_of_methods(),
};

PyGetSetDef diagnostic_getset[] = {
    read_only("code", value_getter<PyValidationDiagnostic, diag_code>, "Short error code (e.g. \"E201\")."),
    read_only("code_name", value_getter<PyValidationDiagnostic, diag_code_name>, "Human-readable code name (e.g. \"UnknownNodeLabel\")."),
    read_only("severity", value_getter<PyValidationDiagnostic, diag_severity>, "\"error\" or \"warning\"."),
    read_only("message", value_getter<PyValidationDiagnostic, diag_message>, "Full human-readable message."),
    read_only("suggestion_original", value_getter<PyValidationDiagnostic, diag_original>,
              "Original text fragment to replace, or None."),
    read_only("suggestion_replacement", value_getter<PyValidationDiagnostic, diag_replacement>, "Suggested replacement text, or None."),
    read_only("suggestion_description", value_getter<PyValidationDiagnostic, diag_description>,
              "Human-readable description of the suggestion, or None."),
    read_only("position_line", value_getter<PyValidationDiagnostic, diag_line>, "1-based line number (parse errors only), or None."),
    read_only("position_col", value_getter<PyValidationDiagnostic, diag_col>, "1-based column number (parse errors only), or None."),
    read_only("span", value_getter<PyValidationDiagnostic, diag_span>,
              "(start, end) str indices of the offending name in the query, or None when the\n"
              "finding is tied to no single place."),
    end_of_getset(),
};

const ClassSpec diagnostic_spec{
    .name = "ValidationDiagnostic",
    .doc = "",
    .methods = diagnostic_methods,
    .getset = diagnostic_getset,
    .new_ = nullptr,
    .repr = diagnostic_repr,
};

// ---------------------------------------------------------- ValidationResult

Ref res_is_valid(const PyValidationResult& p) { return boolean(p.value.is_valid); }
template <MessageList list>
Ref res_messages(const PyValidationResult& p) {
    return message_list(p.value, list);
}
Ref res_fixed_query(const PyValidationResult& p) { return optional_str(p.value.fixed_query); }

// Each diagnostic keeps the result object alive and reads its entry there.
PyObject* result_diagnostics(PyObject* self, void*) {
    return guard([&] {
        Shared<PyValidationResult> held(self);
        const std::size_t count = held->value.diagnostics.size();
        Ref list = new_list(count);
        for (std::size_t i = 0; i < count; ++i) {
            list_set(list, i, wrap<PyValidationDiagnostic>(PyValidationDiagnostic{ResultEntry{Ref::borrow(self), i}}));
        }
        return list;
    });
}

PyObject* result_to_dict_method(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyValidationResult> held(self);
        const ValidationResult* r = &held->value;
        Ref dict = new_dict();
        dict_set(dict, "is_valid", boolean(r->is_valid));
        dict_set(dict, "errors", message_list(*r, MessageList::Errors));
        dict_set(dict, "syntax_errors", message_list(*r, MessageList::SyntaxErrors));
        dict_set(dict, "semantic_errors", message_list(*r, MessageList::SemanticErrors));
        dict_set(dict, "warnings", message_list(*r, MessageList::Warnings));
        dict_set(dict, "fixed_query", optional_str(r->fixed_query));
        Ref diagnostics = new_list(r->diagnostics.size());
        for (std::size_t i = 0; i < r->diagnostics.size(); ++i) list_set(diagnostics, i, diagnostic_to_dict(r->diagnostics[i]));
        dict_set(dict, "diagnostics", diagnostics);
        return dict;
    });
}

PyObject* result_to_json_method(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyValidationResult> r(self);
        return str(result_to_json(r->value));
    });
}

PyObject* result_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyValidationResult> r(self);
        return restore_call(self, result_state(r->value));
    });
}

PyObject* result_restore(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"ValidationResult._restore()", {"state"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        return wrap_result(result_from_state(a[0]));
    });
}

PyObject* result_to_prompt_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"ValidationResult.to_prompt()", {"facts"}, 0, 0};
        auto a = params.bind(args, nargs, kwnames);
        const bool facts = arg_flag(a[0], "facts", false);
        Shared<PyValidationResult> r(self);
        return str(result_to_prompt(r->value, facts));
    });
}

PyObject* result_repr(PyObject* self) {
    return guard([&] {
        Shared<PyValidationResult> r(self);
        std::string text = "ValidationResult(is_valid=";
        text += r->value.is_valid ? "true" : "false";
        text += ", errors=";
        text += unicode::debug_list(r->value.messages(MessageList::Errors));
        text += ")";
        return str(text);
    });
}

PyMethodDef result_methods[] = {
    method_noargs("to_dict", result_to_dict_method, "to_dict($self)\n--\n\nReturn the result as a plain Python dict."),
    method_noargs("to_json", result_to_json_method,
                  "to_json($self)\n--\n\nReturn the result as a compact JSON string."),
    method_noargs("__reduce__", result_reduce, "__reduce__($self)\n--\n\nPickle support."),
    static_kw("_restore", result_restore, "_restore(state)\n--\n\nRebuild a pickled result."),
    method_kw("to_prompt", result_to_prompt_method,
              "to_prompt($self, *, facts=False)\n--\n\n"
              "Return compact feedback for a language model: one line per diagnostic with its code,\n"
              "message and suggested fix, and for a syntax error the report with the source line\n"
              "cut to a window around the caret. Under an unknown property key come the keys its\n"
              "label or type has (with ``facts=True``, each with what the schema knows of its\n"
              "values), under a wrong endpoint the type's endpoint pairs, and under a syntax\n"
              "error of the core dialect a hint when the neo4j dialect reads the query.\n"
              "At most 2048 bytes whatever the query's size."),
    end_of_methods(),
};

PyGetSetDef result_getset[] = {
    read_only("is_valid", value_getter<PyValidationResult, res_is_valid>, nullptr),
    read_only("errors", value_getter<PyValidationResult, res_messages<MessageList::Errors>>, "All errors (syntax + semantic) combined."),
    read_only("syntax_errors", value_getter<PyValidationResult, res_messages<MessageList::SyntaxErrors>>, "Parse/syntax errors only."),
    read_only("semantic_errors", value_getter<PyValidationResult, res_messages<MessageList::SemanticErrors>>, "Schema-level semantic errors only."),
    read_only("warnings", value_getter<PyValidationResult, res_messages<MessageList::Warnings>>,
              "Advisory warnings (not errors \u2014 query still runs, but may be slow or incorrect)."),
    read_only("fixed_query", value_getter<PyValidationResult, res_fixed_query>,
              "Auto-corrected query when all errors are fixable, or None."),
    read_only("diagnostics", result_diagnostics,
              "Structured diagnostics with error codes, suggestions, and positions."),
    end_of_getset(),
};

const ClassSpec result_spec{
    .name = "ValidationResult",
    .doc = "",
    .methods = result_methods,
    .getset = result_getset,
    .new_ = nullptr,
    .repr = result_repr,
};

// ------------------------------------------------------------------ Graphvet

// A core result made ready for Python: its spans turned from byte offsets
// into str indices of `query` (one pass over the query per result, none for
// a result without spans or an ASCII query, whose bytes are its characters).
ValidationResult python_facing(std::string_view query, bool ascii, ValidationResult result) {
    if (ascii) return result;
    std::vector<std::size_t> offsets;
    for (const auto& d : result.diagnostics) {
        if (!d.span) continue;
        offsets.push_back(d.span->start);
        offsets.push_back(d.span->end);
    }
    if (offsets.empty()) return result;
    unicode::bytes_to_char_offsets(query, offsets);
    std::size_t next = 0;
    for (auto& d : result.diagnostics) {
        if (!d.span) continue;
        d.span = SourceSpan{static_cast<std::uint32_t>(offsets[next]), static_cast<std::uint32_t>(offsets[next + 1])};
        next += 2;
    }
    return result;
}

PyObject* graphvet_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static constexpr Params<3> params{"Graphvet.__new__()", {"schema", "fix_direction", "dialect"}, 1, 1};
        auto a = params.bind(args, kwargs);
        PyObject* schema_obj = arg_instance<Schema>(a[0], "schema");
        ValidatorOptions options;
        options.fix_direction = arg_flag(a[1], "fix_direction", false);
        options.dialect = arg_dialect(a[2], "dialect");
        Schema copy;
        {
            Shared<Schema> schema(schema_obj);
            copy = *schema;
        }
        return make_instance<PyGraphvet>(type, Graphvet(std::move(copy), options));
    });
}

PyObject* graphvet_schema(PyObject* self, void*) {
    return guard([&] {
        Shared<PyGraphvet> g(self);
        return wrap<Schema>(g->schema());
    });
}

PyObject* graphvet_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Graphvet.validate()", {"query"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        std::string_view query = argument("query", [&] { return as_str_view(a[0]); });
        Shared<PyGraphvet> g(self);
        const bool ascii = PyUnicode_IS_ASCII(a[0]);
        const Graphvet& core = *g;
        return wrap_result(run_unlocked(query.size(), [&] { return python_facing(query, ascii, core.validate(query)); }));
    });
}

// max_rounds: an int of at least 1 (a bool is refused, as it is for the
// flags); a count past what a size holds is as good as no bound.
std::size_t arg_rounds(PyObject* obj, const char* name) {
    if (obj == nullptr) return Graphvet::kDefaultFixRounds;
    if (PyBool_Check(obj) || !PyIndex_Check(obj)) argument(name, [&] { raise_wrong_type(obj, "int"); });
    Ref index = check(PyNumber_Index(obj));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && overflow == 0 && PyErr_Occurred()) throw_error();
    if (overflow > 0) return SIZE_MAX;
    if (overflow < 0 || value < 1) {
        Ref repr = check(PyObject_Repr(index.get()));
        raise_value_error(std::string(name) + " must be at least 1, not " + std::string(as_str_view(repr.get())));
    }
    return static_cast<std::size_t>(value);
}

PyObject* graphvet_correct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<2> params{"Graphvet.correct()", {"query", "max_rounds"}, 1, 1};
        auto a = params.bind(args, nargs, kwnames);
        std::string_view query = argument("query", [&] { return as_str_view(a[0]); });
        const std::size_t rounds = arg_rounds(a[1], "max_rounds");
        Shared<PyGraphvet> g(self);
        const bool ascii = PyUnicode_IS_ASCII(a[0]);
        const Graphvet& core = *g;
        return wrap_result(
            run_unlocked(query.size(), [&] { return python_facing(query, ascii, core.correct(query, rounds)); }));
    });
}

// [(text, result), ...]: the rounds of the repeated fix, for the command
// line, which reports what each round fixed where it stood in its text.
PyObject* graphvet_fix_rounds(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<2> params{"Graphvet._fix_rounds()", {"query", "max_rounds"}, 1, 1};
        auto a = params.bind(args, nargs, kwnames);
        std::string_view query = argument("query", [&] { return as_str_view(a[0]); });
        const std::size_t max_rounds = arg_rounds(a[1], "max_rounds");
        Shared<PyGraphvet> g(self);
        const Graphvet& core = *g;
        std::vector<Graphvet::FixRound> rounds = run_unlocked(query.size(), [&] {
            std::vector<Graphvet::FixRound> out = core.fix_rounds(query, max_rounds);
            for (auto& round : out) {
                const bool ascii = std::ranges::all_of(round.query, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                round.result = python_facing(round.query, ascii, std::move(round.result));
            }
            return out;
        });
        Ref list = new_list(rounds.size());
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            list_set(list, i, tuple(str(rounds[i].query), wrap_result(std::move(rounds[i].result))));
        }
        return list;
    });
}

PyObject* graphvet_validate_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"Graphvet.validate_batch()", {"queries"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        // The views stay valid while `keep` holds the str objects.
        std::vector<Ref> keep;
        const std::vector<std::string_view> queries = arg_str_views(a[0], "queries", keep);
        // keep[i] is the str of queries[i].
        std::vector<unsigned char> ascii(queries.size());
        for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = PyUnicode_IS_ASCII(keep[i].get());
        Shared<PyGraphvet> g(self);
        const Graphvet& core = *g;

        // The result objects are made here, each holding an empty result,
        // and the workers fill them in place: nothing is left to convert or
        // move on this thread afterwards. The workers start on the first
        // objects while this thread still makes the others. Until they are
        // filled, only these references lead to them (their type is not
        // tracked by the garbage collector, and the list is made
        // afterwards), so no Python code can read one while a worker writes
        // it; the workers touch nothing but the core value inside.
        std::vector<Ref> objects(queries.size());
        std::vector<ValidationResult*> slots(queries.size());
        // Set once the batch is given up (a signal's handler raised): the
        // workers' checks see it and cut a long query's validation short.
        std::atomic<bool> given_up{false};
        const CancelCheck worker_check{
            [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed); },
            &given_up};
        const std::function<void(std::size_t)> validate_one = [&](std::size_t i) {
            // On this thread the check installed around the map stays.
            std::optional<CancelScope> scope;
            if (queries[i].size() >= kCancelMinInput && CancelScope::current() == nullptr) scope.emplace(&worker_check);
            *slots[i] = python_facing(queries[i], ascii[i] != 0, core.validate(queries[i]));
        };
        WorkerPool::Run run = WorkerPool::shared().start(queries.size(), validate_one);
        // Leaving early (an exception below) gives the batch up before the
        // Run waits for the items still running.
        struct GiveUp {
            std::atomic<bool>& flag;
            ~GiveUp() { flag.store(true, std::memory_order_relaxed); }
        } give_up_on_exit{given_up};
        constexpr std::size_t kReadyStep = 64;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            objects[i] = wrap_result(ValidationResult{});
            slots[i] = &instance_of<PyValidationResult>(objects[i].get())->value().value;
            if ((i + 1) % kReadyStep == 0) {
                run.ready(i + 1);
                poll_signals(i);
            }
        }

        // Without the interpreter lock: only core values are touched here,
        // and no C++ exception may leave the block before the lock is back.
        // Between items (and while waiting for the workers) this thread
        // takes the lock back briefly, now and then, to run the handlers of
        // pending signals; one that raises gives the batch up.
        SignalWatch watch(&given_up);
        const std::function<bool()> keep_going = [&watch] { return watch.keep_going(); };
        std::exception_ptr failure;
        bool completed = false;
        watch.release();
        try {
            CancelScope scope(watch.check());
            completed = run.finish(keep_going, SignalWatch::kInterval);
        } catch (...) {
            failure = std::current_exception();
        }
        watch.reacquire();
        if (failure) std::rethrow_exception(failure);
        if (!completed) throw_error();  // the handler's exception is set
        Ref list = new_list(objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) list_set(list, i, std::move(objects[i]));
        return list;
    });
}

// The keyword options of Graphvet(schema, ...) as they stand in `g`: the one
// list of them. Pickling passes them back to the constructor, so every option
// the constructor takes belongs here.
Ref graphvet_options(const Graphvet& g) {
    Ref options = new_dict();
    if (g.options().fix_direction) dict_set(options, "fix_direction", boolean(true));
    if (g.options().dialect != Dialect::Core) dict_set(options, "dialect", str(dialect_name(g.options().dialect)));
    return options;
}

// copyreg.__newobj_ex__(type(self), (self.schema,), options): works with
// every pickle protocol and carries keyword-only options.
PyObject* graphvet_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<PyGraphvet> g(self);
        Ref schema = wrap<Schema>(g->schema());
        Ref options = graphvet_options(*g);
        Ref copyreg = check(PyImport_ImportModule("copyreg"));
        Ref newobj = check(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
        return tuple(newobj, tuple(Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self))), tuple(schema), options));
    });
}

// "Graphvet()" for the default options; each option that differs from its
// default is shown as its keyword.
PyObject* graphvet_repr(PyObject* self) {
    return guard([&] {
        Shared<PyGraphvet> g(self);
        std::string text = "Graphvet(";
        std::string_view sep;
        if (g->options().fix_direction) {
            text += "fix_direction=True";
            sep = ", ";
        }
        if (g->options().dialect != Dialect::Core) {
            text += sep;
            text += "dialect='";
            text += dialect_name(g->options().dialect);
            text += "'";
        }
        text += ")";
        return str(text);
    });
}

PyMethodDef graphvet_methods[] = {
    method_noargs("__reduce__", graphvet_reduce, "__reduce__($self)\n--\n\nPickle support: the schema and the options."),
    method_kw("validate", graphvet_validate, "validate($self, query)\n--\n\n"),
    method_kw("correct", graphvet_correct,
              "correct($self, query, *, max_rounds=8)\n--\n\n"
              "Validate *query* and repeat its automatic fix until nothing fixable is left.\n"
              "\n"
              "A fix can bring out findings the first validation could not make (a property\n"
              "is checked once its label is known), so the fixed text is validated again and\n"
              "its own fix applied, for at most *max_rounds* fixes, stopping early when a fix\n"
              "gives back a text already seen. Returns the result of ``validate(query)``, whose\n"
              "``fixed_query`` is the text reached when that text validates without errors,\n"
              "else None."),
    method_kw("_fix_rounds", graphvet_fix_rounds,
              "_fix_rounds($self, query, *, max_rounds=8)\n--\n\n"
              "The texts the repeated fix of *query* goes through, each with its result:\n"
              "a list of (text, ValidationResult), the first being *query* itself."),
    method_kw("validate_batch", graphvet_validate_batch,
              "validate_batch($self, queries)\n--\n\n"
              "Validate multiple queries at once and return one ``ValidationResult`` per query.\n"
              "\n"
              "The queries are validated in parallel on a thread pool, and the Python\n"
              "interpreter lock is released for the duration of the batch, so other\n"
              "Python threads (for example an asyncio event loop) are not blocked."),
    end_of_methods(),
};

PyGetSetDef graphvet_getset[] = {
    read_only("schema", graphvet_schema, "The schema this validator was constructed with."),
    end_of_getset(),
};

const ClassSpec graphvet_spec{
    .name = "Graphvet",
    .doc = "Graphvet(schema, *, fix_direction=False, dialect='core')\n--\n\n",
    .methods = graphvet_methods,
    .getset = graphvet_getset,
    .new_ = graphvet_new,
    .repr = graphvet_repr,
};

}  // namespace

int register_validator(PyObject* module) {
    return guard_status([&] {
        add_class<PyGraphvet>(module, graphvet_spec);
        add_class<PyValidationResult>(module, result_spec);
        add_class<PyValidationDiagnostic>(module, diagnostic_spec);
        // The start of the hint that the command line gives too.
        check_status(PyModule_AddObjectRef(module, "_NEO4J_HINT", str(kNeo4jHint).get()));
    });
}

}  // namespace graphvet::py
