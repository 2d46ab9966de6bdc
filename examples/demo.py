"""A short tour of graphvet."""

from graphvet import Schema

schema = Schema({"Person": ["name", "age"]}, {"KNOWS": ("Person", "Person", ["since"])})
print(schema)
