// CypherGenerator: random schema-valid queries for Python, one at a time or in
// batches. generate and generate_batch hold the instance's exclusive borrow,
// since every call advances the random source.
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/py.hpp"
#include "bindings/registry.hpp"
#include "generator/generator.hpp"
#include "schema/schema.hpp"

namespace graphvet::py {

namespace {

// The fewest bytes one generated query can occupy once it is a Python str in a
// list: the shortest query text (about 20 characters), the str header and the
// list slot. A batch whose count times this exceeds the machine's memory cannot
// succeed, so it is refused up front rather than left to exhaust memory.
constexpr std::size_t kMinBytesPerQuery = 64;

// Takes the smaller of two ceilings: how many object pointers fit in PY_SSIZE_T_MAX bytes, and how
// many queries of the least size fit in physical memory. With 16 GiB in pages of 4096 bytes there
// are 4194304 pages; divided by 64 that is 65536, times 4096 gives 268435456 queries.
std::size_t max_batch_size() noexcept {
    std::size_t limit = static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 for a value it cannot tell. The memory ceiling is then skipped and the
    // pointer ceiling stands alone; a cast of -1 to size_t would give a huge number instead.
    if (pages > 0 && page_size > 0) {
        // Dividing before multiplying keeps the product from overflowing size_t. The price is
        // rounding down: up to 63 pages are left out of the sum.
        const std::size_t by_memory =
            static_cast<std::size_t>(pages) / kMinBytesPerQuery * static_cast<std::size_t>(page_size);
        if (by_memory < limit) limit = by_memory;
    }
    return limit;
}

// Turns (schema, seed) into a new instance of `type`. The schema is copied, so the generator does
// not share the Schema object it was given.
PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static constexpr Params<2> params{"CypherGenerator.__new__()", {"schema", "seed"}, 1};
        auto a = params.bind(args, kwargs);
        PyObject* schema_obj = arg_instance<Schema>(a[0], "schema");
        std::optional<std::uint64_t> seed;
        // An omitted seed arrives as a null pointer and an explicit None as Py_None; both leave
        // `seed` empty, so create sees no difference between them.
        if (a[1] != nullptr && a[1] != Py_None) seed = arg_u64(a[1], "seed");
        // The shared borrow lasts only for the copy. It has ended by the time create runs, which
        // works on the moved copy.
        Schema schema = [&] {
            Shared<Schema> source(schema_obj);
            return *source;
        }();
        auto gen = CypherGenerator::create(std::move(schema), seed);
        if (!gen) {
            // The error is first set as the Python exception; throw_error then unwinds to guard
            // with that exception pending, so the two calls must stay in this order.
            set_internal_error(gen.error());
            throw_error();
        }
        return make_instance<CypherGenerator>(type, std::move(*gen));
    });
}

// The text is fixed and tells nothing of the schema or the seed. The shared borrow is taken all
// the same, as in generator_reduce, though no field is read through it.
PyObject* generator_repr(PyObject* self) {
    return guard([&] {
        Shared<CypherGenerator> borrowed(self);
        return str("CypherGenerator()");
    });
}

// One call draws one query and leaves the random source advanced, so the next call continues from
// there. An error value from the core generator is raised as a Python exception instead of being
// returned.
PyObject* generator_generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"CypherGenerator.generate()", {"query_type"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        Exclusive<CypherGenerator> gen(self);
        std::string query_type = arg_str(a[0], "query_type");
        auto query = gen->generate(query_type);
        if (!query) raise_cypher_error(query.error());
        return str(*query);
    });
}

