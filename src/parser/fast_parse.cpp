// The fast path: lexer, then recursive descent over the tokens.
//
// Reading the grammar's ordered choices off the tokens. The grammar matches
// keywords ignoring case and mostly without a word boundary after them, so a
// word such as "trueName" or "DISTINCTx" may read as a keyword and a name.
// The lexer takes whole words; wherever the grammar would try a keyword that
// begins a longer word first (TRUE, FALSE, NULL and CASE at an atom, DISTINCT
// after RETURN, WITH and a call's "("), the parser declines, and a keyword
// the parser expects is only ever taken as the whole word. Any other
// surprise is a decline too: the parser marks itself failed and jumps to the
// end of the tokens, every loop and every expectation then stops at once, and
// the caller runs the grammar. (No exceptions: unwinding a deep parse would
// cost more than the parse.)
//
// Nesting costs: every construct that nests charges the grammar's rule calls
// it stands for (with room for the alternatives the grammar tries on the
// way), and the parser declines well before the grammar's depth limit. The
// tree builder's expression depth is tracked as the builder counts it (see
// BuildContext) and declined before its limit too.
#include "parser/fast_parse.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cancel.hpp"
#include "common/stack_scale.hpp"
#include "parser/builder.hpp"
#include "parser/lexical.hpp"

// The functions on the recursive path keep their own small frames, so deep
// nesting costs little stack.
#define GV_NOINLINE [[gnu::noinline]]

namespace graphvet {

namespace {

using lex::Keyword;


// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

enum class Tok : std::uint8_t {
    Word,      // identifier-like word, keyword or not
    Quoted,    // `backticked name`
    String,    // '...' or "..."
    Param,     // $name, $0
    Int,       // integer_literal (floats are read at the atom from the text)
    LParen, RParen, LBracket, RBracket, LBrace, RBrace,  // each closing kind right after its opening one
    Comma, Dot, Colon, Semicolon, Pipe, Amp, Plus, Minus, Star, Slash, Percent, Caret, Eq, Lt, Gt, Tilde,
    End,
};

static_assert(static_cast<int>(Tok::RParen) == static_cast<int>(Tok::LParen) + 1 &&
              static_cast<int>(Tok::RBracket) == static_cast<int>(Tok::LBracket) + 1 &&
              static_cast<int>(Tok::RBrace) == static_cast<int>(Tok::LBrace) + 1);

struct Token {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t match;  // the index of the matching bracket (brackets only)
    Tok kind;
    Keyword kw;     // the keyword the whole word spells (words only)
    bool reserved;  // a word that rule `identifier` refuses
};

constexpr Tok punct_kind(char c) {
    switch (c) {
        case '(': return Tok::LParen;
        case ')': return Tok::RParen;
        case '[': return Tok::LBracket;
        case ']': return Tok::RBracket;
        case '{': return Tok::LBrace;
        case '}': return Tok::RBrace;
        case ',': return Tok::Comma;
        case '.': return Tok::Dot;
        case ':': return Tok::Colon;
        case ';': return Tok::Semicolon;
        case '|': return Tok::Pipe;
        case '&': return Tok::Amp;
        case '+': return Tok::Plus;
        case '-': return Tok::Minus;
        case '*': return Tok::Star;
        case '/': return Tok::Slash;
        case '%': return Tok::Percent;
        case '^': return Tok::Caret;
        case '=': return Tok::Eq;
        case '<': return Tok::Lt;
        case '>': return Tok::Gt;
        case '~': return Tok::Tilde;
        default: return Tok::End;
    }
}

// The token array and the bracket stack, one each per thread, kept between
// parses. A long query's arrays are kept while the queries that follow need
// a fair part of them, and given back after a shorter one. The token array's
// size is its room: the lexer writes the tokens through a pointer and counts
// them itself.
constexpr std::size_t kKeptTokens = 1 << 16;
constexpr std::size_t kMostKeptTokens = 1 << 22;
std::vector<Token>& token_buffer() {
    thread_local std::vector<Token> buffer;
    return buffer;
}
std::vector<std::uint32_t>& bracket_buffer() {
    thread_local std::vector<std::uint32_t> buffer;
    return buffer;
}
template <class T>
void trim(std::vector<T>& buffer, std::size_t used) {
    const std::size_t capacity = buffer.capacity();
    if (capacity > kKeptTokens && (capacity > 4 * used || capacity > kMostKeptTokens)) std::vector<T>().swap(buffer);
}
void trim_buffers(std::size_t tokens) {
    trim(token_buffer(), tokens);
    trim(bracket_buffer(), tokens);
}
constexpr std::size_t kTextPadding = 8;
// Bytes lexed, and tokens parsed, between two cancellation polls of a long
// query.
constexpr std::uint32_t kLexStep = 1u << 18;
constexpr std::uint32_t kParseStep = 1u << 16;
// Room for more tokens after the `used` first ones; the new end of the room.
[[gnu::noinline]] Token* grow_tokens(std::vector<Token>& out, std::size_t used) {
    out.resize(2 * out.size());
    return out.data() + used;
}

// The keywords that rule `identifier` refuses as a whole word (all but those
// that an earlier keyword begins: see lex::KeywordIndex).
struct ReservedKeywords {
    bool is[lex::kKeywordCount] = {};
};
constexpr ReservedKeywords make_reserved() {
    ReservedKeywords r;
    for (std::size_t i = 0; i < lex::kKeywordIndex.begin[26]; ++i) r.is[lex::kKeywordIndex.order[i]] = true;
    return r;
}
constexpr ReservedKeywords kReserved = make_reserved();

// What a byte may begin, for the lexer's dispatch: the token kind of a
// one-byte token, or one of the classes below (all past Tok::End).
enum class Lead : std::uint8_t { Space = static_cast<std::uint8_t>(Tok::End) + 1, Word, Digit, Quote, Backtick, Dollar, Other };
struct LeadTable {
    std::uint8_t lead[256] = {};
};
constexpr LeadTable make_lead_table() {
    LeadTable t;
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const Tok punct = punct_kind(ch);
        Lead lead = Lead::Other;
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') lead = Lead::Space;
        else if (lex::kCharClasses.bits[c] & 2) lead = Lead::Word;
        else if (ch >= '0' && ch <= '9') lead = Lead::Digit;
        else if (ch == '"' || ch == '\'') lead = Lead::Quote;
        else if (ch == '`') lead = Lead::Backtick;
        else if (ch == '$') lead = Lead::Dollar;
        t.lead[c] = punct != Tok::End ? static_cast<std::uint8_t>(punct) : static_cast<std::uint8_t>(lead);
    }
    return t;
}
constexpr LeadTable kLeads = make_lead_table();
static_assert((lex::kCharClasses.bits[0] & 1) == 0, "NUL ends a run of word characters");

// One pass over the text: tokens, trivia dropped, brackets matched; the
// number of tokens written to `out`, the End tokens included, or 0. Declines
// on anything the grammar cannot take (a byte outside every token, an
// unclosed quote or comment, unbalanced brackets). The text is followed by
// kTextPadding NUL bytes: the first ends every run of word characters, and
// keywords are read a word-sized load at a time.
std::uint32_t tokenize(std::string_view text, Dialect dialect, std::vector<Token>& out, bool& has_when) {
    const char* d = text.data();
    const auto n = static_cast<std::uint32_t>(text.size());
    constexpr std::size_t kEnds = 4;  // the End token and the lookahead's padding
    if (out.size() < text.size() / 3 + 8 + kEnds) out.resize(text.size() / 3 + 8 + kEnds);
    Token* w = out.data();
    Token* room = out.data() + out.size() - kEnds;
    std::vector<std::uint32_t>& open = bracket_buffer();
    open.clear();
    std::uint32_t i = 0;
    // A long text is read in stretches of kLexStep bytes (a token may run
    // past the stretch's end), with a cancellation poll between them.
    CancelPoll poll(text.size(), kLexStep);
    std::uint32_t stretch_end = n < kCancelMinInput ? n : std::min<std::uint32_t>(n, kLexStep);
    for (;;) {
        while (i < stretch_end) {
            const std::uint8_t lead = kLeads.lead[static_cast<unsigned char>(d[i])];
            if (lead == static_cast<std::uint8_t>(Lead::Space)) {
                ++i;
                continue;
            }
            if (w == room) {
                w = grow_tokens(out, static_cast<std::size_t>(w - out.data()));
                room = out.data() + out.size() - kEnds;
            }
            // Each token is written whole, once its end is known.
            if (lead == static_cast<std::uint8_t>(Lead::Word)) {
                std::uint32_t e = i + 1;
                while (lex::is_word(d[e])) ++e;  // the padding stops it
                const Keyword kw = lex::keyword_of(d + i, e - i);
                bool reserved = false;
                if (kw != Keyword::none) {
                    reserved = kReserved.is[static_cast<std::size_t>(kw)];
                    has_when = has_when || kw == Keyword::kw_WHEN;
                }
                *w++ = Token{i, e, 0, Tok::Word, kw, reserved};
                i = e;
                continue;
            }
            // A token the scanners read: its kind and end.
            Tok scanned = Tok::End;
            std::int64_t e = -1;
            switch (lead) {
                case static_cast<std::uint8_t>(Lead::Digit):
                    scanned = Tok::Int;
                    e = lex::scan_integer_literal(d, i, n);
                    break;
                case static_cast<std::uint8_t>(Lead::Quote):
                    scanned = Tok::String;
                    e = lex::scan_string_literal(d, i, n, dialect);
                    break;
                case static_cast<std::uint8_t>(Lead::Backtick):
                    scanned = Tok::Quoted;
                    e = lex::scan_backtick_identifier(d, i, n);
                    break;
                case static_cast<std::uint8_t>(Lead::Dollar):
                    scanned = Tok::Param;
                    e = lex::scan_parameter(d, i, n);
                    break;
                case static_cast<std::uint8_t>(Lead::Other):
                    return 0;
                case static_cast<std::uint8_t>(Tok::Slash):
                    if (i + 1 < n && d[i + 1] == '/') {
                        i += 2;
                        while (i < n && d[i] != '\n') ++i;
                        if (i < n) ++i;
                        continue;
                    }
                    if (i + 1 < n && d[i + 1] == '*') {
                        const std::size_t close = text.find("*/", i + 2);
                        if (close == std::string_view::npos) return 0;
                        i = static_cast<std::uint32_t>(close + 2);
                        continue;
                    }
                    break;
                case static_cast<std::uint8_t>(Tok::LParen):
                case static_cast<std::uint8_t>(Tok::LBracket):
                case static_cast<std::uint8_t>(Tok::LBrace):
                    open.push_back(static_cast<std::uint32_t>(w - out.data()));
                    break;
                case static_cast<std::uint8_t>(Tok::RParen):
                case static_cast<std::uint8_t>(Tok::RBracket):
                case static_cast<std::uint8_t>(Tok::RBrace): {
                    if (open.empty()) return 0;
                    Token& o = out[open.back()];
                    // Each closing kind follows its opening one in Tok.
                    if (static_cast<std::uint8_t>(o.kind) + 1 != lead) return 0;
                    o.match = static_cast<std::uint32_t>(w - out.data());
                    *w++ = Token{i, i + 1, open.back(), static_cast<Tok>(lead), Keyword::none, false};
                    open.pop_back();
                    ++i;
                    continue;
                }
                default:
                    break;
            }
            if (scanned != Tok::End) {
                if (e < 0) return 0;
                *w++ = Token{i, static_cast<std::uint32_t>(e), 0, scanned, Keyword::none, false};
                i = static_cast<std::uint32_t>(e);
                continue;
            }
            // A one-byte token (a bracket's match is filled in when it closes).
            *w++ = Token{i, i + 1, 0, static_cast<Tok>(lead), Keyword::none, false};
            ++i;
        }
        if (i >= n) break;
        poll.at(i);
        stretch_end = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::size_t{i} + kLexStep));
    }
    if (!open.empty()) return 0;
    // The end, and some room past it for the lookahead of a failed parse.
    for (std::size_t k = 0; k < kEnds; ++k) *w++ = Token{n, n, 0, Tok::End, Keyword::none, false};
    return static_cast<std::uint32_t>(w - out.data());
}

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------

