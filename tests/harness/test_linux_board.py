#!/usr/bin/env python3
"""talix on a Linux board: started from a DOOR32.SYS with the caller's connection inherited as a
socket, or from a DOOR.SYS with the caller on stdio, with KXSYS.INI [board] in place of the
PCBoard host files (none of which exist here). Bad drop files end with one line for the sysop."""

import os
import select
import socket
import subprocess
import time
import unittest

import harness
from harness import HarnessCase, door32_sys, door_sys

DOOR = ["C:\\TALIX.CNF", "C:\\NODE", "/DOOR"]


class LinuxBoardCase(HarnessCase):
    def setUp(self):
        super().setUp()
        b = self.board
        b.write_config({6: "1", 11: "1", 12: "5", 14: "C:\\FLAGS\\MYFILES@NODE@.ZIP", 15: "0",
                        17: "View command?", 18: "1", 19: "1"})
        b.write("src/README.TXT", "Read me first.\r\n")
        b.write("src/NOTES.TXT", "Some notes.\r\n")
        # A member full of 0xFF, stored: the archive holds long runs of the telnet IAC byte.
        b.write("src/FF.BIN", b"\xff" * 30000 + bytes(range(256)) * 4)
        for d in ("FILES", "WORK", "FLAGS", "got"):
            os.makedirs(b.path(d), exist_ok=True)
        subprocess.run(["zip", "-q", "-0", b.path("FILES/SAMPLE.ZIP"), "README.TXT", "NOTES.TXT",
                        "FF.BIN"], cwd=b.path("src"), check=True)
        b.write("DLPATH.LST", "C:\\FILES\\\r\n")
        del b.ini["port"]  # the drop file chooses the transport
        b.ini["board"] = {"download_paths": "C:\\DLPATH.LST", "caller_log": "C:\\CALLER@NODE@"}

    def caller_log(self, node=1):
        path = self.board.path("CALLER%s" % node)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("cp437")

    def command(self, c, keys, prompt=b"View command?"):
        """Types keys at the next prompt not answered yet."""
        deadline = time.monotonic() + 20
        while c.raw.count(prompt) <= self.answered.get(prompt, 0):
            if time.monotonic() > deadline:
                raise harness.HarnessError("no new %r; caller screen:\n%s" % (prompt, c.text()))
            c.pump(0.05)
        self.answered[prompt] = c.raw.count(prompt)
        c.send(keys)

    def view_read_and_flag(self, c, node=1,
                           flagged="SAMPLE.ZIP will be flagged for download when file view is completed."):
        """Lists SAMPLE.ZIP, reads a member, flags two members and the whole file, quits."""
        self.answered = {}
        self.command(c, "sample\r", b"Filename to View (Enter)=none?")
        c.expect("FF.BIN")
        self.command(c, "R\r")
        self.command(c, "README.TXT\r", b"to read, (L)ist")
        c.expect("Read me first.")
        self.command(c, "F README.TXT\r")
        c.expect("Adding README.TXT to MYFILES%d.ZIP.  Please wait ..." % node)
        self.command(c, "F NOTES.TXT\r")
        c.expect("Adding NOTES.TXT to MYFILES%d.ZIP.  Please wait ..." % node)
        self.command(c, "FLAG\r")
        c.expect(flagged)
        self.command(c, "Q\r")

    def assert_delivered(self, node=1, members=("NOTES.TXT", "README.TXT")):
        """The flag archive arrived with its members and the list, and is gone from the board
        with its list file: delivered."""
        got = self.board.path("got/MYFILES%d.ZIP" % node)
        names = subprocess.run(["unzip", "-Z1", got], capture_output=True, text=True,
                               check=True).stdout.split()
        self.assertEqual(sorted(names), sorted(list(members) + ["MYFILES%d.INF" % node]))
        self.assertFalse(os.path.exists(self.board.path("FLAGS/MYFILES%d.ZIP" % node)))
        self.assertFalse(os.path.exists(self.board.path("WORK/MYFILES%d.INF" % node)))
        self.assertIn("Sent MYFILES%d.ZIP by ZMODEM" % node, self.caller_log(node))

    def receive_both(self, c, node=1):
        """The ZMODEM download after the view: SAMPLE.ZIP byte for byte, and the flag archive."""
        c.expect("Start your ZMODEM download now")
        got = self.board.path("got")
        self.assertEqual(c.receive_zmodem(got), 0)
        c.expect("Download complete.")
        with open(os.path.join(got, "SAMPLE.ZIP"), "rb") as f:
            self.assertEqual(f.read(), self.board.read("FILES/SAMPLE.ZIP"))
        self.assert_delivered(node)


