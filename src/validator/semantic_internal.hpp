#pragma once
// The semantic analysis behind analyse() (semantic.hpp), and the helpers its
// sources share. Nothing outside the validator uses it but the tests.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/cancel.hpp"
#include "common/small_vector.hpp"
#include "diagnostics/diagnostics.hpp"
#include "parser/ast.hpp"
#include "parser/ast_walk.hpp"
#include "schema/schema.hpp"
#include "validator/functions.hpp"
#include "validator/options.hpp"
#include "validator/same_expr.hpp"
#include "validator/semantic.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

// The variables in scope: each name (as written) with the labels (node
// variables) or relationship types (relationship variables) the query gave
// it, in order of first appearance; empty for any other kind of variable.
// Names and labels are views of the query tree, which outlives the analysis.
// Most queries bind a handful of names, so they are scanned in a flat array;
// past kIndexed names an index by name keeps each look-up constant-time.
// Entries have no order (erase moves the last entry into the gap), and
// inserting invalidates iterators.
class VariableScope {
public:
    using Bound = SmallVector<std::string_view, 2>;
    using value_type = std::pair<std::string_view, Bound>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    iterator find(std::string_view name) { return entries_.begin() + static_cast<std::ptrdiff_t>(position(name)); }
    const_iterator find(std::string_view name) const {
        return entries_.begin() + static_cast<std::ptrdiff_t>(position(name));
    }
    bool contains(std::string_view name) const { return position(name) != entries_.size(); }
    // Throws std::out_of_range for a name not in scope.
    const Bound& at(std::string_view name) const;

    // Adds `name` unless present; the entry, and whether it was added.
    std::pair<iterator, bool> emplace(std::string_view name, Bound bound);
    void insert_or_assign(std::string_view name, Bound bound);
    void erase(std::string_view name);
    void clear() noexcept {
        entries_.clear();
        index_.reset();
    }

    static constexpr std::size_t kIndexed = 16;

private:
    // The entry's position, or size() when absent.
    std::size_t position(std::string_view name) const;
    void append(std::string_view name, Bound bound);

    std::vector<value_type> entries_;
    std::optional<std::unordered_map<std::string_view, std::size_t>> index_;  // past kIndexed entries: name -> position
};

class SemanticValidator {
public:
    using Scope = VariableScope;

    explicit SemanticValidator(const Schema& schema, const ValidatorOptions& options = {},
                               std::string_view source = {});

    // Queries and segments. The scope views names in the tree it was given,
    // so the tree must outlive the validator.
    void validate_regular_query(const RegularQuery& query);
    void validate_multi_part(const MultiPartQuery& query);

    // Binding collection.
    void collect_reading_bindings(const ReadingClause& clause);
    void collect_updating_bindings(const UpdatingClause& clause);
    void collect_pattern_bindings(const Pattern& parts);
    void collect_node_bindings(const NodePattern& node);
    void collect_rel_bindings(const RelationshipPattern& rel);

    // Clauses.
    void validate_reading_clause(const ReadingClause& clause);
    void validate_updating_clause(const UpdatingClause& clause);
    void validate_return_clause(const ReturnClause& clause);
    Scope returned_columns(const SingleQuery& query) const;
    static VariableScope::Bound carried(const ReturnItem& item, const Scope& from);
    void validate_pagination_expr(const Expr& expr, std::string_view keyword);
    void check_alias_uniqueness(const ReturnItems& items);

