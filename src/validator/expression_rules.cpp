#include "validator/expression_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/small_vector.hpp"
#include "parser/ast_walk.hpp"
#include "validator/functions.hpp"
#include "validator/suggest.hpp"
#include "validator/typed_keys.hpp"

namespace graphvet {
namespace {

// ------------------------------------------------------------- value types ----

// What a property can be read from.
constexpr TypeSet kHasProperties = kMap | kNode | kRel | kTemporal | kDuration | kPoint;
// What a node or relationship property can hold: never a node, a
// relationship, a path or a map.
constexpr TypeSet kPropertyValue = kBool | kNumber | kString | kList | kTemporal | kDuration | kPoint;

struct TypeName {
    TypeSet type;
    std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {kBool, "a boolean"},    {kInt, "an integer"},   {kFloat, "a float"},
    {kString, "a string"},   {kList, "a list"},      {kMap, "a map"},
    {kNode, "a node"},       {kRel, "a relationship"}, {kPath, "a path"},
    {kTemporal, "a temporal value"}, {kDuration, "a duration"}, {kPoint, "a point"},
};

// "an integer", "a string or a list", "a node, a relationship or a map".
std::string describe(TypeSet set) {
    std::vector<std::string_view> names;
    for (const TypeName& t : kTypeNames) {
        if (set & t.type) names.push_back(t.name);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

// An expression's possible types; `element` is what a list holds, when the
// expression is certainly a list.
struct Ty {
    TypeSet set = kAny;
    TypeSet element = kAny;
};
constexpr Ty kUnknown{};

// The type of a value that may come from either of two expressions (list
// elements, CASE branches), as Neo4j joins them: the same type stays, two
// numbers are a number, anything else is any type. `a` 0 is the start.
constexpr TypeSet join(TypeSet a, TypeSet b) {
    if (a == 0 || a == b) return b;
    if (((a | b) & ~kNumber) == 0) return kNumber;
    return kAny;
}

// ---------------------------------------------------------- tree helpers ----

template <class T>
struct IsQuantifier : std::false_type {};
template <QuantifierKind K>
struct IsQuantifier<QuantifierExpr<K>> : std::true_type {};

std::string_view quantifier_name(QuantifierKind kind) {
    switch (kind) {
        case QuantifierKind::All: return "all()";
        case QuantifierKind::Any: return "any()";
        case QuantifierKind::None: return "none()";
        case QuantifierKind::Single: return "single()";
    }
    return "a quantifier";
}

std::string_view operator_text(BinaryOp op) {
    switch (op) {
        case BinaryOp::Or: return "OR";
        case BinaryOp::Xor: return "XOR";
        case BinaryOp::And: return "AND";
        case BinaryOp::Eq: return "=";
        case BinaryOp::Neq: return "<>";
        case BinaryOp::Lt: return "<";
        case BinaryOp::Lte: return "<=";
        case BinaryOp::Gt: return ">";
        case BinaryOp::Gte: return ">=";
        case BinaryOp::RegexMatch: return "=~";
        case BinaryOp::In: return "IN";
        case BinaryOp::StartsWith: return "STARTS WITH";
        case BinaryOp::EndsWith: return "ENDS WITH";
        case BinaryOp::Contains: return "CONTAINS";
        case BinaryOp::Add: return "+";
        case BinaryOp::Sub: return "-";
        case BinaryOp::Mul: return "*";
        case BinaryOp::Div: return "/";
        case BinaryOp::Mod: return "%";
        case BinaryOp::Pow: return "^";
    }
    return "?";
}

// The names a comprehension, quantifier or REDUCE binds for its own
// sub-expressions (none for any other expression: a filter over the kinds,
// not a dispatch that each kind must answer).
std::pair<std::string_view, std::string_view> bound_names(const Expr& expr) {
    return std::visit(
        [](const auto& n) -> std::pair<std::string_view, std::string_view> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::ListComprehension> || IsQuantifier<T>::value) {
                return {n.variable, {}};
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                return {n.accumulator, n.variable};
            } else {
                return {};
            }
        },
        expr.node);
}

// The built-in function `name` (any letter case) names, if any.
const FunctionInfo* builtin(std::string_view name) { return find_function_named(name, Dialect::Neo4j); }

// The aggregate's name when `expr` itself is an aggregate call.
std::optional<std::string_view> aggregate_name(const Expr& expr) {
    if (expr.is<Expr::CountStar>()) return "count";
    if (const auto* call = expr.get_if<Expr::FunctionCall>()) {
        const FunctionInfo* f = builtin(call->name);
        if (f != nullptr && f->aggregate) return call->name;
    }
    return std::nullopt;
}

// The first aggregate in `expr`, if any: outside subqueries, and of a list
// iteration only in the list it runs over (an aggregate in its body is an
// error of its own).
std::optional<std::string_view> first_aggregate(const Expr& expr, std::size_t depth = 0) {
    if (depth > kMaxNesting) return std::nullopt;
    if (auto name = aggregate_name(expr)) return name;
    std::optional<std::string_view> found;
    const auto look = [&](const Expr& child) {
        if (!found) found = first_aggregate(child, depth + 1);
    };
    if (const auto* c = expr.get_if<Expr::ListComprehension>()) {
        look(*c->list);
    } else if (const auto* r = expr.get_if<Expr::Reduce>()) {
        look(*r->init);
        look(*r->list);
    } else if (!bound_names(expr).first.empty()) {  // a quantifier
        std::visit(
            [&](const auto& n) {
                if constexpr (IsQuantifier<std::decay_t<decltype(n)>>::value) look(*n.list);
            },
            expr.node);
    } else {
        for_each_child(expr, look);
    }
    return found;
}

// The magnitude of an integer literal as written (decimal, 0x hex or 0o
// octal, "_" separators allowed), saturated just past 2^64; none for text
// this reading does not know.
std::optional<unsigned __int128> literal_magnitude(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
        base = 8;
        text.remove_prefix(2);
    }
    constexpr unsigned __int128 kCap = static_cast<unsigned __int128>(1) << 65;
    unsigned __int128 value = 0;
    bool any = false;
    for (char c : text) {
        if (c == '_') continue;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        any = true;
        value = value * base + digit;
        if (value > kCap) value = kCap;
    }
    if (!any) return std::nullopt;
    return value;
}

// --------------------------------------------------------------- checker ----

class Checker {
public:
    Checker(std::string_view source, DiagnosticLog& log, const Schema* schema)
        : source_(source), log_(log), typed_(schema, source, log) {
        entities_.reserve(16);
    }