class Door32Session(LinuxBoardCase):
    def test_session_over_a_loopback_telnet_socket_then_zmodem(self):
        """The caller lists, reads, flags two members and the file, quits, and receives the file
        (long runs of 0xFF, escaped as IAC IAC on the socket) and the flag archive with rz."""
        self.board.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=5))
        c = self.socket_caller(DOOR, fd=5, mode="tcp")
        self.view_read_and_flag(c)
        c.expect("Start your ZMODEM download now")
        self.assertIn("SAMPLE.ZIP  %d bytes" % os.path.getsize(self.board.path("FILES/SAMPLE.ZIP")),
                      c.text())
        self.assertIn("MYFILES1.ZIP", c.text())
        got = self.board.path("got")
        self.assertEqual(c.receive_zmodem(got), 0)
        c.expect("Download complete.")
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(sorted(os.listdir(got)), ["MYFILES1.ZIP", "SAMPLE.ZIP"])
        with open(os.path.join(got, "SAMPLE.ZIP"), "rb") as f:
            sample = f.read()
        self.assertEqual(sample, self.board.read("FILES/SAMPLE.ZIP"))
        self.assertIn(b"\xff" * 1000, sample)
        self.assert_delivered()
        self.assertIn("Sent SAMPLE.ZIP by ZMODEM", self.caller_log())
        self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))
        self.assertEqual(c.proc.stdout.read(), b"")  # standard output is not the caller's
        for name in ("PCBOARD.SYS", "PCBOARD.DAT"):
            self.assertFalse(os.path.exists(self.board.path("NODE/" + name)))

    def test_a_non_stop_display_over_telnet_keeps_every_byte(self):
        """A 300 KB text read non-stop over a telnet socket: every line arrives whole and in
        order, the 0xFF bytes of some of them escaped on the way."""
        b = self.board
        lines = [b"Line %d of a long text" % i + (b" \xff\xfe" if i % 50 == 0 else b"")
                 for i in range(1, 12001)]
        b.write("src/LONG.TXT", b"".join(line + b"\r\n" for line in lines))
        subprocess.run(["zip", "-q", b.path("FILES/LONG.ZIP"), "LONG.TXT"], cwd=b.path("src"),
                       check=True)
        b.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=5))
        c = self.socket_caller(DOOR, fd=5, mode="tcp")
        self.answered = {}
        self.command(c, "long\r", b"Filename to View (Enter)=none?")
        self.command(c, "R\r")
        self.command(c, "LONG.TXT\r", b"to read, (L)ist")
        self.command(c, "NS\r", b"More?")
        self.command(c, "Q\r")
        self.assertEqual(c.wait_exit(), 0)
        shown = bytes(c.raw)
        # Each line in the caller's colour: what comes before line 30 after line 29's end.
        at = shown.index(b"Line 30 of")
        colour = shown[shown.rindex(b"\r\n", 0, at) + 2:at]
        expected = b"".join(colour + line + b"\r\n" for line in lines[23:])
        self.assertIn(expected, shown)

    def test_flag_cancel_come_back_and_receive(self):
        """Visit 1 flags two members and cancels the download: the archive is kept and the
        caller told so. Visit 2 flags one more, asked nothing about downloading, and Q sends the
        archive whole, which then leaves the board. A transfer cut by a hang-up is logged."""
        b = self.board
        b.write_config({6: "1", 11: "1", 12: "5", 14: "C:\\FLAGS\\MYFILES@NODE@.ZIP", 15: "1",
                        17: "View command?", 18: "1", 19: "1"})
        b.write("NODE/door32.sys", door32_sys(descriptor=5))
        c = self.socket_caller(DOOR, fd=5, mode="pair")
        self.view_read_and_flag(c)
        c.expect("Start your ZMODEM download now")
        c.expect_raw(b"**\x18B00")  # the sender has started
        c.send(b"\x18" * 10)  # what a terminal sends when the caller cancels
        c.expect("The download was cancelled or did not complete.")
        c.expect("Your flagged files are kept for your next call on this board.")
        c.expect("(Press a key to go back to the board)")
        time.sleep(0.3)
        c.send(" ")
        self.assertEqual(c.wait_exit(), 0)
        self.assertTrue(os.path.exists(b.path("FLAGS/MYFILES1.ZIP")))
        self.assertIn("ZMODEM download cancelled or failed", self.caller_log())

        # A hang-up in the middle of the transfer: logged, the archive stays.
        c = self.socket_caller(DOOR, fd=5, mode="pair")
        c.send("\r", after="Filename to View (Enter)=none?")
        c.expect_raw(b"**\x18B00")
        c.hang_up()
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("ZMODEM download cut: the caller hung up", self.caller_log())
        self.assertTrue(os.path.exists(b.path("FLAGS/MYFILES1.ZIP")))

        b.write("src/EXTRA.TXT", "More to read.\r\n")
        subprocess.run(["zip", "-q", b.path("FILES/OTHER.ZIP"), "EXTRA.TXT", "NOTES.TXT"],
                       cwd=b.path("src"), check=True)
        c = self.socket_caller(DOOR, fd=5, mode="pair")
        self.answered = {}
        self.command(c, "other\r", b"Filename to View (Enter)=none?")
        self.command(c, "F EXTRA.TXT\r")
        c.expect("Adding EXTRA.TXT to MYFILES1.ZIP.  Please wait ...")
        self.assertNotIn("Have you downloaded", c.text())
        self.command(c, "Q\r")
        c.expect("Start your ZMODEM download now")
        self.assertEqual(c.receive_zmodem(b.path("got")), 0)
        c.expect("Download complete.")
        self.assertEqual(c.wait_exit(), 0)
        self.assert_delivered(members=("NOTES.TXT", "README.TXT", "EXTRA.TXT"))

    def test_kbd_writes_the_flag_line_and_none_only_keeps_the_flag_archive(self):
        sent = "SAMPLE.ZIP will be flagged for download when file view is completed."
        kept = "SAMPLE.ZIP stays in the board's file area: this session sends no files."
        for deliver, kbd, flagged in (("kbd", b"FLAG SAMPLE.ZIP MYFILES1.ZIP\r", sent),
                                      ("none", None, kept)):
            with self.subTest(deliver=deliver):
                for leftover in ("NODE/PCBSTUFF.KBD", "FLAGS/MYFILES1.ZIP", "WORK/MYFILES1.INF"):
                    if os.path.exists(self.board.path(leftover)):
                        os.remove(self.board.path(leftover))
                self.board.ini["board"]["deliver"] = deliver
                self.board.write("NODE/door32.sys", door32_sys(descriptor=5))
                c = self.socket_caller(DOOR, fd=5, mode="pair")
                self.view_read_and_flag(c, flagged=flagged)
                self.assertEqual(c.wait_exit(), 0)
                if kbd is None:
                    self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))
                else:
                    self.assertEqual(self.board.read("NODE/PCBSTUFF.KBD"), kbd)
                self.assertTrue(os.path.exists(self.board.path("FLAGS/MYFILES1.ZIP")))
                self.assertNotIn("ZMODEM", c.text())

    def test_a_dropped_connection_is_a_lost_carrier(self):
        self.board.ini["board"]["deliver"] = "kbd"
        self.board.write("NODE/DOOR32.SYS", door32_sys(descriptor=3))
        c = self.socket_caller(DOOR, fd=3, mode="pair")
        c.send("sample\r", after="Filename to View (Enter)=none?")
        c.send("FLAG\r", after="View command?")
        c.expect("SAMPLE.ZIP will be flagged")
        c.hang_up()
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(self.board.read("NODE/PCBSTUFF.KBD"), b"FLAG SAMPLE.ZIP \r")


