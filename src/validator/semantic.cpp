// Queries, segments, clauses and the variable scope.
#include "validator/semantic.hpp"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "schema/render.hpp"
#include "validator/semantic_internal.hpp"
#include "validator/suggest.hpp"

namespace graphvet {

// A query that is not a RegularQuery is not walked at all. The validator lives for this one call,
// so its scope and its memoised matches start fresh for each query.
DiagnosticLog analyse(const CypherQuery& query, const Schema& schema, const ValidatorOptions& options,
                      std::string_view source) {
    SemanticValidator validator(schema, options, source);
    if (const auto* regular = query.get_if<RegularQuery>()) validator.validate_regular_query(*regular);
    return validator.take_log();
}

SemanticValidator::SemanticValidator(const Schema& schema, const ValidatorOptions& options, std::string_view source)
    : schema_(schema), options_(options), source_(source) {}

// Looks through a short array of labels already found before asking the map. The pointers returned
// and remembered refer to entries of schema_.nodes, so that map must not change while they are in
// use. Null means that the schema has no such label.
const SemanticValidator::LabelEntry* SemanticValidator::find_label(std::string_view name) const {
    for (std::size_t i = 0; i < remembered_label_count_; ++i)
        if (remembered_labels_[i]->first == name) return remembered_labels_[i];
    const auto it = schema_.nodes.find(name);
    if (it == schema_.nodes.end()) return nullptr;
    // Once the array is full, later labels go to the map on each lookup. Misses are not remembered
    // either. The call is const and yet writes here.
    if (remembered_label_count_ < kRememberedLabels) remembered_labels_[remembered_label_count_++] = &*it;
    return &*it;
}

// Tells whether a label that goes with this one has the key. The label's own properties are not
// consulted, so a caller who needs both must test them separately.
bool SemanticValidator::carried_key(const LabelEntry& label, std::string_view key) const {
    if (schema_.co_labels.empty()) return false;
    auto implied = schema_.co_labels.find(label.first);
    if (implied == schema_.co_labels.end()) return false;
    for (const auto& other : implied->second) {
        const LabelEntry* entry = find_label(other);
        // A label listed in co_labels need not have an entry in nodes, hence the null test.
        if (entry != nullptr && entry->second.contains(key)) return true;
    }
    return false;
}

// Gives the label's keys together with those of the labels it goes with. If Person has name and
// Employee, its companion, has name and badge, the result holds name and badge once each.
std::vector<std::string> SemanticValidator::label_keys(const LabelEntry& label) const {
    auto implied = schema_.co_labels.empty() ? schema_.co_labels.end() : schema_.co_labels.find(label.first);
    if (implied == schema_.co_labels.end()) return schema_.node_properties(label.first);
    // This is a copy, so the insertions below leave the schema as it is. The set drops keys that
    // several labels share.
    StringSet keys = label.second;
    for (const auto& other : implied->second) {
        if (const LabelEntry* entry = find_label(other)) keys.insert(entry->second.begin(), entry->second.end());
    }
    std::vector<std::string> out(keys.begin(), keys.end());
    sort_names(out);
    return out;
}

// Returns an empty string when the schema has no facts for the label or its companions. Otherwise
// it merges them into one table and has keys_facts_line write the text for the requested keys.
std::string SemanticValidator::label_facts_note(const LabelEntry& label, std::span<const std::string> keys) const {
    if (schema_.node_facts.empty()) return {};
    // The label's own facts first, then those of the labels it goes with.
    StringMap<PropertyFacts> facts;
    const auto take = [&](const std::string& owner) {
        auto it = schema_.node_facts.find(owner);
        if (it == schema_.node_facts.end()) return;
        // try_emplace keeps the first facts stored for a key, so the order of the take calls
        // decides whose facts win.
        for (const auto& [key, f] : it->second) facts.try_emplace(key, f);
    };
    take(label.first);
    if (auto implied = schema_.co_labels.find(label.first); implied != schema_.co_labels.end()) {
        std::vector<std::string> others(implied->second.begin(), implied->second.end());
        // When two companion labels both describe a key, sorting makes the winner depend on their
        // names and not on the order in which the container yields them.
        sort_names(others);
        for (const auto& other : others) take(other);
    }
    if (facts.empty()) return {};
    return keys_facts_line(label.first, keys, facts);
}

std::string SemanticValidator::rel_facts_note(const std::string& type, std::span<const std::string> keys) const {
    if (schema_.rel_facts.empty()) return {};
    auto it = schema_.rel_facts.find(type);
    if (it == schema_.rel_facts.end() || it->second.empty()) return {};
    return keys_facts_line(type, keys, it->second);
}

// The list is built at the first request and then kept, so a query that never needs a label match
// doesn't pay for it.
const CandidateList& SemanticValidator::node_label_candidates() {
    if (!node_labels_) node_labels_.emplace(schema_.node_labels());
    return *node_labels_;
}

const CandidateList& SemanticValidator::rel_type_candidates() {
    if (!rel_types_) rel_types_.emplace(schema_.rel_types());
    return *rel_types_;
}

// Remembers the outcome for each spelling, including "no close match", so a misspelt label that
// occurs many times is searched for once. The table itself is also created only on first use.
const std::optional<std::string>& SemanticValidator::match_node_label(std::string_view name) {
    auto& matches = label_matches_ ? *label_matches_ : label_matches_.emplace();
    auto it = matches.find(name);
    if (it == matches.end()) it = matches.emplace(std::string(name), closest_match(name, node_label_candidates())).first;
    return it->second;
}

// Works as match_node_label does, with its own table, because a name may be close to a label and
// to no relationship type, or the reverse.
const std::optional<std::string>& SemanticValidator::match_rel_type(std::string_view name) {
    auto& matches = type_matches_ ? *type_matches_ : type_matches_.emplace();
    auto it = matches.find(name);
    if (it == matches.end()) it = matches.emplace(std::string(name), closest_match(name, rel_type_candidates())).first;
    return it->second;
}

// ---------------------------------------------------------------- scope ----

std::size_t VariableScope::position(std::string_view name) const {
    if (index_) {
        const auto it = index_->find(name);
        return it == index_->end() ? entries_.size() : it->second;
    }
    // Most names are a letter or two long: their first byte settles most
    // comparisons without a call.
    const std::size_t len = name.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string_view entry = entries_[i].first;
        if (entry.size() != len) continue;
        // The empty name is settled first, because name[0] must not be read for it. Among names of
        // equal length, "a" and "b" are settled by their first byte, while "person" and "people"
        // share it and need memcmp.
        if (len == 0 || (entry[0] == name[0] && (len == 1 || std::memcmp(entry.data(), name.data(), len) == 0)))
            return i;
    }
    return entries_.size();
}

