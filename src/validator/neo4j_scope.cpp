// Neo4j's scoping of variables, their kinds, and the clause rules that
// follow from them. See neo4j_scope.hpp.
#include "validator/neo4j_scope.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/small_vector.hpp"
#include "parser/ast_walk.hpp"
#include "validator/functions.hpp"
#include "validator/same_expr.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// The enumerators and the texts in kKindNames are expanded from the same list, so a kind's value
// is also the index of its text. Adding or moving an entry in variable_kinds.def therefore keeps
// both in step; writing a kind by hand in one of them would shift the names in messages.
enum class Kind : std::uint8_t {
#define GRAPHVET_KIND(member, text) member,
#include "validator/variable_kinds.def"
#undef GRAPHVET_KIND
};

constexpr std::string_view kKindNames[] = {
#define GRAPHVET_KIND(member, text) text,
#include "validator/variable_kinds.def"
#undef GRAPHVET_KIND
};

constexpr std::string_view kind_name(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Whether a variable bound as `bound` may stand where a `wanted` is written.
constexpr bool fits(Kind bound, Kind wanted) {
    // Any stands for a kind that could not be worked out and is accepted everywhere, so a missing
    // inference never turns into a conflict. A plain List also passes for a relationship list, as
    // its elements are not tracked: after `WITH [r] AS rs`, the pattern `()-[rs*]->()` raises no
    // conflict.
    if (bound == Kind::Any || bound == wanted) return true;
    return wanted == Kind::RelationshipList && bound == Kind::List;
}

// Values that can never be a node, a relationship or a path.
constexpr bool is_plain_value(Kind kind) {
    // Lists every kind without a default, so a compiler that warns about unhandled enumerators
    // points here when a kind is added. Any counts as not plain, which keeps DELETE quiet about
    // expressions of unknown kind, such as a parameter or a property.
    switch (kind) {
        case Kind::Any:
        case Kind::Node:
        case Kind::Relationship:
        case Kind::RelationshipList:
        case Kind::Path:
            return false;
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Float:
        case Kind::String:
        case Kind::List:
        case Kind::Map:
            return true;
    }
    return false;
}

// Where an expression stands. A bare pattern expression may only test
// existence: as a predicate (a WHERE, an operand of NOT, AND, OR, XOR, a
// WHEN) or as exists()'s argument; a predicate must also be no node,
// relationship or path.
enum class Use : std::uint8_t { Value, Predicate, Existence, SizeArgument };

// How a pattern treats its variables.
enum class PatternMode : std::uint8_t {
    Match,       // binds new variables in the current scope
    Create,      // binds new ones; a bound one may only be an end point
    Merge,       // as CREATE
    Expression,  // a bare pattern expression: introduces nothing
    Local,       // EXISTS { }, a pattern comprehension, shortestPath(): new ones stay inside
};

// The words that fill the clause slot of the messages about patterns, so they must read well
// inside a sentence. The return after the switch is reached only by a value outside the
// enumeration.
constexpr std::string_view mode_clause(PatternMode mode) {
    switch (mode) {
        case PatternMode::Match: return "MATCH";
        case PatternMode::Create: return "CREATE";
        case PatternMode::Merge: return "MERGE";
        case PatternMode::Expression: return "a pattern expression";
        case PatternMode::Local: return "a subquery pattern";
    }
    return "";
}

// Why a query is walked: at the top, as CALL { }, or as an expression's subquery.
enum class Role : std::uint8_t { Top, Call, Exists, Count, Collect };

// Top has no name because it has no subquery keyword. The one caller, segment, asks only for
// Exists, Count and Collect.
constexpr std::string_view role_name(Role role) {
    switch (role) {
        case Role::Top: return "";
        case Role::Call: return "CALL";
        case Role::Exists: return "EXISTS";
        case Role::Count: return "COUNT";
        case Role::Collect: return "COLLECT";
    }
    return "";
}

// The views point at string literals, so they stay valid after the clause is gone.
std::string_view updating_clause_name(const UpdatingClause& clause) {
    return std::visit(Overloaded{
                          [](const UpdatingClause::Create&) -> std::string_view { return "CREATE"; },
                          [](const UpdatingClause::Merge&) -> std::string_view { return "MERGE"; },
                          [](const UpdatingClause::Set&) -> std::string_view { return "SET"; },
                          [](const UpdatingClause::Remove&) -> std::string_view { return "REMOVE"; },
                          [](const UpdatingClause::Delete& d) -> std::string_view {
                              return d.detach ? "DETACH DELETE" : "DELETE";
                          },
                          [](const UpdatingClause::Foreach&) -> std::string_view { return "FOREACH"; },
                      },
                      clause.node);
}

// A function name in lower case, in `buffer`. Built-in names are short, so
// a longer one (none) is none of them.
std::optional<std::string_view> lowercase_name(std::string_view name, std::array<char, 32>& buffer) {
    // A name of exactly 32 bytes still fits. With nullopt, function_call looks nothing up and
    // treats the call as an unknown function: its arguments are still walked, but no aggregate or
    // argument kind is assumed.
    if (name.size() > buffer.size()) return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // Folds ASCII letters only and does not depend on the locale; the bytes of a non-ASCII
        // name pass through unchanged. `toLower` becomes `tolower`.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        buffer[i] = c;
    }
    // The view points into the caller's buffer, so it must not be used once that buffer is reused
    // or goes out of scope.
    return std::string_view(buffer.data(), name.size());
}

// Whether `f` refuses a variable bound as `kind` for its first argument:
// a graph element its first argument's types leave out (values are not
// judged here).
constexpr bool refuses(const FunctionInfo& f, Kind kind) {
    switch (kind) {
        case Kind::Node: return f.refuses_element(kNode);
        case Kind::Relationship: return f.refuses_element(kRel);
        case Kind::Path: return f.refuses_element(kPath);
        // A relationship list is tested as an ordinary list, so a function that takes lists
        // accepts a variable bound by a variable-length relationship.
        case Kind::RelationshipList: return f.refuses_element(kList);
        case Kind::Any:
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Float:
        case Kind::String:
        case Kind::List:
        case Kind::Map:
            return false;
    }
    return false;
}

// What arithmetic on two values of known kinds gives: numbers stay numbers
// (integers only while both are), + joins strings and lists. Anything else
// is left open.
constexpr Kind arithmetic_kind(BinaryOp op, Kind left, Kind right) {
    // Integer stays only when both sides are integers and the operator is not a power: 1 + 2 is
    // Integer, 1 + 2.0 is Float, and 2 ^ 3 is Float although both operands are integers.
    const bool numbers = (left == Kind::Integer || left == Kind::Float) && (right == Kind::Integer || right == Kind::Float);
    if (numbers) {
        return left == Kind::Integer && right == Kind::Integer && op != BinaryOp::Pow ? Kind::Integer : Kind::Float;
    }
    // Past the numeric case only + has a known result. The list test comes before the string test,
    // so [1] + 'a' is List, while 'a' + 'b' is String and 'a' + 1 is left as Any.
    if (op != BinaryOp::Add) return Kind::Any;
    if (left == Kind::List || right == Kind::List) return Kind::List;
    if (left == Kind::String && right == Kind::String) return Kind::String;
    return Kind::Any;
}

// With is_plain_value this splits the kinds in two, except Any, which is in neither group. A check
// built on either function therefore stays silent about an unknown kind.
constexpr bool is_graph_kind(Kind kind) {
    return kind == Kind::Node || kind == Kind::Relationship || kind == Kind::Path || kind == Kind::RelationshipList;
}


