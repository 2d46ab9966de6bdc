/*
 * Carries failures, arguments and results between C++ core code and the Python C API. A call
 * typically binds its raw arguments to borrowed pointers in declared order, converts them to C++
 * values, and builds its result through owning references that throw as soon as a C-API call
 * returns null. Failures unwind as C++ exceptions and are turned back into a pending Python
 * exception at the boundary. Apart from the sections a SignalWatch runs unlocked, the code relies
 * on the interpreter lock being held, which also protects the lazily created exception class.
 */
#include "bindings/py.hpp"

#include <algorithm>
#include <exception>

namespace graphvet::py {

namespace {

constexpr const char* module_name = "graphvet._graphvet";
constexpr std::string_view native_failure_text = "internal failure in native code";
constexpr const char* internal_error_doc =
    "Raised when graphvet's native code hits an internal failure.\n\n"
    "Derives from BaseException so that ``except Exception`` does not hide it.";

// Decodes UTF-8 from the core; a broken byte becomes U+FFFD rather than hiding
// the message behind a decoding error.
Ref message_object(std::string_view message) noexcept {
    // May return null with a Python exception set, since nothing here throws; callers test the
    // result before using it.
    return Ref::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
}

// The largest number of items reserved up front from a length hint; larger
// collections grow while they are read, so a lying __len__ cannot make us
// reserve without bound.
constexpr Py_ssize_t max_reserve_hint = 1 << 16;

}  // namespace

// ---------------------------------------------------------------------------
// Errors

void raise(PyObject* type, std::string_view message) {
    // If the text cannot be built, the exception from that failure stays pending and travels out
    // instead, so Error is thrown with some exception set either way.
    Ref text = message_object(message);
    if (text) PyErr_SetObject(type, text.get());
    throw_error();
}

void raise_cypher_error(const CypherError& error) { raise_value_error(error.display()); }

// For example, an int passed where text is needed gives "'int' object cannot be cast as 'str'".
// Both references are released during unwinding, after the exception has taken its own.
void raise_wrong_type(PyObject* obj, const char* target) {
    Ref qualname = check(PyType_GetQualName(Py_TYPE(obj)));
    Ref text = check(PyUnicode_FromFormat("'%U' object cannot be cast as '%s'", qualname.get(), target));
    PyErr_SetObject(PyExc_TypeError, text.get());
    throw_error();
}

PyObject* internal_error_type() noexcept {
    // Created once per process and never released: the class must outlive every
    // instance that might still be in flight.
    static PyObject* type = nullptr;
    // A failed creation leaves the pointer null, so the next call tries again.
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("graphvet.InternalError", internal_error_doc, PyExc_BaseException,
                                         nullptr);
    }
    return type;
}

// Replaces any exception already pending, so callers that want to keep one check PyErr_Occurred
// first.
void set_internal_error(std::string_view message) noexcept {
    PyObject* type = internal_error_type();
    if (type == nullptr) return;  // the failure to create the class is raised instead
    Ref text = message_object(message.empty() ? native_failure_text : message);
    if (text) PyErr_SetObject(type, text.get());
}

// The bare rethrow lets one function sort whatever the caller caught; outside a handler it would
// terminate the process. Error and Cancelled normally arrive with the Python exception already
// set, and that one is kept. For other exceptions the C++ text becomes the message.
void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const Error&) {
        if (!PyErr_Occurred()) set_internal_error("a failure was signalled without a Python exception");
    } catch (const Cancelled&) {
        // Core work stopped by a SignalWatch: its handler's exception is set.
        if (!PyErr_Occurred()) set_internal_error("work was cancelled without a Python exception");
    } catch (const std::exception& e) {
        set_internal_error(e.what());
    } catch (...) {
        set_internal_error({});
    }
}

// ---------------------------------------------------------------------------
// Interruption

void SignalWatch::release() noexcept {
    // Gives up the lock and keeps the thread state that reacquire and keep_going need to take it
    // back. The first signal check is due one interval later, so short work never pays for a lock
    // round trip.
    saved_ = PyEval_SaveThread();
    next_ = std::chrono::steady_clock::now() + kInterval;
}

