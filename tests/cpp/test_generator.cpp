// The random source and the query generator: known answers (checked against an
// independent Python model of the same algorithm in tests/python), draw-order
// invariants and the shapes each query type may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "generator/generator.hpp"
#include "generator/random.hpp"
#include "schema/schema.hpp"
#include "validator/graphvet.hpp"

namespace graphvet {
namespace {

// The labels have five, two and no keys, and one relationship type joins a label to itself, so
// both the keyed and the keyless query forms come up. The known answers below are pinned to this
// content; adding a label, key or type can change them.
Schema movie_schema() {
    Schema s;
    s.nodes["Person"] = {"name", "age", "email", "city", "id"};
    s.nodes["Movie"] = {"title", "released"};
    s.nodes["Tag"] = {};
    s.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"role"}};
    s.relationships["FOLLOWS"] = RelationshipDef{"Person", "Person", {}};
    return s;
}

// The names in table order. run_cycles draws in this order, so moving an entry of the table
// changes the known answers.
std::vector<std::string> all_types() { return {kQueryTypeNames.begin(), kQueryTypeNames.end()}; }

// --- random source --------------------------------------------------------

TEST(RandomSource, SeedZeroStateAndFirstOutputs) {
    // The state is compared before anything is drawn, so an error in expanding the seed shows up
    // apart from an error in the output step.
    auto rng = RandomSource::from_seed(0);
    const RandomSource::State expected{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                       0xf88bb8a8724c81ecULL};
    EXPECT_EQ(rng.state(), expected);
    const std::array<std::uint64_t, 4> outputs{0x53175d61490b23dfULL, 0x61da6f3dc380d507ULL, 0x5c0fdf91ec9a7bfcULL,
                                               0x02eebf8c3bbe5e1aULL};
    for (auto want : outputs) EXPECT_EQ(rng.next_u64(), want);
}

// Two sources with the same seed run in lockstep: each 32-bit draw uses up one whole 64-bit output
// and drops its lower half. Keeping that half for the next call would break the match from the
// second round on.
TEST(RandomSource, Next32IsUpperHalf) {
    auto a = RandomSource::from_seed(99);
    auto b = RandomSource::from_seed(99);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.next_u32(), static_cast<std::uint32_t>(b.next_u64() >> 32));
}

TEST(RandomSource, IndexKnownAnswersIncludingCorrectionDraws) {
    // With n near 2^32 the low half often lands in the biased zone, so these
    // eight draws consume fourteen outputs; the output after them pins that.
    auto rng = RandomSource::from_seed(7);
    const std::vector<std::uint32_t> want{166081309,  2152728384, 2890978565, 2171721285,
                                          2946967953, 342723712,  2201471154, 339257305};
    for (auto w : want) EXPECT_EQ(rng.index(3000000000U), w);
    EXPECT_EQ(rng.next_u64(), 0x7ea068f1c1c8824fULL);

    // A small bound, from a fresh seed. IntegerKnownAnswersIncludingCorrectionDraw repeats these
    // ten draws to reach the same position in the stream.
    auto small = RandomSource::from_seed(42);
    const std::vector<std::uint32_t> want7{5, 2, 6, 4, 5, 4, 0, 4, 1, 6};
    for (auto w : want7) EXPECT_EQ(small.index(7), w);
}