// The name must not be in scope yet: nothing here checks for it, and a second entry would break
// the rule of one entry per name. emplace and insert_or_assign look it up before they call this.
void VariableScope::append(std::string_view name, Bound bound) {
    if (entries_.capacity() == 0) entries_.reserve(8);  // room for most queries at once
    entries_.emplace_back(name, std::move(bound));
    // Once the index exists, each new entry must be added to it, since position then no longer
    // looks at entries_ for a name.
    if (index_) {
        index_->emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kIndexed) {
        // The size already counts the new entry, so the loop indexes it along with the older ones.
        // The index is built when the scope first grows past kIndexed, and erase doesn't drop it
        // when the scope shrinks.
        index_.emplace();
        index_->reserve(entries_.size() * 2);
        for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
    }
}

// For names that must be bound: an absent one throws instead of returning an empty Bound.
const VariableScope::Bound& VariableScope::at(std::string_view name) const {
    const std::size_t p = position(name);
    if (p == entries_.size()) throw std::out_of_range("VariableScope::at: name not in scope");
    return entries_[p].second;
}

// An existing binding is left untouched and `bound` is dropped; the bool tells which case
// occurred. The iterator points into a vector, so it holds only until the next append or erase.
std::pair<VariableScope::iterator, bool> VariableScope::emplace(std::string_view name, Bound bound) {
    const std::size_t p = position(name);
    if (p != entries_.size()) return {entries_.begin() + static_cast<std::ptrdiff_t>(p), false};
    append(name, std::move(bound));
    return {std::prev(entries_.end()), true};
}

