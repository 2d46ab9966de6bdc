#pragma once
// Text renderings of a schema for a language model's prompt: an aligned
// plain-text listing, Markdown tables, and inline Cypher patterns. Labels,
// types and keys appear in ascending byte order; every line ends with "\n".
// A relationship type with several endpoint pairs gets one line (or table
// row) per pair, in declaration order, each with the type's keys. Labels
// that imply others get a section of their own, when there are any.
//
// With `facts`, the keys of a label or type with known facts are written
// with them (key_facts_text); without, or for a schema without facts, the
// text is the same as without the option.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "schema/schema.hpp"

namespace graphvet {

std::string to_prompt(const Schema& schema, bool facts = false);
std::string to_markdown(const Schema& schema, bool facts = false);
std::string to_cypher_context(const Schema& schema, bool facts = false);

// What the facts of a key tell, as a prompt wants it, without the key:
// `STRING, e.g. "Tom Hanks", "Meg Ryan" (133 distinct values)`,
// `INTEGER, 1929..1996`, `LIST<STRING>, size 1..6`, `one of "a", "b"` (when
// the values are all of them). Strings are quoted for keys whose values are
// strings (or of unknown type); names and values have their control
// characters escaped. Empty for empty facts.
std::string key_facts_text(const PropertyFacts& facts);

// Single lines in the style of to_prompt, for the feedback on a query: the
// keys a label or relationship type has ("keys of :Person: age, name"), and
// the endpoint pairs of a relationship type
// ("endpoints of :ACTED_IN: (Person)-->(Movie), (Person)-->(TVShow)"). Past
// kMostListed entries the rest are counted ("..., ... (12 more)"); no keys
// read "(none)".
inline constexpr std::size_t kMostListed = 20;
std::string keys_line(std::string_view owner, std::span<const std::string> keys);
// The same with each key's facts from `facts` (one owner's, by key), where
// it has some, the keys separated by "; "
// ("keys of :Person: born: INTEGER, 1929..1996; name: STRING").
std::string keys_facts_line(std::string_view owner, std::span<const std::string> keys,
                            const StringMap<PropertyFacts>& facts);
std::string endpoints_line(std::string_view type, std::span<const EndpointPair> pairs);

}  // namespace graphvet
