// The extension module graphvet._graphvet: its one exported symbol builds the
// module once per process and registers the classes and the function.
#include <cstdint>

#include "bindings/py.hpp"
#include "bindings/registry.hpp"

namespace graphvet::py {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_graphvet",  // m_name
    "",           // m_doc
    0,            // m_size: no per-module state; a re-import calls the init again,
                  // which hands back the cached module
    nullptr,      // m_methods: functions are added by their register_* step
    nullptr, nullptr, nullptr, nullptr,
};

// Written once, during the first successful initialisation (with the
// interpreter lock held).
std::int64_t owner_interpreter = -1;
PyObject* module_object = nullptr;  // kept for the life of the process

Ref initialise() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id < 0) throw_error();
    if (owner_interpreter >= 0 && id != owner_interpreter) {
        raise(PyExc_ImportError,
              "graphvet._graphvet does not support sub-interpreters: it can be imported in one interpreter "
              "per process only");
    }
    if (module_object != nullptr) return Ref::borrow(module_object);

    Ref module = check(PyModule_Create(&module_def));
    // Registration stops at the first failure; the module and whatever was
    // added to it so far are dropped with `module`.
    using Register = int (*)(PyObject*);
    for (Register step : {register_schema, register_validator, register_generator, register_parser}) {
        check_status(step(module.get()));
    }
    owner_interpreter = id;
    module_object = module.new_ref();
    return module;
}

}  // namespace
}  // namespace graphvet::py

PyMODINIT_FUNC PyInit__graphvet(void) { return graphvet::py::guard([] { return graphvet::py::initialise(); }); }
