"""Reads the includes of our own sources and holds them to a table of rooms.

`read_includes` finds every include of a file under the source root that names another file under it,
however it is spelt: `"server/x.h"` and `<server/x.h>` against the include roots, `"x.h"` and
`"../http/x.h"` against the including file's folder first, as the compiler does, and spelt as the
preprocessor accepts it (line splices, comments before and inside the directive, `%:` for `#`).
Includes of anything outside the source root (Qt, the standard library, generated headers) are left
out, and so are includes inside comments and string literals.

`breaches` takes those includes and a table of rooms (a folder, relative to the checked folder, and the
rooms its files may include) and names every include that runs back up (to a room its room may not
include), closes a circle (two files that, through their headers and sources, include each other) or
takes its name from a macro (which it cannot follow)."""
import bisect
import collections
import os
import re

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
Include = collections.namedtuple("Include", "source line spelling target")
# A backslash ending a line joins it to the next; GCC and Clang also take one followed by blanks.
SPLICE = re.compile(r"\\[ \t\f\v\r]*\n")
BLANKS = " \t\f\v\r"
# The directives that include a file: the standard's and the two extensions GCC and Clang accept.
INCLUDE_WORDS = ("include", "include_next", "import")
RAW_PREFIXES = ("R", "uR", "UR", "LR", "u8R")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def _spliced(text):
    """The text with its line splices taken out, as the compiler's second phase does, and for each of
    its characters the place it had in `text`."""
    out, places = [], []
    i, n = 0, len(text)
    while i < n:
        splice = SPLICE.match(text, i) if text[i] == "\\" else None
        if splice:
            i = splice.end()
            continue
        out.append(text[i])
        places.append(i)
        i += 1
    return "".join(out), places


def include_directives(text):
    """Every include directive of a source's text as (line, delimiter, name): the line its "#" is on,
    '"' or "<" (None for an include whose name a macro gives), and the name written. Read as the
    preprocessor reads them: line splices first (anywhere, inside words and names too), then comments
    (each one blank, so that "/* x */ #include" and "#/* x */include" are directives), and a directive
    is a line whose first token is "#" or "%:". Includes inside comments and string literals, raw ones
    included, are none. Conditions (#if 0) are not weighed: an include is counted in every build."""
    if text.startswith("\ufeff"):
        text = text[1:]
    code, places = _spliced(text)
    line_starts = [0] + [m.end() for m in re.finditer("\n", text)]

    def line_of(i):
        return bisect.bisect_right(line_starts, places[i] if i < len(places) else len(text))

    n = len(code)

    def skip_blanks(i, newlines=False):
        """Past blanks and comments from i (a line comment is left at its newline)."""
        while i < n:
            if code[i] in BLANKS or (newlines and code[i] == "\n"):
                i += 1
            elif code.startswith("/*", i):
                end = code.find("*/", i + 2)
                i = n if end < 0 else end + 2
            elif code.startswith("//", i):
                end = code.find("\n", i)
                i = n if end < 0 else end
            else:
                break
        return i

    def token_start(i):
        while i > 0 and (code[i - 1].isalnum() or code[i - 1] in "_.'"):
            i -= 1
        return i

    found = []
    i = 0
    line_start = True
    while i < n:
        c = code[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in BLANKS:
            i += 1
            continue
        if code.startswith("/*", i):
            # A comment is one blank: a directive may still follow it on its line.
            end = code.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if code.startswith("//", i):
            end = code.find("\n", i)
            i = n if end < 0 else end
            continue
        at_line_start, line_start = line_start, False
        if at_line_start and (c == "#" or code.startswith("%:", i)):
            hash_at = i
            i = skip_blanks(i + (1 if c == "#" else 2))
            word = IDENTIFIER.match(code, i)
            if word and word.group(0) in INCLUDE_WORDS:
                i = skip_blanks(word.end())
                closing = {'"': '"', "<": ">"}.get(code[i:i + 1])
                end = code.find(closing, i + 1) if closing else -1
                if closing and end >= 0 and "\n" not in code[i + 1:end]:
                    found.append((line_of(hash_at), code[i], code[i + 1:end]))
                    i = end + 1
                else:
                    end = code.find("\n", i)
                    end = n if end < 0 else end
                    found.append((line_of(hash_at), None, code[i:end].strip()))
                    i = end
            continue
        if c == '"' and code[token_start(i):i] in RAW_PREFIXES:
            open_paren = code.find("(", i + 1)
            if open_paren >= 0 and "\n" not in code[i + 1:open_paren]:
                # Splices are undone inside a raw string: its end is found in the text as written.
                closing = ")" + code[i + 1:open_paren] + '"'
                written = text.find(closing, places[open_paren] + 1)
                written = len(text) if written < 0 else written + len(closing)
                i = bisect.bisect_left(places, written)
                continue
        if c in "\"'":
            if c == "'" and code[token_start(i):i][:1].isdigit():
                # A digit separator, as in 1'000.
                i += 1
                continue
            # A literal ends at its closing quote, or at the end of its line.
            j = i + 1
            while j < n and code[j] != c and code[j] != "\n":
                j += 2 if code[j] == "\\" and code[j + 1:j + 2] not in ("", "\n") else 1
            i = j + 1 if j < n and code[j] == c else j
            continue
        i += 1
    return found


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
    under `source_root`, as (source, line, spelling, target), paths relative to `source_root`; and
    every include whose name a macro gives, with no target, since what it names is not known here."""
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
                directives = include_directives(source.read())
            for number, delimiter, name in directives:
                if delimiter is None:
                    # A name a macro gives: what it includes is not read here, so it is named as such.
                    found.append(Include(_relative(path, source_root), number, name, None))
                    continue
                quoted = delimiter == '"'
                spelling = ('"%s"' if quoted else "<%s>") % name
                target = resolve(name, quoted, folder, roots)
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

    found = ["%s includes %s, a name a macro gives, which this check cannot follow: include the file by "
             "its name" % (where(i), i.spelling)
             for i in includes if i.target is None and _inside(i.source, within)]
    scoped = [i for i in includes if i.target is not None and _inside(i.source, within)
              and _inside(i.target, within)]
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
