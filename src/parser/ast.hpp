#pragma once
// The syntax tree of one parsed statement: the query tree (statements,
// clauses, patterns) and the expression tree (`Expr`). Every type is a plain
// value: a node owns its children outright, copying copies the whole subtree,
// and nothing is shared or changed after the builder made it. Names keep the
// text as written (letter case and backticks of quoted names).
//
// Tagged unions are structs wrapping a std::variant in a member named `node`;
// the alternatives are listed in their fixed order. Recursion always passes
// through an AstList or a `Box`, so every type has a finite size.
//
// Every occurrence of a name the schema knows about (label, relationship
// type, property key) and every variable name carries its SourceSpan: the
// byte offsets of the name as written (backticks included, no ":" or ".").
// Lists of names have a parallel list of spans of the same length; a span of
// an absent optional name is empty.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/source_span.hpp"
#include "parser/arena.hpp"

namespace graphvet {

// An owning, never-null pointer with value semantics: copying a Box copies the
// pointee. Lets a type hold a child of a type that is not yet complete. The
// object lives in the current arena (arena.hpp) when the Box is made inside
// an ArenaScope, else on the heap; the lowest bit of the stored address tells
// which (every tree type is aligned to at least 2), so that dropping an
// arena-held object only runs its destructor.
template <class T>
class Box {
public:
    Box() : bits_(create()) {}
    Box(T&& value) : bits_(create(std::move(value))) {}  // NOLINT: implicit by design
    Box(const T& value) : bits_(create(value)) {}         // NOLINT: implicit by design
    Box(const Box& other) : bits_(other.bits_ != 0 ? create(*other.ptr()) : 0) {}
    Box(Box&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    Box& operator=(const Box& other) {
        if (this != &other) *this = Box(other);
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        if (this != &other) {
            reset();
            bits_ = std::exchange(other.bits_, 0);
        }
        return *this;
    }
    ~Box() { reset(); }

    T& operator*() { return *ptr(); }
    const T& operator*() const { return *ptr(); }
    T* operator->() { return ptr(); }
    const T* operator->() const { return ptr(); }
    T& get() { return *ptr(); }
    const T& get() const { return *ptr(); }

private:
    static constexpr std::uintptr_t kInArena = 1;

    template <class... Args>
    static std::uintptr_t create(Args&&... args) {
        static_assert(alignof(T) > kInArena);
        if (Arena* arena = Arena::current()) {
            void* at = arena->allocate(sizeof(T), alignof(T));
            return reinterpret_cast<std::uintptr_t>(::new (at) T(std::forward<Args>(args)...)) | kInArena;
        }
        return reinterpret_cast<std::uintptr_t>(new T(std::forward<Args>(args)...));
    }
    T* ptr() const { return reinterpret_cast<T*>(bits_ & ~kInArena); }
    void reset() noexcept {
        if (bits_ == 0) return;
        if ((bits_ & kInArena) != 0)
            ptr()->~T();
        else
            delete ptr();
        bits_ = 0;
    }

    std::uintptr_t bits_;
};

struct Expr;
struct MapEntry;
struct MapProjectionItem;
struct CaseAlternative;
struct PatternElement;
struct RegularQuery;
struct ExistsSubquery;

// ---------------------------------------------------------------------------
// Expression tree
// ---------------------------------------------------------------------------

// Two-operand operators, in the order of Expr's alternatives.
enum class BinaryOp : std::uint8_t {
    Or, Xor, And, Eq, Neq, Lt, Lte, Gt, Gte, RegexMatch, In, StartsWith, EndsWith, Contains,
    Add, Sub, Mul, Div, Mod, Pow,
};
// One-operand operators.
enum class UnaryOp : std::uint8_t { Not, IsNull, IsNotNull, Neg };
// The four list quantifiers all(...), any(...), none(...), single(...).
enum class QuantifierKind : std::uint8_t { All, Any, None, Single };

// A two-operand operator node; each operator is its own type (own tag).
template <BinaryOp Op>
struct BinaryExpr {
    static constexpr BinaryOp op = Op;
    Box<Expr> left;
    Box<Expr> right;
};

// A one-operand operator node (NOT a, a IS NULL, a IS NOT NULL, -a).
template <UnaryOp Op>
struct UnaryExpr {
    static constexpr UnaryOp op = Op;
    Box<Expr> operand;
};

// quantifier(variable IN list WHERE predicate).
template <QuantifierKind K>
struct QuantifierExpr {
    static constexpr QuantifierKind kind = K;
    AstString variable;
    Box<Expr> list;
    std::optional<Box<Expr>> predicate;
    SourceSpan variable_span{};
};

// An expression. `node` holds exactly one of the alternatives below.
struct Expr {
    struct Integer {                                      // 42, 0x1F, 0o17 (out of range: 0)
        std::int64_t value;
        SourceSpan span;                                  // the literal as written
    };
    struct Float { double value = 0.0; };                // 1.5, 2.e3
    struct String { AstString value; };                // text between the quotes, unescaped
    struct Boolean { bool value = false; };              // true / FALSE
    struct Null {};                                      // null
    struct List { AstList<Expr> items; };                // [1, 2]
    struct Map { AstList<MapEntry> entries; };           // {a: 1}; keys unique, later value wins
    struct Variable { AstString name; SourceSpan span{}; };   // n, `my var`
    struct Property { Box<Expr> target; AstString key; SourceSpan key_span{}; };  // n.name
    struct Subscript { Box<Expr> target; Box<Expr> index; };  // xs[0]
    struct Slice {                                        // xs[1 .. 3], xs[..3], xs[2..]
        Box<Expr> target;
        std::optional<Box<Expr>> start;
        std::optional<Box<Expr>> end;
    };
    struct Parameter { AstString name; };               // $name -> "name", $0 -> "0"
    using Or = BinaryExpr<BinaryOp::Or>;
    using Xor = BinaryExpr<BinaryOp::Xor>;
    using And = BinaryExpr<BinaryOp::And>;
    using Not = UnaryExpr<UnaryOp::Not>;
    using Eq = BinaryExpr<BinaryOp::Eq>;
    using Neq = BinaryExpr<BinaryOp::Neq>;
    using Lt = BinaryExpr<BinaryOp::Lt>;
    using Lte = BinaryExpr<BinaryOp::Lte>;
    using Gt = BinaryExpr<BinaryOp::Gt>;
    using Gte = BinaryExpr<BinaryOp::Gte>;
    using RegexMatch = BinaryExpr<BinaryOp::RegexMatch>;
    using IsNull = UnaryExpr<UnaryOp::IsNull>;
    using IsNotNull = UnaryExpr<UnaryOp::IsNotNull>;
    using In = BinaryExpr<BinaryOp::In>;
    using StartsWith = BinaryExpr<BinaryOp::StartsWith>;
    using EndsWith = BinaryExpr<BinaryOp::EndsWith>;
    using Contains = BinaryExpr<BinaryOp::Contains>;
    using Add = BinaryExpr<BinaryOp::Add>;
    using Sub = BinaryExpr<BinaryOp::Sub>;
    using Mul = BinaryExpr<BinaryOp::Mul>;
    using Div = BinaryExpr<BinaryOp::Div>;
    using Mod = BinaryExpr<BinaryOp::Mod>;
    using Pow = BinaryExpr<BinaryOp::Pow>;
    using Neg = UnaryExpr<UnaryOp::Neg>;
    struct FunctionCall {                                 // count(DISTINCT n), util.coll.sum(xs)
        AstString name;                                 // namespace included, case kept
        bool distinct = false;
        AstList<Expr> args;
        SourceSpan name_span{};
    };
    struct CountStar {};                                  // count(*)
    struct Case {                                         // CASE [subject] WHEN .. THEN .. [ELSE ..] END
        std::optional<Box<Expr>> subject;                 // absent in the searched form
        AstList<CaseAlternative> alternatives;            // WHEN/THEN pairs in written order
        std::optional<Box<Expr>> else_expr;
    };
    struct ListComprehension {                            // [x IN xs WHERE p | proj]
        AstString variable;
        Box<Expr> list;
        std::optional<Box<Expr>> predicate;
        std::optional<Box<Expr>> projection;
        SourceSpan variable_span{};
    };
    using All = QuantifierExpr<QuantifierKind::All>;
    using Any = QuantifierExpr<QuantifierKind::Any>;
    using None = QuantifierExpr<QuantifierKind::None>;
    using Single = QuantifierExpr<QuantifierKind::Single>;
    struct Reduce {                                       // reduce(acc = init, x IN list | expression)
        AstString accumulator;
        Box<Expr> init;
        AstString variable;
        Box<Expr> list;
        Box<Expr> expression;
        SourceSpan accumulator_span{};
        SourceSpan variable_span{};
    };
    struct ShortestPath {                                 // shortestPath(...) / allShortestPaths(...)
        Box<PatternElement> pattern;
        bool all = false;
    };
    struct PatternComprehension {                         // [p = (a)-->(b) WHERE p | proj]
        Box<PatternElement> pattern;
        std::optional<Box<Expr>> predicate;
        Box<Expr> projection;
        std::optional<AstString> variable;              // the path's name ("neo4j" only)
        SourceSpan variable_span{};
    };
    struct Exists {                                       // EXISTS { pattern }
        Box<ExistsSubquery> subquery;
        // Written as a bare pattern, (a)-->(b), rather than EXISTS { }: it
        // may only test existence and may not introduce variables.
        bool pattern_expression = false;
    };
    struct CountSubquery { Box<RegularQuery> query; };    // COUNT { query }
    struct CollectSubquery { Box<RegularQuery> query; };  // COLLECT { query }
    struct LabelCheck {                                   // n:Person:Actor ("neo4j" only): has every label
        Box<Expr> target;
        AstList<AstString> labels;                      // without ":"
        AstList<SourceSpan> label_spans{};                // one per label
    };
    struct TypeCheck {                                    // x IS [NOT] :: INTEGER, x :: STRING ("neo4j" only)
        Box<Expr> target;
        AstString type;                                 // as written after "::" or TYPED
        bool negated = false;
    };
    struct MapProjection {                                // n {.name, .*, k: expr, v} ("neo4j" only)
        AstString variable;
        AstList<MapProjectionItem> items;                 // in written order
        SourceSpan variable_span{};
    };

