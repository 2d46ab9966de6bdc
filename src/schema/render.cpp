#include "schema/render.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

constexpr std::size_t kNameField = 26;

// Names are written with their control characters escaped, so that a name
// cannot move a terminal's cursor or break a prompt's lines.
void append_name(std::string& out, std::string_view name) { unicode::append_escaped(out, name); }

// A name as a query writes it, then escaped: in backticks unless it is
// made of word characters (a keyword stays bare, as Neo4j reads it as a
// name there).
void append_query_name(std::string& out, std::string_view name) {
    const bool word = !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
                      std::ranges::all_of(name, [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                      });
    const auto spelt = word ? std::nullopt : query_spelling(name, true);
    append_name(out, spelt ? std::string_view(*spelt) : name);
}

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
    if (entries.empty()) return out + "(none)";
    const std::size_t shown = std::min(entries.size(), kMostListed);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        append_entry(out, entries[i]);
    }
    if (shown < entries.size()) out += ", ... (" + std::to_string(entries.size() - shown) + " more)";
    return out;
}

// ":" + name, left-aligned in a field of kNameField characters (a longer name
// is written in full), then two spaces.
void append_padded_name(std::string& out, std::string_view name) {
    out += ':';
    const std::size_t before = out.size();
    append_name(out, name);
    const std::size_t width = unicode::char_count(std::string_view(out).substr(before));
    if (width < kNameField) out.append(kNameField - width, ' ');
    out += "  ";
}

}  // namespace

std::string to_prompt(const Schema& schema) {
    std::string out = "Graph Schema\n============\n\nNodes\n-----\n";
    for (const auto& label : schema.node_labels()) {
        const auto keys = schema.node_properties(label);
        out += "  ";
        if (keys.empty()) {
            out += ':';
            append_name(out, label);
        } else {
            append_padded_name(out, label);
            out += join_keys(keys);
        }
        out += '\n';
    }
    out += "\nRelationships\n-------------\n";
    for (const auto& type : schema.rel_types()) {
        const std::string keys = join_keys(schema.rel_properties(type));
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
    }
    return out;
}

std::string to_markdown(const Schema& schema) {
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
    return out;
}

std::string to_cypher_context(const Schema& schema) {
    std::string out = "// Node labels and their properties\n";
    for (const auto& label : schema.node_labels()) {
        const auto keys = schema.node_properties(label);
        out += "(:";
        append_query_name(out, label);
        if (!keys.empty()) {
            out += " {";
            out += join_keys(keys, true);
            out += '}';
        }
        out += ")\n";
    }
    out += "\n// Relationship types\n";
    for (const auto& type : schema.rel_types()) {
        const std::string keys = join_keys(schema.rel_properties(type), true);
        for (const auto& pair : schema.rel_endpoint_pairs(type)) {
            out += "(:";
            append_query_name(out, pair.source);
            out += ")-[:";
            append_query_name(out, type);
            if (!keys.empty()) {
                out += " {";
                out += keys;
                out += '}';
            }
            out += "]->(:";
            append_query_name(out, pair.target);
            out += ")\n";
        }
    }
    return out;
}

std::string keys_line(std::string_view owner, std::span<const std::string> keys) {
    return listing_line("keys", owner, keys, [](std::string& out, const std::string& key) { append_name(out, key); });
}

std::string endpoints_line(std::string_view type, std::span<const EndpointPair> pairs) {
    return listing_line("endpoints", type, pairs, append_pair);
}

}  // namespace graphvet
