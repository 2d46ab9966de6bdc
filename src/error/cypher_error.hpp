#pragma once
// The error value of the core: parser, tree builder and generator return
// std::expected<T, CypherError>. Nothing in the core throws across its boundary.
#include <string>
#include <string_view>

namespace graphvet {

enum class CypherErrorKind : unsigned char { Parse = 0, Semantic = 1, Generator = 2 };

struct CypherError {
    CypherErrorKind kind;
    std::string message;

    static CypherError parse(std::string message) { return {CypherErrorKind::Parse, std::move(message)}; }
    static CypherError semantic(std::string message) { return {CypherErrorKind::Semantic, std::move(message)}; }
    static CypherError generator(std::string message) { return {CypherErrorKind::Generator, std::move(message)}; }

    // "Parse error: " / "Semantic error: " / "Generator error: " followed by the message.
    std::string display() const;
};

std::string_view cypher_error_prefix(CypherErrorKind kind);

}  // namespace graphvet