class Door32SerialLine(LinuxBoardCase):
    def test_line_type_1_is_the_inherited_tty(self):
        """A pseudo-terminal's slave end as the open tty of line type 1; the caller on the master
        end sees the prompt and answers it. The tty's modes are the board's again afterwards."""
        import termios
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        self.board.write("NODE/door32.sys", door32_sys(line_type=1, descriptor=slave))
        proc = subprocess.Popen([harness.talix_path()] + DOOR, cwd=self.board.path("NODE"),
                                env=self.board.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(slave,))
        try:
            seen = b""
            deadline = time.monotonic() + 10
            while b"Filename to View (Enter)=none?" not in seen:
                self.assertLess(time.monotonic(), deadline, seen)
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    seen += os.read(master, 4096)
            os.write(master, b"\r")
            self.assertEqual(proc.wait(timeout=10), 0)
            self.assertEqual(proc.stdout.read(), b"")
            self.assertEqual(termios.tcgetattr(slave), before)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
            os.close(master)
            os.close(slave)


class Utf8Caller(LinuxBoardCase):
    def test_rules_arrive_as_utf8_and_typed_utf8_reaches_a_find(self):
        b = self.board
        b.ini["board"].update({"charset": "utf8", "deliver": "none"})
        text = ["filler line %d" % n for n in range(1, 121)]
        text[40] = "a cafe without accent"
        text[80] = "Le caf\x82 au lait"
        b.write("src/LONG.TXT", "".join(line + "\r\n" for line in text).encode("latin-1"))
        subprocess.run(["zip", "-q", b.path("FILES/SAMPLE.ZIP"), "LONG.TXT"], cwd=b.path("src"),
                       check=True)
        b.write("NODE/door32.sys", door32_sys(descriptor=4))
        c = self.socket_caller(DOOR, fd=4, mode="pair")
        c.decoder = "utf-8"
        self.answered = {}
        self.command(c, "sample\r", b"Filename to View (Enter)=none?")
        c.expect("LONG.TXT")
        self.assertIn("\u2500" * 20, c.text())
        self.assertIn("\u2500\u2500".encode("utf-8"), c.raw)
        self.assertNotIn(b"\xc4\xc4", c.raw)
        self.command(c, "R\r")
        self.command(c, "LONG.TXT\r", b"to read, (L)ist")
        self.command(c, "F\r", b"More?")
        self.command(c, "caf\u00e9\r".encode("utf-8"), b"Text to search for")
        c.expect("Le caf\u00e9 au lait")
        self.assertNotIn("a cafe without accent", c.text())
        c.hang_up()
        self.assertEqual(c.wait_exit(), 0)