    // Patterns against the schema.
    void validate_pattern(const Pattern& parts);
    void validate_pattern_element(const PatternElement& element);
    void validate_node_pattern(const NodePattern& node);
    void validate_rel_pattern_with_endpoints(const RelationshipPattern& rel, const AstList<AstString>& left_labels,
                                             const AstList<AstString>& right_labels);
    // How the end nodes of one written relationship meet a declared type's
    // endpoint pairs: `from` is the node the arrow leaves, `to` the node it
    // enters. Asking with the two swapped tells whether the reversed arrow
    // would fit. A variable-length relationship (`chain`) is a path of
    // several hops, so its two ends may fit different pairs.
    struct EndpointFit {
        std::vector<bool> source_ok;  // per pair: `from` may be the pair's source
        std::vector<bool> target_ok;  // per pair: `to` may be the pair's target
        bool chain = false;
        bool fits() const;  // one pair takes both ends (a chain: each end some pair)
    };
    EndpointFit fit_endpoints(const RelationshipDef& def, std::span<const AstString> from,
                              std::span<const AstString> to, bool chain = false) const;
    // fit_endpoints(def, from, to, chain).fits(), without the flags.
    bool endpoints_fit(const RelationshipDef& def, std::span<const AstString> from,
                       std::span<const AstString> to, bool chain = false) const;
    // E401 for a relationship that its declared pairs do not fit, at most one
    // per role.
    void check_endpoints(const RelationshipDef& def, std::span<const AstString> from,
                         std::span<const AstString> to, bool chain, std::string_view rel_type,
                         std::optional<SourceSpan> at);
    // With fix_direction: the suggestion to reverse `rel`'s arrow, when each
    // of its declared types would fit its end nodes that way (`from` and `to`
    // as the arrow now runs). None for an undirected relationship, or one
    // whose arrow this analysis cannot quote.
    std::optional<Suggestion> reversal(const RelationshipPattern& rel, std::span<const AstString> from,
                                       std::span<const AstString> to) const;
    void check_cartesian_product(const Pattern& parts);
    void check_match_complexity(const ReadingClause::Match& clause);

    // Expressions.
    void validate_expr(const Expr& expr);
    // `key_spans` parallels `keys`.
    void validate_property_access(std::string_view variable, std::span<const AstString> keys,
                                  std::span<const SourceSpan> key_spans);
    bool contains_aggregate(const Expr& expr) const;

    // Findings so far, and the scope (for inspection).
    const DiagnosticLog& log() const noexcept { return log_; }
    DiagnosticLog take_log() { return std::move(log_); }
    const Scope& scope() const noexcept { return scope_; }

    void push_error(DiagnosticMessage message, std::optional<Suggestion> suggestion = std::nullopt,
                    std::optional<SourceSpan> span = std::nullopt) {
        log_.push_error(std::move(message), std::move(suggestion), span);
    }
    void push_warning(DiagnosticMessage message, std::optional<SourceSpan> span = std::nullopt) {
        log_.push_warning(std::move(message), span);
    }
    // Gives the finding pushed last its note (see ValidationDiagnostic::note),
    // and the note with the keys' facts when the schema knows some.
    void note_last(std::string note, std::string facts_note = {}) {
        log_.diagnostics.back().note = std::move(note);
        log_.diagnostics.back().facts_note = std::move(facts_note);
    }

private:
    class DepthGuard;
    friend class DepthGuard;

    void validate_single_query(const SingleQuery& query);
    void validate_segment(const AstList<ReadingClause>& reading, const AstList<UpdatingClause>& updating);
    void validate_with_clause(const WithClause& clause);
    void validate_set_item(const SetItem& item);
    // `Code` is the finding for a label the schema does not declare: in a
    // pattern or label check, in SET or in REMOVE.
    template <DiagnosticCode Code>
    void check_unknown_labels(const AstList<AstString>& labels, const AstList<SourceSpan>& spans);
    void check_aggregate_context(const Expr& expr, std::string_view context);
    void validate_function_call(const Expr::FunctionCall& call);
    void bind_node(const NodePattern& node) { collect_node_bindings(node); }
    void bind_element(const PatternElement& element);
    bool bind_temporary(std::string_view name);  // true when newly bound
    void bind_plain(std::string_view name) { scope_.insert_or_assign(name, {}); }
    void add_names(VariableScope::Bound& into, std::span<const AstString> names);

    // Closest declared label / type for an undeclared one (given as the
    // schema would name it, backticks stripped), remembered per name for the
    // rest of this analysis.
    const std::optional<std::string>& match_node_label(std::string_view name);
    const std::optional<std::string>& match_rel_type(std::string_view name);

    // The schema's labels / types, ascending as the schema hands them out;
    // copied on the first look-up, which most queries never make.
    const CandidateList& node_label_candidates();
    const CandidateList& rel_type_candidates();

