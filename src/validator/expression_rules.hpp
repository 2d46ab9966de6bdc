#pragma once
// Neo4j's compile-time rules about values, run under the "neo4j" dialect
// after the semantic analysis:
//
//   - the types of operator operands and of built-in function arguments,
//     where every type the expression may have is refused (a variable or a
//     property may hold anything, so only literals, operator and function
//     results, and variables drawn from a list literal are ever certain);
//   - integer and float literals out of range, unknown built-in functions;
//   - SKIP / LIMIT values that are negative or use variables;
//   - where aggregates may stand: not nested, not per list element, not in
//     procedure arguments, not in ORDER BY after a projection that does not
//     aggregate, and not next to a variable that is no grouping key.
//
//   - with a schema that knows its keys' types, comparisons of a typed
//     property with a literal that can never hold (typed_keys.hpp).
//
// Findings are appended to `log`; `source` is the text the tree was parsed
// from (integer literals are read from it to tell which are out of range).
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "parser/ast.hpp"
#include "schema/schema.hpp"

namespace graphvet {

void check_expression_rules(const CypherQuery& query, std::string_view source, DiagnosticLog& log,
                            const Schema* schema = nullptr);

}  // namespace graphvet
