#pragma once
// The properties the fuzz targets check, one function per target. Each takes
// the raw input bytes and returns a description of the first broken property,
// or nothing. The libFuzzer entry points abort on a description; the C++ tests
// run the same checks over the saved regression inputs (fuzz/regressions/).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace graphvet::fuzz {

using Failure = std::optional<std::string>;

// Query text -> validate under every configuration against a few schemas
// (result invariants, JSON form, re-validation of any fixed query) and the
// schema-free parse.
Failure check_query(std::string_view query);

// Schema JSON -> read, write, read back equal, write again identical, render.
Failure check_schema_json(std::string_view text);

// Bytes -> a schema and a seed -> every query type, several times: each query
// validates against the schema without an error.
Failure check_generator(std::span<const std::uint8_t> bytes);

}  // namespace graphvet::fuzz
