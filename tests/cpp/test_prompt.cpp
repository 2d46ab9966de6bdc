// Feedback for a model: the clipped syntax report and result_to_prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "parser/report.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

std::string report_for(const std::string& input, std::size_t pos) {
    return render_syntax_error(input, pos, "expected EOI").report;
}

// The source and caret rows of a report (its third and fourth lines).
std::vector<std::string> rows(const std::string& report) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= report.size()) {
        std::size_t nl = report.find('\n', from);
        if (nl == std::string::npos) nl = report.size();
        lines.push_back(report.substr(from, nl - from));
        from = nl + 1;
    }
    return {lines.at(2), lines.at(3)};
}

TEST(ClipReport, CutsTheSourceLineAroundTheCaret) {
    struct Case {
        std::string input;
        std::size_t pos;
        std::string source_row, caret_row;
    };
    const std::string longer = std::string(20, 'a') + "X" + std::string(20, 'b');
    const std::vector<Case> cases = {
        // Short enough: unchanged.
        {"ab cd", 3, "1 | ab cd", "  |    ^---"},
        // Both sides cut; the caret still stands under X.
        {longer, 20, "1 | ...aaaaaXbbbbb...", "  |         ^---"},
        // Near the start: only the right side is cut.
        {longer, 2, "1 | aaaaaaaa...", "  |   ^---"},
        // At the end of the line: only the left side is cut.
        {longer, 41, "1 | ...bbbbb", "  |         ^---"},
        // Characters, not bytes, are counted.
        {"ééééééééééXéééééééééé", 20, "1 | ...éééééXééééé...", "  |         ^---"},
        // Tabs in the kept text stay tabs on the caret row.
        {std::string(10, 'a') + "\t\tX" + std::string(10, 'b'), 12, "1 | ...aaa\t\tXbbbbb...", "  |       \t\t^---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string full = report_for(c.input, c.pos);
        const std::string clipped = clip_syntax_report(full, 5);
        EXPECT_EQ(rows(clipped), (std::vector<std::string>{c.source_row, c.caret_row}));
        // The other lines are the report's own.
        EXPECT_EQ(clipped.substr(0, full.find('\n', full.find('\n') + 1)),
                  full.substr(0, full.find('\n', full.find('\n') + 1)));
        EXPECT_TRUE(clipped.ends_with("\n  |\n  = expected EOI"));
    }
    // Over every caret position of a line mixing one- and multi-byte
    // characters: the caret stays under the same character, and the row
    // keeps at most radius characters each side (plus the two "...").
    const std::u32string line = U"MATCH (é:Ünïcode)-[:R]->(m) WHERE m.x = '😀😀' RETURN é";
    std::string text;
    for (const char32_t cp : line) unicode::append_utf8(cp, text);
    for (std::size_t column = 1; column <= line.size() + 1; ++column) {
        std::size_t byte = 0;
        for (std::size_t i = 0; i + 1 < column; ++i) {
            do ++byte;
            while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80);
        }
        SCOPED_TRACE(column);
        const std::vector<std::string> got = rows(clip_syntax_report(report_for(text, byte), 4));
        const std::u32string shown = unicode::decode_utf8(got[0].substr(4));
        const std::size_t caret = got[1].find('^') - 4;
        EXPECT_LE(shown.size(), 9u + 6u);
        if (column <= line.size()) {
            ASSERT_LT(caret, shown.size());
            EXPECT_EQ(shown[caret], line[column - 1]);
        } else {
            EXPECT_EQ(caret, shown.size());
        }
    }

    // Anything else comes back as it was.
    for (const char* text : {"", "one line", "a\nb", "a\nb\nc | d\ne"}) {
        EXPECT_EQ(clip_syntax_report(text, 1), text);
    }
}

// Every lead byte is followed by exactly its continuation bytes.
bool whole_utf8(const std::string& text) {
    std::size_t need = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) {
            if (need == 0) return false;
            --need;
            continue;
        }
        if (need != 0) return false;
        need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    }
    return need == 0;
}

Graphvet movie_validator() {
    auto schema = Schema::from_json(
        R"({"nodes":{"Person":["name","age"],"Movie":["title","released"]},)"
        R"("relationships":{"ACTED_IN":["Person","Movie",["roles"]]}})");
    EXPECT_TRUE(schema.has_value());
    return Graphvet(schema.value_or(Schema{}));
}

