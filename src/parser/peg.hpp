#pragma once
// A parsing-expression-grammar runtime.
//
// Expressions are small constexpr objects (literals, character ranges,
// sequences, ordered choices, repetitions, look-aheads, references to named
// rules) that run against a `State`. Named rules write their nodes in
// pre-order into one flat buffer and roll back by truncating it. The state
// also keeps the failure record that syntax errors are made from:
//
//  * a failure position F and the expected / unexpected rule lists;
//  * a named rule entered at P remembers whether P == F (and then the list
//    lengths) and how many entries the lists hold at P;
//  * a rule that fails outside a negative look-ahead, or succeeds inside one,
//    is recorded unless it runs in atomic context, or its nested rules added
//    exactly one entry at P (that entry stands for it). Recording cuts the
//    lists back to their lengths at entry when P == F, empties them and moves
//    F to P when P > F, and then appends the rule when P == F.
//
// Memoisation. Selected rules keep their result per position (only in
// non-atomic context outside look-aheads, where the result and the nodes
// depend on nothing else). The effect of a rule invocation on the failure
// record depends only on M, the farthest position at which something inside it
// was recorded, and on the list suffix S that the records at M build from empty
// lists: with the current failure position F, M < F changes nothing, M == F
// appends S, M > F moves F to M and replaces the lists by S. A fresh invocation
// therefore runs with an isolated record (F unset, lists viewed from a base
// index), which yields exactly (M, S); the result is stored and then merged
// into the enclosing record by the same rule that a later reuse applies.
// S is condensed once it holds 16 entries: a report reads the lists as sets,
// and the recording rules above only ask whether a span of the lists holds no
// entry, exactly one, or more; so S keeps each entry once (and one entry twice
// when that alone stood for several). Left whole, S would hold every entry the
// invocations nested below it recorded, each reuse appending theirs again,
// and so double with each level of nesting that fails at one position.
// Nodes of a memoised success live in the main buffer; when backtracking
// truncates them they are first copied to an append-only store. A reuse of a
// large subtree writes one link node that names the memo entry (a small one
// is copied back with rebased indices), and the finished tree is
// flattened once, each link replaced by its entry's nodes. So a reuse copies
// a bounded number of nodes, a subtree saved with links inside it holds only
// its own nodes and those of small reuses, and nesting that fails and is
// parsed again at every level (a list literal that turns out to be a
// comprehension) moves each node a bounded number of times.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <expected>

#include "common/cancel.hpp"
#include "common/stack_scale.hpp"
#include "parser/lexical.hpp"
#include "parser/parse_tree.hpp"
#include "parser/report.hpp"
#include "parser/rules.hpp"

namespace graphvet::peg {

enum class Kind : std::uint8_t { Normal, Atomic };
enum class Lookahead : std::uint8_t { None, Positive, Negative };

// Named-rule calls that may be open at once. An open call costs one native
// frame of 100 to 220 bytes in an optimised build, so the limit keeps the
// parser within about 400 KiB of stack; about 16 calls make one level of
// expression nesting, so some 125 nested brackets are accepted. A second
// guard measures the stack itself (for builds with larger frames).
inline constexpr std::uint32_t kDefaultMaxRuleDepth = 2000;
inline constexpr std::size_t kStackBudget = 384 * 1024 * kStackScale;
inline constexpr std::string_view kNestingTooDeep = "nesting too deep";

struct Options {
    bool memoize = true;
    // Shortcuts that give the same results as running the grammar plainly:
    // first-byte prediction of failures (see First) and hand-written
    // scanners for some atomic rules. Off only to compare against.
    bool shortcuts = true;
    // Keep the failure record from the first run (see Outlook).
    bool record_from_start = false;
    std::uint32_t max_rule_depth = kDefaultMaxRuleDepth;
    Dialect dialect = Dialect::Core;
};

struct Stats {
    std::uint64_t rule_calls = 0;  // named-rule invocations, memo hits included
    std::uint64_t memo_hits = 0;
    std::uint64_t nodes_saved = 0;  // nodes of memoised successes copied aside when rolled back
    std::uint64_t record_reused = 0;  // failure-record entries that memo hits applied again
    // Polled every kPollCalls rule calls when set: a long input's run keeps
    // statistics only for this (ordinary runs keep none and pay nothing).
    const CancelCheck* cancel = nullptr;
    static constexpr std::uint64_t kPollCalls = std::uint64_t{1} << 16;