    using Node = std::variant<
        Integer, Float, String, Boolean, Null, List, Map, Variable, Property, Subscript, Slice,
        Parameter, Or, Xor, And, Not, Eq, Neq, Lt, Lte, Gt, Gte, RegexMatch, IsNull, IsNotNull,
        In, StartsWith, EndsWith, Contains, Add, Sub, Mul, Div, Mod, Pow, Neg, FunctionCall,
        CountStar, Case, ListComprehension, All, Any, None, Single, Reduce, ShortestPath,
        PatternComprehension, Exists, CountSubquery, CollectSubquery, LabelCheck, MapProjection, TypeCheck>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// One key/value pair of a map literal or of a pattern's property map.
struct MapEntry {
    AstString key;  // as written (backticks kept)
    Expr value;
    SourceSpan key_span{};
};

// One item of a map projection.
struct MapProjectionItem {
    struct AllProperties {};                                  // .*
    struct Property { AstString key; SourceSpan key_span{}; };  // .name: the projected node's key
    struct Entry { MapEntry entry; };                         // k: expr
    struct Variable { AstString name; SourceSpan span{}; };    // v, the same as v: v
    using Node = std::variant<AllProperties, Property, Entry, Variable>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// One WHEN condition THEN result pair of a CASE expression.
struct CaseAlternative {
    Expr when;
    Expr then;
};

// Property map of a map literal or a node/relationship pattern: each key at most
// once (a repeated key keeps its first position and takes the later value).
// Consumers must not depend on the order.
using PropertyMap = AstList<MapEntry>;

// The target of SET n.a.b = ... / REMOVE n.a: a variable and one or more keys.
struct PropertyExpr {
    AstString variable;
    AstList<AstString> keys;
    SourceSpan variable_span{};
    AstList<SourceSpan> key_spans{};  // one per key
};

// ---------------------------------------------------------------------------
// Query tree
// ---------------------------------------------------------------------------

// Which way a relationship pattern points.
enum class Direction : std::uint8_t {
    Outgoing,    // -[]->
    Incoming,    // <-[]- (also <-[]->)
    Undirected,  // -[]-
};

// Variable-length bounds of a relationship ("*", "*n", "*n..", "*n..m").
struct VarLength {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};

// The properties of a node or relationship pattern: a map literal or $param.
struct MapOrParam {
    struct Map { PropertyMap entries; };
    struct Param { AstString name; };  // without the leading "$"
    using Node = std::variant<Map, Param>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// (variable:Label1:Label2 {props})
struct NodePattern {
    std::optional<AstString> variable;
    AstList<AstString> labels;  // without ":"
    std::optional<MapOrParam> properties;
    SourceSpan variable_span{};
    AstList<SourceSpan> label_spans{};  // one per label
};

// -[variable:T1|T2*min..max {props}]->
struct RelationshipPattern {
    std::optional<AstString> variable;
    AstList<AstString> rel_types;  // type alternatives, without ":" and "|"
    std::optional<MapOrParam> properties;
    std::optional<VarLength> var_length;  // absent without "*"
    Direction direction = Direction::Undirected;
    SourceSpan variable_span{};
    AstList<SourceSpan> rel_type_spans{};  // one per type alternative
    // The arrow pieces on either side of the detail: "<-" or "-" before the
    // "[", "-" or "->" after the "]" (for "-->" / "<--" / "--": the first
    // dash with its head, and the rest). Flipping a relationship's direction
    // rewrites exactly these two pieces.
    SourceSpan left_arrow{};
    SourceSpan right_arrow{};
};

// One relationship of a chain and the node it leads to in writing order.
struct PatternStep {
    RelationshipPattern relationship;
    NodePattern node;
};

// A chain of node patterns linked by relationship patterns.
struct PatternElement {
    NodePattern start;
    AstList<PatternStep> chain;  // empty for a single node
};

// One comma-separated part of a pattern, optionally named: p = (a)-->(b).
struct PatternPart {
    std::optional<AstString> variable;
    PatternElement element;
    SourceSpan variable_span{};
};

// The comma-separated parts of one pattern; never empty.
using Pattern = AstList<PatternPart>;

// What an EXISTS { ... } holds: a pattern (what the grammar yields) or a query.
struct ExistsSubquery {
    using Node = std::variant<Pattern, Box<RegularQuery>>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// YIELD field AS variable / YIELD variable.
struct YieldItem {
    AstString variable;              // the name bound in the query
    std::optional<AstString> field;  // the procedure's result field, only with AS
    SourceSpan variable_span{};
};

// CALL db.labels(args) YIELD ...
struct ProcedureCall {
    AstString procedure_name;  // dotted name as written
    AstList<Expr> args;
    AstList<YieldItem> yield_items;  // empty without YIELD
};

// One projection item: expression [AS alias].
struct ReturnItem {
    Expr expression;
    std::optional<AstString> alias;
    SourceSpan alias_span{};

