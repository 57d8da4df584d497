#!/usr/bin/env python3
"""talix as a door with the caller on the stdio transport: files named by bare name, found on
the conference's download paths and through a fast index file, the file-security list with a
level line, a FREE line and a view password, and the flag line the host finds afterwards."""

import os
import struct
import subprocess
import time

import harness
from harness import HarnessCase, user_record


def fast_index(names, directories, letter_starts=None):
    """A fast index: header with the record count and the first record of each letter, 13-byte
    name records (8 + 3 blank-padded, directory number), then 64-byte directory records."""
    header = bytearray(128)
    struct.pack_into("<H", header, 0, len(names))
    for k in range(26):
        letter = chr(ord("A") + k)
        first = next((i for i, (n, _) in enumerate(names) if n[0] >= letter), len(names))
        if letter_starts and letter in letter_starts:
            first = letter_starts[letter]
        struct.pack_into("<H", header, 2 + 2 * k, first)
    records = b""
    for name, directory in names:
        base, _, ext = name.partition(".")
        records += (base.ljust(8) + ext.ljust(3))[:11].encode() + struct.pack("<H", directory)
    dirs = b"".join(d.encode().ljust(64, b" ") for d in directories)
    return bytes(header) + records + dirs


class DoorBoardCase(HarnessCase):
    def setUp(self):
        super().setUp()
        b = self.board
        # Names starting with a digit, with M (several blocks of 150 records), SAMPLE in the
        # last, short block.
        names = [("1ST.ZIP", 1)] + [("M%06d.ZIP" % i, 1) for i in range(1, 320)] + \
                [("SAMPLE.ZIP", 0), ("ZED.ZIP", 1)]
        b.write("PCB/FILES.IDX", fast_index(names, ["C:\\IDXDIR\\", "C:\\FILES2\\"]))
        b.write("PCB/DLPATH.LST", "C:\\FILES1\\\r\n%C:\\PCB\\FILES.IDX\r\nC:\\FILES2\\\r\n")
        b.write("FSEC.LST", ",LEVEL.ZIP,20,\r\n,FREE.ZIP,0,FREE\r\n,SECRET.ZIP,0,OPENUP\r\n")
        b.write("src/README.TXT", "Read me first.\r\n")
        b.write("src/NOTES.TXT", "Some notes.\r\n")
        for d in ("IDXDIR", "FILES1", "FILES2", "WORK", "FLAGS"):
            os.makedirs(b.path(d), exist_ok=True)
        for target in ("IDXDIR/SAMPLE.ZIP", "FILES2/OTHER.ZIP", "FILES1/LEVEL.ZIP",
                       "FILES1/SECRET.ZIP", "FILES1/FREE.ZIP"):
            subprocess.run(["zip", "-q", b.path(target), "README.TXT", "NOTES.TXT"],
                           cwd=b.path("src"), check=True)

    def start(self, pcbdoor=None, security=20):
        self.board.write_standard(
            config={6: "1", 11: "1", 17: "View command?", 19: "1"},
            host={"line_96": ".ZIP", "line_33": "C:\\FSEC.LST"},
            users=[user_record(security=110), user_record(security=security)],
            conferences={0: "C:\\PCB\\DLPATH.LST"})
        extra = {"PCBDOOR": pcbdoor} if pcbdoor is not None else None
        return self.caller(["C:\\TALIX.CNF", "C:\\NODE", "/DOOR"], extra_env=extra)

    def caller_log(self):
        try:
            return self.board.read("CALLER1").decode("cp437")
        except FileNotFoundError:
            return ""


class DoorSession(DoorBoardCase):
    def test_fast_index_then_a_second_file_by_name(self):
        c = self.start(pcbdoor="sample")
        c.expect("Checking View request. Please wait ...")
        c.expect("README.TXT")
        c.send("FLAG\r", after="View command?")
        c.expect("SAMPLE.ZIP will be flagged for download when file view is completed.")
        c.send("S\r", after="View command?")
        c.send("other\r", after="Filename to View (Enter)=none?")
        c.expect("OTHER.ZIP")
        c.send("\r", after="View command?")
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(self.board.read("NODE/PCBSTUFF.KBD"), b"FLAG SAMPLE.ZIP \r")
        log = self.caller_log()
        self.assertIn("View executed on file (SAMPLE.ZIP)", log)
        self.assertIn("View executed on file (OTHER.ZIP)", log)

    def test_empty_answer_ends_the_door(self):
        c = self.start()
        c.send("\r", after="Filename to View (Enter)=none?")
        self.assertEqual(c.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))


class DoorRefusals(DoorBoardCase):
    def test_each_refusal_reaches_the_caller_log(self):
        c = self.start(security=10)
        ask = "Filename to View (Enter)=none?"
        c.send("CON.TXT\r", after=ask)
        c.expect("(CON.TXT) is an invalid filename!")
        c.send("SUB/X.ZIP\r", after=ask)
        c.expect("(SUB/X.ZIP) is an invalid filename!")
        c.send("SECRET\r", after=ask)
        c.send("wrongpw\r", after="(SECRET.ZIP) Enter the password for viewing?")
        c.expect("Incorrect View Password for File (SECRET.ZIP)")
        c.send("LEVEL\r", after=ask)
        c.expect("Insufficient security for Viewing (LEVEL.ZIP)")
        c.send("\r", after=ask)
        self.assertEqual(c.wait_exit(), 0)
        log = self.caller_log()
        for line in ("(CON.TXT) is an invalid filename!", "(SUB/X.ZIP) is an invalid filename!",
                     "Incorrect View Password for File (SECRET.ZIP)",
                     "Insufficient security for Viewing (LEVEL.ZIP)"):
            self.assertIn(line, log)
        raw = bytes(c.raw).decode("cp437")
        self.assertNotIn("wrongpw", raw.lower())
        self.assertNotIn("WRONGPW", log)
        self.assertIn(".......", raw)

    def test_right_password_views_the_file(self):
        c = self.start()
        c.send("SECRET\r", after="Filename to View (Enter)=none?")
        c.send("openup\r", after="(SECRET.ZIP) Enter the password for viewing?")
        c.expect("README.TXT")
        c.send("Q\r", after="View command?")
        self.assertEqual(c.wait_exit(), 0)
        self.assertNotIn("OPENUP", self.caller_log())


