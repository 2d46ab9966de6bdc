#pragma once
// The options a validator is made with. Every member defaults to the plain
// behaviour, so a default-made set of options changes nothing.

#include "parser/dialect.hpp"

namespace graphvet {

struct ValidatorOptions {
    // A directed relationship whose end nodes fit one of its type's endpoint
    // pairs only with the arrow reversed keeps its E401 findings, but they
    // carry a suggestion to reverse the arrow, which the automatic fix
    // applies (it rewrites the arrow's two heads and nothing else).
    bool fix_direction = false;
    // The Cypher the validator accepts.
    Dialect dialect = Dialect::Core;
};

}  // namespace graphvet
