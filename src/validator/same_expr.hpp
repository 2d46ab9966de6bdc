#pragma once
// Whether two expressions are the same expression as written, ignoring where
// they stand in the text: the test Cypher applies when a sort key or a
// filter after an aggregating or DISTINCT projection names a projected
// expression rather than a projected name.
#include <cstddef>

#include "parser/ast.hpp"

namespace graphvet {

// Compares at most `budget` node pairs over the calls that share it; past
// that every answer is "not the same", so hostile inputs stay linear.
// Patterns and subqueries never compare equal.
class SameExpr {
public:
    explicit SameExpr(std::size_t budget) : budget_(budget) {}
    bool operator()(const Expr& a, const Expr& b);

private:
    std::size_t budget_;
};

}  // namespace graphvet
