#!/usr/bin/env python3
"""The short form of the many-nodes load test (tests/load/run): four door sessions at once,
once with a work directory per node and once with one shared by all nodes."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "load", "run")
BUILD = os.environ.get("KX_BINARY_DIR", os.path.join(HERE, "..", "..", "build"))


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "talix")), "talix not built")
class LoadShort(unittest.TestCase):
    def run_load(self, work):
        r = subprocess.run([sys.executable, RUN, "--nodes", "4", "--build", BUILD, "--work", work],
                           capture_output=True, text=True, timeout=280)
        print(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_work_directory_per_node(self):
        self.run_load("node")

    def test_one_shared_work_directory(self):
        self.run_load("shared")


if __name__ == "__main__":
    unittest.main(verbosity=2)
