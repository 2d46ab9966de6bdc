// Patterns against the schema: labels, relationship types, inline property
// keys, endpoint labels, and the MATCH-wide warnings.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "schema/render.hpp"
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
bool contains_name(std::span<const AstString> names, std::string_view name) {
    for (const auto& n : names) {
        if (schema_name(n) == name) return true;
    }
    return false;
}

// A node's labels as the schema names them, looked up once per pair; a set
// only when both lists are long enough for a scan per pair to cost. A node
// without labels, or whose labels are all undeclared (they were reported as
// unknown), fits every pair; so does every node when the schema declares no
// labels. A node may also have the labels its labels go together with
// (Schema::may_carry), when the schema declares implications.
class NodeLabels {
public:
    // `declared(name)`: the schema declares the label.
    template <class Declared>
    NodeLabels(const Schema& schema, std::span<const AstString> labels, std::size_t pairs, Declared declared)
        : written_(labels),
          any_(unconstrained(schema, labels, declared)),
          implying_(schema.implied.empty() ? nullptr : &schema) {
        if (any_ || pairs < 4 || labels.size() < 8) return;
        set_.emplace();
        for (const auto& label : labels) set_->insert(schema_name(label));
    }
    bool has(std::string_view name) const {
        if (any_) return true;
        if (set_ ? set_->contains(name) : contains_name(written_, name)) return true;
        if (implying_ == nullptr) return false;
        return std::ranges::any_of(written_,
                                   [&](const AstString& label) { return implying_->may_carry(schema_name(label), name); });
    }

private:
    template <class Declared>
    static bool unconstrained(const Schema& schema, std::span<const AstString> labels, Declared declared) {
        if (labels.empty() || schema.nodes.empty()) return true;
        for (const auto& label : labels) {
            if (declared(schema_name(label))) return false;
        }
        return true;
    }
    std::span<const AstString> written_;
    bool any_;
    const Schema* implying_;  // null when the schema declares no implications
    std::optional<std::unordered_set<std::string_view>> set_;  // for long lists only
};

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
    cancel_poll_.tick();
    check_unknown_labels<DiagnosticCode::UnknownNodeLabel>(node.labels, node.label_spans);

    const PropertyMap* map = non_empty_map(node.properties);
    if (map == nullptr || node.labels.empty() || schema_.nodes.empty()) return;
    // The node's declared labels, each once: a label written twice is still
    // one label, and checking every key against every repetition would let
    // a short query produce findings by the square of its length. Undeclared
    // labels are left out (they were reported as unknown).
    struct DeclaredLabel {
        const AstString* written;  // first spelling in the query
        const std::string* name;     // as the schema has it
        const StringSet* keys;
        std::optional<std::vector<std::string>> sorted_keys;  // fetched on first miss
        std::string keys_note;                                // made with them
        std::string facts_note;
        const LabelEntry* entry;
    };
    std::vector<DeclaredLabel> declared;
    SeenSet<const std::string*> seen;  // the schema's own names
    for (const auto& label : node.labels) {
        const LabelEntry* it = find_label(schema_name(label));
        if (it == nullptr || !seen.insert(&it->first)) continue;
        declared.push_back(DeclaredLabel{&label, &it->first, &it->second, std::nullopt, {}, {}, it});
    }
    for (const auto& entry : *map) {
        const std::string_view key = schema_name(entry.key);
        for (auto& label : declared) {
            if (label.keys->contains(key) || carried_key(*label.entry, key)) continue;
            if (!label.sorted_keys) {
                label.sorted_keys = label_keys(*label.entry);
                label.keys_note = keys_line(*label.name, *label.sorted_keys);
                label.facts_note = label_facts_note(*label.entry, *label.sorted_keys);
            }
            auto match = closest_match(key, *label.sorted_keys);
            std::optional<Suggestion> suggestion;
            if (match) suggestion = make_property_suggestion(entry.key, *match);
            push_error(make_message<DiagnosticCode::UnknownNodeProperty>(entry.key, *label.written,
                                                                         suggestion_hint(".", entry.key, match)),
                       std::move(suggestion), place(entry.key_span));
            note_last(label.keys_note, label.facts_note);
        }
    }
}

