#pragma once
// The parse tree produced by the grammar runtime: one flat buffer of nodes per
// parse, stored in pre-order. A node's subtree occupies the index range
// [index, subtree_end); its first child (if any) sits at index + 1 and each
// child's next sibling at that child's subtree_end. Texts are views into the
// input, which must outlive the tree.
#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/rules.hpp"

namespace graphvet {

struct ParseNode {
    Rule rule;
    std::uint32_t start;        // byte offset of the first byte matched
    std::uint32_t end;          // byte offset one past the last byte matched
    std::uint32_t subtree_end;  // index one past this node's last descendant
};

class ParseTree;

// A cheap handle on one node of a ParseTree.
class Pair {
public:
    Pair(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    Rule rule() const;
    std::uint32_t start() const;
    std::uint32_t end() const;
    std::string_view text() const;
    std::uint32_t index() const { return index_; }

    class ChildIterator {
    public:
        ChildIterator(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
        Pair operator*() const { return Pair(tree_, index_); }
        ChildIterator& operator++();
        bool operator==(const ChildIterator& other) const { return index_ == other.index_; }
    private:
        const ParseTree* tree_;
        std::uint32_t index_;
    };
    struct Children {
        ChildIterator b, e;
        ChildIterator begin() const { return b; }
        ChildIterator end() const { return e; }
        bool empty() const { return b == e; }
    };
    Children children() const;
    bool has_children() const { return !children().empty(); }
    // Children as a vector, for positional access.
    std::vector<Pair> child_list() const;

private:
    const ParseTree* tree_;
    std::uint32_t index_;
};

class ParseTree {
public:
    ParseTree() = default;
    ParseTree(std::string_view input, std::vector<ParseNode> nodes) : input_(input), nodes_(std::move(nodes)) {}

    std::string_view input() const { return input_; }
    const std::vector<ParseNode>& nodes() const { return nodes_; }
    // Top-level nodes (the grammar's start rule yields at most one).
    Pair::Children top_level() const {
        return {Pair::ChildIterator(this, 0), Pair::ChildIterator(this, static_cast<std::uint32_t>(nodes_.size()))};
    }
    bool empty() const { return nodes_.empty(); }

private:
    friend class Pair;
    std::string_view input_;
    std::vector<ParseNode> nodes_;
};

inline Rule Pair::rule() const { return tree_->nodes_[index_].rule; }
inline std::uint32_t Pair::start() const { return tree_->nodes_[index_].start; }
inline std::uint32_t Pair::end() const { return tree_->nodes_[index_].end; }
inline std::string_view Pair::text() const {
    const ParseNode& n = tree_->nodes_[index_];
    return tree_->input_.substr(n.start, n.end - n.start);
}
inline Pair::ChildIterator& Pair::ChildIterator::operator++() {
    index_ = tree_->nodes_[index_].subtree_end;
    return *this;
}
inline Pair::Children Pair::children() const {
    const ParseNode& n = tree_->nodes_[index_];
    return {ChildIterator(tree_, index_ + 1), ChildIterator(tree_, n.subtree_end)};
}
inline std::vector<Pair> Pair::child_list() const {
    std::vector<Pair> out;
    for (Pair p : children()) out.push_back(p);
    return out;
}

}  // namespace graphvet
