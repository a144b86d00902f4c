#!/usr/bin/env python3
"""Reads every include of src/, in whatever form it is spelt, and fails on one that runs back up across
the areas or closes a circle between files, naming the file, its line and the rule it breaks.

The areas and what each may use are read from the table of docs/ARCHITECTURE.md: an area includes its
own files and those of the areas its "may use" names, and of the areas those may use in turn ("all of
the above" is every area above it; a remark in brackets names no area). The server's rooms inside its
area are checked by tests/server/server_layers_test.py."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_reader  # noqa: E402

def area_table(architecture):
    """The rows of the Areas table, in order, as (area, the areas its "may use" names)."""
    section = architecture.split("\n## Areas", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4 or cells[0] in ("area", "") or set(cells[0]) <= set("-: "):
            continue
        area, uses = cells[0], re.sub(r"\([^)]*\)", "", cells[3])
        above = [name for name, _ in rows]
        if "all of the above" in uses:
            named = list(above)
        else:
            named = [name for name in (part.strip() for part in uses.split(",")) if name in above]
            unknown = [part.strip() for part in uses.split(",")
                       if part.strip() not in above and part.strip() != "Qt Core"]
            if unknown:
                raise ValueError("%s may use %s, which is no area above it in the table" % (
                    area, ", ".join(unknown)))
        rows.append((area, named))
    if not rows:
        raise ValueError("docs/ARCHITECTURE.md has no Areas table")
    return rows


def rooms_of(table):
    """Each area and every area it may include: what it may use, and what those may use in turn."""
    uses = dict(table)
    rooms = {}
    for area, _ in table:
        reach, stack = set(), list(uses[area])
        while stack:
            other = stack.pop()
            if other not in reach:
                reach.add(other)
                stack.extend(uses[other])
        rooms[area] = reach
    return rooms


def check(root):
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8") as doc:
        rooms = rooms_of(area_table(doc.read()))
    source_root = os.path.join(root, "src")
    includes = include_reader.read_includes(source_root, "", [source_root])
    return include_reader.breaches(includes, "", rooms)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = check(root)
    for line in found:
        print(line)
    if found:
        print("%d include(s) run back up across the areas or close a circle" % len(found))
        return 1
    print("every include of src/ keeps to its area's uses and closes no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