TEST(RandomSource, IntegerKnownAnswersIncludingCorrectionDraw) {
    auto rng = RandomSource::from_seed(7);
    // Both ends are inclusive, so the range holds b - a + 1 = 2^63 + 12346 values, slightly more
    // than half of all 64-bit numbers.
    const std::uint64_t a = 5, b = 5 + (std::uint64_t{1} << 63) + 12345;
    const std::vector<std::uint64_t> want{510609901762333519ULL,  6618471596617780953ULL, 3940315101123056957ULL,
                                          8888190287168188473ULL, 4295358383878404287ULL, 6676864459485443246ULL,
                                          3042231771186922113ULL, 9060327272360063315ULL};
    for (auto w : want) EXPECT_EQ(rng.integer(a, b), w);
    // Pins how many outputs the eight draws used up: one correction draw more or less would leave
    // the source at another output.
    EXPECT_EQ(rng.next_u64(), 0x12c2b9fdd9c111edULL);

    auto limits = RandomSource::from_seed(42);
    // Skips the ten index(7) draws already pinned above, so the values below also check that
    // integer goes on from where index stopped.
    for (int i = 0; i < 10; ++i) limits.index(7);
    for (auto w : {28, 43, 35, 4, 21}) EXPECT_EQ(limits.integer(1, 50), static_cast<std::uint64_t>(w));
}

// Covers the ends of integer's range: both bounds are inclusive, equal bounds give that one value,
// and the full 64-bit range works too.
TEST(RandomSource, IntegerRangeBoundsAndDegenerateRanges) {
    auto rng = RandomSource::from_seed(3);
    for (int i = 0; i < 2000; ++i) {
        auto v = rng.integer(1, 50);
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, 50u);
    }
    EXPECT_EQ(rng.integer(9, 9), 9u);
    // The full range has 2^64 values, a count that wraps to 0 in 64 bits, so it cannot go through
    // the usual scaling by range size. The result has to be the raw next output, which the twin
    // source supplies.
    auto full = RandomSource::from_seed(3);
    auto copy = RandomSource::from_seed(3);
    EXPECT_EQ(full.integer(0, UINT64_MAX), copy.next_u64());
}

TEST(RandomSource, CoinAndQuarterKnownAnswers) {
    // Both loops share one source, so the quarter answers hold only after exactly eight coin
    // draws. Swapping the loops or adding a coin changes them.
    auto rng = RandomSource::from_seed(7);
    const std::vector<bool> coins{false, false, true, false, true, false, true, false};
    const std::vector<bool> quarters{false, true, true, true, false, true, false, true};
    for (bool c : coins) EXPECT_EQ(rng.coin(), c);
    for (bool q : quarters) EXPECT_EQ(rng.quarter(), q);
}

