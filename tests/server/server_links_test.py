#!/usr/bin/env python3
"""Reads the link line of the server's program from the build's own build.ninja and fails when it
links a library of the app: the server may link only the libraries named on the command line (its
own, what it shares with the app, the shared helpers) and third-party ones. Which libraries are the
project's is read from the same file (every static library it builds), so an area added later is
refused without being listed here.

usage: server_links_test.py <build dir> <program file> <allowed library>...
The first allowed library is the program's own; a link line without it was not read right."""
import os
import sys


def statements(path):
    """Yields (outputs, rule, variables) of every build statement of a ninja file."""
    with open(path, encoding="utf-8") as ninja:
        text = ninja.read()
    # A "$" at the end of a line continues it on the next, whose indent is dropped; "$$" is a dollar.
    lines = []
    pending = None
    for raw in text.split("\n"):
        line = raw if pending is None else pending + raw.lstrip()
        trailing = len(line) - len(line.rstrip("$"))
        if trailing % 2 == 1:
            pending = line[:-1]
            continue
        lines.append(line)
        pending = None

    current = None
    for line in lines:
        if line.startswith("build "):
            if current:
                yield current
            head = line[len("build "):]
            outputs_text, _, rest = split_unescaped(head, ":")
            outputs = [unescape(p) for p in split_paths(outputs_text.split("|")[0])]
            rule = rest.split()[0] if rest.split() else ""
            current = (outputs, rule, {})
        elif current and line.startswith((" ", "\t")) and "=" in line:
            name, _, value = line.strip().partition("=")
            current[2][name.strip()] = value.strip()
        elif line and not line.startswith((" ", "\t")):
            if current:
                yield current
            current = None
    if current:
        yield current


def split_unescaped(text, separator):
    index = 0
    while index < len(text):
        if text[index] == "$":
            index += 2
            continue
        if text[index] == separator:
            return text[:index], separator, text[index + 1:]
        index += 1
    return text, "", ""


def split_paths(text):
    paths, current, index = [], "", 0
    while index < len(text):
        char = text[index]
        if char == "$" and index + 1 < len(text):
            current += text[index:index + 2]
            index += 2
            continue
        if char == " ":
            if current:
                paths.append(current)
            current = ""
        else:
            current += char
        index += 1
    if current:
        paths.append(current)
    return paths


def unescape(path):
    return path.replace("$ ", " ").replace("$:", ":").replace("$$", "$")


def library_name(path):
    base = os.path.basename(path)
    if base.startswith("lib"):
        base = base[3:]
    return base[:-2] if base.endswith(".a") else base


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    build_dir, program, allowed = sys.argv[1], sys.argv[2], sys.argv[3:]
    ninja_file = os.path.join(build_dir, "build.ninja")

    def absolute(path):
        return os.path.normpath(path if os.path.isabs(path) else os.path.join(build_dir, path))

    program = absolute(program)
    project_libraries = {}
    link_line = None
    for outputs, rule, variables in statements(ninja_file):
        if rule == "phony":
            continue
        for output in outputs:
            if output.endswith(".a"):
                project_libraries[absolute(output)] = library_name(output)
            if absolute(output) == program:
                link_line = variables.get("LINK_LIBRARIES")

    if link_line is None:
        print("no link statement for %s in %s" % (program, ninja_file))
        return 1
    linked = []
    for token in split_paths(link_line):
        path = absolute(unescape(token))
        if path in project_libraries and project_libraries[path] not in linked:
            linked.append(project_libraries[path])
    if allowed[0] not in linked:
        print("the link line of %s does not name %s: it was not read right (%s)" % (
            program, allowed[0], link_line))
        return 1

    refused = [name for name in linked if name not in allowed]
    print("%s links %s" % (os.path.basename(program), ", ".join(linked)))
    for name in refused:
        print("%s links the app's library %s" % (os.path.basename(program), name))
    if refused:
        print("%d app librar%s in the server's link closure; it may link only %s and third-party "
              "libraries" % (len(refused), "y" if len(refused) == 1 else "ies", ", ".join(allowed)))
        return 1
    print("the server links no library of the app")
    return 0


if __name__ == "__main__":
    sys.exit(main())
