// Expressions: unbound variables, property keys on bound variables, function
// calls, the temporary scopes of comprehensions, and isolated subqueries.
#include <string>
#include <utility>

#include "schema/render.hpp"
#include "validator/semantic.hpp"
#include "validator/semantic_internal.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// "2", "at least 1" or "2-3".
std::string expected_count(const FunctionInfo& f) {
    // An empty max_args means there is no upper limit, so it is tested before the lines below
    // dereference it. A fixed count (2 and 2) prints as "2", a range (2 and 3) as "2-3".
    if (!f.max_args) return "at least " + std::to_string(f.min_args);
    if (*f.max_args == f.min_args) return std::to_string(f.min_args);
    return std::to_string(f.min_args) + "-" + std::to_string(*f.max_args);
}

// Searches depth first and stops at the first aggregate. The depth travels as an argument instead
// of in the validator's depth_, so the search leaves the validator unchanged. An expression nested
// past kMaxNesting levels counts as holding no aggregate.
bool contains_aggregate_at(const Expr& expr, std::size_t depth) {
    if (depth > kMaxNesting) return false;
    const std::size_t next = depth + 1;
    // The items all sit one level below expr, so they share the same depth; an empty list gives
    // false.
    const auto any_of = [&](const AstList<Expr>& items) {
        for (const Expr& item : items) {
            if (contains_aggregate_at(item, next)) return true;
        }
        return false;
    };
    return visit_each(
        expr,
        Overloaded{
            [](const Expr::CountStar&) { return true; },
            [&](const Expr::FunctionCall& n) {
                // A name the table does not know is no aggregate itself, but its arguments are
                // still searched: foo(count(*)) gives true whatever foo is.
                const FunctionInfo* f = find_function_named(n.name);
                return (f != nullptr && f->aggregate) || any_of(n.args);
            },
            [&](const Expr::List& n) { return any_of(n.items); },
            [&](const Expr::Map& n) {
                for (const MapEntry& entry : n.entries) {
                    if (contains_aggregate_at(entry.value, next)) return true;
                }
                return false;
            },
            [&](const Expr::Property& n) { return contains_aggregate_at(*n.target, next); },
            [&](const Expr::Subscript& n) {
                return contains_aggregate_at(*n.target, next) || contains_aggregate_at(*n.index, next);
            },
            [&]<UnaryOp Op>(const UnaryExpr<Op>& n) { return contains_aggregate_at(*n.operand, next); },
            [&]<BinaryOp Op>(const BinaryExpr<Op>& n) {
                return contains_aggregate_at(*n.left, next) || contains_aggregate_at(*n.right, next);
            },
            [&](const Expr::Case& n) {
                // The subject is there only in the form CASE x WHEN ...; the first star unwraps
                // the optional, the second the box inside it.
                if (n.subject && contains_aggregate_at(**n.subject, next)) return true;
                for (const auto& alt : n.alternatives) {
                    if (contains_aggregate_at(alt.when, next) || contains_aggregate_at(alt.then, next)) return true;
                }
                // Without an ELSE the left side is already false, which is the right answer once
                // the subject and the alternatives held no aggregate.
                return n.else_expr && contains_aggregate_at(**n.else_expr, next);
            },
            [&](const Expr::LabelCheck& n) { return contains_aggregate_at(*n.target, next); },
            [&](const Expr::TypeCheck& n) { return contains_aggregate_at(*n.target, next); },
            [&](const Expr::MapProjection& n) {
                for (const MapProjectionItem& item : n.items) {
                    // Only an entry of the form key: expression carries an expression to search;
                    // for the other kinds of item get_if gives null.
                    const auto* e = item.get_if<MapProjectionItem::Entry>();
                    if (e && contains_aggregate_at(e->entry.value, next)) return true;
                }
                return false;
            },
            // Literals, variables, parameters, slices, comprehensions,
            // quantifiers, reduce, shortest paths, pattern comprehensions
            // and subqueries are not looked into.
            [](const Expr::Integer&) { return false; },
            [](const Expr::Float&) { return false; },
            [](const Expr::String&) { return false; },
            [](const Expr::Boolean&) { return false; },
            [](const Expr::Null&) { return false; },
            [](const Expr::Variable&) { return false; },
            [](const Expr::Parameter&) { return false; },
            [](const Expr::Slice&) { return false; },
            [](const Expr::ListComprehension&) { return false; },
            []<QuantifierKind K>(const QuantifierExpr<K>&) { return false; },
            [](const Expr::Reduce&) { return false; },
            [](const Expr::ShortestPath&) { return false; },
            [](const Expr::PatternComprehension&) { return false; },
            [](const Expr::Exists&) { return false; },
            [](const Expr::CountSubquery&) { return false; },
            [](const Expr::CollectSubquery&) { return false; },
        });
}

}  // namespace