class ForeignWorkDirectory(LinuxBoardCase):
    @unittest.skipUnless(os.geteuid() == 0, "only root can give a directory to another account")
    def test_another_accounts_work_directory_is_never_used(self):
        """An account that owns the work directory could swap the run's own directory in it for
        a link to ours: the door reads and flags nothing there, and says why for the sysop."""
        b = self.board
        b.ini["board"]["error_log"] = "C:\\ERRORS"
        os.chown(b.path("WORK"), 65534, 65534)
        victim = b.write("victim/index.htm", "the door account's own file")
        b.write("NODE/door32.sys", door32_sys(descriptor=5))
        c = self.socket_caller(DOOR, fd=5, mode="pair")
        self.answered = {}
        self.command(c, "sample\r", b"Filename to View (Enter)=none?")
        self.command(c, "F README.TXT\r")
        c.expect("is not available at this time.")
        self.command(c, "R\r")
        c.expect("is not available at this time.")
        self.command(c, "Q\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(os.listdir(b.path("WORK")), [])
        self.assertEqual(b.read("victim/index.htm"), b"the door account's own file")
        self.assertFalse(os.path.exists(b.path("FLAGS/MYFILES1.ZIP")))
        line = "Work directory %s belongs to another account (uid 65534)" % b.path("WORK")
        self.assertIn(line, self.caller_log())
        self.assertIn(line, b.read("ERRORS").decode())
        self.assertNotIn(b.root, c.text())


class DoorSysSession(LinuxBoardCase):
    def test_stdio_session_from_door_sys_then_zmodem(self):
        self.board.write("NODE/DOOR.SYS", door_sys(port="COM1:", node=2, security=20))
        c = self.caller(DOOR)
        self.view_read_and_flag(c, node=2)
        c.expect("Start your ZMODEM download now")
        got = self.board.path("got")
        self.assertEqual(c.receive_zmodem(got), 0)
        c.expect("Download complete.")
        self.assertEqual(c.wait_exit(), 0)
        with open(os.path.join(got, "SAMPLE.ZIP"), "rb") as f:
            self.assertEqual(f.read(), self.board.read("FILES/SAMPLE.ZIP"))
        self.assert_delivered(node=2)
        self.assertIn("View executed on file (SAMPLE.ZIP)", self.caller_log(2))
        self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))


