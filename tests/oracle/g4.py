"""A small reader of ANTLR 4 grammar files (.g4): enough of the notation to walk
Neo4j's Cypher grammar, not a general ANTLR front end.

It reads rules into a tree of alternatives, sequences, repetitions and
references; actions, rule arguments, element labels and lexer commands are kept
only where the generator needs them (an alternative's `#label`, a lexer rule's
commands and mode).
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path


# --- the tree ---------------------------------------------------------------

@dataclass(frozen=True)
class Ref:
    """A rule or token reference (`expression`, `MATCH`)."""
    name: str


@dataclass(frozen=True)
class Lit:
    """A string literal, its escapes resolved (`'('`, `'\\''`)."""
    text: str


@dataclass(frozen=True)
class CharSet:
    """A character set `[a-z_]` (or a range `'a'..'z'`), as inclusive code point
    ranges; `negated` for `~[...]`."""
    ranges: tuple[tuple[int, int], ...]
    negated: bool = False

    def chars(self) -> list[str]:
        return [chr(c) for lo, hi in self.ranges for c in range(lo, hi + 1)]


@dataclass(frozen=True)
class Wildcard:
    """`.`"""


@dataclass(frozen=True)
class Not:
    """`~X` of something other than a set: a token or a literal."""
    item: Element


@dataclass(frozen=True)
class Repeat:
    """`X?`, `X*`, `X+` (greedy or not: the generator does not care)."""
    item: Element
    op: str


@dataclass(frozen=True)
class Alt:
    items: tuple[Element, ...]
    label: str | None = None


@dataclass(frozen=True)
class Block:
    alts: tuple[Alt, ...]


Element = Ref | Lit | CharSet | Wildcard | Not | Repeat | Block


@dataclass
class Rule:
    name: str
    body: Block
    fragment: bool = False
    mode: str = "DEFAULT_MODE"
    commands: tuple[str, ...] = ()

    @property
    def is_token(self) -> bool:
        return self.name[0].isupper()


@dataclass
class Grammar:
    name: str
    kind: str  # "parser", "lexer" or "combined"
    rules: dict[str, Rule] = field(default_factory=dict)

    def __getitem__(self, name: str) -> Rule:
        return self.rules[name]


# --- reading ----------------------------------------------------------------

class G4Error(ValueError):
    pass


_TOKEN = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<action>\{)
  | (?P<lit>'(?:[^'\\]|\\.)*')
  | (?P<set>\[(?:[^\]\\]|\\.)*\])
  | (?P<arrow>->)
  | (?P<range>\.\.)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op>\+=|[:;|()?*+~.=#,<>@])
    """,
    re.VERBOSE | re.DOTALL,
)


def _tokens(text: str) -> list[tuple[str, str, int]]:
    out: list[tuple[str, str, int]] = []
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise G4Error(f"unexpected {text[pos:pos + 20]!r} at offset {pos}")
        kind = m.lastgroup
        assert kind is not None
        if kind == "action":
            end = _balanced(text, pos, "{", "}")
            out.append(("action", text[pos + 1:end - 1], pos))
            pos = end
            continue
        if kind not in ("ws", "comment"):
            out.append((kind, m.group(), pos))
        pos = m.end()
    out.append(("eof", "", len(text)))
    return out


def _balanced(text: str, pos: int, open_: str, close: str) -> int:
    """The offset just past the bracket closing the one at `pos` (quotes inside
    are skipped)."""
    depth = 0
    i = pos
    while i < len(text):
        c = text[i]
        if c in "'\"":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == open_:
            depth += 1
        elif c == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise G4Error(f"unclosed {open_!r} at offset {pos}")


_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "b": "\b", "f": "\f"}


def _unescape(body: str) -> list[tuple[str, bool]]:
    """The characters of a literal's or a set's body, escapes resolved, each
    with whether it was escaped (in a set, `\\-` is a dash, not a range)."""
    out: list[tuple[str, bool]] = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append((c, False))
            i += 1
            continue
        nxt = body[i + 1]
        if nxt == "u":
            if body[i + 2] == "{":
                end = body.index("}", i)
                out.append((chr(int(body[i + 3:end], 16)), True))
                i = end + 1
            else:
                out.append((chr(int(body[i + 2:i + 6], 16)), True))
                i += 6
            continue
        out.append((_ESCAPES.get(nxt, nxt), True))
        i += 2
    return out


def _literal(token: str) -> str:
    return "".join(c for c, _ in _unescape(token[1:-1]))


def _charset(token: str, negated: bool) -> CharSet:
    chars = _unescape(token[1:-1])
    ranges: list[tuple[int, int]] = []
    i = 0
    while i < len(chars):
        lo = chars[i][0]
        if i + 2 < len(chars) and chars[i + 1] == ("-", False):
            ranges.append((ord(lo), ord(chars[i + 2][0])))
            i += 3
        else:
            ranges.append((ord(lo), ord(lo)))
            i += 1
    return CharSet(tuple(ranges), negated)


