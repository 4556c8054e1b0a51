#!/usr/bin/env python3
"""Checks lines of ktm27qx's JSON output against definitions of its schema.

    validate_output.py SCHEMA LINES

SCHEMA is docs/ktm27qx-output.schema.json; LINES holds one "DEFINITION<TAB>JSON" a line, the
definition by its name under $defs ("read", "mqtt_message"). Prints one line per violation and
exits 1 when there is any, 2 when the schema itself is no valid draft 2020-12 schema.
"""
import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError


def strict_object(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a key given twice")
    return dict(pairs)


def refuse_constant(name):
    # Python reads NaN and Infinity, which JSON does not have.
    raise ValueError(name + " is no JSON")


def main():
    schema_path, lines_path = sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    try:
        Draft202012Validator.check_schema(schema)
    except SchemaError as e:
        print("schema: " + e.message)
        return 2
    definitions = schema["$defs"]
    failures = 0
    with open(lines_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            definition, _, text = line.rstrip("\n").partition("\t")
            where = "line %d (%s)" % (number, definition)
            if definition not in definitions:
                print(where + ": no such definition")
                failures += 1
                continue
            try:
                instance = json.loads(
                    text, object_pairs_hook=strict_object, parse_constant=refuse_constant
                )
            except ValueError as e:
                print("%s: not JSON (%s): %s" % (where, e, text))
                failures += 1
                continue
            validator = Draft202012Validator(
                {
                    "$schema": schema["$schema"],
                    "$ref": "#/$defs/" + definition,
                    "$defs": definitions,
                }
            )
            for error in validator.iter_errors(instance):
                path = "/".join(str(p) for p in error.absolute_path)
                print("%s at /%s: %s: %s" % (where, path, error.message, text))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
