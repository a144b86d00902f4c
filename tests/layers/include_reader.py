"""Reads the includes of our own sources and holds them to a table of rooms.

`read_includes` finds every include of a file under the source root that names another file under it,
however it is spelt: `"server/x.h"` and `<server/x.h>` against the include roots, `"x.h"` and
`"../http/x.h"` against the including file's folder first, as the compiler does. Includes of anything
outside the source root (Qt, the standard library, generated headers) are left out, and so are lines
inside comments and string literals.

`breaches` takes those includes and a table of rooms (a folder, relative to the checked folder, and the
rooms its files may include) and names every include that runs back up (to a room its room may not
include) or closes a circle (two files that, through their headers and sources, include each other)."""
import collections
import os
import re

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
Include = collections.namedtuple("Include", "source line spelling target")
INCLUDE = re.compile(r'[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]*)[>"]')
RAW_PREFIXES = ("R", "uR", "UR", "LR", "u8R")


def code_lines(text):
    """The text's lines with comments and the insides of string and character literals blanked, so
    that neither a commented-out include nor a "/*" inside a string is taken for what it is not.
    Include directives are kept as written, and so are line numbers."""
    out = []
    current = []
    i, n = 0, len(text)
    in_block = False
    raw_end = None
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append("".join(current))
            current = []
            line_start = True
            i += 1
            continue
        if in_block:
            if text.startswith("*/", i):
                in_block = False
                i += 2
            else:
                i += 1
            continue
        if raw_end is not None:
            if text.startswith(raw_end, i):
                current.append('"')
                i += len(raw_end)
                raw_end = None
            else:
                i += 1
            continue
        if line_start:
            line_start = False
            directive = INCLUDE.match(text, i)
            if directive:
                current.append(directive.group(0))
                i = directive.end()
                continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            in_block = True
            i += 2
            continue
        if c == '"':
            j = i
            while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
                j -= 1
            open_paren = text.find("(", i + 1)
            if text[j:i] in RAW_PREFIXES and open_paren >= 0 and "\n" not in text[i + 1:open_paren]:
                raw_end = ")" + text[i + 1:open_paren] + '"'
                current.append('"')
                i = open_paren + 1
                continue
        if c in "\"'":
            # A literal ends at its closing quote, or at the end of its line (a digit separator
            # such as 1'000 opens nothing that runs on).
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" and text[j + 1:j + 2] not in ("", "\n") else 1
            current.append(c + c)
            i = j + 1 if j < n and text[j] == c else j
            continue
        current.append(c)
        i += 1
    out.append("".join(current))
    return out


def _relative(path, source_root):
    return os.path.relpath(path, source_root).replace(os.sep, "/")


def resolve(name, quoted, including_folder, include_roots):
    """The file an include names, as the compiler finds it, or None when it is not found."""
    folders = ([including_folder] if quoted else []) + list(include_roots)
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def read_includes(source_root, within="", include_roots=None):
    """Every include of a file under `within` (a folder relative to `source_root`) that names a file
    under `source_root`, as (source, line, spelling, target), paths relative to `source_root`."""
    source_root = os.path.realpath(source_root)
    roots = [source_root] if include_roots is None else [os.path.realpath(r) for r in include_roots]
    found = []
    for folder, dirs, names in os.walk(os.path.join(source_root, within)):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                lines = code_lines(source.read())
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted = match.group(1) == '"'
                spelling = ('"%s"' if quoted else "<%s>") % match.group(2)
                target = resolve(match.group(2), quoted, folder, roots)
                if target is None:
                    continue
                target = os.path.realpath(target)
                if os.path.commonpath([target, source_root]) != source_root:
                    continue
                found.append(Include(_relative(path, source_root), number, spelling,
                                     _relative(target, source_root)))
    return found


def room_of(path, within, rooms):
    """The room of a file (its path relative to the source root): the longest room whose folder holds
    it; the room "" holds only the files directly in `within`. None when no room holds it, or when
    the file lies outside `within`."""
    prefix = within.rstrip("/") + "/" if within else ""
    if not path.startswith(prefix):
        return None
    folder = os.path.dirname(path[len(prefix):])
    best = None
    for room in rooms:
        if room == "":
            if folder == "":
                best = room if best is None else best
        elif folder == room or folder.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def _unit(path):
    return os.path.splitext(path)[0]


def _shortest_path(graph, start, goal):
    previous = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        if node == goal:
            path = []
            while node is not None:
                path.append(node)
                node = previous[node]
            return path[::-1]
        for following in sorted(graph.get(node, ())):
            if following not in previous:
                previous[following] = node
                queue.append(following)
    return None


def circles(includes):
    """Each include that closes a circle between files, as (include, the circle of units it closes).
    A file's header and source are one unit (`x/A.h` and `x/A.cpp`), so A.cpp including B.h while
    B.cpp includes A.h is a circle, though no header includes itself."""
    graph = collections.defaultdict(set)
    for include in includes:
        source, target = _unit(include.source), _unit(include.target)
        if source != target:
            graph[source].add(target)
    found = []
    for include in includes:
        source, target = _unit(include.source), _unit(include.target)
        if source == target:
            continue
        back = _shortest_path(graph, target, source)
        if back is not None:
            found.append((include, [source] + back))
    return found


def _inside(path, within):
    return not within or path.startswith(within.rstrip("/") + "/")


def breaches(includes, within, rooms):
    """What breaks the rooms' rules among `includes` (from `read_includes`), one line each: an include
    from a file of `within` to a room its room may not include (a room may always include itself), a
    file of `within` in no room, and an include that closes a circle. `rooms` maps each room to the
    rooms it may include. Includes to or from files outside `within` are not limited here."""
    def where(include):
        return "%s:%d" % (include.source, include.line)

    def named(room):
        return "the top folder" if room == "" else room + "/"

    found = []
    scoped = [i for i in includes if _inside(i.source, within) and _inside(i.target, within)]
    for include in scoped:
        room = room_of(include.source, within, rooms)
        target_room = room_of(include.target, within, rooms)
        if room is None:
            found.append("%s: its folder has no room in the layer table" % where(include))
        elif target_room is None:
            found.append("%s includes %s: %s is in no room of the layer table" % (
                where(include), include.spelling, include.target))
        elif target_room != room and target_room not in rooms[room]:
            allowed = sorted(set(rooms[room]) | {room})
            found.append("%s includes %s (%s), which runs back up: %s may include only %s" % (
                where(include), include.spelling, include.target, named(room),
                ", ".join(named(r) for r in allowed)))
    for include, circle in circles(scoped):
        found.append("%s includes %s, which closes a circle: %s" % (
            where(include), include.spelling, " -> ".join(circle)))
    return found
