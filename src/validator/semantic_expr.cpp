// Expressions: unbound variables, property keys on bound variables, function
// calls, the temporary scopes of comprehensions, and isolated subqueries.
#include <array>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "schema/render.hpp"
#include "validator/semantic.hpp"
#include "validator/semantic_internal.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

// ------------------------------------------------------- function table ----

const std::vector<FunctionInfo>& function_table() {
    static const std::vector<FunctionInfo> table = [] {
        std::vector<FunctionInfo> rows;
#define GRAPHVET_FUNCTION(name, lo, hi, aggregate, numeric, core, args, result)                                   \
    rows.push_back(FunctionInfo{name, static_cast<std::size_t>(lo),                                              \
                                (hi) < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(hi)), \
                                aggregate, numeric, core, args, result});
#include "validator/functions.def"
#undef GRAPHVET_FUNCTION
        return rows;
    }();
    return table;
}

const FunctionInfo* find_function(std::string_view lowercased_name, Dialect dialect) {
    // The first row of each name, as a scan of the table would find it.
    static const auto by_name = [] {
        std::unordered_map<std::string_view, const FunctionInfo*, StringHash> index;
        for (const auto& row : function_table()) index.try_emplace(row.name, &row);
        return index;
    }();
    const auto it = by_name.find(lowercased_name);
    if (it == by_name.end()) return nullptr;
    return it->second->core || dialect == Dialect::Neo4j ? it->second : nullptr;
}

const FunctionInfo* find_function_named(std::string_view name, Dialect dialect) {
    // Short ASCII names, which are nearly all, are lowercased without
    // allocating.
    constexpr std::size_t kShort = 32;
    if (name.size() <= kShort) {
        std::array<char, kShort> buffer{};
        bool ascii = true;
        for (std::size_t i = 0; i < name.size() && ascii; ++i) {
            const char c = name[i];
            ascii = static_cast<unsigned char>(c) < 0x80;
            buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (ascii) return find_function(std::string_view(buffer.data(), name.size()), dialect);
    }
    return find_function(to_lowercase(name), dialect);
}

namespace {

template <class T>
struct IsBinary : std::false_type {};
template <BinaryOp Op>
struct IsBinary<BinaryExpr<Op>> : std::true_type {};

template <class T>
struct IsUnary : std::false_type {};
template <UnaryOp Op>
struct IsUnary<UnaryExpr<Op>> : std::true_type {};

template <class T>
struct IsQuantifier : std::false_type {};
template <QuantifierKind K>
struct IsQuantifier<QuantifierExpr<K>> : std::true_type {};

// "2", "at least 1" or "2-3".
std::string expected_count(const FunctionInfo& f) {
    if (!f.max_args) return "at least " + std::to_string(f.min_args);
    if (*f.max_args == f.min_args) return std::to_string(f.min_args);
    return std::to_string(f.min_args) + "-" + std::to_string(*f.max_args);
}

bool contains_aggregate_at(const Expr& expr, std::size_t depth) {
    if (depth > SemanticValidator::kMaxDepth) return false;
    const std::size_t next = depth + 1;
    return std::visit(
        [&](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Expr::CountStar>) {
                return true;
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                const FunctionInfo* f = find_function_named(node.name);
                if (f != nullptr && f->aggregate) return true;
                for (const auto& arg : node.args) {
                    if (contains_aggregate_at(arg, next)) return true;
                }
                return false;
            } else if constexpr (std::is_same_v<T, Expr::List>) {
                for (const auto& item : node.items) {
                    if (contains_aggregate_at(item, next)) return true;
                }
                return false;
            } else if constexpr (std::is_same_v<T, Expr::Map>) {
                for (const auto& entry : node.entries) {
                    if (contains_aggregate_at(entry.value, next)) return true;
                }
                return false;
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                return contains_aggregate_at(*node.target, next);
            } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
                return contains_aggregate_at(*node.target, next) || contains_aggregate_at(*node.index, next);
            } else if constexpr (IsUnary<T>::value) {
                return contains_aggregate_at(*node.operand, next);
            } else if constexpr (IsBinary<T>::value) {
                return contains_aggregate_at(*node.left, next) || contains_aggregate_at(*node.right, next);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                if (node.subject && contains_aggregate_at(**node.subject, next)) return true;
                for (const auto& alt : node.alternatives) {
                    if (contains_aggregate_at(alt.when, next) || contains_aggregate_at(alt.then, next)) return true;
                }
                return node.else_expr && contains_aggregate_at(**node.else_expr, next);
            } else if constexpr (std::is_same_v<T, Expr::LabelCheck> || std::is_same_v<T, Expr::TypeCheck>) {
                return contains_aggregate_at(*node.target, next);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                for (const MapProjectionItem& item : node.items) {
                    const auto* e = item.template get_if<MapProjectionItem::Entry>();
                    if (e && contains_aggregate_at(e->entry.value, next)) return true;
                }
                return false;
            } else {
                // Literals, variables, parameters, slices, comprehensions,
                // quantifiers, reduce, shortest paths, pattern comprehensions
                // and subqueries are not looked into.
                return false;
            }
        },
        expr.node);
}

}  // namespace

