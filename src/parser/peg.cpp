#include "parser/peg.hpp"

#include <algorithm>
#include <new>

namespace graphvet::peg {

void throw_nesting_too_deep(std::uint32_t pos) { throw NestingTooDeep{pos}; }

struct State::Spare {
    bool in_use = false;
    std::vector<Rule> expected, unexpected, memo_rules;
    std::vector<MemoEntry> memo;
    std::vector<std::uint32_t> memo_table;
    std::vector<std::uint64_t> memo_keys;
    std::vector<LiveRef> live;
    std::vector<ParseNode> saved;
    std::unique_ptr<ParseNode[]> nodes;
    std::uint32_t nodes_capacity = 0;
};

State::Spare& State::spare() {
    static thread_local Spare spare;
    return spare;
}

namespace {
// Buffers up to this many elements are kept for the thread's next parse.
constexpr std::size_t kKeptElements = 4096;

template <class T>
void hand_back(std::vector<T>& from, std::vector<T>& to) {
    from.clear();
    if (from.capacity() <= kKeptElements) to.swap(from);
}
}  // namespace

State::State(std::string_view input, const Options& options, Stats* stats)
    : data(input.data()),
      size(static_cast<std::uint32_t>(input.size())),
      dialect(options.dialect),
      options_(options),
      stats_(stats),
      stack_origin_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) {
    // Typical queries make about one node per input byte, and attempts
    // that are rolled back take some more while they last.
    Spare& s = spare();
    if (!s.in_use) {
        s.in_use = true;
        lent_ = true;
        nodes.swap_storage(s.nodes, s.nodes_capacity);
        expected.swap(s.expected);
        unexpected.swap(s.unexpected);
        memo_rules_.swap(s.memo_rules);
        memo_.swap(s.memo);
        memo_table_.swap(s.memo_table);
        memo_keys_.swap(s.memo_keys);
        live_.swap(s.live);
        saved_.swap(s.saved);
        std::fill(memo_table_.begin(), memo_table_.end(), 0);
    }
    nodes.reserve(std::min<std::size_t>(2 * input.size() + 64, 1u << 17));
}

State::~State() {
    if (!lent_) return;
    Spare& s = spare();
    hand_back(expected, s.expected);
    hand_back(unexpected, s.unexpected);
    hand_back(memo_rules_, s.memo_rules);
    hand_back(memo_, s.memo);
    hand_back(live_, s.live);
    hand_back(saved_, s.saved);
    if (nodes.capacity() <= 4 * kKeptElements) nodes.swap_storage(s.nodes, s.nodes_capacity);
    // The table keeps its size, and is cleared on the next loan: kept only
    // while small, so that clearing stays cheap.
    if (memo_table_.size() <= kKeptElements / 4) {
        s.memo_table.swap(memo_table_);
        s.memo_keys.swap(memo_keys_);
    }
    s.in_use = false;
}

void NodeBuffer::grow(std::size_t need) {
    constexpr std::size_t kMost = 0xFFFFFFFFu;  // node indices are 32-bit
    if (need > kMost) throw std::bad_alloc();
    const std::size_t cap = std::min(kMost, std::max<std::size_t>(need, 2 * static_cast<std::size_t>(cap_) + 64));
    auto bigger = std::make_unique_for_overwrite<ParseNode[]>(cap);
    std::copy(p_, p_ + n_, bigger.get());
    storage_ = std::move(bigger);
    p_ = storage_.get();
    cap_ = static_cast<std::uint32_t>(cap);
}

