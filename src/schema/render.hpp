#pragma once
// Text renderings of a schema for a language model's prompt: an aligned
// plain-text listing, Markdown tables, and inline Cypher patterns. Labels,
// types and keys appear in ascending byte order; every line ends with "\n".
#include <string>

#include "schema/schema.hpp"

namespace graphvet {

std::string to_prompt(const Schema& schema);
std::string to_markdown(const Schema& schema);
std::string to_cypher_context(const Schema& schema);

}  // namespace graphvet
