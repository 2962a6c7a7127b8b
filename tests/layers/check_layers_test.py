#!/usr/bin/env python3
"""The layer check on a tiny fixture tree: it must name the fixture's bad include and bad link,
pass once they are gone, and catch each other kind of fault planted in the clean tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check_layers")
FIXTURE = os.path.join(HERE, "fixture")


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def edit(root, rel, old, new):
    path = os.path.join(root, rel)
    with open(path) as f:
        text = f.read()
    assert old in text, (rel, old)
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelm-layers-")
        self.root = os.path.join(self.tmp, "tree")
        shutil.copytree(FIXTURE, self.root)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def clean(self):
        edit(self.root, "src/platform/core/object.cpp", '#include "battle/unit.h"\n', "")
        edit(self.root, "src/battle/CMakeLists.txt", "kelm_core\n                      kelm_command)",
             "kelm_core)")

    def test_fixture_names_the_bad_include_and_the_bad_link(self):
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("src/platform/core/object.cpp:3: includes battle/unit.h: platform core may "
                      "not use battle src/battle", out)
        self.assertIn("src/battle/CMakeLists.txt:4: kelm_battle links kelm_command: battle "
                      "src/battle may not use command src/command", out)
        self.assertIn("cycle", out)
        # The graph it read comes first, whatever the verdict.
        self.assertIn("kelm_battle", out.split("layer fault")[0])
        self.assertIn("kelm_battle        [battle: src/battle] -> kelm_command kelm_core", out)

    def test_clean_tree_passes_and_prints_its_graph(self):
        self.clean()
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertIn("kelm_command       [command: src/command] -> kelm_battle kelm_core", out)
        self.assertIn("kelm_core          [platform: src/platform/core] -> (none)", out)

    def test_each_planted_fault_is_named_with_file_and_line(self):
        cases = [
            # (what, file, old text, new text, expected line of the report)
            ("backend header in game code", "src/command/order.cpp", "#include <vector>\n",
             "#include <vector>\n#include <SDL.h>\n",
             "src/command/order.cpp:4: game code includes the backend header SDL.h"),
            ("GL loader in game code", "src/battle/unit.cpp", '#include "unit_state.h"\n',
             '#include "unit_state.h"\n#include <epoxy/gl.h>\n',
             "src/battle/unit.cpp:3: game code includes the backend header epoxy/gl.h"),
            ("another library's private header", "src/command/order.cpp", "#include <vector>\n",
             '#include <vector>\n#include "battle/unit_state.h"\n',
             "src/command/order.cpp:4: includes battle/unit_state.h, a private header of src/battle"),
            ("private header by relative path", "src/command/order.cpp", "#include <vector>\n",
             '#include <vector>\n#include "../battle/unit_state.h"\n',
             "src/command/order.cpp:4: includes ../battle/unit_state.h, a private header of src/battle"),
            ("whole source tree exported", "src/battle/CMakeLists.txt", "/include)",
             "/include ${PROJECT_SOURCE_DIR}/src)",
             "src/battle/CMakeLists.txt:2: kelm_battle exports src/, outside its own folder src/battle/"),
            ("wrong-way include in game code", "src/battle/unit.cpp", '#include "unit_state.h"\n',
             '#include "unit_state.h"\n#include "command/order.h"\n',
             "src/battle/unit.cpp:3: includes command/order.h: battle src/battle may not use command"),
        ]
        self.clean()
        pristine = os.path.join(self.tmp, "pristine")
        shutil.copytree(self.root, pristine)
        for what, rel, old, new, expected in cases:
            with self.subTest(what):
                shutil.rmtree(self.root)
                shutil.copytree(pristine, self.root)
                edit(self.root, rel, old, new)
                code, out = run(self.root)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_table_edit_is_followed(self):
        # The arrow the fixture breaks becomes legal once the page allows it (a cycle stays).
        self.clean()
        edit(self.root, "src/command/order.cpp", "#include <vector>\n", "")
        edit(self.root, "docs/architecture.md", "| battle | src/battle | platform |",
             "| battle | src/battle | command, platform |")
        edit(self.root, "src/battle/unit.cpp", '#include "unit_state.h"\n',
             '#include "unit_state.h"\n#include "command/order.h"\n')
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertNotIn("may not use", out)
        self.assertIn("cycle src/battle -> src/command -> src/battle", out)


if __name__ == "__main__":
    unittest.main()
