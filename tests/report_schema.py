#!/usr/bin/python3
"""Validates JSON Lines reports against the schema in docs/report.md.

    report_schema.py SOURCE_DIR REPORT...

Every line of every REPORT must be a JSON object the schema accepts, and
there must be at least one line. Exits 77 (skipped) when Debian's
python3-jsonschema is not installed.
"""
import json
import re
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)


def schema(source_dir):
    text = open(source_dir + "/docs/report.md", encoding="utf-8").read()
    part = text.split("\n## Schema\n", 1)[1]
    block = re.search(r"```json\n(.*?)\n```", part, re.S).group(1)
    s = json.loads(block)
    jsonschema.Draft202012Validator.check_schema(s)
    return s


def main():
    validator = jsonschema.Draft202012Validator(schema(sys.argv[1]))
    lines = 0
    bad = 0
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                lines += 1
                try:
                    record = json.loads(line)
                except json.JSONDecodeError as e:
                    print(f"{path}:{number}: not JSON: {e}")
                    bad += 1
                    continue
                for error in validator.iter_errors(record):
                    print(f"{path}:{number}: {error.json_path}: {error.message}")
                    bad += 1
    if lines == 0:
        print("no report lines to validate")
        return 1
    print(f"{lines} report lines, {bad} errors")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