bool SemanticValidator::contains_aggregate(const Expr& expr) const { return contains_aggregate_at(expr, 0); }

// ------------------------------------------------------ property access ----

void SemanticValidator::validate_property_access(std::string_view variable, std::span<const AstString> keys,
                                                 std::span<const SourceSpan> key_spans) {
    auto bound = scope_.find(variable);
    if (bound == scope_.end()) return;
    // Recording findings never changes the scope, so the bound names stay put.
    const VariableScope::Bound& names = bound->second;
    for (const auto& name : names) {
        // Labels, types and keys are compared as the schema names them
        // (without backticks) and reported as written.
        const std::string_view declared_name = schema_name(name);
        if (const LabelEntry* label = find_label(declared_name)) {
            std::optional<std::vector<std::string>> declared;  // sorted keys, fetched on first miss
            std::string keys_note;                             // made with them
            std::string facts_note;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const AstString& key = keys[i];
                if (label->second.contains(schema_name(key)) || carried_key(*label, schema_name(key))) continue;
                if (!declared) {
                    declared = label_keys(*label);
                    keys_note = keys_line(label->first, *declared);
                    facts_note = label_facts_note(*label, *declared);
                }
                auto match = closest_match(schema_name(key), *declared);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(key, *match);
                push_error(DiagnosticCode::UnknownNodePropertyOnVar,
                           format_message(DiagnosticCode::UnknownNodePropertyOnVar,
                                          {key, variable, name, suggestion_hint(".", key, match)}),
                           std::move(suggestion), place(key_spans, i));
                note_last(keys_note, facts_note);
            }
        } else if (auto type = schema_.relationships.find(declared_name); type != schema_.relationships.end()) {
            std::optional<std::vector<std::string>> declared;
            std::string keys_note;
            std::string facts_note;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const AstString& key = keys[i];
                if (type->second.properties.contains(schema_name(key))) continue;
                if (!declared) {
                    declared = schema_.rel_properties(declared_name);
                    keys_note = keys_line(type->first, *declared);
                    facts_note = rel_facts_note(type->first, *declared);
                }
                auto match = closest_match(schema_name(key), *declared);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(key, *match);
                push_error(DiagnosticCode::UnknownRelPropertyOnVar,
                           format_message(DiagnosticCode::UnknownRelPropertyOnVar,
                                          {key, variable, name, suggestion_hint(".", key, match)}),
                           std::move(suggestion), place(key_spans, i));
                note_last(keys_note, facts_note);
            }
        }
        // A name the schema does not declare was reported where it was written.
    }
}

// ------------------------------------------------------- function calls ----

void SemanticValidator::validate_function_call(const Expr::FunctionCall& call) {
    const FunctionInfo* f = find_function_named(call.name, options_.dialect);
    const std::optional<SourceSpan> at = place(call.name_span);  // findings about the call name the function
    if (f == nullptr) {
        // Neo4j refuses an unknown name outside a namespace as an error of its
        // own (the expression rules report it); a namespaced one may be a
        // user-defined function.
        if (options_.dialect == Dialect::Neo4j && call.name.view().find('.') == std::string_view::npos) {
            for (const auto& arg : call.args) validate_expr(arg);
            return;
        }
        push_warning(DiagnosticCode::UnknownFunction, format_message(DiagnosticCode::UnknownFunction, {call.name}), at);
    } else {
        const std::size_t n = call.args.size();
        if (n < f->min_args || (f->max_args && n > *f->max_args)) {
            push_error(DiagnosticCode::WrongArity,
                       format_message(DiagnosticCode::WrongArity, {call.name, expected_count(*f), std::to_string(n)}),
                       std::nullopt, at);
        }
        if (call.distinct && !f->aggregate) {
            push_warning(DiagnosticCode::DistinctOnNonAggregate,
                         format_message(DiagnosticCode::DistinctOnNonAggregate, {call.name}), at);
        }
        if (f->numeric_aggregate) {
            for (const auto& arg : call.args) {
                if (arg.is<Expr::String>()) {
                    push_error(DiagnosticCode::AggregateStringArg,
                               format_message(DiagnosticCode::AggregateStringArg, {call.name}), std::nullopt, at);
                }
            }
        }
    }
    for (const auto& arg : call.args) validate_expr(arg);
}

// ---------------------------------------------------------- expressions ----

