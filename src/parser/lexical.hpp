#pragma once
// The lexical level of the Cypher grammar, shared by the grammar's scanners
// and the token-based fast path: character classes, the keyword list and
// the hand-written scanners of the atomic rules. Each scanner takes the
// input d[0, n) and a position p and returns the end of its match, or -1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "parser/dialect.hpp"

namespace graphvet::lex {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The keywords, in the order `keyword` tries them.
inline constexpr std::string_view kKeywords[] = {
#define GRAPHVET_KEYWORD(word, use) #word,
#include "parser/keywords.def"
#undef GRAPHVET_KEYWORD
};
inline constexpr std::size_t kKeywordCount = std::size(kKeywords);
static_assert(kKeywordCount == 56);

// Keyword identities, in the order of kKeywords (kw_ keeps NULL and the
// like clear of macros).
enum class Keyword : std::uint8_t {
#define GRAPHVET_KEYWORD(word, use) kw_##word,
#include "parser/keywords.def"
#undef GRAPHVET_KEYWORD
    none,
};

// How the grammar takes each keyword written as a plain identifier, in the
// order of kKeywords (keywords.def): refused, or let through because an
// earlier keyword begins it. Fixes quote both.
enum class KeywordUse : std::uint8_t { Reserved, Shadowed };
inline constexpr KeywordUse kKeywordUses[] = {
#define GRAPHVET_KEYWORD(word, use) KeywordUse::use,
#include "parser/keywords.def"
#undef GRAPHVET_KEYWORD
};

// ---- hand-written scanners (see peg::Scanner) ----

// Character classes: bit 0 a word character, bit 1 one that may start an
// identifier.
struct CharClasses {
    std::uint8_t bits[256] = {};
};
constexpr CharClasses make_char_classes() {
    CharClasses t;
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        t.bits[c] = static_cast<std::uint8_t>(((letter || digit || c == '_') ? 1 : 0) | ((letter || c == '_') ? 2 : 0));
    }
    return t;
}
inline constexpr CharClasses kCharClasses = make_char_classes();
inline bool is_ident_start(char c) { return kCharClasses.bits[static_cast<unsigned char>(c)] & 2; }
inline bool is_word(char c) { return kCharClasses.bits[static_cast<unsigned char>(c)] & 1; }

// A word (word characters only, as an identifier spans) is a keyword when the
// first listed keyword that begins it, ignoring ASCII case, covers it whole: a
// shorter one fails on the word boundary and no other is tried. So the word is
// a keyword exactly when it equals a keyword that no earlier keyword begins
// (which leaves out ASC, ASCENDING, DESCENDING, ENDS and ORDER). Those
// reachable keywords, by first letter:
struct KeywordIndex {
    std::uint8_t begin[27] = {};
    std::uint8_t order[kKeywordCount] = {};
    std::size_t longest = 0;
};
constexpr bool begins_with_ci(std::string_view word, std::string_view prefix) {
    if (prefix.size() > word.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(word[i]) != ascii_lower(prefix[i])) return false;
    return true;
}
// Whether an earlier keyword begins keyword `k`, so that it is never read as one.
constexpr bool is_shadowed(std::size_t k) {
    for (std::size_t e = 0; e < k; ++e) {
        if (begins_with_ci(kKeywords[k], kKeywords[e])) return true;
    }
    return false;
}
constexpr bool keyword_uses_agree() {
    for (std::size_t k = 0; k < kKeywordCount; ++k) {
        if ((kKeywordUses[k] == KeywordUse::Shadowed) != is_shadowed(k)) return false;
    }
    return true;
}
static_assert(std::size(kKeywordUses) == kKeywordCount);
static_assert(keyword_uses_agree(), "keywords.def: a word is Shadowed exactly when an earlier keyword begins it");
constexpr KeywordIndex make_keyword_index() {
    KeywordIndex index;
    std::size_t n = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        index.begin[letter - 'A'] = static_cast<std::uint8_t>(n);
        for (std::size_t k = 0; k < kKeywordCount; ++k) {
            if (kKeywords[k][0] != letter) continue;
            if (is_shadowed(k)) continue;
            index.order[n++] = static_cast<std::uint8_t>(k);
            if (kKeywords[k].size() > index.longest) index.longest = kKeywords[k].size();
        }
    }
    index.begin[26] = static_cast<std::uint8_t>(n);
    return index;
}
inline constexpr KeywordIndex kKeywordIndex = make_keyword_index();
static_assert(kKeywordIndex.begin[26] == kKeywordCount - 5);

