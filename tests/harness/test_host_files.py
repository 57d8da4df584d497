#!/usr/bin/env python3
"""The files the door leaves for the host in the node directory (PCBSTUFF.KBD, the host result
file PCBVIEW.RES) are written as the node's own files: a FIFO or a symbolic link planted under
their names is replaced, never opened through, and the door always ends."""

import os
import shutil
import stat

import harness


class HostFilesPlanted(harness.HarnessCase):
    def setUp(self):
        super().setUp()
        self.board.write_standard(config={17: "View command?"})
        shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "samples", "DEMO.ZIP"),
                    self.board.path("DEMO.ZIP"))

    def test_a_fifo_or_a_link_under_either_name(self):
        b = self.board
        target = b.write("precious", b"the board's own file\r\n")

        def fifo(path):
            os.mkfifo(path)

        def link(path):
            os.symlink(target, path)

        for planted_name, plant in (("fifo", fifo), ("link", link)):
            for name in ("PCBSTUFF.KBD", "PCBVIEW.RES"):
                with self.subTest(planted=planted_name, name=name):
                    for leftover in ("PCBSTUFF.KBD", "PCBVIEW.RES"):
                        if os.path.lexists(b.path("NODE/" + leftover)):
                            os.remove(b.path("NODE/" + leftover))
                    plant(b.path("NODE/" + name))
                    c = self.caller(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"])
                    c.send("flag\r", after="View command?")
                    c.expect("will be flagged")
                    c.send("q\r", after="View command?")
                    self.assertEqual(c.wait_exit(timeout=10), 0)
                    for written in ("PCBSTUFF.KBD", "PCBVIEW.RES"):
                        mode = os.lstat(b.path("NODE/" + written)).st_mode
                        self.assertTrue(stat.S_ISREG(mode), written)
                    self.assertEqual(b.read("NODE/PCBSTUFF.KBD"), b"FLAG DEMO.ZIP \r")
                    self.assertEqual(b.read("precious"), b"the board's own file\r\n")
                    # Nothing of ours is left beside them.
                    self.assertEqual(sorted(os.listdir(b.path("NODE"))),
                                     ["PCBOARD.DAT", "PCBOARD.SYS", "PCBSTUFF.KBD", "PCBVIEW.RES"])


if __name__ == "__main__":
    harness.main()