// Fills a list of fixed length by index, one query per slot, under a single exclusive borrow for
// the whole batch. Either the full list is returned or an exception leaves with the random source
// rewound.
PyObject* generator_generate_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<2> params{"CypherGenerator.generate_batch()", {"query_type", "n"}, 2};
        auto a = params.bind(args, nargs, kwnames);
        Exclusive<CypherGenerator> gen(self);
        std::string query_type = arg_str(a[0], "query_type");
        const std::size_t n = arg_size(a[1], "n");

        // Tested before new_list, so an impossible count raises MemoryError without trying to
        // allocate. On the 16 GiB machine of the example above, n = 300000000 is refused here.
        if (n > max_batch_size()) {
            PyErr_NoMemory();
            throw_error();
        }
        Ref list = new_list(n);
        // With n = 0 the core generator is not called, so the random source does not move and the
        // name in query_type is not looked up.
        if (n == 0) return list;

        // Nothing is committed unless the whole batch succeeds: on any failure
        // the random source goes back to where the batch started.
        const RandomSource saved = gen->rng();
        try {
            for (std::size_t i = 0; i < n; ++i) {
                // Polling inside the try means that an interrupt raised in mid-batch also goes
                // through the rewind below.
                poll_signals(i);
                auto query = gen->generate(query_type);
                if (!query) raise_cypher_error(query.error());
                list_set(list, i, str(*query));
            }
        } catch (...) {
            // Everything thrown is caught, a Python error as well as a C++ exception such as
            // bad_alloc, and rethrown unchanged for guard to report. The half-filled list is
            // released as `list` goes out of scope.
            gen->rewind(saved);
            throw;
        }
        return list;
    });
}

// ------------------------------------------------------------------ pickling
//
// A generator pickles as a call of the class's private `_restore` with its
// state: (schema, random_state), the schema it draws from and the four words
// of its random source. The rebuilt generator goes on with the queries the
// original would have given next.

constexpr const char* kStateWhat = "CypherGenerator state";

// Builds messages such as "CypherGenerator state: 'schema' must be Schema, not int". As it does
// not return, callers can go on as if the check had passed.
[[noreturn]] void wrong_state_type(std::string_view field, std::string_view expected, PyObject* obj) {
    raise_type_error(std::string(kStateWhat) + ": '" + std::string(field) + "' must be " + std::string(expected) +
                     ", not " + Py_TYPE(obj)->tp_name);
}

// Reads the four words back strictly. A tuple of 3 items is refused with "must be a tuple of 4
// ints, not 3", while an object or item of the wrong kind is refused with the name of its type.
RandomSource::State random_state_from(PyObject* obj) {
    constexpr std::string_view field = "random_state";
    constexpr std::string_view expected = "a tuple of 4 ints";
    RandomSource::State words{};
    if (!PyTuple_Check(obj)) wrong_state_type(field, expected, obj);
    if (PyTuple_GET_SIZE(obj) != static_cast<Py_ssize_t>(words.size())) {
        raise_type_error(std::string(kStateWhat) + ": '" + std::string(field) + "' must be " + std::string(expected) +
                         ", not " + std::to_string(PyTuple_GET_SIZE(obj)));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        PyObject* item = PyTuple_GET_ITEM(obj, static_cast<Py_ssize_t>(i));
        // bool is a subclass of int in Python, so True would pass PyLong_Check; it is turned away
        // by name.
        if (!PyLong_Check(item) || PyBool_Check(item)) wrong_state_type(field, expected, item);
        const unsigned long long word = PyLong_AsUnsignedLongLong(item);
        // 2**64 - 1 is a valid word and equals the error marker, so only a pending exception tells
        // a failure (a negative or too large int) from that value.
        if (word == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            // The pending exception must be cleared first, since PyObject_Repr may not be called
            // with one set.
            PyErr_Clear();
            Ref repr = check(PyObject_Repr(item));
            raise(PyExc_ValueError, std::string(kStateWhat) + ": '" + std::string(field) +
                                        "' must hold ints from 0 to 2**64 - 1, not " +
                                        std::string(as_str_view(repr.get())));
        }
        words[i] = word;
    }
    return words;
}

