"""Loads the northwind subset of tests/data/falkordb/northwind into a graph the
way the example graph's own script does: every CSV value stays a string (an
empty field is no property, and the surplus fields of a row with more fields
than the header are dropped), except a product's price, stock figures and
discontinued flag and an order line's quantity."""

import csv
from pathlib import Path

FOLDER = Path(__file__).resolve().parents[1] / "data" / "falkordb" / "northwind"


def rows(name):
    with (FOLDER / name).open(newline="", encoding="utf-8") as f:
        return [{k: v for k, v in row.items() if k is not None and v != ""} for row in csv.DictReader(f)]


def load(graph):
    for name, label in [("categories.csv", "Category"), ("suppliers.csv", "Supplier"), ("customers.csv", "Customer"),
                        ("orders.csv", "Order")]:
        graph.query(f"UNWIND $rows AS row CREATE (n:{label}) SET n = row", {"rows": rows(name)})
    graph.query(
        "UNWIND $rows AS row CREATE (n:Product) SET n = row, n.unitPrice = toFloat(row.unitPrice), "
        "n.unitsInStock = toInteger(row.unitsInStock), n.unitsOnOrder = toInteger(row.unitsOnOrder), "
        "n.reorderLevel = toInteger(row.reorderLevel), n.discontinued = (row.discontinued <> '0')",
        {"rows": rows("products.csv")},
    )
    graph.query("MATCH (p:Product), (c:Category) WHERE p.categoryID = c.categoryID CREATE (p)-[:PART_OF]->(c)")
    graph.query("MATCH (p:Product), (s:Supplier) WHERE p.supplierID = s.supplierID CREATE (s)-[:SUPPLIES]->(p)")
    graph.query("MATCH (c:Customer), (o:Order) WHERE c.customerID = o.customerID CREATE (c)-[:PURCHASED]->(o)")
    graph.query(
        "UNWIND $rows AS row MATCH (p:Product), (o:Order) WHERE p.productID = row.productID AND o.orderID = row.orderID "
        "CREATE (o)-[d:ORDERS]->(p) SET d = row, d.quantity = toInteger(row.quantity)",
        {"rows": rows("order-details.csv")},
    )