// Starts at depth 0 wherever the validator stands in the tree, so the answer depends on the
// expression alone.
bool SemanticValidator::contains_aggregate(const Expr& expr) const { return contains_aggregate_at(expr, 0); }

// ------------------------------------------------------ property access ----

void SemanticValidator::validate_property_access(std::string_view variable, std::span<const AstString> keys,
                                                 std::span<const SourceSpan> key_spans) {
    // An unbound variable is passed over silently, because the callers also run validate_expr on
    // the variable, which reports it. So a.name with no a in scope gives one finding, not two.
    auto bound = scope_.find(variable);
    if (bound == scope_.end()) return;
    // Recording findings never changes the scope, so the bound names stay put.
    const VariableScope::Bound& names = bound->second;
    // Each label or type is checked on its own, so a key that none of a variable's two labels
    // allows gives two errors. A variable without labels or types, such as one bound by UNWIND,
    // has nothing to check against and gives none.
    for (const auto& name : names) {
        // Labels, types and keys are compared as the schema names them
        // (without backticks) and reported as written.
        const std::string_view declared_name = schema_name(name);
        // The scope does not record whether a name is a label or a relationship type, so the
        // labels are asked first and the types only when no label has that name.
        if (const LabelEntry* label = find_label(declared_name)) {
            // Kept outside the key loop so that several missing keys share one list and its notes.
            // It is an optional, not an empty vector, because a label may have no keys at all, and
            // that result must not be fetched again for the next key.
            std::optional<std::vector<std::string>> declared;  // sorted keys, fetched on first miss
            std::string keys_note;                             // made with them
            std::string facts_note;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const AstString& key = keys[i];
                // The cheap look-up among the label's own keys comes first. A key of another label
                // that such a node may carry too is also accepted, since the query may not have
                // written that label.
                if (label->second.contains(schema_name(key)) || carried_key(*label, schema_name(key))) continue;
                if (!declared) {
                    declared = label_keys(*label);
                    keys_note = keys_line(label->first, *declared);
                    facts_note = label_facts_note(*label, *declared);
                }
                // The list includes the keys of labels the node may carry too, so one of those can
                // be suggested. With no close match the error is still raised, just without a
                // suggestion.
                auto match = closest_match(schema_name(key), *declared);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(key, *match);
                push_error(make_message<DiagnosticCode::UnknownNodePropertyOnVar>(key, variable, name,
                                                                                  suggestion_hint(".", key, match)),
                           std::move(suggestion), place(key_spans, i));
                // note_last writes to the newest finding in the log, so it must directly follow
                // its push_error. The notes are passed as copies, not moved, because the next
                // missing key of this label needs them again.
                note_last(keys_note, facts_note);
            }
        } else if (auto type = schema_.relationships.find(declared_name); type != schema_.relationships.end()) {
            std::optional<std::vector<std::string>> declared;
            std::string keys_note;
            std::string facts_note;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const AstString& key = keys[i];
                // Unlike labels, relationship types have no carried keys here: only the type's own
                // properties count.
                if (type->second.properties.contains(schema_name(key))) continue;
                if (!declared) {
                    // Built at the first missing key and reused for the rest, as for labels above.
                    declared = schema_.rel_properties(declared_name);
                    keys_note = keys_line(type->first, *declared);
                    facts_note = rel_facts_note(type->first, *declared);
                }
                auto match = closest_match(schema_name(key), *declared);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(key, *match);
                push_error(make_message<DiagnosticCode::UnknownRelPropertyOnVar>(key, variable, name,
                                                                                 suggestion_hint(".", key, match)),
                           std::move(suggestion), place(key_spans, i));
                note_last(keys_note, facts_note);
            }
        }
        // A name the schema does not declare was reported where it was written.
    }
}

// ------------------------------------------------------- function calls ----