// Nesting costs in the grammar's rule calls (an over-estimate of what the
// grammar's depth count reaches for each construct, alternatives included)
// and the budget, well inside the grammar's limit.
// Measured against the grammar: one more pair of parentheses costs it about
// 14.3 calls, a list comprehension 16.3, a COUNT subquery around a WHERE 20.4,
// a node's property map inside an EXISTS pattern 24.4; it refuses past 2000.
constexpr std::uint32_t kExpressionCost = 15;
constexpr std::uint32_t kSubqueryCost = 7;
constexpr std::uint32_t kPatternCost = 3;  // a node pattern
constexpr std::uint32_t kGroupCost = 2;    // a list, map, call, CASE, comprehension
constexpr std::uint32_t kClauseCost = 3;   // a clause (CALL { } nests about 9.4 a level)
constexpr std::uint32_t kNestingBudget = 1850;
// The tree builder's expression budget (BuildContext::kMaxExprDepth), kept
// with a margin.
constexpr std::uint32_t kBuilderBudget = BuildContext::kMaxExprDepth - 8;
// The native stack the parser may use.
constexpr std::size_t kStackBudget = 384 * 1024 * kStackScale;

Box<Expr> box(Expr&& e) { return Box<Expr>(std::move(e)); }

// Replaces `e` with the operator node `Op` over `e` and `right`.
template <class Op>
void binary(Expr& e, Box<Expr>&& right) {
    e.node.emplace<Op>(Op{box(std::move(e)), std::move(right)});
}

// Replaces `e` with the one-operand node `Op` over it (the old value is moved
// out before the new one is made).
template <class Op, class... Rest>
void wrap(Expr& e, Rest&&... rest) {
    e.node.emplace<Op>(Op{box(std::move(e)), std::forward<Rest>(rest)...});
}

class Parser {
public:
    // `text` is the tree's own copy of the query (its names view it), with
    // kTextPadding NUL bytes after it.
    Parser(std::string_view text, Dialect dialect)
        : text_(text),
          dialect_(dialect),
          stack_origin_(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))),
          poll_(text.size(), kParseStep) {
        std::vector<Token>& buffer = token_buffer();
        token_count_ = tokenize(text, dialect, buffer, has_when_);
        if (token_count_ == 0) return;
        toks_ = buffer.data();
        end_ = token_count_ - 4;
    }

    bool tokenized() const { return token_count_ != 0; }
    std::uint32_t token_count() const { return token_count_; }
    bool failed() const { return failed_; }

    void statement(RegularQuery& out) {
        if (at_kw(Keyword::kw_CALL) && kind(1) != Tok::LBrace) {  // procedure calls
            decline();
            return;
        }
        regular_query(out);
        if (kind() == Tok::Semicolon) ++p_;
        if (kind() != Tok::End) decline();
        if (sub_max_ > kBuilderBudget) decline();
    }

