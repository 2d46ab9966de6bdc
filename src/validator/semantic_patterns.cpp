// Patterns against the schema: labels, relationship types, inline property
// keys, endpoint labels, and the MATCH-wide warnings.
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "validator/semantic.hpp"
#include "validator/semantic_internal.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

namespace {

const PropertyMap* non_empty_map(const std::optional<MapOrParam>& properties) {
    if (!properties) return nullptr;
    const auto* map = properties->get_if<MapOrParam::Map>();
    if (map == nullptr || map->entries.empty()) return nullptr;
    return &map->entries;
}

// `names` as written in the query, `name` as the schema has it.
bool contains_name(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (schema_name(n) == name) return true;
    }
    return false;
}

}  // namespace

void SemanticValidator::validate_pattern(const Pattern& parts) {
    for (const auto& part : parts) validate_pattern_element(part.element);
}

void SemanticValidator::validate_pattern_element(const PatternElement& element) {
    validate_node_pattern(element.start);
    const NodePattern* previous = &element.start;
    for (const auto& step : element.chain) {
        validate_rel_pattern_with_endpoints(step.relationship, previous->labels, step.node.labels);
        validate_node_pattern(step.node);
        previous = &step.node;
    }
}

void SemanticValidator::validate_node_pattern(const NodePattern& node) {
    check_unknown_labels(node.labels, node.label_spans, DiagnosticCode::UnknownNodeLabel);

    const PropertyMap* map = non_empty_map(node.properties);
    if (map == nullptr || node.labels.empty() || schema_.nodes.empty()) return;
    // The node's declared labels, each once: a label written twice is still
    // one label, and checking every key against every repetition would let
    // a short query produce findings by the square of its length. Undeclared
    // labels are left out (they were reported as unknown).
    struct DeclaredLabel {
        const std::string* written;  // first spelling in the query
        const std::string* name;     // as the schema has it
        const StringSet* keys;
        std::optional<std::vector<std::string>> sorted_keys;  // fetched on first miss
    };
    std::vector<DeclaredLabel> declared;
    std::unordered_set<std::string_view> seen;
    for (const auto& label : node.labels) {
        auto it = schema_.nodes.find(schema_name(label));
        if (it == schema_.nodes.end() || !seen.insert(it->first).second) continue;
        declared.push_back(DeclaredLabel{&label, &it->first, &it->second, std::nullopt});
    }
    for (const auto& entry : *map) {
        const std::string_view key = schema_name(entry.key);
        for (auto& label : declared) {
            if (label.keys->contains(key)) continue;
            if (!label.sorted_keys) label.sorted_keys = schema_.node_properties(*label.name);
            auto match = closest_match(key, *label.sorted_keys);
            std::optional<Suggestion> suggestion;
            if (match) suggestion = make_property_suggestion(entry.key, *match);
            push_error(DiagnosticCode::UnknownNodeProperty,
                       format_message(DiagnosticCode::UnknownNodeProperty,
                                      {entry.key, *label.written, suggestion_hint(".", entry.key, match)}),
                       std::move(suggestion), place(entry.key_span));
        }
    }
}

