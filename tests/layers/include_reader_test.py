#!/usr/bin/env python3
"""The include reader finds every include of our own files, however it is spelt, and the rooms' rules
name each include that runs back up or closes a circle."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_reader  # noqa: E402

# A small source tree: path -> text.
TREE = {
    "core/Clock.h": "#pragma once\n",
    "server/Root.h": "#pragma once\n",
    "server/base/Life.h": "#pragma once\n",
    "server/http/Message.h": "#pragma once\n#include \"server/base/Life.h\"\n",
    "server/storage/Near.h": "#pragma once\n",
    "server/storage/Files.h": "#pragma once\n",
    # Same name in the including file's folder and at the root: the folder's wins, as for the compiler.
    "server/storage/Root.h": "#pragma once\n",
    "server/storage/Files.cpp": "\n".join([
        '#include "server/storage/Files.h"',     # 1
        '#include "../http/Message.h"',          # 2 relative, up and across
        '#include "Near.h"',                     # 3 the including file's folder
        '#  include <server/base/Life.h>',       # 4 angle brackets naming our own file
        '#include <QString>',                    # 5 not ours
        '#include "Missing.h"',                  # 6 found nowhere
        '// #include "server/Root.h"',           # 7 a comment
        '/* #include "server/Root.h"',           # 8 a block comment...
        '#include "server/Root.h" */',           # 9 ...to here
        'const char* accept = "*/*";',           # 10 a comment opener inside a string
        '#include "core/Clock.h"',               # 11 outside the checked folder
        'auto raw = R"x(',                       # 12 a raw string...
        '#include "server/Root.h"',              # 13 ...holding an include's text
        ')x"; int n = 1\'000;',                  # 14 a digit separator
        '#include "Root.h"',                     # 15 the folder's Root.h, not the top's
    ]) + "\n",
}


ROOT = ('"server/Root.h"', "server/Root.h")
# Spellings of an include the preprocessor reads (a splice is a backslash ending a line), and what
# the reader finds in each: (line of the "#", spelling, target), as in a file of server/storage.
SPELLINGS = [
    ("a splice before the name", '#include \\\n"server/Root.h"\n', [(1,) + ROOT]),
    ("a splice with blanks after its backslash", '#include \\  \n"server/Root.h"\n', [(1,) + ROOT]),
    ("a splice inside the word", '#inc\\\nlude "server/Root.h"\n', [(1,) + ROOT]),
    ("a splice inside the name", '#include "server/Ro\\\not.h"\n', [(1,) + ROOT]),
    ("a splice after the #", "#\\\ninclude <server/Root.h>\n", [(1, "<server/Root.h>", "server/Root.h")]),
    ("a splice ending the line before", 'int a; \\\n#include "server/Root.h"\n', []),
    ("a comment before the #", '/* x */ #include "server/Root.h"\n', [(1,) + ROOT]),
    ("a comment over lines before the #", '/* x\n y */ #include "server/Root.h"\n', [(2,) + ROOT]),
    ("code, then a comment over lines before the #", 'int a; /* x\n y */ #include "server/Root.h"\n', []),
    ("a comment between the # and the word", '#/* c */include "server/Root.h"\n', [(1,) + ROOT]),
    ("comments everywhere", '# /* c */ include/* d */"server/Root.h"/* e */ // f\n', [(1,) + ROOT]),
    ("blanks", ' \t#  include\t\f<server/Root.h>\v\n', [(1, "<server/Root.h>", "server/Root.h")]),
    ("the digraph for #", '%:include "server/Root.h"\n  %: include "Near.h"\n',
     [(1,) + ROOT, (2, '"Near.h"', "server/storage/Near.h")]),
    ("the extensions", '#include_next <server/Root.h>\n#import "server/Root.h"\n',
     [(1, "<server/Root.h>", "server/Root.h"), (2,) + ROOT]),
    ("a byte order mark", '\ufeff#include "server/Root.h"\n', [(1,) + ROOT]),
    ("a name a macro gives", '#define ROOT "server/Root.h"\n#include ROOT\n', [(2, "ROOT", None)]),
    ("a double slash in the name", '#include "server//Root.h" // x\n',
     [(1, '"server//Root.h"', "server/Root.h")]),
    ("a line comment a splice carries on", '// x \\\n#include "server/Root.h"\n', []),
    ("a block comment opened across a splice", '/\\\n* x\n#include "server/Root.h"\n*/\n', []),
    ("a line comment opened across a splice", '/\\\n/ x\n#include "server/Root.h"\n', [(3,) + ROOT]),
    ("a comment opened after an include", '#include "server/Root.h" /* x\n#include "Near.h"\n*/\n',
     [(1,) + ROOT]),
    ("a string a splice carries on", 'auto s = "\\\n#include \\"server/Root.h\\"";\n', []),
    ("a raw string", 'auto s = u8R"x(\n#include "server/Root.h"\n)x";\n', []),
    ("a raw string's end that only a splice would make",
     'auto s = R"x(\n)x\\\n";\n#include "server/Root.h"\n)x";\n', []),
    ("quotes in a character literal and a digit separator",
     'char c = \'"\'; int n = 1\'000;\n#include "server/Root.h"\n', [(2,) + ROOT]),
    ("an include the build leaves out", '#if 0\n#include "server/Root.h"\n#endif\n', [(2,) + ROOT]),
]


class ReaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        for path, text in TREE.items():
            full = os.path.join(self.folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)

    def tearDown(self):
        self.folder.cleanup()

    def test_reads_every_form_of_our_own_includes(self):
        found = [(i.line, i.spelling, i.target)
                 for i in include_reader.read_includes(self.folder.name, "server/storage")]
        self.assertEqual(found, [
            (1, '"server/storage/Files.h"', "server/storage/Files.h"),
            (2, '"../http/Message.h"', "server/http/Message.h"),
            (3, '"Near.h"', "server/storage/Near.h"),
            (4, "<server/base/Life.h>", "server/base/Life.h"),
            (11, '"core/Clock.h"', "core/Clock.h"),
            (15, '"Root.h"', "server/storage/Root.h"),
        ])

    def test_reads_every_spelling_the_preprocessor_accepts(self):
        for name, text, expected in SPELLINGS:
            with self.subTest(name):
                path = os.path.join(self.folder.name, "server/storage/Spelt.cpp")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(text)
                found = [(i.line, i.spelling, i.target)
                         for i in include_reader.read_includes(self.folder.name, "server/storage")
                         if i.source == "server/storage/Spelt.cpp"]
                self.assertEqual(found, expected)

    def test_names_includes_that_run_back_up(self):
        rooms = {"": {"http", "storage", "base"}, "http": {"base"}, "storage": {"base"}, "base": set()}
        found = include_reader.breaches(include_reader.read_includes(self.folder.name, "server"),
                                        "server", rooms)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith("server/storage/Files.cpp:2 includes \"../http/Message.h\""),
                        found)
        self.assertIn("storage/ may include only base/, storage/", found[0])

        # The top folder is a room of its own files only: its rules do not reach a folder left out.
        del rooms["storage"]
        found = include_reader.breaches(include_reader.read_includes(self.folder.name, "server"),
                                        "server", rooms)
        self.assertTrue(all("server/storage/" in line and "no room" in line for line in found), found)
        self.assertEqual(len(found), 5, found)

    def test_names_an_include_whose_name_a_macro_gives(self):
        with open(os.path.join(self.folder.name, "server/storage/Near.cpp"), "w") as out:
            out.write('#define FILES "Files.h"\n#include FILES\n')
        rooms = {"": set(), "http": {"base"}, "storage": {"base", "http"}, "base": set()}
        found = include_reader.breaches(include_reader.read_includes(self.folder.name, "server"),
                                        "server", rooms)
        self.assertEqual(found, ["server/storage/Near.cpp:2 includes FILES, a name a macro gives, which this "
                                 "check cannot follow: include the file by its name"])

    def test_names_includes_that_close_a_circle(self):
        # A source includes the other's header and the other's source includes its own: a circle,
        # though no header includes another.
        with open(os.path.join(self.folder.name, "server/storage/Near.cpp"), "w") as out:
            out.write('#include "server/storage/Near.h"\n\n#include "Files.h"\n')
        rooms = {"": set(), "http": {"base"}, "storage": {"base", "http"}, "base": set()}
        found = include_reader.breaches(include_reader.read_includes(self.folder.name, "server"),
                                        "server", rooms)
        self.assertEqual(found, [
            'server/storage/Files.cpp:3 includes "Near.h", which closes a circle: '
            "server/storage/Files -> server/storage/Near -> server/storage/Files",
            'server/storage/Near.cpp:3 includes "Files.h", which closes a circle: '
            "server/storage/Near -> server/storage/Files -> server/storage/Near",
        ])


if __name__ == "__main__":
    unittest.main()