class _Reader:
    def __init__(self, text: str) -> None:
        self.toks = _tokens(text)
        self.i = 0

    def peek(self, k: int = 0) -> tuple[str, str, int]:
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def take(self, value: str | None = None) -> tuple[str, str, int]:
        tok = self.toks[self.i]
        if value is not None and tok[1] != value:
            raise G4Error(f"expected {value!r}, found {tok[1]!r} at offset {tok[2]}")
        self.i += 1
        return tok

    def at(self, value: str) -> bool:
        return self.peek()[1] == value and self.peek()[0] == "op"

    def grammar(self) -> Grammar:
        kind = "combined"
        if self.peek()[1] in ("parser", "lexer"):
            kind = self.take()[1]
        self.take("grammar")
        name = self.take()[1]
        self.take(";")
        g = Grammar(name, kind)
        mode = "DEFAULT_MODE"
        while self.peek()[0] != "eof":
            word = self.peek()[1]
            if word in ("options", "tokens", "channels") and self.peek(1)[0] == "action":
                self.take()
                self.take()
                continue
            if word == "mode" and self.peek(1)[0] == "id" and self.peek(2)[1] == ";":
                self.take()
                mode = self.take()[1]
                self.take(";")
                continue
            if word == "@":
                raise G4Error("named actions are not supported")
            rule = self.rule(mode)
            g.rules[rule.name] = rule
        return g

    def rule(self, mode: str) -> Rule:
        fragment = False
        if self.peek()[1] == "fragment":
            self.take()
            fragment = True
        name = self.take()[1]
        if self.peek()[0] == "set":  # arguments: `parameter[String paramType]`
            self.take()
        while self.peek()[1] in ("returns", "locals"):
            self.take()
            self.take()
        self.take(":")
        body, commands = self.block(top=True)
        self.take(";")
        return Rule(name, body, fragment, mode, commands)

    def block(self, top: bool = False) -> tuple[Block, tuple[str, ...]]:
        alts = []
        commands: list[str] = []
        while True:
            alt, cmds = self.alternative()
            alts.append(alt)
            commands.extend(cmds)
            if not self.at("|"):
                break
            self.take()
        return Block(tuple(alts)), tuple(commands)

    def alternative(self) -> tuple[Alt, list[str]]:
        items: list[Element] = []
        label = None
        commands: list[str] = []
        while True:
            kind, value, _ = self.peek()
            if kind == "op" and value in ("|", ")", ";"):
                break
            if kind == "op" and value == "#":
                self.take()
                label = self.take()[1]
                continue
            if kind == "arrow":
                self.take()
                commands = self.commands()
                continue
            if kind == "action":
                self.take()
                continue
            item = self.element()
            if item is not None:
                items.append(item)
        return Alt(tuple(items), label), commands

    def commands(self) -> list[str]:
        out = []
        while True:
            name = self.take()[1]
            if self.at("("):
                self.take()
                arg = self.take()[1]
                self.take(")")
                name = f"{name}({arg})"
            out.append(name)
            if not self.at(","):
                return out
            self.take()

    def element(self) -> Element | None:
        kind, value, pos = self.peek()
        # an element label: `from = X`, `tail += X`
        if kind == "id" and self.peek(1)[1] in ("=", "+=") and self.peek(1)[0] == "op":
            self.take()
            self.take()
            return self.element()
        item = self.atom()
        kind, value, _ = self.peek()
        if kind == "op" and value in ("?", "*", "+"):
            self.take()
            if self.at("?"):  # non-greedy
                self.take()
            return Repeat(item, value)
        return item

    def atom(self) -> Element:
        kind, value, pos = self.take()
        if kind == "op" and value == "~":
            inner = self.atom()
            if isinstance(inner, CharSet):
                return CharSet(inner.ranges, not inner.negated)
            return Not(inner)
        if kind == "op" and value == "(":
            block, _ = self.block()
            self.take(")")
            return block
        if kind == "op" and value == ".":
            return Wildcard()
        if kind == "lit":
            text = _literal(value)
            if self.peek()[0] == "range":
                self.take()
                hi = _literal(self.take()[1])
                return CharSet(((ord(text), ord(hi)),))
            return Lit(text)
        if kind == "set":
            return _charset(value, False)
        if kind == "id":
            if self.peek()[0] == "set":  # a rule's arguments: `parameter["ANY"]`
                self.take()
            if self.at("<"):  # element options: `X<assoc=right>`
                while not self.at(">"):
                    self.take()
                self.take()
            return Ref(value)
        raise G4Error(f"unexpected {value!r} at offset {pos}")


def read(path: str | Path) -> Grammar:
    return _Reader(Path(path).read_text(encoding="utf-8")).grammar()


def read_text(text: str) -> Grammar:
    return _Reader(text).grammar()


# --- questions about rules ----------------------------------------------------

def references(element: Element) -> set[str]:
    """Every rule and token name `element` refers to, directly."""
    if isinstance(element, Ref):
        return {element.name}
    if isinstance(element, Not):
        return references(element.item)
    if isinstance(element, Repeat):
        return references(element.item)
    if isinstance(element, Block):
        out: set[str] = set()
        for alt in element.alts:
            for item in alt.items:
                out |= references(item)
        return out
    return set()


def reachable(grammar: Grammar, start: str, stop: set[str] = frozenset()) -> set[str]:
    """The rules of `grammar` reachable from `start`, not entering those in
    `stop` (nor counting them)."""
    seen: set[str] = set()
    todo = [start]
    while todo:
        name = todo.pop()
        if name in seen or name in stop or name not in grammar.rules:
            continue
        seen.add(name)
        todo.extend(references(grammar.rules[name].body))
    return seen
