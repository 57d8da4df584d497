#!/usr/bin/env python3
"""The caller's time runs out while an extractor runs (it would take two minutes): the
extractor is ended with the session, its copy is deleted, the flagged file stays on the flag
line, and nothing is left behind. Takes about a minute (one minute of time left)."""

import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import board  # noqa: E402

TALIX = board.talix_path()


@unittest.skipUnless(os.path.exists(TALIX) and shutil.which("zip"), "talix or zip missing")
class TimeRunsOutInTheExtractor(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxtimex")
        self.caller = None

    def tearDown(self):
        if self.caller and self.caller.proc.poll() is None:
            self.caller.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_time_runs_out_while_the_extractor_runs(self):
        b = board.Board(self.root, 1)
        b.write("NODE1/PCBOARD.SYS", board.pcboard_sys(1, minutes=1))
        b.make_zip("TEST.ZIP", [("README.TXT", b"read me\r\n" * 100)])
        slow = b.path("slowunzip")
        with open(slow, "w") as f:
            f.write('#!/bin/sh\nprintf "partial" > "$3$2"\nexec sleep 120\n')
        os.chmod(slow, os.stat(slow).st_mode | stat.S_IXUSR)
        with open(b.ini, "a") as f:
            f.write("[tools]\nextract_zip = %s {archive} {member} {work}\n" % slow)
        tag = "timex-%d" % os.getpid()
        c = self.caller = b.start(1, "TEST.ZIP", extra_env={"KX_LOAD_TAG": tag})
        for prompt, keys in (("View command?", "FLAG\r"), ("View command?", "R\r"),
                             ("to read, (L)ist", "README.TXT\r")):
            self.assertTrue(c.wait_for(prompt), c.text()[-800:])
            c.wait_ready()
            c.send(keys)
        self.assertTrue(c.wait_for("Checking Read request"))
        code = c.finish(100)
        self.assertIsNotNone(code, "the session outlived the caller's time")
        self.assertEqual(code, 0)
        self.assertLess(time.time() - c.started, 80)
        self.assertEqual(open(b.path("NODE1/PCBSTUFF.KBD"), "rb").read(), b"FLAG TEST.ZIP \r")
        work = [f for _, _, files in os.walk(b.path("WORK")) for f in files]
        self.assertEqual(work, [], "left in the work directory")
        time.sleep(0.2)
        needle = ("KX_LOAD_TAG=" + tag).encode()
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if needle in f.read().split(b"\0"):
                        left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [], "processes outlived the session")


if __name__ == "__main__":
    unittest.main(verbosity=2)