// What walking an expression tells its parent. The default, Any without an aggregate, is also the
// answer after an unbound variable or too deep a nesting, so one problem does not set off
// follow-on kind findings.
struct ExprInfo {
    Kind kind = Kind::Any;
    bool aggregate = false;  // contains an aggregate outside any subquery
};

// The columns one query returns, in written order; `complete` is false when
// some column has no name this analysis can read (an unaliased expression).
// `spans` parallels `names` where the RETURN writes them (not for RETURN *).
struct Columns {
    // The names are views into the syntax tree, so a Columns value must not outlive the query it
    // was read from.
    std::vector<std::pair<std::string_view, Kind>> names;
    std::vector<SourceSpan> spans;
    bool complete = true;
    // Set for RETURN *. A CALL subquery that returns * may hand back names the enclosing query
    // already has without a finding, and it has no spans to point at.
    bool star = false;
};

// Where the name an item projects is written: its alias, or the variable.
SourceSpan projected_span(const ReturnItem& item) {
    // The alias wins over the variable because it is the name the outside sees. An expression with
    // neither gives an empty span, which matches no place in the text.
    if (item.alias) return item.alias_span;
    if (const auto* var = item.expression.get_if<Expr::Variable>()) return var->span;
    return {};
}

std::string join_names(const Columns& columns) {
    std::string out;
    for (const auto& [name, kind] : columns.names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    // Keeps the column lists in the union message readable when one branch returns nothing by
    // name.
    return out.empty() ? std::string("no columns") : out;
}

// Compares sorted copies, so order does not matter but repetition does: a, b equals b, a, while a,
// a, b differs from a, b, b. The kinds of the columns are ignored.
bool same_names(const Columns& a, const Columns& b) {
    if (a.names.size() != b.names.size()) return false;
    std::vector<std::string_view> x, y;
    for (const auto& c : a.names) x.push_back(c.first);
    for (const auto& c : b.names) y.push_back(c.first);
    std::ranges::sort(x);
    std::ranges::sort(y);
    return x == y;
}

// The variables in scope and their kinds: a few entries kept in place and
// searched in order, with a hash index once there are many (most queries
// bind a handful of names, and the scope is copied at every subquery and
// projection). Entries read like a map's (`first` the name, `second` the
// kind); their order is unspecified.
class KindScope {
public:
    struct Entry {
        std::string_view first;
        Kind second;
    };
    using iterator = Entry*;
    using const_iterator = const Entry*;

    // Iterators are plain pointers into entries_. An insertion may move the storage and an erase
    // may put another entry in the slot, so copy the kind out before changing the scope, as
    // with_local and remember do.
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    bool empty() const noexcept { return entries_.empty(); }
    // Dropping the index along with the entries brings the scope back to linear search until it
    // grows large again.
    void clear() noexcept {
        entries_.clear();
        index_.reset();
    }

    // position gives the entry count for an absent name, so the result is then end() and can be
    // compared with it as with a standard container.
    iterator find(std::string_view name) { return entries_.begin() + position(name); }
    const_iterator find(std::string_view name) const { return entries_.begin() + position(name); }
    bool contains(std::string_view name) const { return position(name) != entries_.size(); }

    // An existing entry is returned with its kind untouched and false; callers rely on that to
    // tell a fresh binding from a clash. For a new name, `at` is the old entry count, which is
    // exactly the slot push_back fills.
    std::pair<iterator, bool> try_emplace(std::string_view name, Kind kind) {
        const std::size_t at = position(name);
        if (at != entries_.size()) return {entries_.begin() + at, false};
        entries_.push_back(Entry{name, kind});
        if (index_) {
            index_->emplace(name, at);
        } else if (entries_.size() > kIndexed) {
            // Built when the 17th entry arrives, from all entries including the new one. From then
            // on it is kept up to date even if erasing brings the count back under the limit; only
            // clear() removes it.
            index_.emplace();
            for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
        }
        return {entries_.begin() + at, true};
    }
    void emplace(std::string_view name, Kind kind) { try_emplace(name, kind); }
    // A bound name keeps its slot and just changes kind, so the index needs no update in that
    // case.
    void insert_or_assign(std::string_view name, Kind kind) { try_emplace(name, kind).first->second = kind; }
    // The last entry takes the erased one's place.
    void erase(std::string_view name) {
        const std::size_t at = position(name);
        if (at == entries_.size()) return;
        // The index must lose the name before the entries move, and the moved entry's position
        // must then be rewritten. Erasing a from a, b, c leaves c, b, with c now at position 0;
        // without the rewrite a lookup of c would read past the end.
        if (index_) index_->erase(name);
        if (at + 1 != entries_.size()) {
            entries_[at] = entries_.back();
            if (index_) (*index_)[entries_[at].first] = at;
        }
        entries_.pop_back();
    }

private:
    static constexpr std::size_t kIndexed = 16;

    // Returns entries_.size() for an absent name. find, contains, try_emplace and erase all take
    // that value as "not there", so it must not be replaced by another marker.
    std::size_t position(std::string_view name) const {
        if (index_) {
            const auto it = index_->find(name);
            return it == index_->end() ? entries_.size() : it->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first == name) return i;
        }
        return entries_.size();
    }

    SmallVector<Entry, 8> entries_;
    // Maps names to positions rather than to pointers, so a copied scope, index included, refers
    // to its own entries.
    std::optional<std::unordered_map<std::string_view, std::size_t>> index_;
};

// Walks the syntax tree once in clause order. scope_ holds what is bound at the current point, and
// the clause methods replace, extend or restore it as they go, so the order of the calls is part
// of the result. The scope and the saved names are views into the tree, which must therefore
// outlive the checker, as must the log and the source text.
class Checker {
public:
    // Collects the places of unbound variables the log already holds, so that unbound does not
    // report them again. The set is filled here only: a finding logged after construction does not
    // suppress anything.
    Checker(DiagnosticLog& log, std::string_view source) : log_(log), source_(source) {
        for (const auto& d : log.diagnostics) {
            if (d.code == DiagnosticCode::UnboundVariable && d.span) reported_unbound_.insert(key(*d.span));
        }
    }

    void run(const CypherQuery& query) {
        // Any other form of query is left alone, and nothing is logged for it.
        if (const auto* regular = query.get_if<RegularQuery>()) regular_query(*regular, Role::Top);
    }

private:
    using Scope = KindScope;

    // Packs a span into one number: start in the upper 32 bits, end in the lower. Start 5 and end
    // 6 give 0x500000006, so two different spans do not share a key.
    static std::uint64_t key(SourceSpan span) { return (std::uint64_t{span.start} << 32) ^ span.end; }

    // ------------------------------------------------------- findings ----

    void error(DiagnosticMessage message, std::optional<SourceSpan> span = std::nullopt) {
        // Findings made here carry no suggestion. Since build_fixed_query gives nothing when an
        // error lacks one, a single such finding means the query has no automatic fix.
        log_.push_error(std::move(message), std::nullopt, span);
    }

    void unbound(std::string_view name, SourceSpan span) {
        // An empty span names no place, so it cannot be matched against the earlier findings and
        // the variable is reported regardless.
        if (!span.empty() && reported_unbound_.contains(key(span))) return;
        error(make_message<DiagnosticCode::UnboundVariable>(name), place(span));
    }

    void conflict(std::string_view name, Kind bound, Kind wanted, SourceSpan span) {
        error(make_message<DiagnosticCode::VariableTypeConflict>(name, kind_name(bound), kind_name(wanted)),
              place(span));
    }