// sample(n, k) gives k different numbers below n. The vectors pin the order of the result too, not
// just its members: sample(5, 5) must give 2, 1, 4, 3, 0 and not a sorted list. The calls share
// one source, so their order matters as well.
TEST(RandomSource, FloydSampleKnownAnswersAndDistinctness) {
    auto rng = RandomSource::from_seed(7);
    EXPECT_EQ(rng.sample(100, 5), (std::vector<std::uint32_t>{5, 16, 70, 42, 96}));
    EXPECT_EQ(rng.sample(5, 5), (std::vector<std::uint32_t>{2, 1, 4, 3, 0}));
    EXPECT_EQ(rng.sample(1, 1), (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(rng.sample(4, 0).empty());
    for (int i = 0; i < 500; ++i) {
        auto s = rng.sample(6, 4);
        // A repeated number would shrink the set below four, and its last element is the largest
        // number drawn, so one check covers the upper bound for all of them.
        std::set<std::uint32_t> distinct(s.begin(), s.end());
        ASSERT_EQ(distinct.size(), 4u);
        ASSERT_LT(*distinct.rbegin(), 6u);
    }
}

// The fill functions take the place of the operating system's entropy source: they fill the whole
// span or return the reason for failure.
std::expected<void, std::string> fill_zero(std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    return {};
}
std::expected<void, std::string> fill_counting(std::span<std::uint8_t> out) {
    // Byte i gets i + 1, so each byte of the state shows which position it came from.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    return {};
}
std::expected<void, std::string> fill_failing(std::span<std::uint8_t>) {
    return std::unexpected(std::string("Function not implemented"));
}

TEST(RandomSource, EntropyBytesAreLittleEndianWordsWithZeroFallback) {
    // All-zero bytes would make the all-zero state, which from_state refuses, so from_entropy must
    // fall back to the state of seed 0.
    auto zero = RandomSource::from_entropy(fill_zero);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->state(), RandomSource::from_seed(0).state());

    auto counting = RandomSource::from_entropy(fill_counting);
    ASSERT_TRUE(counting.has_value());
    // Bytes 1 to 8 make the first word with the lowest byte first, hence 0x0807060504030201. The
    // last byte, 32 or 0x20, ends up at the top of the fourth word.
    const RandomSource::State want{0x0807060504030201ULL, 0x100f0e0d0c0b0a09ULL, 0x1817161514131211ULL,
                                   0x201f1e1d1c1b1a19ULL};
    EXPECT_EQ(counting->state(), want);
}

TEST(RandomSource, EntropyFailureCarriesPrefixedReason) {
    auto failed = RandomSource::from_entropy(fill_failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "from_os_rng failed: Function not implemented");

    // Without a seed, create has to ask the entropy source, and passes its error on with the
    // prefix added once, not twice.
    auto gen = CypherGenerator::create(movie_schema(), std::nullopt, fill_failing);
    ASSERT_FALSE(gen.has_value());
    EXPECT_EQ(gen.error(), "from_os_rng failed: Function not implemented");
    // With a seed the entropy source is never consulted.
    EXPECT_TRUE(CypherGenerator::create(movie_schema(), 5, fill_failing).has_value());
}

TEST(RandomSource, OperatingSystemEntropyGivesDistinctStates) {
    // This uses the real entropy source. Two equal states of four 64-bit words are too unlikely to
    // make the test flaky.
    auto a = RandomSource::from_entropy();
    auto b = RandomSource::from_entropy();
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(a->state(), b->state());
}

// --- generator: known answers ---------------------------------------------

std::vector<std::string> run_cycles(CypherGenerator& gen, int cycles) {
    // All types draw from the generator's one random source, so each query depends on every draw
    // before it. A failed call is reported and still adds an empty string, which keeps later
    // entries at their positions.
    std::vector<std::string> out;
    for (int c = 0; c < cycles; ++c)
        for (const auto& t : all_types()) {
            auto q = gen.generate(t);
            EXPECT_TRUE(q.has_value()) << t;
            out.push_back(q.value_or(""));
        }
    return out;
}

TEST(CypherGenerator, KnownAnswersSeedZero) {
    // Two cycles of 13 types make 26 entries, and entry i (from 0) belongs to type i % 13. Entry
    // 20 is therefore type 7, match_set, which drew Tag; as Tag has no keys, the query has no SET.
    // An extra or missing draw in one type can change every later entry.
    CypherGenerator gen(movie_schema(), 0);
    const std::vector<std::string> want{
        "MATCH (n:Movie) RETURN n",
        "MATCH (n:Person) WHERE n.age = \"Alice\" RETURN n.age",
        "CREATE (n:Tag) RETURN n",
        "MERGE (n:Movie {released: \"Alice\"}) RETURN n",
        "MATCH (n:Movie) RETURN count(n.released) AS result",
        "MATCH (a:Person)-[r:ACTED_IN]->(b:Movie) RETURN a, r, b",
        "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
        "MATCH (n:Movie) SET n.released = $name RETURN n",
        "MATCH (n:Movie) DETACH DELETE n",
        "MATCH (n:Movie) WITH n.released AS val RETURN count(*)",
        "MATCH (n:Person) RETURN DISTINCT n.age",
        "MATCH (n:Tag) RETURN n ORDER BY n LIMIT 20",
        "MATCH (n:Person) UNWIND n.name AS item RETURN item",
        "MATCH (n:Movie) RETURN n LIMIT 10",
        "MATCH (n:Movie) WHERE n.released = $id RETURN n.released",
        "CREATE (n:Person {name: true, age: 64, id: false}) RETURN n",
        "MERGE (n:Movie {title: $id}) RETURN n",
        "MATCH (n:Movie) RETURN count(n.title) AS result",
        "MATCH (a:Person)-[r:FOLLOWS]->(b:Person) RETURN a, r, b",
        "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
        "MATCH (n:Tag) RETURN n",
        "MATCH (n:Person) DETACH DELETE n",
        "MATCH (n:Tag) WITH n AS val RETURN count(*)",
        "MATCH (n:Person) RETURN DISTINCT n.id",
        "MATCH (n:Person) RETURN n ORDER BY n.id DESC",
        "MATCH (n:Person) UNWIND n.age AS item RETURN item",
    };
    EXPECT_EQ(run_cycles(gen, 2), want);
}

TEST(CypherGenerator, KnownAnswersSeed42) {
    // This seed reaches forms that the seed 0 list lacks: OPTIONAL MATCH, UNWIND over a literal
    // list, and LIMIT after a WHERE query or a DISTINCT one. Entry 1 shows match_where_return
    // without its WHERE, because Tag has no key to compare.
    CypherGenerator gen(movie_schema(), 42);
    const std::vector<std::string> want{
        "MATCH (n:Tag) RETURN n LIMIT 50",
        "MATCH (n:Tag) RETURN n",
        "CREATE (n:Person {id: \"hello\"}) RETURN n",
        "MERGE (n:Person {name: true, age: \"Carol\", email: 17}) RETURN n",
        "MATCH (n:Tag) RETURN count(n) AS result",
        "MATCH (a:Person)-[r:FOLLOWS]->(b:Person) RETURN a, r, b",
        "MATCH (a:Person),(b:Person) CREATE (a)-[r:FOLLOWS]->(b) RETURN r",
        "MATCH (n:Movie) SET n.released = \"Carol\" RETURN n",
        "MATCH (n:Tag) DETACH DELETE n",
        "MATCH (n:Movie) WITH n.title AS val RETURN count(*)",
        "MATCH (n:Tag) RETURN DISTINCT n LIMIT 50",
        "MATCH (n:Tag) RETURN n ORDER BY n",
        "MATCH (n:Person) UNWIND n.id AS item RETURN item",
        "MATCH (n:Movie) RETURN n",
        "MATCH (n:Person) WHERE n.email = \"Carol\" RETURN n.email LIMIT 37",
        "CREATE (n:Movie {released: $limit, title: $limit}) RETURN n",
        "MERGE (n:Person {id: \"Alice\", city: $limit}) RETURN n",
        "MATCH (n:Movie) RETURN count(n.released) AS result",
        "OPTIONAL MATCH (a:Person)-[r:ACTED_IN]->(b:Movie) RETURN a, r, b",
        "MATCH (a:Person),(b:Movie) CREATE (a)-[r:ACTED_IN]->(b) RETURN r",
        "MATCH (n:Tag) RETURN n",
        "MATCH (n:Movie) DETACH DELETE n",
        "MATCH (n:Person) WITH n.city AS val RETURN count(*)",
        "MATCH (n:Movie) RETURN DISTINCT n.released LIMIT 20",
        "MATCH (n:Movie) RETURN n ORDER BY n.released DESC",
        "UNWIND [false, $value] AS item RETURN item",
    };
    EXPECT_EQ(run_cycles(gen, 2), want);
}

TEST(CypherGenerator, EmptySchemaWritesNodesWithoutLabels) {
    // With no labels, keys or relationship types, each query type still has to give a query. The
    // two relationship types fall back to a plain node MATCH and CREATE, and unwind to a list of
    // literals.
    CypherGenerator gen(Schema{}, 1);
    const std::vector<std::string> want{
        "MATCH (n) RETURN n",
        "MATCH (n) RETURN n",
        "CREATE (n) RETURN n",
        "MERGE (n) RETURN n",
        "MATCH (n) RETURN count(n) AS result",
        "MATCH (n) RETURN n",
        "CREATE (n) RETURN n",
        "MATCH (n) RETURN n",
        "MATCH (n) DETACH DELETE n",
        "MATCH (n) WITH n AS val RETURN count(*)",
        "MATCH (n) RETURN DISTINCT n LIMIT 38",
        "MATCH (n) RETURN n ORDER BY n",
        "UNWIND [true, \"hello\", 8, 9] AS item RETURN item",
    };
    EXPECT_EQ(run_cycles(gen, 1), want);
}

// --- generator: behaviour --------------------------------------------------

TEST(CypherGenerator, UnknownTypeFailsWithoutDrawing) {
    CypherGenerator gen(movie_schema(), 11);
    // The twin never sees a bad name. If a refused call used up a draw, the two would part in the
    // last loop.
    CypherGenerator twin(movie_schema(), 11);
    // Look-up is exact: other case, a trailing space, an empty name and a byte that is not valid
    // UTF-8 are all refused, and the message repeats the name as given.
    for (std::string bad : {"Match_Return", "MATCH_RETURN", "match_return ", "", "nope\xff"}) {
        const auto before = gen.rng().state();
        auto r = gen.generate(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, CypherErrorKind::Generator);
        EXPECT_EQ(r.error().message, "Unknown query type: " + bad);
        EXPECT_EQ(r.error().display(), "Generator error: Unknown query type: " + bad);
        EXPECT_EQ(gen.rng().state(), before);
    }
    for (const auto& t : all_types()) EXPECT_EQ(gen.generate(t).value(), twin.generate(t).value());
}

TEST(CypherGenerator, SameSeedSameSequenceWhateverTheSchemaHashOrder) {
    // Same content, entries inserted in another order: output must not depend
    // on the hash maps' iteration order.
    Schema reordered;
    reordered.relationships["FOLLOWS"] = RelationshipDef{"Person", "Person", {}};
    reordered.relationships["ACTED_IN"] = RelationshipDef{"Person", "Movie", {"role"}};
    reordered.nodes["Tag"] = {};
    // The key lists are reversed as well, so the order in which a label's keys are given must not
    // reach the output either.
    reordered.nodes["Movie"] = {"released", "title"};
    reordered.nodes["Person"] = {"id", "city", "email", "age", "name"};
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{123456789}, UINT64_MAX}) {
        CypherGenerator a(movie_schema(), seed), b(reordered, seed);
        EXPECT_EQ(run_cycles(a, 5), run_cycles(b, 5)) << seed;
    }
    // Different seeds must give different queries; without this check, a generator that ignored
    // its seed would pass the loop above.
    CypherGenerator c(movie_schema(), 1), d(movie_schema(), 2);
    EXPECT_NE(run_cycles(c, 3), run_cycles(d, 3));
}

