"""Random Cypher statements from Neo4j's grammar.

The generator walks the parser grammar (read by g4.py) from the query rule,
`queryWithLocalDefinitions`, choosing among alternatives and repetitions with a
seeded random source. The administration and schema command rules are never
entered. Depth is bounded: past `max_depth` rules, or once a statement holds
`max_tokens` tokens, every choice takes the shortest way out. Tokens come from
the lexer grammar: keywords in upper, lower or mixed case, the punctuation as
written, and small hand-written producers for names, numbers and strings.

    gen = Generator(seed=7)
    s = gen.statement()
    s.text, s.top, s.rules
"""

from __future__ import annotations

import random
import re
import string
from dataclasses import dataclass, field
from pathlib import Path

from . import g4
from .antlr import COMMAND_RULES

GRAMMAR = Path(__file__).resolve().parent / "grammar"
START = "queryWithLocalDefinitions"

# Never entered: the commands (out of scope), what Neo4j's grammar reads only
# to refuse it with a better message after parsing (`!=` for `<>`, the `******`
# of obfuscated query logs, allReduce() with arguments of the wrong form), and
# GROUP BY, which the grammar reads and Neo4j refuses ("Invalid input 'GROUP'"
# in its own analysis of the text2cypher corpus).
EXCLUDED = frozenset({
    *COMMAND_RULES,
    "obfuscatedLiteral", "allReduceExpressionInvalidArguments", "INVALID_NEQ", "groupBy",
})

# How often each alternative is chosen, relative to 1 (an alternative is known
# by its label, or by its first rule or token): mostly the forms queries are
# written in, every form of the grammar now and then.
WEIGHTS: dict[str, dict[str, float]] = {
    "regularQuery": {"when": 0.1},
    "singleQuery": {"useClause": 0.1},
    "clause": {"matchClause": 4, "returnClause": 2, "withClause": 2, "unwindClause": 1.5, "createClause": 1.5,
               "useClause": 0.5, "finishClause": 0.5, "insertClause": 0.5, "filterClause": 0.5,
               "forListClause": 0.5, "letClause": 0.5, "loadCSVClause": 0.5, "foreachClause": 0.5,
               "orderBySkipLimitClause": 0.5},
    "returnItems": {"TIMES": 0.2},
    "expression3": {"PLUS|MINUS": 0.1},
    "expression1": {"variable": 6, "literal": 5, "functionInvocation": 2, "parameter": 1.5,
                    "parenthesizedExpression": 1, "*": 0.4},
    "literal": {"NumericLiteral": 3, "StringsLiteral": 3, "KeywordLiteral": 0.3},
    "comparisonExpression6": {"StringAndListComparison": 3, "NullComparison": 2, "TypeComparison": 0.5,
                              "NormalFormComparison": 0.3, "LabelComparison": 0.5},
    "postFix": {"PropertyPostfix": 4, "RangePostfix": 0.5},
    "anonymousPattern": {"shortestPathPattern": 0.15},
    "patternElement": {"parenthesizedPath": 0.15},
    "nodePattern": {"WHERE": 0.1},
    "relationshipPattern": {"WHERE": 0.1},
    "labelExpression": {"IS": 0.2},
    "labelExpression1": {"LabelName": 4, "*": 0.3},
    "matchClause": {"searchClause": 0.1},
}
# How likely a repetition goes on (a `?` is taken, a `*` or `+` repeats once
# more, at most three times), in a rule (`rule`) or for one element of it
# (`rule:element`, the element known as alternatives are); 0.5 and 0.35 elsewhere.
REPEAT: dict[str, float] = {
    "queryWithLocalDefinitions": 0.08, "nextStatement": 0.1, "union": 0.15, "singleQuery": 0.6,
    "expression": 0.15, "expression11": 0.1, "expression10": 0.15, "expression9": 0.1, "expression8": 0.15,
    "expression7": 0.25, "expression6": 0.15, "expression5": 0.1, "expression4": 0.05, "expression2": 0.25,
    "labelExpression2": 0.1, "labelExpression3": 0.15, "labelExpression4": 0.15, "namespace": 0.15,
    "pattern": 0.2, "patternElement:nodePattern|parenthesizedPath": 0.1, "patternElement:quantifier": 0.1,
    "nodePattern:variable": 0.7, "nodePattern:labelExpression": 0.6, "nodePattern:properties": 0.25,
    "nodePattern:WHERE": 0.1, "relationshipPattern:LBRACKET": 0.7, "relationshipPattern:variable": 0.5,
    "relationshipPattern:labelExpression": 0.7, "relationshipPattern:pathLength": 0.2,
    "relationshipPattern:properties": 0.15, "matchClause:OPTIONAL": 0.2, "matchClause:matchMode": 0.1,
    "matchClause:hint": 0.05, "matchClause:searchClause": 0.05, "returnBody:DISTINCT|ALL": 0.2,
    "returnBody:groupBy": 0.05, "returnBody:orderBy": 0.3, "returnBody:skip": 0.2, "returnBody:limit": 0.3,
    "functionInvocation:DISTINCT|ALL": 0.1, "functionInvocation:functionArgument": 0.8,
    "subqueryClause:subqueryInTransactionsParameters": 0.15,
}
# The order of clauses, which Neo4j checks after parsing (the grammar takes any
# `clause+`): USE only first, RETURN and FINISH only last; in FOREACH only
# updating clauses.
FIRST_ONLY = frozenset({"useClause"})
LAST_ONLY = frozenset({"returnClause", "finishClause"})
UPDATING = frozenset({"createClause", "insertClause", "mergeClause", "setClause", "removeClause", "deleteClause",
                      "foreachClause"})

