#pragma once
// A canonical text of a query tree: every field of every node, names with
// their spans, in one line. Two trees are equal exactly when their dumps are;
// the parser's tests and fuzz checks compare the fast path with the grammar
// through it.
#include <string>

#include "parser/ast.hpp"

namespace graphvet {

std::string dump_tree(const CypherQuery& query);

}  // namespace graphvet