    void count_call() {
        ++rule_calls;
        if (cancel != nullptr && rule_calls % kPollCalls == 0) [[unlikely]]
            cancel->poll();
    }
};

// ---------------------------------------------------------------------------
// First-byte prediction
// ---------------------------------------------------------------------------
//
// For a rule R entered at P in recording context, with byte c at P (or the
// end of input), the grammar can often show that R fails there whatever
// follows c: every path through R's body meets a literal, range or rule that
// cannot start with c before anything is consumed. Then the invocation's whole
// effect is known: no nodes, the position unchanged, and on the failure
// record exactly one entry at P (the single nested rule that stands for R when
// exactly one nested rule recorded, else R itself). The runtime keeps that
// entry per (c, R) and applies it without running the body.
//
// `First` is the outcome of an expression at P for a given c: it certainly
// fails, certainly succeeds without consuming, or anything else (Unknown);
// for the first two, the entries its rules record at P (counted up to 2) and
// how deeply its rule calls nest (the depth limit sees them all).
// Whitespace and "/" are never predicted, since the implicit skip could move
// over them.
struct First {
    enum Outcome : std::uint8_t { Fail, Empty, Unknown };
    Outcome outcome = Unknown;
    std::uint8_t count = 0;  // entries recorded at P, saturating at 2
    Rule rule{};             // the entry when count == 1
    std::uint8_t depth = 0;  // rule calls open at once, at most

    static constexpr First fail() { return First{Fail, 0, Rule{}, 0}; }
    static constexpr First empty() { return First{Empty, 0, Rule{}, 0}; }
    static constexpr First unknown() { return First{Unknown, 0, Rule{}, 0}; }
    // This outcome's entries followed by `later`'s, with `later`'s outcome.
    constexpr First then(First later) const {
        First r = later;
        r.count = static_cast<std::uint8_t>(count + later.count > 2 ? 2 : count + later.count);
        r.rule = count == 1 ? rule : later.rule;
        r.depth = depth > later.depth ? depth : later.depth;
        return r;
    }
};

inline constexpr unsigned kEndClass = 256;  // the byte class of the end of input
inline constexpr unsigned kByteClasses = 257;

// Per-rule results for one byte class while the tables are built.
struct Analyser {
    unsigned c;
    Dialect dialect;
    enum : std::uint8_t { NotSeen, Busy, Done };
    std::uint8_t state[kRuleCount][2] = {};
    First result[kRuleCount][2] = {};
};

template <Rule R>
First rule_first(Analyser& a, bool atomic);  // specialised by the grammar

// Raised inside the runtime when the rule depth limit is exceeded; caught by
// the grammar's entry point and turned into a syntax error.
struct NestingTooDeep {
    std::uint32_t pos;
};
[[noreturn, gnu::cold, gnu::noinline]] void throw_nesting_too_deep(std::uint32_t pos);

// The nodes written so far: a plain growable array (pushing a node is a store
// and an increment), copied out at its exact size when the parse succeeds.
class NodeBuffer {
public:
    std::uint32_t size() const { return n_; }
    std::uint32_t capacity() const { return cap_; }
    ParseNode& operator[](std::uint32_t i) { return p_[i]; }
    ParseNode* data() { return p_; }
    const ParseNode* begin() const { return p_; }
    const ParseNode* end() const { return p_ + n_; }
    [[gnu::always_inline]] void push_back(const ParseNode& node) {
        if (n_ == cap_) [[unlikely]]
            grow(static_cast<std::size_t>(n_) + 1);
        p_[n_++] = node;
    }
    // Shrinks, or grows leaving the new nodes for the caller to write.
    void resize(std::uint32_t k) {
        if (k > cap_) grow(k);
        n_ = k;
    }
    void reserve(std::size_t c) {
        if (c > cap_) grow(c);
    }
    std::vector<ParseNode> to_vector() const { return std::vector<ParseNode>(p_, p_ + n_); }
    // Exchanges the storage (and empties this buffer) with a spare one.
    void swap_storage(std::unique_ptr<ParseNode[]>& storage, std::uint32_t& capacity) {
        storage.swap(storage_);
        std::swap(capacity, cap_);
        p_ = storage_.get();
        n_ = 0;
    }

private:
    [[gnu::noinline]] void grow(std::size_t need);
    std::unique_ptr<ParseNode[]> storage_;
    ParseNode* p_ = nullptr;
    std::uint32_t n_ = 0;
    std::uint32_t cap_ = 0;
};

class State {
public:
    State(std::string_view input, const Options& options, Stats* stats);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // ---- input and cursor ----
    const char* data;
    std::uint32_t size;
    Dialect dialect;
    std::uint32_t pos = 0;
    bool atomic = false;
    Lookahead lookahead = Lookahead::None;
    NodeBuffer nodes;

