#pragma once
// Neo4j's rules for variables and clauses, checked under the "neo4j" dialect.
//
//     check_neo4j_scope(query, log, source);
//
// walks the query clause by clause as Neo4j scopes it: a variable is bound
// from the clause that introduces it on, a WITH or RETURN projection replaces
// the scope, each UNION branch starts afresh, a subquery (CALL { }, EXISTS,
// COUNT, COLLECT) sees the enclosing scope and a comprehension's variable
// lives only inside it. Each variable has a kind (node, relationship, path or
// a value, with the value's type when a literal fixes it), and the findings
// are the uses that kind forbids (as a pattern's node or relationship, as a
// built-in function's argument, as a predicate), rebinding where Neo4j
// refuses it, variables Neo4j does not see, pattern expressions used as
// values, and the clause rules of CREATE, MERGE, DELETE, UNION, WITH and a
// statement's end. The findings are appended
// to `log`; a variable the log already reports unbound at the same place is
// not reported again.
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "parser/ast.hpp"

namespace graphvet {

// `source` is the text the tree was parsed from (empty for a hand-made tree:
// the checks that read an arrow's written heads are then skipped).
void check_neo4j_scope(const CypherQuery& query, DiagnosticLog& log, std::string_view source = {});

}  // namespace graphvet