void SignalWatch::reacquire() noexcept { PyEval_RestoreThread(saved_); }

// Cheap in the common case: between deadlines it reads only flags and the clock. Once it has
// returned false it stays false, so the handler's exception is not disturbed by running further
// handlers.
bool SignalWatch::keep_going() noexcept {
    if (raised_ || (given_up_ != nullptr && given_up_->load(std::memory_order_relaxed))) return false;
    if (std::chrono::steady_clock::now() < next_) return true;
    // Handlers are Python code, so the lock and this thread's state must be back in place before
    // they run, and are given up again straight after.
    PyEval_RestoreThread(saved_);
    raised_ = PyErr_CheckSignals() != 0;
    saved_ = PyEval_SaveThread();
    // Counted from after the lock is released again, so time spent waiting for the lock or in a
    // handler does not use up the next interval.
    next_ = std::chrono::steady_clock::now() + kInterval;
    // Other watches sharing the flag stop too, but the exception exists only in this thread's
    // state. Relaxed order is enough because the flag publishes no other data.
    if (raised_ && given_up_ != nullptr) given_up_->store(true, std::memory_order_relaxed);
    return !raised_;
}

// ---------------------------------------------------------------------------
// Classes

Ref create_type(const ClassSpec& spec, int basicsize, destructor dealloc) {
    // The slot array is needed only while the type is being created, so it can be local. The
    // method and getset tables it points to are kept by the type and must outlive it.
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc ? spec.doc : "")});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    if (spec.new_) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.new_)});
    if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    // The zero entry ends the array and has to stay last.
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    // Without this flag the type would inherit object's constructor, and Python could make an
    // instance whose C++ value was never constructed but would still be destroyed on dealloc.
    if (!spec.new_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // The host takes __module__ from a dotted spec name (and warns when there
    // is none), while messages print tp_name: create the type under its full
    // dotted name, then point tp_name at the bare class name, which has static
    // storage. __name__ and __qualname__ are the bare name either way.
    std::string full_name = std::string(module_name) + "." + spec.name;
    PyType_Spec type_spec{full_name.c_str(), basicsize, 0, flags, slots.data()};
    Ref type = check(PyType_FromSpec(&type_spec));
    reinterpret_cast<PyTypeObject*>(type.get())->tp_name = spec.name;
    return type;
}

// The module is passed as the function's self, and its name becomes the function's __module__. The
// module takes its own reference, so the local one can be dropped.
void add_function(PyObject* module, PyMethodDef* def) {
    Ref name = check(PyModule_GetNameObject(module));
    Ref function = check(PyCMethod_New(def, module, name.get(), nullptr));
    check_status(PyModule_AddObjectRef(module, def->ml_name, function.get()));
}

// ---------------------------------------------------------------------------
// Argument binding

namespace {

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) {
                out += " and ";
            } else {
                out += i + 1 == names.size() ? ", and " : ", ";
            }
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

}  // namespace