    // The schema's entry for a declared label (as the schema names it), or
    // null. A query names the same few labels again and again (patterns,
    // endpoints, property access): the first kRememberedLabels found are
    // remembered, and compared before the schema's table is hashed.
    using LabelEntry = StringMap<StringSet>::value_type;
    const LabelEntry* find_label(std::string_view name) const;
    // `key` is a key of a label that a node with `label` may carry too
    // (Schema::may_carry; the label's own keys are looked up by the caller);
    // false at once when the schema declares no implications.
    bool carried_key(const LabelEntry& label, std::string_view key) const;
    // The keys a node with `label` may have, sorted: its own and those of the
    // labels it may carry too.
    std::vector<std::string> label_keys(const LabelEntry& label) const;
    // keys_facts_line of those keys, or "" when the schema knows no facts of
    // them; the same for a relationship type's keys.
    std::string label_facts_note(const LabelEntry& label, std::span<const std::string> keys) const;
    std::string rel_facts_note(const std::string& type, std::span<const std::string> keys) const;
    static constexpr std::size_t kRememberedLabels = 8;
    mutable std::array<const LabelEntry*, kRememberedLabels> remembered_labels_{};
    mutable std::size_t remembered_label_count_ = 0;

    const Schema& schema_;
    ValidatorOptions options_;
    std::string_view source_;
    // Ticks at every nested step (DepthGuard) and node pattern; a long
    // query's analysis polls the thread's cancellation check.
    CancelCounter cancel_poll_{source_.size(), std::size_t{1} << 14};
    std::optional<CandidateList> node_labels_;
    std::optional<CandidateList> rel_types_;
    // The tables below are made on first use: most queries need none of them.
    std::optional<StringMap<std::optional<std::string>>> label_matches_;
    std::optional<StringMap<std::optional<std::string>>> type_matches_;
    // Per relationship type that gave an E401: the indices of its pairs
    // ordered by source label and by target label, so that each finding lists
    // the allowed labels without sorting them again.
    struct PairOrder {
        std::vector<std::size_t> by_source;
        std::vector<std::size_t> by_target;
    };
    const PairOrder& pair_order(const RelationshipDef& def);
    std::optional<std::unordered_map<const RelationshipDef*, PairOrder>> pair_orders_;
    // The outcome of the endpoint check per type, chain flag and the two
    // nodes' labels (as the schema names them): the expected-label text of
    // each role to report, none when the pairs fit. Remembered for types with
    // many pairs, so a query repeating one pattern pays for them once.
    struct EndpointOutcome {
        std::optional<std::string> source;
        std::optional<std::string> target;
    };
    std::optional<StringMap<EndpointOutcome>> endpoint_outcomes_;
    EndpointOutcome endpoint_outcome(const RelationshipDef& def, std::span<const AstString> from,
                                     std::span<const AstString> to, bool chain);
    const EndpointOutcome& cached_endpoint_outcome(const RelationshipDef& def, std::span<const AstString> from,
                                                   std::span<const AstString> to, bool chain,
                                                   std::string_view rel_type);
    Scope scope_;
    DiagnosticLog log_;
    std::size_t depth_ = 0;
    // While the sort keys and filter of an aggregating or DISTINCT WITH are
    // checked: its items, whose expressions count as bound where they recur.
    const ReturnItems* grouped_items_ = nullptr;
    SameExpr same_expr_{kSameExprBudget};
    static constexpr std::size_t kSameExprBudget = 1 << 20;
};


// Which values were seen already, for the few a pattern or a projection
// lists: kept in place and scanned while they are few, hashed past that (so a
// list of thousands stays linear). T is a pointer or a std::string_view that
// outlives the set.
template <class T>
class SeenSet {
public:
    // True when `value` was not seen before.
    bool insert(T value) {
        if (!set_) {
            for (std::size_t i = 0; i < count_; ++i)
                if (few_[i] == value) return false;
            if (count_ < few_.size()) {
                few_[count_++] = value;
                return true;
            }
            set_.emplace(few_.begin(), few_.end());
        }
        return set_->insert(value).second;
    }

private:
    std::array<T, 16> few_{};
    std::size_t count_ = 0;
    std::optional<std::unordered_set<T>> set_;  // past the first few values
};

// Counts one level of nesting for as long as it lives, and polls the
// thread's cancellation check on the way in.
class SemanticValidator::DepthGuard : public NestingGuard {
public:
    explicit DepthGuard(SemanticValidator& v) : NestingGuard((v.cancel_poll_.tick(), v.depth_)) {}
};

}  // namespace graphvet
