#pragma once
// Writing JSON text: the one string escaper of the project.
#include <string>
#include <string_view>

namespace graphvet {

// A JSON string literal: '"' and '\\' escaped, \b \t \n \f \r for those
// controls, \u00xx (lowercase) for the other controls below U+0020; every
// other byte (non-ASCII text included) written as itself.
void append_json_string(std::string& out, std::string_view text);

}  // namespace graphvet