    // ---- failure record ----
    std::int64_t fail_pos = 0;  // -1 while a memoised invocation has recorded nothing yet
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
    std::uint32_t base_expected = 0;  // the lists as the current record sees them start here
    std::uint32_t base_unexpected = 0;

    // False while the failure record is not kept: a parse that succeeds
    // never reads it, so the grammar first runs without it and runs again
    // with it only to report a failure (the nodes are the same either way).
    bool recording = true;

    // Predicted failures: entry c * kRuleCount + R is 0 unless R certainly
    // fails on byte class c; then its low byte is 1 + the rule to record and
    // its high byte the depth of the calls that the failure would make.
    const std::uint16_t* predicted = nullptr;

    bool at_end() const { return pos >= size; }
    unsigned char peek() const { return static_cast<unsigned char>(data[pos]); }

    // The implicit skip: WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*, only in
    // non-atomic context.
    [[gnu::always_inline]] void skip() {
        if (atomic) return;
        // Whitespace here; comments (rare) out of line.
        while (pos < size) {
            const char c = data[pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos;
            } else {
                if (c == '/') skip_trivia();
                return;
            }
        }
    }

    [[gnu::always_inline]] void push_node(const ParseNode& n) { nodes.push_back(n); }

    // Drops nodes from index `k` on (rollback), keeping memoised subtrees.
    void truncate(std::uint32_t k) {
        if (nodes.size() <= k) return;
        if (live_.empty() || live_.back().node < k)
            nodes.resize(k);
        else
            truncate_slow(k);
    }

    // The finished tree's nodes, links to reused subtrees replaced by them.
    std::vector<ParseNode> tree_nodes() const { return linked_ ? expanded_nodes() : nodes.to_vector(); }

    // Runs a named rule; `Memo` rules keep their results per position.
    template <Kind K, bool Memo, class Body>
    bool rule(Rule r, const Body& body);

    // A predicted failure of rule `r` at the cursor (see First): applies its
    // effect and returns true, or returns false when r must run.
    [[gnu::always_inline]] bool predicted_failure(Rule r) {
        const unsigned c = pos < size ? static_cast<unsigned char>(data[pos]) : kEndClass;
        const std::uint16_t x = predicted[c * kRuleCount + static_cast<std::size_t>(r)];
        if (x == 0) return false;
        if (stats_) stats_->count_call();
        if (depth_ + (x >> 8) > options_.max_rule_depth) throw_nesting_too_deep(pos);
        // Inside an atomic rule or a negative look-ahead a failure leaves no
        // record.
        if (recording && !atomic && lookahead != Lookahead::Negative)
            record_failure(static_cast<Rule>((x & 0xFF) - 1), pos);
        return true;
    }

    // A rule of kind normal run with the body `body()` (a callable) outside
    // atomic rules and look-aheads while no failure record is kept: the same
    // depth count, node and rollback as rule() gives there.
    template <class Body>
    [[gnu::always_inline]] bool plain_rule(Rule r, const Body& body) {
        if (stats_) stats_->count_call();
        if (++depth_ > options_.max_rule_depth ||
            static_cast<std::intptr_t>(stack_origin_ - reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) >
                static_cast<std::intptr_t>(kStackBudget))
            throw_nesting_too_deep(pos);
        const std::uint32_t p = pos;
        const std::uint32_t idx = nodes.size();
        nodes.push_back(ParseNode{r, p, p, 0});
        const bool ok = body();
        --depth_;
        if (ok) {
            nodes[idx].end = pos;
            nodes[idx].subtree_end = nodes.size();
        } else {
            truncate(idx);
            pos = p;
        }
        return ok;
    }
    // Whether plain_rule() may stand for rule() here.
    bool plain_context() const { return predicted && !recording && !atomic && lookahead == Lookahead::None; }

    // Refuses the input (as a rule call would) when `calls` more nested rule
    // calls would pass the depth limit.
    void check_depth(unsigned calls) const {
        if (depth_ + calls > options_.max_rule_depth) throw_nesting_too_deep(pos);
    }

    // The failure record of a rule that failed at `p` with `x` as its only
    // entry there (see First).
    void record_failure(Rule x, std::uint32_t p) {
        if (static_cast<std::int64_t>(p) < fail_pos) return;
        if (static_cast<std::int64_t>(p) > fail_pos) {
            cut(expected, base_expected);
            cut(unexpected, base_unexpected);
            fail_pos = p;
        }
        expected.push_back(x);
    }
    // Shortens a rule list to `n` entries.
    static void cut(std::vector<Rule>& v, std::uint32_t n) {
        if (v.size() > n) v.erase(v.begin() + n, v.end());
    }

private:
    struct MemoEntry {
        std::uint32_t end;
        std::int64_t m;             // farthest recorded position, -1 for none
        std::uint32_t s_begin;      // suffix S in memo_rules_: expected part, then unexpected part
        std::uint32_t s_expected;
        std::uint32_t s_unexpected;
        std::uint32_t root;         // success: index of the root node (live) or offset in saved_ (saved)
        std::uint32_t orig_root;    // index the saved subtree had when it was copied
        std::uint32_t count;        // success: nodes in the subtree
        bool ok;
        bool saved;
    };
    struct LiveRef {
        std::uint32_t node;
        std::uint32_t entry;
    };

