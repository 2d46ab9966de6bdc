/*
 * Pins down the diagnostic codes, the texts built from their templates and the log that collects
 * them. A hand-written table is compared with the enumeration through its numeric values, so
 * renumbering, renaming or regrading a code fails here. Compile-time assertions then tie the
 * number and type of a message's arguments to the placeholders of its template, and run-time cases
 * check the finished wording. The last test pushes such messages into a log and reads them back as
 * filtered lists that point into the stored diagnostics, so the log must outlive those lists.
 */
#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace graphvet {
namespace {

// One row of the table below. The number is the enumerator's value and does not follow the order
// of the code strings: E603 appears both as 13's neighbour E602 and, far later, as 18, after E614
// at 17. A new code therefore takes the next free number, as E746 does with 59 after W105, rather
// than a place among its relatives.
struct CodeCase {
    int number;
    const char* code;
    const char* name;
    Severity severity;
};

// The full table: member number, code string, code name, severity.
const CodeCase kCodes[] = {
    {0, "E101", "ParseError", Severity::Error},
    {1, "E201", "UnknownNodeLabel", Severity::Error},
    {2, "E202", "UnknownNodeLabelInSet", Severity::Error},
    {3, "E203", "UnknownNodeLabelInRemove", Severity::Error},
    {4, "E211", "UnknownRelType", Severity::Error},
    {5, "E301", "UnknownNodeProperty", Severity::Error},
    {6, "E302", "UnknownRelProperty", Severity::Error},
    {7, "E303", "UnknownNodePropertyOnVar", Severity::Error},
    {8, "E304", "UnknownRelPropertyOnVar", Severity::Error},
    {9, "E401", "WrongEndpointLabel", Severity::Error},
    {10, "E501", "UnboundVariable", Severity::Error},
    {11, "E502", "DuplicateProjectionName", Severity::Error},
    {12, "E601", "AggregateStringArg", Severity::Error},
    {13, "E602", "AggregateInForbiddenContext", Severity::Error},
    {14, "E611", "PaginationTypeString", Severity::Error},
    {15, "E612", "PaginationTypeBool", Severity::Error},
    {16, "E613", "PaginationTypeNull", Severity::Error},
    {17, "E614", "PaginationTypeFloat", Severity::Error},
    {18, "E603", "WrongArity", Severity::Error},
    {19, "W101", "CartesianProduct", Severity::Warning},
    {20, "W103", "UnknownFunction", Severity::Warning},
    {21, "W104", "DistinctOnNonAggregate", Severity::Warning},
    {22, "W201", "UnlabeledFullScan", Severity::Warning},
    {23, "W202", "UnboundedVarLength", Severity::Warning},
    {24, "E701", "VariableTypeConflict", Severity::Error},
    {25, "E702", "VariableAlreadyBound", Severity::Error},
    {26, "E703", "PatternExpressionInSize", Severity::Error},
    {27, "E704", "PatternExpressionAsValue", Severity::Error},
    {28, "E705", "NoSingleRelationshipType", Severity::Error},
    {29, "E706", "RequiresDirectedRelationship", Severity::Error},
    {30, "E707", "CreatingVarLength", Severity::Error},
    {31, "E708", "InvalidDelete", Severity::Error},
    {32, "E709", "DifferentColumnsInUnion", Severity::Error},
    {33, "E710", "MixedUnion", Severity::Error},
    {34, "E711", "UpdateInSubqueryExpression", Severity::Error},
    {35, "E712", "NoExpressionAlias", Severity::Error},
    {36, "E713", "NoVariablesInScope", Severity::Error},
    {37, "E714", "RelationshipUniquenessViolation", Severity::Error},
    {38, "E715", "ArgumentKindMismatch", Severity::Error},
    {39, "E716", "PropertyOfPathOrList", Severity::Error},
    {40, "E717", "NonBooleanPredicate", Severity::Error},
    {41, "E718", "QueryMustConclude", Severity::Error},
    {42, "E719", "ParameterMapInPattern", Severity::Error},
    {43, "E731", "OperandTypeMismatch", Severity::Error},
    {44, "E732", "ArgumentTypeMismatch", Severity::Error},
    {45, "E733", "PropertyOfNonMap", Severity::Error},
    {46, "E734", "AggregateInOrderByWithoutGrouping", Severity::Error},
    {47, "E735", "AggregateInListIteration", Severity::Error},
    {48, "E736", "AggregateInProcedureArgument", Severity::Error},
    {49, "E737", "NestedAggregate", Severity::Error},
    {50, "E738", "AmbiguousAggregation", Severity::Error},
    {51, "E739", "IntegerOverflow", Severity::Error},
    {52, "E740", "FloatOverflow", Severity::Error},
    {53, "E741", "NegativePagination", Severity::Error},
    {54, "E742", "NonConstantPagination", Severity::Error},
    {55, "E743", "NonDeterministicAggregateArg", Severity::Error},
    {56, "E744", "UnknownBuiltinFunction", Severity::Error},
    {57, "E745", "RemovedSyntax", Severity::Error},
    {58, "W105", "DeprecatedSyntax", Severity::Warning},
    {59, "E746", "TypedKeyNeverMatches", Severity::Error},
};

TEST(DiagnosticCodes, TableMatchesNumberingNamesAndSeverities) {
    // The sizes are compared first and end the test on a mismatch. Otherwise a code added to the
    // enumeration but not to the table would go unnoticed by the loop, which visits only the rows.
    ASSERT_EQ(kDiagnosticCodeCount, std::size(kCodes));
    std::set<std::string> seen;
    for (const auto& c : kCodes) {
        // The cast turns the row's number into the enumerator with that value, so the three
        // lookups below test the numbering together with the strings.
        auto code = static_cast<DiagnosticCode>(c.number);
        EXPECT_EQ(code_string(code), c.code) << c.number;
        EXPECT_EQ(code_name(code), c.name) << c.number;
        EXPECT_EQ(code_severity(code), c.severity) << c.number;
        // insert reports false in `second` when the code string is already in the set, which
        // catches two numbers sharing one code.
        EXPECT_TRUE(seen.insert(c.code).second) << "duplicate " << c.code;
    }
    // The loop reaches enumerators only by number. These lines go the other way, from the
    // enumerator's own name to its value, at two places where number and code string are out of
    // step.
    EXPECT_EQ(static_cast<int>(DiagnosticCode::WrongArity), 18);
    EXPECT_EQ(static_cast<int>(DiagnosticCode::UnknownFunction), 20);
    EXPECT_EQ(static_cast<int>(Severity::Error), 0);
    EXPECT_EQ(static_cast<int>(Severity::Warning), 1);
    EXPECT_EQ(severity_text(Severity::Error), "error");
    EXPECT_EQ(severity_text(Severity::Warning), "warning");
}

// A message takes exactly as many values as its template has placeholders,
// each a piece of text; no other call compiles.
template <DiagnosticCode Code, class... Values>
constexpr bool fills = requires(const Values&... values) { make_message<Code>(values...); };
// The requires-expression turns a rejected call into false instead of a compile error, which is
// what lets the negative cases below be asserted at all.
static_assert(fills<DiagnosticCode::UnboundVariable, std::string>);
static_assert(!fills<DiagnosticCode::UnboundVariable>);
// One value too many is rejected just like one too few, even though both are text.
static_assert(!fills<DiagnosticCode::UnboundVariable, std::string, std::string_view>);
// A number is not converted to text, so callers have to format it first, as the WrongArity case
// does by passing "1".
static_assert(!fills<DiagnosticCode::UnboundVariable, int>);
// A template without placeholders is filled by an empty argument list.
static_assert(fills<DiagnosticCode::CartesianProduct>);
// The kinds of text may be mixed freely within one call; this template has three placeholders.
static_assert(fills<DiagnosticCode::ParameterMapInPattern, const char*, std::string_view, std::string>);
// Placeholders are counted as fill_template finds them.
static_assert(placeholder_count("") == 0 && placeholder_count("{") == 0 && placeholder_count("{{}") == 1);
// Only a brace directly followed by its closing brace counts. In "{key: ${}.key}" the first brace
// is followed by 'k' and is plain text, which leaves the single {} after the dollar sign.
// Templates can thus quote map syntax without any escaping.
static_assert(placeholder_count("{}{}") == 2 && placeholder_count("{key: ${}.key}") == 1);

TEST(DiagnosticCodes, MessagesFillTemplates) {
    // Pairs a finished message with its exact wording. The hint is an ordinary value that brings
    // its own leading comma and space, so passing "" for it leaves no stray punctuation: "X" and
    // "" give "Unknown node label in SET: :X". The colon before a label belongs to the template
    // for the main name but to the value inside a hint or a label list.
    struct Case {
        DiagnosticMessage message;
        std::string expected;
    };
    const Case cases[] = {
        {make_message<DiagnosticCode::UnknownNodeLabel>("Persn", ", did you mean :Person?"),
         "Unknown node label: :Persn, did you mean :Person?"},
        {make_message<DiagnosticCode::UnknownNodeLabelInSet>("X", ""),
         "Unknown node label in SET: :X"},
        {make_message<DiagnosticCode::UnknownNodeLabelInRemove>("X", ""),
         "Unknown node label in REMOVE: :X"},
        {make_message<DiagnosticCode::UnknownRelType>("KNOW", ", did you mean :KNOWS?"),
         "Unknown relationship type: :KNOW, did you mean :KNOWS?"},
        {make_message<DiagnosticCode::UnknownNodeProperty>("nmae", "Person", ", did you mean .name?"),
         "Unknown property 'nmae' for node label :Person, did you mean .name?"},
        {make_message<DiagnosticCode::UnknownRelProperty>("x", "KNOWS", ""),
         "Unknown property 'x' for relationship type :KNOWS"},
        {make_message<DiagnosticCode::UnknownNodePropertyOnVar>("nmae", "p", "Person", ""),
         "Unknown property 'nmae' on variable 'p' with label :Person"},
        {make_message<DiagnosticCode::UnknownRelPropertyOnVar>("since", "r", "KNOWS", ""),
         "Unknown property 'since' on variable 'r' with relationship type :KNOWS"},
        {make_message<DiagnosticCode::WrongEndpointLabel>("ACTED_IN", "source", "Person", ":Movie, :X"),
         "Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie, :X"},
        {make_message<DiagnosticCode::UnboundVariable>("n"), "Variable 'n' is not bound in this scope"},
        {make_message<DiagnosticCode::DuplicateProjectionName>("x"),
         "Duplicate projection name 'x' in RETURN/WITH"},
        {make_message<DiagnosticCode::AggregateStringArg>("sum"),
         "Aggregate function sum() received a string literal; expected a numeric expression"},
        {make_message<DiagnosticCode::AggregateInForbiddenContext>("MATCH WHERE"),
         "Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in RETURN, WITH, or ORDER BY"},
        {make_message<DiagnosticCode::PaginationTypeString>("SKIP"),
         "SKIP expression must be an integer, got a string literal"},
        {make_message<DiagnosticCode::PaginationTypeBool>("LIMIT"),
         "LIMIT expression must be an integer, got a boolean literal"},
        {make_message<DiagnosticCode::PaginationTypeNull>("LIMIT"),
         "LIMIT expression must be an integer, got NULL"},
        {make_message<DiagnosticCode::PaginationTypeFloat>("LIMIT"),
         "LIMIT expression must be an integer, got a float literal"},
        {make_message<DiagnosticCode::WrongArity>("substring", "2-3", "1"),
         "Function substring() expects 2-3 argument(s), got 1"},
        {make_message<DiagnosticCode::CartesianProduct>(),
         "MATCH pattern contains disconnected parts that will produce a Cartesian product; add a relationship or shared "
         "variable to connect them"},
        {make_message<DiagnosticCode::UnknownFunction>("my.util.join"),
         "Unknown function my.util.join(); if this is a user-defined function, ignore this warning"},
        {make_message<DiagnosticCode::DistinctOnNonAggregate>("toUpper"),
         "DISTINCT is used with non-aggregate function toUpper(); DISTINCT only has meaning with aggregate functions"},
        {make_message<DiagnosticCode::UnlabeledFullScan>(),
         "MATCH contains an unlabeled node with no WHERE clause; this will scan all nodes in the graph"},
        {make_message<DiagnosticCode::UnboundedVarLength>(),
         "Variable-length relationship without an upper bound ([*] or [*n..]) may cause unbounded traversal"},
    };
    // A failing row is identified by the code carried in the message itself, so the cases need no
    // name of their own.
    for (const auto& c : cases) EXPECT_EQ(c.message.text(), c.expected) << code_string(c.message.code());
}

TEST(DiagnosticCodes, FillTemplateDoesNotRescanInsertedValues) {
    // Filling moves on past each inserted value. The first value is itself "{}", and if it were
    // scanned again "x" would land there, giving "a x b " instead. This keeps query text that
    // contains braces from taking the place of later values.
    EXPECT_EQ(fill_template("a {} b {}", {"{}", "x"}), "a {} b x");
    // With fewer values than placeholders the leftover placeholder becomes empty text.
    // make_message cannot get here because its argument count is checked at compile time.
    EXPECT_EQ(fill_template("{}{}", {"only"}), "only");
    // The reverse case: a value with no placeholder to go to is dropped, and the lone brace stays
    // as text.
    EXPECT_EQ(fill_template("{", {"x"}), "{");
    // The parse error's text passes through unchanged, so the wording comes entirely from the
    // caller.
    EXPECT_EQ(make_message<DiagnosticCode::ParseError>("line 1: bad").text(), "line 1: bad");
}

TEST(DiagnosticLog, ListsAreViewsOfTheDiagnosticsInOrder) {
    DiagnosticLog log;
    Suggestion fix{":Persn", ":Person", "Replace :Persn with :Person"};
    // A lambda rather than one object, so each push is handed a freshly built message.
    const auto m1 = [] { return make_message<DiagnosticCode::UnknownNodeLabel>("Persn", ""); };
    const std::string_view t1 = "Unknown node label: :Persn";
    // This template has no placeholders, so it can stand directly for the finished message.
    const std::string_view w1 = message_template(DiagnosticCode::UnlabeledFullScan);
    log.push_error(m1(), fix);
    log.push_warning(make_message<DiagnosticCode::UnlabeledFullScan>());
    log.push_error(m1(), fix);  // same finding twice stays twice
    log.push_error(make_message<DiagnosticCode::ParseError>("p1"));
    using Views = std::vector<std::string_view>;
    // Each list is a filter over the one diagnostics vector and keeps push order. The warning
    // pushed between the two equal errors is left out here and found under Warnings, while "p1" is
    // the only entry that moves from the semantic to the syntax list, because its code is
    // ParseError.
    EXPECT_EQ(log.messages(MessageList::Errors), (Views{t1, t1, "p1"}));
    EXPECT_EQ(log.messages(MessageList::SemanticErrors), (Views{t1, t1}));
    EXPECT_EQ(log.messages(MessageList::SyntaxErrors), (Views{"p1"}));
    EXPECT_EQ(log.messages(MessageList::Warnings), (Views{w1}));
    // Equal data pointers show that the view refers to the stored string. Such views must not be
    // used after a push that may reallocate the vector.
    EXPECT_EQ(log.messages(MessageList::Errors)[0].data(), log.diagnostics[0].message.data());  // no copy
    // Checked with ASSERT because the lines below index the vector directly.
    ASSERT_EQ(log.diagnostics.size(), 4u);
    EXPECT_EQ(log.diagnostics[0].severity, Severity::Error);
    EXPECT_EQ(log.diagnostics[0].suggestion, fix);
    // Neither push gave a position, so it stays empty even where a suggestion is present.
    EXPECT_FALSE(log.diagnostics[0].position);
    EXPECT_EQ(log.diagnostics[1].code, DiagnosticCode::UnlabeledFullScan);
    EXPECT_EQ(log.diagnostics[1].severity, Severity::Warning);
    EXPECT_FALSE(log.diagnostics[1].suggestion);
    EXPECT_FALSE(log.diagnostics[1].position);
    // The repeated finding keeps its own entry at index 2, after the warning.
    EXPECT_EQ(log.diagnostics[2].message, t1);
}

}  // namespace
}  // namespace graphvet
