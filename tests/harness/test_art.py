#!/usr/bin/env python3
"""Art as a caller sees it, with [view] art and description on: a pack of real art made at test
time (ANSI with a SAUCE record and comments, iCE-coloured art, a .NFO drawn with box characters,
a FILE_ID.DIZ), zipped by the real zip and read as an ANSI caller, as a caller without ANSI and
as a caller whose terminal takes UTF-8. Without the keys, the same pack shows what it always did."""

import os
import subprocess

import harness

PROMPT = "View command?"
E = b"\x1b"
HOSTILE = (E + b"]0;owned\x07" + E + b"]52;c;ZXZpbA==" + E + b"\\" + E + b"P$qm" + E + b"\\" +
           E + b"[6n" + E + b"[c" + E + b"[21t" + E + b"[?1049h" + E + b"[4h" + E + b"[5i" +
           E + b"[1;5r" + E + b'[0;68;"DIR";13p' + E + b"c")


def sauce(title, author, group, date, width, height, flags=0, comments=0, file_type=1):
    rec = bytearray(b"SAUCE00")
    rec += title.ljust(35).encode("cp437") + author.ljust(20).encode("cp437")
    rec += group.ljust(20).encode("cp437") + date.encode("ascii")
    rec += (0).to_bytes(4, "little") + bytes([1, file_type])
    rec += width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes(4)
    rec += bytes([comments, flags]) + b"IBM VGA".ljust(22, b"\0")
    assert len(rec) == 128
    return bytes(rec)


def neon_ans():
    """Two rows of colours and cursor forwards, an 80-column row, the hostile sequences, then
    Ctrl-Z, a comment block and the SAUCE record."""
    art = E + b"[0;1;33;44mNEON" + E + b"[5C" + E + b"[0;31m\xdb\xdb\xb2\xb1\xb0" + E + b"[0m\r\n"
    art += E + b"[1;36m" + b"\xdc" * 80 + b"\r\n"
    art += HOSTILE + b"after the hostile ones\r\n"
    art += b"hidden behind ctrl-z\r\n"
    text = art.replace(b"hidden behind ctrl-z\r\n", b"")
    comnt = b"COMNT" + b"drawn for the tests".ljust(64)
    return text + b"\x1a" + comnt + sauce("Neon Test Piece", "Tester", "Bar Group", "20260101", 80, 40,
                                          comments=1)


def ice_art():
    return (E + b"[0;5;44m" + b"ICE BACKGROUND" + E + b"[0m\r\n" + b"\x1a" +
            sauce("Ice Piece", "", "", "20251231", 80, 25, flags=1))


NFO = ("\u2554" + "\u2550" * 20 + "\u2557\r\n\u2551  RELEASE NOTES     \u2551\r\n\u255a" +
       "\u2550" * 20 + "\u255d\r\n").encode("cp437")
DIZ = b"ART PACK 2026\r\n" + E + b"]0;owned\x07" + b"twelve pieces\r\n"


class ArtPack(harness.HarnessCase):
    def setUp(self):
        super().setUp()
        b = self.board
        for name, data in (("NEON.ANS", neon_ans()), ("COLD.ICE", ice_art()), ("RELEASE.NFO", NFO),
                           ("FILE_ID.DIZ", DIZ)):
            b.write("src/" + name, data)
        os.makedirs(b.path("WORK"), exist_ok=True)
        subprocess.run(["zip", "-q", b.path("ART.ZIP"), "NEON.ANS", "COLD.ICE", "RELEASE.NFO",
                        "FILE_ID.DIZ"], cwd=b.path("src"), check=True)

    def view(self, graphics="Y", keys=True, utf8=False):
        self.board.write_standard(config={6: "1", 19: "1"}, pcboard={"graphics": graphics})
        if keys:
            self.board.ini["view"] = {"art": "yes", "description": "yes"}
        if utf8:
            self.board.ini["board"] = {"charset": "utf8"}
        c = self.caller(["C:\\TALIX.CNF", "C:\\ART.ZIP"])
        if utf8:
            c.decoder = "utf-8"
        c.expect(PROMPT)
        return c

    def read(self, c, member, text):
        """Reads a member and waits for the prompt after it."""
        prompts = bytes(c.raw).count(PROMPT.encode())
        c.send("R %s\r" % member)
        c.expect(text)
        while bytes(c.raw).count(PROMPT.encode()) == prompts:
            c.expect(PROMPT)
            c.pump(0.05)

    def assert_nothing_hostile(self, raw):
        for bad in (E + b"]", E + b"P", E + b"[6n", E + b"[c", E + b"[21t", E + b"[?", E + b"[4h",
                    E + b"[5i", E + b"[1;5r", b'"DIR"', E + b"c", b"ZXZpbA"):
            self.assertNotIn(bad, raw)

    def description_above_the_listing(self, c):
        text = c.text()
        self.assertIn("ART PACK 2026\ntwelve pieces\n\n Length   Method", text)

    def test_ansi_caller(self):
        c = self.view()
        self.description_above_the_listing(c)
        self.assertIn(b"twelve pieces\r\n" + E + b"[0m", bytes(c.raw))
        self.read(c, "NEON.ANS", "after the hostile ones")
        raw = bytes(c.raw)
        self.assertIn(b"Neon Test Piece by Tester (Bar Group), 2026-01-01, 80x40", raw)
        self.assertIn(E + b"[0;1;33;44mNEON" + E + b"[5C" + E + b"[0;31m\xdb\xdb\xb2\xb1\xb0", raw)
        # The 80-column row arrives whole, followed by its CR LF.
        self.assertIn(b"\xdc" * 80 + b"\r\n", raw)
        self.assert_nothing_hostile(raw)
        for hidden in (b"hidden behind", b"drawn for the tests", b"SAUCE00", b"IBM VGA"):
            self.assertNotIn(hidden, raw)
        row = c.expect("NEON     \u2588")
        cell = c.screen.buffer[row][0]
        self.assertEqual((cell.fg, cell.bg, cell.bold), ("brown", "blue", True))
        self.assertEqual(c.screen.buffer[row][9].data, "\u2588")
        self.assertEqual(c.screen.buffer[row][9].fg, "red")
        self.read(c, "RELEASE.NFO", "RELEASE NOTES")
        self.assertIn("\u2554" + "\u2550" * 20 + "\u2557", c.text())

    def test_caller_without_ansi(self):
        c = self.view(graphics="N")
        self.description_above_the_listing(c)
        self.read(c, "NEON.ANS", "after the hostile ones")
        raw = bytes(c.raw)
        start = raw.index(b"Neon Test Piece")
        art = raw[start:]
        self.assertIn(b"NEON     \xdb\xdb\xb2\xb1\xb0\r\n", art)
        self.assertNotIn(E + b"[0;1;33;44m", art)
        self.assert_nothing_hostile(raw)

    def test_utf8_caller(self):
        c = self.view(utf8=True)
        self.read(c, "RELEASE.NFO", "RELEASE NOTES")
        self.assertIn("\u2554" + "\u2550" * 20 + "\u2557", c.text())
        self.read(c, "COLD.ICE", "ICE BACKGROUND")
        self.assertIn("Ice Piece, 2025-12-31, 80x25", c.text())

    def test_without_the_keys_nothing_changes(self):
        c = self.view(keys=False)
        self.assertNotIn("ART PACK 2026", c.text())
        c.send("R NEON.ANS\r")
        c.expect("Non-ASCII file detected - File displayed in HEX mode")


if __name__ == "__main__":
    harness.main()