TEST(ResultPrompt, OneLinePerDiagnosticWithTheFix) {
    const Graphvet g = movie_validator();
    EXPECT_EQ(result_to_prompt(g.validate("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name")),
              "The query is valid.");
    EXPECT_EQ(result_to_prompt(g.validate("MATCH (n) RETURN n")),
              "The query is valid, with 1 warning:\n- W201 UnlabeledFullScan: " +
                  std::string(message_template(DiagnosticCode::UnlabeledFullScan)));
    const ValidationResult typo = g.validate("MATCH (a:Persn) RETURN x");
    ASSERT_EQ(typo.diagnostics.size(), 2u);
    EXPECT_EQ(result_to_prompt(typo),
              "The query has 2 errors:\n"
              "- E201 UnknownNodeLabel: Unknown node label: :Persn, did you mean :Person? (fix: " +
                  typo.diagnostics[0].suggestion->description +
                  ")\n"
                  "- E501 UnboundVariable: Variable 'x' is not bound in this scope");
    const ValidationResult fixable = g.validate("MATCH (a:Persn) RETURN a");
    EXPECT_TRUE(result_to_prompt(fixable).ends_with("\nEvery error has an automatic fix."));
}

// The closing line promises a clean end: it follows the repeated fix, not
// the first round's alone.
TEST(ResultPrompt, EveryErrorFixableOnlyWhenTheRepeatedFixEndsClean) {
    const Graphvet g = movie_validator();
    const std::string line = "\nEvery error has an automatic fix.";
    const std::string head =
        "The query has 1 error:\n- E201 UnknownNodeLabel: Unknown node label: :Persn, did you mean :Person? (fix: ";
    struct Case {
        const char* query;
        bool promised;
    };
    // Both first rounds fix the label alone; the key is judged in the second.
    for (const Case c : {Case{"MATCH (p:Persn) RETURN p.nam", true}, Case{"MATCH (p:Persn) RETURN p.salary", false}}) {
        SCOPED_TRACE(c.query);
        const ValidationResult r = g.validate(c.query);
        ASSERT_TRUE(r.fixed_query);
        const std::string text = result_to_prompt(r);
        const std::string fix = r.diagnostics.at(0).suggestion->description;
        EXPECT_EQ(text, head + fix + ")" + (c.promised ? line : ""));
        // correct() gives its text exactly when the line is there.
        EXPECT_EQ(g.correct(c.query).fixed_query.has_value(), c.promised);
        EXPECT_EQ(result_to_prompt(g.correct(c.query)), text);
    }
}

TEST(ResultPrompt, SyntaxErrorShowsTheClippedReport) {
    const Graphvet g = movie_validator();
    EXPECT_EQ(result_to_prompt(g.validate("MATCH (n:Person RETURN n")),
              "The query has 1 error:\n"
              "- E101 ParseError: syntax error at line 1, column 17\n"
              "   --> 1:17\n"
              "    |\n"
              "  1 | MATCH (n:Person RETURN n\n"
              "    |                 ^---\n"
              "    |\n"
              "    = expected properties");
}

TEST(ResultPrompt, StaysSmallWhateverTheQuerySize) {
    const Graphvet g = movie_validator();
    std::string huge_line = "MATCH (n:Person) WHERE n.name = '" + std::string(1 << 20, 'x') + "' RETURN n +";
    std::string many_typos = "MATCH ";
    for (int i = 0; i < 2000; ++i) many_typos += (i ? ", (n" : "(n") + std::to_string(i) + ":Persn" + std::to_string(i) + ")";
    many_typos += " RETURN 1";
    const std::string long_label = "MATCH (n:" + std::string(100000, 'Q') + "é) RETURN n";
    for (const std::string& query : {huge_line, many_typos, long_label}) {
        const std::string prompt = result_to_prompt(g.validate(query));
        EXPECT_LE(prompt.size(), kPromptLimit);
        EXPECT_GT(prompt.size(), 40u);
        // Cuts never split a character.
        EXPECT_TRUE(whole_utf8(prompt));
    }
    EXPECT_NE(result_to_prompt(g.validate(huge_line)).find("xxx' RETURN n +\n"), std::string::npos);
    EXPECT_NE(result_to_prompt(g.validate(many_typos)).find(" more diagnostics not shown)"), std::string::npos);
}

