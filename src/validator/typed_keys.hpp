#pragma once
// Comparisons that the declared type of a key makes impossible (E746), for
// the value-type walk of expression_rules.cpp: a typed property compared by
// =, <, <=, >, >=, IN, STARTS WITH, ENDS WITH or CONTAINS with a literal
// whose type it can never equal or be ordered against (`o.freight > 100` on
// a STRING key gives null for every order), or matched by a pattern's
// property map (`(o:Order {freight: 100})`).
//
// Only where such a comparison alone decides what passes is it reported: a
// conjunct of the WHERE of a MATCH or WITH (not under OR or NOT), and a map
// of a MATCH pattern. The property must be read from a variable whose labels
// (or relationship type) the query wrote, and the key's type must be the one
// every such label's facts give. Where the repair is mechanical the finding
// carries it: toFloat() around a STRING key compared with a number,
// toString() around a key that is no STRING tested with STARTS WITH, ENDS
// WITH or CONTAINS.
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "parser/ast.hpp"
#include "schema/schema.hpp"

namespace graphvet {

class TypedKeys {
public:
    // What a variable holds: a node with these labels, or a relationship of
    // these types, as written in the query (with the names' spans, which tell
    // whether a label expression joins the labels with | or !).
    struct Owner {
        std::span<const AstString> names;
        std::span<const SourceSpan> spans;
        bool relationship = false;
    };
    using OwnerOf = std::function<std::optional<Owner>(std::string_view variable)>;

    // Does nothing when `schema` is null or knows no key's type.
    TypedKeys(const Schema* schema, std::string_view source, DiagnosticLog& log);
    bool active() const noexcept { return schema_ != nullptr; }

    // The conjuncts of `where`, the WHERE of a clause (`clause`: "MATCH",
    // "OPTIONAL MATCH" or "WITH").
    void where(const Expr& where, std::string_view clause, const OwnerOf& owner_of);
    // The property map of a node or relationship of a MATCH pattern.
    void pattern_map(const std::optional<MapOrParam>& properties, Owner owner, std::string_view clause);

private:
    struct KeyType;
    std::optional<KeyType> key_type(const Owner& owner, std::string_view key) const;
    void comparison(BinaryOp op, const Expr& left, const Expr& right, std::string_view clause,
                    const OwnerOf& owner_of);

    const Schema* schema_;
    std::string_view source_;
    DiagnosticLog& log_;
};

}  // namespace graphvet
