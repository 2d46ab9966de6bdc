/*
 * Turns a schema into text for a prompt: an aligned listing, Markdown tables or Cypher patterns,
 * plus single lines about one owner. The whole-schema writers walk node labels, then relationship
 * types with their endpoint pairs, then implied labels, appending to one string. For known facts,
 * owner_facts first decides whether an owner has anything to tell, key_facts picks out one key's
 * facts, and fact_details words them. The type is kept apart from those details because each
 * format puts it in a different place. Names pass through append_name or append_query_name on
 * their way out, so escaping happens in one place.
 */
#include "schema/render.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/unicode.hpp"
#include "schema/json_reader.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

// Measured in characters after the colon, so the column after a name starts at the same place for
// names of up to 26 characters.
constexpr std::size_t kNameField = 26;

// Names are written with their control characters escaped, so that a name
// cannot move a terminal's cursor or break a prompt's lines.
void append_name(std::string& out, std::string_view name) { unicode::append_escaped(out, name); }

// A name as a query writes it, then escaped: in backticks unless it is
// made of word characters (a keyword stays bare, as Neo4j reads it as a
// name there).
void append_query_name(std::string& out, std::string_view name) {
    // The test is for ASCII only: an empty name, a leading digit or a byte of a non-ASCII letter
    // makes the name a non-word and sends it to query_spelling. "born_in" passes, "2nd" and "first
    // name" do not.
    const bool word = !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
                      std::ranges::all_of(name, [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                      });
    // The optional stays alive in this local because the next line takes a view of its string. It
    // is empty for a word, and then the name is written as given.
    const auto spelt = word ? std::nullopt : query_spelling(name, true);
    // Escaping comes last, so it also covers whatever query_spelling added around the name.
    append_name(out, spelt ? std::string_view(*spelt) : name);
}

// With as_query the keys are spelt as a query needs them, otherwise as plain names. An empty list
// gives an empty string, which to_prompt relies on to leave out the key column.
std::string join_keys(const std::vector<std::string>& keys, bool as_query = false) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        if (as_query)
            append_query_name(out, keys[i]);
        else
            append_name(out, keys[i]);
    }
    return out;
}

// "(Source)-->(Target)".
void append_pair(std::string& out, const EndpointPair& pair) {
    out += '(';
    append_name(out, pair.source);
    out += ")-->(";
    append_name(out, pair.target);
    out += ')';
}

// "<what> of :<owner>: " and up to kMostListed entries, each written by
// `append_entry`, then the rest counted.
template <class T, class Append>
std::string listing_line(std::string_view what, std::string_view owner, std::span<const T> entries,
                         Append append_entry) {
    std::string out(what);
    out += " of :";
    append_name(out, owner);
    out += ": ";
    // Stating the absence outright keeps an owner without entries from reading like a line that
    // was cut short.
    if (entries.empty()) return out + "(none)";
    const std::size_t shown = std::min(entries.size(), kMostListed);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        append_entry(out, entries[i]);
    }
    // With 32 entries and kMostListed at 20, the line ends in ", ... (12 more)". At exactly 20
    // nothing is added.
    if (shown < entries.size()) out += ", ... (" + std::to_string(entries.size() - shown) + " more)";
    return out;
}

// ":" + name, left-aligned in a field of kNameField characters (a longer name
// is written in full), then two spaces.
void append_padded_name(std::string& out, std::string_view name) {
    out += ':';
    // Remembers where the name starts, so that its width is measured on the escaped text as it was
    // written, not on the raw name.
    const std::size_t before = out.size();
    append_name(out, name);
    // Counts characters, not bytes, or names with multi-byte letters would get too little padding.
    // "Person" has 6, so 20 spaces follow, then the two that separate the columns even after an
    // overlong name.
    const std::size_t width = unicode::char_count(std::string_view(out).substr(before));
    if (width < kNameField) out.append(kNameField - width, ' ');
    out += "  ";
}

// Facts: how many values are quoted, and how long a quoted string may be
// (in characters) before it is cut.
constexpr std::size_t kMostValues = 10;
// Used when the values are just a sample: a few examples show the form, while a complete list
// earns the longer limit above.
constexpr std::size_t kMostSampleValues = 3;
constexpr std::size_t kMostValueChars = 60;

// Values of these types are strings in the data; values of the others (a
// number, a date) that a tool handed over as strings are written bare.
bool quotes_strings(std::string_view type) {
    // An exact match on the type's text: an unknown (empty) type counts as a string, while
    // "LIST<INTEGER>" does not and its values stay bare.
    return type.empty() || type == "STRING" || type == "LIST" || type == "LIST<STRING>";
}

