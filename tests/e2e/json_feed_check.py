#!/usr/bin/python3
"""Checks the JSON feed at a URL against the schema file given.

Usage: json_feed_check.py SCHEMA URL
Prints each violation on its own line and exits 1 when there is one; on
success prints nothing and exits 0.
"""
import json
import sys
import urllib.request

import jsonschema


def main() -> int:
    schema_path, url = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    with urllib.request.urlopen(url, timeout=30) as response:
        feed = json.loads(response.read().decode("utf-8"))
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(feed), key=lambda e: list(e.path))
    for error in errors:
        print("/".join(str(p) for p in error.path) + ": " + error.message)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