def archive_members(extension, path):
    """The member names the real tool of the kind lists, upper case."""
    tool = {"ZIP": ["unzip", "-Z1"], "LZH": ["lhasa", "l"], "ARJ": ["arj", "l"]}.get(
        extension, ["arc", "l"])
    out = subprocess.run(tool + [path], capture_output=True).stdout
    return out.decode("cp437", "replace").upper()


class FlagArchiveDoor(DoorBoardCase):
    """Members flagged into the caller's own archive by each real packer, over two runs of the
    same caller with the archive kept."""

    def start_flagging(self, extension, pcbdoor):
        self.board.write_standard(
            config={6: "1", 11: "1", 12: "5", 14: "C:\\FLAGS\\MYFILES@NODE@." + extension,
                    15: "1", 17: "View command?", 18: "1", 19: "1"},
            host={"line_96": ".ZIP", "line_33": "C:\\FSEC.LST"},
            users=[user_record(security=110), user_record(security=20)],
            conferences={0: "C:\\PCB\\DLPATH.LST"})
        self.answered = 0
        return self.caller(["C:\\TALIX.CNF", "C:\\NODE", "/DOOR"], extra_env={"PCBDOOR": pcbdoor})

    def command(self, c, keys):
        """Types a command at the next view prompt (one that was not answered yet)."""
        prompt = b"View command?"
        deadline = time.monotonic() + 20
        while c.raw.count(prompt) <= self.answered:
            if time.monotonic() > deadline:
                raise harness.HarnessError("no new view prompt; caller screen:\n" + c.text())
            c.pump(0.05)
        self.answered = c.raw.count(prompt)
        c.send(keys)

    def test_each_packer_over_two_runs(self):
        for extension in ("ZIP", "LZH", "PAK", "ARC", "ARJ"):
            with self.subTest(packer=extension):
                name = "MYFILES1." + extension
                archive = self.board.path("FLAGS/" + name)
                for leftover in (archive, self.board.path("WORK/MYFILES1.INF"),
                                 self.board.path("NODE/PCBSTUFF.KBD")):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                # First run: the viewed file flagged whole, one member of it, one of another file.
                c = self.start_flagging(extension, "SAMPLE")
                self.command(c, "FLAG\r")
                c.expect("SAMPLE.ZIP will be flagged for download when file view is completed.")
                self.command(c, "F README.TXT\r")
                c.expect("Adding README.TXT to %s.  Please wait ..." % name)
                self.command(c, "F NOTES.TXT\r")
                c.expect("No additional files in SAMPLE.ZIP may be flagged.")
                self.command(c, "S OTHER\r")
                c.expect("(OTHER.ZIP)")
                self.command(c, "F NOTES.TXT\r")
                c.expect("Adding NOTES.TXT to %s.  Please wait ..." % name)
                self.command(c, "Q\r")
                c.expect("You may download (%s) or add to it with another (V)iew" % name)
                self.assertEqual(c.wait_exit(), 0)
                self.assertEqual(self.board.read("NODE/PCBSTUFF.KBD"),
                                 ("FLAG SAMPLE.ZIP %s\r" % name).encode())
                self.assertEqual(self.board.read("WORK/MYFILES1.INF"),
                                 b"JOHN DOE\r\n"
                                 b"README.TXT     Extracted from SAMPLE.ZIP\r\n"
                                 b"NOTES.TXT      Extracted from OTHER.ZIP\r\n")
                listing = archive_members(extension, archive)
                for member in ("README.TXT", "NOTES.TXT", "MYFILES1.INF"):
                    self.assertIn(member, listing)
                self.assertIn("README.TXT in SAMPLE.ZIP flagged for download", self.caller_log())
                os.remove(self.board.path("NODE/PCBSTUFF.KBD"))

                # Second run: the kept archive is shown and, not downloaded yet, stays off the
                # flag line; README.TXT from another file replaces the first one.
                c = self.start_flagging(extension, "FREE")
                self.command(c, "F README.TXT\r")
                c.expect("README.TXT     Extracted from SAMPLE.ZIP")
                c.send("\r", after="Have you downloaded this %s yet?" % name)
                c.send("Y\r", after="README.TXT exists in %s...  Replace it?" % name)
                c.expect("Adding README.TXT to %s.  Please wait ..." % name)
                self.command(c, "Q\r")
                self.assertEqual(c.wait_exit(), 0)
                self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))
                self.assertEqual(self.board.read("WORK/MYFILES1.INF"),
                                 b"JOHN DOE\r\n"
                                 b"NOTES.TXT      Extracted from OTHER.ZIP\r\n"
                                 b"README.TXT     Extracted from FREE.ZIP\r\n")


if __name__ == "__main__":
    harness.main()
