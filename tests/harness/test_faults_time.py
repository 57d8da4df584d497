#!/usr/bin/env python3
"""The caller's time runs out while a display file (the menu, paged) waits at its "More?"
prompt: the session ends at once, the flag archive is left off the flag line, the flagged file
stays on it, and nothing is left behind. Takes about a minute (one minute of time left)."""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import board  # noqa: E402

TALIX = board.talix_path()


@unittest.skipUnless(os.path.exists(TALIX) and shutil.which("zip"), "talix or zip missing")
class TimeRunsOut(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxtime")
        self.caller = None

    def tearDown(self):
        if self.caller and self.caller.proc.poll() is None:
            self.caller.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_time_runs_out_in_the_menu(self):
        b = board.Board(self.root, 1)
        # The program directory holds the menu: a copy of talix beside a long KXMNU.
        prog = b.path("PROG")
        os.makedirs(prog)
        shutil.copy(TALIX, os.path.join(prog, "talix"))
        b.talix = os.path.join(prog, "talix")
        b.write("PROG/KXMNU", board.crlf(["Menu line %03d" % i for i in range(1, 201)]))
        b.write("USERS", board.user_record(110) + board.user_record(20, expert=b"N"))
        b.write("NODE1/PCBOARD.SYS", board.pcboard_sys(1, minutes=1))
        b.make_zip("TEST.ZIP", [("README.TXT", b"read me\r\n"), ("OTHER.TXT", b"other\r\n")])
        tag = "time-%d" % os.getpid()
        c = self.caller = b.start(1, "TEST.ZIP", extra_env={"KX_LOAD_TAG": tag})
        started = c.started

        def to_prompt():
            # Through "Press (Enter) to continue?" and the menu's pages to the view prompt.
            end = time.time() + 30
            while time.time() < end:
                for text, keys in ((b"Press (Enter) to continue?", "\r"), (b"More?", "NS\r"),
                                   (b"View command?", None)):
                    at = c.out.find(text, c.mark)
                    if at >= 0:
                        c.mark = at + len(text)
                        if keys is None:
                            c.wait_ready()
                            return
                        c.wait_ready()
                        c.send(keys)
                        break
                else:
                    self.assertTrue(c.pump(0.05), c.text()[-800:])
            self.fail("no view prompt: " + c.text()[-800:])

        to_prompt()
        c.send("F\r")
        self.assertTrue(c.wait_for("to flag, (L)ist"))
        c.wait_ready()
        c.send("OTHER.TXT\r")
        self.assertTrue(c.wait_for("Adding OTHER.TXT"))
        to_prompt()
        c.send("FLAG\r")
        self.assertTrue(c.wait_for("will be flagged"))
        # The next menu: wait at its first "More?" until the minute is over.
        self.assertTrue(c.wait_for("Press (Enter) to continue?"))
        c.wait_ready()
        c.send("\r")
        self.assertTrue(c.wait_for("More?"))
        code = c.finish(90)
        self.assertIsNotNone(code, "the session outlived the caller's time")
        self.assertEqual(code, 0)
        self.assertLess(time.time() - started, 75)
        # The flag archive is left off the flag line when time ran out.
        self.assertEqual(open(b.path("NODE1/PCBSTUFF.KBD"), "rb").read(), b"FLAG TEST.ZIP \r")
        work = [f for _, _, files in os.walk(b.path("WORK")) for f in files]
        self.assertEqual(sorted(work), ["FLAG1.INF"])
        time.sleep(0.2)
        needle = ("KX_LOAD_TAG=" + tag).encode()
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if needle in open("/proc/%s/environ" % pid, "rb").read().split(b"\0"):
                    left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
