#pragma once
// Schema-aware semantic analysis of one parsed query.
//
// Entry point for the validation driver:
//
//     DiagnosticLog log = analyse(query, schema, options, source);
//
// runs a fresh SemanticValidator (semantic_internal.hpp) over a regular query (a standalone procedure
// call is not analysed and gives an empty log) and returns its error and
// warning messages and structured diagnostics in the order raised.
//
// Scope rules, in short: every segment (the clauses up to a WITH, or up to
// the end) first collects the bindings of all its clauses, then validates
// them, so clause order inside a segment does not matter; a WITH replaces the
// scope by its projections (WITH * keeps it); each later UNION branch starts
// empty and leaves no trace; a CALL { } subquery works in the enclosing scope;
// EXISTS / COUNT / COLLECT subqueries and pattern comprehensions are isolated;
// comprehension, quantifier, REDUCE and FOREACH variables live only while
// their own sub-expressions are checked.
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "parser/ast.hpp"
#include "schema/schema.hpp"
#include "validator/options.hpp"

namespace graphvet {

// Analyses `query` against `schema`; never fails. `source` is the text the
// tree was parsed from (empty for a tree made by hand); the suggestions that
// quote more than a name (a reversed arrow) read it.
DiagnosticLog analyse(const CypherQuery& query, const Schema& schema, const ValidatorOptions& options = {},
                      std::string_view source = {});

}  // namespace graphvet
