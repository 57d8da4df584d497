#!/usr/bin/env python3
"""The listing as the sysop sees it: talix in local utility mode in an 80 x 25 terminal on
archives made by the real archivers, a self-extracting EXE and a GIF file."""

import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import pyte
except ImportError:
    # python3-pyte belongs to the system's interpreter, which may not be first on PATH.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

BUILD = os.environ.get("KX_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TALIX = os.path.join(BUILD, "talix")
BAR = "\u2500"  # CP437 196 as the terminal shows it

HEADER = " Length   Method    Size     Date    Time    File Name      Other Information"
RULE = " " + BAR * 6 + "  " + BAR * 8 + "  " + BAR * 6 + "  " + BAR * 8 + "  " + BAR * 5 + "  " + \
    BAR * 12 + "  " + BAR * 21


class Terminal:
    """talix on a pseudo terminal, its output read into a pyte screen."""

    def __init__(self, argv, cwd):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("KXSYS_INI", None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        # 80 x 25
        import fcntl
        import termios
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def pump(self, seconds=0.1):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                self.stream.feed(data)
        return True

    def wait_for(self, text, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if any(text in line for line in self.screen.display):
                return True
            if not self.pump(0.1):
                break
        return any(text in line for line in self.screen.display)

    def settle(self, quiet=0.3, seconds=5):
        """Reads on until nothing has come for `quiet` seconds: the prompt can be on the screen
        while the rest of the same redraw is still on its way."""
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.stream.feed(data)

    def send(self, text):
        os.write(self.fd, text.encode())

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def close(self):
        try:
            self.send("q\r")
            self.pump(0.5)
        except OSError:
            pass
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def have(*programs):
    return all(shutil.which(p) for p in programs)


@unittest.skipUnless(os.path.exists(TALIX), "talix not built")
class CatalogueListing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kxcat")
        os.makedirs(os.path.join(self.dir, "work"))
        lines = ["10", "demo", "0", self.dir + "/work/", "", "1", "0", "0", "", "", "0", "0", "0",
                 self.dir + "/work/FLAG@NODE@.ZIP", "0", "", "View command?", "0", "1", "0", "0", ""]
        with open(os.path.join(self.dir, "LOCAL.CNF"), "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode())
        with open(os.path.join(self.dir, "READ.ME"), "wb") as f:
            f.write(b"read me first\r\n")
        with open(os.path.join(self.dir, "notes.txt"), "wb") as f:
            f.write(b"n" * 3000)
        self.run_here("TZ=UTC touch -t 199307041345.10 READ.ME notes.txt")
        self.term = None

    def tearDown(self):
        if self.term:
            self.term.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_here(self, command):
        subprocess.run(command, shell=True, cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def view(self, name):
        self.term = Terminal([TALIX, os.path.join(self.dir, "LOCAL.CNF"), "/L",
                              os.path.join(self.dir, name)], self.dir)
        self.assertTrue(self.term.wait_for("View command?"), "\n".join(self.term.rows()))
        self.term.settle()
        return self.term.rows()

    def assert_listing(self, rows, name, members):
        top = rows.index(HEADER)
        self.assertEqual(rows[top + 1], RULE)
        for i, (length, member) in enumerate(members):
            line = rows[top + 2 + i]
            self.assertEqual(line[0:7], "%7d" % length, line)
            self.assertEqual(line[44:56], "%12s" % member, line)
        closing = rows[top + 2 + len(members)]
        self.assertTrue(closing.startswith(" " + BAR * 6 + " " * 12 + BAR * 6), closing)
        totals = rows[top + 3 + len(members)]
        self.assertEqual(totals[41], ")", totals)
        self.assertEqual(totals[41 - len(name) - 1:42], "(" + name + ")")
        self.assertEqual(totals[44:56], "%12s" % ("%d Files" % len(members)))

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_zip(self):
        self.run_here("TZ=UTC zip -q -X TEST.ZIP READ.ME notes.txt")
        rows = self.view("TEST.ZIP")
        self.assert_listing(rows, "TEST.ZIP", [(15, "READ.ME"), (3000, "NOTES.TXT")])
        line = rows[rows.index(HEADER) + 2]
        self.assertEqual(line[9:17], " Stored ")
        self.assertEqual(line[27:35], "07-04-93")
        self.assertEqual(line[37:42], "13:45")
        self.assertEqual(line[58:], "None")
        # The CRC layout through the C command.
        self.term.send("c\r")
        self.term.pump(0.5)
        self.assertTrue(self.term.wait_for("CRC-32 = "))

    @unittest.skipUnless(have("arj", "arc", "jlha"), "arj, arc or jlha missing")
    def test_arj_arc_lzh(self):
        self.run_here("arj a TEST.ARJ READ.ME notes.txt && arc a TEST.ARC READ.ME notes.txt && "
                      "jlha a0 TEST.LZH READ.ME notes.txt")
        for name in ("TEST.ARJ", "TEST.ARC", "TEST.LZH"):
            rows = self.view(name)
            self.assert_listing(rows, name, [(15, "READ.ME"), (3000, "NOTES.TXT")])
            self.term.close()
            self.term = None

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_self_extracting_exe(self):
        self.run_here("zip -q -X INNER.ZIP READ.ME notes.txt")
        with open(os.path.join(self.dir, "STUB"), "wb") as f:
            f.write(b"MZ" + b"\x90" * 15998)
        self.run_here("cat STUB INNER.ZIP > SFX.EXE && zip -q -A SFX.EXE")
        rows = self.view("SFX.EXE")
        self.assert_listing(rows, "SFX.EXE", [(15, "READ.ME"), (3000, "NOTES.TXT")])

    def test_gif(self):
        with open(os.path.join(self.dir, "LOGO.GIF"), "wb") as f:
            f.write(b"GIF89a" + struct.pack("<HHBBB", 640, 480, 0xF7, 0, 0) + b"\0" * (153600 - 13))
        self.term = Terminal([TALIX, os.path.join(self.dir, "LOCAL.CNF"), "/L",
                              os.path.join(self.dir, "LOGO.GIF")], self.dir)
        self.assertTrue(self.term.wait_for("LOGO.GIF"), "\n".join(self.term.rows()))
        self.term.settle()
        rows = self.term.rows()
        self.assertIn(" Width   Height  Colors   Size    File Name", rows)
        self.assertIn("    640     480     256  153600      LOGO.GIF", rows)


if __name__ == "__main__":
    unittest.main(verbosity=2)