    // Binds `name` anew (UNWIND, YIELD); a bound name is refused.
    void declare(std::string_view name, SourceSpan span, Kind kind, std::string_view clause) {
        // After a clash the name takes the new kind all the same. In `MATCH (n) UNWIND [1] AS n
        // RETURN n.x` the rebinding is reported once, and the later uses of n are judged as Any
        // instead of as the node.
        auto [it, added] = scope_.try_emplace(name, kind);
        if (!added) {
            error(make_message<DiagnosticCode::VariableAlreadyBound>(name, clause), place(span));
            it->second = kind;
        }
    }

    // Checks that the name is bound, not what it is bound to; the callers are places such as SET
    // and REMOVE targets, where no kind is compared.
    void use_variable(std::string_view name, SourceSpan span) {
        if (!scope_.contains(name)) unbound(name, span);
    }

    // -------------------------------------------------------- queries ----

    // Whether a subquery's branch begins with WITH (an importing WITH).
    static bool imports(const SingleQuery& branch) {
        // The leading WITH closes the first part of a multi-part query, so the branch starts with
        // it exactly when that part has neither reading nor updating clauses. Relies on a
        // multi-part query having at least one part.
        const auto* multi = branch.get_if<MultiPartQuery>();
        return multi != nullptr && multi->parts.front().reading_clauses.empty() &&
               multi->parts.front().updating_clauses.empty();
    }

    // Checks the branches of a UNION one after another and returns the first branch's columns,
    // which stand for the whole query. The result is empty when that branch has no RETURN or the
    // nesting limit is hit. The caller's scope is the same afterwards as before.
    std::optional<Columns> regular_query(const RegularQuery& query, Role role) {
        NestingGuard guard(depth_);
        if (!guard.ok()) return std::nullopt;
        // A copy is needed because every branch must start from the caller's scope, not from what
        // the previous branch left behind, and because it is put back at the end.
        Scope outer = scope_;
        // A CALL subquery sees only what its leading WITH imports (CALL (a, b)
        // reads as such a WITH); the other subqueries see the whole scope.
        const auto enter = [&](const SingleQuery& branch) {
            if (role == Role::Call && !imports(branch))
                scope_.clear();
            else
                scope_ = outer;
        };
        enter(query.first);
        std::optional<Columns> first = single_query(query.first, role);
        bool mixed = false, differing = false;
        for (const auto& part : query.unions) {
            // Each UNION is compared with the first one, and the mix is reported once however many
            // there are: UNION, UNION ALL, UNION ALL gives one finding.
            if (!mixed && part.all != query.unions.front().all) {
                error(make_message<DiagnosticCode::MixedUnion>());
                mixed = true;
            }
            enter(part.query);
            const std::optional<Columns> columns = single_query(part.query, role);
            // Columns are compared with the first branch only, and only when both sides have a
            // name for every column; an unaliased expression makes the comparison impossible.
            // Branches returning a, b and b, a agree, and a third returning just a is reported.
            // The flag keeps this to one finding.
            if (!differing && first && columns && first->complete && columns->complete &&
                !same_names(*first, *columns)) {
                error(make_message<DiagnosticCode::DifferentColumnsInUnion>(join_names(*first), join_names(*columns)));
                differing = true;
            }
        }
        scope_ = std::move(outer);
        return first;
    }

    // A single-part query is one segment and an optional RETURN; a multi-part one repeats segment
    // and WITH first. An empty result means there is no RETURN, which the CALL case takes as a
    // subquery that adds no names.
    std::optional<Columns> single_query(const SingleQuery& query, Role role) {
        return std::visit(Overloaded{
                              [&](const SinglePartQuery& q) -> std::optional<Columns> {
                                  segment(q.reading_clauses, q.updating_clauses, role);
                                  if (role == Role::Top && !q.return_clause) {
                                      // The ending rule applies to the top statement alone. A
                                      // subquery may end in other ways, so its role skips the
                                      // check.
                                      conclusion(q.reading_clauses, q.updating_clauses, "");
                                  }
                                  if (!q.return_clause) return std::nullopt;
                                  return return_clause(*q.return_clause);
                              },
                              [&](const MultiPartQuery& q) -> std::optional<Columns> {
                                  for (const auto& part : q.parts) {
                                      segment(part.reading_clauses, part.updating_clauses, role);
                                      // Must follow its segment: the projection reads the
                                      // variables bound there and then replaces the scope, so the
                                      // next part sees only what WITH passed on.
                                      with_clause(part.with_clause);
                                  }
                                  segment(q.reading_clauses, q.updating_clauses, role);
                                  if (role == Role::Top && !q.return_clause) {
                                      // Passing "WITH" makes a statement that stops right after
                                      // its projection a finding: both clause lists are then empty
                                      // and the name falls through to the report.
                                      conclusion(q.reading_clauses, q.updating_clauses, "WITH");
                                  }
                                  if (!q.return_clause) return std::nullopt;
                                  return return_clause(*q.return_clause);
                              },
                          },
                          query.node);
    }

    // A statement ends with RETURN, an update, a procedure call without
    // YIELD or a CALL { } subquery. `before` names the clause ahead of the
    // last segment's, if any. Called only for a segment without RETURN.
    void conclusion(const AstList<ReadingClause>& reading, const AstList<UpdatingClause>& updating,
                    std::string_view before) {
        // In a segment the updating clauses come after the reading ones, so any update at all
        // means the segment ends with one.
        if (!updating.empty()) return;
        std::string_view last = before;
        if (!reading.empty()) {
            last = std::visit(Overloaded{
                                  [](const ReadingClause::Match& m) -> std::string_view {
                                      return m.optional ? "OPTIONAL MATCH" : "MATCH";
                                  },
                                  [](const ReadingClause::Unwind&) -> std::string_view { return "UNWIND"; },
                                  [&](const ReadingClause::Call& c) -> std::string_view {
                                      // A call on its own may yield without RETURN.
                                      const bool alone = reading.size() == 1 && before.empty();
                                      // `CALL p() YIELD x` as the whole statement is accepted.
                                      // After a MATCH the segment has two reading clauses, and
                                      // after a WITH `before` is not empty, so in both cases the
                                      // same call is reported as an unfinished ending.
                                      return c.call.yield_items.empty() || alone ? "" : "CALL ... YIELD";
                                  },
                                  [](const ReadingClause::CallSubquery&) -> std::string_view { return ""; },
                                  [](const ReadingClause::LoadCsv&) -> std::string_view { return "LOAD CSV"; },
                              },
                              reading.back().node);
        }
        // An empty name is the sign of an ending that is allowed.
        if (!last.empty()) error(make_message<DiagnosticCode::QueryMustConclude>(last));
    }

    void segment(const AstList<ReadingClause>& reading, const AstList<UpdatingClause>& updating, Role role) {
        for (const auto& clause : reading) reading_clause(clause);
        for (const auto& clause : updating) {
            // CALL is not in this list, since such a subquery may update. A reported clause is
            // still walked, so its variables get bound and later uses are not reported as unbound.
            // Clauses inside a FOREACH go straight to updating_clause, so only the FOREACH itself
            // is reported here.
            if (role == Role::Exists || role == Role::Count || role == Role::Collect) {
                error(make_message<DiagnosticCode::UpdateInSubqueryExpression>(role_name(role),
                                                                               updating_clause_name(clause)));
            }
            updating_clause(clause);
        }
    }

    // ------------------------------------------------------ projections ----