void SemanticValidator::validate_rel_pattern_with_endpoints(const RelationshipPattern& rel,
                                                            const AstList<AstString>& left_labels,
                                                            const AstList<AstString>& right_labels) {
    const PropertyMap* map = non_empty_map(rel.properties);
    const std::size_t first_finding = log_.diagnostics.size();
    // A declared type written twice among the alternatives is checked once
    // (its properties and endpoints are the same each time).
    SeenSet<const std::string*> checked;  // the schema's own names
    for (std::size_t i = 0; i < rel.rel_types.size(); ++i) {
        const AstString& type = rel.rel_types[i];
        const std::optional<SourceSpan> type_at = place(rel.rel_type_spans, i);
        auto declared = schema_.relationships.find(schema_name(type));
        if (declared == schema_.relationships.end()) {
            const auto& match = match_rel_type(schema_name(type));
            std::optional<Suggestion> suggestion;
            if (match) suggestion = make_label_suggestion(type, *match);
            push_error(make_message<DiagnosticCode::UnknownRelType>(type, suggestion_hint(":", type, match)),
                       std::move(suggestion), type_at);
            continue;
        }
        if (!checked.insert(&declared->first)) continue;
        if (map != nullptr) {
            std::optional<std::vector<std::string>> sorted_keys;  // fetched on first miss
            std::string keys_note;                                // made with them
            std::string facts_note;
            for (const auto& entry : *map) {
                const std::string_view key = schema_name(entry.key);
                if (declared->second.properties.contains(key)) continue;
                if (!sorted_keys) {
                    sorted_keys = schema_.rel_properties(declared->first);
                    keys_note = keys_line(declared->first, *sorted_keys);
                    facts_note = rel_facts_note(declared->first, *sorted_keys);
                }
                auto match = closest_match(key, *sorted_keys);
                std::optional<Suggestion> suggestion;
                if (match) suggestion = make_property_suggestion(entry.key, *match);
                push_error(make_message<DiagnosticCode::UnknownRelProperty>(entry.key, type,
                                                                            suggestion_hint(".", entry.key, match)),
                           std::move(suggestion), place(entry.key_span));
                note_last(keys_note, facts_note);
            }
        }
        const bool chain = rel.var_length.has_value();
        switch (rel.direction) {
            case Direction::Outgoing:
                check_endpoints(declared->second, left_labels, right_labels, chain, type, type_at);
                break;
            case Direction::Incoming:
                check_endpoints(declared->second, right_labels, left_labels, chain, type, type_at);
                break;
            case Direction::Undirected:
                break;
        }
    }
    if (!options_.fix_direction) return;
    const auto wrong_endpoint = [](const ValidationDiagnostic& d) { return d.code == DiagnosticCode::WrongEndpointLabel; };
    auto& found = log_.diagnostics;
    if (std::none_of(found.begin() + first_finding, found.end(), wrong_endpoint)) return;
    const bool outgoing = rel.direction == Direction::Outgoing;
    auto suggestion = reversal(rel, outgoing ? left_labels : right_labels, outgoing ? right_labels : left_labels);
    if (!suggestion) return;
    for (auto it = found.begin() + first_finding; it != found.end(); ++it) {
        if (wrong_endpoint(*it)) it->suggestion = *suggestion;
    }
}

std::optional<Suggestion> SemanticValidator::reversal(const RelationshipPattern& rel,
                                                      std::span<const AstString> from,
                                                      std::span<const AstString> to) const {
    bool outgoing = false;
    switch (rel.direction) {
        case Direction::Outgoing: outgoing = true; break;
        case Direction::Incoming: break;
        case Direction::Undirected: return std::nullopt;
    }
    // Every declared alternative must fit the reversed arrow, or the fix
    // would trade one finding for another. A chain's ends swap roles too:
    // the reversed path starts at the node the arrow now enters.
    const bool chain = rel.var_length.has_value();
    bool constrained = false;
    for (const auto& type : rel.rel_types) {
        auto declared = schema_.relationships.find(schema_name(type));
        if (declared == schema_.relationships.end() || declared->second.pairs.empty()) continue;
        if (!endpoints_fit(declared->second, to, from, chain)) return std::nullopt;
        constrained = true;
    }
    if (!constrained) return std::nullopt;
    return make_reversal_suggestion(source_, rel.left_arrow, rel.right_arrow, outgoing);
}

