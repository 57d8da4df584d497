#!/usr/bin/env python3
"""Reading members as a caller sees it: talix as the viewer with the caller on the stdio
transport, seen through a terminal emulator; archives made by the real archivers."""

import os
import pty
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import pyte

BUILD = os.environ.get("KX_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("KX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TALIX = os.path.join(BUILD, "talix")
PROMPT = "Command (R,L,B,H,Q)?"


def crlf(lines):
    return "".join(l + "\r\n" for l in lines).encode("cp437")


def put(rec, pos, data):
    rec[pos - 1:pos - 1 + len(data)] = data


def pcboard_sys():
    """A remote caller with ANSI graphics on node 1, 60 minutes left."""
    rec = bytearray(144)
    put(rec, 1, b"-1 0 0 0")
    put(rec, 12, b"Y")
    put(rec, 19, b"38400")
    put(rec, 24, struct.pack("<H", 2))
    put(rec, 64, struct.pack("<H", 1000))
    put(rec, 81, b"    ")
    put(rec, 85, b"JOHN DOE".ljust(25))
    put(rec, 110, struct.pack("<H", 60))
    put(rec, 112, bytes([1]))
    put(rec, 126, b"1")
    put(rec, 129, bytes([1]))
    return bytes(rec)


def host_config():
    lines = [""] * 159
    for n, v in {29: "C:\\USERS", 30: "C:\\CALLER", 31: "C:\\CONF", 33: "C:\\FSEC.LST",
                 57: "0", 74: "0", 81: "0", 96: "ZIP", 110: "37", 111: "0", 119: "1"}.items():
        lines[n - 1] = v
    return crlf(lines)


def user_record(security):
    rec = bytearray(b" " * 400)
    put(rec, 88, b"261219")
    put(rec, 99, b"N")
    put(rec, 108, bytes([security]))
    put(rec, 109, struct.pack("<H", 41))
    put(rec, 111, bytes([23]))
    put(rec, 116, bytes(8))
    put(rec, 186, b"000000")
    put(rec, 192, bytes([5]))
    return bytes(rec)


class Caller:
    """The caller's terminal: talix on a pseudo terminal (its stdin and stdout), drawn by pyte."""

    def __init__(self, argv, cwd, env):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        import fcntl
        import termios
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.raw = b""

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
                self.raw += data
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

    def answer(self, prompt, keys):
        """Types keys once the prompt is on the cursor's row (earlier keys would be dropped)."""
        end = time.time() + 10
        while time.time() < end:
            if prompt in self.screen.display[self.screen.cursor.y]:
                break
            if not self.pump(0.05):
                break
        self.pump(0.1)
        os.write(self.fd, keys.encode())

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def close(self):
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except OSError:
            pass


@unittest.skipUnless(os.path.exists(TALIX), "talix not built")
class ReadMembers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kxread")
        d = self.dir
        for sub in ("NODE", "WORK", "SRC"):
            os.makedirs(os.path.join(d, sub))
        # The program directory holds the binary and its display files.
        shutil.copy(TALIX, os.path.join(d, "talix"))
        for name in ("KXMNU", "KXHLP", "KXZRO"):
            shutil.copy(os.path.join(SOURCE, "demo", "files", name), d)
        with open(os.path.join(d, "KXSYS.INI"), "w") as f:
            f.write("[drives]\nC = %s\n[local]\nscreen = none\n" % d)
        config = ["10", "", "0", "C:\\WORK\\", "", "1", "0", "0", "", "", "0", "0", "0",
                  "C:\\WORK\\FLAG@NODE@.ZIP", "0", "", PROMPT, "0", "1", "0", "0", ""]
        self.write("TALIX.CNF", crlf(config))
        self.write("NODE/PCBOARD.SYS", pcboard_sys())
        self.write("NODE/PCBOARD.DAT", host_config())
        self.write("USERS", user_record(110) + user_record(20))
        conf = bytearray(548 * 4)
        put(conf, 518, b"C:\\DLPATH.LST\0")
        self.write("CONF.@@@", bytes(conf))
        text = "".join("Line %d%s\r\n" % (i, " holds the Needle here" if i == 60 else "")
                       for i in range(1, 101))
        self.write("SRC/README.TXT", text.encode())
        self.write("SRC/LOGO.BIN", bytes(range(1, 251, 5)))
        self.caller = None

    def tearDown(self):
        if self.caller:
            self.caller.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, rel, data):
        with open(os.path.join(self.dir, rel), "wb") as f:
            f.write(data)

    def pack(self, command, archive):
        subprocess.run(command, shell=True, cwd=os.path.join(self.dir, "SRC"), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.rename(os.path.join(self.dir, "SRC", archive), os.path.join(self.dir, archive))

    def view(self, archive):
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", KXSYS_INI=os.path.join(self.dir, "KXSYS.INI"))
        self.caller = Caller([os.path.join(self.dir, "talix"), "C:\\TALIX.CNF", "C:\\" + archive],
                             os.path.join(self.dir, "NODE"), env)
        c = self.caller
        self.assertTrue(c.wait_for("Press (Enter) to continue? "), "\n".join(c.rows()))
        c.answer("Press (Enter) to continue? ", "\r")
        self.assertTrue(c.wait_for(PROMPT), "\n".join(c.rows()))
        return c

    def test_zip_read_find_page_up_top_and_hex(self):
        self.pack("zip -q TEST.ZIP README.TXT LOGO.BIN", "TEST.ZIP")
        c = self.view("TEST.ZIP")
        rows = c.rows()
        # The menu with its macros filled, then the prompt of configuration line 17.
        self.assertTrue(any("Viewing TEST.ZIP" in r for r in rows), "\n".join(rows))
        self.assertTrue(any("FLAG1.ZIP" in r for r in rows), "\n".join(rows))
        self.assertIn(PROMPT, rows[c.screen.cursor.y])

        c.answer(PROMPT, "R README.TXT\r")
        self.assertTrue(c.wait_for("More? "))
        rows = c.rows()
        self.assertIn("(README.TXT 24%), (H)elp, (F)ind, (P)gUp, (T)op, (>), More?", rows[-2:][-1] + rows[-2])
        self.assertIn("Line 23", rows)
        self.assertNotIn("Line 24", rows)

        c.answer("More? ", "F\r")
        c.answer("Text to search for (12 characters max) (Enter)=none? ", "needle\r")
        self.assertTrue(c.wait_for("(R)epeat"))
        rows = c.rows()
        y = next(i for i, r in enumerate(rows) if r.startswith("Line 60 holds"))
        x = rows[y].index("Needle")
        cell = c.screen.buffer[y][x]
        self.assertEqual((cell.data, cell.fg, cell.bg, cell.bold), ("N", "brown", "red", True))
        self.assertEqual(c.screen.buffer[y][x - 2].fg, "cyan")
        self.assertIn("Line 49", rows)
        self.assertIn("Line 71", rows)

        c.answer("More? ", "P\r")
        self.assertTrue(c.wait_for("Line 48"))
        c.pump(0.3)
        rows = c.rows()
        self.assertIn("Line 26", rows)
        self.assertNotIn("Line 49", rows)

        c.answer("More? ", "T\r")
        self.assertTrue(c.wait_for("(README.TXT 24%)"))
        rows = c.rows()
        self.assertIn("Line 1", rows)
        self.assertIn("Line 23", rows)

        # A stopped display: the menu comes again without "Press (Enter) to continue? ".
        c.answer("More? ", "N\r")
        c.answer(PROMPT, "R LOGO.BIN\r")
        self.assertTrue(c.wait_for("Non-ASCII file detected - File displayed in HEX mode"),
                        "\n".join(c.rows()))
        self.assertTrue(c.wait_for("Press (Enter) to continue? "))
        rows = c.rows()
        head = rows.index("              Non-ASCII file detected - File displayed in HEX mode")
        data = bytes(range(1, 251, 5))
        for n in range(3):
            chunk = data[24 * n:24 * n + 24]
            hexpart = " " + "".join("%02X" % b + (" " if (i + 1) % 4 == 0 else "") for i, b in enumerate(chunk))
            # Bytes from 128 on go out as they are; this UTF-8 terminal shows each as U+FFFD.
            chars = "".join("." if b < 32 else chr(b) if b < 128 else "\ufffd" for b in chunk)
            want = (hexpart.ljust(55) + chars.ljust(24)).rstrip()
            self.assertEqual(rows[head + 1 + n], want)

        c.answer("Press (Enter) to continue? ", "\r")
        c.answer(PROMPT, "H\r")
        self.assertTrue(c.wait_for("Help for viewing TEST.ZIP"))

    def test_answer_with_a_dot_at_one_end_is_one_name(self):
        # Only "*" and "?" make an answer a pattern: GPL-2. is a member's name, .TXT names none.
        self.write("SRC/GPL-2.", b"GNU GENERAL PUBLIC LICENSE\r\n")
        self.pack("zip -q TEST.ZIP README.TXT LOGO.BIN GPL-2.", "TEST.ZIP")
        c = self.view("TEST.ZIP")
        c.answer(PROMPT, "R GPL-2.\r")
        self.assertTrue(c.wait_for("GNU GENERAL PUBLIC LICENSE"), "\n".join(c.rows()))
        c.answer("Press (Enter) to continue? ", "\r")
        self.assertTrue(c.wait_for(PROMPT), "\n".join(c.rows()))
        c.answer(PROMPT, "R\r")
        c.answer("(wildcards are OK)? ", ".TXT\r")
        self.assertTrue(c.wait_for(".TXT not found in TEST.ZIP"), "\n".join(c.rows()))
        rows = c.rows()
        self.assertFalse(any("(Next: " in r for r in rows), "\n".join(rows))
        self.assertFalse(any("No files matched" in r for r in rows), "\n".join(rows))

    def test_other_kinds(self):
        kinds = [("TEST.LZH", "jlha a0 TEST.LZH README.TXT"),
                 ("TEST.ARC", "arc a TEST.ARC README.TXT"),
                 ("TEST.PAK", "arc a TEST.ARC README.TXT && mv TEST.ARC TEST.PAK"),
                 ("TEST.ARJ", "arj a TEST.ARJ README.TXT")]
        for archive, command in kinds:
            with self.subTest(archive=archive):
                self.pack(command, archive)
                c = self.view(archive)
                c.answer(PROMPT, "R README.TXT\r")
                self.assertTrue(c.wait_for("(README.TXT 24%), (H)elp, (F)ind"), "\n".join(c.rows()))
                self.assertIn("Line 23", c.rows())
                # A killed session leaves its extraction directory; the next run clears it
                # once the killed one is gone.
                c.close()
                self.caller = None
                shutil.rmtree(os.path.join(self.dir, "WORK"))
                os.mkdir(os.path.join(self.dir, "WORK"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