# Alternatives written narrower than the grammar has them, as Neo4j requires
# after parsing: SET and REMOVE change a property, not any expression; path
# patterns side by side need a quantified one between them (the grammar's
# `(...)+` in patternElement takes any), so a part after the first is one.
SHAPES = {
    ("setItem", "SetProp"): "variable property EQ expression",
    ("removeItem", "RemoveProp"): "variable property",
}
JUXTAPOSED = "LPAREN pattern (WHERE expression)? RPAREN quantifier"

# Where a statement must end quickly: the alternative taken instead of the
# shortest one.
SHORT_WAY = {"clause": "returnClause"}
# How often a name is a keyword or in backticks.
NAME_RULE = "unescapedSymbolicNameString_"
KEYWORDS = "keywords"  # for `avoid`: keywords as names
KEYWORD_AS_NAME = 0.12
ESCAPED_NAME = 0.08

# Tokens whose text no fixed-text rule gives.
SPECIAL_TOKENS = frozenset({
    "IDENTIFIER", "EXTENDED_IDENTIFIER", "ESCAPED_SYMBOLIC_NAME", "STRING_LITERAL1", "STRING_LITERAL2",
    "DECIMAL_DOUBLE", "UNSIGNED_DECIMAL_INTEGER", "UNSIGNED_HEX_INTEGER", "UNSIGNED_OCTAL_INTEGER",
    "INTERPOLATED_TEXT_SINGLE", "INTERPOLATED_TEXT_DOUBLE", "ARROW_LINE", "ARROW_LEFT_HEAD",
    "ARROW_RIGHT_HEAD",
})

# Spacing: no space after these texts, nor before those; arrows join their
# neighbours (`(a)-[r]->(b)`), and lengths, quantifiers and subscripts the
# expression before them (`[*1..3]`, `()+`, `xs[1..2]`).
GLUE_AFTER = frozenset({"(", "[", "{", "$", ".", ":"})
GLUE_BEFORE = frozenset({")", "]", "}", ",", ".", ":"})
ARROWS = frozenset({"leftArrow", "arrowLine", "rightArrow"})
SUFFIXES = frozenset({"postFix", "pathLength", "quantifier"})
# The opening parenthesis of a call joins the name: `count(*)`, `db.labels()`.
CALLS = frozenset({"functionInvocation", "callClause", "countStar", "reduceExpression", "listItemsPredicate",
                   "allReduceExpressionValidArguments", "normalizeFunction", "vectorFunction",
                   "vectorDistanceFunction", "vectorNormFunction", "trimFunction", "propertyExistsPredicate",
                   "shortestPathPattern"})