// Writes one value by its stored kind. The quote flag matters for strings alone; booleans and
// numbers are written the same either way.
void append_fact_value(std::string& out, const FactValue& value, bool quote) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Keeps a '.' or an exponent in the text, so a double of 1 reads "1.0" and cannot
                // be mistaken for an integer.
                out += json::format_float(v);
            } else {
                // A view into the value, so cutting it below copies nothing and leaves the stored
                // fact as it was.
                std::string_view text = v;
                bool cut = false;
                // Length is judged on the raw text before any escaping, so escapes neither use up
                // the limit nor get split by the cut.
                if (unicode::char_count(text) > kMostValueChars) {
                    // Cut after kMostValueChars characters, never inside one.
                    std::size_t chars = 0, end = 0;
                    while (end < text.size() && chars < kMostValueChars) {
                        // Steps over the lead byte, then over its continuation bytes (those of the
                        // form 10xxxxxx). For "é", stored as C3 A9, end moves by 2 while chars
                        // grows by 1.
                        ++end;
                        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
                        ++chars;
                    }
                    text = text.substr(0, end);
                    cut = true;
                }
                if (!quote) {
                    append_name(out, text);
                } else {
                    out += '"';
                    std::string inner;
                    // Backslashes go before quotes and backslashes of the value first, and
                    // append_name runs afterwards. In the other order, any backslash written by
                    // the control-character escaping would be doubled.
                    for (char c : text) {
                        if (c == '"' || c == '\\') inner += '\\';
                        inner += c;
                    }
                    append_name(out, inner);
                    out += '"';
                }
                // Placed after the closing quote, so the dots read as a mark of the cut and not as
                // part of the value.
                if (cut) out += "...";
            }
        },
        value);
}

// One owner's facts, when the option asks for them and some key has any.
const StringMap<PropertyFacts>* owner_facts(bool wanted, const FactTable& table, std::string_view owner) {
    // Returns a pointer into the table, valid as long as the table is not changed. Null means that
    // the caller uses its plain layout, so the option being off and there being no facts look
    // alike in the output.
    if (!wanted || table.empty()) return nullptr;
    auto it = table.find(owner);
    if (it == table.end()) return nullptr;
    // An owner whose entries are all empty counts as having no facts; otherwise it would be given
    // the longer layout with nothing to show in it.
    if (std::ranges::none_of(it->second, [](const auto& entry) { return !entry.second.empty(); })) return nullptr;
    return &it->second;
}

// Folds three cases into null: no facts for the owner, no entry for the key, and an entry that is
// empty. Callers therefore need a single check before they use the result.
const PropertyFacts* key_facts(const StringMap<PropertyFacts>* facts, std::string_view key) {
    if (facts == nullptr) return nullptr;
    auto it = facts->find(key);
    return it == facts->end() || it->second.empty() ? nullptr : &it->second;
}

// "key" or "key: <facts>".
std::string key_with_facts(std::string_view key, const PropertyFacts* facts) {
    std::string out;
    append_name(out, key);
    if (facts != nullptr) {
        out += ": ";
        out += key_facts_text(*facts);
    }
    return out;
}

// The lines of an owner's keys with their facts, one per key, under the
// owner's line of to_prompt.
std::string prompt_key_lines(const std::vector<std::string>& keys, const StringMap<PropertyFacts>& facts) {
    // Follows the order of the key list, not of the map, and writes keys without facts too, so the
    // listing of properties stays complete.
    std::string out;
    for (const auto& key : keys) {
        out += "      ";
        out += key_with_facts(key, key_facts(&facts, key));
        out += '\n';
    }
    return out;
}

// "Every :A node is also :B, :C" as the section line's tail: ":B, :C".
std::string implied_list(const Schema& schema, const std::string& label, bool as_query = false) {
    std::string out;
    for (const auto& other : schema.implied_labels(label)) {
        // A query chains labels without separators, giving ":B:C" to follow directly on the first
        // label; the other formats get ":B, :C".
        if (as_query) {
            out += ':';
            append_query_name(out, other);
        } else {
            if (!out.empty()) out += ", ";
            out += ':';
            append_name(out, other);
        }
    }
    return out;
}

// Collects the labels that have an implied entry and sorts them, so the section's order does not
// depend on how the map iterates.
std::vector<std::string> implying_labels(const Schema& schema) {
    std::vector<std::string> labels;
    for (const auto& entry : schema.implied) labels.push_back(entry.first);
    sort_names(labels);
    return labels;
}

}  // namespace