void SemanticValidator::validate_function_call(const Expr::FunctionCall& call) {
    // The look-up takes the dialect into account, so a function can be known in one dialect and
    // null here in another.
    const FunctionInfo* f = find_function_named(call.name, options_.dialect);
    const std::optional<SourceSpan> at = place(call.name_span);  // findings about the call name the function
    if (f == nullptr) {
        // Neo4j refuses an unknown name outside a namespace as an error of its
        // own (the expression rules report it); a namespaced one may be a
        // user-defined function.
        if (options_.dialect == Dialect::Neo4j && call.name.view().find('.') == std::string_view::npos) {
            // The arguments are still walked, so an unbound x in foo(x) is found even though foo
            // gets no finding here. Returning afterwards skips the warning below and keeps the
            // arguments from being checked a second time at the end.
            for (const auto& arg : call.args) validate_expr(arg);
            return;
        }
        // Only a warning. Under Neo4j it is reached by namespaced names such as my.func; under
        // other dialects by any name not found.
        push_warning(make_message<DiagnosticCode::UnknownFunction>(call.name), at);
    } else {
        const std::size_t n = call.args.size();
        // Both limits are inclusive. With a minimum of 2 and a maximum of 3, calls with 1 or 4
        // arguments are errors, and the message gives "2-3" beside the actual count. The checks
        // that follow run regardless, so one call can collect several findings.
        if (n < f->min_args || (f->max_args && n > *f->max_args)) {
            push_error(make_message<DiagnosticCode::WrongArity>(call.name, expected_count(*f), std::to_string(n)),
                       std::nullopt, at);
        }
        if (call.distinct && !f->aggregate) {
            push_warning(make_message<DiagnosticCode::DistinctOnNonAggregate>(call.name), at);
        }
        if (f->numeric_aggregate) {
            // Looks only at arguments that are string literals themselves, one error for each; a
            // variable or nested expression that would yield a string is not detected.
            for (const auto& arg : call.args) {
                if (arg.is<Expr::String>()) {
                    push_error(make_message<DiagnosticCode::AggregateStringArg>(call.name), std::nullopt, at);
                }
            }
        }
    }
    // Runs after the call's own findings, so the log lists an outer call before anything wrong
    // inside its arguments.
    for (const auto& arg : call.args) validate_expr(arg);
}

// ---------------------------------------------------------- expressions ----