    // The ORDER BY and WHERE of a WITH, in the scope they see.
    void sort_and_filter(const WithClause& clause) {
        if (clause.order_by) {
            // context_ must be set before the walk, because the messages about non-boolean
            // predicates and pattern expressions quote it.
            context_ = "ORDER BY";
            for (const auto& sort : *clause.order_by) expr(sort.expression, Use::Value);
        }
        if (clause.where_expr) {
            context_ = "WHERE";
            expr(*clause.where_expr, Use::Predicate);
        }
    }

    void with_clause(const WithClause& clause) {
        context_ = "WITH";
        if (clause.items.empty()) {
            // WITH * keeps the scope, an empty one too.
            sort_and_filter(clause);
            return;
        }
        bool grouped = clause.distinct;
        // Built apart from scope_ so that the items are read in the scope before the WITH: in
        // `WITH 1 AS a, a AS b` the second item does not see the new a. It takes the place of the
        // old scope only once ORDER BY and WHERE are checked.
        Scope projected;
        for (std::size_t i = 0; i < clause.items.size(); ++i) {
            const ReturnItem& item = clause.items[i];
            const ExprInfo info = expr(item.expression, Use::Value);
            grouped = grouped || info.aggregate;
            if (const AstString* name = item.projected_name()) {
                projected.insert_or_assign(*name, info.kind);
            } else {
                // The message counts items from 1. An item without a name puts nothing into the
                // projected scope.
                error(make_message<DiagnosticCode::NoExpressionAlias>(std::to_string(i + 1)));
            }
        }
        if (clause.order_by || clause.where_expr) {
            // The previous value is kept because a projection can sit in a subquery inside another
            // projection's sort key; the outer list must apply again when this one is done.
            const ReturnItems* const outer_grouped = grouped_;
            if (grouped) {
                // After grouping only the projection is left: its names, and
                // its expressions where they are written again.
                scope_ = projected;
                // For `WITH n.age AS age, count(*) AS c ORDER BY n.age` the variable n is no
                // longer in scope, but n.age is one of the items. expr recognises it there and
                // returns before looking n up.
                grouped_ = &clause.items;
            } else {
                // Without grouping, the sort keys and filter see both old and new names, and the
                // new meaning wins: in `WITH n.name AS n, m ORDER BY n` the n is the projected
                // value, not the node.
                for (const auto& [name, kind] : projected) scope_.insert_or_assign(name, kind);
            }
            sort_and_filter(clause);
            grouped_ = outer_grouped;
        }
        // Every variable that was not projected ends here.
        scope_ = std::move(projected);
    }

    // Returns the columns for the two users of a query's result, the UNION comparison and the CALL
    // subquery. The sort keys are checked in a temporary scope that is undone before returning.
    Columns return_clause(const ReturnClause& clause) {
        context_ = "RETURN";
        Columns columns;
        bool grouped = clause.distinct;
        if (clause.items.empty()) {
            if (scope_.empty()) error(make_message<DiagnosticCode::NoVariablesInScope>());
            for (const auto& entry : scope_) columns.names.emplace_back(entry.first, entry.second);
            // The scope has no fixed order, in particular after an erase, so the names are sorted
            // to make the column list in messages the same from run to run.
            std::ranges::sort(columns.names);
            columns.star = true;
        } else {
            for (const auto& item : clause.items) {
                const ExprInfo info = expr(item.expression, Use::Value);
                grouped = grouped || info.aggregate;
                if (const AstString* name = item.projected_name()) {
                    // Name and span are added together, which keeps position i of both lists about
                    // the same column; the CALL case relies on that to place its finding.
                    columns.names.emplace_back(*name, info.kind);
                    columns.spans.push_back(projected_span(item));
                } else {
                    columns.complete = false;
                }
            }
        }
        if (clause.order_by) {
            context_ = "ORDER BY";
            Scope before = scope_;
            const ReturnItems* const outer_grouped = grouped_;
            // RETURN * is left out even when DISTINCT: its columns are the scope itself, so
            // nothing would be hidden, and there are no items to compare a sort key with.
            if (grouped && !clause.items.empty()) {
                scope_.clear();
                grouped_ = &clause.items;
            }
            // Added after a possible clear, so aliases are visible in either case. Where an alias
            // repeats a variable's name, the sort keys see the projected value.
            for (const auto& [name, kind] : columns.names) scope_.insert_or_assign(name, kind);
            for (const auto& sort : *clause.order_by) expr(sort.expression, Use::Value);
            grouped_ = outer_grouped;
            scope_ = std::move(before);
        }
        return columns;
    }

    // -------------------------------------------------------- clauses ----

    void reading_clause(const ReadingClause& clause) {
        std::visit(Overloaded{
                       [&](const ReadingClause::Match& m) {
                           context_ = "MATCH";
                           // The pattern is walked before its WHERE, so the predicate can use the
                           // variables the pattern binds.
                           pattern(m.pattern, PatternMode::Match);
                           if (m.where_expr) {
                               context_ = "WHERE";
                               expr(*m.where_expr, Use::Predicate);
                           }
                       },
                       [&](const ReadingClause::Unwind& u) {
                           context_ = "UNWIND";
                           // The list is read before the variable exists, so `UNWIND xs AS xs`
                           // reads the outer xs and then reports the rebinding. The other clauses
                           // below that introduce a name keep the same order.
                           expr(u.expression, Use::Value);
                           declare(u.variable, u.variable_span, Kind::Any, "UNWIND");
                       },
                       [&](const ReadingClause::LoadCsv& l) {
                           context_ = "LOAD CSV";
                           expr(l.source, Use::Value);
                           declare(l.variable, l.variable_span, Kind::Any, "LOAD CSV");
                       },
                       [&](const ReadingClause::Call& c) {
                           context_ = "CALL";
                           for (const auto& arg : c.call.args) expr(arg, Use::Value);
                           for (const auto& item : c.call.yield_items) {
                               declare(item.variable, item.variable_span, Kind::Any, "YIELD");
                           }
                       },
                       [&](const ReadingClause::CallSubquery& s) {
                           // By the time this returns, the enclosing scope is back in place, so
                           // the returned names are compared with the variables outside the
                           // subquery and not with its own.
                           const std::optional<Columns> columns = regular_query(*s.query, Role::Call);
                           if (!columns) return;
                           // A returned name must be new to the enclosing query (an
                           // imported variable is returned under another name).
                           for (std::size_t i = 0; i < columns->names.size(); ++i) {
                               const auto& [name, kind] = columns->names[i];
                               if (!columns->star && scope_.contains(name)) {
                                   error(make_message<DiagnosticCode::VariableAlreadyBound>(name, "CALL { }"),
                                         i < columns->spans.size() ? place(columns->spans[i]) : std::nullopt);
                               }
                               // The name is bound even after a clash, so that later clauses find
                               // it with the subquery's kind and do not report it as unbound.
                               scope_.insert_or_assign(name, kind);
                           }
                       },
                   },
                   clause.node);
    }

    // Shared by SET and by the ON MATCH and ON CREATE parts of MERGE. Targets must be bound,
    // whatever their kind; values are walked as ordinary expressions.
    void set_item(const SetItem& item) {
        std::visit(Overloaded{
                       [&](const SetItem::Property& p) {
                           use_variable(p.property.variable, p.property.variable_span);
                           expr(p.value, Use::Value);
                       },
                       [&](const SetItem::ReplaceProperties& p) {
                           use_variable(p.variable, p.variable_span);
                           expr(p.value, Use::Value);
                       },
                       [&](const SetItem::MergeProperties& p) {
                           use_variable(p.variable, p.variable_span);
                           expr(p.value, Use::Value);
                       },
                       [&](const SetItem::Labels& l) { use_variable(l.variable, l.variable_span); },
                   },
                   item.node);
    }

