"""The built kxmm in an 80 x 25 tmux pane: the framed menu, the bar, the viewer started by item A
and back, the advertisement added and deleted with the time stamp kept, the transfer
information, and the Enter key handed to the starting program on quit."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness

STAMP = 763196700  # 1994-03-09 07:05:00 UTC


def kxmm_path():
    return os.path.join(harness.binary_dir(), "kxmm")


class Kxmm(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(kxmm_path()):
            self.fail("no kxmm at %s (set KX_BINARY_DIR)" % kxmm_path())
        self.dir = tempfile.mkdtemp(prefix="kxmm_harness_")
        # The program directory holds KXMM.CNF, KXMMADV.TXT and the viewer it starts.
        shutil.copy(kxmm_path(), self.path("kxmm"))
        with open(self.path("talix"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\necho VIEWER WAS HERE\nsleep 0.5\n'
                    % self.path("talix.args"))
        os.chmod(self.path("talix"), 0o755)
        self.write("KXMM.CNF", b"\r\n".join([
            self.dir.encode() + b"/CFG", b"TALIX.CFG", b"N", self.dir.encode() + b"/DOWNLOAD.TXT",
            b"", b"NONE", b""]) + b"\r\n")
        self.write("KXMMADV.TXT", b"Found on the Karu-Xeta BBS\r\n\x1a")
        self.write("DOWNLOAD.TXT",
                   b" U, SYSOP JANE, 12-24-93, 10:00, FILES.ZIP\r\n"
                   b" D, A CALLER, 01-05-94, 10:00, FILES.ZIP\r\n"
                   b" D, B CALLER, 02-11-94, 10:00, FILES.ZIP\r\n")
        self.write("readme.txt", b"read me\n")
        subprocess.run(["zip", "-q", self.path("files.zip"), "readme.txt"], cwd=self.dir, check=True)
        os.utime(self.path("files.zip"), (STAMP, STAMP))
        self.tmux = harness.Tmux()
        self.started_pids = []

    def tearDown(self):
        self.tmux.kill()
        for pid in self.started_pids:  # a kxmm that outlived its terminal
            if self.running(pid):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def kxmm_pid(self):
        """The kxmm that the pane's shell started."""
        shell = self.tmux.pane_pid()
        for _ in range(200):
            try:
                with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                    children = f.read().split()
            except OSError:
                children = []
            if children:
                self.started_pids.append(int(children[0]))
                return int(children[0])
            harness.time.sleep(0.05)
        self.fail("no kxmm under the pane's shell")

    def wait_gone(self, pid, timeout=10.0):
        """Seconds until the process ended; fails when it is still there after the timeout."""
        start = harness.time.monotonic()
        while self.running(pid):
            if harness.time.monotonic() - start > timeout:
                self.fail("kxmm still runs %.0f s after its end was asked for" % timeout)
            harness.time.sleep(0.02)
        return harness.time.monotonic() - start

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def start(self, shell_line=None):
        line = shell_line or "./kxmm %s" % self.path("files.zip")
        self.tmux.start(["env", "TERM=screen", "BOX=", "sh", "-c", line + "; sleep 100000"],
                        cwd=self.dir)
        self.tmux.wait_for("KXMM Menu")

    def styled_rows(self):
        out = self.tmux._tmux("capture-pane", "-p", "-e", "-t", "kx")
        return out.split("\n")

    def comment(self):
        out = subprocess.run(["unzip", "-z", self.path("files.zip")], capture_output=True).stdout
        return out.decode("latin-1").split("\n", 1)[1].strip()

    def test_menu_and_bar(self):
        self.start()
        rows = self.tmux.capture()
        self.assertEqual(rows[0], "\u2554" + "\u2550" * 78 + "\u2557")
        self.assertEqual(rows[2][13:63], "KXMM - Shelver ALT-V Karu-Xeta Maintenance Manager")
        self.assertEqual(rows[4][5:8], "\u2553\u2500\u2500")
        self.assertEqual(rows[5][35:44], "KXMM Menu")
        self.assertEqual(rows[7][34:45], "(FILES.ZIP)")
        self.assertEqual(rows[9][19:61], "A  View - read file contents with TALIX.  ")
        self.assertEqual(rows[17][19:61], "I  Quit - return to previous application  ")
        self.assertEqual(rows[19][31:45], "600K available")
        before = self.styled_rows()
        self.tmux.send_keys("Down")
        self.tmux.wait_for("KXMM Menu")
        for _ in range(50):
            after = self.styled_rows()
            if after != before:
                break
            harness.time.sleep(0.05)
        # The bar left row 10 and is on row 11: the rows swapped their colouring.
        self.assertNotEqual(after[9], before[9])
        self.assertEqual(after[9], before[10].replace("B  View DOWNLOAD.TXT transfer information ",
                                                      "A  View - read file contents with TALIX.  "))

    def test_viewer_and_comment_actions(self):
        self.start()
        self.tmux.send_keys("a")
        self.tmux.wait_for("VIEWER WAS HERE")
        self.tmux.wait_for("KXMM Menu")
        with open(self.path("talix.args")) as f:
            args = f.read().split("\n")[:3]
        self.assertEqual(args, [self.dir + "/CFG/TALIX.CFG", "/L", self.path("files.zip")])

        self.tmux.send_keys("f")
        self.tmux.wait_for("KXMM Menu")
        # The comment is written first and the time stamp put back after it: wait for both.
        for _ in range(100):
            if self.comment() and int(os.stat(self.path("files.zip")).st_mtime) == STAMP:
                break
            harness.time.sleep(0.05)
        self.assertEqual(self.comment(), "Found on the Karu-Xeta BBS")
        self.assertEqual(int(os.stat(self.path("files.zip")).st_mtime), STAMP)

        self.tmux.send_keys("e")
        self.tmux.wait_for("ZIP comment contained in FILES.ZIP is:")
        self.assertEqual(self.tmux.capture()[2].rstrip(), "Found on the Karu-Xeta BBS")
        self.tmux.send_keys("x")
        self.tmux.wait_for("KXMM Menu")

        self.tmux.send_keys("g")
        self.tmux.wait_for("KXMM Menu")
        for _ in range(100):
            if not self.comment() and int(os.stat(self.path("files.zip")).st_mtime) == STAMP:
                break
            harness.time.sleep(0.05)
        self.assertEqual(self.comment(), "")
        self.assertEqual(int(os.stat(self.path("files.zip")).st_mtime), STAMP)
        subprocess.run(["unzip", "-tqq", self.path("files.zip")], check=True)

    def test_item_a_runs_the_real_viewer_and_returns(self):
        talix = os.path.join(harness.binary_dir(), "talix")
        if not os.path.exists(talix):
            self.skipTest("no talix built")
        shutil.copy(talix, self.path("talix"))
        os.mkdir(self.path("work"))
        # A local-utility configuration of the viewer: 22 positional lines.
        lines = ["10", "kxmm", "0", self.path("work") + "/", "", "1", "0", "0", "", "", "0", "0",
                 "0", self.path("work") + "/FLAG@NODE@.ZIP", "0", "", "View command? ", "0", "1",
                 "0", "0", ""]
        os.mkdir(self.path("CFG"))
        # The viewer counts 64 characters of its command tail unless told otherwise; the
        # scratch directory's paths are longer.
        self.write("KXSYS.INI", b"[host]\ntail_limit = 255\n")
        with open(os.path.join(self.path("CFG"), "TALIX.CFG"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        self.start()
        self.tmux.send_keys("a")
        self.tmux.wait_for("README.TXT")
        self.tmux.wait_for("View command?")
        self.tmux.send_keys("q", "Enter")
        self.tmux.wait_for("KXMM Menu")
        self.assertEqual(self.tmux.capture()[7][34:45], "(FILES.ZIP)")

    def test_glued_archives_are_left_as_they_are(self):
        # Two ZIP files end to end: unzip lists the second; F and G refuse and change nothing.
        self.write("evil.txt", b"format c:\n")
        subprocess.run(["zip", "-q", self.path("first.zip"), "evil.txt"], cwd=self.dir, check=True)
        with open(self.path("first.zip"), "rb") as a, open(self.path("files.zip"), "rb") as b:
            glued = a.read() + b.read()
        self.write("files.zip", glued)
        os.utime(self.path("files.zip"), (STAMP, STAMP))
        self.start()
        for key in ("f", "g"):
            self.tmux.send_keys(key)
            row = self.tmux.wait_for("Error: Two ZIP end records found; file left unchanged!")
            self.assertEqual(row, 20)
            self.tmux.send_keys("x")
            self.tmux.wait_for("KXMM Menu")
        with open(self.path("files.zip"), "rb") as f:
            self.assertEqual(f.read(), glued)
        self.assertEqual(int(os.stat(self.path("files.zip")).st_mtime), STAMP)
        listed = subprocess.run(["unzip", "-Z1", self.path("files.zip")], capture_output=True).stdout
        self.assertEqual(listed, b"readme.txt\n")

    def test_transfer_information(self):
        self.start()
        self.tmux.send_keys("b")
        row = self.tmux.wait_for("Press any key to continue")
        self.assertEqual(row, 20)
        rows = self.tmux.capture()
        self.assertEqual(rows[10][13:45].rstrip(), "Name of person who sent file :")
        self.assertEqual(rows[10][45:56], "SYSOP JANE ")
        self.assertEqual(rows[12][45:54], "12-24-93 ")
        self.assertEqual(rows[14][45:47], "2 ")
        self.assertEqual(rows[16][45:54], "02-11-94 ")

    def test_startup_errors_on_row_25(self):
        cases = [
            ("./kxmm", "Error: No filename specified"),
            ("./kxmm %s" % self.path("missing.zip"), "Error: File not found"),
            ("mv KXMM.CNF KXMM.OLD; ./kxmm %s" % self.path("files.zip"),
             "Error: %s" % self.path("KXMM.CNF")),
        ]
        for line, message in cases:
            self.tmux.kill()
            self.tmux = harness.Tmux()
            self.tmux.start(["env", "TERM=screen", "sh", "-c", line + "; sleep 100000"],
                            cwd=self.dir)
            self.assertEqual(self.tmux.wait_for(message), 25, line)
            self.assertTrue(self.tmux.capture()[24].startswith(message), line)
            self.assertEqual(self.tmux.cursor(), (25, 29), line)
            if os.path.exists(self.path("KXMM.OLD")):
                os.rename(self.path("KXMM.OLD"), self.path("KXMM.CNF"))

    def test_closing_the_window_ends_kxmm(self):
        self.start()
        pid = self.kxmm_pid()
        self.tmux._tmux("kill-window", "-t", "kx")
        self.wait_gone(pid)

    def test_term_ends_kxmm_and_gives_the_terminal_back(self):
        self.start('./kxmm %s; echo "AFTER[$?]"; read answer; echo "ANSWER[$answer]"'
                   % self.path("files.zip"))
        os.kill(self.kxmm_pid(), signal.SIGTERM)
        self.tmux.wait_for("AFTER[0]")
        self.assertNotIn("KXMM Menu", self.tmux.text())
        # The line discipline is back (echo, Enter ends the line) and no Enter was pushed.
        self.tmux.send_keys("typed", "Enter")
        self.tmux.wait_for("ANSWER[typed]")

    def test_quit_hands_enter_to_the_starting_program(self):
        self.start('./kxmm %s; read answer; echo "ANSWER[$answer]"' % self.path("files.zip"))
        self.tmux.send_keys("Escape")
        try:
            with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
                allowed = f.read().strip() != "0"
        except OSError:
            allowed = True
        if allowed:
            self.tmux.wait_for("ANSWER[]")
        else:
            self.tmux.send_keys("Enter")
            self.tmux.wait_for("ANSWER[]")


if __name__ == "__main__":
    unittest.main(verbosity=2)