class BoardsOfToday(LinuxBoardCase):
    """Each board starts the door as it does: the caller on a pseudo-terminal with DOOR32.SYS
    line 2 of -1 (ENiGMA½, Mystic), a port to connect to (ENiGMA½'s io: socket), the drop
    file's own path as the second argument."""

    def test_minus_one_with_the_caller_on_a_pty(self):
        self.board.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=-1))
        c = self.pty_caller(DOOR)
        self.view_read_and_flag(c)
        self.receive_both(c)
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(c.stderr(), "")

    def test_connect_to_a_board_listening_on_loopback(self):
        """The pty of the board carries nothing: the caller is on the connection, raw."""
        b = self.board
        b.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=-1))
        c = self.connect_caller(DOOR + ["/CONNECT={port}"])
        self.view_read_and_flag(c)
        self.receive_both(c)  # FF.BIN's 0xFF bytes go out single: the line is raw
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(c.proc.stdout.read(), b"")
        self.assertEqual(c.stderr(), "")

    def test_the_drop_file_named_as_the_second_argument(self):
        b = self.board
        b.ini["board"]["deliver"] = "none"
        b.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=-1, node=3))
        c = self.caller(["C:\\TALIX.CNF", b.path("NODE/door32.sys"), "/DOOR"], cwd=b.path())
        self.view_read_and_flag(c, node=3, flagged="SAMPLE.ZIP stays in the board's file area")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("View executed on file (SAMPLE.ZIP)", self.caller_log(3))
        self.assertTrue(os.path.exists(b.path("FLAGS/MYFILES3.ZIP")))

    def test_a_refused_connection_is_one_line(self):
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()  # nothing listens there now
        self.board.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=-1))
        started = time.monotonic()
        proc = subprocess.run([harness.talix_path()] + DOOR + ["/CONNECT=%d" % port],
                              cwd=self.board.path("NODE"), env=self.board.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(proc.returncode, 0)
        line = "Cannot connect to port %d (Connection refused)" % port
        self.assertEqual(proc.stderr.decode(), "talix: %s\n" % line)
        self.assertIn(line, self.caller_log())
        self.assertEqual(proc.stdout, b"")

    def test_a_hang_up_signal_while_connecting_ends_the_door_at_once(self):
        """A board that accepts no connection (its queue full): SIGTERM ends the wait."""
        import signal
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(2):  # a queue of length 0 takes one; the rest wait unanswered
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            fillers.append(f)
        time.sleep(0.2)
        self.board.write("NODE/door32.sys", door32_sys(line_type=2, descriptor=-1))
        proc = subprocess.Popen([harness.talix_path()] + DOOR + ["/CONNECT=%d" % port],
                                cwd=self.board.path("NODE"), env=self.board.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            time.sleep(1)
            self.assertIsNone(proc.poll())  # still waiting for the board
            sent = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=5), 0)
            self.assertLess(time.monotonic() - sent, 1.5)
            line = "Connecting to port %d ended by a signal" % port
            self.assertEqual(proc.stderr.read().decode(), "talix: %s\n" % line)
            self.assertIn(line, self.caller_log())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
            for f in fillers:
                f.close()
            listener.close()

    def test_connect_inside_a_viewed_files_name_connects_nowhere(self):
        """An upload named connect=PORT, viewed with its Linux path: no connection is made."""
        import socket
        b = self.board
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(0.1)
        port = listener.getsockname()[1]
        b.write_standard()  # a PCBoard node: PCBVIEW starts the viewer on the upload
        b.ini["host"] = {"tail_limit": "255"}
        b.ini["port"] = {"transport": "stdio"}
        up = b.write("up/connect=%d" % port, b.read("FILES/SAMPLE.ZIP"))
        c = self.caller(["C:\\TALIX.CNF", up])
        # The view goes to the caller on standard output (a name with no kind's extension).
        c.expect("Only compressed files may be viewed.")
        self.assertEqual(c.wait_exit(), 0)
        with self.assertRaises(socket.timeout):
            listener.accept()
        listener.close()
        self.assertEqual(c.stderr(), "")

    def test_each_good_start_reaches_the_first_prompt(self):
        """Line 2 of -1, 0 and 1 with the caller on a pipe or a pty (telnet off there), a
        socket as standard input and output (telnet on), a DOOR.SYS with blank download
        figures."""
        import socket
        cases = [("-1 on a pipe", "pipe", door32_sys(descriptor=-1)),
                 ("0 on a pipe", "pipe", door32_sys(descriptor=0)),
                 ("1 on a pipe", "pipe", door32_sys(line_type=1, descriptor=1)),
                 ("-1 on a pty", "pty", door32_sys(descriptor=-1)),
                 ("0 on a pty", "pty", door32_sys(descriptor=0)),
                 ("1 on a pty", "pty", door32_sys(descriptor=1)),
                 ("0 on a socket", "socket", door32_sys(descriptor=0)),
                 ("blank download figures", "pipe",
                  door_sys(downloaded_k="", limit_k="").replace(b"\r\n\r\n\r\n", b"\r\n \r\n\r\n", 1))]
        for what, how, text in cases:
            with self.subTest(what):
                for name in ("door32.sys", "DOOR.SYS"):
                    if os.path.exists(self.board.path("NODE/" + name)):
                        os.remove(self.board.path("NODE/" + name))
                self.board.write("NODE/" + ("DOOR.SYS" if text.startswith(b"COM") else "door32.sys"), text)
                if how == "pipe":
                    c = self.caller(DOOR)
                elif how == "pty":
                    c = self.pty_caller(DOOR)
                else:
                    ours, theirs = socket.socketpair()
                    proc = subprocess.Popen([harness.talix_path()] + DOOR, cwd=self.board.path("NODE"),
                                            env=self.board.env(), stdin=theirs, stdout=theirs,
                                            stderr=subprocess.PIPE)
                    theirs.close()
                    seen = b""
                    while b"Filename to View (Enter)=none?" not in seen:
                        ready, _, _ = select.select([ours], [], [], 10)
                        self.assertTrue(ready, seen)
                        seen += ours.recv(4096)
                    ours.sendall(b"\xff\xfb\x01\r")  # a telnet client's WILL ECHO is no key
                    self.assertEqual(proc.wait(timeout=10), 0)
                    self.assertEqual(proc.stderr.read(), b"")
                    proc.stderr.close()
                    ours.close()
                    continue
                c.send("\r", after="Filename to View (Enter)=none?")
                self.assertEqual(c.wait_exit(), 0)
                self.assertEqual(c.stderr(), "")