// A generator rebuilt from its schema and a saved random state (what
// pickling does) goes on as the original does; the all-zero state, which no
// source reaches, is refused.
TEST(CypherGenerator, ResumesFromASavedState) {
    CypherGenerator gen(movie_schema(), 77);
    // Moves the source away from its seeded state first, so that a resumed generator which merely
    // started again from the seed would not match.
    run_cycles(gen, 2);
    const auto saved = RandomSource::from_state(gen.rng().state());
    ASSERT_TRUE(saved.has_value());
    CypherGenerator resumed(gen.schema(), *saved);
    EXPECT_EQ(run_cycles(resumed, 4), run_cycles(gen, 4));
    EXPECT_FALSE(RandomSource::from_state(RandomSource::State{}).has_value());
    // One word other than zero is enough for a state to be accepted.
    EXPECT_TRUE(RandomSource::from_state(RandomSource::State{0, 0, 0, 1}).has_value());
}

// With labels but no relationship types, match_relationship becomes a node MATCH and
// create_relationship a node CREATE, both still with a label.
TEST(CypherGenerator, LabelsWithoutRelationshipTypesFallBack) {
    Schema s;
    s.nodes["A"] = {"x"};
    s.nodes["B"] = {};
    CypherGenerator gen(s, 5);
    const std::regex match(R"(MATCH \(n:(A|B)\) RETURN n)"), create(R"(CREATE \(n:(A|B)\) RETURN n)");
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        auto m = gen.generate("match_relationship").value();
        auto c = gen.generate("create_relationship").value();
        EXPECT_TRUE(std::regex_match(m, match)) << m;
        EXPECT_TRUE(std::regex_match(c, create)) << c;
        seen.insert(m);
    }
    EXPECT_EQ(seen.size(), 2u);  // the label is drawn, not fixed
}