    void query(const CypherQuery& q) {
        std::visit(Overloaded{[&](const RegularQuery& r) { regular(r); },
                              [&](const ProcedureCall& c) { procedure(c); }},
                   q.node);
    }

private:
    // Where an expression stands, for the aggregate rules.
    struct Context {
        std::string_view aggregate;  // the aggregate whose arguments these are
        std::string_view iteration;  // the list iteration whose body this is
        std::string_view procedure;  // the procedure whose arguments these are
    };
    struct Local {
        std::string_view name;
        TypeSet type;
        // A node, relationship, path or list of relationships from a
        // pattern, whose kind the variable-kind rule follows.
        bool graph_kind = false;
        // The labels or relationship types the query gave a node or
        // relationship, for the rules about typed keys.
        TypedKeys::Owner owner{};
    };

    void error(DiagnosticMessage message, std::optional<SourceSpan> span = std::nullopt,
               std::optional<Suggestion> suggestion = std::nullopt) {
        log_.push_error(std::move(message), std::move(suggestion), span);
    }

    // ------------------------------------------------------- queries ----

    // A nested query sees none of the enclosing expression's context.
    void nested(const RegularQuery& q) {
        NestingGuard nest(depth_);
        if (!nest.ok()) return;
        const Context saved = context_;
        std::vector<Local> locals;
        locals.swap(locals_);
        const std::size_t outer = entities_.size();
        context_ = {};
        regular(q);
        locals_.swap(locals);
        entities_.resize(std::min(outer, entities_.size()));
        context_ = saved;
    }

    void regular(const RegularQuery& q) {
        // Each branch of a UNION starts from what the enclosing query binds.
        const std::vector<Local> outer = entities_;
        single(q.first);
        for (const UnionPart& u : q.unions) {
            entities_ = outer;
            single(u.query);
        }
        entities_ = outer;
    }

    void single(const SingleQuery& q) {
        std::visit(Overloaded{
                       [&](const SinglePartQuery& p) {
                           segment(p.reading_clauses, p.updating_clauses);
                           if (p.return_clause) projection(*p.return_clause);
                       },
                       [&](const MultiPartQuery& m) {
                           for (const QueryPart& part : m.parts) {
                               segment(part.reading_clauses, part.updating_clauses);
                               projection(part.with_clause);
                           }
                           segment(m.reading_clauses, m.updating_clauses);
                           if (m.return_clause) projection(*m.return_clause);
                       },
                   },
                   q.node);
    }

    void segment(const AstList<ReadingClause>& reading, const AstList<UpdatingClause>& updating) {
        for (const ReadingClause& c : reading) reading_clause(c);
        for (const UpdatingClause& c : updating) updating_clause(c);
    }

    void reading_clause(const ReadingClause& c) {
        std::visit(Overloaded{
                       [&](const ReadingClause::Match& m) {
                           pattern(m.pattern);
                           bind(m.pattern);
                           if (m.where_expr) expr(*m.where_expr);
                           if (typed_.active()) typed_match(m);
                       },
                       [&](const ReadingClause::Unwind& u) {
                           const Ty list = expr(u.expression);
                           entities_.push_back({u.variable, list.set == kList ? list.element : kAny});
                       },
                       [&](const ReadingClause::LoadCsv& l) {
                           expr(l.source);
                           // A row is a map keyed by the header line, else a list of strings.
                           entities_.push_back({l.variable, l.headers ? kMap : kList});
                       },
                       [&](const ReadingClause::Call& call) {
                           procedure(call.call);
                           for (const YieldItem& y : call.call.yield_items) entities_.push_back({y.variable, kAny});
                       },
                       [&](const ReadingClause::CallSubquery& sub) {
                           nested(*sub.query);
                           // What it returns is not followed here: forget
                           // what the names were.
                           entities_.clear();
                       },
                   },
                   c.node);
    }

