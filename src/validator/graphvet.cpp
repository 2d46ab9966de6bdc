#include "validator/graphvet.hpp"

#include "common/cancel.hpp"
#include "common/json_text.hpp"
#include "parser/lexical.hpp"
#include "parser/parse.hpp"
#include "validator/expression_rules.hpp"
#include "validator/neo4j_scope.hpp"
#include "validator/semantic.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>

namespace graphvet {

namespace {

// Replaces every non-overlapping occurrence of `from` in `text`, scanning
// left to right; `from` is never empty here.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

using Replacement = std::pair<std::string_view, std::string_view>;

struct ReplacementHash {
    std::size_t operator()(const Replacement& p) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(p.first);
        return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

}  // namespace

namespace {

// The old method, kept for diagnostics tied to no place (only ever made by
// hand: the validator gives every suggestion a span). Each pair scans the
// whole current text, so the work is the number of distinct pairs times the
// text's length; past this many scanned bytes no fix is built.
std::optional<std::string> replace_every_occurrence(std::string_view query,
                                                    const std::vector<const ValidationDiagnostic*>& errors) {
    std::vector<Replacement> pairs;
    std::unordered_set<Replacement, ReplacementHash> seen;
    for (const auto* d : errors) {
        Replacement pair{d->suggestion->original, d->suggestion->replacement};
        if (seen.insert(pair).second) pairs.push_back(pair);
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Replacement& a, const Replacement& b) { return a.first.size() > b.first.size(); });
    std::string text(query);
    constexpr std::size_t kScanBudget = std::size_t{1} << 28;
    std::size_t scanned = 0;
    for (const auto& [from, to] : pairs) {
        // An empty original occurs everywhere and nowhere in particular:
        // there is nothing sensible to replace, so such a pair is skipped.
        if (from.empty()) continue;
        scanned += text.size();
        if (scanned > kScanBudget) return std::nullopt;
        text = replace_all(text, from, to);
    }
    return text;
}

struct Edit {
    SourceSpan span;
    std::string_view text;  // what the span becomes
};

// The edit a suggestion makes at its diagnostic's span. The span covers the
// name as written; the suggestion's original is that name behind a prefix
// (":" for labels and types, none for keys), and its replacement carries the
// same prefix. None when the three do not fit together.
std::optional<Edit> edit_at(std::string_view query, SourceSpan span, const Suggestion& s) {
    if (span.start > span.end || span.end > query.size()) return std::nullopt;
    const std::string_view written = query.substr(span.start, span.size());
    const std::string_view original = s.original;
    if (!original.ends_with(written)) return std::nullopt;
    const std::string_view prefix = original.substr(0, original.size() - written.size());
    const std::string_view replacement = s.replacement;
    if (!replacement.starts_with(prefix)) return std::nullopt;
    return Edit{span, replacement.substr(prefix.size())};
}

// Rewrites exactly the diagnosed spans, one pass over the query. The same
// place diagnosed twice (one name checked against two labels) takes its
// first suggestion; edits that overlap without coinciding give no fix.
std::optional<std::string> rewrite_spans(std::string_view query,
                                         const std::vector<const ValidationDiagnostic*>& errors) {
    std::vector<Edit> edits;
    edits.reserve(errors.size());
    for (const auto* d : errors) {
        if (!d->suggestion->edits.empty()) {
            // Edits of their own (an arrow's heads), made where the analysis
            // found them; the same edits of a second finding coincide.
            for (const auto& e : d->suggestion->edits) {
                if (e.span.start > e.span.end || e.span.end > query.size()) return std::nullopt;
                edits.push_back(Edit{e.span, e.text});
            }
            continue;
        }
        auto edit = edit_at(query, *d->span, *d->suggestion);
        if (!edit) return std::nullopt;
        edits.push_back(*edit);
    }
    // An insertion sorts before an edit starting where it stands.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.span.start != b.span.start ? a.span.start < b.span.start : a.span.end < b.span.end;
    });
    std::string out;
    out.reserve(query.size());
    std::size_t pos = 0;
    std::optional<SourceSpan> last;
    for (const auto& e : edits) {
        if (last && e.span == *last) continue;
        if (e.span.start < pos) return std::nullopt;
        out.append(query.substr(pos, e.span.start - pos));
        out.append(e.text);
        pos = e.span.end;
        last = e.span;
    }
    out.append(query.substr(pos));
    return out;
}

}  // namespace

std::optional<std::string> build_fixed_query(std::string_view query,
                                             const std::vector<ValidationDiagnostic>& diagnostics) {
    std::vector<const ValidationDiagnostic*> errors;
    bool all_placed = true;
    for (const auto& d : diagnostics) {
        if (d.severity != Severity::Error) continue;
        if (!d.suggestion) return std::nullopt;  // one unfixable error disables the fix
        if (!d.span) all_placed = false;
        errors.push_back(&d);
    }
    if (errors.empty()) return std::nullopt;
    if (all_placed) return rewrite_spans(query, errors);
    return replace_every_occurrence(query, errors);
}