# Texts inside an interpolated string: spaces there would be text.
IN_TEXT = frozenset({"INTERPOLATED_START_SINGLE", "INTERPOLATED_START_DOUBLE", "INTERPOLATED_TEXT_SINGLE",
                     "INTERPOLATED_TEXT_DOUBLE"})
BEFORE_TEXT = frozenset({"INTERPOLATED_TEXT_SINGLE", "INTERPOLATED_TEXT_DOUBLE", "INTERPOLATED_END_SINGLE",
                         "INTERPOLATED_END_DOUBLE", "INTERPOLATED_EXPR_START_SINGLE",
                         "INTERPOLATED_EXPR_START_DOUBLE"})
# Two characters that read as one token, or open a comment, when written together.
_JOINED = {"..", "//", "/*", "*/", "<=", ">=", "<>", "=~", "!=", "+=", "::", "||", "=>"}

INF = float("inf")


@dataclass
class Token:
    name: str
    text: str
    rule: str  # the parser rule that emitted it


@dataclass
class Statement:
    text: str
    top: str  # the construct chosen at the top: a clause rule, `when`, a braced query, ...
    rules: frozenset[str]  # every rule entered, and `rule#Label` for labelled alternatives
    tokens: list[Token] = field(repr=False, default_factory=list)


# Forms of tokens that `avoid` may name (as tests/oracle/constructs.py names them).
NON_ASCII_NAME = "non-ASCII name"
NON_ASCII_ARROW = "non-ASCII arrow character"
DIGIT_SEPARATOR = "digit separator in a number"
DOUBLED_BACKTICK = "doubled backtick in an escaped name"
READ_AFTER_WRITE = "reading clause after an updating clause"
NUMBER_PROPERTY = "property of a number literal"
IN_QUERY_CALL = "procedure call inside a query without parentheses or with YIELD *"
FORMS = frozenset({NON_ASCII_NAME, NON_ASCII_ARROW, DIGIT_SEPARATOR, DOUBLED_BACKTICK, READ_AFTER_WRITE,
                   NUMBER_PROPERTY, IN_QUERY_CALL})
# A procedure call that is not the whole statement, as Cypher 5 writes it
# (for IN_QUERY_CALL).
IN_QUERY_CALL_SHAPE = ("OPTIONAL? CALL procedureName LPAREN (procedureArgument (COMMA procedureArgument)*)? RPAREN "
                       "(YIELD procedureResultItem (COMMA procedureResultItem)* whereClause?)?")
# Clauses that read, which Cypher 5 does not take after an updating clause
# without a WITH between them (Cypher 25 does).
READING = frozenset({"matchClause", "unwindClause", "callClause", "subqueryClause", "loadCSVClause"})