// Unlike emplace, this replaces what the name was bound to. Projections need that, because an
// alias may reuse a name from before with another meaning.
void VariableScope::insert_or_assign(std::string_view name, Bound bound) {
    const std::size_t p = position(name);
    if (p != entries_.size()) {
        entries_[p].second = std::move(bound);
    } else {
        append(name, std::move(bound));
    }
}

void VariableScope::erase(std::string_view name) {
    const std::size_t p = position(name);
    if (p == entries_.size()) return;
    // `name` may view the entry's own string: done with it before the move.
    if (index_) index_->erase(index_->find(name));
    // The last entry moves into the gap, so nothing is shifted but order is not kept. Erasing a
    // from a, b, c puts c at position 0, updates its index from 2 to 0 and pops the end. When the
    // erased entry is itself the last, the move is skipped, as it would assign the entry to
    // itself.
    if (p + 1 != entries_.size()) {
        entries_[p] = std::move(entries_.back());
        if (index_) (*index_)[entries_[p].first] = p;
    }
    entries_.pop_back();
}

// Labels and types are kept as written; `Person` and Person name the same
// label, so only the first spelling is kept. Short lists are scanned; long
// ones (a node written with thousands of labels) go through a set, so that
// adding stays linear.
void SemanticValidator::add_names(VariableScope::Bound& into, std::span<const AstString> names) {
    constexpr std::size_t kScanLimit = 32;
    // The limit applies to both lists together: 10 known names and 22 new ones make 32 and are
    // scanned, while one more sends the call through the set.
    if (into.size() + names.size() <= kScanLimit) {
        for (const auto& name : names) {
            bool present = false;
            // `into` grows during the loop, so a name repeated within `names` itself is also
            // caught.
            for (const auto& existing : into) {
                if (schema_name(existing) == schema_name(name)) {
                    present = true;
                    break;
                }
            }
            if (!present) into.push_back(name);
        }
        return;
    }
    // No reallocation below, so views into the strings stay valid.
    into.reserve(into.size() + names.size());
    std::unordered_set<std::string_view> present;
    present.reserve(into.size() + names.size());
    for (const auto& existing : into) present.insert(schema_name(existing));
    for (const auto& name : names) {
        // The set holds the comparable form of each name, while `into` receives the spelling as
        // written.
        if (present.insert(schema_name(name)).second) into.push_back(name);
    }
}

// Repeated mentions of a variable add up: after (n:Person) and (n:Admin), n is bound to both
// labels. A node without a variable binds nothing.
void SemanticValidator::collect_node_bindings(const NodePattern& node) {
    if (!node.variable) return;
    add_names(scope_.emplace(*node.variable, {}).first->second, node.labels);  // the entry, new or not
}

void SemanticValidator::collect_rel_bindings(const RelationshipPattern& rel) {
    if (!rel.variable) return;
    add_names(scope_.emplace(*rel.variable, {}).first->second, rel.rel_types);  // the entry, new or not
}

// Visits the start node and then each relationship with the node after it, which is the order in
// which the pattern is written.
void SemanticValidator::bind_element(const PatternElement& element) {
    collect_node_bindings(element.start);
    for (const auto& step : element.chain) {
        collect_rel_bindings(step.relationship);
        collect_node_bindings(step.node);
    }
}

void SemanticValidator::collect_pattern_bindings(const Pattern& parts) {
    for (const auto& part : parts) {
        // The variable of a whole path stands for neither a node nor a relationship, so it goes
        // through bind_plain, without labels or types.
        if (part.variable) bind_plain(*part.variable);
        bind_element(part.element);
    }
}

// Returns true only if the name was new. The caller must remember this and erase the name only in
// that case, or it would remove a binding that belongs to the enclosing scope.
bool SemanticValidator::bind_temporary(std::string_view name) { return scope_.emplace(name, {}).second; }

