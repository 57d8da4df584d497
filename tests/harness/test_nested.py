#!/usr/bin/env python3
"""Archives inside archives as a caller sees them ([view] nested = yes): talix as the viewer
with the caller on the stdio transport, seen through a terminal emulator. The caller opens
OUTER.ZIP > INNER.ZIP > DEEP.7Z, reads NOTES.TXT there, flags it (it arrives byte for byte) and
steps back out with Q, level by level; a hang-up or a signal three archives deep leaves no copy
behind."""

import os
import signal
import subprocess
import time
import unittest

import test_read as base

PROMPT = base.PROMPT
NOTES = b"The notes, three archives down.\r\nTheir second line.\r\n"


@unittest.skipUnless(os.path.exists(base.TALIX), "talix not built")
class NestedArchives(unittest.TestCase):
    tearDown = base.ReadMembers.tearDown
    write = base.ReadMembers.write
    pack = base.ReadMembers.pack
    view = base.ReadMembers.view

    def setUp(self):
        base.ReadMembers.setUp(self)
        with open(os.path.join(self.dir, "KXSYS.INI"), "a") as f:
            f.write("[view]\nnested = yes\n")
        config = ["10", "", "0", "C:\\WORK\\", "", "1", "0", "0", "", "", "0", "5", "0",
                  "C:\\WORK\\FLAG@NODE@.ZIP", "0", "", PROMPT, "1", "1", "0", "0", ""]
        self.write("TALIX.CNF", base.crlf(config))
        self.write("SRC/NOTES.TXT", NOTES)
        self.pack("7zz a -bso0 -bsp0 DEEP.7Z NOTES.TXT README.TXT && zip -q INNER.ZIP DEEP.7Z"
                  " && zip -q OUTER.ZIP INNER.ZIP LOGO.BIN", "OUTER.ZIP")

    def command(self, c, keys, shows):
        c.answer(PROMPT, keys)
        self.assertTrue(c.wait_for(shows), "\n".join(c.rows()))
        if c.wait_for("Press (Enter) to continue? ", 1):
            c.answer("Press (Enter) to continue? ", "\r")
        self.assertTrue(c.wait_for(PROMPT), "\n".join(c.rows()))

    def work(self):
        return sorted(os.listdir(os.path.join(self.dir, "WORK")))

    def copies(self):
        return [n for n in self.work() if n.startswith("KXTMP")]

    def open_to_depth_two(self):
        c = self.view("OUTER.ZIP")
        self.command(c, "R INNER.ZIP\r", "(INNER.ZIP)")
        self.assertTrue(c.wait_for("OUTER.ZIP > INNER.ZIP"))
        self.command(c, "R DEEP.7Z\r", "(DEEP.7Z)")
        self.assertTrue(c.wait_for("OUTER.ZIP > INNER.ZIP > DEEP.7Z"), "\n".join(c.rows()))
        self.assertEqual(len(self.copies()), 2, self.work())
        return c

    def test_read_flag_and_step_back_out(self):
        c = self.open_to_depth_two()
        self.command(c, "R NOTES.TXT\r", "Their second line.")
        self.command(c, "F NOTES.TXT\r", PROMPT)
        self.command(c, "Q\r", "(INNER.ZIP)")
        self.assertTrue(any("DEEP.7Z" in r and "File has been read" in r for r in c.rows()),
                        "\n".join(c.rows()))
        self.command(c, "Q\r", "(OUTER.ZIP)")
        self.assertTrue(any("INNER.ZIP" in r and "File has been read" in r for r in c.rows()))
        self.assertEqual(self.copies(), [])
        c.answer(PROMPT, "Q\r")
        c.pump(1.0)
        flagged = subprocess.run(["unzip", "-p", os.path.join(self.dir, "WORK", "FLAG1.ZIP"),
                                  "NOTES.TXT"], capture_output=True).stdout
        self.assertEqual(flagged, NOTES)
        self.assertEqual(self.copies(), [])

    def test_hang_up_or_signal_at_depth_three_leaves_nothing(self):
        for end in ("hang-up", "SIGTERM", "SIGHUP"):
            with self.subTest(end=end):
                c = self.open_to_depth_two()
                self.command(c, "R NOTES.TXT\r", "Their second line.")
                if end == "hang-up":
                    os.close(c.fd)
                else:
                    os.kill(c.pid, getattr(signal, end))
                ended = False
                for _ in range(100):
                    if os.waitpid(c.pid, os.WNOHANG)[0]:
                        ended = True
                        break
                    time.sleep(0.05)
                self.assertTrue(ended, end)
                self.assertEqual(self.copies(), [], end)
                self.caller = None


if __name__ == "__main__":
    unittest.main()
