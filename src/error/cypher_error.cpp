/*
 * Turns a CypherError into display text by putting a fixed prefix for its kind before the message;
 * a kind outside the enum gets the parse prefix.
 */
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
    const std::string_view prefix = cypher_error_prefix(kind);
    std::string out;
    out.reserve(prefix.size() + message.size());
    out.append(prefix.data(), prefix.size());
    out.append(message.data(), message.size());
    return out;
}

}  // namespace graphvet