    void updating_clause(const UpdatingClause& clause) {
        // FOREACH calls back into this method for its inner clauses, so the depth has to be
        // limited here too. A clause past the limit is skipped without a finding.
        NestingGuard guard(depth_);
        if (!guard.ok()) return;
        std::visit(Overloaded{
                       [&](const UpdatingClause::Create& c) {
                           context_ = "CREATE";
                           pattern(c.pattern, PatternMode::Create);
                       },
                       [&](const UpdatingClause::Merge& m) {
                           context_ = "MERGE";
                           std::unordered_set<std::string_view> rels;
                           // MERGE holds a single pattern part, so the two steps of pattern are
                           // done by hand: bind the variables, then check the property maps. The
                           // ON MATCH and ON CREATE items come last because they may use what the
                           // pattern bound.
                           pattern_part(m.pattern_part, PatternMode::Merge, rels);
                           element_properties(m.pattern_part.element, PatternMode::Merge);
                           for (const auto& items : m.on_match)
                               for (const auto& item : items) set_item(item);
                           for (const auto& items : m.on_create)
                               for (const auto& item : items) set_item(item);
                       },
                       [&](const UpdatingClause::Set& s) {
                           context_ = "SET";
                           for (const auto& item : s.items) set_item(item);
                       },
                       [&](const UpdatingClause::Remove& r) {
                           // REMOVE walks no expressions, and the unbound-variable message does
                           // not quote a clause, so context_ is not set here.
                           for (const auto& item : r.items) {
                               std::visit(Overloaded{
                                              [&](const RemoveItem::Labels& l) {
                                                  use_variable(l.variable, l.variable_span);
                                              },
                                              [&](const RemoveItem::Property& p) {
                                                  use_variable(p.property.variable, p.property.variable_span);
                                              },
                                          },
                                          item.node);
                           }
                       },
                       [&](const UpdatingClause::Delete& d) {
                           context_ = "DELETE";
                           for (const auto& e : d.expressions) {
                               const ExprInfo info = expr(e, Use::Value);
                               // Has to be tested before the kind: a label check has kind Boolean
                               // and would otherwise be described as that value instead of as a
                               // label expression.
                               if (e.is<Expr::LabelCheck>()) {
                                   error(make_message<DiagnosticCode::InvalidDelete>("a label expression"));
                               } else if (is_plain_value(info.kind)) {
                                   const std::string_view name = kind_name(info.kind);
                                   // Chooses the article from the first letter of the kind's text,
                                   // giving "an" before a vowel and "a" otherwise. Reading the
                                   // first letter requires that no kind has an empty text.
                                   const bool vowel = name.front() == 'a' || name.front() == 'e' ||
                                                      name.front() == 'i' || name.front() == 'o' ||
                                                      name.front() == 'u';
                                   const std::string what = (vowel ? "an " : "a ") + std::string(name);
                                   error(make_message<DiagnosticCode::InvalidDelete>(what));
                               }
                           }
                       },
                       [&](const UpdatingClause::Foreach& f) {
                           context_ = "FOREACH";
                           expr(f.list, Use::Value);
                           // FOREACH reads its list in the outer scope, then runs its clauses in a
                           // scope of their own. The loop variable may hide an outer name without
                           // a finding, and whatever the inner clauses bind is dropped when the
                           // copy is put back.
                           Scope outer = scope_;
                           scope_.insert_or_assign(f.variable, Kind::Any);
                           for (const auto& inner : f.clauses) updating_clause(inner);
                           scope_ = std::move(outer);
                       },
                   },
                   clause.node);
    }

    // ------------------------------------------------------- patterns ----

    void pattern(const Pattern& parts, PatternMode mode) {
        // Two passes: the first binds the variables of all parts, the second checks the property
        // maps. In `MATCH (a {x: b.y}), (b)` this lets a's map use b, which is written later. The
        // set is shared by the parts, so a relationship variable repeated across a comma is found
        // too.
        std::unordered_set<std::string_view> rels;
        for (const auto& part : parts) pattern_part(part, mode, rels);
        for (const auto& part : parts) element_properties(part.element, mode);
    }

    void pattern_part(const PatternPart& part, PatternMode mode, std::unordered_set<std::string_view>& rels) {
        // The path name is bound after its element, so `MATCH p = (p)` finds p already taken by
        // the node and reports it.
        element(part.element, mode, rels);
        if (!part.variable) return;
        auto [it, added] = scope_.try_emplace(*part.variable, Kind::Path);
        if (!added) {
            // Inside a local pattern the path name may hide an outer one. The kind is simply
            // replaced, and the caller's saved list brings the old meaning back.
            if (mode != PatternMode::Local) {
                error(make_message<DiagnosticCode::VariableAlreadyBound>(*part.variable, mode_clause(mode)),
                      place(part.variable_span));
            }
            it->second = Kind::Path;
        }
    }

    void element(const PatternElement& el, PatternMode mode, std::unordered_set<std::string_view>& rels) {
        // A node is alone when the chain is empty, which node needs to know for CREATE and MERGE.
        // Walking strictly left to right means the first mention binds a name and later ones are
        // checked against it.
        node(el.start, mode, el.chain.empty());
        for (const auto& step : el.chain) {
            relationship(step.relationship, mode, rels);
            node(step.node, mode, false);
        }
    }

    void node(const NodePattern& n, PatternMode mode, bool lone) {
        if (!n.variable) return;
        const AstString& name = *n.variable;
        auto it = scope_.find(name);
        if (it == scope_.end()) {
            // A bare pattern expression cannot introduce names, so an unknown one is unbound; in
            // the other modes the first mention binds it as a node.
            if (mode == PatternMode::Expression) {
                unbound(name, n.variable_span);
            } else {
                scope_.emplace(name, Kind::Node);
            }
            return;
        }
        if (!fits(it->second, Kind::Node)) {
            conflict(name, it->second, Kind::Node, n.variable_span);
            // The variable keeps its earlier kind after a conflict, unlike in declare, so later
            // uses are still judged by the first binding.
            return;
        }
        const bool writes = mode == PatternMode::Create || mode == PatternMode::Merge;
        // A bound node may be written only as a plain end point. With a bound, `CREATE
        // (a)-[:R]->(b)` passes, while `CREATE (a)` and `CREATE (a:X)-[:R]->(b)` are reported,
        // since both would define a again.
        if (writes && (lone || !n.labels.empty() || n.properties)) {
            error(make_message<DiagnosticCode::VariableAlreadyBound>(name, mode_clause(mode)), place(n.variable_span));
        }
    }

    // Whether a relationship written in CREATE points both ways (<-[]->):
    // the tree keeps it as incoming, the text shows the second head.
    bool points_both_ways(const RelationshipPattern& r) const {
        const SourceSpan right = r.right_arrow;
        // An empty span or one that ends past the source cannot be read, so the answer is then no.
        // The end is exclusive, so the last character is at end - 1: `<-[:R]->` ends in '>' there,
        // `<-[:R]-` in '-'.
        if (r.direction != Direction::Incoming || right.empty() || right.end > source_.size()) return false;
        return source_[right.end - 1] == '>';
    }

