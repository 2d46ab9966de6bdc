#include "schema/render.hpp"

#include <string_view>
#include <vector>

#include "common/unicode.hpp"

namespace graphvet {

namespace {

constexpr std::size_t kNameField = 26;

std::string join_keys(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += keys[i];
    }
    return out;
}

// ":" + name, left-aligned in a field of kNameField characters (a longer name
// is written in full), then two spaces.
void append_padded_name(std::string& out, std::string_view name) {
    out += ':';
    out += name;
    const std::size_t width = unicode::char_count(name);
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
            out += label;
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
            out += '(';
            out += pair.source;
            out += ")-->(";
            out += pair.target;
            out += ')';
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
        out += label;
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
            out += type;
            out += " | :";
            out += pair.source;
            out += " \u2192 :";
            out += pair.target;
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
        out += label;
        if (!keys.empty()) {
            out += " {";
            out += join_keys(keys);
            out += '}';
        }
        out += ")\n";
    }
    out += "\n// Relationship types\n";
    for (const auto& type : schema.rel_types()) {
        const std::string keys = join_keys(schema.rel_properties(type));
        for (const auto& pair : schema.rel_endpoint_pairs(type)) {
            out += "(:";
            out += pair.source;
            out += ")-[:";
            out += type;
            if (!keys.empty()) {
                out += " {";
                out += keys;
                out += '}';
            }
            out += "]->(:";
            out += pair.target;
            out += ")\n";
        }
    }
    return out;
}

}  // namespace graphvet