    // The name the item binds: its alias, else the name of a bare variable;
    // null for an unnamed expression.
    const AstString* projected_name() const {
        if (alias) return &*alias;
        if (const auto* var = expression.get_if<Expr::Variable>()) return &var->name;
        return nullptr;
    }
};

// Projection items; empty stands for "*".
using ReturnItems = AstList<ReturnItem>;

// ORDER BY item.
struct SortItem {
    Expr expression;
    bool descending = false;
};

// WITH [DISTINCT] items [ORDER BY ..] [SKIP ..] [LIMIT ..] [WHERE ..]
struct WithClause {
    bool distinct = false;
    ReturnItems items;
    std::optional<AstList<SortItem>> order_by;  // never empty when present
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_expr;
};

// RETURN [DISTINCT] items [ORDER BY ..] [SKIP ..] [LIMIT ..]
struct ReturnClause {
    bool distinct = false;
    ReturnItems items;
    std::optional<AstList<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
};

// One item of a SET clause.
struct SetItem {
    struct Property { PropertyExpr property; Expr value; };             // a.b = e
    struct ReplaceProperties { AstString variable; Expr value; SourceSpan variable_span{}; };  // a = e
    struct MergeProperties { AstString variable; Expr value; SourceSpan variable_span{}; };    // a += e
    struct Labels {                                                     // a:L1:L2
        AstString variable;
        AstList<AstString> labels;
        SourceSpan variable_span{};
        AstList<SourceSpan> label_spans{};  // one per label
    };
    using Node = std::variant<Property, ReplaceProperties, MergeProperties, Labels>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// One item of a REMOVE clause.
struct RemoveItem {
    struct Labels {                              // a:L1:L2
        AstString variable;
        AstList<AstString> labels;
        SourceSpan variable_span{};
        AstList<SourceSpan> label_spans{};  // one per label
    };
    struct Property { PropertyExpr property; };  // a.b
    using Node = std::variant<Labels, Property>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// MATCH, UNWIND, CALL procedure, CALL { subquery }, LOAD CSV.
struct ReadingClause {
    struct Match {
        bool optional = false;
        Pattern pattern;
        std::optional<Expr> where_expr;
        // The short form of a COUNT or EXISTS subquery ("neo4j" only): the
        // pattern and WHERE were written without MATCH. Its nodes are tied
        // to the enclosing query's, so it is no scan of its own.
        bool short_form = false;
    };
    struct Unwind {
        Expr expression;
        AstString variable;
        SourceSpan variable_span{};
    };
    struct Call { ProcedureCall call; };
    struct CallSubquery { Box<RegularQuery> query; };
    struct LoadCsv {  // LOAD CSV [WITH HEADERS] FROM source AS variable ("neo4j" only)
        bool headers = false;  // rows are maps keyed by the header line, else lists of strings
        Expr source;
        AstString variable;
        SourceSpan variable_span{};
    };
    using Node = std::variant<Match, Unwind, Call, CallSubquery, LoadCsv>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// CREATE, MERGE, SET, REMOVE, [DETACH] DELETE, FOREACH.
struct UpdatingClause {
    struct Create { Pattern pattern; };
    struct Merge {
        PatternPart pattern_part;
        AstList<AstList<SetItem>> on_match;   // one inner list per ON MATCH SET
        AstList<AstList<SetItem>> on_create;  // one inner list per ON CREATE SET
    };
    struct Set { AstList<SetItem> items; };
    struct Remove { AstList<RemoveItem> items; };
    struct Delete {
        AstList<Expr> expressions;  // never empty
        bool detach = false;
    };
    struct Foreach {
        AstString variable;
        Expr list;
        AstList<UpdatingClause> clauses;  // never empty
        SourceSpan variable_span{};
    };
    using Node = std::variant<Create, Merge, Set, Remove, Delete, Foreach>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// A query without WITH: reading clauses, updating clauses, optional RETURN.
struct SinglePartQuery {
    AstList<ReadingClause> reading_clauses;
    AstList<UpdatingClause> updating_clauses;
    std::optional<ReturnClause> return_clause;
};

// The clauses up to and including one WITH.
struct QueryPart {
    AstList<ReadingClause> reading_clauses;
    AstList<UpdatingClause> updating_clauses;
    WithClause with_clause;
};

// A query with at least one WITH; the last three fields are the final segment.
struct MultiPartQuery {
    AstList<QueryPart> parts;  // never empty
    AstList<ReadingClause> reading_clauses;
    AstList<UpdatingClause> updating_clauses;
    std::optional<ReturnClause> return_clause;
};

// SinglePart or MultiPart.
struct SingleQuery {
    using Node = std::variant<SinglePartQuery, MultiPartQuery>;
    Node node;

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

// UNION [ALL] query.
struct UnionPart {
    bool all = false;
    SingleQuery query;
};

// A query and the UNION parts after it.
struct RegularQuery {
    SingleQuery first;
    AstList<UnionPart> unions;
};

// The root of one statement: Regular (a RegularQuery) or StandaloneCall (a
// ProcedureCall).
//
// A parsed tree's root also owns the arena its nodes live in: the arena lives
// exactly as long as the root and moves with it (moving never copies the
// tree). Dropping such a root hands the arena back without running the
// nodes' destructors, since everything they own is in the arena: a parsed
// tree is read-only, and parts may be read or copied out of it but not put
// into it. Copying gives a tree of its own, outside any arena; a root built
// by hand has none, and its nodes are destroyed as usual.
struct CypherQuery {
    using Node = std::variant<RegularQuery, ProcedureCall>;