    void relationship(const RelationshipPattern& r, PatternMode mode, std::unordered_set<std::string_view>& rels) {
        const bool writes = mode == PatternMode::Create || mode == PatternMode::Merge;
        if (writes) {
            // The first type is the preferred place for the findings below; without a type they
            // fall back on the variable.
            const std::optional<SourceSpan> where =
                !r.rel_type_spans.empty() ? place(r.rel_type_spans.front()) : place(r.variable_span);
            // Exactly one type is needed to write a relationship, so `[]` is reported with a count
            // of 0 and `[:A|B]` with 2. The three checks in this block do not exclude one another,
            // so one relationship can give several findings.
            if (r.rel_types.size() != 1) {
                error(make_message<DiagnosticCode::NoSingleRelationshipType>(mode_clause(mode),
                                                                             std::to_string(r.rel_types.size())),
                      where);
            }
            // The direction rule is for CREATE alone; MERGE accepts an undirected relationship.
            if (mode == PatternMode::Create && (r.direction == Direction::Undirected || points_both_ways(r))) {
                error(make_message<DiagnosticCode::RequiresDirectedRelationship>(), where);
            }
            if (r.var_length) error(make_message<DiagnosticCode::CreatingVarLength>(mode_clause(mode)), where);
        }
        if (!r.variable) return;
        const AstString& name = *r.variable;
        // With a variable length the name stands for the list of relationships along the way,
        // which is what later uses are checked against.
        const Kind wanted = r.var_length ? Kind::RelationshipList : Kind::Relationship;
        if (mode == PatternMode::Match || mode == PatternMode::Local) {
            // Catches a relationship variable used twice in one clause's pattern. The set starts
            // empty for each clause, so using a relationship bound by an earlier clause is not
            // caught here. Returning keeps the second mention from being reported for its kind as
            // well.
            if (!rels.insert(name).second) {
                error(make_message<DiagnosticCode::RelationshipUniquenessViolation>(name), place(r.variable_span));
                return;
            }
        }
        auto it = scope_.find(name);
        if (it == scope_.end()) {
            if (mode == PatternMode::Expression) {
                unbound(name, r.variable_span);
            } else {
                scope_.emplace(name, wanted);
            }
            return;
        }
        if (!fits(it->second, wanted)) {
            conflict(name, it->second, wanted, r.variable_span);
            return;
        }
        // Stricter than for nodes: a bound relationship has no allowed use in a written pattern,
        // even bare, because CREATE and MERGE would have to make it anew.
        if (writes) error(make_message<DiagnosticCode::VariableAlreadyBound>(name, mode_clause(mode)),
                          place(r.variable_span));
    }

    // A pattern's property map; a parameter in its place is only for CREATE.
    void properties(const std::optional<MapOrParam>& props, PatternMode mode) {
        // A map's values are walked as ordinary expressions, so unbound variables in them are
        // found. This must run after the pattern's own variables are bound.
        if (!props) return;
        std::visit(Overloaded{
                       [&](const MapOrParam::Map& map) {
                           for (const auto& entry : map.entries) expr(entry.value, Use::Value);
                       },
                       [&](const MapOrParam::Param& param) {
                           if (mode != PatternMode::Create) {
                               error(make_message<DiagnosticCode::ParameterMapInPattern>(param.name, mode_clause(mode),
                                                                                         param.name));
                           }
                       },
                   },
                   props->node);
    }

    void element_properties(const PatternElement& el, PatternMode mode) {
        properties(el.start.properties, mode);
        for (const auto& step : el.chain) {
            properties(step.relationship.properties, mode);
            properties(step.node.properties, mode);
        }
    }

    // A pattern whose new variables stay inside it.
    void local_element(const PatternElement& el) {
        // Binds into the current scope and does not undo it. Callers must save the names with
        // remember_element before and call restore after they have walked whatever may use the
        // pattern's variables.
        std::unordered_set<std::string_view> rels;
        element(el, PatternMode::Local, rels);
        element_properties(el, PatternMode::Local);
    }

    // ---------------------------------------------------- expressions ----

    // What a name meant before a pattern whose variables stay inside it
    // (a pattern comprehension, EXISTS { pattern }, shortestPath()): the
    // names are put back afterwards, without copying the scope.
    struct Saved {
        std::string_view name;
        // Empty when the name was not bound before the pattern; restore then erases it instead of
        // assigning a kind.
        std::optional<Kind> kind;
    };

    void remember(std::vector<Saved>& saved, const std::optional<AstString>& name) const {
        if (!name) return;
        const auto it = scope_.find(*name);
        // Copies the kind, because the entry's address may change as soon as the pattern binds its
        // names. All names of a pattern have to be remembered before any part of it is walked.
        saved.push_back({*name, it == scope_.end() ? std::nullopt : std::optional<Kind>(it->second)});
    }

    void remember_element(std::vector<Saved>& saved, const PatternElement& el) const {
        remember(saved, el.start.variable);
        for (const auto& step : el.chain) {
            remember(saved, step.relationship.variable);
            remember(saved, step.node.variable);
        }
    }