// A declared end gets its label; an end the schema does not declare as a
// label gets none, since validation would refuse the label as unknown.
TEST(CypherGenerator, RelationshipEndpointsComeFromTheSchema) {
    Schema s;
    s.nodes["Thing"] = {};
    // The start label is missing from s.nodes on purpose, while the end label is declared, so a
    // single relationship covers both cases.
    s.relationships["OWNS"] = RelationshipDef{"Undeclared", "Thing", {}};
    CypherGenerator gen(s, 8);
    bool saw_optional = false, saw_plain = false;
    // The optional and the plain form are chosen at random, so many rounds are needed to see both.
    // The seed is fixed, which makes the outcome the same on each run.
    for (int i = 0; i < 80; ++i) {
        auto m = gen.generate("match_relationship").value();
        if (m == "OPTIONAL MATCH (a)-[r:OWNS]->(b:Thing) RETURN a, r, b") saw_optional = true;
        else if (m == "MATCH (a)-[r:OWNS]->(b:Thing) RETURN a, r, b") saw_plain = true;
        else ADD_FAILURE() << m;
        // Here the ends are matched first and the label is left out in that MATCH; the CREATE
        // refers to them by variable alone.
        EXPECT_EQ(gen.generate("create_relationship").value(),
                  "MATCH (a),(b:Thing) CREATE (a)-[r:OWNS]->(b) RETURN r");
    }
    EXPECT_TRUE(saw_optional);
    EXPECT_TRUE(saw_plain);
}

