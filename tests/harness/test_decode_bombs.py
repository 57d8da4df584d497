#!/usr/bin/env python3
"""Decode-time bombs in a door session: a few KB of tar.bz2 whose members are gigabytes of
zeros, made at test time from one bzip2 stream of 100 MB of zeros repeated (bzip2 streams may
follow each other). A listing stops at the bound with the damaged-archive line and goes on to the
prompt; SIGTERM, SIGHUP and a hang-up end the door within 2 s while a member is decoded, in the
listing and in a read; the caller's time running out ends it while a read decodes (about a
minute)."""

import bz2
import os
import shutil
import signal
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import board  # noqa: E402

TALIX = board.talix_path()
PROMPT = "View command?"
ZEROS = bz2.compress(b"\0" * (100 << 20), 9)  # one stream, 100 MB of zeros
HUNDRED_MB = 100 << 20


def header(name, size):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mtime = 1000000000
    return info.tobuf(format=tarfile.GNU_FORMAT)


def bomb(members):
    """A tar.bz2 of (name, hundreds of MB of zeros) and then SMALL.TXT, one stream a piece."""
    out = b""
    for name, hundreds in members:
        out += bz2.compress(header(name, hundreds * HUNDRED_MB)) + ZEROS * hundreds
    small = b"small text\r\n"
    out += bz2.compress(header("SMALL.TXT", len(small)) + small + b"\0" * (512 - len(small)) +
                        b"\0" * 1024)
    return out


@unittest.skipUnless(os.path.exists(TALIX), "talix not built")
class DecodeBombs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxbomb")
        self.callers = []
        self.board = board.Board(self.root, 1)
        # 10 GB in front of the second header: the listing stops at its bound.
        self.board.write("FILES/LIST.TBZ", bomb([("ZEROS.BIN", 100)]))
        # Twice 900 MB in front: listed whole, and decoded again to read SMALL.TXT.
        self.board.write("FILES/READ.TBZ", bomb([("ZEROS1.BIN", 9), ("ZEROS2.BIN", 9)]))

    def tearDown(self):
        for c in self.callers:
            if c.proc.poll() is None:
                c.kill()
            for pipe in (c.proc.stdin, c.proc.stdout, c.proc.stderr):
                pipe.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, archive):
        c = self.board.start(1, archive)
        self.callers.append(c)
        return c

    def assert_nothing_left(self):
        work = [f for _, _, files in os.walk(self.board.path("WORK")) for f in files
                if not f.endswith(".INF")]
        self.assertEqual(work, [], "left in the work directory")

    def test_listing_stops_at_the_bound(self):
        c = self.start("LIST.TBZ")
        self.assertTrue(c.wait_for("ZEROS.BIN"), c.text()[-800:])
        self.assertTrue(c.wait_for("LIST.TBZ is damaged; the rest of it cannot be listed.", 60),
                        c.text()[-800:])
        self.assertTrue(c.wait_for(PROMPT), c.text()[-800:])
        c.wait_ready()
        c.send("Q\r")
        self.assertEqual(c.finish(20), 0)
        self.assertNotIn("SMALL.TXT", c.text())

    def ends_within_two_seconds(self, c, how):
        # Well inside the decode, which would go on for 2.5 s and more after the signal.
        time.sleep(0.5)
        self.assertIsNone(c.proc.poll(), "the door ended by itself")
        if how == "hang-up":
            c.hang_up("input")
        else:
            c.proc.send_signal(getattr(signal, how))
        sent = time.time()
        code = c.finish(10)
        self.assertIsNotNone(code, "the door outlived the " + how)
        self.assertLess(c.ended - sent, 2.0, how)
        self.assertEqual(code, 0)
        self.assert_nothing_left()

    def test_signals_and_hang_up_end_a_listing_that_decodes(self):
        for how in ("SIGTERM", "SIGHUP", "hang-up"):
            with self.subTest(how=how):
                c = self.start("LIST.TBZ")
                self.ends_within_two_seconds(c, how)
                self.assertNotIn("cannot be listed", c.text())

    def test_signals_and_hang_up_end_a_read_that_decodes(self):
        for how in ("SIGTERM", "SIGHUP", "hang-up"):
            with self.subTest(how=how):
                c = self.start("READ.TBZ")
                self.assertTrue(c.wait_for("SMALL.TXT", 60), c.text()[-800:])
                self.assertTrue(c.wait_for(PROMPT, 60), c.text()[-800:])
                c.wait_ready()
                c.send("R SMALL.TXT\r")
                self.ends_within_two_seconds(c, how)
                self.assertNotIn("small text", c.text())

    def test_time_running_out_ends_a_read_that_decodes(self):
        # One minute: the listing and the first reads take part of it, then a read decodes
        # 4 GB to reach the member, well past the end of the caller's time.
        self.board.write("NODE1/PCBOARD.SYS", board.pcboard_sys(1, minutes=1))
        self.board.write("FILES/LONG.TBZ", bomb([("ZEROS%d.BIN" % i, 8) for i in range(5)]))
        c = self.start("LONG.TBZ")
        deadline = c.started + 60
        self.assertTrue(c.wait_for(PROMPT, 60), c.text()[-800:])
        while c.proc.poll() is None and time.time() < deadline + 30:
            c.wait_ready()
            c.send("R SMALL.TXT\r")
            if not c.wait_for("small text", max(1, deadline + 30 - time.time())):
                break
            c.wait_for(PROMPT, 10)
        code = c.finish(10)
        self.assertIsNotNone(code, "the session outlived the caller's time")
        self.assertGreater(c.ended - deadline, -1.0, "ended before the caller's time was up")
        self.assertLess(c.ended - deadline, 4.0)
        last_read = c.text().rfind("R SMALL.TXT")
        self.assertNotIn("small text", c.text()[last_read:], "the time ran out at the prompt")
        self.assert_nothing_left()


if __name__ == "__main__":
    unittest.main(verbosity=2)