void SemanticValidator::collect_reading_bindings(const ReadingClause& clause) {
    if (const auto* match = clause.get_if<ReadingClause::Match>()) {
        collect_pattern_bindings(match->pattern);
    } else if (const auto* unwind = clause.get_if<ReadingClause::Unwind>()) {
        bind_plain(unwind->variable);
    } else if (const auto* load = clause.get_if<ReadingClause::LoadCsv>()) {
        bind_plain(load->variable);
    } else if (const auto* call = clause.get_if<ReadingClause::Call>()) {
        for (const auto& item : call->call.yield_items) bind_plain(item.variable);
    }
    // CALL { ... }: names returned by the subquery are not bound here.
}

// Of the updating clauses, just CREATE and MERGE add names to the segment. FOREACH binds its
// variable later, during validation, and for its body alone.
void SemanticValidator::collect_updating_bindings(const UpdatingClause& clause) {
    if (const auto* create = clause.get_if<UpdatingClause::Create>()) {
        collect_pattern_bindings(create->pattern);
    } else if (const auto* merge = clause.get_if<UpdatingClause::Merge>()) {
        if (merge->pattern_part.variable) bind_plain(*merge->pattern_part.variable);
        bind_element(merge->pattern_part.element);
    }
}

// -------------------------------------------------------------- queries ----

void SemanticValidator::validate_regular_query(const RegularQuery& query) {
    // Subqueries come back to this method through CALL, so nesting is bounded by the guard. Past
    // the limit the query is left unvisited.
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    // The first branch sees (and writes into) the current scope. Every other
    // branch starts with no bindings; under "neo4j" it sees what the first
    // saw (in a subquery, the enclosing scope), as Neo4j has it.
    if (query.unions.empty()) {
        validate_single_query(query.first);
        return;
    }
    Scope before;
    // Copied before the first branch runs, because that branch writes its own bindings into
    // scope_. Under other dialects `before` stays empty.
    if (options_.dialect == Dialect::Neo4j) before = scope_;
    validate_single_query(query.first);
    for (const auto& part : query.unions) {
        // `before` is copied in for each branch, so no branch sees the names of the one before it.
        // Restoring `saved` afterwards leaves the scope as the first branch made it, which the
        // CALL subquery case relies on when it reads the returned columns.
        Scope saved = std::exchange(scope_, before);
        validate_single_query(part.query);
        scope_ = std::move(saved);
    }
}

void SemanticValidator::validate_single_query(const SingleQuery& query) {
    if (const auto* single = query.get_if<SinglePartQuery>()) {
        validate_segment(single->reading_clauses, single->updating_clauses);
        if (single->return_clause) validate_return_clause(*single->return_clause);
    } else if (const auto* multi = query.get_if<MultiPartQuery>()) {
        validate_multi_part(*multi);
    }
}

// Bindings of all clauses are gathered before any clause is checked, so a clause is checked
// against names and labels that a later clause of the segment supplies. Merging the two passes
// would make the result depend on clause order.
void SemanticValidator::validate_segment(const AstList<ReadingClause>& reading,
                                         const AstList<UpdatingClause>& updating) {
    for (const auto& clause : reading) collect_reading_bindings(clause);
    for (const auto& clause : updating) collect_updating_bindings(clause);
    for (const auto& clause : reading) validate_reading_clause(clause);
    for (const auto& clause : updating) validate_updating_clause(clause);
}

// Each WITH must be handled before the next segment, because it replaces the scope that the
// segment starts from.
void SemanticValidator::validate_multi_part(const MultiPartQuery& query) {
    for (const auto& part : query.parts) {
        validate_segment(part.reading_clauses, part.updating_clauses);
        validate_with_clause(part.with_clause);
    }
    validate_segment(query.reading_clauses, query.updating_clauses);
    if (query.return_clause) validate_return_clause(*query.return_clause);
}

namespace {

// Where the projected name of an item is written: its alias, or the variable.
SourceSpan projected_name_span(const ReturnItem& item) {
    if (item.alias) return item.alias_span;
    if (const auto* var = item.expression.get_if<Expr::Variable>()) return var->span;
    return SourceSpan{};
}

}  // namespace