inline bool is_keyword_word(const char* w, std::size_t len) {
    if (len > kKeywordIndex.longest) return false;
    const char first = ascii_lower(w[0]);
    if (first < 'a' || first > 'z') return false;
    const std::size_t bucket = static_cast<std::size_t>(first - 'a');
    for (std::size_t i = kKeywordIndex.begin[bucket]; i < kKeywordIndex.begin[bucket + 1]; ++i) {
        const std::string_view k = kKeywords[kKeywordIndex.order[i]];
        if (k.size() != len) continue;
        std::size_t j = 1;
        while (j < len && ascii_lower(w[j]) == ascii_lower(k[j])) ++j;
        if (j == len) return true;
    }
    return false;
}

// Byte length of the character that ANY takes at d[i].
inline std::uint32_t any_length(const char* d, std::uint32_t i, std::uint32_t n) {
    const auto c = static_cast<unsigned char>(d[i]);
    const std::uint32_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return len > n - i ? n - i : len;
}

// The end of the word characters from i.
inline std::uint32_t run_of_words(const char* d, std::uint32_t i, std::uint32_t n) {
    while (i < n && is_word(d[i])) ++i;
    return i;
}

// q ~ (!q ~ ANY)* ~ q for a one-byte quote q.
inline std::int64_t scan_quoted(const char* d, std::uint32_t p, std::uint32_t n, char q) {
    if (p >= n || d[p] != q) return -1;
    std::uint32_t i = p + 1;
    while (i < n) {
        if (d[i] == q) return i + 1;
        i += any_length(d, i, n);
    }
    return -1;
}

inline std::int64_t scan_backtick_identifier(const char* d, std::uint32_t p, std::uint32_t n) {
    return scan_quoted(d, p, n, '`');
}

inline std::int64_t scan_identifier(const char* d, std::uint32_t p, std::uint32_t n) {
    if (p >= n) return -1;
    if (is_ident_start(d[p])) {
        std::uint32_t e = p + 1;
        while (e < n && is_word(d[e])) ++e;
        if (is_keyword_word(d + p, e - p)) return -1;
        return e;
    }
    return scan_backtick_identifier(d, p, n);
}

// ident_start ~ word*: any word, keyword or not.
inline std::int64_t scan_word(const char* d, std::uint32_t p, std::uint32_t n) {
    if (p >= n || !is_ident_start(d[p])) return -1;
    return run_of_words(d, p + 1, n);
}

// A word that Neo4j reads as a variable's name although it is a keyword:
// any but WHEN, which must stay free for CASE WHEN.
inline std::int64_t scan_keyword_variable(const char* d, std::uint32_t p, std::uint32_t n) {
    const std::int64_t e = scan_word(d, p, n);
    if (e < 0) return -1;
    const std::string_view w(d + p, static_cast<std::size_t>(e) - p);
    if (w.size() == 4 && begins_with_ci(w, "WHEN")) return -1;
    return e;
}

// (identifier ~ ".")+
inline std::int64_t scan_namespace(const char* d, std::uint32_t p, std::uint32_t n) {
    std::uint32_t i = p;
    for (;;) {
        const std::int64_t e = scan_identifier(d, i, n);
        if (e < 0 || e >= n || d[e] != '.') break;
        i = static_cast<std::uint32_t>(e) + 1;
    }
    if (i == p) return -1;
    return i;
}

// The words whose call has a syntax of its own, so that under "neo4j"
// (where its arguments may otherwise read) such a call with other arguments
// is no plain function call.
inline constexpr std::string_view kSpecialCalls[] = {"reduce", "shortestPath", "allShortestPaths"};
inline bool is_special_call_word(const char* d, std::uint32_t p, std::uint32_t n) {
    const std::uint32_t e = p < n && is_ident_start(d[p]) ? run_of_words(d, p + 1, n) : p;
    const std::string_view w(d + p, e - p);
    for (std::string_view k : kSpecialCalls)
        if (w.size() == k.size() && begins_with_ci(w, k)) return true;
    return false;
}