class Generator:
    """`avoid` leaves constructs out of the statements: rule names
    (`filterClause`), labelled alternatives (`labelExpression1#AnyLabel`), an
    alternative known by its key inside a rule (`expression3>PLUS`,
    `returnBody>ALL`, see alt_key), a repetition known by its element's key and
    its operator (`labelExpression4>BAR*`: no `|`; `X?` and `X*` are left out,
    `X+` is taken once), token names (`INVALID_NEQ`), the forms of FORMS,
    `keywords` as names, a name (`name:do`: no identifier `do` in any case),
    and any of these only below a rule (`parameterName/escapedSymbolicNameString`:
    no escaped parameter names; `functionName/keywords`: no keyword as a
    function's name). A rule or token name that the grammar lacks is an error."""

    def __init__(self, seed: int | None = None, *, avoid: frozenset[str] | set[str] = frozenset(),
                 max_depth: int = 40, max_tokens: int = 40, grammar_dir: Path = GRAMMAR) -> None:
        self.parser = g4.read(grammar_dir / "Cypher25Parser.g4")
        self.lexer = g4.read(grammar_dir / "Cypher25Lexer.g4")
        self.rng = random.Random(seed)
        self.max_depth = max_depth
        self.max_tokens = max_tokens
        for (rule, label), text in SHAPES.items():
            shape = g4.read_text(f"parser grammar S; s : {text} ;")["s"].body.alts[0].items
            body = self.parser[rule].body
            self.parser[rule].body = g4.Block(tuple(g4.Alt(shape, a.label) if a.label == label else a
                                                    for a in body.alts))
        self._call_shape = g4.read_text(f"parser grammar S; s : {IN_QUERY_CALL_SHAPE} ;")["s"].body.alts
        self._juxtaposed = g4.read_text(f"parser grammar S; s : {JUXTAPOSED} ;")["s"].body.alts
        unknown = sorted(n for entry in avoid for n in self._names_in(entry)
                         if n not in self.parser.rules and n not in self.lexer.rules)
        if unknown:
            raise ValueError(f"nothing to avoid is called {unknown}")
        self.below: dict[str, frozenset[str]] = {}
        for entry in avoid:
            if "/" in entry:
                above, what = entry.split("/", 1)
                self.below[above] = self.below.get(above, frozenset()) | {what}
        avoid = frozenset(a for a in avoid if "/" not in a)
        self.names_out = frozenset(a.removeprefix("name:").upper() for a in avoid if a.startswith("name:"))
        avoid = frozenset(a for a in avoid if not a.startswith("name:"))
        self.forms = frozenset(avoid) & FORMS
        self.avoid_alts = frozenset(a for a in avoid if "#" in a or ">" in a)
        names = set(avoid) - self.forms - self.avoid_alts - {KEYWORDS}
        if NON_ASCII_ARROW in self.forms:
            names |= {"ARROW_LEFT_HEAD", "ARROW_RIGHT_HEAD"}
        self.excluded = frozenset(EXCLUDED | names)
        self.keywords = self._fixed_texts()
        self.keyword_words = {t.upper() for t in self.keywords.values() if t.isidentifier()}
        self.rules = g4.reachable(self.parser, START, set(self.excluded))
        self._height: dict[str, float] = {}
        self._first_part = self._standalone = self._alone = False
        self._stack = []
        self._active = {}
        self._memo: dict[int, tuple[str, str, tuple[str, ...]]] = {}
        self._identifier_alt = next(a for a in self.parser[NAME_RULE].body.alts
                                    if a.items == (g4.Ref("IDENTIFIER"),))
        self._heights()
        missing = sorted(n for r in self.rules for n in g4.references(self.parser[r].body)
                         if n[0].isupper() and n not in self.keywords and n not in SPECIAL_TOKENS
                         and n not in self.excluded and n != "EOF")
        if missing:
            raise ValueError(f"no producer for tokens {missing}")

    @staticmethod
    def _names_in(entry: str) -> list[str]:
        """The rule and token names an `avoid` entry refers to."""
        if "/" in entry:
            above, what = entry.split("/", 1)
            return [above, *Generator._names_in(what)]
        if entry in FORMS or entry == KEYWORDS or entry.startswith("name:"):
            return []
        return [re.split(r"[#>]", entry, maxsplit=1)[0]]

    def _avoided(self, entry: str) -> bool:
        """Whether `entry` is avoided here: everywhere, or below a rule being
        walked."""
        return entry in self.avoid_alts or self._active.get(entry, 0) > 0

    def _enter(self, rule: str) -> None:
        self._stack.append(rule)
        for entry in self.below.get(rule, ()):
            self._active[entry] = self._active.get(entry, 0) + 1

    def _leave(self) -> None:
        for entry in self.below.get(self._stack.pop(), ()):
            self._active[entry] -= 1

    def _allowed(self, rule: str, alt: g4.Alt) -> bool:
        memo = self._memo.get(id(alt))
        if memo is None:
            memo = self._memo[id(alt)] = (f"{rule}#{alt.label}" if alt.label else "", f"{rule}>{alt_key(alt)}",
                                          tuple(_direct_refs(alt)))
        label, key, refs = memo
        if (label and self._avoided(label)) or self._avoided(key):
            return False
        return not any(self._avoided(n) for n in refs)

    def _skipped(self, rule: str, rep: g4.Repeat) -> bool:
        """An avoided repetition: `X?` and `X*` are left out, `X+` taken once."""
        return self._avoided(f"{rule}>{_key(rep.item)}{rep.op}")

    # --- the lexer's fixed texts ------------------------------------------------

    def _fixed_texts(self) -> dict[str, str]:
        """Token name -> its text, for every token whose rule spells one text up
        to letter case (`MATCH`, `'('`, `[sS] '\\''`)."""
        out = {}
        for rule in self.lexer.rules.values():
            if rule.fragment or len(rule.body.alts) != 1:
                continue
            text = self._fixed(rule.body.alts[0].items)
            if text is not None:
                out[rule.name] = text
        return out

    def _fixed(self, items: tuple[g4.Element, ...]) -> str | None:
        parts = []
        for item in items:
            if isinstance(item, g4.Lit):
                parts.append(item.text)
            elif isinstance(item, g4.CharSet) and not item.negated and len(item.chars()) == 1:
                parts.append(item.chars()[0])
            elif isinstance(item, g4.CharSet) and not item.negated and _case_pair(item.chars()):
                parts.append(item.chars()[0].upper())
            elif isinstance(item, g4.CharSet) and not item.negated and len(item.chars()) <= 2:
                # The fragment SIX is `[16]`: its last character is meant.
                parts.append(item.chars()[-1])
            elif isinstance(item, g4.Ref) and item.name in self.lexer.rules and self.lexer[item.name].fragment:
                body = self.lexer[item.name].body
                if len(body.alts) != 1:
                    return None
                sub = self._fixed(body.alts[0].items)
                if sub is None:
                    return None
                parts.append(sub)
            else:
                return None
        return "".join(parts)

    # --- how short each element can be -----------------------------------------

    def _heights(self) -> None:
        """Two measures of every rule, to fixpoint: the fewest levels of rules
        below it (`_height`) and the fewest tokens it spells (`_size`)."""
        self._size: dict[str, float] = {}
        for name in self.parser.rules:
            self._height[name] = INF
            self._size[name] = INF
        changed = True
        while changed:
            changed = False
            for name in self.rules:
                alts = self.parser[name].body.alts
                h = 1 + min((self._alt_h(a, name) for a in alts if self._allowed(name, a)), default=INF)
                n = min((self._alt_n(a, name) for a in alts if self._allowed(name, a)), default=INF)
                if h < self._height[name] or n < self._size[name]:
                    self._height[name] = min(h, self._height[name])
                    self._size[name] = min(n, self._size[name])
                    changed = True

    def _h(self, el: g4.Element, rule: str) -> float:
        if isinstance(el, g4.Ref):
            if el.name in self.excluded:
                return INF
            return self._height.get(el.name, INF) if el.name[0].islower() else 0
        if isinstance(el, g4.Repeat):
            return self._h(el.item, rule) if el.op == "+" else 0
        if isinstance(el, g4.Block):
            return min((self._alt_h(a, rule) for a in el.alts if self._allowed(rule, a)), default=INF)
        return 0

    def _alt_h(self, alt: g4.Alt, rule: str) -> float:
        return max((self._h(i, rule) for i in alt.items), default=0)

    def _n(self, el: g4.Element, rule: str) -> float:
        if isinstance(el, g4.Ref):
            if el.name in self.excluded:
                return INF
            return self._size.get(el.name, INF) if el.name[0].islower() else 1
        if isinstance(el, g4.Repeat):
            return self._n(el.item, rule) if el.op == "+" else 0
        if isinstance(el, g4.Block):
            return min((self._alt_n(a, rule) for a in el.alts if self._allowed(rule, a)), default=INF)
        return 1

    def _alt_n(self, alt: g4.Alt, rule: str) -> float:
        return sum(self._n(i, rule) for i in alt.items)

    # --- walking ---------------------------------------------------------------

    def statement(self) -> Statement:
        self._tokens: list[Token] = []
        self._first_part = True  # the next clause list is the statement's first
        self._standalone = False  # the clause being written is the whole statement
        self._alone = False  # a procedure call is the whole statement
        self._stack: list[str] = []
        self._active: dict[str, int] = {}
        self._rules: set[str] = set()
        self._top: list[str] = []
        self._rule(START, 0)
        return Statement(render(self._tokens), self._top[0] if self._top else START,
                         frozenset(self._rules), self._tokens)

    def _tight(self, depth: int) -> bool:
        return depth >= self.max_depth or len(self._tokens) >= self.max_tokens

    def _rule(self, name: str, depth: int, only: frozenset[str] | None = None,
              alts: tuple[g4.Alt, ...] | None = None) -> str:
        self._rules.add(name)
        alts = alts or self.parser[name].body.alts
        if only is not None:
            alts = tuple(a for a in alts if alt_key(a) in only)
        if name == "callClause" and IN_QUERY_CALL in self.forms:
            if self._standalone:
                self._alone = True  # nor may a UNION follow
            else:
                alts = self._call_shape
        if name == "postFix" and NUMBER_PROPERTY in self.forms and self._tokens \
                and self._tokens[-1].name in NUMBER_TOKENS:
            alts = tuple(a for a in alts if a.label != "PropertyPostfix")
        self._enter(name)
        alt = self._choose(name, alts, depth)
        if alt.label:
            self._rules.add(f"{name}#{alt.label}")
        self._note_top(name, alt)
        for item in alt.items:
            self._element(item, name, depth + 1)
        self._leave()
        return alt_key(alt)

    def _choose(self, name: str, alts: tuple[g4.Alt, ...], depth: int) -> g4.Alt:
        if name == NAME_RULE and (self._avoided(KEYWORDS) or self._tight(depth)
                                  or self.rng.random() >= KEYWORD_AS_NAME):
            return self._identifier_alt
        alts = tuple(a for a in alts if self._allowed(name, a) and self._alt_n(a, name) != INF)
        if name == NAME_RULE:
            alts = tuple(a for a in alts if a is not self._identifier_alt) or alts
        if not alts:
            raise ValueError(f"rule {name}: every alternative is avoided")
        fits = [a for a in alts if depth + self._alt_h(a, name) <= self.max_depth]
        if self._tight(depth) or not fits:
            short = [a for a in alts if alt_key(a) == SHORT_WAY.get(name)]
            if short:
                return short[0]
            least = min(self._alt_n(a, name) for a in alts)
            return self.rng.choice([a for a in alts if self._alt_n(a, name) == least])
        if name in ("symbolicNameString", "symbolicVariableNameString"):
            escaped = [a for a in fits if alt_key(a).startswith("escaped")]
            plain = [a for a in fits if a not in escaped]
            if escaped and plain:
                return self.rng.choice(escaped if self.rng.random() < ESCAPED_NAME else plain)
        weights = WEIGHTS.get(name, {})
        default = weights.get("*", 1.0)
        return self.rng.choices(fits, [weights.get(alt_key(a), default) for a in fits])[0]

    def _note_top(self, name: str, alt: g4.Alt) -> None:
        if self._top:
            return
        if name == "regularQuery" and alt_key(alt) == "when":
            self._top.append("when")
        elif name == "singleQuery" and alt_key(alt) == "useClause":
            self._top.append("{ query }")
        elif name == "clause":
            self._top.append(alt_key(alt))

    @staticmethod
    def _repeat(rule: str, el: g4.Repeat, default: float) -> float:
        return REPEAT.get(f"{rule}:{_key(el.item)}", REPEAT.get(rule, default))

    def _clauses(self, rule: str, depth: int) -> None:
        can = not self._tight(depth)
        n = 1
        while can and n < 4 and self.rng.random() < self._repeat(rule, g4.Repeat(g4.Ref("clause"), "+"), 0.35):
            n += 1
        every = frozenset(alt_key(a) for a in self.parser["clause"].body.alts)
        updated = False
        first_part = self._first_part and rule == "singleQuery"
        self._first_part = False
        for i in range(n):
            if rule == "foreachClause":
                only = UPDATING
            else:
                only = every - (frozenset() if i == 0 else FIRST_ONLY) - (frozenset() if i == n - 1 else LAST_ONLY)
            if updated and READ_AFTER_WRITE in self.forms:
                only -= READING
            self._standalone = first_part and n == 1
            chosen = self._rule("clause", depth, only)
            updated = (updated or chosen in UPDATING) and chosen != "withClause"

    def _element(self, el: g4.Element, rule: str, depth: int) -> None:
        if isinstance(el, g4.Ref):
            if el.name[0].islower():
                self._rule(el.name, depth)
            elif el.name != "EOF":
                self._token(el.name, rule)
        elif isinstance(el, g4.Block):
            alt = self._choose(rule, el.alts, depth)
            for item in alt.items:
                self._element(item, rule, depth)
        elif isinstance(el, g4.Repeat) and el.item == g4.Ref("clause"):
            self._clauses(rule, depth)
        elif isinstance(el, g4.Repeat) and rule == "patternElement" and el.op == "+":
            self._element(el.item, rule, depth)
            can = (not self._skipped(rule, el) and "parenthesizedPath" not in self.excluded
                   and self._allowed("patternElement", el.item.alts[-1]) and not self._tight(depth))
            n = 0
            while can and n < 2 and self.rng.random() < self._repeat(rule, el, 0.35):
                n += 1
                self._rule("parenthesizedPath", depth, alts=self._juxtaposed)
        elif isinstance(el, g4.Repeat):
            can = (not self._skipped(rule, el) and self._n(el.item, rule) != INF
                   and not (rule == "union" and self._alone)
                   and depth + self._h(el.item, rule) <= self.max_depth and not self._tight(depth))
            if el.op == "?":
                n = 1 if can and self.rng.random() < self._repeat(rule, el, 0.5) else 0
            else:
                n = 1 if el.op == "+" else 0
                while can and n < 3 and self.rng.random() < self._repeat(rule, el, 0.35):
                    n += 1
            for _ in range(n):
                self._element(el.item, rule, depth)
        else:
            raise ValueError(f"rule {rule}: cannot generate {el}")

    # --- tokens ----------------------------------------------------------------

    def _token(self, name: str, rule: str) -> None:
        if name in SPECIAL_TOKENS:
            text = getattr(self, "_" + name.lower())()
        else:
            text = self.keywords[name]
            if text.isidentifier() or text[0] in "sS" and text[1:] in ("'", '"'):
                text = self._case(text)
        self._tokens.append(Token(name, text, rule))

    def _case(self, word: str) -> str:
        r = self.rng.random()
        if r < 0.7:
            return word.upper()
        if r < 0.9:
            return word.lower()
        return "".join(c.upper() if self.rng.random() < 0.5 else c.lower() for c in word)

    def _name(self) -> str:
        r = self.rng.random()
        if r < 0.5:
            word = self.rng.choice(["n", "m", "a", "b", "r", "p", "x", "xs", "row", "item", "node"])
        elif r < 0.8:
            word = self.rng.choice(["Person", "Movie", "name", "title", "age", "ACTED_IN", "KNOWS", "since",
                                    "released", "Label2", "_tmp", "value_1"])
        elif r < 0.95:
            word = self.rng.choice(string.ascii_letters) + "".join(
                self.rng.choice(string.ascii_letters + string.digits + "_") for _ in range(self.rng.randint(0, 6)))
        elif NON_ASCII_NAME not in self.forms:
            word = self.rng.choice(["naïve", "ñame", "名前", "Straße"])
        else:
            word = "nx"
        taken = word.upper() in self.keyword_words or word.upper() in self.names_out
        return word + "1" if taken else word

    def _identifier(self) -> str:
        return self._name()

    def _extended_identifier(self) -> str:
        return self.rng.choice(["0", "1", "2p", "1st"])

    def _escaped_symbolic_name(self) -> str:
        names = ["my name", "a-b", "1st", "Ünï", "x", "MATCH"]
        if DOUBLED_BACKTICK not in self.forms:
            names.append("with``tick")
        return "`" + self.rng.choice(names) + "`"

    def _string(self, quote: str) -> str:
        body = self.rng.choice(["", "abc", "Tom Hanks", "it is", "x y z", "名前", "%_"])
        if self.rng.random() < 0.2:
            body += self.rng.choice(["\\n", "\\t", "\\\\", "\\u00e9", "\\" + quote])
        return quote + body + quote

    def _string_literal1(self) -> str:
        return self._string("'")

    def _string_literal2(self) -> str:
        return self._string('"')

    def _unsigned_decimal_integer(self) -> str:
        if self.rng.random() < 0.05 and DIGIT_SEPARATOR not in self.forms:
            return "1_000"
        return self.rng.choice(["0", "1", "2", "3", "10", "42", "100", "2024"])

    def _decimal_double(self) -> str:
        if self.rng.random() < 0.05 and DIGIT_SEPARATOR not in self.forms:
            return "1_000.5"
        return self.rng.choice(["1.5", "0.25", "3.0", ".5", "1e3", "2.5E-3", "6.02e23", "1E8"])

    def _unsigned_hex_integer(self) -> str:
        return self.rng.choice(["0x1F", "0xff", "0x0"])

    def _unsigned_octal_integer(self) -> str:
        return self.rng.choice(["0o17", "0o0", "0o777"])

    def _interpolated_text_single(self) -> str:
        return self.rng.choice(["Hello ", "a", " x = ", "id:"])

    def _interpolated_text_double(self) -> str:
        return self._interpolated_text_single()

    def _char_from(self, token: str, plain: str) -> str:
        if plain and (self.rng.random() < 0.9 or NON_ASCII_ARROW in self.forms):
            return plain
        chars = self.lexer[token].body.alts[0].items[0].chars()
        return self.rng.choice([c for c in chars if c != plain])

    def _arrow_line(self) -> str:
        return self._char_from("ARROW_LINE", "-")

    def _arrow_left_head(self) -> str:
        return self._char_from("ARROW_LEFT_HEAD", "")

    def _arrow_right_head(self) -> str:
        return self._char_from("ARROW_RIGHT_HEAD", "")


