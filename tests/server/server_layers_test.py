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
    "audio": LOWEST,
    # The server's requests to the services it calls: name lookups, connecting, the HTTP/1.1 client.
    "outbound": LOWEST | {"http"},
    "lanes": LOWEST | {"outbound", "http", "storage"},
    "submissions": LOWEST | {"storage"},
    "signin": LOWEST | {"outbound"},
    "routes": LOWEST | {"signin", "submissions", "audio", "lanes", "http", "storage"},
    # The operator's commands, run by the program instead of serving: beside the routes, below the top.
    "admin": LOWEST | {"storage"},
    # The composition root: the program, the server it builds and its settings.
    "": LOWEST | {"admin", "routes", "signin", "submissions", "audio", "lanes", "outbound", "http", "storage"},
}


def breaches(source_root):
    return include_reader.breaches(include_reader.read_includes(source_root, "server"), "server", ROOMS)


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
