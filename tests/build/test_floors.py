#!/usr/bin/python3
"""The program's own code reads like the behaviour it implements: it names no
Qt, GStreamer or GLib identifier and includes no header of theirs, and of the
platform it includes only the public headers of the services it uses. The
window descriptions (.ui) are data and may name Qt's widgets.

The build holds the floor too: no folder of the source tree is on the
program's include paths, only the public headers each library links in (see
cmake/Headers.cmake). That is read off the build's compile commands.

usage: test_floors.py SOURCE_ROOT BUILD_DIR
"""

import json
import os
import re
import shlex
import sys
import unittest

ROOT = None
BUILD = None
PROGRAM = ("app", "player_window", "secondary_windows", "sound")
# What the program may include of the platform: the runtime's vocabulary,
# the resource table, and the system sound function.
PUBLIC = re.compile(r'^platform/(runtime/[A-Za-z]+\.h|resources/Resources\.h|system_sound/SystemSound\.h|Error\.h)$')
OWN = re.compile(r'^(%s)/[A-Za-z0-9_]+\.h$|^ui_[A-Za-z0-9_]+\.h$' % "|".join(PROGRAM))
STANDARD = re.compile(r'^[a-z_]+$')  # <string>, <memory>, <cstdint>, ...
FOREIGN = re.compile(r'\b(Q[A-Z]\w*|q[A-Z]\w*|Q_[A-Z_]+|gst_\w+|Gst[A-Z]\w*|GST_\w+|g_\w+|G[A-Z][a-z]\w*)\b')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def code_files():
    for folder in PROGRAM:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".h.in")):
                    yield os.path.join(dirpath, name)


def without_comments_and_strings(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


class Floors(unittest.TestCase):
    def test_program_code_includes_only_its_own_and_public_platform_headers(self):
        wrong = []
        for path in code_files():
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    quoted, header = m.group(1) == '"', m.group(2)
                    ok = (PUBLIC.match(header) or OWN.match(header)) if quoted else STANDARD.match(header)
                    if not ok:
                        wrong.append("%s:%d: %s" % (os.path.relpath(path, ROOT), number, line.strip()))
        self.assertEqual(wrong, [], "includes below the program's floor:\n" + "\n".join(wrong))

    def test_program_code_names_no_qt_gstreamer_or_glib_identifier(self):
        wrong = []
        for path in code_files():
            with open(path, encoding="utf-8") as f:
                text = without_comments_and_strings(f.read())
            for number, line in enumerate(text.splitlines(), 1):
                if INCLUDE.match(line):
                    continue
                for name in FOREIGN.findall(line):
                    wrong.append("%s:%d: %s" % (os.path.relpath(path, ROOT), number, name))
        self.assertEqual(wrong, [], "toolkit names in the program's code:\n" + "\n".join(wrong))

    def test_program_compiles_without_the_source_tree_on_its_include_path(self):
        with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
        root, build = os.path.realpath(ROOT), os.path.realpath(BUILD)
        seen, wrong = 0, []
        for entry in commands:
            source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            if os.path.relpath(source, root).split(os.sep)[0] not in PROGRAM:
                continue
            seen += 1
            args = shlex.split(entry["command"])
            for i, arg in enumerate(args):
                if arg in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
                    folder = args[i + 1]
                elif arg.startswith(("-I", "-iquote")) and len(arg) > 2:
                    folder = arg[2:] if arg.startswith("-I") else arg[len("-iquote"):]
                else:
                    continue
                folder = os.path.realpath(os.path.join(entry["directory"], folder))
                inside = lambda top: folder == top or folder.startswith(top + os.sep)
                if inside(root) and not inside(build):
                    wrong.append("%s: %s" % (os.path.relpath(source, root), folder))
        self.assertGreater(seen, 0, "no compile command of the program's code")
        self.assertEqual(wrong, [], "source folders on the program's include path:\n" + "\n".join(wrong))

    def test_the_check_sees_what_it_should(self):
        # The patterns themselves, on lines the program must never have.
        for line in ('QTimer::singleShot(0, f);', 'gst_element_set_state(p, s);', 'Q_OBJECT',
                     'g_free(x);', 'GstElement *e;', 'GError *e;'):
            self.assertTrue(FOREIGN.search(without_comments_and_strings(line)), line)
        for line in ('ui->Image1->setPicture(x);', 'Form_Load();', 'Label1', 'StreamUrl', 'Gain'):
            self.assertFalse(FOREIGN.search(line), line)
        for header in ('platform/media/GstMediaPlayer.h', 'platform/gstreamer/GstHandles.h'):
            self.assertFalse(PUBLIC.match(header), header)


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