    void updating_clause(const UpdatingClause& c) {
        NestingGuard nest(depth_);
        if (!nest.ok()) return;
        std::visit(Overloaded{
                       [&](const UpdatingClause::Create& create) {
                           pattern(create.pattern);
                           bind(create.pattern);
                       },
                       [&](const UpdatingClause::Merge& merge) {
                           element(merge.pattern_part.element);
                           bind(merge.pattern_part);
                           for (const auto& items : merge.on_match) set_items(items);
                           for (const auto& items : merge.on_create) set_items(items);
                       },
                       [&](const UpdatingClause::Set& set) { set_items(set.items); },
                       [](const UpdatingClause::Remove&) {},
                       [&](const UpdatingClause::Delete& del) {
                           for (const Expr& e : del.expressions) expr(e);
                       },
                       [&](const UpdatingClause::Foreach& each) {
                           expr(each.list);
                           entities_.push_back({each.variable, kAny});
                           for (const UpdatingClause& inner : each.clauses) updating_clause(inner);
                           entities_.pop_back();
                       },
                   },
                   c.node);
    }

    void set_items(const AstList<SetItem>& items) {
        for (const SetItem& item : items) {
            std::visit(Overloaded{
                           [&](const SetItem::Property& p) { expr(p.value); },
                           [&](const SetItem::ReplaceProperties& p) { expr(p.value); },
                           [&](const SetItem::MergeProperties& p) { expr(p.value); },
                           [](const SetItem::Labels&) {},
                       },
                       item.node);
        }
    }

    void procedure(const ProcedureCall& call) {
        const Context saved = context_;
        context_.procedure = call.procedure_name;
        for (const Expr& arg : call.args) expr(arg);
        context_ = saved;
    }

    // ------------------------------------------------------ patterns ----

    // `clause` names a clause whose patterns may not take a parameter as
    // their properties (MATCH, MERGE); empty where they may.
    void pattern(const Pattern& parts) {
        for (const PatternPart& part : parts) element(part.element);
    }

    // What a variable bound outside expressions holds, if known.
    const Local* entity(std::string_view name) const {
        for (const Local& local : locals_) {
            if (local.name == name) return nullptr;  // hidden by an iteration variable
        }
        for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) {
            if (it->name == name) return &*it;
        }
        return nullptr;
    }

    // The names a reading or writing pattern binds, with what they hold.
    void bind(const Pattern& parts) {
        for (const PatternPart& part : parts) bind(part);
    }
    void bind(const PatternPart& part) {
        const auto node = [&](const NodePattern& n) {
            if (!n.variable) return;
            // A node written again without labels keeps those it was given.
            TypedKeys::Owner owner{n.labels, n.label_spans, false};
            if (n.labels.empty()) {
                if (const Local* before = entity(*n.variable); before != nullptr && !before->owner.relationship)
                    owner = before->owner;
            }
            entities_.push_back({*n.variable, kNode, true, owner});
        };
        node(part.element.start);
        for (const PatternStep& step : part.element.chain) {
            const RelationshipPattern& r = step.relationship;
            if (r.variable) {
                TypedKeys::Owner owner{};
                if (!r.var_length) owner = {r.rel_types, r.rel_type_spans, true};
                entities_.push_back({*r.variable, r.var_length ? kList : kRel, true, owner});
            }
            node(step.node);
        }
        if (part.variable) entities_.push_back({*part.variable, kPath, true});
    }

    // The rules about typed keys over a MATCH: its WHERE and its property maps.
    void typed_match(const ReadingClause::Match& m) {
        const std::string_view clause = m.short_form ? "pattern" : m.optional ? "OPTIONAL MATCH" : "MATCH";
        if (m.where_expr) typed_.where(*m.where_expr, clause, owner_of());
        for (const PatternPart& part : m.pattern) {
            const NodePattern& start = part.element.start;
            typed_.pattern_map(start.properties, {start.labels, start.label_spans, false}, clause);
            for (const PatternStep& step : part.element.chain) {
                const RelationshipPattern& r = step.relationship;
                if (!r.var_length) typed_.pattern_map(r.properties, {r.rel_types, r.rel_type_spans, true}, clause);
                typed_.pattern_map(step.node.properties, {step.node.labels, step.node.label_spans, false}, clause);
            }
        }
    }

    // What a variable in scope holds, for the rules about typed keys.
    TypedKeys::OwnerOf owner_of() const {
        return [this](std::string_view name) -> std::optional<TypedKeys::Owner> {
            const Local* e = entity(name);
            if (e == nullptr || e->owner.names.empty()) return std::nullopt;
            return e->owner;
        };
    }

    void element(const PatternElement& e) {
        properties(e.start.properties);
        for (const PatternStep& step : e.chain) {
            properties(step.relationship.properties);
            properties(step.node.properties);
            colon_between_types(step.relationship);
        }
    }

