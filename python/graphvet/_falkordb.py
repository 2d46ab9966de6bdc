"""Schema.from_falkordb: a schema read from a live FalkorDB graph.

The graph is read with a bounded amount of work: at most `sample` nodes per
label and `sample` relationships per type (the first ones the engine gives),
besides one count per label and per type. From them come

- the labels, the relationship types and their keys;
- the labels that travel together: a label implies another when every
  sampled node with it has the other too. A node's keys, and its place as
  an end of a relationship, are given to its most specific labels (those no
  other label of the node implies): with every Stream also a User, the keys
  only Streams have stay on Stream, and a Stream's relationships give pairs
  from Stream (the checks let a User variable read them and stand there,
  since a User may be a Stream);
- every endpoint pair the sampled relationships show (a type's most frequent
  pair first: its main pair);
- each key's type and value facts: the type when every sampled value has
  one (integers and floats together make FLOAT), up to ten distinct values
  (strings of at most 100 characters), and, when the sample holds every node
  or relationship of the label or type, the number of distinct values, the
  least and greatest number or date (whose values are then kept only when
  there are at most ten), and the least and greatest list size.

With ``sample=None`` every node and relationship is read. What a sample does
not show is not in the schema: a key, an endpoint pair or a type only later
nodes have, and an implication the rest of the graph breaks.
"""

from __future__ import annotations

import datetime
import math
from collections import Counter
from typing import Any

from graphvet._graphvet import Schema

# Values kept per key, and the longest string kept as a value.
MOST_VALUES = 10
LONGEST_VALUE = 100


def _quoted(name: str) -> str:
    return "`" + name.replace("`", "``") + "`"


def _rows(graph: Any, query: str, params: dict[str, object] | None = None) -> list[list[Any]]:
    # Read-only where the client has it, so no sampling query can write.
    run = getattr(graph, "ro_query", None) or graph.query
    return list(run(query, params).result_set)


def _scalar_type(value: object) -> str | None:
    """The type name of one property value as the client hands it over."""
    if isinstance(value, bool):
        return "BOOLEAN"
    if isinstance(value, int):
        return "INTEGER"
    if isinstance(value, float):
        return "FLOAT"
    if isinstance(value, str):
        return "STRING"
    if isinstance(value, datetime.datetime):  # before date: a datetime is a date
        return "LOCAL_DATE_TIME"
    if isinstance(value, datetime.date):
        return "DATE"
    if isinstance(value, datetime.time):
        return "LOCAL_TIME"
    if isinstance(value, datetime.timedelta) or type(value).__name__ == "relativedelta":
        return "DURATION"
    if isinstance(value, dict) and {"latitude", "longitude"} <= value.keys():
        return "POINT"
    return None


def _common_type(types: set[str | None]) -> str | None:
    """One type for them all: integers and floats together are FLOAT."""
    if types == {"INTEGER", "FLOAT"}:
        return "FLOAT"
    if len(types) == 1:
        return next(iter(types))
    return None


def _value_type(value: object) -> str | None:
    """A value's type; for a list, LIST<T> when its elements share T, LIST
    when they do not, and LIST<> (no type of its own) when it is empty."""
    if isinstance(value, list):
        if not value:
            return "LIST<>"
        elements: set[str | None] = {_scalar_type(v) for v in value}
        element = _common_type(elements)
        return f"LIST<{element}>" if element else "LIST"
    return _scalar_type(value)


def _key_type(types: set[str | None]) -> str | None:
    """The type all of a key's values share, if any."""
    if None in types:
        return None
    lists = {t for t in types if t is not None and t.startswith("LIST")}
    if not lists:
        return _common_type(types)
    if len(lists) != len(types):
        return None  # lists and scalars
    if "LIST" in lists:
        return "LIST"
    elements: set[str | None] = {t[5:-1] for t in lists if t != "LIST<>"}
    element = _common_type(elements) if elements else None
    return f"LIST<{element}>" if element else "LIST"


def _fact_value(value: object) -> object | None:
    """A value as a fact holds it: numbers, strings and booleans as they
    are, dates and times in ISO form; None for anything else."""
    if isinstance(value, bool | int | str):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, datetime.date | datetime.time):
        if isinstance(value, datetime.datetime) and value.tzinfo is not None:
            # The engine's local date-times come back marked UTC.
            value = value.replace(tzinfo=None)
        return value.isoformat()
    return None


def _facts(values: list[object], complete: bool) -> dict[str, object]:
    """The facts of one key from its sampled non-null values; `complete`:
    the sample holds every node or relationship of the owner."""
    facts: dict[str, object] = {}
    key_type = _key_type({_value_type(v) for v in values})
    if key_type is not None:
        facts["type"] = key_type
    if key_type is not None and key_type.startswith("LIST"):
        if complete:
            sizes = [len(v) for v in values if isinstance(v, list)]
            facts["min_size"], facts["max_size"] = min(sizes), max(sizes)
        return facts
    if key_type in ("POINT", "DURATION"):
        return facts
    distinct: list[object] = []
    seen: set[tuple[type, object]] = set()
    for value in values:
        held = _fact_value(value)
        if key_type == "FLOAT" and isinstance(held, int):
            held = float(held)
        if held is None or (held_key := (type(held), held)) in seen:
            continue
        seen.add(held_key)
        distinct.append(held)
    ordered = key_type in ("INTEGER", "FLOAT", "DATE", "LOCAL_DATE_TIME", "LOCAL_TIME")
    kept = [v for v in distinct if not (isinstance(v, str) and len(v) > LONGEST_VALUE)][:MOST_VALUES]
    # Numbers and dates with a known range list their values only when
    # these are all of them (a few codes, say).
    if kept and not (complete and ordered and len(distinct) > MOST_VALUES):
        facts["values"] = kept
    if complete:
        facts["distinct_count"] = len(distinct)
        if ordered and distinct:
            # ISO dates and times of one type order as their text does.
            facts["min"], facts["max"] = min(distinct), max(distinct)  # type: ignore[type-var]
    return facts


