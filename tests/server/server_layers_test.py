#!/usr/bin/env python3
"""Reads every include of src/server, in whatever form it is spelt, and fails on one that runs back up
a layer or closes a circle, naming the file, its line and the rule it breaks. The layers and what each
may include are the ones docs/ARCHITECTURE.md draws; a folder not named here is refused until it is
given a place."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "layers"))
import include_reader  # noqa: E402

# Each room of src/server (its folder; "" for the top folder alone) and the rooms it may include besides
# its own. Areas of the project outside the server (core/, records/, ...) are not limited here.
LOWEST = {"base", "heap"}
ROOMS = {
    "base": LOWEST,
    "heap": LOWEST,
    "storage": LOWEST,
    "http": LOWEST,
    "lanes": LOWEST | {"http", "storage"},
    "routes": LOWEST | {"lanes", "http", "storage", ""},
    "": LOWEST | {"routes", "lanes", "http", "storage"},
}
# Top-level files that compose the server: nothing below the top includes them.
COMPOSERS = {"server/WobblefenServer.h", "server/AdminCommands.h"}


def breaches(source_root):
    includes = include_reader.read_includes(source_root, "server")
    found = include_reader.breaches(includes, "server", ROOMS)
    for include in includes:
        if include.target in COMPOSERS and include_reader.room_of(include.source, "server", ROOMS) != "":
            found.append("%s:%d includes %s, which composes the server: %s must be given what it uses "
                         "instead" % (include.source, include.line, include.spelling,
                                      os.path.dirname(include.source) + "/"))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = breaches(os.path.join(root, "src"))
    for line in found:
        print("src/" + line)
    if found:
        print("%d include(s) of src/server break its layers" % len(found))
        return 1
    print("every include of src/server keeps to its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