    // [:A|:B] still runs in Neo4j 5, deprecated: [:A|B] says the same.
    void colon_between_types(const RelationshipPattern& r) {
        const auto& spans = r.rel_type_spans;
        if (spans.size() < 2 || spans.size() != r.rel_types.size() || spans.back().end > source_.size()) return;
        bool colon = false;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            const std::string_view between = source_.substr(spans[i - 1].end, spans[i].start - spans[i - 1].end);
            if (between.find_first_not_of(" \t\r\n|:") != std::string_view::npos) return;  // !, &, ( ...: no plain list
            colon = colon || between.find(':') != std::string_view::npos;
        }
        if (!colon || spans.front().start == 0) return;
        const SourceSpan whole{spans.front().start - 1, spans.back().end};  // from the first ":"
        std::string replacement = ":";
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (i > 0) replacement += '|';
            replacement += source_.substr(spans[i].start, spans[i].size());
        }
        log_.push_warning(make_message<DiagnosticCode::DeprecatedSyntax>(source_.substr(whole.start, whole.size()),
                                                                         replacement), whole);
    }

    void properties(const std::optional<MapOrParam>& props) {
        if (!props) return;
        std::visit(Overloaded{
                       [&](const MapOrParam::Map& m) {
                           for (const MapEntry& entry : m.entries) expr(entry.value);
                       },
                       [](const MapOrParam::Param&) {},  // the scope pass judges parameter maps
                   },
                   props->node);
    }

    // --------------------------------------------------- projections ----

    // The grouping keys of an aggregating projection, gathered once.
    struct Grouping {
        std::unordered_set<std::string_view> variables;   // items that are a variable
        std::unordered_set<std::string> properties;        // items "v.key": variable, NUL, key
        std::unordered_set<std::string_view> aliases;      // every item's alias
        std::unordered_set<std::string_view> mentioned;    // variables the grouping items use
    };

    static std::string property_key(std::string_view variable, std::string_view key) {
        std::string out(variable);
        out.push_back('\0');
        out.append(key);
        return out;
    }

    // Adds the variables `e` uses (outside subqueries) to `into`.
    static void collect_variables(const Expr& e, std::unordered_set<std::string_view>& into, std::size_t depth = 0) {
        if (depth > kMaxNesting) return;
        if (const auto* var = e.get_if<Expr::Variable>()) {
            into.insert(var->name);
            return;
        }
        for_each_child(e, [&](const Expr& child) { collect_variables(child, into, depth + 1); });
    }

    using Flags = SmallVector<bool, 16>;

    static Grouping grouping(const ReturnItems& items, const Flags& aggregates) {
        Grouping g;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ReturnItem& item = items[i];
            if (item.alias) g.aliases.insert(*item.alias);
            if (aggregates[i]) continue;
            if (const auto* v = item.expression.get_if<Expr::Variable>()) {
                g.variables.insert(v->name);
            } else if (const auto* p = item.expression.get_if<Expr::Property>()) {
                if (const auto* o = p->target->get_if<Expr::Variable>()) g.properties.insert(property_key(o->name, p->key));
            }
            collect_variables(item.expression, g.mentioned);
        }
        return g;
    }

    template <class Clause>
    void projection(const Clause& clause) {
        constexpr bool is_with = std::is_same_v<Clause, WithClause>;
        const std::string_view keyword = is_with ? "WITH" : "RETURN";
        Flags aggregates;
        aggregates.reserve(clause.items.size());
        bool aggregating = false;
        std::vector<Local> projected;
        projected.reserve(clause.items.size());
        for (const ReturnItem& item : clause.items) {
            const Ty t = expr(item.expression);
            aggregates.push_back(first_aggregate(item.expression).has_value());
            aggregating = aggregating || aggregates.back();
            // A name carries its value's types on.
            if (const AstString* name = item.projected_name()) {
                const auto* var = item.expression.get_if<Expr::Variable>();
                const Local* from = var != nullptr ? entity(var->name) : nullptr;
                projected.push_back({*name, t.set, from != nullptr && from->graph_kind,
                                     from != nullptr ? from->owner : TypedKeys::Owner{}});
            }
        }
        // ORDER BY and WHERE see the projected names over the earlier ones.
        if (!clause.items.empty()) entities_.insert(entities_.end(), projected.begin(), projected.end());
        std::optional<Grouping> keys;
        if (aggregating) {
            keys = grouping(clause.items, aggregates);
            for (std::size_t i = 0; i < clause.items.size(); ++i) {
                if (aggregates[i]) ungrouped(clause.items[i].expression, *keys, false, keyword);
            }
        }
        if (clause.order_by) {
            for (const SortItem& sort : *clause.order_by) {
                expr(sort.expression);
                const auto aggregate = first_aggregate(sort.expression);
                if (!aggregate) continue;
                if (keys) {
                    ungrouped(sort.expression, *keys, true, "ORDER BY");
                } else if (!clause.items.empty()) {  // empty: "*", whose columns are unknown here
                    error(make_message<DiagnosticCode::AggregateInOrderByWithoutGrouping>(*aggregate, keyword));
                }
            }
        }
        if (clause.skip) pagination(*clause.skip, "SKIP");
        if (clause.limit) pagination(*clause.limit, "LIMIT");
        if constexpr (is_with) {
            if (clause.where_expr) {
                expr(*clause.where_expr);
                // WHERE filters the projected rows one at a time: there is no
                // group for an aggregate to range over.
                if (first_aggregate(*clause.where_expr)) {
                    error(make_message<DiagnosticCode::AggregateInForbiddenContext>("WITH WHERE"));
                }
                if (typed_.active()) typed_.where(*clause.where_expr, "WITH", owner_of());
            }
        }
        if (!clause.items.empty()) entities_ = std::move(projected);
    }

    // Whether `e` is a grouping key: a projected variable or property of a
    // variable, or (for sort keys) a projected alias.
    static bool is_grouping_key(const Expr& e, const Grouping& keys, bool aliases) {
        if (const auto* var = e.get_if<Expr::Variable>()) {
            return keys.variables.contains(var->name) || (aliases && keys.aliases.contains(var->name));
        }
        if (const auto* prop = e.get_if<Expr::Property>()) {
            const auto* owner = prop->target->get_if<Expr::Variable>();
            return owner != nullptr && !keys.properties.empty() &&
                   keys.properties.contains(property_key(owner->name, prop->key));
        }
        return false;
    }

    // Reports the first variable that `e` uses outside its aggregates and
    // that is no grouping key. A sort key (`aliases`) may also name the
    // projected aliases; there only a variable that a grouping item uses is
    // reported (any other is out of scope, which is another finding).
    void ungrouped(const Expr& e, const Grouping& keys, bool aliases, std::string_view where) {
        const Expr::Variable* found = first_free_variable(
            e, [&](const Expr& x) { return aggregate_name(x) || is_grouping_key(x, keys, aliases); },
            [&](const Expr::Variable& var) {
                // In an item, another item's alias is not in scope yet, which
                // is another finding.
                return aliases ? keys.mentioned.contains(var.name) : !keys.aliases.contains(var.name);
            });
        if (found != nullptr) error(make_message<DiagnosticCode::AmbiguousAggregation>(found->name, where),
                                    place(found->span));
    }

    // The first variable of `e` that `accept` takes, leaving out the names
    // its own comprehensions bind and every subtree `skip` takes; a pattern
    // comprehension binds names of its own and is left out whole.
    template <class Skip, class Accept>
    static const Expr::Variable* first_free_variable(const Expr& e, const Skip& skip, const Accept& accept) {
        std::vector<std::string_view> locals;
        const Expr::Variable* found = nullptr;
        const auto walk = [&](const auto& self, const Expr& x, std::size_t depth) -> void {
            if (found != nullptr || depth > kMaxNesting) return;
            if (skip(x) || x.is<Expr::PatternComprehension>()) return;
            if (const auto* var = x.get_if<Expr::Variable>()) {
                for (std::string_view l : locals) {
                    if (l == var->name) return;
                }
                if (accept(*var)) found = var;
                return;
            }
            const auto [a, b] = bound_names(x);
            const std::size_t mark = locals.size();
            if (!a.empty()) locals.push_back(a);
            if (!b.empty()) locals.push_back(b);
            for_each_child(x, [&](const Expr& child) { self(self, child, depth + 1); });
            locals.resize(mark);
        };
        walk(walk, e, 0);
        return found;
    }

    void pagination(const Expr& e, std::string_view keyword) {
        expr(e);
        if (const auto* neg = e.get_if<Expr::Neg>()) {
            if (const auto* i = neg->operand->get_if<Expr::Integer>(); i && i->value != 0) {
                error(make_message<DiagnosticCode::NegativePagination>(keyword, "-" + std::to_string(i->value)));
                return;
            }
        }
        // Variables of the query; those of a comprehension are its own.
        const Expr::Variable* found = first_free_variable(
            e, [](const Expr&) { return false; }, [](const Expr::Variable&) { return true; });
        if (found != nullptr) error(make_message<DiagnosticCode::NonConstantPagination>(keyword, found->name),
                                    place(found->span));
    }

    // --------------------------------------------------- expressions ----

    // Checks `e` and returns the types it may have.
    Ty expr(const Expr& e) {
        NestingGuard nest(depth_);
        if (!nest.ok()) return kUnknown;
        return std::visit(
            Overloaded{
                [&](const Expr::Integer& n) -> Ty {
                    integer(n, false);
                    return {kInt};
                },
                [&](const Expr::Float& n) -> Ty {
                    if (std::isinf(n.value)) error(make_message<DiagnosticCode::FloatOverflow>());
                    return {kFloat};
                },
                [](const Expr::String&) -> Ty { return {kString}; },
                [](const Expr::Boolean&) -> Ty { return {kBool}; },
                [](const Expr::Null&) -> Ty { return kUnknown; },
                [](const Expr::Parameter&) -> Ty { return kUnknown; },
                [&](const Expr::List& n) -> Ty {
                    TypeSet element = 0;
                    for (const Expr& item : n.items) element = join(element, expr(item).set);
                    return {kList, element == 0 ? kAny : element};
                },
                [&](const Expr::Map& n) -> Ty {
                    for (const MapEntry& entry : n.entries) expr(entry.value);
                    return {kMap};
                },
                [&](const Expr::Variable& n) -> Ty {
                    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
                        if (it->name == n.name) return {it->type};
                    }
                    if (const Local* e = entity(n.name)) return {e->type};
                    return kUnknown;
                },
                [&](const Expr::Property& n) -> Ty {
                    const Ty target = expr(*n.target);
                    // A pattern's path or relationship list is the variable-kind rule's.
                    const auto* var = n.target->get_if<Expr::Variable>();
                    const Local* from = var != nullptr ? entity(var->name) : nullptr;
                    if ((target.set & kHasProperties) == 0 && (from == nullptr || !from->graph_kind)) {
                        error(make_message<DiagnosticCode::PropertyOfNonMap>(n.key, describe(target.set)),
                              place(n.key_span));
                    }
                    if ((target.set & ~(kNode | kRel)) == 0) return {kPropertyValue};
                    return kUnknown;
                },
                [&](const Expr::Subscript& n) -> Ty {
                    const Ty target = expr(*n.target);
                    expr(*n.index);
                    if (target.set == kList) return {target.element};
                    return kUnknown;
                },
                [&](const Expr::Slice& n) -> Ty {
                    const Ty target = expr(*n.target);
                    if (n.start) expr(**n.start);
                    if (n.end) expr(**n.end);
                    if (target.set == kList) return target;
                    return kUnknown;
                },
                [&]<BinaryOp Op>(const BinaryExpr<Op>& n) -> Ty { return binary(Op, *n.left, *n.right); },
                [&](const Expr::Not& n) -> Ty {
                    operand(expr(*n.operand), kBool, "NOT", "its operand");
                    return {kBool};
                },
                [&](const Expr::IsNull& n) -> Ty {
                    expr(*n.operand);
                    return {kBool};
                },
                [&](const Expr::IsNotNull& n) -> Ty {
                    expr(*n.operand);
                    return {kBool};
                },
                [&](const Expr::Neg& n) -> Ty {
                    Ty t;
                    if (const auto* i = n.operand->get_if<Expr::Integer>()) {
                        integer(*i, true);
                        t = {kInt};
                    } else {
                        t = expr(*n.operand);
                    }
                    operand(t, kNumber | kDuration, "-", "its operand");
                    const TypeSet result = t.set & (kNumber | kDuration);
                    return {result == 0 ? kAny : result};
                },
                [&](const Expr::FunctionCall& n) -> Ty { return call(n); },
                [&](const Expr::CountStar&) -> Ty {
                    aggregate_here("count", std::nullopt);
                    return {kInt};
                },
                [&](const Expr::Case& n) -> Ty {
                    if (n.subject) expr(**n.subject);
                    TypeSet result = 0;
                    for (const CaseAlternative& alt : n.alternatives) {
                        expr(alt.when);
                        result = join(result, expr(alt.then).set);
                    }
                    result = join(result, n.else_expr ? expr(**n.else_expr).set : kAny);
                    return {result};
                },
                [&](const Expr::ListComprehension& n) -> Ty {
                    const Ty list = expr(*n.list);
                    const TypeSet element = list.set == kList ? list.element : kAny;
                    const Context saved = context_;
                    context_.iteration = "a list comprehension";
                    locals_.push_back({n.variable, element});
                    if (n.predicate) expr(**n.predicate);
                    const TypeSet projected = n.projection ? expr(**n.projection).set : element;
                    locals_.pop_back();
                    context_ = saved;
                    return {kList, projected};
                },
                [&]<QuantifierKind K>(const QuantifierExpr<K>& n) -> Ty {
                    const Ty list = expr(*n.list);
                    const Context saved = context_;
                    context_.iteration = quantifier_name(K);
                    locals_.push_back({n.variable, list.set == kList ? list.element : kAny});
                    if (n.predicate) expr(**n.predicate);
                    locals_.pop_back();
                    context_ = saved;
                    return {kBool};
                },
                [&](const Expr::Reduce& n) -> Ty {
                    expr(*n.init);
                    const Ty list = expr(*n.list);
                    const Context saved = context_;
                    context_.iteration = "reduce()";
                    locals_.push_back({n.accumulator, kAny});
                    locals_.push_back({n.variable, list.set == kList ? list.element : kAny});
                    expr(*n.expression);
                    locals_.pop_back();
                    locals_.pop_back();
                    context_ = saved;
                    return kUnknown;
                },
                [&](const Expr::ShortestPath& n) -> Ty {
                    element(*n.pattern);
                    return {kPath};
                },
                [&](const Expr::PatternComprehension& n) -> Ty {
                    // Its own scope: the pattern's variables may shadow ours.
                    const Context saved = context_;
                    std::vector<Local> locals;
                    locals.swap(locals_);
                    context_ = {};
                    element(*n.pattern);
                    if (n.predicate) expr(**n.predicate);
                    const TypeSet projected = expr(*n.projection).set;
                    locals_.swap(locals);
                    context_ = saved;
                    return {kList, projected};
                },
                [&](const Expr::Exists& n) -> Ty {
                    // A pattern standing as an expression is typed by the
                    // rules about pattern expressions, not here.
                    return std::visit(Overloaded{
                                          [&](const Pattern& p) -> Ty {
                                              const Context saved = context_;
                                              context_ = {};
                                              pattern(p);
                                              context_ = saved;
                                              return kUnknown;
                                          },
                                          [&](const Box<RegularQuery>& q) -> Ty {
                                              nested(*q);
                                              return {kBool};
                                          },
                                      },
                                      n.subquery->node);
                },
                [&](const Expr::CountSubquery& n) -> Ty {
                    nested(*n.query);
                    return {kInt};
                },
                [&](const Expr::CollectSubquery& n) -> Ty {
                    nested(*n.query);
                    return {kList};
                },
                [&](const Expr::LabelCheck& n) -> Ty {
                    expr(*n.target);
                    return {kBool};
                },
                [&](const Expr::TypeCheck& n) -> Ty {
                    expr(*n.target);
                    return {kBool};
                },
                [&](const Expr::MapProjection& n) -> Ty {
                    for (const MapProjectionItem& item : n.items) {
                        std::visit(Overloaded{
                                       [](const MapProjectionItem::AllProperties&) {},
                                       [](const MapProjectionItem::Property&) {},
                                       [&](const MapProjectionItem::Entry& entry) { expr(entry.entry.value); },
                                       [](const MapProjectionItem::Variable&) {},
                                   },
                                   item.node);
                    }
                    return {kMap};
                },
            },
            e.node);
    }

    // E731 when none of the operand's types is allowed.
    void operand(const Ty& t, TypeSet allowed, std::string_view op, std::string_view side) {
        if ((t.set & allowed) == 0) {
            error(make_message<DiagnosticCode::OperandTypeMismatch>(op, describe(allowed), side, describe(t.set)));
        }
    }

    // What `x + y` gives for one type on each side; 0 when Neo4j refuses it.
    static TypeSet add_result(TypeSet x, TypeSet y) {
        if (x == kList || y == kList) return kList;
        if ((x & kNumber) && (y & kNumber)) return x == kInt && y == kInt ? kInt : kFloat;
        // A string takes any scalar on the other side.
        constexpr TypeSet kScalar = kBool | kNumber | kString | kTemporal | kDuration | kPoint;
        if ((x == kString && (y & kScalar)) || (y == kString && (x & kScalar))) return kString;
        if ((x == kTemporal && y == kDuration) || (x == kDuration && y == kTemporal)) return kTemporal;
        if (x == kDuration && y == kDuration) return kDuration;
        return 0;
    }

    Ty binary(BinaryOp op, const Expr& left, const Expr& right) {
        const Ty l = expr(left);
        const Ty r = expr(right);
        const std::string_view text = operator_text(op);
        const auto numeric = [&](TypeSet left_allowed, TypeSet right_allowed) -> Ty {
            operand(l, left_allowed, text, "its left operand");
            operand(r, right_allowed, text, "its right operand");
            if ((l.set | r.set) & ~kNumber) return {kNumber | kTemporal | kDuration};
            if (op == BinaryOp::Pow) return {kFloat};
            return {l.set == kInt && r.set == kInt ? kInt : kNumber};
        };
        switch (op) {
            case BinaryOp::Or:
            case BinaryOp::Xor:
            case BinaryOp::And:
                operand(l, kBool, text, "its left operand");
                operand(r, kBool, text, "its right operand");
                return {kBool};
            case BinaryOp::Eq:
            case BinaryOp::Neq:
            case BinaryOp::Lt:
            case BinaryOp::Lte:
            case BinaryOp::Gt:
            case BinaryOp::Gte:
                return {kBool};
            case BinaryOp::RegexMatch:
            case BinaryOp::StartsWith:
            case BinaryOp::EndsWith:
            case BinaryOp::Contains:
                // Neo4j compiles these whatever the operands (a wrong type
                // gives null when the query runs).
                return {kBool};
            case BinaryOp::In:
                operand(r, kList, text, "its right operand");
                return {kBool};
            case BinaryOp::Add: {
                if (l.set == kAny || r.set == kAny) return kUnknown;
                TypeSet result = 0;
                for (const TypeName& x : kTypeNames) {
                    if (!(l.set & x.type)) continue;
                    for (const TypeName& y : kTypeNames) {
                        if (r.set & y.type) result |= add_result(x.type, y.type);
                    }
                }
                if (result == 0) {
                    error(make_message<DiagnosticCode::OperandTypeMismatch>(
                        text, "numbers, strings, lists, or a temporal value and a duration", "its operands",
                        describe(l.set) + " and " + describe(r.set)));
                    return kUnknown;
                }
                return {result};
            }
            case BinaryOp::Sub: return numeric(kNumber | kTemporal | kDuration, kNumber | kDuration);
            case BinaryOp::Mul: return numeric(kNumber | kDuration, kNumber | kDuration);
            case BinaryOp::Div: return numeric(kNumber | kDuration, kNumber);
            case BinaryOp::Mod:
            case BinaryOp::Pow: return numeric(kNumber, kNumber);
        }
        return kUnknown;
    }

    // E739 for an integer literal out of range; `negated` when a minus sign
    // stands before it, which lets it reach -2^63.
    void integer(const Expr::Integer& n, bool negated) {
        if (n.value != 0 || n.span.empty() || n.span.end > source_.size()) return;
        const std::string_view text = source_.substr(n.span.start, n.span.size());
        const auto magnitude = literal_magnitude(text);
        if (!magnitude) return;
        const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (negated ? 0 : 1);
        if (*magnitude > limit) {
            error(make_message<DiagnosticCode::IntegerOverflow>(negated ? "-" + std::string(text) : std::string(text)),
                  place(n.span));
        }
    }

    // The aggregate rules at an aggregate call.
    void aggregate_here(std::string_view name, std::optional<SourceSpan> span) {
        if (!context_.aggregate.empty()) {
            error(make_message<DiagnosticCode::NestedAggregate>(name, context_.aggregate), span);
        } else if (!context_.iteration.empty()) {
            error(make_message<DiagnosticCode::AggregateInListIteration>(name, context_.iteration), span);
        } else if (!context_.procedure.empty()) {
            error(make_message<DiagnosticCode::AggregateInProcedureArgument>(name, context_.procedure), span);
        }
    }

    Ty call(const Expr::FunctionCall& n) {
        const FunctionInfo* f = builtin(n.name);
        const std::optional<SourceSpan> span = place(n.name_span);
        if (f == nullptr) {
            if (n.name.view().find('.') == std::string_view::npos) unknown_function(n, to_lowercase(n.name), span);
            for (const Expr& arg : n.args) expr(arg);
            return kUnknown;
        }
        if (f->name == "exists" && n.args.size() == 1 && n.args[0].is<Expr::Property>()) removed_exists(n);
        if (f->name == "point" && n.args.size() == 1) point_map(n, span);
        const Context saved = context_;
        if (f->aggregate) {
            aggregate_here(n.name, span);
            context_.aggregate = n.name;
        } else if (f->name == "rand" && !context_.aggregate.empty()) {
            error(make_message<DiagnosticCode::NonDeterministicAggregateArg>(context_.aggregate, n.name), span);
        }
        Ty first = kUnknown;
        for (std::size_t i = 0; i < n.args.size(); ++i) {
            const Ty t = expr(n.args[i]);
            if (i == 0) first = t;
            // A string given to a numeric aggregate has its own finding.
            if (f->numeric_aggregate && n.args[i].is<Expr::String>()) continue;
            const TypeSet allowed = f->arguments.at(i);
            if ((t.set & allowed) == 0 && !(i == 0 && kind_judged(*f, n.args[i]))) {
                error(make_message<DiagnosticCode::ArgumentTypeMismatch>(n.name, describe(allowed),
                                                                         std::to_string(i + 1), describe(t.set)), span,
                      f->name == "length" ? size_for_length(n, t.set) : std::nullopt);
            }
        }
        context_ = saved;
        if (f->result.element_of_first) return {first.set == kList ? first.element : kAny};
        if ((f->name == "tail" || f->name == "reverse") && first.set == kList) return first;  // keeps the elements
        return {f->result.set};
    }

    // A point is given by cartesian (x, y) or geographic (latitude,
    // longitude) coordinates; a map literal with neither pair describes none.
    void point_map(const Expr::FunctionCall& n, std::optional<SourceSpan> span) {
        const auto* map = n.args[0].get_if<Expr::Map>();
        if (map == nullptr) return;
        bool x = false, y = false, latitude = false, longitude = false;
        std::string keys;
        for (const MapEntry& entry : map->entries) {
            const std::string key = to_lowercase(schema_name(entry.key));
            x = x || key == "x";
            y = y || key == "y";
            latitude = latitude || key == "latitude";
            longitude = longitude || key == "longitude";
            keys += keys.empty() ? "'" : ", '";
            keys += schema_name(entry.key);
            keys += '\'';
        }
        if ((x && y) || (latitude && longitude)) return;
        error(make_message<DiagnosticCode::ArgumentTypeMismatch>(
                  n.name, "a map with x and y or with latitude and longitude", "1",
                  keys.empty() ? "an empty map" : "a map with keys " + keys),
              span);
    }

    // exists(n.prop) is gone since Neo4j 5: n.prop IS NOT NULL says it.
    void removed_exists(const Expr::FunctionCall& n) {
        const SourceSpan name = n.name_span;
        const auto call = name.empty() ? std::nullopt : call_text(source_, name.end);
        if (!call) return;
        const std::string_view inner = call_arguments(source_, *call);
        const SourceSpan whole{name.start, static_cast<std::uint32_t>(call->close + 1)};
        const std::string_view written = source_.substr(whole.start, whole.size());
        const std::string replacement = std::string(inner) + " IS NOT NULL";
        Suggestion fix{std::string(written), replacement, fill_template("Replace {} with {}", {written, replacement})};
        error(make_message<DiagnosticCode::RemovedSyntax>(written, replacement), whole, std::move(fix));
    }

    // Whether the variable-kind rule judges this first argument: a pattern's
    // variable given to one of the functions it knows.
    bool kind_judged(const FunctionInfo& f, const Expr& argument) const {
        const auto* var = argument.get_if<Expr::Variable>();
        if (var == nullptr || f.kind_expected.empty()) return false;
        const Local* e = entity(var->name);
        return e != nullptr && e->graph_kind;
    }

    // length() takes only a path since Neo4j 5; the length of a string or a
    // list is size().
    static std::optional<Suggestion> size_for_length(const Expr::FunctionCall& n, TypeSet argument) {
        if ((argument & (kString | kList)) == 0 || n.name_span.size() != n.name.size()) return std::nullopt;
        return Suggestion{n.name.str(), "size", fill_template("Replace function '{}' with '{}'", {n.name, "size"})};
    }

    void unknown_function(const Expr::FunctionCall& n, const std::string& lowered, std::optional<SourceSpan> span) {
        static const std::vector<std::string> names = [] {
            std::vector<std::string> out;
            for (const FunctionInfo& f : function_table()) {
                // The grammar reads "null", "true" and "false" as literals
                // even when a name goes on (nullIf), so a fix to such a name
                // would not parse.
                const std::string_view n = f.name;
                if (n.starts_with("null") || n.starts_with("true") || n.starts_with("false")) continue;
                out.emplace_back(n);
            }
            std::sort(out.begin(), out.end());
            return out;
        }();
        // Short names are close to too many others to guess from.
        auto match = lowered.size() >= 4 ? closest_match(lowered, names) : std::nullopt;
        if (match && match->front() != lowered.front()) match.reset();
        std::optional<Suggestion> suggestion;
        if (match && n.name_span.size() == n.name.size()) {
            suggestion = Suggestion{n.name.str(), *match, fill_template("Replace function '{}' with '{}'", {n.name, *match})};
        }
        error(make_message<DiagnosticCode::UnknownBuiltinFunction>(n.name,
                                                                   match ? ", did you mean " + *match + "()?" : ""),
              span, std::move(suggestion));
    }

    std::string_view source_;
    DiagnosticLog& log_;
    TypedKeys typed_;
    Context context_;
    std::vector<Local> locals_;
    // Variables bound by patterns, UNWIND, YIELD and projections in scope,
    // innermost last; a later entry hides an earlier one of the same name.
    std::vector<Local> entities_;
    std::size_t depth_ = 0;
};

}  // namespace

void check_expression_rules(const CypherQuery& query, std::string_view source, DiagnosticLog& log,
                            const Schema* schema) {
    Checker(source, log, schema).query(query);
}

}  // namespace graphvet