// What the prompt quotes from the query or the schema comes with its
// control characters escaped; the prompt's own line breaks stay.
TEST(ResultPrompt, ControlCharactersFromTheQueryAreEscaped) {
    const Graphvet g = movie_validator();
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"\x1b[31m", "\\x1b[31m"}, {"\x1b]0;title\x07", "\\x1b]0;title\\x07"}, {std::string(1, '\0'), "\\x00"},
        {"\b", "\\x08"},           {"\u202E", "\\u202e"},                       {"\u2028", "\\u2028"},
    };
    for (const auto& [raw, escaped] : hostile) {
        SCOPED_TRACE(unicode::debug_quote(raw));
        // In a label, a property key and a variable's name (the fix quotes the label).
        const std::string label = "MATCH (n:`Pers" + raw + "`) RETURN n.`na" + raw + "me`, `x" + raw + "`";
        // In the line of a syntax error, with the caret under the failing character.
        const std::string syntax = "MATCH (n:Person) WHERE n.name = '" + raw + "' RETURN n +";
        for (const std::string& query : {label, syntax}) {
            const ValidationResult result = g.validate(query);
            ASSERT_FALSE(result.diagnostics.empty());
            const std::string prompt = result_to_prompt(result);
            EXPECT_NE(prompt.find(escaped), std::string::npos) << prompt;
            EXPECT_TRUE(unicode::is_valid_utf8(prompt));
            for (const char32_t cp : unicode::decode_utf8(prompt)) {
                EXPECT_TRUE(cp == '\n' || (cp >= 0x20 && cp != 0x7f && (cp < 0x80 || cp > 0x9f) && cp != 0x202e &&
                                           cp != 0x2028))
                    << prompt;
            }
        }
        const std::string prompt = result_to_prompt(g.validate(syntax));
        const std::size_t row = prompt.find("  1 | ");
        const std::size_t caret_row = prompt.find('\n', row) + 1;
        ASSERT_NE(row, std::string::npos);
        // The caret stands under the end of the line, past the escape.
        EXPECT_EQ(prompt.find('^', caret_row) - caret_row, prompt.find('\n', row) - row) << prompt;
    }
}

// Under "core", a syntax error in a query that the "neo4j" dialect reads
// gets a hint line after its report, in the prompt only.
TEST(ResultPrompt, HintsAtTheNeo4jDialectWhereItReadsTheQuery) {
    const Graphvet core = movie_validator();
    const Graphvet neo4j(core.schema(), ValidatorOptions{.dialect = Dialect::Neo4j});
    const std::string hint = "\n  hint: this query is valid Neo4j Cypher; the \"neo4j\" dialect accepts it";
    struct Case {
        std::string query;
        bool hinted;
    };
    const std::vector<Case> cases = {
        {"MATCH (p:Person) WHERE p.name CONTAINS x RETURN p.name AS count", true},
        {"MATCH (a:Person) WHERE count{(a)-->()} > 1 RETURN a", true},
        {"MATCH (n:Person RETURN n", false},  // neo4j refuses it too
        {"MATCH (n:Person) RETURN n", false},  // no syntax error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ValidationResult result = core.validate(c.query);
        const std::string prompt = result_to_prompt(result);
        EXPECT_EQ(prompt.ends_with(hint), c.hinted) << prompt;
        EXPECT_EQ(prompt.find("hint:"), prompt.rfind("hint:")) << prompt;  // at most once
        // What validate() gives otherwise is unchanged: no hint in the message or the JSON form.
        EXPECT_EQ(result_to_json(result).find("hint"), std::string::npos);
        // Under "neo4j" the query either parses or is refused there too: no hint.
        EXPECT_EQ(result_to_prompt(neo4j.validate(c.query)).find("hint:"), std::string::npos);
    }
}

Graphvet wide_validator() {
    // Person has 25 keys (k00..k24), a control character in one of them.
    std::string keys;
    for (int i = 0; i < 25; ++i) keys += std::string(i ? "," : "") + "\"k" + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
    auto schema = Schema::from_json(
        R"({"nodes":{"Person":[)" + keys + R"(,"a\u001bb"],"Movie":["title"],"Show":[]},)"
        R"("relationships":{"ACTED_IN":["Person","Movie",["roles"]],"HOSTS":["Person","Show",[]]},)"
        R"("endpoints":{"ACTED_IN":[["Person","Movie"],["Person","Show"]]}})");
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error());
    return Graphvet(schema.value_or(Schema{}));
}

