#!/usr/bin/python3
"""Validates the JSON document on standard input against the JSON Schema file given.

Exit 0 when it is valid, 1 when it is not (each error on standard output), 2 when the
document or the schema cannot be read or the schema itself is not a valid schema.
"""
import json
import sys

from jsonschema import Draft202012Validator


def main():
    if len(sys.argv) != 2:
        print("usage: valida-schema.py SCHEMA < DOCUMENT", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        Draft202012Validator.check_schema(schema)
        document = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    except Exception as e:  # any of them means nothing was validated
        print(f"not validated: {e}", file=sys.stderr)
        return 2
    errors = sorted(Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors:
        print("/".join(str(p) for p in e.absolute_path) + ": " + e.message)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
