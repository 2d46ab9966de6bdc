#pragma once
// The binding layer between CPython and the graphvet core.
//
// Ownership and error rules (every file in src/bindings follows them):
//
//  * A raw `PyObject*` is always a BORROWED reference: never decref it and never
//    keep it beyond the life of whatever owns it.
//  * Every strong reference lives in a `Ref` from the moment it is created:
//      Ref::steal(p)    adopts a new reference returned by a C-API call
//                       ("Return value: New reference"); p may be null,
//      Ref::borrow(p)   takes an extra strong reference to a borrowed object,
//      ref.new_ref()    hands out one more strong reference as a raw pointer,
//      ref.release()    gives the Ref's reference away (to a stealing API such as
//                       PyList_SET_ITEM, or as the return value to CPython).
//  * A pending Python exception travels through C++ code as the C++ exception
//    `py::Error`: whoever sets a Python exception and cannot return normally throws
//    `Error{}` (see `throw_error`, `check`, `raise_*`). Nothing else is thrown on
//    purpose.
//  * Every function that CPython calls (slots, methods, getters, the module's init
//    and the register_* functions) runs its body inside `guard(...)` /
//    `guard_status(...)`. They turn `Error` into a null (or -1) return with the
//    exception left set, and any other C++ exception (std::bad_alloc from a size
//    that overflows, std::length_error, std::out_of_range, a broken invariant...)
//    into the module's internal-error exception, which derives directly from
//    BaseException. No C++ exception ever reaches CPython.
//
// Instances: `Instance<T>` is the object layout of a class that holds a core value T
// by value plus a borrow flag. Read-only methods hold a `Shared<T>` guard for the
// call, mutating ones an `Exclusive<T>` guard; a conflicting borrow raises
// RuntimeError ("Already mutably borrowed" / "Already borrowed"), never waits.
//
// Typical method (fast call with keywords):
//
//   PyObject* schema_node_properties(PyObject* self, PyObject* const* args,
//                                    Py_ssize_t nargs, PyObject* kwnames) {
//       return py::guard([&] {
//           static constexpr py::Params<1> params{"Schema.node_properties()", {"label"}, 1};
//           auto a = params.bind(args, nargs, kwnames);
//           std::string label = py::arg_str(a[0], "label");
//           py::Shared<Schema> self_ref(self);
//           return py::str_list(self_ref->node_properties(label));
//       });
//   }
//
//   static PyMethodDef methods[] = {
//       py::method_kw("node_properties", schema_node_properties,
//                     "node_properties($self, label)\n--\n\n..."),
//       py::end_of_methods(),
//   };
//
// and in register_xxx: `return py::guard_status([&] { py::add_class<T>(module, spec); });`
#include <Python.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/cancel.hpp"
#include "error/cypher_error.hpp"
#include "parser/dialect.hpp"

