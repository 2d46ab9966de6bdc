#pragma once
// Registration entry points of the module's classes and functions, called by
// PyInit__graphvet in this order. Each adds its objects to the module and
// returns 0, or returns -1 with a Python exception set.
#include <Python.h>

namespace graphvet::py {

int register_schema(PyObject* module);     // Schema
int register_validator(PyObject* module);  // Graphvet, ValidationResult, ValidationDiagnostic
int register_generator(PyObject* module);  // CypherGenerator
int register_parser(PyObject* module);     // QueryInfo, parse_query

}  // namespace graphvet::py