namespace {

// What the facts tell beyond the type (values quoted as the type wants):
// the range, the list sizes, the values, then how many distinct values
// there are when the values do not say it: "1929..1996 (51 distinct values)".
std::string fact_details(const PropertyFacts& facts) {
    // Gathers the pieces first and joins them at the end, because the distinct count may have to
    // attach itself to whichever piece came last.
    std::vector<std::string> parts;
    const bool quote = quotes_strings(facts.type);
    // Either bound may be missing: 1929 and 1996 give "1929..1996", a minimum alone gives ">=
    // 1929", a maximum alone "<= 1996".
    if (facts.min || facts.max) {
        std::string part;
        if (facts.min && facts.max) {
            append_fact_value(part, *facts.min, quote);
            part += "..";
            append_fact_value(part, *facts.max, quote);
        } else if (facts.min) {
            part += ">= ";
            append_fact_value(part, *facts.min, quote);
        } else {
            part += "<= ";
            append_fact_value(part, *facts.max, quote);
        }
        parts.push_back(std::move(part));
    }
    if (facts.min_size || facts.max_size) {
        std::string part = "size ";
        if (facts.min_size && facts.max_size)
            part += std::to_string(*facts.min_size) + ".." + std::to_string(*facts.max_size);
        else if (facts.min_size)
            part += ">= " + std::to_string(*facts.min_size);
        else
            part += "<= " + std::to_string(*facts.max_size);
        parts.push_back(std::move(part));
    }
    // Decides three things below: the wording ("one of" or "e.g."), how many values are quoted,
    // and whether the distinct count is still worth telling.
    const bool complete = facts.values_complete();
    if (!facts.values.empty()) {
        const std::size_t most = complete ? kMostValues : kMostSampleValues;
        std::string part = complete ? "one of " : "e.g. ";
        const std::size_t shown = std::min(facts.values.size(), most);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i) part += ", ";
            append_fact_value(part, facts.values[i], quote);
        }
        // Needed for complete lists alone: twelve values show ten and then ", ...", so that "one
        // of" does not claim the ten are all. "e.g." already says that there are more.
        if (complete && shown < facts.values.size()) part += ", ...";
        parts.push_back(std::move(part));
    }
    // A complete list makes the count redundant. Otherwise it goes in brackets after the last
    // piece, as in "1929..1996 (51 distinct values)", or stands alone when there is no other
    // piece.
    if (facts.distinct_count && !complete) {
        const std::string count =
            std::to_string(*facts.distinct_count) + (*facts.distinct_count == 1 ? " distinct value" : " distinct values");
        if (parts.empty())
            parts.push_back(count);
        else
            parts.back() += " (" + count + ")";
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

// Joins type and details without a stray comma when one is missing: "STRING" alone, details alone,
// "INTEGER, 1929..1996" for both, and an empty string for neither.
std::string key_facts_text(const PropertyFacts& facts) {
    std::string details = fact_details(facts);
    if (facts.type.empty()) return details;
    return details.empty() ? facts.type : facts.type + ", " + details;
}

// An owner without facts gets its keys on its own line; one with facts gets them below it, one per
// line, since the facts would make a single line too long to scan.
std::string to_prompt(const Schema& schema, bool facts) {
    std::string out = "Graph Schema\n============\n\nNodes\n-----\n";
    for (const auto& label : schema.node_labels()) {
        const auto keys = schema.node_properties(label);
        out += "  ";
        if (keys.empty()) {
            out += ':';
            // Written without padding, as no column follows and the line would otherwise end in
            // spaces.
            append_name(out, label);
        } else if (const auto* known = owner_facts(facts, schema.node_facts, label)) {
            out += ':';
            append_name(out, label);
            out += '\n';
            out += prompt_key_lines(keys, *known);
            // prompt_key_lines has already ended its last line, so the shared newline below must
            // be skipped or a blank line would appear.
            continue;
        } else {
            append_padded_name(out, label);
            out += join_keys(keys);
        }
        out += '\n';
    }
    out += "\nRelationships\n-------------\n";
    for (const auto& type : schema.rel_types()) {
        const auto* known = owner_facts(facts, schema.rel_facts, type);
        const auto key_list = schema.rel_properties(type);
        // Left empty when there are facts, which drops the key column from the pair lines; the
        // keys then follow once, after the last pair, instead of being repeated for each.
        const std::string keys = known != nullptr ? std::string() : join_keys(key_list);
        for (const auto& pair : schema.rel_endpoint_pairs(type)) {
            out += "  ";
            append_padded_name(out, type);
            append_pair(out, pair);
            if (!keys.empty()) {
                out += "   ";
                out += keys;
            }
            out += '\n';
        }
        if (known != nullptr) out += prompt_key_lines(key_list, *known);
    }
    if (!schema.implied.empty()) {
        out += "\nImplied labels\n--------------\n";
        for (const auto& label : implying_labels(schema)) {
            out += "  ";
            append_padded_name(out, label);
            out += "is also ";
            out += implied_list(schema, label);
            out += '\n';
        }
    }
    return out;
}

namespace {

// A Markdown table cell: '|' would end it.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash makes Markdown show the bar as text. A value "a|b" becomes "a\|b" and
        // stays within its column.
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// The rows "| :owner | key | TYPE | facts |" of the owners with facts.
template <class Owners, class KeysOf>
std::string markdown_fact_rows(const Owners& owners, const FactTable& table, KeysOf keys_of) {
    static constexpr std::string_view kNone = "\u2014";  // em dash
    std::string out;
    for (const auto& owner : owners) {
        // Passes true because to_markdown calls this only after checking the option itself. Owners
        // without facts get no rows.
        const auto* known = owner_facts(true, table, owner);
        if (known == nullptr) continue;
        for (const auto& key : keys_of(owner)) {
            // Null for a key without facts, which still gets its row, with a dash in both the type
            // and the facts column.
            const PropertyFacts* f = key_facts(known, key);
            out += "| :";
            append_name(out, owner);
            out += " | ";
            append_name(out, key);
            out += " | ";
            out += f != nullptr && !f->type.empty() ? f->type : std::string(kNone);
            out += " | ";
            // Uses fact_details and not key_facts_text, as the type already has a column of its
            // own.
            const std::string rest = f != nullptr ? fact_details(*f) : std::string();
            out += rest.empty() ? std::string(kNone) : cell(rest);
            out += " |\n";
        }
    }
    return out;
}

}  // namespace

std::string to_markdown(const Schema& schema, bool facts) {
    static constexpr std::string_view kNone = "\u2014";  // em dash
    std::string out = "### Nodes\n\n| Label | Properties |\n|---|---|\n";
    for (const auto& label : schema.node_labels()) {
        const auto keys = schema.node_properties(label);
        out += "| :";
        append_name(out, label);
        out += " | ";
        out += keys.empty() ? std::string(kNone) : join_keys(keys);
        out += " |\n";
    }
    out += "\n### Relationships\n\n| Type | Source \u2192 Target | Properties |\n|---|---|---|\n";
    for (const auto& type : schema.rel_types()) {
        const auto keys = schema.rel_properties(type);
        // Built once per type, because the row of each endpoint pair repeats the same text.
        const std::string key_text = keys.empty() ? std::string(kNone) : join_keys(keys);
        for (const auto& pair : schema.rel_endpoint_pairs(type)) {
            out += "| :";
            append_name(out, type);
            out += " | :";
            append_name(out, pair.source);
            out += " \u2192 :";
            append_name(out, pair.target);
            out += " | ";
            out += key_text;
            out += " |\n";
        }
    }
    if (!schema.implied.empty()) {
        out += "\n### Implied labels\n\n| Label | Is also |\n|---|---|\n";
        for (const auto& label : implying_labels(schema)) {
            out += "| :";
            append_name(out, label);
            out += " | ";
            out += implied_list(schema, label);
            out += " |\n";
        }
    }
    // Facts go into extra tables at the end, so the tables above are identical with and without
    // the option.
    if (facts) {
        // The rows are built before the heading, so that a heading and table header appear only
        // when there is at least one row beneath them.
        const std::string node_rows = markdown_fact_rows(schema.node_labels(), schema.node_facts,
                                                         [&](const std::string& l) { return schema.node_properties(l); });
        if (!node_rows.empty())
            out += "\n### Node properties\n\n| Label | Property | Type | Values |\n|---|---|---|---|\n" + node_rows;
        const std::string rel_rows = markdown_fact_rows(schema.rel_types(), schema.rel_facts,
                                                        [&](const std::string& t) { return schema.rel_properties(t); });
        if (!rel_rows.empty())
            out += "\n### Relationship properties\n\n| Type | Property | Type | Values |\n|---|---|---|---|\n" +
                   rel_rows;
    }
    return out;
}

namespace {

// "{key: TYPE, other}" of to_cypher_context with facts, and the comment
// lines "//   key: <facts beyond the type>" for the keys with more.
void append_cypher_keys(std::string& out, const std::vector<std::string>& keys,
                        const StringMap<PropertyFacts>* known) {
    // Writes nothing at all for an owner without keys, so the pattern reads "(:Label)" and not
    // "(:Label {})".
    if (keys.empty()) return;
    out += " {";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        append_query_name(out, keys[i]);
        const PropertyFacts* f = key_facts(known, keys[i]);
        // A key whose type is unknown stands bare, as in "{born: INTEGER, name}".
        if (f != nullptr && !f->type.empty()) {
            out += ": ";
            out += f->type;
        }
    }
    out += '}';
}

std::string cypher_fact_comments(const std::vector<std::string>& keys, const StringMap<PropertyFacts>* known) {
    std::string out;
    for (const auto& key : keys) {
        const PropertyFacts* f = key_facts(known, key);
        if (f == nullptr) continue;
        // The type is in the pattern already.
        const std::string rest = fact_details(*f);
        // A key with nothing known beyond its type gets no comment line.
        if (rest.empty()) continue;
        out += "//   ";
        append_query_name(out, key);
        out += ": ";
        out += rest;
        out += '\n';
    }
    return out;
}

}  // namespace