// !neo4j(special_call_word) ~ namespace? ~ ident_start ~ word*
inline std::int64_t scan_function_name(const char* d, std::uint32_t p, std::uint32_t n, Dialect dialect) {
    if (dialect == Dialect::Neo4j && is_special_call_word(d, p, n)) return -1;
    const std::int64_t ns = scan_namespace(d, p, n);
    std::uint32_t i = ns < 0 ? p : static_cast<std::uint32_t>(ns);
    if (i >= n || !is_ident_start(d[i])) return -1;
    ++i;
    while (i < n && is_word(d[i])) ++i;
    return i;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The end of a run of characters of class `in` from i.
template <class In>
inline std::uint32_t run_of(const char* d, std::uint32_t i, std::uint32_t n, In in) {
    while (i < n && in(d[i])) ++i;
    return i;
}

// "$" ~ ((ident_start ~ word*) | digit+)
inline std::int64_t scan_parameter(const char* d, std::uint32_t p, std::uint32_t n) {
    if (p >= n || d[p] != '$' || p + 1 >= n) return -1;
    if (is_ident_start(d[p + 1])) return run_of(d, p + 2, n, is_word);
    if (is_digit(d[p + 1])) return run_of(d, p + 2, n, is_digit);
    return -1;
}

// ("0x" ~ hex+) | ("0o" ~ octal+) | digit+
inline std::int64_t scan_integer_literal(const char* d, std::uint32_t p, std::uint32_t n) {
    if (n - p >= 3 && d[p] == '0') {
        if (d[p + 1] == 'x' && is_hex(d[p + 2])) return run_of(d, p + 3, n, is_hex);
        if (d[p + 1] == 'o' && is_octal(d[p + 2])) return run_of(d, p + 3, n, is_octal);
    }
    if (p >= n || !is_digit(d[p])) return -1;
    return run_of(d, p + 1, n, is_digit);
}

// digit+ ~ "." ~ !neo4j(".") ~ digit* ~ (("e" | "E") ~ ("+" | "-")? ~ digit+)?
inline std::int64_t scan_float_literal(const char* d, std::uint32_t p, std::uint32_t n, Dialect dialect) {
    if (p >= n || !is_digit(d[p])) return -1;
    std::uint32_t i = run_of(d, p + 1, n, is_digit);
    if (i >= n || d[i] != '.') return -1;
    if (dialect == Dialect::Neo4j && i + 1 < n && d[i + 1] == '.') return -1;
    i = run_of(d, i + 1, n, is_digit);
    if (i < n && (d[i] == 'e' || d[i] == 'E')) {
        std::uint32_t j = i + 1;
        if (j < n && (d[j] == '+' || d[j] == '-')) ++j;
        if (j < n && is_digit(d[j])) i = run_of(d, j + 1, n, is_digit);
    }
    return i;
}

// The floats that Neo4j adds: an exponent without a dot, or a leading dot.
// (digit+ ~ exponent) | ("." ~ digit+ ~ exponent?), exponent being
// ("e" | "E") ~ ("+" | "-")? ~ digit+.
inline std::int64_t scan_exponent(const char* d, std::uint32_t i, std::uint32_t n) {
    if (i >= n || (d[i] != 'e' && d[i] != 'E')) return -1;
    std::uint32_t j = i + 1;
    if (j < n && (d[j] == '+' || d[j] == '-')) ++j;
    if (j >= n || !is_digit(d[j])) return -1;
    return run_of(d, j + 1, n, is_digit);
}
inline std::int64_t scan_neo4j_float_literal(const char* d, std::uint32_t p, std::uint32_t n) {
    if (p >= n) return -1;
    if (d[p] == '.') {
        if (p + 1 >= n || !is_digit(d[p + 1])) return -1;
        const std::uint32_t i = run_of(d, p + 2, n, is_digit);
        const std::int64_t e = scan_exponent(d, i, n);
        return e < 0 ? i : e;
    }
    if (!is_digit(d[p])) return -1;
    return scan_exponent(d, run_of(d, p + 1, n, is_digit), n);
}

// (DQUOTE ~ (neo4j("\\" ~ ANY) | !DQUOTE ~ ANY)* ~ DQUOTE) | the same with "'":
// under "neo4j" a backslash escapes the character after it.
inline std::int64_t scan_string_literal(const char* d, std::uint32_t p, std::uint32_t n, Dialect dialect) {
    if (p >= n) return -1;
    const char q = d[p] == '"' ? '"' : '\'';
    if (dialect == Dialect::Core) return scan_quoted(d, p, n, q);
    if (d[p] != q) return -1;
    std::uint32_t i = p + 1;
    while (i < n) {
        if (d[i] == q) return i + 1;
        if (d[i] == '\\' && i + 1 < n) ++i;
        i += any_length(d, i, n);
    }
    return -1;
}

// identifier ~ ("." ~ identifier)*
inline std::int64_t scan_procedure_name(const char* d, std::uint32_t p, std::uint32_t n) {
    std::int64_t e = scan_identifier(d, p, n);
    if (e < 0) return -1;
    for (;;) {
        const auto i = static_cast<std::uint32_t>(e);
        if (i >= n || d[i] != '.') return e;
        const std::int64_t next = scan_identifier(d, i + 1, n);
        if (next < 0) return e;
        e = next;
    }
}

// The keyword a whole word spells, ignoring ASCII case (any of the list,
// reachable through `keyword` or not), or Keyword::none.
inline constexpr std::size_t kLongestKeyword = 10;

constexpr bool keywords_are_capitals() {
    for (std::string_view k : kKeywords)
        for (char c : k)
            if (c < 'A' || c > 'Z') return false;
    return true;
}
static_assert(keywords_are_capitals());

// Each keyword in lower case, its first eight letters and the rest (two at
// most) as little-endian words, zero past its end; and a table from a hash
// of the first eight letters to the one keyword that may have them. The
// hash is a multiply and a shift, with a multiplier tried out here until no
// two keywords share a slot.
struct KeywordWords {
    static constexpr unsigned kSlotBits = 9;
    static constexpr std::uint8_t kNoKeyword = 0xFF;
    std::uint64_t head[kKeywordCount] = {};
    std::uint16_t tail[kKeywordCount] = {};
    std::uint64_t multiplier = 0;
    std::uint8_t slot[std::size_t{1} << kSlotBits] = {};

    constexpr std::size_t slot_of(std::uint64_t h) const { return static_cast<std::size_t>((h * multiplier) >> (64 - kSlotBits)); }
};
constexpr KeywordWords make_keyword_words() {
    KeywordWords t;
    for (std::size_t k = 0; k < kKeywordCount; ++k) {
        if (kKeywords[k].size() > kLongestKeyword) throw "a keyword longer than kLongestKeyword";
        for (std::size_t j = 0; j < kKeywords[k].size(); ++j) {
            const auto c = static_cast<std::uint64_t>(static_cast<unsigned char>(kKeywords[k][j]) | 0x20);
            if (j < 8)
                t.head[k] |= c << (8 * j);
            else
                t.tail[k] = static_cast<std::uint16_t>(t.tail[k] | c << (8 * (j - 8)));
        }
    }
    for (std::uint64_t seed = 0;; ++seed) {
        std::uint64_t m = (seed + 1) * 0x9E3779B97F4A7C15ULL;  // splitmix64 of the seed
        m = (m ^ (m >> 30)) * 0xBF58476D1CE4E5B9ULL;
        m = (m ^ (m >> 27)) * 0x94D049BB133111EBULL;
        t.multiplier = (m ^ (m >> 31)) | 1;
        for (auto& s : t.slot) s = KeywordWords::kNoKeyword;
        bool clash = false;
        for (std::size_t k = 0; k < kKeywordCount && !clash; ++k) {
            std::uint8_t& s = t.slot[t.slot_of(t.head[k])];
            clash = s != KeywordWords::kNoKeyword;
            s = static_cast<std::uint8_t>(k);
        }
        if (!clash) return t;
    }
}
inline constexpr KeywordWords kKeywordWords = make_keyword_words();

// `w` holds word characters only (letters, digits, "_"), and the eight bytes
// from its start (ten for a word of nine or ten) may be read: the lexer's
// copy of the text ends in padding. A word character matches a keyword's
// capital letter ignoring case exactly when the two agree with bit 0x20 set,
// so the word is compared eight bytes at a time, with the one keyword its
// first eight letters may belong to.
inline Keyword keyword_of(const char* w, std::size_t len) {
    if (len < 2 || len > kLongestKeyword) return Keyword::none;
    std::uint64_t head;
    std::memcpy(&head, w, sizeof head);
    head |= 0x2020202020202020ULL;
    std::uint16_t tail = 0;
    if (len > 8) {
        std::memcpy(&tail, w + 8, sizeof tail);
        tail |= 0x2020;
        if (len == 9) tail &= 0xFF;
    } else if (len < 8) {
        head &= (std::uint64_t{1} << (8 * len)) - 1;
    }
    const std::uint8_t k = kKeywordWords.slot[kKeywordWords.slot_of(head)];
    if (k == KeywordWords::kNoKeyword || head != kKeywordWords.head[k] || tail != kKeywordWords.tail[k])
        return Keyword::none;
    return static_cast<Keyword>(k);
}

}  // namespace graphvet::lex
