/*
 * Reports filters that can never hold because a key's declared type and the literal it meets are
 * of different kinds. A WHERE is split into its top-level conjuncts, and a binary comparison among
 * them is reduced to a property on one side and a literal on the other; pattern maps skip that
 * step and pair a key with its value directly. Both paths sort the literal into a kind, ask
 * key_type for the kind the schema gives the key, and log an error when the two cannot meet. In
 * doubt (an unknown label, no type, conflicting types) nothing is logged. The entry points test
 * active() first, since key_type uses the schema pointer unchecked.
 */
#include "validator/typed_keys.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/unicode.hpp"
#include "schema/json_reader.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// What values can be compared with one another at all: two values of
// different kinds are never equal, and never ordered.
enum class Kind : unsigned char { Number, String, Boolean, List, Temporal, Duration, Point };

// INTEGER and FLOAT share one kind because numbers compare across the two. Any non-empty name not
// listed falls through to Temporal, so a type of another kind needs its own line above the last
// return.
std::optional<Kind> kind_of_type(std::string_view type) {
    if (type == "STRING") return Kind::String;
    if (type == "INTEGER" || type == "FLOAT") return Kind::Number;
    if (type == "BOOLEAN") return Kind::Boolean;
    if (type == "DURATION") return Kind::Duration;
    if (type == "POINT") return Kind::Point;
    // A prefix test, so whatever follows LIST in the type name makes no difference: lists of
    // different elements are one kind.
    if (type.starts_with("LIST")) return Kind::List;
    if (type.empty()) return std::nullopt;
    return Kind::Temporal;  // DATE, DATE_TIME, LOCAL_DATE_TIME, TIME, LOCAL_TIME
}

// A literal operand: its kind, how the message names it, and its text.
struct Literal {
    Kind kind;
    std::string_view noun;
    std::string text;
};

constexpr std::size_t kMostQuoted = 40;  // characters of a quoted string kept

std::string quoted(std::string_view text) {
    std::string out = "'";
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut falls before a whole
        // character. A text of exactly 40 characters stays complete; the 41st is replaced by the
        // dots.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > kMostQuoted) {
            out += "...";
            break;
        }
        if (text[i] == '\'' || text[i] == '\\') out += '\\';
        out += text[i];
    }
    out += '\'';
    return out;
}

// Nothing is returned for an expression that is not a literal, and callers then stay silent.
// `depth` is above 0 inside a list or a negation, where a list is no longer accepted: [[1]] gives
// nothing. The noun views a string constant, so it outlives the Literal it came from.
std::optional<Literal> literal(const Expr& e, std::string_view source, int depth = 0) {
    if (const auto* i = e.get_if<Expr::Integer>()) {
        // The number is quoted as the query spells it; the parsed value stands in when the span is
        // empty or runs past the source.
        const bool written = !i->span.empty() && i->span.end <= source.size();
        return Literal{Kind::Number, "an integer",
                       written ? std::string(source.substr(i->span.start, i->span.size())) : std::to_string(i->value)};
    }
    if (const auto* f = e.get_if<Expr::Float>()) return Literal{Kind::Number, "a float", json::format_float(f->value)};
    if (const auto* neg = e.get_if<Expr::Neg>()) {
        // Only a negated number stays a literal. The inner noun is kept and the text gains a sign,
        // so 5 under a negation reads "-5" and is still "an integer".
        auto inner = literal(*neg->operand, source, depth + 1);
        if (!inner || inner->kind != Kind::Number) return std::nullopt;
        inner->text = "-" + inner->text;
        return inner;
    }
    if (const auto* s = e.get_if<Expr::String>()) return Literal{Kind::String, "a string", quoted(s->value)};
    if (const auto* b = e.get_if<Expr::Boolean>()) return Literal{Kind::Boolean, "a boolean", b->value ? "true" : "false"};
    if (const auto* list = e.get_if<Expr::List>(); list && depth == 0) {
        // Every element a literal; the first three written out.
        std::string text = "[";
        for (std::size_t k = 0; k < list->items.size(); ++k) {
            auto item = literal(list->items[k], source, depth + 1);
            // One element that is no literal discards the whole list, since its kind could be the
            // one that matches. The loop therefore runs on past the three elements shown: [1, 2,
            // 3, 4, 5] reads "[1, 2, 3, ...]".
            if (!item) return std::nullopt;
            if (k < 3) text += (k > 0 ? ", " : "") + item->text;
            if (k == 3) text += ", ...";
        }
        return Literal{Kind::List, "a list", text + "]"};
    }
    return std::nullopt;
}

// Also decides what is checked: `where` passes over an operator whose text is empty, so adding a
// case here brings that operator under the check.
std::string_view operator_text(BinaryOp op) {
    switch (op) {
        case BinaryOp::Eq: return "=";
        case BinaryOp::Lt: return "<";
        case BinaryOp::Lte: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::Gte: return ">=";
        case BinaryOp::In: return "IN";
        case BinaryOp::StartsWith: return "STARTS WITH";
        case BinaryOp::EndsWith: return "ENDS WITH";
        case BinaryOp::Contains: return "CONTAINS";
        default: return "";
    }
}