std::string to_cypher_context(const Schema& schema, bool facts) {
    std::string out = "// Node labels and their properties\n";
    for (const auto& label : schema.node_labels()) {
        const auto keys = schema.node_properties(label);
        const auto* known = owner_facts(facts, schema.node_facts, label);
        out += "(:";
        append_query_name(out, label);
        // The pattern is closed and its line ended before the comments are written, since "//"
        // would turn the rest of its own line into a comment.
        if (known != nullptr) {
            append_cypher_keys(out, keys, known);
            out += ")\n";
            out += cypher_fact_comments(keys, known);
            continue;
        }
        if (!keys.empty()) {
            out += " {";
            out += join_keys(keys, true);
            out += '}';
        }
        out += ")\n";
    }
    out += "\n// Relationship types\n";
    for (const auto& type : schema.rel_types()) {
        const auto key_list = schema.rel_properties(type);
        const auto* known = owner_facts(facts, schema.rel_facts, type);
        // Holds the braces with their leading space, or nothing, so that the pair loop can append
        // it unconditionally after the type.
        std::string keys;
        if (known != nullptr) {
            append_cypher_keys(keys, key_list, known);
        } else if (!key_list.empty()) {
            keys = " {" + join_keys(key_list, true) + "}";
        }
        for (const auto& pair : schema.rel_endpoint_pairs(type)) {
            out += "(:";
            append_query_name(out, pair.source);
            out += ")-[:";
            append_query_name(out, type);
            out += keys;
            out += "]->(:";
            append_query_name(out, pair.target);
            out += ")\n";
        }
        // Written once after all of the type's patterns, since the facts belong to the type and
        // not to one pair.
        if (known != nullptr) out += cypher_fact_comments(key_list, known);
    }
    if (!schema.implied.empty()) {
        out += "\n// Every node with the first label also has the others\n";
        for (const auto& label : implying_labels(schema)) {
            out += "(:";
            append_query_name(out, label);
            // Continues the label just written inside the same brackets: a label A that implies B
            // and C gives "(:A:B:C)".
            out += implied_list(schema, label, true);
            out += ")\n";
        }
    }
    return out;
}

std::string keys_line(std::string_view owner, std::span<const std::string> keys) {
    return listing_line("keys", owner, keys, [](std::string& out, const std::string& key) { append_name(out, key); });
}

std::string keys_facts_line(std::string_view owner, std::span<const std::string> keys,
                            const StringMap<PropertyFacts>& facts) {
    // Built here and not through listing_line, because a key's facts contain ", " themselves and
    // the keys need "; " to stay distinguishable.
    std::string out = "keys of :";
    append_name(out, owner);
    out += ": ";
    if (keys.empty()) return out + "(none)";
    const std::size_t shown = std::min(keys.size(), kMostListed);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += "; ";
        out += key_with_facts(keys[i], key_facts(&facts, keys[i]));
    }
    // Uses the same limit as the other lines: 23 keys show 20 and then "; ... (3 more)".
    if (shown < keys.size()) out += "; ... (" + std::to_string(keys.size() - shown) + " more)";
    return out;
}

std::string endpoints_line(std::string_view type, std::span<const EndpointPair> pairs) {
    // append_pair serves directly as the entry writer, and the entry type is deduced from the
    // span.
    return listing_line("endpoints", type, pairs, append_pair);
}

}  // namespace graphvet