    void skip_trivia();
    void truncate_slow(std::uint32_t k);
    void condense_record();
    std::vector<ParseNode> expanded_nodes() const;
    std::uint32_t attempts_at(std::uint32_t p) const {
        return fail_pos == p ? static_cast<std::uint32_t>(expected.size() - base_expected + unexpected.size() -
                                                          base_unexpected)
                             : 0;
    }
    void track(Rule r, std::uint32_t p, std::uint32_t keep_expected, std::uint32_t keep_unexpected,
               std::uint32_t prev_attempts);
    template <Kind K, class Body>
    bool rule_body(Rule r, const Body& body);
    template <Kind K, class Body>
    bool rule_body_unrecorded(Rule r, const Body& body);

    std::uint32_t memo_find(Rule r, std::uint32_t p) const;  // entry index + 1, or 0
    void memo_insert(Rule r, std::uint32_t p, std::uint32_t entry);
    void memo_apply(const MemoEntry& e);
    void memo_reuse_nodes(std::uint32_t entry, std::uint32_t start);

    Options options_;
    Stats* stats_;
    std::uintptr_t stack_origin_;
    std::uint32_t depth_ = 0;
    std::vector<MemoEntry> memo_;
    std::vector<std::uint32_t> memo_table_;  // open addressing, entry index + 1, 0 = empty
    std::vector<std::uint64_t> memo_keys_;
    std::size_t memo_used_ = 0;
    std::vector<Rule> memo_rules_;
    std::vector<LiveRef> live_;        // memoised successes whose nodes sit in `nodes`
    std::vector<ParseNode> saved_;     // truncated memoised subtrees
    bool linked_ = false;              // a link node was written (see memo_reuse_nodes)

    // The work buffers above (all but `nodes`) are lent by the thread and
    // handed back, emptied, when the state ends, so that a parse allocates
    // little; large buffers are not kept.
    struct Spare;
    static Spare& spare();
    bool lent_ = false;
};

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

// "text": matched byte for byte.
struct Lit {
    const char* s;
    std::uint32_t n;
    bool operator()(State& st) const {
        if (st.size - st.pos < n) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            if (st.data[st.pos + i] != s[i]) return false;
        st.pos += n;
        return true;
    }
    constexpr First first(Analyser& a, bool) const {
        if (n == 0) return First::empty();
        return a.c != kEndClass && static_cast<unsigned char>(s[0]) == a.c ? First::unknown() : First::fail();
    }
};

using lex::ascii_lower;

// ^"text": matched ignoring the case of the ASCII letters only. Under
// "neo4j" a word is read whole, as Neo4j's lexer reads the longest word:
// a keyword followed by a word character is the start of a name, not the
// keyword (distinctCount, nullable, trueCount).
struct ILit {
    const char* s;
    std::uint32_t n;
    bool operator()(State& st) const {
        if (st.size - st.pos < n) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            if (ascii_lower(st.data[st.pos + i]) != ascii_lower(s[i])) return false;
        if (st.dialect == Dialect::Neo4j && st.size - st.pos > n && lex::is_word(s[n - 1]) &&
            lex::is_word(st.data[st.pos + n]))
            return false;
        st.pos += n;
        return true;
    }
    constexpr First first(Analyser& a, bool) const {
        if (n == 0) return First::empty();
        return a.c != kEndClass && ascii_lower(static_cast<char>(a.c)) == ascii_lower(s[0]) ? First::unknown()
                                                                                             : First::fail();
    }
};

// ^"A" | ^"B" | ...: the first listed word that matches, ignoring ASCII case.
// Words whose first letter differs are passed over without a full compare.
template <std::size_t N>
struct CiWords {
    std::string_view words[N];
    bool operator()(State& st) const {
        if (st.at_end()) return false;
        const char c = ascii_lower(static_cast<char>(st.peek()));
        const std::uint32_t left = st.size - st.pos;
        for (const std::string_view w : words) {
            if (ascii_lower(w[0]) != c || w.size() > left) continue;
            std::size_t i = 1;
            while (i < w.size() && ascii_lower(st.data[st.pos + i]) == ascii_lower(w[i])) ++i;
            if (i == w.size()) {
                st.pos += static_cast<std::uint32_t>(w.size());
                return true;
            }
        }
        return false;
    }
    constexpr First first(Analyser& a, bool) const {
        if (a.c == kEndClass) return First::fail();
        for (const std::string_view w : words)
            if (w.empty() || ascii_lower(w[0]) == ascii_lower(static_cast<char>(a.c))) return First::unknown();
        return First::fail();
    }
};

// 'a'..'z' over ASCII characters (a byte of a multi-byte character never matches).
struct Range {
    unsigned char lo, hi;
    bool operator()(State& st) const {
        if (st.at_end()) return false;
        unsigned char c = st.peek();
        if (c < lo || c > hi) return false;
        ++st.pos;
        return true;
    }
    constexpr First first(Analyser& a, bool) const {
        return a.c != kEndClass && a.c >= lo && a.c <= hi ? First::unknown() : First::fail();
    }
};

// ANY: one whole character.
struct AnyChar {
    bool operator()(State& st) const {
        if (st.at_end()) return false;
        unsigned char c = st.peek();
        std::uint32_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len > st.size - st.pos) len = st.size - st.pos;
        st.pos += len;
        return true;
    }
    constexpr First first(Analyser& a, bool) const { return a.c == kEndClass ? First::fail() : First::unknown(); }
};