bool text_operator(BinaryOp op) {
    return op == BinaryOp::StartsWith || op == BinaryOp::EndsWith || op == BinaryOp::Contains;
}

// What a clause whose filter never holds gives.
std::string outcome(std::string_view clause) {
    if (clause == "WITH") return "the WITH keeps no row";
    std::string out = "the ";
    out += clause;
    out += " finds nothing";
    return out;
}

// The conjuncts of a predicate: the operands of its top-level ANDs.
void conjuncts(const Expr& e, std::vector<const Expr*>& out, int depth = 0) {
    // Beyond 256 nested levels an AND is kept whole as one part, which bounds the recursion. The
    // collected pointers refer into the tree and own nothing.
    if (const auto* both = e.get_if<Expr::And>(); both && depth < 256) {
        conjuncts(*both->left, out, depth + 1);
        conjuncts(*both->right, out, depth + 1);
        return;
    }
    out.push_back(&e);
}

// The labels of a node pattern are all carried only when no label
// expression joins them with | or !: between two labels only ':', '&' and
// blanks.
bool all_carried(std::span<const SourceSpan> spans, std::size_t count, std::string_view source) {
    if (count < 2) return true;
    // Without one span per name the text between the labels cannot be examined, so the answer is
    // no.
    if (spans.size() != count) return false;
    for (std::size_t i = 1; i < count; ++i) {
        // Spans out of source order or past its end would make the substr below wrap around or
        // throw.
        if (spans[i].start < spans[i - 1].end || spans[i].start > source.size()) return false;
        const std::string_view between = source.substr(spans[i - 1].end, spans[i].start - spans[i - 1].end);
        if (between.find_first_not_of(" \t\r\n:&") != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// Taken from the first owner that types the key; further owners can only confirm its kind or cause
// a conflict.
struct TypedKeys::KeyType {
    std::string type;   // canonical name
    std::string owner;  // the label or relationship type whose facts give it
    Kind kind;
};

// A schema without facts is stored as null, so active() covers both cases. The schema, the source
// text and the log are borrowed and must outlive this object.
TypedKeys::TypedKeys(const Schema* schema, std::string_view source, DiagnosticLog& log)
    : schema_(schema != nullptr && schema->has_facts() ? schema : nullptr), source_(source), log_(log) {}

// Needs an active schema. Agreement is by kind, not by type name: INTEGER on one label and FLOAT
// on another both count as Number, and the message names the first one found.
std::optional<TypedKeys::KeyType> TypedKeys::key_type(const Owner& owner, std::string_view key) const {
    std::optional<KeyType> found;
    bool conflict = false;
    // Returns whether the owner gives the key a usable type. The relationship branch gives up on
    // false, while the node branch ignores it.
    const auto take = [&](const std::string& owner_name, const PropertyFacts* facts) {
        if (facts == nullptr) return false;
        const auto kind = kind_of_type(facts->type);
        if (!kind) return false;
        if (!found) {
            found = KeyType{facts->type, owner_name, *kind};
        } else if (found->kind != *kind) {
            conflict = true;
        }
        return true;
    };
    if (owner.relationship) {
        // A relationship has one of its written types: each must give the key's kind.
        for (const AstString& written : owner.names) {
            auto type = schema_->relationships.find(schema_name(written));
            if (type == schema_->relationships.end() || !take(type->first, schema_->rel_key_facts(type->first, key)))
                return std::nullopt;
        }
    } else {
        // A node has every written label, and may have their co-labels: any
        // of them that gives the key a type tells what its values are.
        if (!all_carried(owner.spans, owner.names.size(), source_)) return std::nullopt;
        for (const AstString& written : owner.names) {
            auto label = schema_->nodes.find(schema_name(written));
            if (label == schema_->nodes.end()) continue;
            take(label->first, schema_->node_key_facts(label->first, key));
            // Co-labels can supply a type the written label lacks, but they can also contradict
            // it: STRING on the label and INTEGER on a co-label is a conflict, and the key counts
            // as untyped.
            if (auto co = schema_->co_labels.find(label->first); co != schema_->co_labels.end()) {
                for (const auto& other : co->second) take(other, schema_->node_key_facts(other, key));
            }
        }
    }
    if (conflict) return std::nullopt;
    return found;
}

void TypedKeys::where(const Expr& where, std::string_view clause, const OwnerOf& owner_of) {
    if (!active()) return;
    std::vector<const Expr*> parts;
    conjuncts(where, parts);
    for (const Expr* part : parts) {
        std::visit(
            [&](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                // Picks the binary nodes at compile time: those with a static `op` and both
                // operands. Other conjuncts are ignored.
                if constexpr (requires { T::op; node.left; node.right; }) {
                    if (!operator_text(T::op).empty()) comparison(T::op, *node.left, *node.right, clause, owner_of);
                }
            },
            part->node);
    }
}

void TypedKeys::comparison(BinaryOp op, const Expr& left, const Expr& right, std::string_view clause,
                           const OwnerOf& owner_of) {
    // One side a property of a variable, the other a literal; IN only with
    // the property on the left.
    const bool property_left = left.is<Expr::Property>();
    // With `1 IN o.tags` the property is the list being searched, which the element test below
    // does not cover.
    if (op == BinaryOp::In && !property_left) return;
    const Expr& property_side = property_left ? left : right;
    const Expr& literal_side = property_left ? right : left;
    const auto* property = property_side.get_if<Expr::Property>();
    if (property == nullptr) return;
    // Only a property read straight from a variable has an owner to look up; in `o.a.b` the target
    // is itself a property.
    const auto* variable = property->target->get_if<Expr::Variable>();
    if (variable == nullptr) return;
    const auto value = literal(literal_side, source_);
    if (!value) return;
    const auto owner = owner_of(variable->name);
    if (!owner) return;
    const std::string_view key = schema_name(property->key);
    const auto type = key_type(*owner, key);
    if (!type) return;

    // The kind the literal is set against, and whether they can ever meet.
    Kind against = value->kind;
    std::string_view noun = value->noun;
    if (op == BinaryOp::In) {
        const auto* list = literal_side.get_if<Expr::List>();
        if (list == nullptr || list->items.empty()) return;
        // Never in the list when no element is of the key's kind.
        for (const Expr& item : list->items) {
            // The dereference holds because the literal() call on the whole list has already
            // accepted its elements.
            if (literal(item, source_)->kind == type->kind) return;
        }
        // The first element stands for the list in the message and in the choice of repair:
        // `o.name IN [1, 2]` on a STRING key is reported as set against an integer.
        against = literal(list->items.front(), source_)->kind;
        noun = literal(list->items.front(), source_)->noun;
    }
    bool never = false;
    if (text_operator(op)) {
        // Both sides must be strings.
        never = type->kind != Kind::String || value->kind != Kind::String;
        // Names the side that breaks the rule: the literal when the key is a STRING, otherwise the
        // string that the operator requires of the key.
        if (type->kind == Kind::String) noun = value->noun;
        else noun = "a string";
    } else {
        never = against != type->kind;
    }
    if (!never) return;

    // The comparison as the message quotes it: `o.freight > 100`.
    std::string shown(variable->name);
    shown += '.';
    shown += property->key;
    std::string comparison_text = "`";
    comparison_text += property_left ? shown : value->text;
    comparison_text += ' ';
    comparison_text += operator_text(op);
    comparison_text += ' ';
    comparison_text += property_left ? value->text : shown;
    comparison_text += '`';

    // The mechanical repairs: the property converted to what it is set against.
    std::optional<Suggestion> suggestion;
    std::optional<SourceSpan> span;
    // The span runs from the variable to the end of the key. It both places the finding and
    // supplies the text to wrap, so without it the error is logged with neither position nor
    // repair.
    if (!variable->span.empty() && property->key_span.end <= source_.size() &&
        variable->span.start < property->key_span.end) {
        span = SourceSpan{variable->span.start, property->key_span.end};
        const std::string_view original = source_.substr(span->start, span->size());
        std::string_view convert;
        // The literal must already be a string, because converting the key alone could not make
        // the test hold otherwise. `o.freight STARTS WITH '10'` on an INTEGER key becomes
        // `toString(o.freight) STARTS WITH '10'`.
        if (text_operator(op) && type->kind != Kind::String && value->kind == Kind::String) {
            convert = "toString";
        } else if (!text_operator(op) && type->kind == Kind::String && against == Kind::Number) {
            convert = "toFloat";
        }
        if (!convert.empty()) {
            std::string replacement(convert);
            replacement += '(';
            replacement += original;
            replacement += ')';
            suggestion = Suggestion{std::string(original), replacement,
                                    fill_template("Replace {} with {}", {original, replacement})};
        }
    }
    log_.push_error(make_message<DiagnosticCode::TypedKeyNeverMatches>(property->key, type->owner, type->type, noun,
                                                                        comparison_text, outcome(clause)),
                    std::move(suggestion), span);
}

// A map entry acts as an equality, so differing kinds are enough to report it. Entries are judged
// one by one, and several findings can come from one map; a parameter in place of the map is
// passed over.
void TypedKeys::pattern_map(const std::optional<MapOrParam>& properties, Owner owner, std::string_view clause) {
    if (!active() || !properties) return;
    const auto* map = properties->get_if<MapOrParam::Map>();
    if (map == nullptr) return;
    for (const MapEntry& entry : map->entries) {
        const auto value = literal(entry.value, source_);
        if (!value) continue;
        const auto type = key_type(owner, schema_name(entry.key));
        if (!type || type->kind == value->kind) continue;
        std::string text = "`{";
        text += entry.key;
        text += ": ";
        text += value->text;
        text += "}`";
        log_.push_error(make_message<DiagnosticCode::TypedKeyNeverMatches>(entry.key, type->owner, type->type,
                                                                            value->noun, text, outcome(clause)),
                        std::nullopt, entry.key_span.empty() ? std::nullopt : std::optional<SourceSpan>(entry.key_span));
    }
}

}  // namespace graphvet