// Without keys, merge leaves out the property map, match_set its SET, and order_by sorts by the
// node with no DESC. unwind has no property to expand and writes a literal list.
TEST(CypherGenerator, LabelWithoutKeysGivesKeylessForms) {
    Schema s;
    s.nodes["Empty"] = {};
    CypherGenerator gen(s, 21);
    // No item may hold a comma or a closing bracket, which lets the loop count items by their
    // commas.
    const std::regex unwind(R"(UNWIND \[([^,\]]+)((, [^,\]]+)*)\] AS item RETURN item)");
    std::set<std::size_t> counts;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(gen.generate("merge").value(), "MERGE (n:Empty) RETURN n");
        EXPECT_EQ(gen.generate("match_set").value(), "MATCH (n:Empty) RETURN n");
        auto order = gen.generate("order_by").value();
        EXPECT_EQ(order.find("DESC"), std::string::npos) << order;
        auto u = gen.generate("unwind").value();
        ASSERT_TRUE(std::regex_match(u, unwind)) << u;
        // Items are one more than commas: UNWIND [true, "hello", 8, 9] has three commas and so
        // four items.
        counts.insert(static_cast<std::size_t>(std::count(u.begin(), u.end(), ',')) + 1);
    }
    // Two, three and four items must each turn up, and no other count, although the pattern alone
    // would let a single item through.
    EXPECT_EQ(counts, (std::set<std::size_t>{2, 3, 4}));
}