struct Soi {
    bool operator()(State& st) const { return st.pos == 0; }
    constexpr First first(Analyser&, bool) const { return First::unknown(); }
};
struct EndOfInput {
    bool operator()(State& st) const { return st.at_end(); }
    constexpr First first(Analyser& a, bool) const { return a.c == kEndClass ? First::unknown() : First::fail(); }
};

// a ~ b ~ ...: the implicit skip runs between the elements.
template <class... E>
struct Seq {
    std::tuple<E...> es;
    template <std::size_t... I>
    bool run(State& st, std::index_sequence<I...>) const {
        return ((I == 0 ? std::get<I>(es)(st) : (st.skip(), std::get<I>(es)(st))) && ...);
    }
    bool operator()(State& st) const {
        const std::uint32_t p0 = st.pos;
        const auto n0 = static_cast<std::uint32_t>(st.nodes.size());
        if (run(st, std::index_sequence_for<E...>{})) return true;
        st.pos = p0;
        st.truncate(n0);
        return false;
    }
    // The elements in turn while they certainly match nothing (the skip
    // between them cannot move on a predicted byte).
    template <std::size_t... I>
    First first_of(Analyser& a, bool atomic, std::index_sequence<I...>) const {
        First acc = First::empty();
        bool open = true;
        ((open = open && [&] {
             const First f = std::get<I>(es).first(a, atomic);
             acc = acc.then(f);
             return f.outcome == First::Empty;
         }()),
         ...);
        return acc;
    }
    First first(Analyser& a, bool atomic) const { return first_of(a, atomic, std::index_sequence_for<E...>{}); }
};

// a | b | ...: the first alternative that matches wins.
template <class... E>
struct Choice {
    std::tuple<E...> es;
    template <std::size_t... I>
    bool run(State& st, std::index_sequence<I...>) const {
        return (std::get<I>(es)(st) || ...);
    }
    bool operator()(State& st) const { return run(st, std::index_sequence_for<E...>{}); }
    // The alternatives in turn while they certainly fail.
    template <std::size_t... I>
    First first_of(Analyser& a, bool atomic, std::index_sequence<I...>) const {
        First acc = First::fail();
        bool open = true;
        ((open = open && [&] {
             const First f = std::get<I>(es).first(a, atomic);
             acc = acc.then(f);
             return f.outcome == First::Fail;
         }()),
         ...);
        return acc;
    }
    First first(Analyser& a, bool atomic) const { return first_of(a, atomic, std::index_sequence_for<E...>{}); }
};

template <class E>
struct Opt {
    E e;
    bool operator()(State& st) const {
        e(st);
        return true;
    }
    First first(Analyser& a, bool atomic) const {
        First f = e.first(a, atomic);
        if (f.outcome != First::Unknown) f.outcome = First::Empty;
        return f;
    }
};

// The repetitions after the first one: (skip ~ e)*, each rolled back whole
// when e fails.
template <class E>
inline void repeat_rest(const E& e, State& st) {
    for (;;) {
        const std::uint32_t p = st.pos;
        st.skip();
        if (!e(st)) {
            st.pos = p;
            return;
        }
        if (st.pos == p) return;  // no progress: stop rather than loop
    }
}