def alt_key(alt: g4.Alt) -> str:
    """How WEIGHTS and SHORT_WAY know an alternative: its label, or its first
    rule or token (the alternatives of a leading block joined by `|`)."""
    if alt.label:
        return alt.label
    items = list(alt.items)
    while len(items) > 1 and items[0] in _OPENING:
        items.pop(0)
    return _key(items[0]) if items else ""


# Skipped when naming an alternative: `(WHERE ...)` is known as WHERE.
_OPENING = (g4.Ref("LPAREN"), g4.Ref("LBRACKET"), g4.Ref("LCURLY"))


def _key(el: g4.Element) -> str:
    if isinstance(el, g4.Ref):
        return el.name
    if isinstance(el, g4.Repeat):
        return _key(el.item)
    if isinstance(el, g4.Block):
        return "|".join(alt_key(a) for a in el.alts)
    return str(el)


def _direct_refs(alt: g4.Alt) -> set[str]:
    """The rules and tokens an alternative spells itself (not inside blocks)."""
    out = set()
    for item in alt.items:
        while isinstance(item, g4.Repeat):
            item = item.item
        if isinstance(item, g4.Ref):
            out.add(item.name)
    return out


NUMBER_TOKENS = frozenset({"DECIMAL_DOUBLE", "UNSIGNED_DECIMAL_INTEGER", "UNSIGNED_HEX_INTEGER",
                           "UNSIGNED_OCTAL_INTEGER"})


def _case_pair(chars: list[str]) -> bool:
    return len(chars) == 2 and chars[0].lower() == chars[1].lower() and chars[0] != chars[1]


def render(tokens: list[Token]) -> str:
    out: list[str] = []
    prev: Token | None = None
    for tok in tokens:
        if prev is not None and not _joins(prev, tok):
            out.append(" ")
        out.append(tok.text)
        prev = tok
    return "".join(out)


def _joins(a: Token, b: Token) -> bool:
    if a.name in IN_TEXT or b.name in BEFORE_TEXT:
        return True
    wanted = (a.text in GLUE_AFTER or b.text in GLUE_BEFORE or a.rule in ARROWS or b.rule in ARROWS
              or (b.text == "(" and b.rule in CALLS)
              or (b.rule in SUFFIXES and b.text in ("[", "*", "{", "+", ".."))
              or (a.rule in SUFFIXES and a.text in ("*", "..")))
    if not wanted:
        return False
    x, y = a.text[-1], b.text[0]
    if (_wordy(x) and _wordy(y)) or x + y in _JOINED:
        return False
    return True


def _wordy(c: str) -> bool:
    return c.isalnum() or c in "_`'\""