void SemanticValidator::validate_with_clause(const WithClause& clause) {
    // The projected expressions belong to the segment before this WITH, so they are checked
    // without the grouped items of an outer clause. The outer value is put back at the end.
    const ReturnItems* const outer_grouped = std::exchange(grouped_items_, nullptr);
    for (const auto& item : clause.items) validate_expr(item.expression);
    check_alias_uniqueness(clause.items);
    // WITH * keeps the scope as it is. Otherwise the projection becomes the
    // scope; its ORDER BY and WHERE still see the names bound before it,
    // unless it aggregates or is DISTINCT: then they see the projected names
    // and the projected expressions only.
    std::optional<Scope> projected;
    bool grouped = clause.distinct;
    if (!clause.items.empty()) {
        projected.emplace();
        for (const auto& item : clause.items) {
            grouped = grouped || contains_aggregate(item.expression);
            const AstString* name = item.projected_name();
            if (name == nullptr) continue;
            // Reads from scope_, which stays unchanged until the loop is done. So WITH a AS b, b
            // AS a swaps the labels of the two names instead of giving both the same ones.
            projected->insert_or_assign(*name, carried(item, scope_));
        }
        if (grouped) {
            // After WITH DISTINCT n.age AS a, only a is in scope. grouped_items_ keeps the
            // projected expressions at hand, so that ORDER BY n.age can still be recognised.
            scope_ = *projected;
            grouped_items_ = &clause.items;
        } else {
            // After WITH n.age AS a, both n and a are visible to ORDER BY and WHERE. A projected
            // name hides an older one that is spelt the same.
            for (const auto& [name, bound] : *projected) scope_.insert_or_assign(name, bound);
        }
    }
    if (clause.order_by) {
        for (const auto& sort : *clause.order_by) validate_expr(sort.expression);
    }
    if (clause.skip) validate_pagination_expr(*clause.skip, "SKIP");
    if (clause.limit) validate_pagination_expr(*clause.limit, "LIMIT");
    if (clause.where_expr) validate_expr(*clause.where_expr);
    grouped_items_ = outer_grouped;
    // Here the names from before the WITH go out of scope for good. For WITH *, `projected` is
    // empty and the scope is kept. This must follow the ORDER BY and WHERE checks, which may still
    // need the old names.
    if (projected) scope_ = std::move(*projected);
}

void SemanticValidator::validate_return_clause(const ReturnClause& clause) {
    if (!clause.items.empty()) {
        for (const auto& item : clause.items) validate_expr(item.expression);
        check_alias_uniqueness(clause.items);
    }
    if (clause.order_by) {
        // ORDER BY may name the aliases this RETURN introduces (RETURN n.name
        // AS name ORDER BY name); they are visible there only, next to every
        // name of the segment.
        Scope saved = scope_;
        for (const auto& item : clause.items) {
            if (!item.alias) continue;
            // The binding is taken from `saved`, not from the scope being changed, so one alias
            // doesn't affect what the next one carries.
            scope_.insert_or_assign(*item.alias, carried(item, saved));
        }
        for (const auto& sort : *clause.order_by) validate_expr(sort.expression);
        // Restored before SKIP and LIMIT are checked, so these don't see the aliases.
        scope_ = std::move(saved);
    }
    if (clause.skip) validate_pagination_expr(*clause.skip, "SKIP");
    if (clause.limit) validate_pagination_expr(*clause.limit, "LIMIT");
}

// What a projected item's name is bound to: the labels or types of a bare
// variable bound in `from`, else nothing.
VariableScope::Bound SemanticValidator::carried(const ReturnItem& item, const Scope& from) {
    if (const auto* var = item.expression.get_if<Expr::Variable>()) {
        if (auto it = from.find(var->name); it != from.end()) return it->second;
    }
    return {};
}

