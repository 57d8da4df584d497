#!/usr/bin/env python3
"""Archives of today's kinds as a caller sees them: talix as the viewer with the caller on the
stdio transport, seen through a terminal emulator. A 7z, a RAR 5, a .tar.xz and a CAB are listed
and a text member of each is read; a binary member of a 7z is dumped and one is flagged into the
flag archive byte for byte; the LZMA and PPMd members of a ZIP read."""

import os
import shutil
import subprocess
import unittest

import test_read as base

PROMPT = base.PROMPT
SAMPLES = os.path.join(base.SOURCE, "tests", "data", "samples", "modern")


@unittest.skipUnless(os.path.exists(base.TALIX), "talix not built")
class TodaysKinds(unittest.TestCase):
    setUp = base.ReadMembers.setUp
    tearDown = base.ReadMembers.tearDown
    write = base.ReadMembers.write
    pack = base.ReadMembers.pack
    view = base.ReadMembers.view

    def read_text(self, c, member, text):
        c.answer(PROMPT, "R %s\r" % member)
        self.assertTrue(c.wait_for(text), "\n".join(c.rows()))
        c.answer("Press (Enter) to continue? ", "\r")
        self.assertTrue(c.wait_for(PROMPT), "\n".join(c.rows()))

    def listed(self, c, method, name):
        rows = c.rows()
        line = next((r for r in rows if r[44:56].strip() == name), None)
        self.assertIsNotNone(line, "\n".join(rows))
        self.assertEqual(line[9:17], method)

    def test_each_kind_lists_and_reads(self):
        os.makedirs(os.path.join(self.dir, "SRC", "docs"))
        self.write("SRC/docs/notes.txt", b"notes of the tar.xz\r\n")
        self.pack("tar cJf NOTES.TXZ docs README.TXT", "NOTES.TXZ")
        self.write("SRC/SHORT.TXT", b"a short text of the 7z\r\n")
        self.pack("7zz a -bso0 -bsp0 TEST.7Z SHORT.TXT LOGO.BIN", "TEST.7Z")
        self.write("SRC/TEN.TXT", b"".join(b"line %d of ten lines\r\n" % i for i in range(1, 11)))
        self.pack("7zz a -bso0 -bsp0 -tzip -m0=LZMA LZMA.ZIP TEN.TXT", "LZMA.ZIP")
        self.pack("7zz a -bso0 -bsp0 -tzip -m0=PPMd PPMD.ZIP TEN.TXT", "PPMD.ZIP")
        shutil.copy(os.path.join(SAMPLES, "rar5_symlink.rar"), os.path.join(self.dir, "LINKS.RAR"))
        shutil.copy(os.path.join(SAMPLES, "cab_lzx.cab"), os.path.join(self.dir, "LZX.CAB"))
        cases = [("NOTES.TXZ", " Tar.xz ", "NOTES.TXT", "notes of the tar.xz"),
                 ("TEST.7Z", " 7-Zip  ", "SHORT.TXT", "a short text of the 7z"),
                 ("LZMA.ZIP", "New\\Unk.", "TEN.TXT", "line 10 of ten lines"),
                 ("PPMD.ZIP", "New\\Unk.", "TEN.TXT", "line 10 of ten lines"),
                 ("LINKS.RAR", " RAR5   ", "FILE.TXT", None),
                 ("LZX.CAB", "  CAB   ", "E8.BIN", None)]
        for archive, method, member, text in cases:
            with self.subTest(archive=archive):
                c = self.view(archive)
                self.listed(c, method, member)
                if text:
                    self.read_text(c, member, text)
                else:
                    # The samples' members: shown (as text or dump), never an error.
                    c.answer(PROMPT, "R %s\r" % member)
                    self.assertTrue(c.wait_for("Press (Enter) to continue? "), "\n".join(c.rows()))
                    self.assertFalse(any("Error" in r for r in c.rows()), "\n".join(c.rows()))
                c.answer(PROMPT, "Q\r")
                c.pump(0.5)
                c.close()
                self.caller = None
        self.assertEqual(os.listdir(os.path.join(self.dir, "WORK")), [])

    def test_seven_zip_binary_dumped_and_flagged(self):
        config = ["10", "", "0", "C:\\WORK\\", "", "1", "0", "0", "", "", "0", "5", "0",
                  "C:\\WORK\\FLAG@NODE@.ZIP", "0", "", PROMPT, "1", "1", "0", "0", ""]
        self.write("TALIX.CNF", base.crlf(config))
        data = bytes((i * 37 + 11) % 256 for i in range(5000))
        self.write("SRC/DATA.BIN", data)
        self.pack("7zz a -bso0 -bsp0 TEST.7Z README.TXT LOGO.BIN DATA.BIN", "TEST.7Z")
        c = self.view("TEST.7Z")
        c.answer(PROMPT, "R LOGO.BIN\r")
        self.assertTrue(c.wait_for("Non-ASCII file detected - File displayed in HEX mode"),
                        "\n".join(c.rows()))
        self.assertTrue(c.wait_for(" 01060B10 151A1F24 292E3338 3D42474C 51565B60 656A6F74"),
                        "\n".join(c.rows()))
        c.answer("Press (Enter) to continue? ", "\r")
        c.answer(PROMPT, "F DATA.BIN\r")
        self.assertTrue(c.wait_for("Adding DATA.BIN to FLAG1.ZIP"), "\n".join(c.rows()))
        c.answer(PROMPT, "Q\r")
        c.pump(1.0)
        flag = os.path.join(self.dir, "WORK", "FLAG1.ZIP")
        self.assertTrue(os.path.exists(flag), "\n".join(c.rows()))
        got = subprocess.run(["unzip", "-p", flag, "DATA.BIN"], capture_output=True).stdout
        self.assertEqual(got, data)


if __name__ == "__main__":
    unittest.main()
