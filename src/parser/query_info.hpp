#pragma once
// Schema-free information about a query: whether it parses, and which node
// labels, relationship types and property keys it mentions.
#include <string>
#include <string_view>
#include <vector>

#include "parser/dialect.hpp"

namespace graphvet {

struct QueryInfo {
    bool is_valid = false;
    std::vector<std::string> errors;           // at most one: the error's display text
    std::vector<std::string> labels_used;      // each list sorted by bytes, no duplicates
    std::vector<std::string> rel_types_used;
    std::vector<std::string> properties_used;
};

QueryInfo query_info(std::string_view query, Dialect dialect = Dialect::Core);

}  // namespace graphvet