// The out array must hold count null entries on entry, because null is how a parameter is
// recognised as not yet given. It receives borrowed references, valid only while the caller's
// arguments live. Excess positionals are reported first, then bad keywords, then missing
// parameters.
void bind_arguments(const char* callable, const char* const* names, std::size_t count, std::size_t required,
                    std::size_t max_positional, PyObject* const* positional, std::size_t npositional,
                    PyObject* kwnames, PyObject* const* kwvalues, PyObject* kwdict, PyObject** out) {
    // This check also bounds the copy into out below, given that max_positional is not above
    // count.
    if (npositional > max_positional) {
        std::string message(callable);
        // With required 1, max_positional 2 and three values, the text is "takes from 1 to 2
        // positional arguments but 3 were given".
        if (required != max_positional) {
            message += " takes from " + std::to_string(required) + " to " + std::to_string(max_positional);
        } else {
            message += " takes " + std::to_string(max_positional);
        }
        message += " positional arguments but " + std::to_string(npositional) +
                   (npositional == 1 ? " was given" : " were given");
        raise_type_error(message);
    }
    for (std::size_t i = 0; i < npositional; ++i) out[i] = positional[i];

    auto keyword = [&](PyObject* key, PyObject* value) {
        if (PyUnicode_Check(key)) {
            for (std::size_t j = 0; j < count; ++j) {
                if (PyUnicode_EqualToUTF8(key, names[j]) != 1) continue;
                // The slot was filled by position or by an earlier keyword. With names a and b,
                // the call f(1, a=2) fills slot 0 first and then fails here on a.
                if (out[j] != nullptr) {
                    raise_type_error(std::string(callable) + " got multiple values for argument '" + names[j] + "'");
                }
                out[j] = value;
                return;
            }
        }
        // Reached for an unknown name and also for a key that is not a str, which %S converts to
        // text.
        Ref text = check(PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'", callable, key));
        PyErr_SetObject(PyExc_TypeError, text.get());
        throw_error();
    };
    if (kwnames != nullptr) {
        // Names and values run in parallel: entry i of the tuple belongs to kwvalues[i].
        Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < n; ++i) keyword(PyTuple_GET_ITEM(kwnames, i), kwvalues[i]);
    }
    if (kwdict != nullptr) {
        // The keyword dict of a call is private to the call and walking it runs
        // no Python code.
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwdict, &pos, &key, &value)) keyword(key, value);
    }

    std::vector<const char*> missing;
    // Optional parameters stay null, which converters such as arg_flag and arg_dialect read as
    // absent.
    for (std::size_t j = 0; j < required; ++j) {
        if (out[j] == nullptr) missing.push_back(names[j]);
    }
    if (!missing.empty()) {
        raise_type_error(std::string(callable) + " missing " + std::to_string(missing.size()) +
                         " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": " +
                         quoted_list(missing));
    }
}

// ---------------------------------------------------------------------------
// Conversions in

std::string_view as_str_view(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_wrong_type(obj, "str");
    Py_ssize_t size = 0;
    // The UTF-8 form is cached inside the str object, so there is nothing to free. Passing the
    // size keeps text with embedded NUL characters whole.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw_error();
    return {data, static_cast<std::size_t>(size)};
}

Dialect arg_dialect(PyObject* obj, const char* name) {
    if (obj == nullptr) return Dialect::Core;
    // Only the type check runs under the argument prefix; an unknown name gets the ValueError
    // below, which names the parameter itself.
    const std::string_view text = argument(name, [&] { return as_str_view(obj); });
    if (const auto d = dialect_from_name(text)) return *d;
    std::string accepted;
    for (std::size_t i = 0; i < kDialectNames.size(); ++i) {
        if (i > 0) accepted += i + 1 == kDialectNames.size() ? " or " : ", ";
        accepted += '\'';
        accepted += kDialectNames[i];
        accepted += '\'';
    }
    Ref text_obj = check(PyUnicode_FromFormat("%s must be %s, not %R", name, accepted.c_str(), obj));
    PyErr_SetObject(PyExc_ValueError, text_obj.get());
    throw_error();
}

bool arg_flag(PyObject* obj, const char* name, bool fallback) {
    if (obj == nullptr) return fallback;
    return argument(name, [&] {
        if (!PyBool_Check(obj)) raise_wrong_type(obj, "bool");
        // Comparing identity is enough, since True and False are the only two bool objects.
        return obj == Py_True;
    });
}

std::uint64_t as_u64(PyObject* obj) {
    Ref index = check(PyNumber_Index(obj));
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // All bits set is both the error marker and the valid value 2^64-1, so only a pending
    // exception tells them apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error();
    return value;
}

std::size_t as_size(PyObject* obj) {
    Ref index = check(PyNumber_Index(obj));
    std::size_t value = PyLong_AsSize_t(index.get());
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw_error();
    return value;
}