void State::skip_trivia() {
    for (;;) {
        while (pos < size) {
            const char c = data[pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++pos;
        }
        if (size - pos < 2 || data[pos] != '/') return;
        if (data[pos + 1] == '/') {
            const void* nl = std::char_traits<char>::find(data + pos + 2, size - pos - 2, '\n');
            pos = nl ? static_cast<std::uint32_t>(static_cast<const char*>(nl) - data) + 1 : size;
        } else if (data[pos + 1] == '*') {
            const std::string_view rest(data + pos + 2, size - pos - 2);
            const std::size_t close = rest.find("*/");
            if (close == std::string_view::npos) return;  // unterminated: not a comment
            pos += 2 + static_cast<std::uint32_t>(close) + 2;
        } else {
            return;
        }
    }
}

void State::truncate_slow(std::uint32_t k) {
    // Memoised successes that are about to be dropped form a suffix of live_
    // (they completed after the attempt that started at k began).
    std::size_t i = live_.size();
    std::uint32_t lo = static_cast<std::uint32_t>(nodes.size());
    while (i > 0 && live_[i - 1].node >= k) {
        --i;
        lo = std::min(lo, live_[i].node);
    }
    if (i < live_.size()) {
        const auto off = static_cast<std::uint32_t>(saved_.size());
        saved_.insert(saved_.end(), nodes.begin() + lo, nodes.end());
        if (stats_) stats_->nodes_saved += nodes.size() - lo;
        for (std::size_t j = i; j < live_.size(); ++j) {
            MemoEntry& e = memo_[live_[j].entry];
            e.saved = true;
            e.orig_root = e.root;
            e.root = off + (e.root - lo);
        }
        live_.resize(i);
    }
    nodes.resize(k);
}

void State::condense_record() {
    // Short lists are left alone: condensing is needed only to bound them.
    const std::size_t before = expected.size() - base_expected + unexpected.size() - base_unexpected;
    if (before < 16) return;
    auto condense = [](std::vector<Rule>& v, std::uint32_t from) {
        std::sort(v.begin() + from, v.end());
        v.erase(std::unique(v.begin() + from, v.end()), v.end());
    };
    condense(expected, base_expected);
    condense(unexpected, base_unexpected);
    // Several entries that were one rule still count as several.
    if (expected.size() - base_expected + unexpected.size() - base_unexpected == 1) {
        std::vector<Rule>& v = expected.size() > base_expected ? expected : unexpected;
        v.push_back(v.back());
    }
}

namespace {
inline std::uint64_t memo_key(Rule r, std::uint32_t p) {
    return (static_cast<std::uint64_t>(p) << 8) | static_cast<std::uint64_t>(r);
}
inline std::size_t memo_hash(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}
}  // namespace

std::uint32_t State::memo_find(Rule r, std::uint32_t p) const {
    if (memo_table_.empty()) return 0;
    const std::uint64_t key = memo_key(r, p);
    const std::size_t mask = memo_table_.size() - 1;
    for (std::size_t h = memo_hash(key, mask);; h = (h + 1) & mask) {
        const std::uint32_t v = memo_table_[h];
        if (v == 0) return 0;
        if (memo_keys_[h] == key) return v;
    }
}

void State::memo_insert(Rule r, std::uint32_t p, std::uint32_t entry) {
    if ((memo_used_ + 1) * 2 > memo_table_.size()) {
        const std::size_t cap = memo_table_.empty() ? 64 : memo_table_.size() * 2;
        std::vector<std::uint32_t> old_table(cap, 0);
        std::vector<std::uint64_t> old_keys(cap, 0);
        old_table.swap(memo_table_);
        old_keys.swap(memo_keys_);
        const std::size_t mask = cap - 1;
        for (std::size_t i = 0; i < old_table.size(); ++i) {
            if (old_table[i] == 0) continue;
            std::size_t h = memo_hash(old_keys[i], mask);
            while (memo_table_[h] != 0) h = (h + 1) & mask;
            memo_table_[h] = old_table[i];
            memo_keys_[h] = old_keys[i];
        }
    }
    const std::uint64_t key = memo_key(r, p);
    const std::size_t mask = memo_table_.size() - 1;
    std::size_t h = memo_hash(key, mask);
    while (memo_table_[h] != 0 && memo_keys_[h] != key) h = (h + 1) & mask;
    if (memo_table_[h] == 0) ++memo_used_;
    memo_table_[h] = entry + 1;
    memo_keys_[h] = key;
}

void State::memo_apply(const MemoEntry& e) {
    if (e.m < 0 || e.m < fail_pos) return;
    if (e.m > fail_pos) {
        expected.resize(base_expected);
        unexpected.resize(base_unexpected);
        fail_pos = e.m;
    }
    if (stats_) stats_->record_reused += e.s_expected + e.s_unexpected;
    const auto s = memo_rules_.begin() + e.s_begin;
    expected.insert(expected.end(), s, s + e.s_expected);
    unexpected.insert(unexpected.end(), s + e.s_expected, s + e.s_expected + e.s_unexpected);
}

namespace {
// A link node: in place of a reused subtree, the memo entry that holds it
// (in `end`; its subtree end is that of a leaf, rebased like any other).
// Links never leave the runtime (tree_nodes() replaces them). Subtrees of up
// to kCopiedAtMost nodes are copied instead, which keeps the common small
// reuse free of the final pass and still bounds the copying per reuse.
constexpr auto kLink = static_cast<Rule>(0xFF);
static_assert(kRuleCount < 0xFF);
constexpr std::uint32_t kCopiedAtMost = 128;
}  // namespace

void State::memo_reuse_nodes(std::uint32_t entry, std::uint32_t start) {
    const MemoEntry& e = memo_[entry];
    if (e.count > kCopiedAtMost) {
        linked_ = true;
        nodes.push_back(ParseNode{kLink, start, entry, static_cast<std::uint32_t>(nodes.size()) + 1});
        return;
    }
    const auto dest = static_cast<std::uint32_t>(nodes.size());
    if (nodes.capacity() < dest + e.count) nodes.reserve(std::max<std::size_t>(dest + e.count, 2 * nodes.capacity()));
    nodes.resize(dest + e.count);
    // Live subtrees lie before `dest`, so the source is not moved by the resize.
    const ParseNode* src = e.saved ? saved_.data() + e.root : nodes.data() + e.root;
    const std::uint32_t from = e.saved ? e.orig_root : e.root;
    ParseNode* out = nodes.data() + dest;
    for (std::uint32_t i = 0; i < e.count; ++i) {
        out[i] = src[i];
        out[i].subtree_end = src[i].subtree_end - from + dest;
    }
}

std::vector<ParseNode> State::expanded_nodes() const {
    // Each segment (the main buffer, or a linked entry's subtree, whose
    // subtree ends count from `base`) is copied in runs between its links,
    // a link's segment going out in its place. When a segment is complete its
    // own nodes get their subtree ends: an end at segment index x moves to
    // x - base + out_base plus what the links before x added. Explicit stacks,
    // since links nest as deeply as the grammar does.
    struct Frame {
        const ParseNode* src;
        std::uint32_t base, count, next, out_base;
        std::size_t runs, links;  // where this frame's entries start in `runs` and `links`
    };
    struct Run {
        std::uint32_t out, len;
    };
    struct Link {
        std::uint32_t at;     // segment index of the link node
        std::uint32_t extra;  // nodes the link added: its segment's size less one, then summed
    };
    std::vector<ParseNode> out;
    out.reserve(nodes.size());
    std::vector<Frame> frames{{nodes.begin(), 0, nodes.size(), 0, 0, 0, 0}};
    std::vector<Run> runs;
    std::vector<Link> links;
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next < f.count) {
            std::uint32_t j = f.next;
            while (j < f.count && f.src[j].rule != kLink) ++j;
            if (j > f.next) {
                runs.push_back(Run{static_cast<std::uint32_t>(out.size()), j - f.next});
                out.insert(out.end(), f.src + f.next, f.src + j);
            }
            f.next = j;
            if (j < f.count) {
                f.next = j + 1;
                links.push_back(Link{f.base + j, 0});
                const MemoEntry& e = memo_[f.src[j].end];
                const ParseNode* src = e.saved ? saved_.data() + e.root : nodes.begin() + e.root;
                frames.push_back(Frame{src, e.saved ? e.orig_root : e.root, e.count, 0,
                                       static_cast<std::uint32_t>(out.size()), runs.size(), links.size()});
            }
            continue;
        }
        // Complete: prefix sums of the links' extras, then the subtree ends.
        const auto first_link = links.begin() + static_cast<std::ptrdiff_t>(f.links);
        for (auto l = first_link; l != links.end(); ++l)
            if (l != first_link) l->extra += (l - 1)->extra;
        for (std::size_t r = f.runs; r < runs.size(); ++r) {
            ParseNode* n = out.data() + runs[r].out;
            for (std::uint32_t k = 0; k < runs[r].len; ++k) {
                const std::uint32_t end = n[k].subtree_end;
                auto before = std::upper_bound(first_link, links.end(), end - 1,
                                               [](std::uint32_t x, const Link& l) { return x < l.at; });
                const std::uint32_t shift = before == first_link ? 0 : (before - 1)->extra;
                n[k].subtree_end = end - f.base + f.out_base + shift;
            }
        }
        const auto size = static_cast<std::uint32_t>(out.size()) - f.out_base;
        runs.resize(f.runs);
        links.resize(f.links);
        frames.pop_back();
        if (!frames.empty()) links.back().extra = size - 1;
    }
    return out;
}

}  // namespace graphvet::peg