void SemanticValidator::validate_rel_pattern_with_endpoints(const RelationshipPattern& rel,
                                                            const std::vector<std::string>& left_labels,
                                                            const std::vector<std::string>& right_labels) {
    const PropertyMap* map = non_empty_map(rel.properties);
    // A declared type written twice among the alternatives is checked once
    // (its properties and endpoints are the same each time).
    std::unordered_set<std::string_view> checked;
    for (std::size_t i = 0; i < rel.rel_types.size(); ++i) {
        const std::string& type = rel.rel_types[i];
        const std::optional<SourceSpan> type_at = place(rel.rel_type_spans, i);
        auto declared = schema_.relationships.find(schema_name(type));
        if (declared == schema_.relationships.end()) {
            const auto& match = match_rel_type(schema_name(type));
            std::optional<Suggestion> suggestion;
            if (match) suggestion = make_label_suggestion(type, *match);
            push_error(DiagnosticCode::UnknownRelType,
                       format_message(DiagnosticCode::UnknownRelType, {type, suggestion_hint(":", type, match)}),
                       std::move(suggestion), type_at);
            continue;
        }
        if (!checked.insert(declared->first).second) continue;
        if (map != nullptr) {
            std::optional<std::vector<std::string>> sorted_keys;  // fetched on first miss
            for (const auto& entry : *map) {
                const std::string_view key = schema_name(entry.key);
                if (declared->second.properties.contains(key)) continue;
                if (!sorted_keys) sorted_keys = schema_.rel_properties(declared->first);
                auto match = closest_match(key, *sorted_keys);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(entry.key, *match);
                push_error(DiagnosticCode::UnknownRelProperty,
                           format_message(DiagnosticCode::UnknownRelProperty,
                                          {entry.key, type, suggestion_hint(".", entry.key, match)}),
                           std::move(suggestion), place(entry.key_span));
            }
        }
        const std::string& source = declared->second.source;
        const std::string& target = declared->second.target;
        switch (rel.direction) {
            case Direction::Outgoing:
                check_endpoint_label(left_labels, source, "source", type, type_at);
                check_endpoint_label(right_labels, target, "target", type, type_at);
                break;
            case Direction::Incoming:
                check_endpoint_label(right_labels, source, "source", type, type_at);
                check_endpoint_label(left_labels, target, "target", type, type_at);
                break;
            case Direction::Undirected:
                break;
        }
    }
}

void SemanticValidator::check_endpoint_label(const std::vector<std::string>& node_labels, std::string_view expected,
                                             std::string_view role, std::string_view rel_type,
                                             std::optional<SourceSpan> at) {
    if (node_labels.empty() || contains_name(node_labels, expected) || schema_.nodes.empty()) return;
    bool any_declared = false;
    for (const auto& label : node_labels) {
        if (schema_.has_label(schema_name(label))) {
            any_declared = true;
            break;
        }
    }
    if (!any_declared) return;  // the unknown labels were reported already
    std::string written;
    for (const auto& label : node_labels) {
        if (!written.empty()) written += ", ";
        written += ':';
        written += label;
    }
    push_error(DiagnosticCode::WrongEndpointLabel,
               format_message(DiagnosticCode::WrongEndpointLabel, {rel_type, role, expected, written}), std::nullopt,
               at);
}

void SemanticValidator::check_cartesian_product(const Pattern& parts) {
    if (parts.size() < 2) return;
    StringSet seen;
    bool first = true;
    for (const auto& part : parts) {
        std::vector<const std::string*> own;
        if (part.variable) own.push_back(&*part.variable);
        if (part.element.start.variable) own.push_back(&*part.element.start.variable);
        for (const auto& step : part.element.chain) {
            if (step.relationship.variable) own.push_back(&*step.relationship.variable);
            if (step.node.variable) own.push_back(&*step.node.variable);
        }
        if (!first) {
            bool connected = false;
            for (const auto* name : own) {
                if (seen.contains(*name)) {
                    connected = true;
                    break;
                }
            }
            if (!connected) {
                push_warning(DiagnosticCode::CartesianProduct, format_message(DiagnosticCode::CartesianProduct, {}));
                return;
            }
        }
        first = false;
        for (const auto* name : own) seen.insert(*name);
    }
}

void SemanticValidator::check_match_complexity(const ReadingClause::Match& clause) {
    if (!clause.where_expr && !clause.short_form) {
        bool unlabeled = false;
        for (const auto& part : clause.pattern) {
            if (part.element.start.labels.empty()) unlabeled = true;
            for (const auto& step : part.element.chain) {
                if (step.node.labels.empty()) unlabeled = true;
            }
        }
        if (unlabeled) {
            push_warning(DiagnosticCode::UnlabeledFullScan, format_message(DiagnosticCode::UnlabeledFullScan, {}));
        }
    }
    for (const auto& part : clause.pattern) {
        for (const auto& step : part.element.chain) {
            const auto& length = step.relationship.var_length;
            if (length && !length->max) {
                push_warning(DiagnosticCode::UnboundedVarLength, format_message(DiagnosticCode::UnboundedVarLength, {}));
            }
        }
    }
}

}  // namespace graphvet