// e* (greedy, never gives back); the implicit skip runs between repetitions.
template <class E>
struct Star {
    E e;
    bool operator()(State& st) const {
        if (e(st)) repeat_rest(e, st);
        return true;
    }
    First first(Analyser& a, bool atomic) const {
        First f = e.first(a, atomic);
        f.outcome = f.outcome == First::Fail ? First::Empty : First::Unknown;
        return f;
    }
};

template <class E>
struct Plus {
    E e;
    bool operator()(State& st) const {
        if (!e(st)) return false;
        repeat_rest(e, st);
        return true;
    }
    First first(Analyser& a, bool atomic) const {
        First f = e.first(a, atomic);
        if (f.outcome != First::Fail) f.outcome = First::Unknown;
        return f;
    }
};

// !e and &e: consume nothing; a negative look-ahead inside a negative one
// counts as positive for the failure record.
template <class E, bool Positive>
struct Look {
    E e;
    bool operator()(State& st) const {
        const Lookahead saved = st.lookahead;
        const std::uint32_t p0 = st.pos;
        if constexpr (Positive)
            st.lookahead = saved == Lookahead::Negative ? Lookahead::Negative : Lookahead::Positive;
        else
            st.lookahead = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
        const bool ok = e(st);
        st.pos = p0;
        st.lookahead = saved;
        return ok == Positive;
    }
    // Predicted only in atomic context, where nothing inside records.
    First first(Analyser& a, bool atomic) const {
        if (!atomic) return First::unknown();
        const First f = e.first(a, true);
        if (f.outcome == First::Unknown) return f;
        First r = (f.outcome == First::Empty) == Positive ? First::empty() : First::fail();
        r.depth = f.depth;
        return r;
    }
};

// e under the "neo4j" dialect only. Under "core" it fails at once without
// recording anything, so that dialect's results, failure records and
// predictions are those of the grammar without it.
template <class E>
struct Neo4jOnly {
    E e;
    bool operator()(State& st) const { return st.dialect == Dialect::Neo4j && e(st); }
    First first(Analyser& a, bool atomic) const {
        return a.dialect == Dialect::Neo4j ? e.first(a, atomic) : First::fail();
    }
};

// A reference to a named rule; rule_fn<R> is specialised by the grammar.
template <Rule R>
bool rule_fn(State& st);

template <Rule R>
struct Ref {
    bool operator()(State& st) const {
        if (st.predicted && st.predicted_failure(R)) return false;
        return rule_fn<R>(st);
    }
    First first(Analyser& a, bool atomic) const { return rule_first<R>(a, atomic); }
};

// A hand-written equivalent of the body `Plain` of an atomic rule, used when
// the shortcuts are on. `scan(data, pos, size)` returns the end of the match
// at pos, or -1 (a scanner that also takes the Dialect is given the parse's
// dialect); `Depth` is how deeply the rule calls inside Plain nest, which
// they all reach at pos before consuming anything (so the depth limit refuses
// the same inputs). Nothing inside an atomic rule yields nodes or records.
template <class Plain, auto Scan, unsigned Depth>
struct Scanner {
    Plain plain;
    bool operator()(State& st) const {
        if (!st.predicted) return plain(st);
        if constexpr (Depth > 0) st.check_depth(Depth);
        std::int64_t end;
        if constexpr (std::is_invocable_v<decltype(Scan), const char*, std::uint32_t, std::uint32_t, Dialect>)
            end = Scan(st.data, st.pos, st.size, st.dialect);
        else
            end = Scan(st.data, st.pos, st.size);
        if (end < 0) return false;
        st.pos = static_cast<std::uint32_t>(end);
        return true;
    }
    First first(Analyser& a, bool atomic) const { return plain.first(a, atomic); }
};
template <auto Scan, unsigned Depth, class Plain>
constexpr Scanner<Plain, Scan, Depth> scanner(Plain plain) {
    return Scanner<Plain, Scan, Depth>{plain};
}

// The outcome of a whole rule invocation for the analyser's byte class;
// `Silent` rules yield no node and are never recorded.
template <Kind K, bool Silent, class Body>
First analyse_rule(Analyser& a, Rule r, bool atomic, const Body& body) {
    auto& state = a.state[static_cast<std::size_t>(r)][atomic];
    First& result = a.result[static_cast<std::size_t>(r)][atomic];
    if (state == Analyser::Done) return result;
    if (state == Analyser::Busy) return First::unknown();  // re-entered at the same position
    state = Analyser::Busy;
    const First f = body.first(a, atomic || Silent || K == Kind::Atomic);
    if (f.outcome != First::Fail)
        result = First::unknown();  // success, even an empty one, is left to the runtime
    else if (atomic || Silent)
        result = First::fail();
    else
        result = First{First::Fail, 1, f.count == 1 ? f.rule : r, 0};
    if (result.outcome == First::Fail) {
        // Silent rules run without a call of their own.
        const unsigned depth = f.depth + (Silent ? 0u : 1u);
        result.depth = static_cast<std::uint8_t>(depth > 255 ? 255 : depth);
    }
    state = Analyser::Done;
    return result;
}

