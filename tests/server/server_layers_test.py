#!/usr/bin/env python3
"""Reads every `#include "server/..."` under src/server and fails on one that runs back up a layer,
naming the file, its line and the rule it breaks. The layers and what each may include are the ones
docs/ARCHITECTURE.md draws; a folder not named here is refused until it is given a place."""
import os
import re
import sys

# The room a file lives in (its folder under src/server; "" for the top level) and the rooms it may
# include from. Areas of the project outside the server (core/, records/, ...) are not limited here.
LOWEST = {"base", "heap"}
MAY_INCLUDE = {
    "base": LOWEST,
    "heap": LOWEST,
    "storage": LOWEST | {"storage"},
    "http": LOWEST | {"http"},
    "lanes": LOWEST | {"lanes", "http", "storage"},
    "routes": LOWEST | {"routes", "lanes", "http", "storage", ""},
    "": LOWEST | {"routes", "lanes", "http", "storage", ""},
}
# Top-level files that compose the server: nothing below the top includes them.
COMPOSERS = {"WobblefenServer.h", "AdminCommands.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"server/([^"]+)"')


def room_of(relative):
    parts = relative.split("/")
    return "" if len(parts) == 1 else parts[0]


def breaches(server_root):
    found = []
    for folder, _, names in os.walk(server_root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, server_root)
            room = room_of(relative)
            allowed = MAY_INCLUDE.get(room)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    target_room = room_of(target)
                    where = "src/server/%s:%d" % (relative, number)
                    if allowed is None:
                        found.append("%s: the folder %s/ has no layer of its own" % (where, room))
                    elif target_room not in allowed:
                        found.append("%s includes server/%s: %s may include only %s" % (
                            where, target, room or "the top level",
                            ", ".join(sorted((r or "the top level") for r in allowed))))
                    elif room and target_room == "" and target in COMPOSERS:
                        found.append("%s includes server/%s, which composes the server: %s/ must be given "
                                     "what it uses instead" % (where, target, room))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    server_root = os.path.join(root, "src", "server")
    found = breaches(server_root)
    for line in found:
        print(line)
    if found:
        print("%d include(s) run back up a layer" % len(found))
        return 1
    print("every include of src/server keeps to its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