void SemanticValidator::validate_expr(const Expr& expr) {
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    if (grouped_items_ != nullptr) {
        // After an aggregating or DISTINCT projection, an expression that the
        // projection computes may be named again (ORDER BY a.name after
        // WITH a.name AS name, count(*) AS c); it has been checked there.
        for (const auto& item : *grouped_items_) {
            if (same_expr_(expr, item.expression)) return;
        }
    }
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Expr::List>) {
                for (const auto& item : node.items) validate_expr(item);
            } else if constexpr (std::is_same_v<T, Expr::Map>) {
                for (const auto& entry : node.entries) validate_expr(entry.value);
            } else if constexpr (std::is_same_v<T, Expr::Variable>) {
                if (!scope_.contains(node.name)) {
                    push_error(DiagnosticCode::UnboundVariable,
                               format_message(DiagnosticCode::UnboundVariable, {node.name}), std::nullopt,
                               place(node.span));
                }
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                if (const auto* var = node.target->template get_if<Expr::Variable>()) {
                    validate_property_access(var->name, {&node.key, 1}, {&node.key_span, 1});
                }
                validate_expr(*node.target);
            } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
                validate_expr(*node.target);
                validate_expr(*node.index);
            } else if constexpr (std::is_same_v<T, Expr::Slice>) {
                validate_expr(*node.target);
                if (node.start) validate_expr(**node.start);
                if (node.end) validate_expr(**node.end);
            } else if constexpr (IsUnary<T>::value) {
                validate_expr(*node.operand);
            } else if constexpr (IsBinary<T>::value) {
                validate_expr(*node.left);
                validate_expr(*node.right);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                if (node.subject) validate_expr(**node.subject);
                for (const auto& alt : node.alternatives) {
                    validate_expr(alt.when);
                    validate_expr(alt.then);
                }
                if (node.else_expr) validate_expr(**node.else_expr);
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                validate_function_call(node);
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                validate_expr(*node.list);
                const bool added = bind_temporary(node.variable);
                if (node.predicate) validate_expr(**node.predicate);
                if (node.projection) validate_expr(**node.projection);
                if (added) scope_.erase(node.variable);
            } else if constexpr (IsQuantifier<T>::value) {
                validate_expr(*node.list);
                const bool added = bind_temporary(node.variable);
                if (node.predicate) validate_expr(**node.predicate);
                if (added) scope_.erase(node.variable);
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                validate_expr(*node.init);
                validate_expr(*node.list);
                const bool added_accumulator = bind_temporary(node.accumulator);
                const bool added_variable = bind_temporary(node.variable);
                validate_expr(*node.expression);
                if (added_variable) scope_.erase(node.variable);
                if (added_accumulator) scope_.erase(node.accumulator);
            } else if constexpr (std::is_same_v<T, Expr::ShortestPath>) {
                validate_pattern_element(*node.pattern);
            } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
                Scope saved = scope_;
                bind_element(*node.pattern);
                if (node.variable) bind_temporary(*node.variable);
                validate_pattern_element(*node.pattern);
                if (node.predicate) validate_expr(**node.predicate);
                validate_expr(*node.projection);
                scope_ = std::move(saved);
            } else if constexpr (std::is_same_v<T, Expr::Exists>) {
                Scope saved = scope_;
                if (const auto* pattern = node.subquery->template get_if<Pattern>()) {
                    collect_pattern_bindings(*pattern);
                    validate_pattern(*pattern);
                } else if (const auto* query = node.subquery->template get_if<Box<RegularQuery>>()) {
                    validate_regular_query(**query);
                }
                scope_ = std::move(saved);
            } else if constexpr (std::is_same_v<T, Expr::CountSubquery> || std::is_same_v<T, Expr::CollectSubquery>) {
                Scope saved = scope_;
                validate_regular_query(*node.query);
                scope_ = std::move(saved);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                validate_expr(Expr{Expr::Variable{node.variable, node.variable_span}});
                for (const MapProjectionItem& item : node.items) {
                    std::visit(
                        [&](const auto& it) {
                            using I = std::decay_t<decltype(it)>;
                            if constexpr (std::is_same_v<I, MapProjectionItem::Property>) {
                                validate_property_access(node.variable, {&it.key, 1}, {&it.key_span, 1});
                            } else if constexpr (std::is_same_v<I, MapProjectionItem::Entry>) {
                                validate_expr(it.entry.value);
                            } else if constexpr (std::is_same_v<I, MapProjectionItem::Variable>) {
                                validate_expr(Expr{Expr::Variable{it.name, it.span}});
                            } else {
                                static_assert(std::is_same_v<I, MapProjectionItem::AllProperties>);
                            }
                        },
                        item.node);
                }
            } else if constexpr (std::is_same_v<T, Expr::TypeCheck>) {
                validate_expr(*node.target);
            } else if constexpr (std::is_same_v<T, Expr::LabelCheck>) {
                validate_expr(*node.target);
                check_unknown_labels(node.labels, node.label_spans, DiagnosticCode::UnknownNodeLabel);
            }
            // Integer, Float, String, Boolean, Null, Parameter, CountStar: nothing.
        },
        expr.node);
}

}  // namespace graphvet