// ---- builders for the notation ----
template <std::size_t N>
constexpr Lit lit(const char (&s)[N]) {
    return Lit{s, static_cast<std::uint32_t>(N - 1)};
}
template <std::size_t N>
constexpr ILit ci(const char (&s)[N]) {
    return ILit{s, static_cast<std::uint32_t>(N - 1)};
}
constexpr Range range(char lo, char hi) {
    return Range{static_cast<unsigned char>(lo), static_cast<unsigned char>(hi)};
}
template <class... S>
constexpr CiWords<sizeof...(S)> ci_words(S... words) {
    return CiWords<sizeof...(S)>{{std::string_view(words)...}};
}
template <class... E>
constexpr Seq<E...> seq(E... e) {
    return Seq<E...>{std::tuple<E...>{e...}};
}
template <class... E>
constexpr Choice<E...> choice(E... e) {
    return Choice<E...>{std::tuple<E...>{e...}};
}
template <class E>
constexpr Opt<E> opt(E e) {
    return Opt<E>{e};
}
template <class E>
constexpr Star<E> star(E e) {
    return Star<E>{e};
}
template <class E>
constexpr Plus<E> plus(E e) {
    return Plus<E>{e};
}
template <class E>
constexpr Look<E, false> neg(E e) {
    return Look<E, false>{e};
}
template <class E>
constexpr Look<E, true> ahead(E e) {
    return Look<E, true>{e};
}
template <class E>
constexpr Neo4jOnly<E> neo4j(E e) {
    return Neo4jOnly<E>{e};
}
inline constexpr AnyChar ANY{};
inline constexpr Soi SOI{};

// ---------------------------------------------------------------------------
// Named rules
// ---------------------------------------------------------------------------

inline void State::track(Rule r, std::uint32_t p, std::uint32_t keep_expected, std::uint32_t keep_unexpected,
                         std::uint32_t prev_attempts) {
    if (atomic || static_cast<std::int64_t>(p) < fail_pos) return;  // nothing changes behind F
    const std::uint32_t curr = attempts_at(p);
    if (curr == prev_attempts + 1) return;  // the one nested entry stands for this rule
    if (fail_pos == p) {
        expected.erase(expected.begin() + keep_expected, expected.end());
        unexpected.erase(unexpected.begin() + keep_unexpected, unexpected.end());
    } else if (static_cast<std::int64_t>(p) > fail_pos) {
        expected.erase(expected.begin() + base_expected, expected.end());
        unexpected.erase(unexpected.begin() + base_unexpected, unexpected.end());
        fail_pos = p;
    } else {
        return;
    }
    (lookahead == Lookahead::Negative ? unexpected : expected).push_back(r);
}

template <Kind K, class Body>
[[gnu::always_inline]] inline bool State::rule_body_unrecorded(Rule r, const Body& body) {
    const std::uint32_t p = pos;
    const bool emit = lookahead == Lookahead::None && !atomic;
    const auto idx = static_cast<std::uint32_t>(nodes.size());
    if (emit) push_node(ParseNode{r, p, p, 0});
    bool ok;
    if constexpr (K == Kind::Atomic) {
        const bool saved = atomic;
        atomic = true;
        ok = body(*this);
        atomic = saved;
    } else {
        ok = body(*this);
    }
    if (ok) {
        if (emit) {
            nodes[idx].end = pos;
            nodes[idx].subtree_end = static_cast<std::uint32_t>(nodes.size());
        }
    } else {
        if (emit) truncate(idx);
        pos = p;
    }
    return ok;
}

template <Kind K, class Body>
[[gnu::always_inline]] inline bool State::rule_body(Rule r, const Body& body) {
    if (!recording) return rule_body_unrecorded<K>(r, body);
    const std::uint32_t p = pos;
    const bool at_fail = fail_pos == p;
    const auto keep_expected = at_fail ? static_cast<std::uint32_t>(expected.size()) : base_expected;
    const auto keep_unexpected = at_fail ? static_cast<std::uint32_t>(unexpected.size()) : base_unexpected;
    const std::uint32_t prev = attempts_at(p);
    const bool emit = lookahead == Lookahead::None && !atomic;
    const auto idx = static_cast<std::uint32_t>(nodes.size());
    if (emit) push_node(ParseNode{r, p, p, 0});
    bool ok;
    if constexpr (K == Kind::Atomic) {
        const bool saved = atomic;
        atomic = true;
        ok = body(*this);
        atomic = saved;
    } else {
        ok = body(*this);
    }
    if (ok == (lookahead == Lookahead::Negative) && !atomic && static_cast<std::int64_t>(p) >= fail_pos)
        track(r, p, keep_expected, keep_unexpected, prev);
    if (ok) {
        if (emit) {
            nodes[idx].end = pos;
            nodes[idx].subtree_end = static_cast<std::uint32_t>(nodes.size());
        }
    } else {
        if (emit) truncate(idx);
        pos = p;
    }
    return ok;
}