namespace {

// The {name} parameters of Cypher 3, which Neo4j 5 removed: each outside
// strings, comments and quoted names, and the query with each written $name
// and padded to its length (so that every other position stays put).
struct LegacyParameters {
    std::string text;
    std::vector<SourceSpan> spans;
};

std::optional<LegacyParameters> legacy_parameters(std::string_view query) {
    LegacyParameters out{std::string(query), {}};
    const auto is_word = [](char c) { return lex::is_word(c); };
    std::size_t i = 0;
    while (i < query.size()) {
        const char c = query[i];
        if (c == '\'' || c == '"' || c == '`') {  // a string or quoted name, with \ escapes
            std::size_t j = i + 1;
            while (j < query.size() && query[j] != c) j += query[j] == '\\' && c != '`' ? 2 : 1;
            i = j + 1;
        } else if (query.substr(i, 2) == "//") {
            const std::size_t nl = query.find('\n', i);
            i = nl == std::string_view::npos ? query.size() : nl;
        } else if (query.substr(i, 2) == "/*") {
            const std::size_t close = query.find("*/", i + 2);
            i = close == std::string_view::npos ? query.size() : close + 2;
        } else if (c == '{') {
            std::size_t j = i + 1;
            while (j < query.size() && (query[j] == ' ' || query[j] == '\t')) ++j;
            const std::size_t name_start = j;
            while (j < query.size() && is_word(query[j])) ++j;
            const std::size_t name_end = j;
            while (j < query.size() && (query[j] == ' ' || query[j] == '\t')) ++j;
            if (name_end > name_start && j < query.size() && query[j] == '}') {
                std::string replacement = "$";
                replacement += query.substr(name_start, name_end - name_start);
                replacement.resize(j + 1 - i, ' ');
                out.text.replace(i, j + 1 - i, replacement);
                out.spans.push_back(SourceSpan{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j + 1)});
                i = j + 1;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    if (out.spans.empty()) return std::nullopt;
    return out;
}

}  // namespace

ValidationResult Graphvet::check(std::string_view query) const {
    ValidationResult result;
    auto parsed = parse_with_detail(query, options_.dialect);
    // Under "neo4j" a query that parses once its {name} parameters are
    // written $name is checked as such, with an error (and fix) for each.
    std::optional<LegacyParameters> legacy;
    if (!parsed && options_.dialect == Dialect::Neo4j && query.size() < kCancelMinInput) {
        legacy = legacy_parameters(query);
        if (legacy) {
            auto again = parse_with_detail(legacy->text, options_.dialect);
            if (again)
                parsed = std::move(again);
            else
                legacy.reset();
        }
    }
    if (!parsed) {
        // A syntax error ends the validation: one E101 diagnostic and no
        // semantic analysis.
        ParseErrorDetail& failure = parsed.error();
        std::optional<Position> position;
        if (failure.position) position = Position{failure.position->first, failure.position->second};
        result.is_valid = false;
        result.diagnostics.push_back(ValidationDiagnostic{DiagnosticCode::ParseError, Severity::Error,
                                                          std::move(failure.message), std::nullopt, position});
        // A model that wrote Neo4j's Cypher learns which dialect reads it.
        if (options_.dialect == Dialect::Core && position && parses(query, Dialect::Neo4j)) {
            std::string& note = result.diagnostics.back().note;
            note = kNeo4jHint;
            note += kNeo4jHintAction;
        }
        return result;
    }

    const std::string_view source = legacy ? std::string_view(legacy->text) : query;
    DiagnosticLog log;
    if (legacy) {
        for (const SourceSpan span : legacy->spans) {
            const std::string_view written = query.substr(span.start, span.size());
            std::string_view name = written.substr(1, written.size() - 2);
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            std::string replacement = "$";
            replacement += name;
            log.push_error(make_message<DiagnosticCode::RemovedSyntax>(written, replacement),
                           Suggestion{std::string(written), replacement,
                                      fill_template("Replace {} with {}", {written, replacement})},
                           span);
        }
    }
    if (!legacy) {
        log = analyse(*parsed, schema_, options_, source);
    } else {
        DiagnosticLog analysed = analyse(*parsed, schema_, options_, source);
        for (ValidationDiagnostic& d : analysed.diagnostics) log.diagnostics.push_back(std::move(d));
    }
    if (options_.dialect == Dialect::Neo4j) {
        check_neo4j_scope(*parsed, log, source);
        check_expression_rules(*parsed, source, log, &schema_);
    }
    result.diagnostics = std::move(log.diagnostics);
    result.is_valid = std::ranges::none_of(result.diagnostics, [](const ValidationDiagnostic& d) {
        return d.severity == Severity::Error;
    });
    if (!result.is_valid) result.fixed_query = build_fixed_query(query, result.diagnostics);
    return result;
}

std::vector<Graphvet::FixRound> Graphvet::later_rounds(std::string_view query, const ValidationResult& first,
                                                       std::size_t max_rounds) const {
    std::vector<FixRound> rounds;
    const ValidationResult* last = &first;
    while (rounds.size() < max_rounds && last->fixed_query) {
        const std::string& next = *last->fixed_query;
        const bool seen = next == query || std::ranges::any_of(rounds, [&](const FixRound& r) { return r.query == next; });
        if (seen) break;
        std::string text = next;
        ValidationResult result = check(text);
        rounds.push_back(FixRound{std::move(text), std::move(result)});
        last = &rounds.back().result;
    }
    return rounds;
}

namespace {

bool ends_clean(const std::vector<Graphvet::FixRound>& later) { return !later.empty() && later.back().result.is_valid; }

}  // namespace

std::vector<Graphvet::FixRound> Graphvet::fix_rounds(std::string_view query, std::size_t max_rounds) const {
    std::vector<FixRound> rounds;
    rounds.push_back(FixRound{std::string(query), check(query)});
    std::vector<FixRound> later = later_rounds(query, rounds.front().result, max_rounds);
    const bool clean = ends_clean(later);
    std::ranges::move(later, std::back_inserter(rounds));
    // Every round but the last has a fixed_query, and shares the end.
    for (std::size_t i = 0; i + 1 < rounds.size(); ++i) rounds[i].result.fix_ends_clean = clean;
    return rounds;
}

ValidationResult Graphvet::validate(std::string_view query) const {
    ValidationResult result = check(query);
    if (result.fixed_query) result.fix_ends_clean = ends_clean(later_rounds(query, result, kDefaultFixRounds));
    return result;
}

ValidationResult Graphvet::correct(std::string_view query, std::size_t max_rounds) const {
    ValidationResult result = check(query);
    if (!result.fixed_query) return result;
    std::vector<FixRound> later = later_rounds(query, result, std::max<std::size_t>(max_rounds, 1));
    result.fix_ends_clean = ends_clean(later);
    if (result.fix_ends_clean) {
        result.fixed_query = std::move(later.back().query);
    } else {
        result.fixed_query.reset();
    }
    return result;
}

namespace {

void append_json_strings(std::string& out, const ValidationResult& result, MessageList list) {
    out.push_back('[');
    bool first = true;
    result.for_each_message(list, [&](std::string_view message) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, message);
    });
    out.push_back(']');
}

void append_json_diagnostic(std::string& out, const ValidationDiagnostic& d) {
    out += "{\"code\":";
    append_json_string(out, code_string(d.code));
    out += ",\"code_name\":";
    append_json_string(out, code_name(d.code));
    out += ",\"message\":";
    append_json_string(out, d.message);
    if (d.position) {
        out += ",\"position_col\":" + std::to_string(d.position->column);
        out += ",\"position_line\":" + std::to_string(d.position->line);
    }
    out += ",\"severity\":";
    append_json_string(out, severity_text(d.severity));
    if (d.suggestion) {
        out += ",\"suggestion_description\":";
        append_json_string(out, d.suggestion->description);
        out += ",\"suggestion_original\":";
        append_json_string(out, d.suggestion->original);
        out += ",\"suggestion_replacement\":";
        append_json_string(out, d.suggestion->replacement);
    }
    out.push_back('}');
}

}  // namespace

std::string result_to_json(const ValidationResult& result) {
    std::string out;
    out.reserve(128);
    out += "{\"diagnostics\":[";
    for (std::size_t i = 0; i < result.diagnostics.size(); ++i) {
        if (i) out.push_back(',');
        append_json_diagnostic(out, result.diagnostics[i]);
    }
    out += "],\"errors\":";
    append_json_strings(out, result, MessageList::Errors);
    out += ",\"fixed_query\":";
    if (result.fixed_query) {
        append_json_string(out, *result.fixed_query);
    } else {
        out += "null";
    }
    out += ",\"is_valid\":";
    out += result.is_valid ? "true" : "false";
    out += ",\"semantic_errors\":";
    append_json_strings(out, result, MessageList::SemanticErrors);
    out += ",\"syntax_errors\":";
    append_json_strings(out, result, MessageList::SyntaxErrors);
    out += ",\"warnings\":";
    append_json_strings(out, result, MessageList::Warnings);
    out.push_back('}');
    return out;
}

}  // namespace graphvet