def _count(graph: Any, query: str) -> int:
    rows = _rows(graph, query)
    return int(rows[0][0]) if rows else 0


def _limit(sample: int | None) -> tuple[str, dict[str, object]]:
    if sample is None:
        return "", {}
    return " LIMIT $sample", {"sample": sample}


def schema_from_falkordb(graph: Any, *, sample: int | None = 1000) -> Schema:
    """Reads a schema from a FalkorDB graph (a ``falkordb`` ``Graph``, embedded
    or on a server): see the module's text for what is read and how the
    work is bounded."""
    if sample is not None and (isinstance(sample, bool) or not isinstance(sample, int) or sample < 1):
        raise ValueError(f"sample must be a positive int or None, not {sample!r}")
    limit, params = _limit(sample)

    labels = sorted(row[0] for row in _rows(graph, "CALL db.labels()"))
    types = sorted(row[0] for row in _rows(graph, "CALL db.relationshipTypes()"))

    # Nodes: each label's sampled label sets and properties.
    sampled: dict[str, list[tuple[frozenset[str], dict[str, Any]]]] = {}
    complete_label: dict[str, bool] = {}
    for label in labels:
        rows = _rows(graph, f"MATCH (n:{_quoted(label)}) WITH n{limit} RETURN labels(n), properties(n)", params)
        sampled[label] = [(frozenset(row[0]), dict(row[1])) for row in rows]
        complete_label[label] = sample is None or _count(graph, f"MATCH (n:{_quoted(label)}) RETURN count(n)") <= sample

    implies: dict[str, list[str]] = {}
    for label, nodes in sampled.items():
        if not nodes:
            continue
        common = frozenset.intersection(*(node_labels for node_labels, _ in nodes)) - {label}
        if common:
            implies[label] = sorted(common)

    def specific(node_labels: frozenset[str]) -> set[str]:
        """The node's labels that no other of its labels implies (labels that
        imply each other are all kept)."""
        out = set()
        for label in node_labels:
            above = [
                other
                for other in node_labels
                if other != label and label in implies.get(other, ()) and other not in implies.get(label, ())
            ]
            if not above:
                out.add(label)
        return out

    node_keys: dict[str, set[str]] = {label: set() for label in labels}
    node_values: dict[str, dict[str, list[object]]] = {label: {} for label in labels}
    for label, nodes in sampled.items():
        for node_labels, properties in nodes:
            if label not in specific(node_labels):
                continue
            node_keys[label].update(properties)
            for key, value in properties.items():
                if value is not None:
                    node_values[label].setdefault(key, []).append(value)

    # Relationships: each type's sampled end labels and properties.
    relationships: dict[str, list[tuple[str, str, list[str]]]] = {}
    rel_values: dict[str, dict[str, list[object]]] = {}
    complete_type: dict[str, bool] = {}
    for rel_type in types:
        rows = _rows(
            graph,
            f"MATCH (a)-[r:{_quoted(rel_type)}]->(b) WITH a, r, b{limit} RETURN labels(a), labels(b), properties(r)",
            params,
        )
        pairs: Counter[tuple[str, str]] = Counter()
        keys: set[str] = set()
        values: dict[str, list[object]] = {}
        for source_labels, target_labels, properties in rows:
            for source in specific(frozenset(source_labels)):
                for target in specific(frozenset(target_labels)):
                    pairs[(source, target)] += 1
            keys.update(properties)
            for key, value in properties.items():
                if value is not None:
                    values.setdefault(key, []).append(value)
        if not pairs:
            continue  # no labelled ends seen: the type's endpoints are unknown
        # Most frequent first; Counter keeps first-seen order among equals.
        ordered = [pair for pair, _ in sorted(pairs.items(), key=lambda item: -item[1])]
        key_list = sorted(keys)
        relationships[rel_type] = [(source, target, key_list) for source, target in ordered]
        rel_values[rel_type] = values
        complete_type[rel_type] = (
            sample is None or _count(graph, f"MATCH ()-[r:{_quoted(rel_type)}]->() RETURN count(r)") <= sample
        )

    node_facts = {
        label: {key: f for key, vs in per_key.items() if (f := _facts(vs, complete_label[label]))}
        for label, per_key in node_values.items()
    }
    rel_facts = {
        rel_type: {key: f for key, vs in per_key.items() if (f := _facts(vs, complete_type[rel_type]))}
        for rel_type, per_key in rel_values.items()
    }
    return Schema.from_dict(
        {
            "nodes": {label: sorted(keys) for label, keys in node_keys.items()},
            "relationships": relationships,
            "properties": {
                "nodes": {label: facts for label, facts in node_facts.items() if facts},
                "relationships": {rel_type: facts for rel_type, facts in rel_facts.items() if facts},
            },
            "implies": implies,
        }
    )