template <Kind K, bool Memo, class Body>
bool State::rule(Rule r, const Body& body) {
    if (stats_) stats_->count_call();
    if (++depth_ > options_.max_rule_depth ||
        static_cast<std::intptr_t>(stack_origin_ - reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) >
            static_cast<std::intptr_t>(kStackBudget))
        throw_nesting_too_deep(pos);
    struct DepthGuard {
        std::uint32_t& d;
        ~DepthGuard() { --d; }
    } guard{depth_};
    if (!Memo || !options_.memoize || atomic || lookahead != Lookahead::None) return rule_body<K>(r, body);

    const std::uint32_t p0 = pos;
    if (const std::uint32_t found = memo_find(r, p0)) {
        const MemoEntry& e = memo_[found - 1];
        if (stats_) ++stats_->memo_hits;
        memo_apply(e);
        if (e.ok) {
            if (e.count > 0) memo_reuse_nodes(found - 1, p0);
            pos = e.end;
        }
        return e.ok;
    }

    if (!recording) {
        const auto n0 = static_cast<std::uint32_t>(nodes.size());
        const bool ok = rule_body_unrecorded<K>(r, body);
        MemoEntry e{};
        e.ok = ok;
        e.end = pos;
        e.m = -1;
        e.s_begin = static_cast<std::uint32_t>(memo_rules_.size());
        if (ok) {
            e.root = n0;
            e.count = static_cast<std::uint32_t>(nodes.size()) - n0;
        }
        const auto entry = static_cast<std::uint32_t>(memo_.size());
        memo_.push_back(e);
        memo_insert(r, p0, entry);
        if (ok && e.count > 0) live_.push_back(LiveRef{n0, entry});
        return ok;
    }

    // Fresh invocation under an isolated failure record.
    const std::int64_t outer_fail = fail_pos;
    const std::uint32_t outer_be = base_expected, outer_bu = base_unexpected;
    base_expected = static_cast<std::uint32_t>(expected.size());
    base_unexpected = static_cast<std::uint32_t>(unexpected.size());
    fail_pos = -1;
    const auto n0 = static_cast<std::uint32_t>(nodes.size());
    const bool ok = rule_body<K>(r, body);
    condense_record();

    MemoEntry e{};
    e.ok = ok;
    e.end = pos;
    e.m = fail_pos;
    e.s_begin = static_cast<std::uint32_t>(memo_rules_.size());
    e.s_expected = static_cast<std::uint32_t>(expected.size() - base_expected);
    e.s_unexpected = static_cast<std::uint32_t>(unexpected.size() - base_unexpected);
    memo_rules_.insert(memo_rules_.end(), expected.begin() + base_expected, expected.end());
    memo_rules_.insert(memo_rules_.end(), unexpected.begin() + base_unexpected, unexpected.end());
    if (ok) {
        e.root = n0;
        e.count = static_cast<std::uint32_t>(nodes.size()) - n0;
    }
    const auto entry = static_cast<std::uint32_t>(memo_.size());
    memo_.push_back(e);
    memo_insert(r, p0, entry);
    if (ok && e.count > 0) live_.push_back(LiveRef{n0, entry});

    // Merge (M, S) into the enclosing record.
    const std::int64_t m = fail_pos;
    if (m < outer_fail) {
        expected.resize(base_expected);
        unexpected.resize(base_unexpected);
        fail_pos = outer_fail;
    } else if (m > outer_fail) {
        expected.erase(expected.begin() + outer_be, expected.begin() + base_expected);
        unexpected.erase(unexpected.begin() + outer_bu, unexpected.begin() + base_unexpected);
    }
    base_expected = outer_be;
    base_unexpected = outer_bu;
    return ok;
}

// Runs the Cypher grammar (defined in grammar.cpp) with explicit options;
// run_grammar() is this with the defaults.
std::expected<ParseTree, SyntaxError> run_cypher(std::string_view input, const Options& options, Stats* stats);

}  // namespace graphvet::peg