    CypherQuery() : node() {}
    CypherQuery(Node value) : node(std::move(value)) {}  // NOLINT: implicit by design
    CypherQuery(const CypherQuery& other) : node(other.node) {}
    // A moved-from root keeps only empty shells of the nodes; one that was in
    // an arena stays marked so, and drops them without a walk as well.
    CypherQuery(CypherQuery&& other) noexcept
        : arena_(std::move(other.arena_)), in_arena_(other.in_arena_), node(std::move(other.node)) {}
    CypherQuery& operator=(const CypherQuery& other) {
        if (this != &other) *this = CypherQuery(other);
        return *this;
    }
    CypherQuery& operator=(CypherQuery&& other) noexcept {
        if (this != &other) {
            drop_nodes();  // the old nodes go before their arena
            ::new (static_cast<void*>(&node)) Node(std::move(other.node));
            in_arena_ = other.in_arena_;
            arena_ = std::move(other.arena_);
        }
        return *this;
    }
    ~CypherQuery() { drop_nodes(); }

    // Hands the nodes' memory to this root (the parsers do this last, once
    // every node is in `arena`).
    void adopt(Arena::Handle arena) {
        arena_ = std::move(arena);
        in_arena_ = true;
    }
    const Arena* arena() const { return arena_.get(); }

    // Back to an empty root, as a new one: the nodes dropped as the
    // destructor drops them, then their arena.
    void clear() {
        drop_nodes();
        ::new (static_cast<void*>(&node)) Node();
        in_arena_ = false;
        arena_.reset();
    }

private:
    // Ends the nodes' lifetime: a walk of destructors for a tree on the heap,
    // nothing for one in an arena.
    void drop_nodes() noexcept {
        if (!in_arena_) std::destroy_at(&node);
    }

    Arena::Handle arena_;  // declared first: released after the nodes are dropped
    bool in_arena_ = false;

public:
    union {
        Node node;
    };

    template <class T> bool is() const { return std::holds_alternative<T>(node); }
    template <class T> const T* get_if() const { return std::get_if<T>(&node); }
};

}  // namespace graphvet