// Follows the pickle protocol: a callable and the tuple of its arguments. The state is itself a
// tuple and is wrapped in a 1-tuple, so that unpickling calls _restore(state) with one argument
// and not with two.
PyObject* generator_reduce(PyObject* self, PyObject*) {
    return guard([&] {
        Shared<CypherGenerator> gen(self);
        const RandomSource::State& words = gen->rng().state();
        Ref state = tuple(wrap<Schema>(gen->schema()),
                          tuple(integer(words[0]), integer(words[1]), integer(words[2]), integer(words[3])));
        Ref restore = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_restore"));
        return tuple(restore, tuple(state));
    });
}

// The counterpart of generator_reduce. The state comes from outside the process, so its shape, the
// schema's type and each word are checked before anything is built from them.
PyObject* generator_restore(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&] {
        static constexpr Params<1> params{"CypherGenerator._restore()", {"state"}, 1};
        auto a = params.bind(args, nargs, kwnames);
        PyObject* state = a[0];
        if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 2)
            raise_type_error(std::string(kStateWhat) + " must be a tuple of 2 items");
        PyObject* schema_obj = PyTuple_GET_ITEM(state, 0);
        if (!is_instance<Schema>(schema_obj)) wrong_state_type("schema", "Schema", schema_obj);
        const auto rng = RandomSource::from_state(random_state_from(PyTuple_GET_ITEM(state, 1)));
        // from_state gives an empty result for a state it does not accept, which is reported here
        // as a ValueError and not dereferenced below.
        if (!rng) raise(PyExc_ValueError, std::string(kStateWhat) + ": 'random_state' must not be all zero");
        Schema schema = [&] {
            Shared<Schema> source(schema_obj);
            return *source;
        }();
        // A static method receives no class, so the result is wrapped as CypherGenerator itself,
        // unlike generator_new, which builds an instance of the type it is handed.
        return wrap<CypherGenerator>(CypherGenerator(std::move(schema), *rng));
    });
}

// Needs no instance and takes no borrow; the names come from the constant kQueryTypeNames, and
// each call makes a new list.
PyObject* generator_supported_types(PyObject*, PyObject*) {
    return guard([] { return str_list(kQueryTypeNames); });
}

// CPython reads the signature from the text before "--" in each entry. _restore has to stay
// static, since the pickled call hands it the state and no instance. The last entry marks the end
// of the table.
PyMethodDef generator_methods[] = {
    method_kw("generate", generator_generate, "generate($self, query_type)\n--\n\n"),
    method_kw("generate_batch", generator_generate_batch,
              "generate_batch($self, query_type, n)\n--\n\n"
              "Generate *n* queries of the given type in a single call.\n"
              "\n"
              "Equivalent to calling :meth:`generate` *n* times but avoids per-call\n"
              "Python overhead.\n"
              "\n"
              "Parameters\n"
              "----------\n"
              "query_type:\n"
              "    One of the types returned by :meth:`supported_types`.\n"
              "n:\n"
              "    Number of queries to generate.\n"
              "\n"
              "Returns\n"
              "-------\n"
              "list[str]\n"
              "    Generated Cypher query strings.\n"
              "\n"
              "Raises\n"
              "------\n"
              "ValueError\n"
              "    If *query_type* is not supported."),
    static_noargs("supported_types", generator_supported_types, "supported_types()\n--\n\n"),
    method_noargs("__reduce__", generator_reduce,
                  "__reduce__($self)\n--\n\nPickle support: the schema and the state of the random source."),
    static_kw("_restore", generator_restore, "_restore(state)\n--\n\nRebuild a pickled generator."),
    end_of_methods(),
};

}  // namespace

// Adds the class to `module` and reports the outcome as an int status. The method table has static
// storage because the type goes on referring to it after this call.
int register_generator(PyObject* module) {
    return guard_status([&] {
        add_class<CypherGenerator>(module, ClassSpec{
                                               .name = "CypherGenerator",
                                               .doc = "CypherGenerator(schema, seed=None)\n--\n\n",
                                               .methods = generator_methods,
                                               .getset = nullptr,
                                               .new_ = generator_new,
                                               .repr = generator_repr,
                                           });
    });
}

}  // namespace graphvet::py