namespace {

// Most labels one E401 names; the rest are counted. Each finding carries its
// own copy, so an unbounded list would let a schema with many pairs and a
// query with many relationships grow the findings by their product.
constexpr std::size_t kMaxNamedLabels = 30;

// From this many pairs on, a type's endpoint outcomes are remembered for the
// rest of the analysis; below it, checking again is cheaper than the look-up.
constexpr std::size_t kCachedPairs = 16;

// The distinct labels of `role` (source or target) over the pairs selected by
// `keep` (all pairs when `keep` is empty), visited in `order` (the pairs'
// indices ascending by that role's label), as the expected-label text of
// E401: "A", "A or :B", "A, :B or :C" (the message adds the first colon);
// past kMaxNamedLabels, "A, :B, ... or N other labels".
std::string expected_labels(std::span<const EndpointPair> pairs, std::string EndpointPair::*role,
                            std::span<const std::size_t> order, const std::vector<bool>& keep) {
    std::vector<std::string_view> named;
    std::size_t others = 0;
    const std::string* last = nullptr;
    for (std::size_t index : order) {
        if (!keep.empty() && !keep[index]) continue;
        const std::string& label = pairs[index].*role;
        if (last != nullptr && *last == label) continue;
        last = &label;
        if (named.size() < kMaxNamedLabels)
            named.push_back(label);
        else
            ++others;
    }
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i) text += i + 1 == named.size() && others == 0 ? " or :" : ", :";
        text += named[i];
    }
    if (others != 0) text += " or " + std::to_string(others) + " other labels";
    return text;
}

bool any_of(const std::vector<bool>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); }

// Fills `order` (one slot per pair) with the pairs' indices ascending by the
// label of `role`, as sort_names orders names; equal labels keep their
// declaration order, next to each other.
void sort_by_role(std::span<const EndpointPair> pairs, std::string EndpointPair::*role, std::span<std::size_t> order) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = (pairs[a].*role).compare(pairs[b].*role);
        return c != 0 ? c < 0 : a < b;
    });
}

}  // namespace

const SemanticValidator::PairOrder& SemanticValidator::pair_order(const RelationshipDef& def) {
    auto& orders = pair_orders_ ? *pair_orders_ : pair_orders_.emplace();
    auto [it, inserted] = orders.try_emplace(&def);
    if (inserted) {
        it->second.by_source.resize(def.pairs.size());
        it->second.by_target.resize(def.pairs.size());
        sort_by_role(def.pairs, &EndpointPair::source, it->second.by_source);
        sort_by_role(def.pairs, &EndpointPair::target, it->second.by_target);
    }
    return it->second;
}

bool SemanticValidator::EndpointFit::fits() const {
    if (chain) return any_of(source_ok) && any_of(target_ok);
    for (std::size_t i = 0; i < source_ok.size(); ++i) {
        if (source_ok[i] && target_ok[i]) return true;
    }
    return false;
}

bool SemanticValidator::endpoints_fit(const RelationshipDef& def, std::span<const AstString> from,
                                      std::span<const AstString> to, bool chain) const {
    // fit_endpoints(...).fits() without the per-pair flags, which only a
    // misfit reads.
    const auto declared = [this](std::string_view name) { return find_label(name) != nullptr; };
    const NodeLabels source_node(schema_, from, def.pairs.size(), declared);
    const NodeLabels target_node(schema_, to, def.pairs.size(), declared);
    bool any_source = false, any_target = false;
    for (const auto& pair : def.pairs) {
        const bool source_ok = source_node.has(pair.source);
        const bool target_ok = target_node.has(pair.target);
        if (!chain && source_ok && target_ok) return true;
        any_source = any_source || source_ok;
        any_target = any_target || target_ok;
    }
    return chain && any_source && any_target;
}

SemanticValidator::EndpointFit SemanticValidator::fit_endpoints(const RelationshipDef& def,
                                                                std::span<const AstString> from,
                                                                std::span<const AstString> to,
                                                                bool chain) const {
    const auto declared = [this](std::string_view name) { return find_label(name) != nullptr; };
    const NodeLabels source_node(schema_, from, def.pairs.size(), declared);
    const NodeLabels target_node(schema_, to, def.pairs.size(), declared);
    EndpointFit fit;
    fit.chain = chain;
    fit.source_ok.reserve(def.pairs.size());
    fit.target_ok.reserve(def.pairs.size());
    for (const auto& pair : def.pairs) {
        fit.source_ok.push_back(source_node.has(pair.source));
        fit.target_ok.push_back(target_node.has(pair.target));
    }
    return fit;
}