class BadDropFiles(LinuxBoardCase):
    def run_bad(self, name, make, fd=None, fd_object=None, args=DOOR):
        """Starts talix after make(path) put the drop file `name` in place and, as descriptor
        `fd`, `fd_object` (a socket or a file) or nothing; returns (stderr, caller log, stdout)."""
        path = self.board.path("NODE/" + name)
        make(path)
        env = self.board.env()
        kwargs = {}
        if fd is not None and fd_object is not None:
            src = fd_object.fileno()

            def place():
                os.dup2(src, fd)
            kwargs = {"pass_fds": (fd,), "preexec_fn": place}
        started = time.monotonic()
        proc = subprocess.run([harness.talix_path()] + args, cwd=self.board.path("NODE"), env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30, **kwargs)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(proc.returncode, 0)
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.remove(path)
        log = ""
        for log_name in ("CALLER1", "CALLER"):
            log += self.caller_log(log_name[6:])
            if os.path.exists(self.board.path(log_name)):
                os.remove(self.board.path(log_name))
        return proc.stderr.decode("utf-8", "replace"), log, proc.stdout

    def test_each_bad_drop_file_gives_one_line(self):
        """One line on standard error and the same in the caller log, nothing of the file's
        text, nothing to the caller, exit 0 at once."""
        b = self.board
        plain = open(b.path("plain.txt"), "w+b")
        ours, theirs = socket.socketpair()
        # A file the caller must not see, which a board's drop file may be a link to.
        secret = b.write("secret", b"2\nhunter2\n" + b"topsecret\n" * 9)

        def text(data):
            return lambda path: b.write(path, data)

        def link(target):
            return lambda path: os.symlink(target, path)

        def unix_socket(path):
            s = socket.socket(socket.AF_UNIX)
            s.bind(path)
            s.close()

        name_with_break = door32_sys(name="JOHN\n255")
        door_sys_long = door_sys() + b"extra line\r\n"
        cases = [
            ("missing lines", "door32.sys", text(b"2\n5\n38400\n"), None, None,
             "line 4: missing (the file has 3 lines, 11 are needed)"),
            ("descriptor not a number", "door32.sys", text(door32_sys(descriptor="five")), None,
             None, "line 2: the descriptor is not a number"),
            ("descriptor not open", "door32.sys", text(door32_sys(descriptor=57)), None, None,
             "line 2: the descriptor is not open"),
            ("telnet on a plain file", "door32.sys", text(door32_sys(descriptor=5)), 5, plain,
             "line 2: the descriptor is not a socket"),
            ("serial on a socket", "door32.sys", text(door32_sys(line_type=1, descriptor=5)), 5,
             theirs, "line 2: the descriptor is not a terminal"),
            ("DOOR.SYS port", "DOOR.SYS", text(door_sys(port="LPT1:")), None, None,
             "line 1: the port is not COM0: to COM9:"),
            ("DOOR.SYS short", "DOOR.SYS", text(b"COM1:\r\n38400\r\n"), None, None,
             "line 3: missing (the file has 2 lines, 31 are needed)"),
            ("a name with a line break", "door32.sys", text(name_with_break), None, None,
             "line 12: more lines than the format has (a damaged file)"),
            ("DOOR.SYS of 53 lines", "DOOR.SYS", text(door_sys_long), None, None,
             "line 53: more lines than the format has (a damaged file)"),
            ("a FIFO", "door32.sys", os.mkfifo, None, None, "is a FIFO, not a regular file"),
            ("/dev/zero", "door32.sys", link("/dev/zero"), None, None,
             "is a device, not a regular file"),
            ("a directory", "door32.sys", os.mkdir, None, None,
             "is a directory, not a regular file"),
            ("a socket", "door32.sys", unix_socket, None, None, "is a socket, not a regular file"),
            ("a link to a secret", "door32.sys", link(secret), None, None,
             "line 2: the descriptor is not a number"),
            ("4 MB fields", "door32.sys",
             text(door32_sys(name="N" * (4 << 20), alias="A" * (4 << 20))), None, None,
             "is larger than 64 KB (a damaged file)"),
            ("a NUL in the descriptor", "door32.sys", text(door32_sys(descriptor="5\0hunter2")),
             None, None, "line 2: the descriptor is not a number"),
            ("a NUL in the name", "door32.sys", text(door32_sys(name="JOHN\0hunter2")), None, None,
             "line 6: the caller name holds a control byte"),
        ]
        try:
            for what, name, make, fd, obj, problem in cases:
                with self.subTest(what):
                    err, log, out = self.run_bad(name, make, fd, obj)
                    path = os.path.join(b.path("NODE"), name)
                    self.assertEqual(err, "talix: %s %s\n" % (path, problem))
                    self.assertIn((name + " " + problem)[:56], log)
                    self.assertEqual(log.count("\r\n"), 1, log)
                    for leak in ("hunter2", "topsecret", "\0", "JOHN"):
                        self.assertNotIn(leak, err + log)
                    self.assertEqual(out, b"")
            # Nothing was written to what the drop files named.
            plain.seek(0)
            self.assertEqual(plain.read(), b"")
            ours.setblocking(False)
            with self.assertRaises(BlockingIOError):
                ours.recv(10)
        finally:
            plain.close()
            ours.close()
            theirs.close()

    def test_no_drop_file_names_the_three_looked_for(self):
        err, log, out = self.run_bad("nothing.here", lambda path: None)
        self.assertEqual(err, "talix: no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS in %s/\n"
                         % self.board.path("NODE"))
        self.assertIn("Found no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS", log)
        self.assertEqual(out, b"")


if __name__ == "__main__":
    harness.main()