    // In reverse, so a name saved twice ends as it was first.
    void restore(const std::vector<Saved>& saved) {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->kind) {
                scope_.insert_or_assign(it->name, *it->kind);
            } else {
                scope_.erase(it->name);
            }
        }
    }

    // Binds a comprehension's variable for the span of `body`, then puts
    // back whatever the name meant outside.
    template <class F>
    void with_local(std::string_view name, Kind kind, F&& body) {
        // Holds the outer kind by value, as the insertion below can move the entries. Calls nest,
        // as reduce does, and undo their bindings from the inside out, so an accumulator and a
        // variable of the same name still end with the outer meaning.
        std::optional<Kind> outside;
        if (auto it = scope_.find(name); it != scope_.end()) outside = it->second;
        scope_.insert_or_assign(name, kind);
        body();
        if (outside) {
            scope_.insert_or_assign(name, *outside);
        } else {
            scope_.erase(name);
        }
    }

    // An expression's subquery; the scope is as it was afterwards.
    ExprInfo subquery(const RegularQuery& query, Role role, Kind kind) {
        // The clauses inside overwrite context_. Without putting it back, a later finding in the
        // surrounding WHERE would name the subquery's last clause.
        const std::string_view context = context_;
        regular_query(query, role);
        context_ = context;
        // Aggregates inside a subquery group that subquery's rows only, so none is passed up to
        // make the outer projection grouped.
        return {kind, false};
    }

    template <BinaryOp Op>
    static constexpr bool is_boolean_connective() {
        return Op == BinaryOp::Or || Op == BinaryOp::Xor || Op == BinaryOp::And;
    }
    template <BinaryOp Op>
    static constexpr bool is_arithmetic() {
        return Op == BinaryOp::Add || Op == BinaryOp::Sub || Op == BinaryOp::Mul || Op == BinaryOp::Div ||
               Op == BinaryOp::Mod || Op == BinaryOp::Pow;
    }

    // The one way into an expression: it returns the kind and whether an aggregate occurs, and
    // logs findings on the way. `use` describes the place of this expression alone; children get
    // their own, mostly Value.
    ExprInfo expr(const Expr& e, Use use) {
        NestingGuard guard(depth_);
        if (!guard.ok()) return {};
        if (grouped_ != nullptr) {
            // Compared at every level of the expression, not just at its root. With item n.age and
            // sort key n.age + 1, the sum matches nothing, but its left operand does and is
            // accepted although n is out of scope. The answer is Any, so no kind is judged on it.
            for (const auto& item : *grouped_) {
                if (same_expr_(e, item.expression)) return {};
            }
        }
        return std::visit(
            Overloaded{
                [](const Expr::Integer&) -> ExprInfo { return {Kind::Integer}; },
                [](const Expr::Float&) -> ExprInfo { return {Kind::Float}; },
                [](const Expr::String&) -> ExprInfo { return {Kind::String}; },
                [](const Expr::Boolean&) -> ExprInfo { return {Kind::Boolean}; },
                [](const Expr::Null&) -> ExprInfo { return {}; },
                [](const Expr::Parameter&) -> ExprInfo { return {}; },
                [](const Expr::CountStar&) -> ExprInfo { return {Kind::Integer, true}; },
                [&](const Expr::List& l) -> ExprInfo {
                    ExprInfo info{Kind::List};
                    // The compound assignment evaluates its right side each time, so every item is
                    // walked even after an aggregate has been found.
                    for (const auto& item : l.items) info.aggregate |= expr(item, Use::Value).aggregate;
                    return info;
                },
                [&](const Expr::Map& m) -> ExprInfo {
                    ExprInfo info{Kind::Map};
                    for (const auto& entry : m.entries) info.aggregate |= expr(entry.value, Use::Value).aggregate;
                    return info;
                },
                [&](const Expr::Variable& v) -> ExprInfo {
                    auto it = scope_.find(v.name);
                    // An unbound variable is reported once and then counts as Any, so no kind
                    // finding follows for the same mention.
                    if (it == scope_.end()) {
                        unbound(v.name, v.span);
                        return {};
                    }
                    // Reports a graph element used as a truth value, as in `MATCH (n) WHERE n`.
                    // Plain values are not judged here.
                    if (use == Use::Predicate && is_graph_kind(it->second)) {
                        error(make_message<DiagnosticCode::NonBooleanPredicate>(v.name, kind_name(it->second),
                                                                                context_),
                              place(v.span));
                    }
                    return {it->second};
                },
                [&](const Expr::Property& p) -> ExprInfo {
                    const ExprInfo target = expr(*p.target, Use::Value);
                    // The finding needs a name to quote, so only a direct variable is judged: p.x
                    // with p a path is reported, while a property of another expression passes.
                    const auto* var = p.target->get_if<Expr::Variable>();
                    if (var != nullptr && (target.kind == Kind::Path || target.kind == Kind::RelationshipList)) {
                        error(make_message<DiagnosticCode::PropertyOfPathOrList>(p.key, var->name,
                                                                                 kind_name(target.kind)),
                              place(p.key_span));
                    }
                    return {Kind::Any, target.aggregate};
                },
                [&](const Expr::Subscript& s) -> ExprInfo {
                    const bool a = expr(*s.target, Use::Value).aggregate;
                    // The walk stands to the left of ||. Written the other way round, an aggregate
                    // in the target would short-circuit the call, and the index would go
                    // unchecked. The same order is kept wherever flags are joined below.
                    return {Kind::Any, expr(*s.index, Use::Value).aggregate || a};
                },
                [&](const Expr::Slice& s) -> ExprInfo {
                    bool a = expr(*s.target, Use::Value).aggregate;
                    if (s.start) a = expr(**s.start, Use::Value).aggregate || a;
                    if (s.end) a = expr(**s.end, Use::Value).aggregate || a;
                    return {Kind::Any, a};
                },
                [&]<BinaryOp Op>(const BinaryExpr<Op>& b) -> ExprInfo {
                    // AND, OR and XOR hand the predicate role down, so the n in `WHERE n AND true`
                    // is reported just as a bare n would be. Comparisons take their operands as
                    // values.
                    const Use operand = is_boolean_connective<Op>() ? Use::Predicate : Use::Value;
                    const ExprInfo left = expr(*b.left, operand);
                    const ExprInfo right = expr(*b.right, operand);
                    const bool a = left.aggregate || right.aggregate;
                    if (!is_arithmetic<Op>()) return {Kind::Boolean, a};
                    return {arithmetic_kind(Op, left.kind, right.kind), a};
                },
                [&]<UnaryOp Op>(const UnaryExpr<Op>& u) -> ExprInfo {
                    const ExprInfo info = expr(*u.operand, Op == UnaryOp::Not ? Use::Predicate : Use::Value);
                    // Negation is left as Any instead of taking its operand's kind; the remaining
                    // unary operators yield a truth value.
                    return {Op == UnaryOp::Neg ? Kind::Any : Kind::Boolean, info.aggregate};
                },
                [&](const Expr::FunctionCall& f) -> ExprInfo { return function_call(f); },
                [&](const Expr::Case& c) -> ExprInfo {
                    bool a = false;
                    if (c.subject) a = expr(**c.subject, Use::Value).aggregate;
                    for (const auto& alt : c.alternatives) {
                        // With a subject the WHEN parts are values compared with it; without one
                        // each is a condition of its own and must be usable as a predicate.
                        a = expr(alt.when, c.subject ? Use::Value : Use::Predicate).aggregate || a;
                        a = expr(alt.then, Use::Value).aggregate || a;
                    }
                    if (c.else_expr) a = expr(**c.else_expr, Use::Value).aggregate || a;
                    return {Kind::Any, a};
                },
                [&](const Expr::ListComprehension& c) -> ExprInfo {
                    // The list is read before the variable is bound, so in `[x IN x | x.y]` the
                    // middle x is the outer one. What the body reports about aggregates is not
                    // passed on; only the list's own flag counts.
                    const bool a = expr(*c.list, Use::Value).aggregate;
                    with_local(c.variable, Kind::Any, [&] {
                        if (c.predicate) expr(**c.predicate, Use::Predicate);
                        if (c.projection) expr(**c.projection, Use::Value);
                    });
                    return {Kind::List, a};
                },
                [&]<QuantifierKind K>(const QuantifierExpr<K>& q) -> ExprInfo {
                    const bool a = expr(*q.list, Use::Value).aggregate;
                    with_local(q.variable, Kind::Any, [&] {
                        if (q.predicate) expr(**q.predicate, Use::Predicate);
                    });
                    return {Kind::Boolean, a};
                },
                [&](const Expr::Reduce& r) -> ExprInfo {
                    bool a = expr(*r.init, Use::Value).aggregate;
                    a = expr(*r.list, Use::Value).aggregate || a;
                    with_local(r.accumulator, Kind::Any, [&] {
                        // The start value and the list are read outside both bindings; only the
                        // step expression sees the accumulator and the element together.
                        with_local(r.variable, Kind::Any, [&] { expr(*r.expression, Use::Value); });
                    });
                    return {Kind::Any, a};
                },
                [&](const Expr::ShortestPath& s) -> ExprInfo {
                    std::vector<Saved> saved;
                    remember_element(saved, *s.pattern);
                    local_element(*s.pattern);
                    restore(saved);
                    // The form that finds all shortest paths yields a list of them, the single
                    // form one path.
                    return {s.all ? Kind::List : Kind::Path};
                },
                [&](const Expr::PatternComprehension& c) -> ExprInfo {
                    std::vector<Saved> saved;
                    remember_element(saved, *c.pattern);
                    remember(saved, c.variable);
                    local_element(*c.pattern);
                    // Bound after the elements and before the predicate and projection, which may
                    // both use the path. The name was remembered above, so restore removes it
                    // again or gives back its outer meaning.
                    if (c.variable) scope_.insert_or_assign(*c.variable, Kind::Path);
                    if (c.predicate) expr(**c.predicate, Use::Predicate);
                    expr(*c.projection, Use::Value);
                    restore(saved);
                    return {Kind::List};
                },
                [&](const Expr::Exists& x) -> ExprInfo { return exists(x, use); },
                [&](const Expr::CountSubquery& c) -> ExprInfo {
                    return subquery(*c.query, Role::Count, Kind::Integer);
                },
                [&](const Expr::CollectSubquery& c) -> ExprInfo {
                    return subquery(*c.query, Role::Collect, Kind::List);
                },
                [&](const Expr::LabelCheck& l) -> ExprInfo {
                    return {Kind::Boolean, expr(*l.target, Use::Value).aggregate};
                },
                [&](const Expr::TypeCheck& t) -> ExprInfo {
                    return {Kind::Boolean, expr(*t.target, Use::Value).aggregate};
                },
                [&](const Expr::MapProjection& m) -> ExprInfo {
                    // Plain property selectors name keys and need no lookup. The projected
                    // variable and a variable listed as an item must both be bound, and the values
                    // of written entries are walked as expressions.
                    use_variable(m.variable, m.variable_span);
                    bool a = false;
                    for (const MapProjectionItem& item : m.items) {
                        std::visit(Overloaded{
                                       [](const MapProjectionItem::AllProperties&) {},
                                       [](const MapProjectionItem::Property&) {},
                                       [&](const MapProjectionItem::Entry& en) {
                                           a = expr(en.entry.value, Use::Value).aggregate || a;
                                       },
                                       [&](const MapProjectionItem::Variable& v) { use_variable(v.name, v.span); },
                                   },
                                   item.node);
                    }
                    return {Kind::Map, a};
                },
            },
            e.node);
    }

    ExprInfo function_call(const Expr::FunctionCall& f) {
        std::array<char, 32> buffer{};
        const std::optional<std::string_view> lower = lowercase_name(f.name, buffer);
        // Two lookups for two purposes: the first tells whether the call aggregates, the second,
        // for the Neo4j dialect, which kinds the first argument takes. Either may find nothing,
        // and the check that depends on it is then left out.
        const FunctionInfo* builtin = lower ? find_function(*lower) : nullptr;
        const FunctionInfo* wants = lower ? find_function(*lower, Dialect::Neo4j) : nullptr;
        Use arg_use = Use::Value;
        if (lower == "exists") arg_use = Use::Existence;
        if (lower == "size") arg_use = Use::SizeArgument;
        ExprInfo info{Kind::Any, builtin != nullptr && builtin->aggregate};
        // size() of a pattern expression is reported at the call.
        if (arg_use == Use::SizeArgument && f.args.size() != 1) arg_use = Use::Value;
        // Set for each call, but read only for a pattern directly under size(), the one place that
        // gets the SizeArgument role. Swapping the old value back afterwards keeps nested calls
        // apart: in size(f(x)) the inner name must not remain once f is done.
        const SourceSpan outer_size = std::exchange(size_call_, f.name_span);
        for (std::size_t i = 0; i < f.args.size(); ++i) {
            const ExprInfo a = expr(f.args[i], arg_use);
            info.aggregate = info.aggregate || a.aggregate;
            // A variable's kind is known only here; the value-type rules
            // judge every other argument.
            if (i == 0 && wants != nullptr && refuses(*wants, a.kind) &&
                std::holds_alternative<Expr::Variable>(f.args[i].node)) {
                // Placed at the function's name rather than at the argument. An argument of kind
                // Any is never refused, so a variable from UNWIND or YIELD passes.
                error(make_message<DiagnosticCode::ArgumentKindMismatch>(f.name, wants->kind_expected,
                                                                         kind_name(a.kind)), place(f.name_span));
            }
        }
        size_call_ = outer_size;
        return info;
    }

    // size(pattern) counts the pattern's matches, which COUNT { pattern }
    // does in Neo4j 5: the finding covers the call and rewrites it so.
    void size_of_pattern() {
        const SourceSpan name = size_call_;
        std::optional<CallText> call;
        if (!name.empty() && name.end <= source_.size()) call = call_text(source_, name.end);
        // When the call's extent cannot be read from the source, the finding is still made, but
        // without a suggestion and placed at the name.
        if (!call) {
            error(make_message<DiagnosticCode::PatternExpressionInSize>(), place(name));
            return;
        }
        const std::string_view inner = call_arguments(source_, *call);
        // The end of a span is exclusive, hence the 1 after the closing parenthesis: a name
        // starting at 10 whose call closes at 26 gives the span 10 to 27.
        const SourceSpan whole{name.start, static_cast<std::uint32_t>(call->close + 1)};
        // The original is copied byte for byte from the span, because the automatic fix drops a
        // suggestion that does not match the text at its place. `size((a)-->(b))` becomes `COUNT {
        // (a)-->(b) }`.
        Suggestion s{std::string(source_.substr(whole.start, whole.size())),
                     fill_template("COUNT { {} }", {inner}), std::string()};
        s.description = fill_template("Count the matches with {}", {s.replacement});
        log_.push_error(make_message<DiagnosticCode::PatternExpressionInSize>(), std::move(s), whole);
    }

    ExprInfo exists(const Expr::Exists& x, Use use) {
        // Three forms meet here: a bare pattern expression, which may bind nothing; EXISTS with a
        // pattern, whose new names stay inside; and EXISTS with a full query. All are Boolean, and
        // where the expression stands matters only for the first.
        if (const auto* pattern = x.subquery->get_if<Pattern>()) {
            if (x.pattern_expression) {
                if (use == Use::SizeArgument) {
                    size_of_pattern();
                } else if (use == Use::Value) {
                    error(make_message<DiagnosticCode::PatternExpressionAsValue>(context_));
                }
                // Walked after a finding as well, so unbound variables inside a misplaced pattern
                // are still reported.
                this->pattern(*pattern, PatternMode::Expression);
                return {Kind::Boolean};
            }
            std::vector<Saved> saved;
            // The names of all parts are saved before the first part is walked. Saving part by
            // part would record a name bound by the first part as an outer one, and restore would
            // leave it in scope.
            for (const auto& part : *pattern) {
                remember_element(saved, part.element);
                remember(saved, part.variable);
            }
            std::unordered_set<std::string_view> rels;
            for (const auto& part : *pattern) pattern_part(part, PatternMode::Local, rels);
            for (const auto& part : *pattern) element_properties(part.element, PatternMode::Local);
            restore(saved);
            return {Kind::Boolean};
        }
        if (const auto* query = x.subquery->get_if<Box<RegularQuery>>()) {
            return subquery(**query, Role::Exists, Kind::Boolean);
        }
        return {Kind::Boolean};
    }

    DiagnosticLog& log_;
    std::string_view source_;
    Scope scope_;
    std::unordered_set<std::uint64_t> reported_unbound_;
    // One counter for queries, updating clauses and expressions together, so a mix of nested
    // subqueries and operators counts as a whole against the limit.
    std::size_t depth_ = 0;
    std::string_view context_ = "RETURN";
    // While the sort keys and filter of an aggregating or DISTINCT projection
    // are checked: its items, whose expressions count as bound where they recur.
    const ReturnItems* grouped_ = nullptr;
    SameExpr same_expr_{std::size_t{1} << 20};
    // The name of the function call whose arguments are being checked.
    SourceSpan size_call_{};
};

}  // namespace

// Findings are added to `log`, which should already hold the unbound-variable findings that are
// not to be repeated. `source` must be the text the query was parsed from, because spans are used
// as offsets into it to read arrow heads and size() calls.
void check_neo4j_scope(const CypherQuery& query, DiagnosticLog& log, std::string_view source) {
    Checker checker(log, source);
    checker.run(query);
}

}  // namespace graphvet
