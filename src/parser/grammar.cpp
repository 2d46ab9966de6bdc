// The Cypher grammar, one named rule per line in PEG notation:
//   seq(a, b)      a ~ b   (implicit skip between elements in non-atomic context)
//   choice(a, b)   a | b   (ordered)
//   opt(e) e?   star(e) e*   plus(e) e+   neg(e) !e   ahead(e) &e
//   lit("x")       "x"     ci("X")  ^"X" (ASCII case-insensitive)
//   ci_words("A", "B")  ^"A" | ^"B"
//   range('a','z') 'a'..'z'   ANY   SOI
// RULE(name, kind, body) defines a rule; MEMO_RULE also keeps its results per
// position, for the rules that the ordered choices above them re-parse
// (without it nested comprehensions and subqueries take exponential time).
#include "parser/grammar.hpp"

#include <algorithm>

#include "parser/lexical.hpp"
#include "parser/peg.hpp"
#include "parser/report.hpp"

namespace graphvet::peg {

#define GRAPHVET_RULE(name) \
    template <>            \
    bool rule_fn<Rule::name>(State&); \
    template <>            \
    First rule_first<Rule::name>(Analyser&, bool);
#include "parser/rules.def"
#undef GRAPHVET_RULE

namespace {
#define GRAPHVET_RULE(name) [[maybe_unused]] constexpr Ref<Rule::name> name{};
#include "parser/rules.def"
#undef GRAPHVET_RULE

constexpr auto digit = range('0', '9');
constexpr auto ident_start = choice(range('a', 'z'), range('A', 'Z'), lit("_"));
constexpr auto word = choice(range('a', 'z'), range('A', 'Z'), range('0', '9'), lit("_"));
constexpr auto W = neg(word);  // !w, the word boundary
constexpr auto DQUOTE = lit("\"");
constexpr auto BACKTICK = lit("`");
constexpr auto comma_list = [](auto e) { return seq(e, star(seq(lit(","), e))); };
constexpr auto exponent = seq(choice(lit("e"), lit("E")), opt(choice(lit("+"), lit("-"))), plus(digit));


using namespace graphvet::lex;  // the scanners and the keyword list

template <std::size_t... I>
constexpr CiWords<kKeywordCount> keyword_words(std::index_sequence<I...>) {
    return CiWords<kKeywordCount>{{kKeywords[I]...}};
}

constexpr auto special_call_word =
    seq(CiWords<std::size(kSpecialCalls)>{{kSpecialCalls[0], kSpecialCalls[1], kSpecialCalls[2]}}, W);

// A keyword as a whole word (the body of rule `keyword`).
constexpr auto keyword_word = seq(keyword_words(std::make_index_sequence<kKeywordCount>{}), W);

// Any word, keyword or not, as a name under "neo4j".
constexpr auto any_word = neo4j(scanner<scan_word, 0>(seq(ident_start, star(word))));

// A node and the relationships and nodes that follow it.
constexpr auto node_chain = seq(node_pattern, star(seq(relationship_pattern, node_pattern)));
// A quantified (or parenthesized) path and the chain written after it.
constexpr auto quantified_tail = seq(parenthesized_path, opt(node_chain));
}  // namespace

// Each rule's body is a constant of RuleBody<R>, read by the rule's function
// and by its first-byte analysis.
template <Rule R>
struct RuleBody;

#define RULE_IMPL(name, kind, memo, ...)                                                       \
    template <>                                                                                \
    struct RuleBody<Rule::name> {                                                              \
        static constexpr auto body = __VA_ARGS__;                                              \
    };                                                                                         \
    template <>                                                                                \
    bool rule_fn<Rule::name>(State & st) {                                                     \
        return st.rule<Kind::kind, memo>(Rule::name, RuleBody<Rule::name>::body);              \
    }                                                                                          \
    template <>                                                                                \
    First rule_first<Rule::name>(Analyser & a, bool atomic) {                                  \
        return analyse_rule<Kind::kind, false>(a, Rule::name, atomic, RuleBody<Rule::name>::body); \
    }
#define RULE(name, kind, ...) RULE_IMPL(name, kind, false, __VA_ARGS__)

// ---- the expression levels, written out for the run without a failure
// record: each does what its rule below does (the same nodes, positions and
// depth count), only without the general machinery per level. ----
namespace {
bool fast_or_expr(State& st);

// seq(next, star(seq(op, next))), as Seq, Star and repeat_rest run it.
template <class Op, class Next>
[[gnu::always_inline]] inline bool binary_level(State& st, const Op& op, Next next) {
    const std::uint32_t p0 = st.pos;
    const std::uint32_t n0 = st.nodes.size();
    if (!next(st)) {
        st.pos = p0;
        st.truncate(n0);
        return false;
    }
    st.skip();
    auto attempt = [&] {
        const std::uint32_t p1 = st.pos;
        const std::uint32_t n1 = st.nodes.size();
        if (op(st)) {
            st.skip();
            if (next(st)) return true;
        }
        st.pos = p1;
        st.truncate(n1);
        return false;
    };
    if (attempt()) {
        for (;;) {
            const std::uint32_t p = st.pos;
            st.skip();
            if (!attempt()) {
                st.pos = p;
                break;
            }
            if (st.pos == p) break;
        }
    }
    return true;
}

// seq(first, next) where `first` cannot fail (an optional or a repetition).
template <class First, class Next>
[[gnu::always_inline]] inline bool prefixed_level(State& st, const First& first, Next next) {
    const std::uint32_t p0 = st.pos;
    const std::uint32_t n0 = st.nodes.size();
    first(st);
    st.skip();
    if (next(st)) return true;
    st.pos = p0;
    st.truncate(n0);
    return false;
}

bool fast_postfix_expr(State& st) {
    return st.plain_rule(Rule::postfix_expr, [&] {
        const std::uint32_t p0 = st.pos;
        const std::uint32_t n0 = st.nodes.size();
        if (!atom(st)) {
            st.pos = p0;
            st.truncate(n0);
            return false;
        }
        st.skip();
        star(postfix_op)(st);
        return true;
    });
}
bool fast_unary_expr(State& st) {
    return st.plain_rule(Rule::unary_expr, [&] { return prefixed_level(st, opt(lit("-")), fast_postfix_expr); });
}
bool fast_power_expr(State& st) {
    return st.plain_rule(Rule::power_expr, [&] { return binary_level(st, lit("^"), fast_unary_expr); });
}
bool fast_mod_expr(State& st) {
    return st.plain_rule(Rule::mod_expr, [&] { return binary_level(st, lit("%"), fast_power_expr); });
}
bool fast_mul_div_expr(State& st) {
    return st.plain_rule(Rule::mul_div_expr,
                         [&] { return binary_level(st, choice(lit("*"), lit("/")), fast_mod_expr); });
}
bool fast_add_sub_expr(State& st) {
    return st.plain_rule(Rule::add_sub_expr,
                         [&] { return binary_level(st, choice(lit("+"), lit("-")), fast_mul_div_expr); });
}
bool fast_comparison_expr(State& st) {
    return st.plain_rule(Rule::comparison_expr, [&] { return binary_level(st, comparison_op, fast_add_sub_expr); });
}
bool fast_not_expr(State& st) {
    return st.plain_rule(Rule::not_expr, [&] { return prefixed_level(st, star(not_kw), fast_comparison_expr); });
}
bool fast_and_expr(State& st) {
    return st.plain_rule(Rule::and_expr, [&] { return binary_level(st, and_kw, fast_not_expr); });
}
bool fast_xor_expr(State& st) {
    return st.plain_rule(Rule::xor_expr, [&] { return binary_level(st, xor_kw, fast_and_expr); });
}
bool fast_or_expr(State& st) {
    return st.plain_rule(Rule::or_expr, [&] { return binary_level(st, or_kw, fast_xor_expr); });
}

// The body of `expression`: the levels above where they may stand in.
template <class Plain>
struct ExpressionBody {
    Plain plain;
    bool operator()(State& st) const { return st.plain_context() ? fast_or_expr(st) : plain(st); }
    First first(Analyser& a, bool atomic) const { return plain.first(a, atomic); }
};
template <class Plain>
constexpr ExpressionBody<Plain> expression_body(Plain plain) {
    return ExpressionBody<Plain>{plain};
}
}  // namespace
// Silent atomic: no node, never recorded, no skipping inside.
#define SILENT_ATOMIC_RULE(name, ...)                                                          \
    template <>                                                                                \
    struct RuleBody<Rule::name> {                                                              \
        static constexpr auto body = __VA_ARGS__;                                              \
    };                                                                                         \
    template <>                                                                                \
    bool rule_fn<Rule::name>(State & st) {                                                     \
        const bool saved = st.atomic;                                                          \
        st.atomic = true;                                                                      \
        const bool ok = RuleBody<Rule::name>::body(st);                                        \
        st.atomic = saved;                                                                     \
        return ok;                                                                             \
    }                                                                                          \
    template <>                                                                                \
    First rule_first<Rule::name>(Analyser & a, bool atomic) {                                  \
        return analyse_rule<Kind::Atomic, true>(a, Rule::name, atomic, RuleBody<Rule::name>::body); \
    }
#define MEMO_RULE(name, kind, ...) RULE_IMPL(name, kind, true, __VA_ARGS__)

// ---- lexical rules ----
RULE(EOI, Normal, EndOfInput{})
// The implicit skip, WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*, is State::skip,
// a hand-written equivalent of these two rules.
SILENT_ATOMIC_RULE(WHITESPACE, choice(lit(" "), lit("\t"), lit("\r"), lit("\n")))
SILENT_ATOMIC_RULE(COMMENT, choice(seq(lit("//"), star(seq(neg(lit("\n")), ANY)), opt(lit("\n"))),
                                   seq(lit("/*"), star(seq(neg(lit("*/")), ANY)), lit("*/"))))
RULE(keyword, Normal, keyword_word)
// The scanners' depths: identifier calls keyword or backtick_identifier; a
// rule whose body starts with identifier adds one more.
RULE(identifier, Atomic,
     scanner<scan_identifier, 1>(choice(seq(neg(keyword), ident_start, star(word)), backtick_identifier)))
RULE(backtick_identifier, Atomic,
     scanner<scan_backtick_identifier, 0>(seq(BACKTICK, star(seq(neg(BACKTICK), ANY)), BACKTICK)))
// Under "neo4j" a keyword may name a variable (all but WHEN), a property
// key, a label or a relationship type.
RULE(variable, Atomic,
     choice(scanner<scan_identifier, 2>(identifier),
            neo4j(scanner<scan_keyword_variable, 0>(seq(neg(seq(ci("WHEN"), W)), ident_start, star(word))))))
RULE(property_key_name, Atomic, choice(scanner<scan_identifier, 2>(identifier), any_word))
RULE(namespace_, Atomic, scanner<scan_namespace, 2>(plus(seq(identifier, lit(".")))))
RULE(function_name, Atomic,
     scanner<scan_function_name, 3>(seq(neg(neo4j(special_call_word)), opt(namespace_), ident_start, star(word))))
RULE(parameter, Atomic, scanner<scan_parameter, 0>(seq(lit("$"), choice(seq(ident_start, star(word)), plus(digit)))))
RULE(literal, Normal,
     choice(float_literal, integer_literal, string_literal, boolean_literal, null_literal, list_literal, map_literal))
RULE(integer_literal, Atomic,
     scanner<scan_integer_literal, 0>(choice(seq(lit("0x"), plus(choice(digit, range('a', 'f'), range('A', 'F')))),
                                             seq(lit("0o"), plus(range('0', '7'))), plus(digit))))
RULE(float_literal, Atomic,
     choice(scanner<scan_float_literal, 0>(seq(plus(digit), lit("."), neg(neo4j(lit("."))), star(digit), opt(exponent))),
            neo4j(scanner<scan_neo4j_float_literal, 0>(
                choice(seq(plus(digit), exponent), seq(lit("."), plus(digit), opt(exponent)))))))
RULE(string_literal, Atomic,
     scanner<scan_string_literal, 0>(
         choice(seq(DQUOTE, star(choice(neo4j(seq(lit("\\"), ANY)), seq(neg(DQUOTE), ANY))), DQUOTE),
                seq(lit("'"), star(choice(neo4j(seq(lit("\\"), ANY)), seq(neg(lit("'")), ANY))), lit("'")))))
RULE(boolean_literal, Normal, choice(ci("TRUE"), ci("FALSE")))
RULE(null_literal, Normal, ci("NULL"))
RULE(list_literal, Normal, seq(lit("["), opt(comma_list(expression)), lit("]")))
RULE(map_literal, Normal, seq(lit("{"), opt(comma_list(property_key_value_pair)), lit("}")))
RULE(property_key_value_pair, Normal, seq(property_key_name, lit(":"), expression))

// ---- expressions ----
RULE(expression, Normal, expression_body(or_expr))
RULE(or_expr, Normal, seq(xor_expr, star(seq(or_kw, xor_expr))))
RULE(xor_expr, Normal, seq(and_expr, star(seq(xor_kw, and_expr))))
RULE(and_expr, Normal, seq(not_expr, star(seq(and_kw, not_expr))))
RULE(not_expr, Normal, seq(star(not_kw), comparison_expr))
RULE(comparison_expr, Normal, seq(add_sub_expr, star(seq(comparison_op, add_sub_expr))))
RULE(add_sub_expr, Normal, seq(mul_div_expr, star(seq(choice(lit("+"), lit("-")), mul_div_expr))))
RULE(mul_div_expr, Normal, seq(mod_expr, star(seq(choice(lit("*"), lit("/")), mod_expr))))
RULE(mod_expr, Normal, seq(power_expr, star(seq(lit("%"), power_expr))))
RULE(power_expr, Normal, seq(unary_expr, star(seq(lit("^"), unary_expr))))
RULE(unary_expr, Normal, seq(opt(lit("-")), postfix_expr))
RULE(postfix_expr, Normal, seq(atom, star(postfix_op)))
RULE(or_kw, Atomic, seq(ci("OR"), W))
RULE(xor_kw, Atomic, seq(ci("XOR"), W))
RULE(and_kw, Atomic, seq(ci("AND"), W))
RULE(not_kw, Atomic, seq(ci("NOT"), W))
// Under "neo4j" the word operators end at a word boundary right after the
// word (so "x IN xs" reads), tried before the shared forms.
RULE(comparison_op, Normal,
     choice(neo4j(comparison_word), lit("<="), lit(">="), lit("<>"), lit("<"), lit(">"), lit("=~"), lit("="), seq(ci("IN"), W),
            seq(ci("STARTS"), ci("WITH"), W), seq(ci("ENDS"), ci("WITH"), W), seq(ci("CONTAINS"), W)))
RULE(comparison_word, Atomic,
     seq(choice(ci("IN"), seq(ci("STARTS"), plus(WHITESPACE), ci("WITH")), seq(ci("ENDS"), plus(WHITESPACE), ci("WITH")),
                ci("CONTAINS")),
         W))
// Under "neo4j" also the label predicate n:Person.
RULE(postfix_op, Normal,
     choice(null_check_op, property_lookup, subscript_op, list_slice_op, neo4j(type_predicate), neo4j(normalized_check),
            neo4j(label_predicate)))
// x IS [NOT] [NFC | NFD | NFKC | NFKD] NORMALIZED.
RULE(normalized_check, Atomic,
     seq(ci("IS"), plus(WHITESPACE), opt(seq(ci("NOT"), plus(WHITESPACE))),
         opt(seq(ci_words("NFKC", "NFKD", "NFC", "NFD"), W, plus(WHITESPACE))), ci("NORMALIZED"), W))
// n:Person, n:A|B, n:!A&%.
RULE(label_predicate, Normal, seq(lit(":"), label_or))
// x IS [NOT] :: TYPE, x IS [NOT] TYPED TYPE, x :: TYPE.
RULE(type_predicate, Atomic,
     seq(choice(seq(ci("IS"), plus(WHITESPACE), opt(seq(ci("NOT"), plus(WHITESPACE))),
                    choice(lit("::"), seq(ci("TYPED"), plus(WHITESPACE)))),
                lit("::")),
         star(WHITESPACE), type_name))
// INTEGER, LOCAL DATETIME, LIST<STRING NOT NULL>, ... with an optional NOT NULL.
RULE(type_name, Atomic,
     seq(opt(seq(ci_words("LOCAL", "ZONED"), W, plus(WHITESPACE))), ident_start, star(word),
         opt(seq(star(WHITESPACE), lit("<"), star(WHITESPACE), type_name, star(WHITESPACE), lit(">"))),
         opt(seq(plus(WHITESPACE), ci("NOT"), plus(WHITESPACE), ci("NULL"), W))))
RULE(null_check_op, Atomic,
     seq(ci("IS"), plus(WHITESPACE), choice(seq(ci("NOT"), plus(WHITESPACE), ci("NULL"), W), seq(ci("NULL"), W))))
RULE(property_lookup, Normal, seq(lit("."), property_key_name))
// subscript_op and list_slice_op both begin "[" expression: the expression
// after "[" keeps its result per position, or every unclosed "[" would parse
// the rest of the input twice.
namespace {
struct MemoExpression {
    bool operator()(State& st) const {
        if (st.predicted && st.predicted_failure(Rule::expression)) return false;
        return st.rule<Kind::Normal, true>(Rule::expression, RuleBody<Rule::expression>::body);
    }
    First first(Analyser& a, bool atomic) const { return rule_first<Rule::expression>(a, atomic); }
};
constexpr MemoExpression memo_expression{};
}  // namespace
RULE(subscript_op, Normal, seq(lit("["), memo_expression, lit("]")))
RULE(list_slice_op, Normal, seq(lit("["), opt(memo_expression), lit(".."), opt(expression), lit("]")))
MEMO_RULE(atom, Normal,
          // Under "neo4j" [x IN list] is a comprehension before it is a list.
          choice(reduce_expression, shortest_path_call, neo4j(list_comprehension), literal, parameter, case_expression,
                 pattern_comprehension, list_comprehension, quantifier_expression, exists_subquery, count_subquery, collect_subquery,
                 count_star, function_invocation, neo4j(map_projection), variable, neo4j(pattern_expression),
                 parenthesized_expr))
// A pattern with at least one relationship, as an expression (a predicate,
// or the argument of size(), count(), exists()).
RULE(pattern_expression, Normal, seq(node_pattern, plus(seq(relationship_pattern, node_pattern))))
// Not after a keyword: COUNT { } and EXISTS { } are no projections.
RULE(map_projection, Normal,
     seq(neg(keyword_word), variable, lit("{"), opt(comma_list(map_projection_item)), lit("}")))
RULE(map_projection_item, Normal,
     choice(seq(lit("."), lit("*")), seq(lit("."), property_key_name), seq(property_key_name, lit(":"), expression),
            variable))
RULE(parenthesized_expr, Normal, seq(lit("("), expression, lit(")")))
RULE(count_star, Normal, seq(ci("COUNT"), lit("("), lit("*"), lit(")")))
RULE(function_invocation, Normal,
     seq(function_name, lit("("), opt(ci("DISTINCT")), opt(comma_list(expression)), lit(")")))
RULE(reduce_expression, Normal,
     seq(ci("REDUCE"), lit("("), variable, lit("="), expression, lit(","), variable, ci("IN"), expression, lit("|"),
         expression, lit(")")))
RULE(shortest_path_call, Normal,
     seq(choice(ci("allShortestPaths"), ci("shortestPath")), lit("("), node_pattern,
         star(seq(relationship_pattern, node_pattern)), lit(")")))
RULE(case_expression, Normal,
     seq(ci("CASE"), opt(expression), plus(seq(ci("WHEN"), expression, ci("THEN"), expression)),
         opt(seq(ci("ELSE"), expression)), ci("END")))
RULE(list_comprehension, Normal, seq(lit("["), filter_expression, opt(seq(lit("|"), expression)), lit("]")))
RULE(filter_expression, Normal, seq(id_in_coll, opt(seq(ci("WHERE"), expression))))
RULE(id_in_coll, Normal, seq(variable, ci("IN"), expression))
RULE(quantifier_expression, Normal,
     seq(choice(ci("ALL"), ci("ANY"), ci("NONE"), ci("SINGLE")), lit("("), filter_expression, lit(")")))
RULE(exists_subquery, Normal,
     seq(ci("EXISTS"), lit("{"), choice(neo4j(regular_query), seq(opt(neo4j(match_mode)), pattern, opt(neo4j(where_clause)))),
         lit("}")))
RULE(pattern_comprehension, Normal,
     seq(lit("["), opt(neo4j(seq(variable, lit("=")))), pattern_element, opt(seq(ci("WHERE"), expression)), lit("|"),
         expression, lit("]")))
RULE(count_subquery, Normal, seq(ci("COUNT"), lit("{"), choice(regular_query, neo4j(subquery_pattern)), lit("}")))
// The short form of a subquery: a pattern and an optional WHERE, read as
// MATCH pattern WHERE ... .
RULE(subquery_pattern, Normal, seq(opt(match_mode), pattern, opt(where_clause)))
RULE(collect_subquery, Normal, seq(ci("COLLECT"), lit("{"), regular_query, lit("}")))
// Under "neo4j" the variable may be in parentheses: SET (n).name = ...
RULE(property_expression, Normal,
     seq(choice(variable, neo4j(seq(lit("("), variable, lit(")")))), plus(property_lookup)))

// ---- statements and clauses ----
RULE(cypher, Normal, seq(SOI, choice(neo4j(seq(query_prefix, statement)), statement), opt(lit(";")), EOI))
// EXPLAIN, PROFILE and CYPHER [version] [option=value ...] before a statement.
RULE(query_prefix, Normal,
     plus(choice(ci("EXPLAIN"), ci("PROFILE"),
                 seq(ci("CYPHER"), opt(choice(float_literal, integer_literal)),
                     star(seq(property_key_name, lit("="), choice(property_key_name, integer_literal)))))))
RULE(statement, Normal, choice(regular_query, standalone_call))
// Under "neo4j" also the conditional query (WHEN ... THEN ... ELSE ...) and
// queries chained with NEXT.
RULE(regular_query, Normal,
     seq(choice(neo4j(when_query), seq(single_query, star(union_clause))), opt(neo4j(next_query))))
RULE(union_clause, Normal, seq(ci("UNION"), opt(choice(ci("ALL"), neo4j(ci("DISTINCT")))), single_query))
RULE(next_query, Normal, seq(ci("NEXT"), regular_query))
RULE(when_query, Normal, seq(plus(when_branch), opt(seq(ci("ELSE"), single_query))))
RULE(when_branch, Normal, seq(ci("WHEN"), expression, ci("THEN"), single_query))
RULE(single_query, Normal, seq(opt(neo4j(use_clause)), choice(multi_part_query, single_part_query)))
RULE(use_clause, Normal, seq(ci("USE"), opt(ci("GRAPH")), choice(function_invocation, procedure_name)))
RULE(single_part_query, Normal,
     choice(seq(plus(reading_clause), star(updating_clause), opt(choice(return_clause, neo4j(finish_clause)))),
            seq(plus(updating_clause), opt(choice(return_clause, neo4j(finish_clause)))), return_clause,
            neo4j(finish_clause)))
RULE(multi_part_query, Normal,
     seq(plus(seq(star(reading_clause), star(updating_clause), with_clause)), star(reading_clause),
         star(updating_clause), opt(choice(return_clause, neo4j(finish_clause)))))
RULE(finish_clause, Normal, ci("FINISH"))
MEMO_RULE(reading_clause, Normal,
          choice(match_clause, unwind_clause, call_subquery, in_query_call, neo4j(load_csv_clause)))
RULE(match_clause, Normal,
     seq(opt(ci("OPTIONAL")), ci("MATCH"), opt(neo4j(match_mode)), pattern, star(neo4j(hint)), opt(where_clause)))
RULE(match_mode, Normal,
     choice(seq(ci("REPEATABLE"), choice(seq(ci("ELEMENT"), opt(ci("BINDINGS"))), ci("ELEMENTS"))),
            seq(ci("DIFFERENT"), choice(seq(ci("RELATIONSHIP"), opt(ci("BINDINGS"))), ci("RELATIONSHIPS")))))
// USING [TEXT | RANGE | POINT] INDEX [SEEK] n:Label(key, ...), USING JOIN ON a, b,
// USING SCAN n:Label.
RULE(hint, Normal,
     seq(ci("USING"),
         choice(seq(opt(choice(ci("TEXT"), ci("RANGE"), ci("POINT"))), ci("INDEX"), opt(ci("SEEK")), variable, lit(":"),
                    label_name, lit("("), comma_list(property_key_name), lit(")")),
                seq(ci("JOIN"), ci("ON"), comma_list(variable)), seq(ci("SCAN"), variable, lit(":"), label_name))))
// LOAD CSV [WITH HEADERS] FROM url AS row [FIELDTERMINATOR 'c'].
RULE(load_csv_clause, Normal,
     seq(ci("LOAD"), ci("CSV"), opt(seq(ci("WITH"), ci("HEADERS"))), ci("FROM"), expression, ci("AS"), variable,
         opt(seq(ci("FIELDTERMINATOR"), string_literal))))
RULE(unwind_clause, Normal, seq(ci("UNWIND"), expression, ci("AS"), variable))
// Under "neo4j": [OPTIONAL] CALL [(x, y) | (*) | ()] { ... } [IN TRANSACTIONS ...].
// (The dialect's form comes first: nothing optional may follow the shared
// one, or it would take the blanks after it into its text.)
RULE(call_subquery, Normal,
     choice(neo4j(seq(opt(ci("OPTIONAL")), ci("CALL"), opt(subquery_scope), lit("{"), regular_query, lit("}"),
                      opt(in_transactions))),
            seq(ci("CALL"), lit("{"), regular_query, lit("}"))))
RULE(subquery_scope, Normal, seq(lit("("), opt(choice(lit("*"), comma_list(variable))), lit(")")))
RULE(in_transactions, Normal,
     seq(ci("IN"), opt(choice(seq(expression, ci("CONCURRENT")), ci("CONCURRENT"))), ci("TRANSACTIONS"),
         star(choice(seq(ci("OF"), expression, choice(ci("ROWS"), ci("ROW"))),
                     seq(ci("ON"), ci("ERROR"),
                         choice(seq(ci("RETRY"),
                                    opt(seq(opt(ci("FOR")), expression, choice(ci("SECONDS"), ci("SECOND")))),
                                    opt(seq(ci("THEN"), choice(ci("CONTINUE"), ci("BREAK"), ci("FAIL"))))),
                                ci("CONTINUE"), ci("BREAK"), ci("FAIL"))),
                     seq(ci("REPORT"), ci("STATUS"), ci("AS"), variable),
                     seq(ci("DISJOINT"), ci("BY"),
                         choice(ci("AUTO"), ci("NONE"), seq(lit("("), comma_list(expression), lit(")"))))))))
// YIELD * belongs to a call on its own (the statement is then a standalone_call).
RULE(in_query_call, Normal,
     seq(opt(neo4j(ci("OPTIONAL"))), ci("CALL"), explicit_procedure_invocation,
         opt(seq(ci("YIELD"), yield_items, opt(neo4j(where_clause)))), neg(neo4j(seq(ci("YIELD"), lit("*"))))))
// Under "neo4j" a call on its own may leave out the argument list and yield "*".
RULE(standalone_call, Normal,
     seq(ci("CALL"), choice(explicit_procedure_invocation, neo4j(procedure_name)),
         opt(seq(ci("YIELD"), choice(neo4j(lit("*")), yield_items)))))
RULE(explicit_procedure_invocation, Normal, seq(procedure_name, lit("("), opt(comma_list(expression)), lit(")")))
RULE(procedure_name, Atomic, scanner<scan_procedure_name, 2>(seq(identifier, star(seq(lit("."), identifier)))))
RULE(yield_items, Normal, comma_list(yield_item))
RULE(yield_item, Normal, seq(opt(seq(procedure_result_field, ci("AS"))), variable))
RULE(procedure_result_field, Atomic, scanner<scan_identifier, 2>(identifier))
MEMO_RULE(updating_clause, Normal,
          choice(create_clause, merge_clause, foreach_clause, set_clause, remove_clause, delete_clause,
                 neo4j(insert_clause)))
RULE(insert_clause, Normal, seq(ci("INSERT"), pattern))
RULE(foreach_clause, Normal,
     seq(ci("FOREACH"), lit("("), variable, ci("IN"), expression, lit("|"), plus(updating_clause), lit(")")))
RULE(create_clause, Normal, seq(ci("CREATE"), pattern))
RULE(merge_clause, Normal, seq(ci("MERGE"), pattern_part, star(on_match_or_create)))
RULE(on_match_or_create, Normal, seq(ci("ON"), choice(seq(ci("MATCH"), set_clause), seq(ci("CREATE"), set_clause))))
RULE(set_clause, Normal, seq(ci("SET"), comma_list(set_item)))
RULE(set_item, Normal,
     choice(seq(property_expression, lit("="), expression), seq(variable, lit("="), expression),
            seq(variable, choice(seq(lit("+="), expression), node_labels))))
RULE(remove_clause, Normal, seq(ci("REMOVE"), comma_list(remove_item)))
RULE(remove_item, Normal, choice(seq(variable, node_labels), property_expression))
RULE(delete_clause, Normal, seq(opt(choice(ci("DETACH"), neo4j(ci("NODETACH")))), ci("DELETE"), comma_list(expression)))
// Under "neo4j" also the clauses that read as a WITH *: FILTER, LET, and
// ORDER BY, SKIP (OFFSET) and LIMIT on their own.
RULE(with_clause, Normal,
     choice(seq(ci("WITH"), opt(ci("DISTINCT")), return_body, opt(where_clause)), neo4j(filter_clause),
            neo4j(let_clause), neo4j(order_skip_limit_clause)))
RULE(filter_clause, Normal, seq(ci("FILTER"), opt(ci("WHERE")), expression))
RULE(let_clause, Normal, seq(ci("LET"), comma_list(let_item)))
RULE(let_item, Normal, seq(variable, lit("="), expression))
RULE(order_skip_limit_clause, Normal,
     choice(seq(order_clause, opt(skip_clause), opt(limit_clause)), seq(skip_clause, opt(limit_clause)), limit_clause))
RULE(return_clause, Normal, seq(ci("RETURN"), opt(ci("DISTINCT")), return_body))
RULE(return_body, Normal, seq(return_items, opt(order_clause), opt(skip_clause), opt(limit_clause)))
RULE(return_items, Normal, choice(lit("*"), comma_list(return_item)))
RULE(return_item, Normal, seq(expression, opt(seq(ci("AS"), variable))))
RULE(order_clause, Normal, seq(ci("ORDER"), ci("BY"), comma_list(sort_item)))
RULE(sort_item, Normal, seq(expression, opt(choice(ci("ASCENDING"), ci("ASC"), ci("DESCENDING"), ci("DESC")))))
RULE(skip_clause, Normal, seq(choice(ci("SKIP"), neo4j(ci("OFFSET"))), expression))
RULE(limit_clause, Normal, seq(ci("LIMIT"), expression))
RULE(where_clause, Normal, seq(ci("WHERE"), expression))

// ---- patterns ----
RULE(pattern, Normal, comma_list(pattern_part))
RULE(pattern_part, Normal, seq(opt(seq(variable, lit("="))), opt(neo4j(path_prefix)), pattern_element))
// Under "neo4j" a chain may hold quantified paths: (a) ((x)-[:R]->(y)){1,3} (b).
RULE(pattern_element, Normal,
     choice(shortest_path_call, neo4j(seq(node_chain, star(quantified_tail))), node_chain, neo4j(plus(quantified_tail))))
RULE(parenthesized_path, Normal, seq(lit("("), pattern_part, opt(where_clause), lit(")"), opt(path_quantifier)))
// SHORTEST k [GROUPS], ANY [SHORTEST], ALL [SHORTEST], ANY k, and the path
// modes WALK, TRAIL, ACYCLIC, each with an optional PATH or PATHS.
RULE(path_prefix, Normal,
     seq(choice(seq(choice(ci("ANY"), ci("ALL")), ci("SHORTEST")),
                seq(ci("SHORTEST"), opt(choice(integer_literal, parameter)), opt(choice(ci("WALK"), ci("TRAIL"), ci("ACYCLIC"))),
                    opt(choice(ci("PATHS"), ci("PATH"))), opt(choice(ci("GROUPS"), ci("GROUP")))),
                seq(ci("ANY"), opt(choice(integer_literal, parameter))), ci("ALL"), ahead(choice(ci("WALK"), ci("TRAIL"), ci("ACYCLIC")))),
         opt(choice(ci("WALK"), ci("TRAIL"), ci("ACYCLIC"))), opt(choice(ci("PATHS"), ci("PATH")))))
// Under "neo4j" a node may hold its own WHERE: (n:Person WHERE n.age > 30).
// (WHERE p) is a node with a predicate, not one named WHERE.
RULE(node_pattern, Normal,
     choice(neo4j(seq(lit("("), where_clause, lit(")"))),
            seq(lit("("), opt(variable), opt(choice(neo4j(label_expression), node_labels)), opt(properties),
                opt(neo4j(where_clause)), lit(")"))))
// A node's labels joined by ":" or "&" (all of them) or "|" (any of them);
// the checks read the names as the node's possible labels. Under "neo4j" also
// IS for ":", negation (!A), any label (%), parentheses and dynamic labels.
RULE(label_expression, Normal, seq(choice(lit(":"), ci("IS")), label_or))
RULE(label_or, Normal, seq(label_and, star(seq(lit("|"), opt(lit(":")), label_and))))
RULE(label_and, Normal, seq(label_negation, star(seq(choice(lit("&"), lit(":")), opt(lit(":")), label_negation))))
RULE(label_negation, Normal, choice(seq(plus(lit("!")), label_atom), label_atom))
RULE(label_atom, Normal, choice(seq(lit("("), label_or, lit(")")), lit("%"), dynamic_label, label_name))
RULE(dynamic_label, Normal, seq(lit("$"), opt(choice(ci("ANY"), ci("ALL"))), lit("("), expression, lit(")")))
RULE(node_labels, Normal, seq(lit(":"), label_name, star(seq(lit(":"), label_name))))
RULE(label_name, Atomic, choice(scanner<scan_identifier, 2>(identifier), any_word))
RULE(relationship_pattern, Normal,
     seq(opt(left_arrow),
         choice(seq(lit("-"), lit("["),
                    choice(neo4j(where_clause),
                           seq(opt(variable), opt(choice(rel_types, neo4j(label_expression))), opt(range_literal),
                               opt(properties), opt(neo4j(where_clause)))),
                    lit("]"),
                    lit("-"), opt(right_arrow)),
                seq(lit("--"), opt(right_arrow))),
         opt(neo4j(path_quantifier))))
// A quantified relationship, -[:R]->{1,3}: read as the variable length *1..3.
RULE(path_quantifier, Normal,
     choice(lit("+"), lit("*"), seq(lit("{"), opt(integer_literal), opt(seq(lit(","), opt(integer_literal))), lit("}"))))
RULE(left_arrow, Normal, lit("<"))
RULE(right_arrow, Normal, lit(">"))
RULE(rel_types, Normal, seq(lit(":"), rel_type_name, star(seq(lit("|"), opt(lit(":")), rel_type_name))))
RULE(rel_type_name, Atomic, choice(scanner<scan_identifier, 2>(identifier), any_word))
RULE(range_literal, Normal,
     seq(lit("*"), opt(choice(seq(integer_literal, opt(seq(lit(".."), opt(integer_literal)))),
                              neo4j(seq(lit(".."), opt(integer_literal)))))))
RULE(properties, Normal, choice(map_literal, parameter))

#undef MEMO_RULE
#undef SILENT_ATOMIC_RULE
#undef RULE
#undef RULE_IMPL

namespace {
constexpr std::uint64_t kMaxInput = 0xFFFFFFFFu;

// The predicted failures of every rule on every byte class (State::predicted).
std::vector<std::uint16_t> build_predictions(Dialect dialect) {
    using Analyse = First (*)(Analyser&, bool);
    static constexpr Analyse analysers[] = {
#define GRAPHVET_RULE(name) &rule_first<Rule::name>,
#include "parser/rules.def"
#undef GRAPHVET_RULE
    };
    std::vector<std::uint16_t> table(kByteClasses * kRuleCount, 0);
    for (unsigned c = 0; c < kByteClasses; ++c) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') continue;  // the skip may move
        Analyser a{c, dialect};
        for (std::size_t r = 0; r < kRuleCount; ++r) {
            const First f = analysers[r](a, false);
            if (f.outcome == First::Fail && f.count == 1)
                table[c * kRuleCount + r] =
                    static_cast<std::uint16_t>((f.depth << 8) | (static_cast<unsigned>(f.rule) + 1));
        }
    }
    return table;
}

// One table per dialect: a rule may fail on a byte under one and not the other.
const std::uint16_t* predictions(Dialect dialect) {
    static const std::vector<std::uint16_t> tables[kDialectCount] = {build_predictions(Dialect::Core),
                                                                      build_predictions(Dialect::Neo4j)};
    return tables[static_cast<std::size_t>(dialect)].data();
}
}  // namespace