void SemanticValidator::validate_expr(const Expr& expr) {
    // The guard must stay a named local: it counts this level until the method returns, so
    // siblings are checked at equal depth. Past the limit the sub-expression is skipped.
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    if (grouped_items_ != nullptr) {
        // After an aggregating or DISTINCT projection, an expression that the
        // projection computes may be named again (ORDER BY a.name after
        // WITH a.name AS name, count(*) AS c); it has been checked there.
        for (const auto& item : *grouped_items_) {
            // The comparison is repeated at every level of the recursion, so a match may be only
            // part of the expression. With ORDER BY a.name + c after the WITH above, the sum
            // matches no item, but its left side does and returns before a could be reported as
            // unbound; c is looked up in the scope as usual.
            if (same_expr_(expr, item.expression)) return;
        }
    }
    visit_each(
        expr,
        Overloaded{
            [&](const Expr::List& n) {
                for (const auto& item : n.items) validate_expr(item);
            },
            [&](const Expr::Map& n) {
                for (const auto& entry : n.entries) validate_expr(entry.value);
            },
            [&](const Expr::Variable& n) {
                // Only the presence of the name matters here; its labels or types play no part.
                if (!scope_.contains(n.name)) {
                    push_error(make_message<DiagnosticCode::UnboundVariable>(n.name),
                               std::nullopt, place(n.span));
                }
            },
            [&](const Expr::Property& n) {
                // Only a variable has labels to check a key against. In a.b.c the outer target is
                // the property a.b, so c is not checked, while the recursion below still checks b
                // on a.
                if (const auto* var = n.target->get_if<Expr::Variable>()) {
                    validate_property_access(var->name, {&n.key, 1}, {&n.key_span, 1});
                }
                // Needed for a plain variable too, since the property check stays silent when that
                // variable is unbound.
                validate_expr(*n.target);
            },
            [&](const Expr::Subscript& n) {
                validate_expr(*n.target);
                validate_expr(*n.index);
            },
            [&](const Expr::Slice& n) {
                validate_expr(*n.target);
                // Either bound may be absent, as in list[1..] or list[..3].
                if (n.start) validate_expr(**n.start);
                if (n.end) validate_expr(**n.end);
            },
            [&]<UnaryOp Op>(const UnaryExpr<Op>& n) { validate_expr(*n.operand); },
            [&]<BinaryOp Op>(const BinaryExpr<Op>& n) {
                validate_expr(*n.left);
                validate_expr(*n.right);
            },
            [&](const Expr::Case& n) {
                if (n.subject) validate_expr(**n.subject);
                for (const auto& alt : n.alternatives) {
                    validate_expr(alt.when);
                    validate_expr(alt.then);
                }
                if (n.else_expr) validate_expr(**n.else_expr);
            },
            [&](const Expr::FunctionCall& n) { validate_function_call(n); },
            [&](const Expr::ListComprehension& n) {
                // The list is checked before the variable is bound, because it belongs to the
                // outer scope: in [x IN x | x] the second x must already be bound outside.
                validate_expr(*n.list);
                const bool added = bind_temporary(n.variable);
                if (n.predicate) validate_expr(**n.predicate);
                if (n.projection) validate_expr(**n.projection);
                // Erased only if it was added here. When the name was already bound outside,
                // erasing it would make later uses of the outer variable look unbound.
                if (added) scope_.erase(n.variable);
            },
            [&]<QuantifierKind K>(const QuantifierExpr<K>& n) {
                // Same order as a list comprehension: the list first, in the outer scope, then the
                // variable for the predicate alone.
                validate_expr(*n.list);
                const bool added = bind_temporary(n.variable);
                if (n.predicate) validate_expr(**n.predicate);
                if (added) scope_.erase(n.variable);
            },
            [&](const Expr::Reduce& n) {
                // The start value and the list are checked before either name is bound, so neither
                // can refer to the accumulator or the variable. In REDUCE(s = 0, x IN xs | s + x),
                // only s + x sees s and x.
                validate_expr(*n.init);
                validate_expr(*n.list);
                // Each name keeps its own flag, since either may already exist outside. If both
                // names are the same, the second binding reports false and the name is erased just
                // once.
                const bool added_accumulator = bind_temporary(n.accumulator);
                const bool added_variable = bind_temporary(n.variable);
                validate_expr(*n.expression);
                if (added_variable) scope_.erase(n.variable);
                if (added_accumulator) scope_.erase(n.accumulator);
            },
            [&](const Expr::ShortestPath& n) { validate_pattern_element(*n.pattern); },
            [&](const Expr::PatternComprehension& n) {
                // A pattern can bind several nodes and relationships, so the whole scope is copied
                // and put back instead of tracking each name. The outer names stay visible inside.
                Scope saved = scope_;
                // The bindings come before the checks because properties inside the pattern, the
                // predicate and the projection may all refer to them.
                bind_element(*n.pattern);
                // The result can be ignored: restoring the saved scope removes the path variable
                // anyway.
                if (n.variable) bind_temporary(*n.variable);
                validate_pattern_element(*n.pattern);
                if (n.predicate) validate_expr(**n.predicate);
                validate_expr(*n.projection);
                scope_ = std::move(saved);
            },
            [&](const Expr::Exists& n) {
                Scope saved = scope_;
                visit_each(*n.subquery, Overloaded{
                                            [&](const Pattern& pattern) {
                                                // The bare pattern form must bind its own variables
                                                // before it is validated; the full query form does
                                                // its own collecting.
                                                collect_pattern_bindings(pattern);
                                                validate_pattern(pattern);
                                            },
                                            [&](const Box<RegularQuery>& query) { validate_regular_query(*query); },
                                        });
                scope_ = std::move(saved);
            },
            [&](const Expr::CountSubquery& n) {
                // The scope is copied, not cleared, so the subquery can use outer variables.
                // Restoring it matters even when nothing new is bound: a WITH a AS b inside
                // replaces the scope, and without the copy the outer a would be lost afterwards.
                Scope saved = scope_;
                validate_regular_query(*n.query);
                scope_ = std::move(saved);
            },
            [&](const Expr::CollectSubquery& n) {
                Scope saved = scope_;
                validate_regular_query(*n.query);
                scope_ = std::move(saved);
            },
            [&](const Expr::MapProjection& n) {
                // Wrapping the name in a variable expression sends it through the usual unbound
                // check, including the exemption for grouped items, and places the finding at the
                // name. It is done once, before the items, however many keys they list.
                validate_expr(Expr{Expr::Variable{n.variable, n.variable_span}});
                for (const MapProjectionItem& item : n.items) {
                    visit_each(item, Overloaded{
                                         [&](const MapProjectionItem::Property& it) {
                                             // An item such as .name reads a key of the projected
                                             // variable, so it is held to that variable's labels
                                             // or types. If the variable is unbound this adds
                                             // nothing to the finding above.
                                             validate_property_access(n.variable, {&it.key, 1}, {&it.key_span, 1});
                                         },
                                         [&](const MapProjectionItem::Entry& it) { validate_expr(it.entry.value); },
                                         [&](const MapProjectionItem::Variable& it) {
                                             // A bare name in the projection is another variable
                                             // from the scope, not a key of the projected one, so
                                             // it is checked for being bound and not against the
                                             // schema.
                                             validate_expr(Expr{Expr::Variable{it.name, it.span}});
                                         },
                                         [](const MapProjectionItem::AllProperties&) {},
                                     });
                }
            },
            [&](const Expr::TypeCheck& n) { validate_expr(*n.target); },
            [&](const Expr::LabelCheck& n) {
                validate_expr(*n.target);
                // The labels get the same finding code as undeclared node labels in patterns, and
                // the spans let each finding point at its own label.
                check_unknown_labels<DiagnosticCode::UnknownNodeLabel>(n.labels, n.label_spans);
            },
            [](const Expr::Integer&) {},
            [](const Expr::Float&) {},
            [](const Expr::String&) {},
            [](const Expr::Boolean&) {},
            [](const Expr::Null&) {},
            [](const Expr::Parameter&) {},
            [](const Expr::CountStar&) {},
        });
}

}  // namespace graphvet