TEST(CypherGenerator, PropertyMapsUseDistinctDeclaredKeys) {
    Schema one;
    one.nodes["L"] = {"only"};
    CypherGenerator g1(one, 4);
    for (int i = 0; i < 50; ++i) {
        auto q = g1.generate("create").value();
        EXPECT_TRUE(q.starts_with("CREATE (n:L {only: ")) << q;
        // One colon belongs to the label and one to the single pair. A second pair, which could
        // only repeat the key, would bring a third.
        EXPECT_EQ(std::count(q.begin(), q.end(), ':'), 2) << q;
    }

    Schema five;
    five.nodes["L"] = {"a", "b", "c", "d", "e"};
    CypherGenerator g5(five, 4);
    // Lists every form a value may take: five strings, a number, the two booleans and four
    // parameters. Anything else goes unmatched, and its pair is not counted.
    const std::regex pair(R"(([a-e]): ("Alice"|"Bob"|"Carol"|"Neo4j"|"hello"|\d+|true|false|\$name|\$id|\$value|\$limit))");
    std::set<std::size_t> sizes;
    for (int i = 0; i < 300; ++i) {
        auto q = g5.generate(i % 2 ? "create" : "merge").value();
        auto open = q.find(" {"), close = q.find('}');
        ASSERT_NE(open, std::string::npos) << q;
        // The text between the braces. It is kept in a named string because the regex iterator and
        // its matches point into it.
        std::string body = q.substr(open + 2, close - open - 2);
        std::set<std::string> keys;
        std::size_t pairs = 0;
        for (std::sregex_iterator it(body.begin(), body.end(), pair), end; it != end; ++it) {
            keys.insert((*it)[1]);
            ++pairs;
            // Only the number form consists of digits alone, since the strings keep their quotes
            // in the match; numbers lie from 1 to 100.
            if ((*it)[2].str().find_first_not_of("0123456789") == std::string::npos) {
                auto v = std::stoi((*it)[2]);
                EXPECT_GE(v, 1);
                EXPECT_LE(v, 100);
            }
        }
        // A key used twice enters the set once, so the two counts would differ.
        EXPECT_EQ(keys.size(), pairs) << q;
        sizes.insert(pairs);
    }
    // A map has at most three pairs even though five keys are on offer, and it is never empty when
    // the label has keys.
    EXPECT_EQ(sizes, (std::set<std::size_t>{1, 2, 3}));
}

TEST(CypherGenerator, LimitsStayInRange) {
    CypherGenerator gen(movie_schema(), 77);
    // Anchored at the end, because LIMIT is the last clause where it appears. Queries without one
    // are passed over.
    const std::regex limit(R"( LIMIT (\d+)$)");
    std::set<int> seen;
    for (int i = 0; i < 600; ++i)
        for (const char* t : {"match_return", "distinct_return", "order_by", "match_where_return"}) {
            auto q = gen.generate(t).value();
            std::smatch m;
            if (std::regex_search(q, m, limit)) {
                int v = std::stoi(m[1]);
                ASSERT_GE(v, 1) << q;
                ASSERT_LE(v, 50) << q;
                seen.insert(v);
            }
        }
    // Both ends have to occur among the 2400 queries, so a range one too short at either end
    // fails, which the checks in the loop would not notice.
    EXPECT_TRUE(seen.contains(1));
    EXPECT_TRUE(seen.contains(50));
}

// Each schema has one label with one key, so the names in the query are known without looking at
// the draws. Plain ASCII names stay bare; keywords in any case, non-ASCII letters, a leading
// digit, spaces, punctuation and the empty name call for backticks.
TEST(CypherGenerator, NamesAreQuotedExactlyWhenTheyNeedIt) {
    struct Case {
        std::string label, key, want;
    };
    const std::vector<Case> cases = {
        {"Person", "name", "MATCH (n:Person) RETURN count(n.name) AS result"},
        {"_x9", "k_2", "MATCH (n:_x9) RETURN count(n.k_2) AS result"},
        {"has space", "we-ird", "MATCH (n:`has space`) RETURN count(n.`we-ird`) AS result"},
        {"Match", "return", "MATCH (n:`Match`) RETURN count(n.`return`) AS result"},
        {"Größe", "név", "MATCH (n:`Größe`) RETURN count(n.`név`) AS result"},
        {"1st", "a.b", "MATCH (n:`1st`) RETURN count(n.`a.b`) AS result"},
        {"", "", "MATCH (n:``) RETURN count(n.``) AS result"},
        // A backtick cannot stand inside a quoted name: such a name is left out.
        {"a`b", "c`", "MATCH (n) RETURN count(n) AS result"},
        {"Plain", "c`", "MATCH (n:Plain) RETURN count(n) AS result"},
    };
    for (const auto& c : cases) {
        Schema s;
        s.nodes[c.label] = {c.key};
        CypherGenerator gen(s, 2);
        EXPECT_EQ(gen.generate("aggregation").value(), c.want) << c.label;
    }
}