private:
    std::string_view text_;
    Dialect dialect_;
    const Token* toks_ = nullptr;  // the thread's token buffer, unchanged while the parser runs
    std::uint32_t token_count_ = 0;
    bool failed_ = false;
    std::uint32_t end_ = 0;  // the index of the End token


    // Gives the input up: the parse runs on to the end without effect.
    void decline() {
        failed_ = true;
        p_ = end_;
    }
    std::uint32_t p_ = 0;
    std::uint32_t nesting_ = 0;
    bool has_when_ = false;
    std::uintptr_t stack_origin_;

    // Polled at each clause, pattern element and expression, by the
    // position in the tokens.
    CancelPoll poll_;
    void progress() { poll_.at(p_); }

    // False once the parser has used more than its share of the stack (it
    // may run on a worker thread with a small one).
    [[gnu::noinline]] bool stack_ok() const {
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        return here >= stack_origin_ || stack_origin_ - here <= kStackBudget;
    }
    // The builder's depth of the expression just parsed, and the deepest of
    // the expressions parsed since the enclosing subquery (or pattern) began.
    std::uint32_t d_ = 0;
    std::uint32_t sub_max_ = 0;

    bool neo4j() const { return dialect_ == Dialect::Neo4j; }

    // ---- token access ----
    // The cursor never passes the End token, and the padding after it
    // covers the lookahead (at most 3).
    const Token& tok(std::uint32_t ahead = 0) const { return toks_[p_ + ahead]; }
    Tok kind(std::uint32_t ahead = 0) const { return tok(ahead).kind; }
    bool at_kw(Keyword k, std::uint32_t ahead = 0) const {
        const Token& t = tok(ahead);
        return t.kind == Tok::Word && t.kw == k;
    }
    // Every token lies inside the text: no bounds check.
    std::string_view text_of(const Token& t) const { return std::string_view(text_.data() + t.start, t.end - t.start); }
    // Names and literal texts of the tree view the arena's copy of the query.
    AstString arena_text(std::uint32_t start, std::uint32_t end) const {
        return AstString::in_arena(std::string_view(text_.data() + start, end - start));
    }
    AstString name_of(const Token& t) const { return arena_text(t.start, t.end); }
    static SourceSpan span_of(const Token& t) { return SourceSpan{t.start, t.end}; }
    // Tokens i and i + 1 touch (no trivia between them).
    bool touching(std::uint32_t i) const { return toks_[i].end == toks_[i + 1].start; }
    // Only whitespace, at least one character, between tokens i and i + 1.
    bool whitespace_between(std::uint32_t i) const {
        const std::uint32_t a = toks_[i].end, b = toks_[i + 1].start;
        if (a == b) return false;
        for (std::uint32_t k = a; k < b; ++k)
            if (text_[k] == '/') return false;
        return true;
    }

    void expect(Tok k) {
        if (kind() != k) return decline();
        ++p_;
    }
    void expect_kw(Keyword k) {
        if (!at_kw(k)) return decline();
        ++p_;
    }
    bool accept(Tok k) {
        if (kind() != k) return false;
        ++p_;
        return true;
    }
    bool accept_kw(Keyword k) {
        if (!at_kw(k)) return false;
        ++p_;
        return true;
    }
    // An optional DISTINCT: the core grammar matches it as a prefix of any
    // word; under "neo4j" a longer word is a name.
    bool optional_distinct() {
        const Token& t = tok();
        if (t.kind != Tok::Word || t.end - t.start < 8 || !lex::begins_with_ci(text_of(t), "DISTINCT")) return false;
        if (t.kw != Keyword::kw_DISTINCT) {
            if (!neo4j()) decline();
            return false;
        }
        ++p_;
        return true;
    }

    // ---- names ----
    // rule `identifier`: a word that is no keyword, or a quoted name.
    bool is_identifier(const Token& t) const {
        return t.kind == Tok::Quoted || (t.kind == Tok::Word && !t.reserved);
    }
    // rule `variable`: under "neo4j" also any keyword but WHEN.
    bool is_variable(const Token& t) const {
        if (is_identifier(t)) return true;
        return neo4j() && t.kind == Tok::Word && t.kw != Keyword::kw_WHEN;
    }
    // label, relationship type and property key names: under "neo4j" any word.
    bool is_name(const Token& t) const { return is_identifier(t) || (neo4j() && t.kind == Tok::Word); }

    const Token& take_variable() {
        if (!is_variable(tok())) {
            decline();
            return toks_[end_];
        }
        return toks_[p_++];
    }
    const Token& take_name() {
        if (!is_name(tok())) {
            decline();
            return toks_[end_];
        }
        return toks_[p_++];
    }

    // ---- nesting ----
    class Nest {
    public:
        Nest(Parser& p, std::uint32_t cost) : p_(p), cost_(cost) {
            p_.nesting_ += cost;
            if (p_.nesting_ > kNestingBudget) p_.decline();
        }
        ~Nest() { p_.nesting_ -= cost_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
        std::uint32_t cost_;
    };
    std::uint32_t add_depth(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t s = a + b;
        if (s > kBuilderBudget) decline();
        return s;
    }
    void note(std::uint32_t depth) {
        if (depth > sub_max_) sub_max_ = depth;
    }

    // =======================================================================
    // Queries and clauses
    // =======================================================================

    // The parts below fill a node made empty by the caller: the tree is
    // built where it stays, with no node moved up through return values.
    void regular_query(RegularQuery& q) {
        single_query(q.first);
        while (at_kw(Keyword::kw_UNION)) {
            ++p_;
            UnionPart& part = q.unions.emplace_back();
            part.all = accept_kw(Keyword::kw_ALL);
            single_query(part.query);
        }
    }

    Box<RegularQuery> boxed_regular_query() {
        Nest nest(*this, kSubqueryCost);
        Box<RegularQuery> q;
        regular_query(*q);
        return q;
    }

    bool at_reading_clause() const {
        const Token& t = tok();
        if (t.kind != Tok::Word) return false;
        switch (t.kw) {
            case Keyword::kw_MATCH:
            case Keyword::kw_OPTIONAL:
            case Keyword::kw_UNWIND:
                return true;
            case Keyword::kw_CALL:
                return true;
            default:
                return false;
        }
    }
    bool at_updating_clause() const {
        const Token& t = tok();
        if (t.kind != Tok::Word) return false;
        switch (t.kw) {
            case Keyword::kw_CREATE:
            case Keyword::kw_MERGE:
            case Keyword::kw_SET:
            case Keyword::kw_REMOVE:
            case Keyword::kw_DELETE:
            case Keyword::kw_DETACH:
            case Keyword::kw_FOREACH:
                return true;
            default:
                return false;
        }
    }

    // `out` starts as a SinglePartQuery and turns into a MultiPartQuery at
    // the first WITH; the clauses go straight into the final segment's lists.
    GV_NOINLINE void single_query(SingleQuery& out) {
        auto* single = &std::get<SinglePartQuery>(out.node);  // new, so empty
        MultiPartQuery* multi = nullptr;
        AstList<ReadingClause>* reading = &single->reading_clauses;
        AstList<UpdatingClause>* updating = &single->updating_clauses;
        std::optional<ReturnClause>* ret = &single->return_clause;
        for (;;) {
            progress();
            if (at_reading_clause()) {
                if (!updating->empty()) {
                    decline();
                    break;
                }
                reading_clause(reading->emplace_back(ReadingClause::Match{}));
            } else if (at_updating_clause()) {
                updating->push_back(updating_clause());
            } else if (at_kw(Keyword::kw_WITH)) {
                AstList<ReadingClause> before_reading = std::move(*reading);
                AstList<UpdatingClause> before_updating = std::move(*updating);
                if (multi == nullptr) {
                    multi = &out.node.emplace<MultiPartQuery>();
                    reading = &multi->reading_clauses;
                    updating = &multi->updating_clauses;
                    ret = &multi->return_clause;
                }
                reading->clear();
                updating->clear();
                QueryPart& part = multi->parts.emplace_back();
                part.reading_clauses = std::move(before_reading);
                part.updating_clauses = std::move(before_updating);
                with_clause(part.with_clause);
            } else if (at_kw(Keyword::kw_RETURN)) {
                ret->emplace();
                return_clause(**ret);
                break;
            } else {
                break;
            }
        }
        if (multi == nullptr && reading->empty() && updating->empty() && !*ret) decline();
    }

    // Fills `out`, a clause just made in its list (an empty MATCH).
    GV_NOINLINE void reading_clause(ReadingClause& out) {
        Nest nest(*this, kClauseCost);
        const Token& t = tok();
        switch (t.kw) {
            case Keyword::kw_OPTIONAL:
            case Keyword::kw_MATCH: {
                auto& m = std::get<ReadingClause::Match>(out.node);
                m.optional = accept_kw(Keyword::kw_OPTIONAL);
                expect_kw(Keyword::kw_MATCH);
                pattern(m.pattern);
                if (accept_kw(Keyword::kw_WHERE)) top_expression(m.where_expr);
                return;
            }
            case Keyword::kw_UNWIND: {
                ++p_;
                Expr e = top_expression();
                expect_kw(Keyword::kw_AS);
                const Token& v = take_variable();
                out.node.emplace<ReadingClause::Unwind>(ReadingClause::Unwind{std::move(e), name_of(v), span_of(v)});
                return;
            }
            default: {  // CALL
                ++p_;
                expect(Tok::LBrace);
                Box<RegularQuery> q = boxed_regular_query();
                expect(Tok::RBrace);
                out.node.emplace<ReadingClause::CallSubquery>(ReadingClause::CallSubquery{std::move(q)});
                return;
            }
        }
    }

    GV_NOINLINE UpdatingClause updating_clause() {
        Nest nest(*this, kClauseCost);
        switch (tok().kw) {
            case Keyword::kw_CREATE:
                ++p_;
                return UpdatingClause{UpdatingClause::Create{pattern()}};
            case Keyword::kw_MERGE: {
                ++p_;
                UpdatingClause::Merge m;
                pattern_part(m.pattern_part);
                while (at_kw(Keyword::kw_ON)) {
                    ++p_;
                    const bool on_match = accept_kw(Keyword::kw_MATCH);
                    if (!on_match) expect_kw(Keyword::kw_CREATE);
                    expect_kw(Keyword::kw_SET);
                    (on_match ? m.on_match : m.on_create).push_back(set_items());
                }
                return UpdatingClause{std::move(m)};
            }
            case Keyword::kw_SET:
                ++p_;
                return UpdatingClause{UpdatingClause::Set{set_items()}};
            case Keyword::kw_REMOVE: {
                ++p_;
                UpdatingClause::Remove r;
                do r.items.push_back(remove_item());
                while (accept(Tok::Comma));
                return UpdatingClause{std::move(r)};
            }
            case Keyword::kw_DETACH:
            case Keyword::kw_DELETE: {
                UpdatingClause::Delete del;
                del.detach = accept_kw(Keyword::kw_DETACH);
                expect_kw(Keyword::kw_DELETE);
                do top_expression(del.expressions.emplace_back());
                while (accept(Tok::Comma));
                return UpdatingClause{std::move(del)};
            }
            default:  // FOREACH
                decline();
                return UpdatingClause{UpdatingClause::Create{}};
        }
    }

    // variable "." key ("." key)*, the variable already checked.
    PropertyExpr property_expression() {
        PropertyExpr out;
        const Token& v = take_variable();
        out.variable = name_of(v);
        out.variable_span = span_of(v);
        while (accept(Tok::Dot)) {
            const Token& k = take_name();
            out.keys.push_back(name_of(k));
            out.key_spans.push_back(span_of(k));
        }
        return out;
    }

    // ":" label (":" label)*
    void node_labels(AstList<AstString>& labels, AstList<SourceSpan>& spans) {
        expect(Tok::Colon);
        do {
            const Token& l = take_name();
            labels.push_back(name_of(l));
            spans.push_back(span_of(l));
        } while (accept(Tok::Colon));
    }

    GV_NOINLINE AstList<SetItem> set_items() {
        AstList<SetItem> out;
        do {
            if (!is_variable(tok())) {
                decline();
                break;
            }
            const Token& v = tok();
            switch (kind(1)) {
                case Tok::Dot: {
                    PropertyExpr prop = property_expression();
                    expect(Tok::Eq);
                    out.push_back(SetItem{SetItem::Property{std::move(prop), top_expression()}});
                    break;
                }
                case Tok::Eq:
                    p_ += 2;
                    out.push_back(SetItem{SetItem::ReplaceProperties{name_of(v), top_expression(), span_of(v)}});
                    break;
                case Tok::Plus:
                    if (kind(2) != Tok::Eq || !touching(p_ + 1)) {
                        decline();
                        break;
                    }
                    p_ += 3;
                    out.push_back(SetItem{SetItem::MergeProperties{name_of(v), top_expression(), span_of(v)}});
                    break;
                case Tok::Colon: {
                    ++p_;
                    SetItem::Labels labels{name_of(v), {}, span_of(v), {}};
                    node_labels(labels.labels, labels.label_spans);
                    out.push_back(SetItem{std::move(labels)});
                    break;
                }
                default:
                    decline();
            }
        } while (accept(Tok::Comma));
        return out;
    }

    RemoveItem remove_item() {
        if (!is_variable(tok())) {
            decline();
            return RemoveItem{RemoveItem::Property{}};
        }
        if (kind(1) == Tok::Colon) {
            const Token& v = toks_[p_++];
            RemoveItem::Labels labels{name_of(v), {}, span_of(v), {}};
            node_labels(labels.labels, labels.label_spans);
            return RemoveItem{std::move(labels)};
        }
        if (kind(1) != Tok::Dot) {
            decline();
            return RemoveItem{RemoveItem::Property{}};
        }
        return RemoveItem{RemoveItem::Property{property_expression()}};
    }

    template <class Clause>
    GV_NOINLINE void return_body(Clause& out) {
        if (accept(Tok::Star)) {
            // "*": no items
        } else {
            out.items.reserve(4);  // room for most projections at once (a move per growth is an expression's)
            do {
                ReturnItem& item = out.items.emplace_back();
                top_expression(item.expression);
                if (accept_kw(Keyword::kw_AS)) {
                    const Token& a = take_variable();
                    item.alias = name_of(a);
                    item.alias_span = span_of(a);
                }
            } while (accept(Tok::Comma));
        }
        if (at_kw(Keyword::kw_ORDER)) {
            ++p_;
            expect_kw(Keyword::kw_BY);
            AstList<SortItem> items;
            do {
                SortItem& s = items.emplace_back();
                top_expression(s.expression);
                const Token& t = tok();
                if (t.kind == Tok::Word) {
                    switch (t.kw) {
                        case Keyword::kw_DESC:
                        case Keyword::kw_DESCENDING:
                            s.descending = true;
                            ++p_;
                            break;
                        case Keyword::kw_ASC:
                        case Keyword::kw_ASCENDING:
                            ++p_;
                            break;
                        default:
                            // A word that only begins with a direction would
                            // read as the direction and a rest.
                            if (lex::begins_with_ci(text_of(t), "ASC") || lex::begins_with_ci(text_of(t), "DESC"))
                                decline();
                    }
                }
            } while (accept(Tok::Comma));
            out.order_by = std::move(items);
        }
        if (accept_kw(Keyword::kw_SKIP)) top_expression(out.skip);
        if (accept_kw(Keyword::kw_LIMIT)) top_expression(out.limit);
    }

    GV_NOINLINE void with_clause(WithClause& with) {
        ++p_;
        with.distinct = optional_distinct();
        return_body(with);
        if (accept_kw(Keyword::kw_WHERE)) top_expression(with.where_expr);
    }

    GV_NOINLINE void return_clause(ReturnClause& ret) {
        ++p_;
        ret.distinct = optional_distinct();
        return_body(ret);
    }

    // =======================================================================
    // Patterns
    // =======================================================================

    Pattern pattern() {
        Pattern out;
        pattern(out);
        return out;
    }
    void pattern(Pattern& out) {
        do pattern_part(out.emplace_back());
        while (accept(Tok::Comma));
    }

    void pattern_part(PatternPart& out) {
        if (is_variable(tok()) && kind(1) == Tok::Eq) {
            out.variable = name_of(tok());
            out.variable_span = span_of(tok());
            p_ += 2;
        }
        pattern_element(out.element);
    }

    void pattern_element(PatternElement& out) {
        if (kind() != Tok::LParen) {  // shortestPath(...) and the like
            decline();
            return;
        }
        node_pattern(out.start);
        while (kind() == Tok::Minus || kind() == Tok::Lt) {
            progress();
            if (out.chain.empty()) out.chain.reserve(2);  // most chains have one or two steps
            PatternStep& step = out.chain.emplace_back();
            relationship_pattern(step.relationship);
            node_pattern(step.node);
        }
    }

    MapOrParam properties() {
        if (kind() == Tok::Param) {
            const Token& t = toks_[p_++];
            return MapOrParam{MapOrParam::Param{arena_text(t.start + 1, t.end)}};
        }
        PropertyMap entries = map_literal();
        note(d_);
        return MapOrParam{MapOrParam::Map{std::move(entries)}};
    }

    GV_NOINLINE void node_pattern(NodePattern& out) {
        Nest nest(*this, kPatternCost);
        expect(Tok::LParen);
        if (is_variable(tok())) {
            out.variable = name_of(tok());
            out.variable_span = span_of(tok());
            ++p_;
        }
        if (kind() == Tok::Colon) {
            ++p_;
            for (;;) {
                const Token& l = take_name();
                out.labels.push_back(name_of(l));
                out.label_spans.push_back(span_of(l));
                const Tok k = kind();
                if (k == Tok::Colon) {
                    ++p_;
                } else if (neo4j() && (k == Tok::Pipe || k == Tok::Amp)) {
                    ++p_;
                    accept(Tok::Colon);
                } else {
                    break;
                }
                if (neo4j() && kind() == Tok::Colon) {  // "::" and the like
                    decline();
                    break;
                }
            }
        }
        if (kind() == Tok::LBrace || kind() == Tok::Param) out.properties = properties();
        expect(Tok::RParen);
    }

    GV_NOINLINE void relationship_pattern(RelationshipPattern& out) {
        const std::uint32_t base = tok().start;
        const bool has_left = accept(Tok::Lt);
        if (kind() != Tok::Minus) {
            decline();
            return;
        }
        const std::uint32_t first_dash = p_++;
        const std::uint32_t after_dash = toks_[first_dash].end;
        out.left_arrow = SourceSpan{base, after_dash};
        std::uint32_t last_dash;
        const bool bracket = kind() == Tok::LBracket;
        if (bracket) {
            ++p_;
            if (is_variable(tok())) {
                out.variable = name_of(tok());
                out.variable_span = span_of(tok());
                ++p_;
            }
            if (accept(Tok::Colon)) {
                for (;;) {
                    const Token& t = take_name();
                    out.rel_types.push_back(name_of(t));
                    out.rel_type_spans.push_back(span_of(t));
                    if (!accept(Tok::Pipe)) break;
                    accept(Tok::Colon);
                }
            }
            if (kind() == Tok::Star) out.var_length = range_literal();
            if (kind() == Tok::LBrace || kind() == Tok::Param) out.properties = properties();
            expect(Tok::RBracket);
            if (kind() != Tok::Minus) {
                decline();
                return;
            }
            last_dash = p_++;
        } else if (kind() == Tok::Minus && touching(first_dash)) {
            last_dash = p_++;
        } else {
            decline();
            return;
        }
        std::uint32_t arrow_end = toks_[last_dash].end;
        const bool head = accept(Tok::Gt);
        if (head) arrow_end = toks_[p_ - 1].end;
        out.right_arrow = SourceSpan{bracket ? toks_[last_dash].start : after_dash, arrow_end};
        out.direction = has_left ? Direction::Incoming : head ? Direction::Outgoing : Direction::Undirected;
        if (kind() != Tok::LParen) decline();  // path quantifiers and the like
    }

    // "*" [int [".." [int]]] | "*" ".." [int] under "neo4j". Bounds with a
    // comment or in hex or octal are left to the grammar.
    VarLength range_literal() {
        const std::uint32_t star = p_++;
        auto plain_int = [&](const Token& t) {
            const std::string_view s = text_of(t);
            return t.kind == Tok::Int && s.size() > 0 && !(s.size() > 1 && (s[1] == 'x' || s[1] == 'o'));
        };
        auto dots = [&] { return kind() == Tok::Dot && kind(1) == Tok::Dot && touching(p_); };
        VarLength out;
        bool had_low = false;
        if (tok().kind == Tok::Int) {
            if (!plain_int(tok())) {
                decline();
                return out;
            }
            out.min = read_int64(text_of(tok()));
            ++p_;
            had_low = true;
        } else if (!(neo4j() && dots())) {
            return out;
        }
        if (dots()) {
            p_ += 2;
            if (kind() == Tok::Int) {
                if (!plain_int(tok())) {
                    decline();
                    return out;
                }
                out.max = read_int64(text_of(tok()));
                ++p_;
            }
        } else if (had_low) {
            out.max = out.min;
        }
        for (std::uint32_t i = star; i + 1 < p_; ++i)
            if (toks_[i].end != toks_[i + 1].start && !whitespace_between(i)) decline();
        return out;
    }

    // =======================================================================
    // Expressions
    // =======================================================================

    // The expression parsers build into `out`, a node made by the caller
    // where the expression stays; the forms returning a value are for the
    // places that make the value first.

    // An expression at the top of a clause: its builder depth counts from 0.
    void top_expression(Expr& out) {
        expression(out);
        note(d_);
    }
    Expr top_expression() {
        Expr e;
        top_expression(e);
        return e;
    }
    template <class T>
    void top_expression(std::optional<T>& out) {
        top_expression(out.emplace());
    }

    GV_NOINLINE void expression(Expr& out) {
        Nest nest(*this, kExpressionCost);
        if (!stack_ok()) {
            decline();
            return;
        }
        binary_expr(Level::Or, out);
    }
    Expr expression() {
        Expr e;
        expression(e);
        return e;
    }
    Box<Expr> boxed_expression() {
        Box<Expr> e;
        expression(*e);
        return e;
    }

    using Make = void (*)(Expr&, Box<Expr>&&);

    // The binary operator levels, loosest first; NOT stands between AND and
    // the comparisons. Every level folds from the left.
    enum class Level : std::uint8_t { Or, Xor, And, Not, Comparison, AddSub, MulDiv, Mod, Power, None };

    // The operator at the cursor: its level and the node it makes, without
    // moving (the comparison words are checked here, and taken by take_op).
    struct Op {
        Level level = Level::None;
        Make make = nullptr;
        std::uint8_t tokens = 0;
    };
    Op peek_op() {
        const Token& t = tok();
        switch (t.kind) {
            case Tok::Plus: return {Level::AddSub, &binary<Expr::Add>, 1};
            case Tok::Minus: return {Level::AddSub, &binary<Expr::Sub>, 1};
            case Tok::Star: return {Level::MulDiv, &binary<Expr::Mul>, 1};
            case Tok::Slash: return {Level::MulDiv, &binary<Expr::Div>, 1};
            case Tok::Percent: return {Level::Mod, &binary<Expr::Mod>, 1};
            case Tok::Caret: return {Level::Power, &binary<Expr::Pow>, 1};
            case Tok::Eq:
                if (kind(1) == Tok::Tilde && touching(p_)) return {Level::Comparison, &binary<Expr::RegexMatch>, 2};
                return {Level::Comparison, &binary<Expr::Eq>, 1};
            case Tok::Lt:
                if (touching(p_) && kind(1) == Tok::Eq) return {Level::Comparison, &binary<Expr::Lte>, 2};
                if (touching(p_) && kind(1) == Tok::Gt) return {Level::Comparison, &binary<Expr::Neq>, 2};
                return {Level::Comparison, &binary<Expr::Lt>, 1};
            case Tok::Gt:
                if (touching(p_) && kind(1) == Tok::Eq) return {Level::Comparison, &binary<Expr::Gte>, 2};
                return {Level::Comparison, &binary<Expr::Gt>, 1};
            case Tok::Word: {
                Op op;
                switch (t.kw) {
                    case Keyword::kw_OR: return {Level::Or, &binary<Expr::Or>, 1};
                    case Keyword::kw_XOR: return {Level::Xor, &binary<Expr::Xor>, 1};
                    case Keyword::kw_AND: return {Level::And, &binary<Expr::And>, 1};
                    case Keyword::kw_IN: op = {Level::Comparison, &binary<Expr::In>, 1}; break;
                    case Keyword::kw_CONTAINS: op = {Level::Comparison, &binary<Expr::Contains>, 1}; break;
                    case Keyword::kw_STARTS: op = {Level::Comparison, &binary<Expr::StartsWith>, 2}; break;
                    case Keyword::kw_ENDS: op = {Level::Comparison, &binary<Expr::EndsWith>, 2}; break;
                    default: return {};
                }
                if (op.tokens == 2 && !at_kw(Keyword::kw_WITH, 1)) {
                    decline();
                    return {};
                }
                // Under "core" the word boundary after the operator is
                // checked past the trivia: a word or a number next fails it.
                const Tok next = kind(op.tokens);
                if (!neo4j() && (next == Tok::Word || next == Tok::Int)) {
                    decline();
                    return {};
                }
                return op;
            }
            default:
                return {};
        }
    }

    // Precedence climbing over the levels from `min` on. The builder's
    // depth of a chain of k operands at one level is (k - 1) plus its
    // deepest operand; `chain_level`, `links` and `deepest` follow the chain
    // that `acc` heads.
    GV_NOINLINE void binary_expr(Level min, Expr& acc) {
        progress();
        Level chain_level = Level::None;
        std::uint32_t links = 0, deepest = 0;
        if (min <= Level::Not && at_kw(Keyword::kw_NOT)) {
            std::uint32_t nots = 0;
            while (accept_kw(Keyword::kw_NOT))
                if (++nots > kBuilderBudget) decline();
            binary_expr(Level::Comparison, acc);
            for (std::uint32_t i = 0; i < nots; ++i) wrap<Expr::Not>(acc);
            d_ = add_depth(d_, nots);
        } else {
            unary_expr(acc);
        }
        for (;;) {
            const Op op = peek_op();
            if (op.level == Level::None || op.level < min) break;
            p_ += op.tokens;
            const std::uint32_t left = d_;
            const auto next = static_cast<Level>(static_cast<std::uint8_t>(op.level) + 1);
            Box<Expr> rhs;
            binary_expr(next, *rhs);
            if (op.level == chain_level) {
                ++links;
                if (d_ > deepest) deepest = d_;
            } else {
                chain_level = op.level;
                links = 1;
                deepest = left > d_ ? left : d_;
            }
            if (links > kBuilderBudget) decline();
            op.make(acc, std::move(rhs));
            d_ = add_depth(deepest, links);
        }
    }
    GV_NOINLINE void unary_expr(Expr& out) {
        if (accept(Tok::Minus)) {
            Box<Expr> e;
            postfix_expr(*e);
            d_ = add_depth(d_, 1);
            out.node.emplace<Expr::Neg>(Expr::Neg{std::move(e)});
            return;
        }
        postfix_expr(out);
    }

    GV_NOINLINE void postfix_expr(Expr& acc) {
        bool parenthesized = false;
        atom(acc, parenthesized);
        std::uint32_t deepest = add_depth(d_, 1);  // the atom's own level
        const std::uint32_t bare = parenthesized ? d_ : deepest;
        std::uint32_t ops = 0;
        for (;;) {
            const Token& t = tok();
            if (t.kind == Tok::Dot && is_name(tok(1))) {
                ++p_;
                const Token& k = take_name();
                wrap<Expr::Property>(acc, name_of(k), span_of(k));
            } else if (t.kind == Tok::LBracket) {
                subscript_or_slice(acc, deepest);
            } else if (t.kind == Tok::Word && t.kw == Keyword::kw_IS) {
                null_check(acc);
            } else if (t.kind == Tok::Colon && neo4j()) {
                if (kind(1) == Tok::Colon && touching(p_)) {  // x :: TYPE
                    decline();
                    break;
                }
                wrap<Expr::LabelCheck>(acc, AstList<AstString>{}, AstList<SourceSpan>{});
                auto& check = std::get<Expr::LabelCheck>(acc.node);
                node_labels(check.labels, check.label_spans);
            } else {
                break;
            }
            if (++ops > kBuilderBudget) decline();
        }
        d_ = ops == 0 ? bare : add_depth(deepest, ops);
    }

    GV_NOINLINE void null_check(Expr& target) {
        // IS NULL / IS NOT NULL, whitespace (no comment) between the words.
        if (at_kw(Keyword::kw_NULL, 1) && whitespace_between(p_)) {
            p_ += 2;
            wrap<Expr::IsNull>(target);
            return;
        }
        if (at_kw(Keyword::kw_NOT, 1) && at_kw(Keyword::kw_NULL, 2) && whitespace_between(p_) &&
            whitespace_between(p_ + 1)) {
            p_ += 3;
            wrap<Expr::IsNotNull>(target);
            return;
        }
        decline();
    }

    bool at_dots() const { return kind() == Tok::Dot && kind(1) == Tok::Dot && touching(p_); }

    // "[" expr "]" or "[" [expr] ".." [expr] "]"; `deepest` takes the depth
    // of the bounds.
    GV_NOINLINE void subscript_or_slice(Expr& target, std::uint32_t& deepest) {
        ++p_;
        std::optional<Box<Expr>> start;
        if (!at_dots()) {
            Box<Expr> index = boxed_expression();
            if (d_ > deepest) deepest = d_;
            if (accept(Tok::RBracket)) {
                wrap<Expr::Subscript>(target, std::move(index));
                return;
            }
            start = std::move(index);
        }
        if (!at_dots()) {
            decline();
            return;
        }
        p_ += 2;
        std::optional<Box<Expr>> end;
        if (kind() != Tok::RBracket) {
            end = boxed_expression();
            if (d_ > deepest) deepest = d_;
        }
        expect(Tok::RBracket);
        wrap<Expr::Slice>(target, std::move(start), std::move(end));
    }

    // Moves to the token that begins at byte `end` (a literal read from the
    // text ends there), or declines when no token does.
    void resync(std::int64_t end) {
        while (tok().kind != Tok::End && tok().end <= end) ++p_;
        if (toks_[p_ - 1].end != end || tok().start < end) decline();
    }

    static bool starts_ci(std::string_view s, std::string_view prefix) {
        return s.size() >= prefix.size() && lex::begins_with_ci(s, prefix);
    }

    // One atom; d_ is set to the depth of what it holds (below its own level).
    GV_NOINLINE void atom(Expr& out, bool& parenthesized) {
        const Token& t = tok();
        const char* d = text_.data();
        const auto n = static_cast<std::uint32_t>(text_.size());
        d_ = 0;
        switch (t.kind) {
            case Tok::Int: {
                std::int64_t e = lex::scan_float_literal(d, t.start, n, dialect_);
                if (e < 0 && neo4j()) e = lex::scan_neo4j_float_literal(d, t.start, n);
                if (e >= 0) {
                    const std::string_view s = text_.substr(t.start, static_cast<std::size_t>(e) - t.start);
                    resync(e);
                    out = float_literal_value(s);
                    return;
                }
                ++p_;
                out = integer_literal_value(text_of(t));
                std::get<Expr::Integer>(out.node).span = span_of(t);
                return;
            }
            case Tok::Dot: {
                const std::int64_t e = neo4j() ? lex::scan_neo4j_float_literal(d, t.start, n) : -1;
                if (e < 0) {
                    decline();
                    return;
                }
                const std::string_view s = text_.substr(t.start, static_cast<std::size_t>(e) - t.start);
                resync(e);
                out = float_literal_value(s);
                return;
            }
            case Tok::String: {
                ++p_;
                out.node.emplace<Expr::String>(Expr::String{arena_text(t.start + 1, t.end - 1)});
                return;
            }
            case Tok::Param:
                ++p_;
                out.node.emplace<Expr::Parameter>(Expr::Parameter{arena_text(t.start + 1, t.end)});
                return;
            case Tok::LBracket:
                out = bracket_atom();
                return;
            case Tok::LBrace: {
                PropertyMap entries = map_literal();
                out.node.emplace<Expr::Map>(Expr::Map{std::move(entries)});
                return;
            }
            case Tok::LParen:
                out = paren_atom(parenthesized);
                return;
            case Tok::Word:
                return word_atom(out);
            case Tok::Quoted:
                if (kind(1) == Tok::Dot || kind(1) == Tok::LBrace) {
                    // `ns`.f(...) is a call; `n`.key a lookup.
                    if (const std::int64_t e = function_name_end(); e >= 0) return function_call(out, e);
                }
                return variable_atom(out);
            default:
                decline();
                return;
        }
    }

    void variable_atom(Expr& out) {
        const Token& v = tok();
        if (!is_variable(v) || kind(1) == Tok::LBrace) {  // map projections
            decline();
            return;
        }
        ++p_;
        out.node.emplace<Expr::Variable>(Expr::Variable{name_of(v), span_of(v)});
    }

    // The end of the function name at the current token when a call follows:
    // the name as rule `function_name` scans it, ending where a token ends,
    // with "(" next. Else -1.
    std::int64_t function_name_end() {
        // A call needs "(" after words joined by touching dots.
        std::uint32_t j = p_;
        while (toks_[j + 1].kind == Tok::Dot && touching(j) && touching(j + 1) &&
               (toks_[j + 2].kind == Tok::Word || toks_[j + 2].kind == Tok::Quoted))
            j += 2;
        if (toks_[j + 1].kind != Tok::LParen) return -1;
        // One word before the "(": no namespace can begin it (no "." follows
        // the word), so the name is the word itself unless it is one of the
        // special calls.
        if (j == p_ && tok().kind == Tok::Word) {
            if (neo4j() && lex::is_special_call_word(text_.data(), tok().start, static_cast<std::uint32_t>(text_.size())))
                return -1;
            return tok().end;
        }
        const std::int64_t e =
            lex::scan_function_name(text_.data(), tok().start, static_cast<std::uint32_t>(text_.size()), dialect_);
        if (e < 0) return -1;
        std::uint32_t i = p_;
        while (toks_[i].end < e) ++i;
        if (toks_[i].end != e || toks_[i + 1].kind != Tok::LParen) return -1;
        return e;
    }

    // A call whose name ends at byte `e` (function_name_end()).
    GV_NOINLINE void function_call(Expr& out, std::int64_t e) {
        auto& call = out.node.emplace<Expr::FunctionCall>();
        const std::uint32_t start = tok().start;
        call.name = arena_text(start, static_cast<std::uint32_t>(e));
        call.name_span = SourceSpan{start, static_cast<std::uint32_t>(e)};
        resync(e);
        expect(Tok::LParen);
        Nest nest(*this, kGroupCost);
        call.distinct = optional_distinct();
        std::uint32_t deepest = 0;
        if (kind() != Tok::RParen) {
            call.args.reserve(2);  // most calls take one or two
            do {
                expression(call.args.emplace_back());
                if (d_ > deepest) deepest = d_;
            } while (accept(Tok::Comma));
        }
        expect(Tok::RParen);
        d_ = deepest;
    }

    GV_NOINLINE void word_atom(Expr& out) {
        const Token& t = tok();
        const std::string_view w = text_of(t);
        const char first = lex::ascii_lower(w[0]);
        if (first != 't' && first != 'f' && first != 'n' && first != 'c' && first != 'r' && first != 's' &&
            first != 'a' && first != 'e')
            return call_or_variable(out);
        // Literal words, and CASE: the core grammar takes them as a prefix of
        // any word; under "neo4j" a longer word is a name.
        const bool literal_words = !neo4j() || t.kw == Keyword::kw_TRUE || t.kw == Keyword::kw_FALSE ||
                                   t.kw == Keyword::kw_NULL || t.kw == Keyword::kw_CASE;
        if (literal_words && (starts_ci(w, "TRUE") || starts_ci(w, "FALSE"))) {
            if (t.kw != Keyword::kw_TRUE && t.kw != Keyword::kw_FALSE) {
                decline();
                return;
            }
            ++p_;
            out.node.emplace<Expr::Boolean>(Expr::Boolean{t.kw == Keyword::kw_TRUE});
            return;
        }
        if (literal_words && starts_ci(w, "NULL")) {
            if (t.kw != Keyword::kw_NULL) {
                decline();
                return;
            }
            ++p_;
            out.node.emplace<Expr::Null>(Expr::Null{});
            return;
        }
        if (literal_words && starts_ci(w, "CASE")) {
            if (t.kw == Keyword::kw_CASE) {
                out = case_expression();
                return;
            }
            // "caseX ... WHEN" could read as CASE X WHEN.
            if (has_when_) {
                decline();
                return;
            }
        }
        for (std::string_view special : lex::kSpecialCalls)
            if (w.size() == special.size() && lex::begins_with_ci(w, special)) {
                decline();
                return;
            }
        const Tok next = kind(1);
        switch (t.kw) {
            case Keyword::kw_ALL:
            case Keyword::kw_ANY:
            case Keyword::kw_NONE:
            case Keyword::kw_SINGLE:
                if (next == Tok::LParen) {
                    out = quantifier(t.kw);
                    return;
                }
                break;
            case Keyword::kw_EXISTS:
                if (next == Tok::LBrace) {
                    out = exists_subquery();
                    return;
                }
                break;
            case Keyword::kw_COUNT:
                if (next == Tok::LBrace) {
                    p_ += 2;
                    out = query_subquery<Expr::CountSubquery>(true);
                    return;
                }
                if (next == Tok::LParen && kind(2) == Tok::Star && kind(3) == Tok::RParen) {
                    p_ += 4;
                    out.node.emplace<Expr::CountStar>(Expr::CountStar{});
                    return;
                }
                break;
            default:
                if (next == Tok::LBrace && w.size() == 7 && lex::begins_with_ci(w, "COLLECT")) {
                    p_ += 2;
                    out = query_subquery<Expr::CollectSubquery>(false);
                    return;
                }
                break;
        }
        return call_or_variable(out);
    }

    // A word at an atom that begins no special form: a call or a variable.
    void call_or_variable(Expr& out) {
        const Tok next = kind(1);
        if (next == Tok::LParen || next == Tok::Dot) {
            if (const std::int64_t e = function_name_end(); e >= 0) return function_call(out, e);
        }
        return variable_atom(out);
    }

    GV_NOINLINE Expr case_expression() {
        ++p_;
        Nest nest(*this, kGroupCost);
        Expr::Case out;
        std::uint32_t deepest = 0;
        auto sub = [&] {
            Expr e = expression();
            if (d_ > deepest) deepest = d_;
            return e;
        };
        if (!at_kw(Keyword::kw_WHEN)) out.subject = box(sub());
        if (!at_kw(Keyword::kw_WHEN)) decline();
        while (accept_kw(Keyword::kw_WHEN)) {
            Expr when = sub();
            expect_kw(Keyword::kw_THEN);
            out.alternatives.push_back(CaseAlternative{std::move(when), sub()});
        }
        if (accept_kw(Keyword::kw_ELSE)) out.else_expr = box(sub());
        expect_kw(Keyword::kw_END);
        d_ = deepest;
        return Expr{std::move(out)};
    }

    // quantifier "(" variable IN expression [WHERE expression] ")"
    GV_NOINLINE Expr quantifier(Keyword kw) {
        p_ += 2;
        Nest nest(*this, kGroupCost);
        const Token& v = take_variable();
        expect_kw(Keyword::kw_IN);
        Expr list = expression();
        std::uint32_t deepest = d_;
        std::optional<Box<Expr>> predicate;
        if (accept_kw(Keyword::kw_WHERE)) {
            predicate = boxed_expression();
            if (d_ > deepest) deepest = d_;
        }
        expect(Tok::RParen);
        d_ = deepest;
        auto make = [&]<class Q>() {
            return Expr{Q{name_of(v), box(std::move(list)), std::move(predicate), span_of(v)}};
        };
        switch (kw) {
            case Keyword::kw_ALL: return make.template operator()<Expr::All>();
            case Keyword::kw_ANY: return make.template operator()<Expr::Any>();
            case Keyword::kw_NONE: return make.template operator()<Expr::None>();
            default: return make.template operator()<Expr::Single>();
        }
    }

    bool at_clause_start() const { return at_reading_clause() || at_updating_clause() || at_kw(Keyword::kw_WITH) || at_kw(Keyword::kw_RETURN); }

    // The depth of the expressions inside a nested query or pattern: they
    // count on from the atom that holds them.
    template <class F>
    auto nested_scope(F f) {
        const std::uint32_t saved = sub_max_;
        sub_max_ = 0;
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            d_ = sub_max_;
            sub_max_ = saved;
        } else {
            auto out = f();
            d_ = sub_max_;
            sub_max_ = saved;
            return out;
        }
    }

    // The short form "pattern [WHERE expression]" as the query it stands for.
    GV_NOINLINE Box<RegularQuery> pattern_query(bool with_where) {
        Nest nest(*this, kSubqueryCost);
        ReadingClause::Match match{false, pattern(), std::nullopt, true};
        if (with_where && accept_kw(Keyword::kw_WHERE)) top_expression(match.where_expr);
        SinglePartQuery single;
        single.reading_clauses.push_back(ReadingClause{std::move(match)});
        return Box<RegularQuery>(RegularQuery{SingleQuery{std::move(single)}, {}});
    }

    // COUNT { ... } (short form under "neo4j") or COLLECT { query }, the "{" taken.
    template <class Sub>
    GV_NOINLINE Expr query_subquery(bool short_form) {
        Box<RegularQuery> q = nested_scope([&] {
            if (at_clause_start()) return boxed_regular_query();
            if (!short_form || !neo4j()) {
                decline();
                return Box<RegularQuery>();
            }
            return pattern_query(true);
        });
        expect(Tok::RBrace);
        return Expr{Sub{std::move(q)}};
    }

    GV_NOINLINE Expr exists_subquery() {
        p_ += 2;
        Expr out = nested_scope([&] {
            if (at_clause_start()) {
                if (!neo4j()) {
                    decline();
                    return Expr{};
                }
                return Expr{Expr::Exists{ExistsSubquery{boxed_regular_query()}}};
            }
            Nest nest(*this, kSubqueryCost);
            Pattern pat = pattern();
            if (neo4j() && at_kw(Keyword::kw_WHERE)) {
                ++p_;
                ReadingClause::Match match{false, std::move(pat), top_expression(), true};
                SinglePartQuery single;
                single.reading_clauses.push_back(ReadingClause{std::move(match)});
                return Expr{Expr::Exists{ExistsSubquery{Box<RegularQuery>(RegularQuery{SingleQuery{std::move(single)}, {}})}}};
            }
            return Expr{Expr::Exists{ExistsSubquery{std::move(pat)}}};
        });
        expect(Tok::RBrace);
        return out;
    }

    // "{" [key ":" expression ("," key ":" expression)*] "}": each key once,
    // at its first place, with its last value.
    GV_NOINLINE PropertyMap map_literal() {
        Nest nest(*this, kGroupCost);
        expect(Tok::LBrace);
        PropertyMap entries;
        std::optional<std::unordered_map<std::string_view, std::size_t>> position;  // past 16 keys
        std::uint32_t deepest = 0;
        if (kind() != Tok::RBrace) {
            do {
                const Token& k = take_name();
                expect(Tok::Colon);
                Expr value = expression();
                if (d_ > deepest) deepest = d_;
                const std::string_view key = text_of(k);
                std::size_t found = entries.size();
                if (entries.size() < 16) {
                    for (std::size_t i = 0; i < entries.size(); ++i)
                        if (entries[i].key == key) found = i;
                } else {
                    if (!position) {
                        position.emplace();
                        for (std::size_t i = 0; i < entries.size(); ++i)
                            position->emplace(text_.substr(entries[i].key_span.start, entries[i].key_span.size()), i);
                    }
                    if (auto it = position->find(key); it != position->end()) found = it->second;
                }
                if (found < entries.size()) {
                    entries[found].value = std::move(value);
                } else {
                    entries.push_back(MapEntry{name_of(k), std::move(value), span_of(k)});
                    if (position) position->emplace(key, entries.size() - 1);
                }
            } while (accept(Tok::Comma));
        }
        expect(Tok::RBrace);
        d_ = deepest;
        return entries;
    }

    // "[": a list literal, a list comprehension or a pattern comprehension,
    // told apart by what stands at the top level between the brackets.
    GV_NOINLINE Expr bracket_atom() {
        const std::uint32_t open = p_;
        const std::uint32_t close = toks_[open].match;
        bool pipe = false, where = false;
        for (std::uint32_t i = open + 1; i < close; ++i) {
            const Token& t = toks_[i];
            if (t.kind == Tok::LParen || t.kind == Tok::LBracket || t.kind == Tok::LBrace) {
                i = t.match;
            } else if (t.kind == Tok::Pipe) {
                pipe = true;
            } else if (t.kind == Tok::Word && t.kw == Keyword::kw_WHERE) {
                where = true;
            }
        }
        const bool var_in = is_variable(tok(1)) && at_kw(Keyword::kw_IN, 2);
        // Under "core" a list literal comes first: [x IN [1]] is a list
        // holding x IN [1], unless IN fails as an operator (a word or a number
        // after it) or a "|" or WHERE follows.
        const bool in_fails = kind(3) == Tok::Word || kind(3) == Tok::Int;
        if (var_in && (neo4j() || pipe || where || in_fails)) return list_comprehension();
        if (pipe) {
            if (kind(1) == Tok::LParen) return pattern_comprehension(false);
            if (neo4j() && is_variable(tok(1)) && kind(2) == Tok::Eq) return pattern_comprehension(true);
            decline();
            return Expr{};
        }
        Nest nest(*this, kGroupCost);
        ++p_;
        Expr::List list;
        std::uint32_t deepest = 0;
        if (kind() != Tok::RBracket) {
            do {
                expression(list.items.emplace_back());
                if (d_ > deepest) deepest = d_;
            } while (accept(Tok::Comma));
        }
        expect(Tok::RBracket);
        d_ = deepest;
        return Expr{std::move(list)};
    }

    GV_NOINLINE Expr list_comprehension() {
        ++p_;
        Nest nest(*this, kGroupCost);
        const Token& v = take_variable();
        expect_kw(Keyword::kw_IN);
        Expr list = expression();
        std::uint32_t deepest = d_;
        std::optional<Box<Expr>> predicate, projection;
        if (accept_kw(Keyword::kw_WHERE)) {
            predicate = boxed_expression();
            if (d_ > deepest) deepest = d_;
        }
        if (accept(Tok::Pipe)) {
            projection = boxed_expression();
            if (d_ > deepest) deepest = d_;
        }
        expect(Tok::RBracket);
        d_ = deepest;
        return Expr{Expr::ListComprehension{name_of(v), box(std::move(list)), std::move(predicate),
                                            std::move(projection), span_of(v)}};
    }

    GV_NOINLINE Expr pattern_comprehension(bool named) {
        ++p_;
        Nest nest(*this, kGroupCost);
        Expr::PatternComprehension out;
        if (named) {
            out.variable = name_of(tok());
            out.variable_span = span_of(tok());
            p_ += 2;
        }
        std::uint32_t deepest = 0;
        nested_scope([&] { pattern_element(*out.pattern); });
        deepest = d_;
        if (accept_kw(Keyword::kw_WHERE)) {
            out.predicate = boxed_expression();
            if (d_ > deepest) deepest = d_;
        }
        expect(Tok::Pipe);
        out.projection = boxed_expression();
        if (d_ > deepest) deepest = d_;
        expect(Tok::RBracket);
        d_ = deepest;
        return Expr{std::move(out)};
    }

    // "(": a parenthesized expression, or under "neo4j" a pattern with a
    // relationship (the grammar tries that first).
    GV_NOINLINE Expr paren_atom(bool& parenthesized) {
        if (neo4j() && may_be_pattern(p_)) {
            Pattern pat;
            PatternElement& element = pat.emplace_back().element;
            nested_scope([&] { pattern_element(element); });
            if (element.chain.empty()) {
                decline();
                return Expr{};
            }
            return Expr{Expr::Exists{ExistsSubquery{std::move(pat)}, true}};
        }
        ++p_;
        Expr e = expression();
        expect(Tok::RParen);
        parenthesized = true;
        return e;
    }

    // The shape of the grammar's node_pattern at token i, nested brackets
    // skipped: the index after its ")", or 0 when node_pattern fails there.
    std::uint32_t node_shape(std::uint32_t i) const {
        if (toks_[i].kind != Tok::LParen) return 0;
        const std::uint32_t close = toks_[i].match;
        std::uint32_t j = i + 1;
        if (is_variable(toks_[j])) ++j;
        if (toks_[j].kind == Tok::Colon) {
            ++j;
            if (!is_name(toks_[j])) return 0;
            ++j;
            for (;;) {
                const Tok k = toks_[j].kind;
                if (!(k == Tok::Colon || (neo4j() && (k == Tok::Pipe || k == Tok::Amp)))) break;
                ++j;
                if (neo4j() && toks_[j].kind == Tok::Colon) ++j;
                if (!is_name(toks_[j])) return 0;
                ++j;
            }
        }
        if (toks_[j].kind == Tok::LBrace)
            j = toks_[j].match + 1;
        else if (toks_[j].kind == Tok::Param)
            ++j;
        return j == close ? close + 1 : 0;
    }
    bool dots_at(std::uint32_t i) const {
        return toks_[i].kind == Tok::Dot && toks_[i + 1].kind == Tok::Dot && touching(i);
    }
    // False when the grammar's pattern_expression certainly fails at the
    // "(" at token i: no node pattern, no relationship pattern after it, or
    // no node pattern after that. True when it may succeed.
    bool may_be_pattern(std::uint32_t i) const {
        std::uint32_t k = node_shape(i);
        if (k == 0) return false;
        if (toks_[k].kind == Tok::Lt) ++k;
        if (toks_[k].kind != Tok::Minus) return false;
        ++k;
        if (toks_[k].kind == Tok::LBracket) {
            const std::uint32_t close = toks_[k].match;
            std::uint32_t m = k + 1;
            if (is_variable(toks_[m])) ++m;
            if (toks_[m].kind == Tok::Colon) {
                ++m;
                if (!is_name(toks_[m])) return false;
                ++m;
                while (toks_[m].kind == Tok::Pipe) {
                    ++m;
                    if (toks_[m].kind == Tok::Colon) ++m;
                    if (!is_name(toks_[m])) return false;
                    ++m;
                }
            }
            if (toks_[m].kind == Tok::Star) {
                ++m;
                if (toks_[m].kind == Tok::Int) {
                    ++m;
                    if (dots_at(m)) {
                        m += 2;
                        if (toks_[m].kind == Tok::Int) ++m;
                    }
                } else if (neo4j() && dots_at(m)) {
                    m += 2;
                    if (toks_[m].kind == Tok::Int) ++m;
                }
            }
            if (toks_[m].kind == Tok::LBrace)
                m = toks_[m].match + 1;
            else if (toks_[m].kind == Tok::Param)
                ++m;
            if (m != close) return false;
            k = close + 1;
            if (toks_[k].kind != Tok::Minus) return false;
            ++k;
        } else if (toks_[k].kind == Tok::Minus && touching(k - 1)) {
            ++k;
        } else {
            return false;
        }
        if (toks_[k].kind == Tok::Gt) ++k;
        const Tok after = toks_[k].kind;
        if (after == Tok::Plus || after == Tok::Star || after == Tok::LBrace) return true;  // a quantifier
        return node_shape(k) != 0;
    }
};

}  // namespace

