#include "bindings/registry.hpp"

namespace graphvet::py {

// Not yet bound: registers nothing.
int register_parser(PyObject*) { return 0; }

}  // namespace graphvet::py