TEST(CypherGenerator, QuotingLeavesTheDrawsAlone) {
    // The same schema spelt with plain names and with names that need quoting
    // gives the same queries up to the spelling of the names.
    Schema plain, quoted;
    plain.nodes["Lab"] = {"kp", "kq", "ks", "kt"};
    plain.nodes["Other"] = {};
    plain.relationships["REL"] = RelationshipDef{"Lab", "Other", {}};
    // The added " x" forces quoting but leaves the names in the same relative order, so a draw by
    // position picks the matching name in both schemas.
    quoted.nodes["Lab x"] = {"kp x", "kq x", "ks x", "kt x"};
    quoted.nodes["Other x"] = {};
    quoted.relationships["REL x"] = RelationshipDef{"Lab x", "Other x", {}};
    CypherGenerator g1(plain, 11), g2(quoted, 11);
    // Whole words only, each rewritten to its quoted twin: count(n.kp) becomes count(n.`kp x`).
    // None of the names is a word the generator writes by itself, or the replacement would spoil
    // the query text.
    const std::regex names("\\b(Lab|Other|REL|kp|kq|ks|kt)\\b");
    for (int i = 0; i < 200; ++i) {
        const auto type = kQueryTypeNames[static_cast<std::size_t>(i) % kQueryTypeNames.size()];
        const std::string want = std::regex_replace(g1.generate(type).value(), names, "`$1 x`");
        EXPECT_EQ(g2.generate(type).value(), want) << type;
    }
}

TEST(CypherGenerator, QueriesFromAwkwardNamesValidateClean) {
    Schema s;
    // Mixes names with spaces, a keyword, non-ASCII letters and an empty key with the plain key
    // id, so quoted and bare names meet in the same query.
    s.nodes["My Label"] = {"first name", "id", "Größe", "", "WHERE"};
    s.nodes["Match"] = {"x-y"};
    s.nodes["_ok"] = {};
    s.relationships["HAS PART"] = RelationshipDef{"My Label", "Match", {"since when"}};
    s.relationships["order"] = RelationshipDef{"_ok", "My Label", {}};
    // The validator and the generator share one schema, so a name that is misspelt or wrongly
    // quoted in a query would come back as invalid.
    const Graphvet vet(s);
    CypherGenerator gen(s, 5);
    for (auto type : kQueryTypeNames) {
        for (int i = 0; i < 20; ++i) {
            const std::string query = gen.generate(type).value();
            const auto result = vet.validate(query);
            EXPECT_TRUE(result.is_valid) << query;
        }
    }
}

// Fixes the order of the table, on which the known answers rest.
TEST(CypherGenerator, QueryTypeTableOrderAndLookup) {
    EXPECT_EQ(all_types(), (std::vector<std::string>{"match_return", "match_where_return", "create", "merge",
                                                     "aggregation", "match_relationship", "create_relationship",
                                                     "match_set", "match_delete", "with_chain", "distinct_return",
                                                     "order_by", "unwind"}));
    // The position in the table has to equal the enum value, so a new type must go to the same
    // place in both.
    for (std::size_t i = 0; i < kQueryTypeNames.size(); ++i)
        EXPECT_EQ(query_type_from_name(kQueryTypeNames[i]), static_cast<QueryType>(i));
    // The look-up does not fold case.
    EXPECT_FALSE(query_type_from_name("Create").has_value());
}

}  // namespace
}  // namespace graphvet