void SemanticValidator::check_endpoints(const RelationshipDef& def, std::span<const AstString> from,
                                        std::span<const AstString> to, bool chain,
                                        std::string_view rel_type, std::optional<SourceSpan> at) {
    EndpointOutcome direct;
    const EndpointOutcome* found = &direct;
    if (def.pairs.size() < kCachedPairs) {
        direct = endpoint_outcome(def, from, to, chain);
    } else {
        found = &cached_endpoint_outcome(def, from, to, chain, rel_type);
    }
    const EndpointOutcome& outcome = *found;
    const auto report = [&](std::span<const AstString> node_labels, std::string_view role,
                            const std::string& expected) {
        std::string written;
        for (const auto& label : node_labels) {
            if (!written.empty()) written += ", ";
            written += ':';
            written += label;
        }
        push_error(make_message<DiagnosticCode::WrongEndpointLabel>(rel_type, role, expected, written),
                   std::nullopt, at);
        note_last(endpoints_line(schema_name(rel_type), def.pairs));
    };
    if (outcome.source) report(from, "source", *outcome.source);
    if (outcome.target) report(to, "target", *outcome.target);
}

const SemanticValidator::EndpointOutcome& SemanticValidator::cached_endpoint_outcome(
    const RelationshipDef& def, std::span<const AstString> from, std::span<const AstString> to, bool chain,
    std::string_view rel_type) {
    // Every part is counted or length-prefixed, so two different inputs never
    // share a key.
    const std::string_view type_name = schema_name(rel_type);
    std::string key = std::to_string(type_name.size());
    key += ':';
    key += type_name;
    key += chain ? '*' : '-';
    for (const auto* labels : {&from, &to}) {
        key += std::to_string(labels->size());
        key += '#';
        for (const auto& label : *labels) {
            const std::string_view name = schema_name(label);
            key += std::to_string(name.size());
            key += ':';
            key += name;
        }
    }
    auto& outcomes = endpoint_outcomes_ ? *endpoint_outcomes_ : endpoint_outcomes_.emplace();
    auto [cached, inserted] = outcomes.try_emplace(std::move(key));
    if (inserted) cached->second = endpoint_outcome(def, from, to, chain);
    return cached->second;
}

SemanticValidator::EndpointOutcome SemanticValidator::endpoint_outcome(const RelationshipDef& def,
                                                                       std::span<const AstString> from,
                                                                       std::span<const AstString> to,
                                                                       bool chain) {
    EndpointOutcome outcome;
    if (def.pairs.empty() || endpoints_fit(def, from, to, chain)) return outcome;
    const EndpointFit fit = fit_endpoints(def, from, to, chain);
    const bool source_fits = any_of(fit.source_ok);
    const bool target_fits = any_of(fit.target_ok);
    // A role that fits no pair is reported with the labels allowed alongside
    // the other end (every label of the role when the other end fits no pair
    // either, or when the ends are those of a chain). When each end fits some
    // pair but never the same one, the target is reported with the targets
    // that go with the written source.
    static const std::vector<bool> kAllPairs;
    const bool narrow = !chain;
    // A type with few pairs sorts them on the spot; the orders of one with
    // many are kept for the rest of the analysis.
    std::array<std::size_t, kCachedPairs> few;
    const auto order_by = [&](std::string EndpointPair::*role) -> std::span<const std::size_t> {
        if (def.pairs.size() > few.size()) {
            const PairOrder& kept = pair_order(def);
            return role == &EndpointPair::source ? kept.by_source : kept.by_target;
        }
        const std::span<std::size_t> order(few.data(), def.pairs.size());
        sort_by_role(def.pairs, role, order);
        return order;
    };
    if (!source_fits)
        outcome.source = expected_labels(def.pairs, &EndpointPair::source, order_by(&EndpointPair::source),
                                         narrow && target_fits ? fit.target_ok : kAllPairs);
    if (!target_fits || source_fits)
        outcome.target = expected_labels(def.pairs, &EndpointPair::target, order_by(&EndpointPair::target),
                                         narrow && source_fits ? fit.source_ok : kAllPairs);
    return outcome;
}

void SemanticValidator::check_cartesian_product(const Pattern& parts) {
    if (parts.size() < 2) return;
    std::unordered_set<std::string_view> seen;
    bool first = true;
    for (const auto& part : parts) {
        std::vector<const AstString*> own;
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
                push_warning(make_message<DiagnosticCode::CartesianProduct>());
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
            push_warning(make_message<DiagnosticCode::UnlabeledFullScan>());
        }
    }
    for (const auto& part : clause.pattern) {
        for (const auto& step : part.element.chain) {
            const auto& length = step.relationship.var_length;
            if (length && !length->max) {
                push_warning(make_message<DiagnosticCode::UnboundedVarLength>());
            }
        }
    }
}

}  // namespace graphvet
