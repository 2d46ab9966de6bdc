// The per-query arena: the bump allocator itself, the scope that routes the
// tree's allocations into it, and the ownership rules of parsed trees (the
// root owns the arena, moves keep the nodes in place, copies leave it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "parser/arena.hpp"
#include "parser/ast_dump.hpp"
#include "parser/ast.hpp"
#include "parser/fast_parse.hpp"
#include "parser/parse.hpp"

namespace graphvet {
namespace {

bool inside(const void* p, const std::vector<std::pair<std::uintptr_t, std::size_t>>& taken) {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    for (auto [start, size] : taken)
        if (at >= start && at < start + size) return true;
    return false;
}

TEST(Arena, AllocationsAreAlignedDisjointAndSurviveGrowth) {
    struct Request {
        std::size_t size;
        std::size_t align;
    };
    // Odd sizes force padding, the large ones outgrow the first block and the
    // block size limit.
    const Request requests[] = {{1, 1}, {3, 2}, {5, 8}, {24, 16}, {7, 4}, {3000, 8}, {100'000, 16},
                                {1, 1}, {40, 8}, {5'000'000, 16}, {9, 8}, {200'000, 2}, {16, 16}};
    Arena::Handle arena = Arena::make(1024);
    std::vector<std::pair<std::uintptr_t, std::size_t>> taken;
    std::size_t total = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& r : requests) {
            void* p = arena->allocate(r.size, r.align);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % r.align, 0u) << r.size;
            EXPECT_FALSE(inside(p, taken)) << r.size;
            EXPECT_FALSE(inside(static_cast<char*>(p) + r.size - 1, taken)) << r.size;
            std::memset(p, 0xAB, r.size);  // every byte is writable (ASan checks the bounds)
            taken.emplace_back(reinterpret_cast<std::uintptr_t>(p), r.size);
            total += r.size;
        }
    }
    EXPECT_GE(arena->used(), total);
    EXPECT_GE(arena->reserved(), arena->used());
}

TEST(Arena, ScopesNestAndListsAndBoxesKeepTheirArena) {
    Arena::Handle outer = Arena::make(0);
    Arena::Handle inner = Arena::make(0);
    EXPECT_EQ(Arena::current(), nullptr);
    AstList<std::string> heap_list{"a"};
    {
        ArenaScope a(outer.get());
        AstList<std::string> in_outer{"b"};
        {
            ArenaScope b(inner.get());
            EXPECT_EQ(Arena::current(), inner.get());
            AstList<std::string> in_inner = in_outer;  // a copy follows the current scope
            EXPECT_EQ(in_inner.get_allocator().arena(), inner.get());
        }
        EXPECT_EQ(Arena::current(), outer.get());
        EXPECT_EQ(in_outer.get_allocator().arena(), outer.get());
        in_outer.push_back("a long name that does not fit the small-string buffer");
        EXPECT_EQ(in_outer.get_allocator().arena(), outer.get());

        AstList<std::string> moved = std::move(in_outer);  // the buffer moves, not the elements
        EXPECT_EQ(moved.get_allocator().arena(), outer.get());
        heap_list = moved;  // copy assignment keeps the target's allocator
        EXPECT_EQ(heap_list.get_allocator().arena(), nullptr);
    }
    EXPECT_EQ(Arena::current(), nullptr);
    EXPECT_EQ(heap_list, (std::vector<std::string>{"b", "a long name that does not fit the small-string buffer"}));
    EXPECT_EQ(AstList<int>().get_allocator().arena(), nullptr);
}

const SinglePartQuery& single_part(const CypherQuery& q) {
    return std::get<SinglePartQuery>(std::get<RegularQuery>(q.node).first.node);
}

TEST(Arena, EveryParsedTreeOwnsOneArenaAndMovesWithoutCopying) {
    struct Case {
        const char* query;
        bool fast;  // taken by the fast path, else built from the grammar
    };
    const Case cases[] = {
        {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 3 RETURN b.name AS n ORDER BY n", true},
        {"MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a", true},
        {"CALL db.labels() YIELD label", false},
        {"MATCH (n) RETURN n /* a comment */ ; ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(fast_parse(c.query).has_value(), c.fast);
        auto parsed = parse(c.query);
        ASSERT_TRUE(parsed.has_value());
        const Arena* arena = parsed->arena();
        ASSERT_NE(arena, nullptr);
        EXPECT_GT(arena->used(), 0u);
        const void* node_before = nullptr;
        if (parsed->is<RegularQuery>()) {
            const auto& sp = single_part(*parsed);
            EXPECT_EQ(sp.reading_clauses.get_allocator().arena(), arena);
            node_before = sp.reading_clauses.data();
        } else {
            const auto& call = std::get<ProcedureCall>(parsed->node);
            EXPECT_EQ(call.yield_items.get_allocator().arena(), arena);
            node_before = call.yield_items.data();
        }

        CypherQuery moved = std::move(*parsed);
        EXPECT_EQ(moved.arena(), arena);
        EXPECT_EQ(parsed->arena(), nullptr);
        // Move assignment over a tree with an arena of its own drops that
        // tree before its arena.
        CypherQuery target = *parse("MATCH (x:Other) RETURN x.name");
        target = std::move(moved);
        EXPECT_EQ(target.arena(), arena);
        if (target.is<RegularQuery>())
            EXPECT_EQ(single_part(target).reading_clauses.data(), node_before);
        else
            EXPECT_EQ(std::get<ProcedureCall>(target.node).yield_items.data(), node_before);
    }
}

TEST(Arena, CopiesOfParsedSubtreesLiveOnTheHeap) {
    Expr where;
    CypherQuery whole;
    {
        auto parsed = parse(
            "MATCH (a:A:B) WHERE a.name STARTS WITH 'a rather long literal text' AND size([x IN a.tags | x]) > 2 "
            "RETURN a");
        ASSERT_TRUE(parsed.has_value());
        const auto& match = std::get<ReadingClause::Match>(single_part(*parsed).reading_clauses[0].node);
        where = *match.where_expr;
        whole = *parsed;
        EXPECT_EQ(whole.arena(), nullptr);
        const auto& labels = std::get<ReadingClause::Match>(single_part(whole).reading_clauses[0].node)
                                 .pattern[0]
                                 .element.start.labels;
        EXPECT_EQ(labels.get_allocator().arena(), nullptr);
    }  // the original tree and its arena are gone; the copies must not notice
    const auto& both = std::get<Expr::And>(where.node);
    const auto& starts = std::get<Expr::StartsWith>(both.left->node);
    EXPECT_EQ(std::get<Expr::String>(starts.right->node).value, "a rather long literal text");
    const auto& size = std::get<Expr::FunctionCall>(std::get<Expr::Gt>(both.right->node).left->node);
    EXPECT_EQ(size.args.get_allocator().arena(), nullptr);
    EXPECT_EQ(std::get<Expr::ListComprehension>(size.args[0].node).variable, "x");
    const auto& match = std::get<ReadingClause::Match>(single_part(whole).reading_clauses[0].node);
    EXPECT_EQ(match.pattern[0].element.start.labels, (std::vector<std::string>{"A", "B"}));
}

// Names follow the same rules as lists: made while parsing, their text is in
// the tree's arena; copied afterwards, on the heap; moved, the text stays put.
TEST(Arena, NamesLiveInTheArenaAndTheirCopiesOnTheHeap) {
    AstString copied;
    {
        auto parsed = parse("MATCH (person:Person) RETURN person.name");
        ASSERT_TRUE(parsed.has_value());
        const auto& match = std::get<ReadingClause::Match>(single_part(*parsed).reading_clauses[0].node);
        const AstString& label = match.pattern[0].element.start.labels[0];
        const auto* base = static_cast<const char*>(static_cast<const void*>(parsed->arena()));
        EXPECT_TRUE(label.data() > base && label.data() < base + parsed->arena()->reserved() + 4096);
        copied = *match.pattern[0].element.start.variable;
        EXPECT_NE(copied.data(), match.pattern[0].element.start.variable->data());
    }  // the tree and its arena are gone
    EXPECT_EQ(copied, "person");
    EXPECT_EQ(copied.str(), std::string("person"));
    {
        Arena::Handle arena = Arena::make(0);
        ArenaScope scope(arena.get());
        AstString made("a name of the tree");
        const char* text = made.data();
        AstString moved = std::move(made);
        EXPECT_EQ(moved.data(), text);
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(moved, "a name of the tree");
    }
    AstString empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_LT(AstString("a"), AstString("b"));
}

// Building straight into a caller's root: a declined query leaves it empty
// (what was built for it is gone with its arena), an accepted one replaces
// whatever the root held.
TEST(Arena, FastPathBuildsIntoTheCallersRoot) {
    auto out = parse("MATCH (a:A) RETURN a");
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(fast_parse_into("MATCH (a:A) RETURN a ORDER", Dialect::Core, *out));
    EXPECT_EQ(out->arena(), nullptr);
    ASSERT_TRUE(out->is<RegularQuery>());
    EXPECT_TRUE(single_part(*out).reading_clauses.empty());

    ASSERT_TRUE(fast_parse_into("MATCH (b:B) WITH b RETURN b", Dialect::Core, *out));
    ASSERT_NE(out->arena(), nullptr);
    const auto& first = std::get<RegularQuery>(out->node).first;
    ASSERT_TRUE(first.is<MultiPartQuery>());
    EXPECT_TRUE(std::get<MultiPartQuery>(first.node).return_clause.has_value());
    EXPECT_TRUE(fast_parse_into("MATCH (c) RETURN c", Dialect::Core, *out));
    EXPECT_EQ(std::get<RegularQuery>(out->node).first.is<SinglePartQuery>(), true);
    // An empty view with no text behind it (UBSan checks the copy's source).
    EXPECT_FALSE(fast_parse_into(std::string_view{}, Dialect::Core, *out));
}

// A thread keeps the blocks of the tree it released last for its next
// parses: a tree built in reused blocks stays intact while others come and
// go, and what is kept shrinks back after a short query.
TEST(Arena, ReleasedBlocksServeTheNextTreesAndShrinkAfterAShortOne) {
    const auto long_query = [](const char* label) {
        std::string q;
        while (q.size() < 300'000) q += std::string("MATCH (a:") + label + ")-[:R]->(b) WHERE a.x IN [1, 2, 'three'] ";
        return q + "RETURN a, b";
    };
    const std::string first = long_query("First"), second = long_query("Second");
    std::string first_dump;
    std::size_t first_reserved = 0;
    {
        auto parsed = parse(first);
        ASSERT_TRUE(parsed.has_value());
        first_dump = dump_tree(*parsed);
        first_reserved = parsed->arena()->reserved();
    }
    EXPECT_GE(Arena::kept(), first_reserved);
    {
        auto again = parse(first);  // built in the kept blocks
        ASSERT_TRUE(again.has_value());
        EXPECT_GE(again->arena()->reserved(), first_reserved);
        { auto other = parse(second); ASSERT_TRUE(other.has_value()); }
        EXPECT_EQ(dump_tree(*again), first_dump);
    }
    { auto small = parse("MATCH (n) RETURN n"); ASSERT_TRUE(small.has_value()); }
    // At most the one block the short query took (blocks stop growing at 1 MiB).
    EXPECT_GT(Arena::kept(), 0u);
    EXPECT_LE(Arena::kept(), (std::size_t{1} << 20) + 64);
    EXPECT_LT(Arena::kept(), first_reserved / 4);
}

#if defined(__SANITIZE_ADDRESS__)
// Bump allocation must not blind AddressSanitizer: the rest of a block and a
// released tree's memory (even when its block is kept for the next parse)
// stay unaddressable.
TEST(ArenaDeathTest, SanitizerStillSeesPastANodeAndIntoAReleasedTree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Arena::Handle arena = Arena::make(0);
            auto* bytes = static_cast<volatile char*>(arena->allocate(8, 8));
            bytes[8] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            const ReadingClause* kept = nullptr;  // a node inside the arena
            {
                auto parsed = parse("MATCH (n) RETURN n");
                kept = &single_part(*parsed).reading_clauses[0];
            }
            volatile std::size_t n = kept->node.index();
            (void)n;
        },
        "use-after-poison|heap-use-after-free");
}
#endif

}  // namespace
}  // namespace graphvet