std::vector<std::string_view> as_str_views(PyObject* obj, std::vector<Ref>& keep) {
    // A str passes the sequence check and yields str items, so "abc" would otherwise be read as
    // the three names a, b and c.
    if (PyUnicode_Check(obj)) raise_type_error("Can't take a str as a list of str");
    if (!PySequence_Check(obj)) raise_wrong_type(obj, "Sequence");
    Py_ssize_t hint = PySequence_Size(obj);
    // Errors outside Exception, such as KeyboardInterrupt from a Python __len__, still propagate.
    if (hint < 0) {
        // The length is only a capacity hint; an ordinary failure to give it is
        // not an error of the conversion.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_error();
        PyErr_Clear();
        hint = 0;
    }
    std::vector<std::string_view> items;
    const auto reserve = static_cast<std::size_t>(std::min(hint, max_reserve_hint));
    items.reserve(reserve);
    // Counts what keep already holds, because a caller may collect several sequences in it.
    keep.reserve(keep.size() + reserve);
    Ref iterator = check(PyObject_GetIter(obj));
    while (true) {
        Ref item = Ref::steal(PyIter_Next(iterator.get()));
        if (!item) {
            // A null item means either the end or a failure; only the error indicator separates
            // them.
            if (PyErr_Occurred()) throw_error();
            break;
        }
        items.push_back(as_str_view(item.get()));
        // Moving the Ref moves a pointer, not the str object, so the view just stored stays valid.
        keep.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> as_str_list(PyObject* obj) {
    std::vector<Ref> keep;
    const std::vector<std::string_view> views = as_str_views(obj, keep);
    // The strings are copied while keep still holds the items; it is destroyed only after the
    // result is built.
    return {views.begin(), views.end()};
}

PyObject* as_dict(PyObject* obj) {
    if (!PyDict_Check(obj)) raise_wrong_type(obj, "dict");
    return obj;
}

Ref dict_items(PyObject* dict) { return check(PyDict_Items(dict)); }

void prefix_argument_error(const char* name) noexcept {
    // Takes ownership and clears the indicator, so the calls below run without a pending
    // exception.
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    // An exact match: a subclass of TypeError keeps its own class and text.
    if (!Py_IS_TYPE(raised, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        PyErr_SetRaisedException(raised);
        return;
    }
    Ref original = Ref::steal(raised);
    Ref text = Ref::steal(PyObject_Str(original.get()));
    // Each step runs only if the one before succeeded, so a single test of fresh covers them all.
    Ref message = text ? Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get())) : Ref();
    Ref fresh = message ? Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get())) : Ref();
    if (!fresh) {
        // Rewording failed (memory): keep the original error rather than lose it.
        PyErr_Clear();
        PyErr_SetRaisedException(original.release());
        return;
    }
    // The getter returns a new reference and the setter steals it, so no Ref is needed.
    if (PyObject* cause = PyException_GetCause(original.get())) PyException_SetCause(fresh.get(), cause);
    PyErr_SetRaisedException(fresh.release());
}

// ---------------------------------------------------------------------------
// Results

Ref str(std::string_view text) {
    // Decoding is strict here, unlike message_object: invalid UTF-8 raises instead of being
    // replaced.
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The slots start out null, so a non-empty list must be completely filled with list_set before
// Python code sees it.
Ref new_list(std::size_t size) { return check(PyList_New(static_cast<Py_ssize_t>(size))); }

void list_set(const Ref& list, std::size_t i, Ref item) {
    // Takes over the item's reference without releasing an old entry, so each slot is to be set
    // once, with i below the list's size.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
}

void list_append(const Ref& list, const Ref& item) { check_status(PyList_Append(list.get(), item.get())); }

Ref new_dict() { return check(PyDict_New()); }

void dict_set(const Ref& dict, const char* key, const Ref& value) {
    check_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

void dict_set(const Ref& dict, std::string_view key, const Ref& value) {
    // A string_view need not end in a NUL, so the key is built from its length rather than passed
    // as a C string.
    Ref k = str(key);
    check_status(PyDict_SetItem(dict.get(), k.get(), value.get()));
}

Ref boolean(bool value) { return Ref::steal(PyBool_FromLong(value ? 1 : 0)); }

// Takes a strong reference, so the result can be released or returned like any other.
Ref none() { return Ref::borrow(Py_None); }

Ref integer(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }
Ref integer(std::int64_t value) { return check(PyLong_FromLongLong(value)); }
Ref integer(std::uint32_t value) { return check(PyLong_FromUnsignedLong(value)); }

}  // namespace graphvet::py
