#pragma once
// Text renderings of a schema for a language model's prompt: an aligned
// plain-text listing, Markdown tables, and inline Cypher patterns. Labels,
// types and keys appear in ascending byte order; every line ends with "\n".
// A relationship type with several endpoint pairs gets one line (or table
// row) per pair, in declaration order, each with the type's keys.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "schema/schema.hpp"

namespace graphvet {

std::string to_prompt(const Schema& schema);
std::string to_markdown(const Schema& schema);
std::string to_cypher_context(const Schema& schema);

// Single lines in the style of to_prompt, for the feedback on a query: the
// keys a label or relationship type has ("keys of :Person: age, name"), and
// the endpoint pairs of a relationship type
// ("endpoints of :ACTED_IN: (Person)-->(Movie), (Person)-->(TVShow)"). Past
// kMostListed entries the rest are counted ("..., ... (12 more)"); no keys
// read "(none)".
inline constexpr std::size_t kMostListed = 20;
std::string keys_line(std::string_view owner, std::span<const std::string> keys);
std::string endpoints_line(std::string_view type, std::span<const EndpointPair> pairs);

}  // namespace graphvet
