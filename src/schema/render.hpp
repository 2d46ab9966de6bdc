#pragma once
// Text renderings of a schema for a language model's prompt: an aligned
// plain-text listing, Markdown tables, and inline Cypher patterns. Labels,
// types and keys appear in ascending byte order; every line ends with "\n".
// A relationship type with several endpoint pairs gets one line (or table
// row) per pair, in declaration order, each with the type's keys.
#include <string>

#include "schema/schema.hpp"

namespace graphvet {

std::string to_prompt(const Schema& schema);
std::string to_markdown(const Schema& schema);
std::string to_cypher_context(const Schema& schema);

}  // namespace graphvet
