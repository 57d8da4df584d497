#!/usr/bin/env python3
"""Faults around door sessions of the built talix on the stdio transport: the caller hangs up
(during a listing, at a pager prompt, while an extractor runs), the work directory's disk is
full, the archive is cut in the middle of its directory, the extractor is missing or fails,
KXSYS.INI has a typo. Each session must end or recover, delete its extracted copy, write
PCBSTUFF.KBD from what was flagged, and leave no process behind."""

import glob
import os
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import board  # noqa: E402

TALIX = board.talix_path()
README = b"".join(b"Line %05d of the read-me member.\r\n" % i for i in range(1, 3001))
OTHER = b"The other member.\r\n" * 20


def members(count=0):
    out = [("README.TXT", README), ("OTHER.TXT", OTHER)]
    out += [("M%05d.TXT" % i, b"member %d\r\n" % i) for i in range(count)]
    return out


def have(*programs):
    return all(shutil.which(p) for p in programs)


@unittest.skipUnless(os.path.exists(TALIX) and have("zip", "unzip"), "talix, zip or unzip missing")
class Faults(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxfault")
        self.tag = "fault-%d-%s" % (os.getpid(), self.id().rsplit(".", 1)[-1])
        self.caller = None

    def tearDown(self):
        if self.caller and self.caller.proc.poll() is None:
            self.caller.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    # -- set-up ---------------------------------------------------------------------------

    def fresh_root(self):
        """A clean board directory for the next case of a table (an earlier case that failed
        may have left its session running)."""
        if self.caller and self.caller.proc.poll() is None:
            self.caller.kill()
        self.caller = None
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)

    def make_board(self, count=0, ini_extra="", **config):
        self.board = board.Board(self.root, 1, ini_extra=ini_extra, config_kw=config)
        self.board.make_zip("TEST.ZIP", members(count))
        return self.board

    def script(self, name, body):
        """An executable shell script in the board directory."""
        path = self.board.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def start(self, preexec=None, first="TEST.ZIP"):
        self.caller = self.board.start(1, first, extra_env={"KX_LOAD_TAG": self.tag}, preexec=preexec)
        return self.caller

    def answer(self, prompt, keys, seconds=20):
        c = self.caller
        self.assertTrue(c.wait_for(prompt, seconds), "no %r; the caller saw:\n%s" % (prompt, c.text()[-1500:]))
        c.wait_ready()
        c.send(keys)

    # -- what every fault must leave --------------------------------------------------------

    def assert_ended(self, seconds=15):
        code = self.caller.finish(seconds)
        self.assertIsNotNone(code, "the session did not end; it showed:\n" + self.caller.text()[-1500:])
        self.assertEqual(code, 0)
        err = self.caller.proc.stderr.read()
        self.assertNotIn(b"runtime error", err)
        self.assertNotIn(b"Sanitizer", err)
        return err

    def assert_clean(self, kbd=None, allowed_work=()):
        time.sleep(0.2)
        left = []
        needle = ("KX_LOAD_TAG=" + self.tag).encode()
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        if needle in f.read().split(b"\0"):
                            left.append(open("/proc/%s/cmdline" % pid, "rb").read())
                except OSError:
                    pass
        self.assertEqual(left, [], "processes outlived the session")
        work = []
        for top, dirs, files in os.walk(self.board.path("WORK")):
            work += [f for f in files if not any(f.startswith(a) for a in allowed_work)]
            # Only the node's work directory itself (WORK/1, WORK/SHARED) may stay.
            if top != self.board.path("WORK"):
                work += [d + "/" for d in dirs]
        self.assertEqual(work, [], "left in the work directory")
        swaps = [f for _, _, files in os.walk(self.root) for f in files if f.endswith(".$$$")]
        self.assertEqual(swaps, [], "swap file left")
        path = self.board.path("NODE1/PCBSTUFF.KBD")
        got = open(path, "rb").read() if os.path.exists(path) else None
        self.assertEqual(got, kbd)

    # -- hang-ups ---------------------------------------------------------------------------

    def test_hang_up_during_listing(self):
        # A caller whose connection drops while the listing runs (pages of 23 lines: the
        # listing of 400 members is long): the door's input ends, or its input ends and its
        # output goes nowhere.
        for side in ("input", "both"):
            with self.subTest(side=side):
                self.fresh_root()
                self.make_board(count=400)
                c = self.start()
                try:
                    self.assertTrue(c.wait_for("Length   Method"))
                    c.hang_up(side)
                    self.assert_ended()
                    self.assert_clean(kbd=None)
                finally:
                    if c.proc.poll() is None:
                        c.kill()
                    self.caller = None

    def test_hang_up_at_pager_prompt_after_flagging(self):
        # The file was flagged: the flag line still reaches the host when the carrier drops.
        self.make_board()
        self.start()
        self.answer("View command?", "FLAG\r")
        self.answer("will be flagged", "")
        self.answer("View command?", "R\r")
        self.answer("to read, (L)ist", "README.TXT\r")
        self.assertTrue(self.caller.wait_for("More?"))
        self.caller.wait_ready()
        self.caller.hang_up()
        self.assert_ended()
        self.assert_clean(kbd=b"FLAG TEST.ZIP \r")

    def test_hang_up_while_extractor_runs(self):
        # The extractor writes part of the copy and then takes its time; the caller leaves.
        # Swap mode 2 puts a swap file beside it for the run.
        self.make_board(swap=2)
        slow = self.script("slowunzip", 'printf "partial" > "$3$2"\nexec sleep 60\n')
        with open(self.board.ini, "a") as f:
            f.write("[tools]\nextract_zip = %s {archive} {member} {work}\n" % slow)
        self.start()
        self.answer("View command?", "R\r")
        self.answer("to read, (L)ist", "README.TXT\r")
        # The extractor writes into the session's own directory inside the work directory.
        def partial_copy():
            found = glob.glob(self.board.path("WORK/1/KXTMP*/README.TXT"))
            return found[0] if found else None
        end = time.time() + 10
        while not partial_copy() and time.time() < end:
            self.caller.pump(0.05)
        copy = partial_copy()
        self.assertTrue(copy, "the slow extractor never started")
        started = time.time()
        self.caller.hang_up()
        self.assert_ended()
        self.assertLess(time.time() - started, 5, "the session waited for the extractor")
        self.assert_clean(kbd=None)

    # -- time ---------------------------------------------------------------------------------

    # (the time limit during a display file is in test_faults_time.py: it takes a minute)

    # -- disk and archive faults --------------------------------------------------------------

    def test_work_disk_full(self):
        # The work directory's disk fills up while the extractor writes the copy: as root a
        # 512 KB tmpfs that a wrapper fills before the real unzip runs (another node's copy,
        # say); otherwise a file-size limit on the extractor. The caller must not be shown a
        # cut copy as the member; the copy is deleted and the session goes on.
        self.make_board()
        work = self.board.path("WORK")
        mounted = False
        if os.geteuid() == 0:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "kxfull", work],
                                     capture_output=True).returncode == 0
        if mounted:
            self.addCleanup(subprocess.run, ["umount", "-l", work], capture_output=True)
            os.makedirs(os.path.join(work, "1"), exist_ok=True)
            # Files of 100 KB (the extractor may write no file larger than twice the member).
            fill = ('i=0; while head -c 100000 /dev/zero > "%s/filler$i" 2>/dev/null; '
                    'do i=$((i+1)); done\n' % work)
        else:
            fill = "ulimit -f 8\n"
        wrapper = self.script("fullunzip", fill + 'exec unzip "$@"\n')
        with open(self.board.ini, "a") as f:
            f.write("[tools]\nextract_zip = %s -o -qq -j -C {archive} {member} -d {work}\n" % wrapper)
        self.start()
        self.answer("View command?", "R\r")
        self.answer("to read, (L)ist", "README.TXT\r")
        c = self.caller
        self.assertTrue(c.wait_for("Checking Read request"))
        mark = c.mark
        end = time.time() + 20
        while time.time() < end:
            if c.out.find(b"More?", mark) >= 0:
                c.wait_ready()
                c.send("NS\r")
                mark2 = c.out.find(b"More?", mark) + 5
                self.assertTrue(c.wait_for("View command?"))
                break
            if c.out.find(b"View command?", mark) >= 0:
                break
            c.pump(0.05)
        shown = c.out[mark:]
        lines = shown.count(b"Line ")
        self.assertTrue(b"Error extracting" in shown or lines == 3000,
                        "a cut copy was shown as the member (%d of 3000 lines):\n%r" %
                        (lines, shown[-600:]))
        c.wait_ready()
        c.send("Q\r")
        self.assert_ended()
        self.assert_clean(kbd=None, allowed_work=("filler",))


    def test_archive_cut_in_directory(self):
        # Two cuts: the file ends inside the central directory; the end record is kept but
        # part of the directory before it is missing.
        for how in ("end", "middle"):
            with self.subTest(how=how):
                self.fresh_root()
                self.make_board(count=30)
                path = self.board.path("FILES/TEST.ZIP")
                data = open(path, "rb").read()
                cd = data.rfind(b"PK\x01\x02", 0, len(data) - 22)
                first_cd = data.find(b"PK\x01\x02")
                middle = (first_cd + len(data)) // 2
                if how == "end":
                    data = data[:middle]
                else:
                    data = data[:middle] + data[cd:]
                with open(path, "wb") as f:
                    f.write(data)
                c = self.start()
                # Either the prompt after what could be listed, or the request for another file.
                seen = ""
                end = time.time() + 15
                while time.time() < end and not seen:
                    for p in (b"View command?", b"Filename to View"):
                        if c.out.find(p) >= 0:
                            seen = p.decode()
                    if not c.pump(0.05):
                        break
                if not seen:
                    # The view could not be made: one clear message, and the view ends.
                    self.assertIn(b"Error executing View of file (TEST.ZIP)", c.out)
                    self.assert_ended()
                    self.assert_clean(kbd=None)
                    self.caller = None
                    continue
                c.wait_ready()
                c.send("Q\r" if seen == "View command?" else "\r")
                if seen == "View command?":
                    # A second Q or empty answer for a request that may follow.
                    time.sleep(0.3)
                    c.send("\r")
                self.assert_ended()
                self.assert_clean(kbd=None)
                self.caller = None

    # -- tools ----------------------------------------------------------------------------------

    def test_extractor_missing_or_failing(self):
        cases = [
            # ([tools] line, archiver directory (config line 5), what the caller may be told)
            ("extract_zip = kx-no-such-unzip {archive} {member} {work}", "", [b"Error", b"not available"]),
            ("", "C:\\NOTOOLS\\", [b"Unable to locate", b"not available"]),
            ("extract_zip = %(fail)s {archive} {member} {work}", "", [b"Error extracting file!"]),
            ("extract_zip = %(half)s {archive} {member} {work}", "", [b"Error extracting file!"]),
        ]
        for tools, directory, told in cases:
            with self.subTest(tools=tools, directory=directory):
                self.fresh_root()
                self.board = board.Board(self.root, 1, config_kw={"tools_dir": directory})
                self.board.make_zip("TEST.ZIP", members())
                os.makedirs(self.board.path("NOTOOLS"), exist_ok=True)
                fail = self.script("failunzip", "exit 9\n")
                half = self.script("halfunzip", 'printf "Line 00001 of" > "$3$2"\nexit 50\n')
                if tools:
                    with open(self.board.ini, "a") as f:
                        f.write("[tools]\n" + tools % {"fail": fail, "half": half} + "\n")
                c = self.start()
                self.answer("View command?", "R\r")
                mark = c.mark
                # Either the member question or a refusal straight back at the prompt.
                self.assertTrue(c.wait_for("to read, (L)ist", 5) or True)
                if c.out.find(b"to read, (L)ist", mark) >= 0:
                    c.wait_ready()
                    c.send("README.TXT\r")
                self.assertTrue(c.wait_for("View command?", 20), c.text()[-1500:])
                shown = c.out[mark:]
                self.assertTrue(any(t in shown for t in told), shown[-800:])
                self.assertNotIn(b"Line 00001 of\x1b", shown)
                self.assertLess(shown.count(b"Line 0"), 1, "a failed extraction was shown")
                c.wait_ready()
                c.send("Q\r")
                self.assert_ended()
                self.assert_clean(kbd=None)
                self.caller = None

    def test_packer_leaves_the_member_out(self):
        # The packer puts the flag archive's list file in but fails on the member (a read error,
        # a full disk): the flag archive exists, yet the member is not in it. The caller must
        # not be told the member was flagged, and the host must not be told to send the archive.
        self.make_board()
        half = self.script("halfzip", 'exec zip -q -j -nw "$1" "$2"\n')
        with open(self.board.ini, "a") as f:
            f.write("[tools]\nadd_zip = %s {archive} {work}{member}\n" % half)
        self.start()
        self.answer("View command?", "F\r")
        self.answer("to flag, (L)ist", "OTHER.TXT\r")
        c = self.caller
        mark = c.mark
        self.assertTrue(c.wait_for("View command?"), c.text()[-800:])
        told = c.out[mark:]
        c.wait_ready()
        c.send("Q\r")
        self.assert_ended()
        names = subprocess.run(["unzip", "-Z1", self.board.path("FLAGS/FLAG1.ZIP")],
                               capture_output=True).stdout.split()
        self.assertNotIn(b"OTHER.TXT", names)
        log = open(self.board.caller_log(1), "rb").read() if os.path.exists(self.board.caller_log(1)) else b""
        self.assertNotIn(b"OTHER.TXT in TEST.ZIP flagged for download", log,
                         "the caller log says flagged; the caller saw %r" % told[-300:])
        self.assert_clean(kbd=None, allowed_work=("FLAG1.INF",))

    # -- two nodes, one work directory ---------------------------------------------------------

    def test_two_nodes_read_one_member_in_a_shared_work_directory(self):
        # Both callers ask for README.TXT at the same moment; the extractors take half a second
        # to start, so both find no copy there. The first is then quick; the second starts a
        # second later and writes the copy in two parts, two seconds apart, while the first
        # caller is still reading. Each caller must be
        # shown the whole member or be told "Error extracting file! (1)": never a copy that the
        # other node is writing or has deleted.
        self.board = board.Board(self.root, 2, shared_work=True)
        self.board.make_zip("TEST.ZIP", members())
        token = self.board.path("first-extractor")
        two_part = self.script("twopartunzip", (
            'sleep 0.5\n'
            'if mkdir "%s" 2>/dev/null; then exec unzip -o -qq -j -C "$1" "$2" -d "$3"; fi\n'
            'sleep 1\n'
            'unzip -p -C "$1" "$2" | { head -c 50000; sleep 2; cat; } > "$3$2"\n') % token)
        with open(self.board.ini, "a") as f:
            f.write("[tools]\nextract_zip = %s {archive} {member} {work}\n" % two_part)
        callers = [self.board.start(n, "TEST.ZIP", extra_env={"KX_LOAD_TAG": self.tag})
                   for n in (1, 2)]
        try:
            for c in callers:
                self.assertTrue(c.wait_for("View command?"))
                c.wait_ready()
            for c in callers:
                c.send("R\r")
            for c in callers:
                self.assertTrue(c.wait_for("to read, (L)ist"))
                c.wait_ready()
            marks = []
            for c in callers:
                c.send("README.TXT\r")
                marks.append(c.mark)
            # The first caller to reach the first page's "More?" reads on once the second
            # extractor has begun writing; the other reads on as soon as it gets there.
            answered = set()
            first_at = None
            end = time.time() + 30
            while len(answered) < len(callers) and time.time() < end:
                for i, (c, mark) in enumerate(zip(callers, marks)):
                    c.pump(0.02)
                    if i in answered:
                        continue
                    if c.out.find(b"View command?", mark) >= 0:
                        answered.add(i)
                        continue
                    at = c.out.find(b"More?", mark)
                    if at < 0:
                        continue
                    if first_at is None:
                        first_at = time.time()
                    if len(answered) == 0 and time.time() - first_at < 1.5:
                        continue
                    c.mark = at
                    c.wait_ready()
                    c.send("NS\r")
                    answered.add(i)
            told = []
            for c, mark in zip(callers, marks):
                self.assertTrue(c.wait_for("View command?", 30), c.text()[-600:])
                shown = c.out[mark:]
                lines = shown.count(b"Line ")
                if b"Error extracting file! (1)" in shown:
                    told.append("leftover")
                else:
                    self.assertEqual(lines, 3000, "a caller was shown %d of 3000 lines:\n%r" %
                                     (lines, shown[-300:]))
                    told.append("shown")
            self.assertIn("shown", told)
            for c in callers:
                c.wait_ready()
                c.send("Q\r")
            for c in callers:
                self.caller = c
                self.assert_ended()
        finally:
            for c in callers:
                if c.proc.poll() is None:
                    c.kill()
            self.caller = None
        self.assert_clean(kbd=None)

    def test_nodes_start_together_with_a_missing_shared_work_directory(self):
        # Four nodes start at the same moment and find the shared work directory missing: each
        # creates it or finds it made by another, and none loses reading and flagging or fails
        # to start. Forty rounds, so that the starts overlap.
        for round_ in range(40):
            with self.subTest(round=round_):
                self.fresh_root()
                self.board = board.Board(self.root, 4, shared_work=True)
                self.board.make_zip("TEST.ZIP", members())
                callers = [self.board.start(n, "TEST.ZIP", extra_env={"KX_LOAD_TAG": self.tag})
                           for n in range(1, 5)]
                try:
                    for n, c in enumerate(callers, 1):
                        self.assertTrue(c.wait_for("View command?"), c.text()[-600:])
                        self.assertNotIn(b"TALIX cannot start", c.out, "node %d" % n)
                        self.assertIn(b"0 in FLAG%d.ZIP" % n, c.out, "node %d: no flag archive" % n)
                        c.wait_ready()
                        c.send("Q\r")
                    for c in callers:
                        self.caller = c
                        self.assert_ended()
                finally:
                    for c in callers:
                        if c.proc.poll() is None:
                            c.kill()
                    self.caller = None

    # -- settings -------------------------------------------------------------------------------

    def test_sysini_typo(self):
        self.make_board(ini_extra="[host]\nconfg_name = PCBOARD.DAT\n")
        self.start()
        err = self.assert_ended()
        lines = [l for l in err.decode("latin-1").splitlines() if l.strip()]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("KXSYS.INI", lines[0])
        self.assertIn("confg_name", lines[0])
        self.assertIn("line 6", lines[0])  # [drives], C, [local], screen, [host], the typo
        self.assertEqual(self.caller.out, b"")
        self.assert_clean(kbd=None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
