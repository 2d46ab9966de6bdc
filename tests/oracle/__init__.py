"""A differential oracle for graphvet's parser: Neo4j's Cypher 25 grammar (ANTLR 4),
a generator of statements from it, and the pieces the tests and the benchmark share.

Build it with scripts/oracle; see tests/oracle/README.md.
"""

from .antlr import (COMMAND_RULES, OracleUnavailable, OutOfScope, Place, Step, SyntaxFault,
                    Verdict, accepts, available, check, place)

__all__ = ["COMMAND_RULES", "OracleUnavailable", "OutOfScope", "Place", "Step", "SyntaxFault",
           "Verdict", "accepts", "available", "check", "place"]
