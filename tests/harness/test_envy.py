#!/usr/bin/env python3
"""talix under a real Envy board (a C++ Linux BBS, built from the developers' kit in
../shared/boards), installed as README's Envy recipe says: a telnet caller logs in, goes to
the doors menu, lists, reads and flags in TALIX, receives the flag archive with the real rz,
and is back at Envy's menu. Skipped where the kit, root (the board runs as nobody) or Envy's
build needs are missing."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import SocketCaller

HERE = os.path.dirname(os.path.abspath(__file__))
BOARDS = os.environ.get("KX_BOARDS") or os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "boards"))


class TelnetCaller(SocketCaller):
    """A telnet client on a board's own port: negotiation is read and left unanswered (the
    board goes on without it), IAC IAC is one 0xFF either way. `board` is the board's process,
    which outlives the caller."""

    def __init__(self, port, board, rows=25, cols=80):
        import pyte
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.telnet = True
        self.decoder = None
        self._state = 0  # 0 text, 1 after IAC, 2 option byte due, 3 in a subnegotiation, 4 IAC in it
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)
        self.proc = board
        self.returncode = None

    def _decode(self, data):
        out = bytearray()
        for b in data:
            if self._state == 0:
                if b == 0xFF:
                    self._state = 1
                else:
                    out.append(b)
            elif self._state == 1:
                if b == 0xFF:
                    out.append(b)
                    self._state = 0
                elif 251 <= b <= 254:
                    self._state = 2
                elif b == 250:
                    self._state = 3
                else:
                    self._state = 0
            elif self._state == 2:
                self._state = 0
            elif self._state == 3:
                if b == 0xFF:
                    self._state = 4
            else:
                self._state = 0 if b == 240 else 3
        return bytes(out)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists(os.path.join(BOARDS, "envy-up.sh")),
                     "needs root and the developers' board kit (%s)" % BOARDS)
class EnvyBoard(unittest.TestCase):
    def setUp(self):
        up = subprocess.run([os.path.join(BOARDS, "envy-up.sh")], capture_output=True, text=True,
                            timeout=900)
        if up.returncode != 0:
            self.skipTest("Envy cannot be built here: " + up.stderr.strip())
        cache = up.stdout.strip().splitlines()[-1]
        self.root = tempfile.mkdtemp(prefix="kxenvy.")
        os.chmod(self.root, 0o755)
        self.board = os.path.join(self.root, "board")
        self.port = free_port()
        subprocess.run([os.path.join(BOARDS, "envy-board.sh"), cache, harness.binary_dir(),
                        self.board, str(self.port), "door.sys"], check=True, capture_output=True)
        # README's recipe: the door makes each node's work directory itself.
        for n in range(1, 5):
            shutil.rmtree(os.path.join(self.board, "talix", "work%d" % n))
        self.servo = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                       "--clear-groups", "./servo"],
                                      cwd=os.path.join(self.board, "run"), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      start_new_session=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.fail("Envy does not listen on %d" % self.port)
                time.sleep(0.1)
        self.got = os.path.join(self.root, "got")
        os.makedirs(self.got)
        self.caller = None

    def tearDown(self):
        if self.caller:
            self.caller.close()
        # Servo and its nodes are one process group of ours.
        try:
            os.killpg(self.servo.pid, 15)
        except ProcessLookupError:
            pass
        self.servo.wait(timeout=10)
        self.servo.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def answer(self, prompt, keys, timeout=20):
        """Types keys at the next appearance of `prompt` not answered yet."""
        c = self.caller
        deadline = time.monotonic() + timeout
        while c.raw.count(prompt) <= self.answered.get(prompt, 0):
            if time.monotonic() > deadline:
                raise harness.HarnessError("no new %r; caller screen:\n%s" % (prompt, c.text()))
            c.pump(0.05)
        self.answered[prompt] = c.raw.count(prompt)
        time.sleep(0.5)  # keys typed before the prompt waits for them are dropped
        c.send(keys)

    def test_list_read_flag_receive_and_back_at_envys_menu(self):
        self.caller = c = TelnetCaller(self.port, self.servo)
        self.answered = {}
        # Envy asks the terminal where its cursor is; a terminal that does not say is asked.
        self.answer(b"Force? (Y/N)", "Y")
        self.answer(b"USER:", "tester\r")
        self.answer(b"PASS", "testpass1\r")
        # Four screens that each wait for a key, the oneliner, the automessage.
        for _ in range(4):
            self.answer(b"Press a key", " ")
        self.answer(b"Your Say:", "\r")
        self.answer(b"Enter Auto Message", "Q\r")
        self.answer(b"Goodbye!", "D")
        self.answer(b"Door Stats", "1\r")
        self.answer(b"TALIX archive viewer", "1\r")

        view = b"View command (R,L,H,F,S,I,B,C,X,Q)?"
        self.answer(b"Filename to View (Enter)=none?", "demo\r")
        self.answer(b"Press (Enter) to continue?", "\r")
        # Envy gives the caller the first node it finds free: the flag archive tells which.
        c.expect("(F)lag members into FLAG")
        node = re.search(r"\(F\)lag members into FLAG(\d+)\.ZIP", c.text()).group(1)
        self.answer(view, "R\r")
        self.answer(b"to read, (L)ist", "README.TXT\r")
        c.expect("This archive shows how the viewer lists members")
        self.answer(b"More?", "Q\r")
        self.answer(view, "F WIDE.TXT\r")
        c.expect("Adding WIDE.TXT to FLAG%s.ZIP.  Please wait ..." % node)
        self.answer(b"Press (Enter) to continue?", "\r")
        self.answer(view, "Q\r")
        c.expect("Start your ZMODEM download now")
        self.assertEqual(c.receive_zmodem(self.got), 0)
        c.expect("Go back")  # Envy's door menu again

        talix = os.path.join(self.board, "talix")
        names = subprocess.run(["unzip", "-Z1", os.path.join(self.got, "FLAG%s.ZIP" % node)],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted(names), ["FLAG%s.INF" % node, "WIDE.TXT"])
        self.assertEqual(os.listdir(os.path.join(talix, "flags")), [])  # delivered
        st = os.stat(os.path.join(talix, "work" + node))
        self.assertEqual(st.st_mode & 0o7777, 0o700)
        with open(os.path.join(talix, "logs", "CALLER" + node), "rb") as f:
            log = f.read().decode("cp437")
        self.assertIn("WIDE.TXT in DEMO.ZIP flagged for download", log)
        self.assertIn("Sent FLAG%s.ZIP by ZMODEM" % node, log)


if __name__ == "__main__":
    harness.main()