// Under an unknown key the keys its label or type has, under an endpoint
// finding the type's pairs: each note once, in the schema's rendering style,
// at most 20 entries and then the rest counted.
TEST(ResultPrompt, NotesListWhatTheSchemaHas) {
    const Graphvet g = wide_validator();
    std::string person_keys = "  keys of :Person: a\\x1bb";
    for (int i = 0; i < 19; ++i) person_keys += std::string(", k") + (i < 10 ? "0" : "") + std::to_string(i);
    person_keys += ", ... (6 more)";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        // E301 and E303 on the same label: its keys once, under the first.
        {"MATCH (p:Person {nam: 1}) RETURN p.x", {"- E301 ", person_keys, "- E303 "}},
        {"MATCH (m:Movie) RETURN m.titel, m.year", {"- E303 ", "  keys of :Movie: title", "- E303 "}},
        {"MATCH (s:Show) RETURN s.name", {"- E303 ", "  keys of :Show: (none)"}},
        // E302 and E304 on a type.
        {"MATCH (:Person)-[r:ACTED_IN {role: 1}]->(:Movie) RETURN r.rol",
         {"- E302 ", "  keys of :ACTED_IN: roles", "- E304 "}},
        // E401: the type's endpoint pairs.
        {"MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p",
         {"- E401 ", "  endpoints of :ACTED_IN: (Person)-->(Movie), (Person)-->(Show)", "- E401 "}},
        {"MATCH (s:Show)-[:HOSTS]->(p:Person) RETURN p",
         {"- E401 ", "  endpoints of :HOSTS: (Person)-->(Show)", "- E401 "}},
    };
    for (const auto& [query, lines] : cases) {
        SCOPED_TRACE(query);
        const ValidationResult result = g.validate(query);
        const std::string prompt = result_to_prompt(result);
        std::vector<std::string> got;
        std::size_t from = prompt.find('\n') + 1;
        while (from > 0 && from <= prompt.size()) {
            const std::size_t nl = prompt.find('\n', from);
            const std::string line = prompt.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
            if (!line.starts_with("Every error")) got.push_back(line.starts_with("- ") ? line.substr(0, 7) : line);
            from = nl == std::string::npos ? 0 : nl + 1;
        }
        EXPECT_EQ(got, lines) << prompt;
        // The notes stay out of the messages and the JSON form.
        EXPECT_EQ(result_to_json(result).find(" of :"), std::string::npos);
    }
}

// Notes take the room the findings leave: a note never pushes a finding out.
TEST(ResultPrompt, NotesGiveWayToFindings) {
    std::string keys;
    for (int i = 0; i < 20; ++i) keys += std::string(i ? "," : "") + "\"" + std::string(100, static_cast<char>('a' + i)) + "\"";
    std::string nodes;
    for (int l = 0; l < 12; ++l) nodes += std::string(l ? "," : "") + "\"L" + std::to_string(l) + "\":[" + keys + "]";
    auto schema = Schema::from_json(R"({"nodes":{)" + nodes + R"(},"relationships":{}})");
    ASSERT_TRUE(schema.has_value());
    const Graphvet g(*schema);
    std::string query = "MATCH ";
    for (int l = 0; l < 12; ++l) query += std::string(l ? ", " : "") + "(n" + std::to_string(l) + ":L" + std::to_string(l) + " {zz: 1})";
    query += " RETURN 1";
    const ValidationResult result = g.validate(query);
    ASSERT_EQ(result.diagnostics.size(), 13u);  // twelve E301 and W101
    const std::string prompt = result_to_prompt(result);
    EXPECT_LE(prompt.size(), kPromptLimit);
    EXPECT_TRUE(whole_utf8(prompt));
    // Each note line is cut to 320 bytes: all thirteen findings fit, the
    // notes only in part.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = prompt.find(what); at != std::string::npos; at = prompt.find(what, at + 1)) ++n;
        return n;
    };
    const std::size_t notes = count("\n  keys of :L");
    const std::size_t findings = count("\n- E301 ");
    EXPECT_GT(notes, 0u);
    EXPECT_LT(notes, findings);
    EXPECT_EQ(findings, 12u);
    EXPECT_NE(prompt.find("\n- W101 "), std::string::npos);
    EXPECT_EQ(prompt.find("not shown"), std::string::npos);
}

}  // namespace
}  // namespace graphvet