bool fast_parse_into(std::string_view query, Dialect dialect, CypherQuery& out) {
    if (query.size() >= 0xFFFFFFFFu) return false;
    bool accepted = false;
    bool built = false;
    std::uint32_t tokens = 0;
    Arena::Handle arena = Arena::make(arena_size_for(query.size()));
    try {
        ArenaScope scope(arena.get());
        char* copy = static_cast<char*>(arena->allocate(query.size() + kTextPadding, 1));
        if (!query.empty()) std::memcpy(copy, query.data(), query.size());
        std::memset(copy + query.size(), 0, kTextPadding);
        Parser parser(std::string_view(copy, query.size()), dialect);
        tokens = parser.token_count();
        if (parser.tokenized()) {
            out.clear();
            built = true;
            parser.statement(std::get<RegularQuery>(out.node));
            accepted = !parser.failed();
        }
    } catch (...) {
        // Cancelled (or out of memory) half-way: the part of a tree made so
        // far lives in the arena and goes with it, as a declined one does.
        if (built) {
            out.adopt(std::move(arena));
            out.clear();
        }
        trim_buffers(tokens);
        throw;
    }
    // Every node made above lives in the arena, a declined parse's part of a
    // tree too: the root takes the arena either way, and a declined one is
    // then emptied without a walk of destructors.
    if (built) out.adopt(std::move(arena));
    if (built && !accepted) out.clear();
    trim_buffers(tokens);
    return accepted;
}

std::optional<CypherQuery> fast_parse(std::string_view query, Dialect dialect) {
    std::optional<CypherQuery> out(std::in_place);
    if (!fast_parse_into(query, dialect, *out)) out.reset();
    return out;
}

}  // namespace graphvet