// The columns a query's RETURN gives, with what the current scope knows of
// a returned variable (its labels or types); RETURN * gives the whole scope.
SemanticValidator::Scope SemanticValidator::returned_columns(const SingleQuery& query) const {
    const ReturnClause* clause = nullptr;
    if (const auto* single = query.get_if<SinglePartQuery>()) {
        if (single->return_clause) clause = &*single->return_clause;
    } else if (const auto* multi = query.get_if<MultiPartQuery>()) {
        if (multi->return_clause) clause = &*multi->return_clause;
    }
    Scope columns;
    if (clause == nullptr) return columns;
    // An empty item list stands for RETURN *. In a subquery the scope also holds the enclosing
    // names, so these are among the columns too.
    if (clause->items.empty()) return scope_;
    for (const auto& item : clause->items) {
        const AstString* name = item.projected_name();
        if (name == nullptr) continue;
        columns.insert_or_assign(*name, carried(item, scope_));
    }
    return columns;
}

// Literals of four kinds are reported at once, with the keyword in the message. Other expressions,
// integers and parameters among them, go through the ordinary checks.
void SemanticValidator::validate_pagination_expr(const Expr& expr, std::string_view keyword) {
    if (expr.is<Expr::Float>()) {
        push_error(make_message<DiagnosticCode::PaginationTypeFloat>(keyword));
    } else if (expr.is<Expr::String>()) {
        push_error(make_message<DiagnosticCode::PaginationTypeString>(keyword));
    } else if (expr.is<Expr::Boolean>()) {
        push_error(make_message<DiagnosticCode::PaginationTypeBool>(keyword));
    } else if (expr.is<Expr::Null>()) {
        push_error(make_message<DiagnosticCode::PaginationTypeNull>(keyword));
    } else {
        validate_expr(expr);
    }
}

void SemanticValidator::check_alias_uniqueness(const ReturnItems& items) {
    SeenSet<std::string_view> seen;
    for (const auto& item : items) {
        const AstString* name = item.projected_name();
        if (name == nullptr) continue;
        // The first use of a name passes and each repeat is reported at its own place, so a name
        // projected three times gives two errors. Items without a projected name are passed over.
        if (!seen.insert(*name)) {
            push_error(make_message<DiagnosticCode::DuplicateProjectionName>(*name), std::nullopt,
                       place(projected_name_span(item)));
        }
    }
}

// -------------------------------------------------------------- clauses ----

void SemanticValidator::check_aggregate_context(const Expr& expr, std::string_view context) {
    if (contains_aggregate(expr)) {
        push_error(make_message<DiagnosticCode::AggregateInForbiddenContext>(context));
    }
}

void SemanticValidator::validate_reading_clause(const ReadingClause& clause) {
    if (const auto* match = clause.get_if<ReadingClause::Match>()) {
        validate_pattern(match->pattern);
        if (match->where_expr) {
            check_aggregate_context(*match->where_expr, "MATCH WHERE");
            validate_expr(*match->where_expr);
        }
        // The two checks on the MATCH as a whole come after those on its pattern and filter, so
        // their diagnostics are raised last.
        check_cartesian_product(match->pattern);
        check_match_complexity(*match);
    } else if (const auto* unwind = clause.get_if<ReadingClause::Unwind>()) {
        validate_expr(unwind->expression);
    } else if (const auto* load = clause.get_if<ReadingClause::LoadCsv>()) {
        validate_expr(load->source);
    } else if (const auto* sub = clause.get_if<ReadingClause::CallSubquery>()) {
        // The subquery sees the enclosing scope, but its own projections and
        // bindings stay inside it: afterwards the enclosing scope is as it
        // was, with the columns the subquery returns bound next to it.
        Scope outer = scope_;
        validate_regular_query(*sub->query);
        // Takes the columns from the first UNION branch, whose scope is the one still in place.
        // Swapping this with the next line would look the returned variables up in the enclosing
        // scope.
        Scope returned = returned_columns(sub->query->first);
        scope_ = std::move(outer);
        // Runs in the checking pass, not in the collecting one, so the columns are visible to the
        // clauses after this CALL but not to those before it. A column replaces an enclosing
        // binding of the same name.
        for (auto& [name, bound] : returned) scope_.insert_or_assign(name, std::move(bound));
    }
    // CALL procedure: names, arguments and yields are not checked.
}

