#!/usr/bin/env python3
"""Configuring without one of the required module folders stops with an error naming it.

usage: required_modules_test.py SOURCE_DIR [CMAKE]

Copies only the build description (every CMakeLists.txt and cmake/) of SOURCE_DIR, removes one
folder at a time and configures: the configure must fail and name the folder. The untouched copy
must not report a missing module."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
CMAKE = sys.argv[2] if len(sys.argv) > 2 else "cmake"


def copy_build_files(src, dst):
    for dirpath, dirnames, files in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build")) and
                       not (rel == "." and d in ("content", "docs", "scripts"))]
        for f in files:
            if f == "CMakeLists.txt" or rel.split(os.sep)[0] == "cmake":
                os.makedirs(os.path.join(dst, rel), exist_ok=True)
                shutil.copy(os.path.join(dirpath, f), os.path.join(dst, rel, f))


def configure(tree):
    p = subprocess.run([CMAKE, "-S", tree, "-B", os.path.join(tree, "_build"), "-G", "Ninja",
                        "-DKELM_BUILD_TESTS=OFF", "-DKELM_BUILD_BENCH=OFF"],
                       capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class RequiredModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kelm-modules-")
        cls.pristine = os.path.join(cls.tmp, "pristine")
        copy_build_files(SOURCE, cls.pristine)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_complete_tree_names_no_missing_module(self):
        tree = os.path.join(self.tmp, "complete")
        shutil.copytree(self.pristine, tree)
        _, out = configure(tree)
        self.assertNotIn("is missing", out)

    def test_each_missing_folder_is_a_configure_error_naming_it(self):
        for folder, message in [
            ("src/platform/ui", "Required module src/platform/ui is missing"),
            ("src/command", "Required module src/command is missing"),
            ("src/wire", "Required module src/wire is missing"),
            ("apps/kelm-server", "Required program apps/kelm-server is missing"),
        ]:
            with self.subTest(folder):
                tree = os.path.join(self.tmp, folder.replace("/", "_"))
                shutil.copytree(self.pristine, tree)
                shutil.rmtree(os.path.join(tree, folder))
                code, out = configure(tree)
                self.assertNotEqual(code, 0, out)
                self.assertIn(message, " ".join(out.split()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
