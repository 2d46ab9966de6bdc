#include "error/cypher_error.hpp"

namespace graphvet {

std::string_view cypher_error_prefix(CypherErrorKind kind) {
    switch (kind) {
        case CypherErrorKind::Parse: return "Parse error: ";
        case CypherErrorKind::Semantic: return "Semantic error: ";
        case CypherErrorKind::Generator: return "Generator error: ";
    }
    return "Parse error: ";
}

std::string CypherError::display() const {
    std::string out(cypher_error_prefix(kind));
    out += message;
    return out;
}

}  // namespace graphvet