namespace graphvet::py {

// ---------------------------------------------------------------------------
// Errors

// Thrown when a Python exception is set and the C++ code cannot go on.
struct Error {};

[[noreturn]] inline void throw_error() { throw Error{}; }

// Raises `type` with `message` (UTF-8) and throws Error.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_key_error(std::string_view m) { raise(PyExc_KeyError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }

// A core error reaches Python as ValueError carrying its display text.
[[noreturn]] void raise_cypher_error(const CypherError& error);

// TypeError "'<qualified type name of obj>' object cannot be cast as '<target>'".
[[noreturn]] void raise_wrong_type(PyObject* obj, const char* target);

// The internal-error exception class (derived directly from BaseException),
// created once on first need. Returns a borrowed reference, or null with an
// exception set.
PyObject* internal_error_type() noexcept;
// Sets the internal-error exception with `message` (a fixed text when empty).
// Never throws.
void set_internal_error(std::string_view message) noexcept;

// Turns the C++ exception being handled into the matching Python state.
// Call only from inside a catch handler.
void translate_current_exception() noexcept;

// Runs `body` (returning a Ref) and hands its reference to CPython; null with a
// Python exception set on any failure.
template <class F>
PyObject* guard(F&& body) noexcept;

// Runs `body` (returning void) for a status-returning entry: 0 or -1.
template <class F>
int guard_status(F&& body) noexcept {
    try {
        body();
        return 0;
    } catch (...) {
        translate_current_exception();
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Interruption (Ctrl-C and other signals)
//
// Long calls look for pending signals now and then, so that a signal's
// Python handler runs (KeyboardInterrupt is raised) while the call runs and
// not after it:
//   * loops over Python objects call poll_signals(i) at each item;
//   * core work on a long input runs without the interpreter lock under a
//     SignalWatch (see run_unlocked), whose cancellation check the core
//     polls (common/cancel.hpp): it takes the lock back now and then to run
//     the handlers, and one that raises cancels the work; the `Cancelled`
//     it unwinds with becomes that exception (see guard).

// Throws Error when a signal's handler raised (checked every 4096th i).
inline void poll_signals(std::size_t i) {
    if ((i & 4095) == 4095 && PyErr_CheckSignals() != 0) throw_error();
}

// The interpreter lock, released by this thread while it runs core work, and
// taken back at most every kInterval, when polled, to look for signals.
class SignalWatch {
public:
    static constexpr std::chrono::milliseconds kInterval{20};

    // `given_up`, when given, is set once a handler raised, and read by
    // keep_going, so that other threads' checks may see it too.
    explicit SignalWatch(std::atomic<bool>* given_up = nullptr) noexcept : given_up_(given_up) {}
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void release() noexcept;
    void reacquire() noexcept;
    // Called without the lock: false once a handler has raised (its
    // exception is then set in this thread's state).
    bool keep_going() noexcept;
    // A check (for CancelScope) that asks to stop when keep_going is false.
    const CancelCheck* check() const noexcept { return &check_; }

private:
    static bool stop(void* watch) noexcept { return !static_cast<SignalWatch*>(watch)->keep_going(); }

    std::atomic<bool>* given_up_;
    bool raised_ = false;
    PyThreadState* saved_ = nullptr;
    std::chrono::steady_clock::time_point next_{};
    const CancelCheck check_{&SignalWatch::stop, this};
};

// work() (core work only: no Python object may be touched) for an input of
// `input_size` bytes. A long input's work runs without the interpreter lock
// under a SignalWatch: other threads run meanwhile, and a signal's handler
// that raises ends the work with its exception. The lock is held again when
// this returns or throws.
template <class F>
decltype(auto) run_unlocked(std::size_t input_size, F&& work) {
    if (input_size < kCancelMinInput) return work();
    SignalWatch watch;
    CancelScope scope(watch.check());
    watch.release();
    struct Reacquire {
        SignalWatch& watch;
        ~Reacquire() { watch.reacquire(); }
    } reacquire{watch};
    return work();
}

// ---------------------------------------------------------------------------
// Owned references

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* new_ref() const noexcept { return Py_XNewRef(p_); }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// Adopts the new reference returned by a C-API call; throws Error when it is null.
inline Ref check(PyObject* p) {
    if (p == nullptr) throw_error();
    return Ref::steal(p);
}
// For C-API calls that return -1 on failure.
inline void check_status(int status) {
    if (status < 0) throw_error();
}

template <class F>
PyObject* guard(F&& body) noexcept {
    try {
        Ref result = body();
        if (!result && !PyErr_Occurred()) set_internal_error("a binding returned no object");
        return result.release();
    } catch (...) {
        translate_current_exception();
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Instances of the module's classes

// Object layout of a class holding a T by value. The value lives in `storage`
// and is constructed by `wrap` / `make_instance`, destroyed by the dealloc slot.
template <class T>
struct Instance {
    PyObject ob_base;
    // 0: free; n > 0: n shared borrows; -1: borrowed exclusively.
    std::int64_t borrow;
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
};

// The type object of the class that holds T, set once when the class is created
// (see create_class); null until then.
template <class T>
inline PyTypeObject* registered_type = nullptr;

template <class T>
Instance<T>* instance_of(PyObject* obj) noexcept {
    return reinterpret_cast<Instance<T>*>(obj);
}

template <class T>
bool is_instance(PyObject* obj) noexcept {
    return registered_type<T> != nullptr && PyObject_TypeCheck(obj, registered_type<T>);
}

// A new instance of `type` holding `value`.
template <class T>
Ref make_instance(PyTypeObject* type, T value) {
    Ref obj = check(type->tp_alloc(type, 0));
    Instance<T>* inst = instance_of<T>(obj.get());
    inst->borrow = 0;
    try {
        ::new (static_cast<void*>(inst->storage)) T(std::move(value));
    } catch (...) {
        // The value never existed: free the memory without running the dealloc slot.
        PyObject* raw = obj.release();
        PyTypeObject* tp = Py_TYPE(raw);
        tp->tp_free(raw);
        Py_DECREF(tp);
        throw;
    }
    return obj;
}

// A new instance of the class registered for T.
template <class T>
Ref wrap(T value) {
    if (registered_type<T> == nullptr) {
        set_internal_error("class used before its registration");
        throw_error();
    }
    return make_instance<T>(registered_type<T>, std::move(value));
}

// Shared (read-only) borrow of an instance for the life of the guard.
template <class T>
class Shared {
public:
    explicit Shared(PyObject* obj) : inst_(instance_of<T>(obj)) {
        if (inst_->borrow < 0) raise_runtime_error("Already mutably borrowed");
        ++inst_->borrow;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { --inst_->borrow; }
    const T& operator*() const noexcept { return inst_->value(); }
    const T* operator->() const noexcept { return &inst_->value(); }

private:
    Instance<T>* inst_;
};

// Exclusive (mutable) borrow of an instance for the life of the guard.
template <class T>
class Exclusive {
public:
    explicit Exclusive(PyObject* obj) : inst_(instance_of<T>(obj)) {
        if (inst_->borrow != 0) raise_runtime_error("Already borrowed");
        inst_->borrow = -1;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { inst_->borrow = 0; }
    T& operator*() const noexcept { return inst_->value(); }
    T* operator->() const noexcept { return &inst_->value(); }

private:
    Instance<T>* inst_;
};

// A getter slot for a read-only attribute computed by `Get` from the value held
// by `self`, under a shared borrow.
template <class T, Ref (*Get)(const T&)>
PyObject* value_getter(PyObject* self, void*) {
    return guard([&] {
        Shared<T> value(self);
        return Get(*value);
    });
}

// ---------------------------------------------------------------------------
// Classes

// What a class needs besides its layout. Method and getset tables must have
// static storage duration (the type keeps pointers into them) and end with
// end_of_methods() / end_of_getset().
struct ClassSpec {
    const char* name;  // bare class name, e.g. "Schema"
    const char* doc;   // "Schema(nodes, relationships)\n--\n\n", or plain prose / ""
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    newfunc new_ = nullptr;  // null: Python code cannot create instances
    reprfunc repr = nullptr;
};

// Creates the heap type (no base-type flag, no __dict__, no weak references) for
// `spec` with the layout Instance<T>. Returns a new reference.
Ref create_type(const ClassSpec& spec, int basicsize, destructor dealloc);

template <class T>
void dealloc_instance(PyObject* self) noexcept {
    instance_of<T>(self)->value().~T();
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// The type of the class holding T, created on first use and kept for the life of
// the process.
template <class T>
PyTypeObject* create_class(const ClassSpec& spec) {
    if (registered_type<T> == nullptr) {
        Ref type = create_type(spec, static_cast<int>(sizeof(Instance<T>)), &dealloc_instance<T>);
        registered_type<T> = reinterpret_cast<PyTypeObject*>(type.release());
    }
    return registered_type<T>;
}

// Creates the class (if needed) and adds it to `module` under its name.
template <class T>
void add_class(PyObject* module, const ClassSpec& spec) {
    PyTypeObject* type = create_class<T>(spec);
    check_status(PyModule_AddObjectRef(module, spec.name, reinterpret_cast<PyObject*>(type)));
}

// Adds a module-level function (fast call with keywords) bound to `module`.
// `def` must have static storage duration.
void add_function(PyObject* module, PyMethodDef* def);

// Method table entries.
using FastKwFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgsFunction = PyObject* (*)(PyObject* self, PyObject* unused);

namespace detail {
template <class F>
PyCFunction as_cfunction(F f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
}  // namespace detail

// A method taking positional-or-keyword parameters (see Params).
inline PyMethodDef method_kw(const char* name, FastKwFunction f, const char* doc) {
    return {name, detail::as_cfunction(f), METH_FASTCALL | METH_KEYWORDS, doc};
}
// A method taking no argument besides the instance.
inline PyMethodDef method_noargs(const char* name, NoArgsFunction f, const char* doc) {
    return {name, detail::as_cfunction(f), METH_NOARGS, doc};
}
// Static methods: `self` is null.
inline PyMethodDef static_kw(const char* name, FastKwFunction f, const char* doc) {
    return {name, detail::as_cfunction(f), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}
inline PyMethodDef static_noargs(const char* name, NoArgsFunction f, const char* doc) {
    return {name, detail::as_cfunction(f), METH_NOARGS | METH_STATIC, doc};
}
inline PyMethodDef end_of_methods() { return {nullptr, nullptr, 0, nullptr}; }

// A read-only attribute.
inline PyGetSetDef read_only(const char* name, getter get, const char* doc) {
    return {name, get, nullptr, doc, nullptr};
}
inline PyGetSetDef end_of_getset() { return {nullptr, nullptr, nullptr, nullptr, nullptr}; }

// ---------------------------------------------------------------------------
// Argument binding

// Splits positional and keyword arguments into N declared parameters, the
// first `positional` positional-or-keyword, the rest keyword-only; the first
// `required` must be given, the rest default to absent (null). Errors are the host's TypeError texts:
//   "<callable> takes N positional arguments but M were given"
//   "<callable> takes from A to B positional arguments but M were given"
//   "<callable> got an unexpected keyword argument 'k'"
//   "<callable> got multiple values for argument 'p'"
//   "<callable> missing N required positional argument(s): 'a', 'b', and 'c'"
// `callable` is "Class.method()", "Class.__new__()" or "function()".
void bind_arguments(const char* callable, const char* const* names, std::size_t count, std::size_t required,
                    std::size_t max_positional, PyObject* const* positional, std::size_t npositional, PyObject* kwnames,
                    PyObject* const* kwvalues, PyObject* kwdict, PyObject** out);

template <std::size_t N>
struct Params {
    const char* callable;
    std::array<const char*, N> names;
    std::size_t required;
    std::size_t positional = N;  // the parameters after these are keyword-only

    // Fast-call form (methods, functions).
    std::array<PyObject*, N> bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        std::array<PyObject*, N> out{};
        std::size_t npos = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
        bind_arguments(callable, names.data(), N, required, positional, args, npos, kwnames, args + npos, nullptr, out.data());
        return out;
    }
    // Tuple-and-dict form (the __new__ slot).
    std::array<PyObject*, N> bind(PyObject* args, PyObject* kwargs) const {
        std::array<PyObject*, N> out{};
        bind_arguments(callable, names.data(), N, required, positional, PySequence_Fast_ITEMS(args),
                       static_cast<std::size_t>(PyTuple_GET_SIZE(args)), nullptr, nullptr, kwargs, out.data());
        return out;
    }
};

// ---------------------------------------------------------------------------
// Conversions in (unprefixed)

// UTF-8 text of a str (or subclass). Wrong type: the wrong-type TypeError with
// target 'str'; lone surrogates: the host's UnicodeEncodeError.
std::string_view as_str_view(PyObject* obj);  // valid while obj lives
inline std::string as_str(PyObject* obj) { return std::string(as_str_view(obj)); }

// Integers through the index protocol. Not an integer: the host's TypeError;
// negative or too large: the host's OverflowError.
std::uint64_t as_u64(PyObject* obj);
std::size_t as_size(PyObject* obj);

// The items of a sequence of str (any object passing the sequence check, e.g. a
// list or tuple, but not a str itself), read by iteration in order.
// A str: TypeError "Can't take a str as a list of str"; not a sequence: the
// wrong-type TypeError with target 'Sequence'; an item not a str: the wrong-type
// TypeError with target 'str'; an error raised by the iteration passes through.
std::vector<std::string> as_str_list(PyObject* obj);
// The same, as views of the items' UTF-8 text without copies: `keep` receives
// a reference to every item, and the views stay valid while it holds them.
std::vector<std::string_view> as_str_views(PyObject* obj, std::vector<Ref>& keep);

// Checks that obj is a dict (or subclass): wrong-type TypeError with target 'dict'.
PyObject* as_dict(PyObject* obj);
// A snapshot of the dict's items as a list of (key, value) tuples, in the dict's
// own order. Safe to walk even when walking runs code that mutates the dict.
Ref dict_items(PyObject* dict);

// The instance behind obj when it is an instance of the class registered for T;
// otherwise the wrong-type TypeError with the class's name as target.
template <class T>
PyObject* as_instance(PyObject* obj) {
    if (!is_instance<T>(obj)) {
        raise_wrong_type(obj, registered_type<T> ? registered_type<T>->tp_name : "object");
    }
    return obj;
}

// ---------------------------------------------------------------------------
// Conversions of declared parameters: a failure of exactly TypeError becomes
// TypeError "argument '<name>': <message>" (keeping the cause); other failures
// (OverflowError, UnicodeEncodeError, ...) pass unchanged.

// Rewrites the pending exception as described above.
void prefix_argument_error(const char* name) noexcept;

template <class F>
decltype(auto) argument(const char* name, F&& convert) {
    try {
        return convert();
    } catch (const Error&) {
        prefix_argument_error(name);
        throw;
    }
}

inline std::string arg_str(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_str(obj); });
}
inline std::uint64_t arg_u64(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_u64(obj); });
}
inline std::size_t arg_size(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_size(obj); });
}
inline std::vector<std::string> arg_str_list(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_str_list(obj); });
}
inline std::vector<std::string_view> arg_str_views(PyObject* obj, const char* name, std::vector<Ref>& keep) {
    return argument(name, [&] { return as_str_views(obj, keep); });
}
inline PyObject* arg_dict(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_dict(obj); });
}
template <class T>
PyObject* arg_instance(PyObject* obj, const char* name) {
    return argument(name, [&] { return as_instance<T>(obj); });
}
// The dialect named by a str; absent (null) is "core". Not a str: the
// argument's TypeError; another name: ValueError naming the accepted ones.
Dialect arg_dialect(PyObject* obj, const char* name);
// A flag: True or False only (absent, null, is `fallback`); anything else is
// the wrong-type TypeError with target 'bool', so a stray 0 or "no" is not
// read as an answer.
bool arg_flag(PyObject* obj, const char* name, bool fallback);

// ---------------------------------------------------------------------------
// Results (new references)

Ref str(std::string_view text);
Ref new_list(std::size_t size = 0);
// Sets item i of a list made by new_list(size).
void list_set(const Ref& list, std::size_t i, Ref item);
// A list of str from a sized range of strings or string views.
template <class Strings>
Ref str_list(const Strings& items) {
    Ref list = new_list(std::size(items));
    std::size_t i = 0;
    for (const auto& item : items) list_set(list, i++, str(item));
    return list;
}
void list_append(const Ref& list, const Ref& item);
Ref new_dict();
void dict_set(const Ref& dict, const char* key, const Ref& value);
void dict_set(const Ref& dict, std::string_view key, const Ref& value);
Ref boolean(bool value);
Ref none();
Ref integer(std::uint64_t value);
Ref integer(std::int64_t value);
Ref integer(std::uint32_t value);
inline Ref integer(int value) { return integer(static_cast<std::int64_t>(value)); }

template <class... Items>
Ref tuple(Items... items) {
    static_assert((std::is_same_v<Items, Ref> && ...), "tuple items must be Ref");
    Ref t = check(PyTuple_New(sizeof...(Items)));
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(t.get(), i++, items.release())), ...);
    return t;
}

}  // namespace graphvet::py