template <DiagnosticCode Code>
void SemanticValidator::check_unknown_labels(const AstList<AstString>& labels, const AstList<SourceSpan>& spans) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const AstString& label = labels[i];
        const std::string_view name = schema_name(label);
        if (find_label(name) != nullptr) continue;
        // The lookup uses the schema form of the name, while the message and the suggestion use
        // the label as written. Without a close match the error is still reported, just with no
        // suggestion attached.
        const auto& match = match_node_label(name);
        std::optional<Suggestion> suggestion;
        if (match) suggestion = make_label_suggestion(label, *match);
        push_error(make_message<Code>(label, suggestion_hint(":", label, match)), std::move(suggestion),
                   place(spans, i));
    }
}
// Patterns and label checks, in the other sources, report with this one.
template void SemanticValidator::check_unknown_labels<DiagnosticCode::UnknownNodeLabel>(const AstList<AstString>&,
                                                                                      const AstList<SourceSpan>&);

// In the three forms that assign a value, an aggregate is reported first, and the value is then
// checked like other expressions.
void SemanticValidator::validate_set_item(const SetItem& item) {
    if (const auto* prop = item.get_if<SetItem::Property>()) {
        validate_property_access(prop->property.variable, prop->property.keys, prop->property.key_spans);
        check_aggregate_context(prop->value, "SET");
        validate_expr(prop->value);
    } else if (const auto* replace = item.get_if<SetItem::ReplaceProperties>()) {
        check_aggregate_context(replace->value, "SET");
        validate_expr(replace->value);
    } else if (const auto* merge = item.get_if<SetItem::MergeProperties>()) {
        check_aggregate_context(merge->value, "SET");
        validate_expr(merge->value);
    } else if (const auto* labels = item.get_if<SetItem::Labels>()) {
        check_unknown_labels<DiagnosticCode::UnknownNodeLabelInSet>(labels->labels, labels->label_spans);
    }
}

void SemanticValidator::validate_updating_clause(const UpdatingClause& clause) {
    // FOREACH bodies call this method again, so each level of nesting counts against the depth
    // limit.
    DepthGuard guard(*this);
    if (!guard.ok()) return;
    if (const auto* create = clause.get_if<UpdatingClause::Create>()) {
        validate_pattern(create->pattern);
    } else if (const auto* merge = clause.get_if<UpdatingClause::Merge>()) {
        // ON MATCH / ON CREATE items are not validated.
        validate_pattern_element(merge->pattern_part.element);
    } else if (const auto* set = clause.get_if<UpdatingClause::Set>()) {
        for (const auto& item : set->items) validate_set_item(item);
    } else if (const auto* remove = clause.get_if<UpdatingClause::Remove>()) {
        for (const auto& item : remove->items) {
            if (const auto* prop = item.get_if<RemoveItem::Property>()) {
                validate_property_access(prop->property.variable, prop->property.keys, prop->property.key_spans);
            } else if (const auto* labels = item.get_if<RemoveItem::Labels>()) {
                check_unknown_labels<DiagnosticCode::UnknownNodeLabelInRemove>(labels->labels, labels->label_spans);
            }
        }
    } else if (const auto* del = clause.get_if<UpdatingClause::Delete>()) {
        for (const auto& expr : del->expressions) {
            check_aggregate_context(expr, "DELETE");
            validate_expr(expr);
        }
    } else if (const auto* foreach = clause.get_if<UpdatingClause::Foreach>()) {
        // The list is checked before the loop variable is bound, because it is evaluated outside
        // the loop and must not see that variable.
        validate_expr(foreach->list);
        const bool added = bind_temporary(foreach->variable);
        // The body's own bindings are not collected.
        for (const auto& inner : foreach->clauses) validate_updating_clause(inner);
        // If the name was already bound, it keeps its outer binding during the body and must
        // outlive the loop, so nothing is erased.
        if (added) scope_.erase(foreach->variable);
    }
}

}  // namespace graphvet