std::expected<ParseTree, SyntaxError> run_cypher(std::string_view input, const Options& options, Stats* stats) {
    if (input.size() > kMaxInput)
        return std::unexpected(SyntaxError{
            "input too large: " + std::to_string(input.size()) + " bytes (at most 4294967295 can be parsed)", 1, 1});
    // With the shortcuts the first run keeps no failure record (unless told
    // to); only a failed parse runs again to record it.
    for (bool recording : {!options.shortcuts || options.record_from_start, true}) {
        State st(input, options, stats);
        if (options.shortcuts) st.predicted = predictions(options.dialect);
        st.recording = recording;
        bool ok = false;
        try {
            ok = rule_fn<Rule::cypher>(st);
        } catch (const NestingTooDeep& e) {
            return std::unexpected(render_syntax_error(input, e.pos, kNestingTooDeep));
        }
        if (ok) return ParseTree(input, st.tree_nodes());
        if (!recording) continue;
        auto sort_unique = [](std::vector<Rule>& v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        sort_unique(st.expected);
        sort_unique(st.unexpected);
        const auto at = static_cast<std::size_t>(st.fail_pos < 0 ? 0 : st.fail_pos);
        SyntaxError error = render_syntax_error(input, at, syntax_error_message(st.expected, st.unexpected));
        error.offset = std::min(at, input.size());
        error.expected = st.expected;
        error.unexpected = st.unexpected;
        return std::unexpected(std::move(error));
    }
    return std::unexpected(render_syntax_error(input, 0, "unknown parsing error"));  // not reached
}

}  // namespace graphvet::peg

namespace graphvet {

std::expected<ParseTree, SyntaxError> run_grammar(std::string_view input, Dialect dialect, Outlook outlook) {
    peg::Options options;
    options.dialect = dialect;
    options.record_from_start = outlook == Outlook::Failure;
    // A long input keeps statistics so that its run polls the thread's
    // cancellation check.
    if (input.size() >= kCancelMinInput) {
        if (const CancelCheck* cancel = CancelScope::current()) {
            peg::Stats stats;
            stats.cancel = cancel;
            return peg::run_cypher(input, options, &stats);
        }
    }
    return peg::run_cypher(input, options, nullptr);
}

}  // namespace graphvet
