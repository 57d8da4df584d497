"""A caller who stops reading in the middle of a non-stop display of a long text, with the line
kept open: over a pipe, a pseudo-terminal, a socket pair or a telnet caller's TCP connection.
Shared by the stall tests."""

import os
import signal
import subprocess
import tempfile
import time
import zipfile

import harness
from harness import Caller, HarnessCase, SocketCaller, talix_path, user_record

# Far more than a pipe, a terminal or a socket pair holds: the door is left waiting to write.
LONG_TEXT = b"".join(b"Line %07d of a text nobody reads to the end\r\n" % i for i in range(1, 400001))
DOOR = ["C:\\TALIX.CNF", "C:\\NODE", "/DOOR"]


class HeldCaller(Caller):
    """talix with the caller's side of a pipe pair or a pseudo-terminal: `reader` and `writer`
    are our ends; `door_in`, `door_out` the door's, which we keep open too (to see their flags
    and to keep the line open whatever the door does)."""

    def __init__(self, kind, env, cwd):
        import pyte
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.decoder = None
        self.returncode = None
        if kind == "pty":
            master, slave = os.openpty()
            self.reader = self.writer = master
            self.door_in = self.door_out = slave
        else:
            self.door_in, self.writer = os.pipe()
            self.reader, self.door_out = os.pipe()
        os.set_blocking(self.reader, False)
        self.proc = subprocess.Popen([talix_path()] + DOOR, cwd=cwd, env=env, stdin=self.door_in,
                                     stdout=self.door_out, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def incoming(self):
        return self.reader

    def receive(self, timeout=0.0):
        import select
        ready, _, _ = select.select([self.reader], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.reader, 65536) or None
        except BlockingIOError:
            return b""
        except OSError:  # EIO: the pseudo-terminal's other side is closed
            return None

    def send(self, data, after=None, timeout=10.0):
        if after is not None:
            self.expect(after, timeout)
        os.write(self.writer, harness._b(data))

    def door_blocking(self):
        """Whether the descriptions the door writes on are still blocking, as we gave them."""
        return os.get_blocking(self.door_out)

    def close(self):
        self.kill()
        for fd in {self.reader, self.writer, self.door_in, self.door_out}:
            try:
                os.close(fd)
            except OSError:
                pass


class StallCase(HarnessCase):
    """A door whose caller flags a member into the flag archive and the file, starts a non-stop
    display of LONG.TXT and then takes nothing more."""

    def setUp(self):
        super().setUp()
        self.boards = []
        self.prepare(self.board)

    def tearDown(self):
        super().tearDown()
        for b in self.boards:
            b.cleanup()

    @staticmethod
    def prepare(b):
        os.makedirs(b.path("FILES"))
        for d in ("WORK", "FLAGS"):
            os.makedirs(b.path(d))
        with zipfile.ZipFile(b.path("FILES/LONG.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("LONG.TXT", LONG_TEXT)
            z.writestr("NOTE.TXT", b"A short note.\r\n")
        b.write("DLPATH.LST", "C:\\FILES\\\r\n")

    def another_board(self):
        b = harness.Board()
        self.boards.append(b)
        self.prepare(b)
        return b

    def launch(self, kind, minutes=60, idle_minutes=5, board=None):
        """The door started for LONG.ZIP, its caller on `kind`."""
        b = board or self.board
        b.write_standard(
            config={1: str(idle_minutes), 6: "1", 11: "1", 12: "5", 14: "C:\\FLAGS\\MYFILES@NODE@.ZIP",
                    15: "0", 17: "View command?", 18: "1", 19: "1"},
            pcboard={"minutes_left": minutes}, host={"line_96": ".ZIP"},
            users=[user_record(security=110), user_record()], conferences={0: "C:\\DLPATH.LST"})
        env = {"PCBDOOR": "long"}
        if kind in ("socket", "tcp"):
            # A socket pair, or a telnet caller on a loopback TCP connection.
            b.ini["port"] = {"transport": "socket", "socket_fd": "3"}
            c = SocketCaller(DOOR, 3, cwd=b.path("NODE"), env=b.env(env), telnet=kind == "tcp",
                             mode="pair" if kind == "socket" else "tcp")
            self._callers.append(c)
        else:
            b.ini["port"] = {"transport": "stdio"}
            c = HeldCaller(kind, b.env(env), b.path("NODE"))
            self._callers.append(c)
        c.started = time.monotonic()
        c.board = b
        return c

    def start(self, kind, minutes=60, idle_minutes=5, board=None):
        c = self.launch(kind, minutes, idle_minutes, board)
        answered = {}

        def command(keys, prompt=b"View command?"):
            """Types keys at the next prompt not answered yet."""
            deadline = time.monotonic() + 20
            while c.raw.count(prompt) <= answered.get(prompt, 0):
                if time.monotonic() > deadline:
                    raise harness.HarnessError("no new %r; caller screen:\n%s" % (prompt, c.text()))
                c.pump(0.05)
            answered[prompt] = c.raw.count(prompt)
            c.send(keys)

        command("F NOTE.TXT\r")
        c.expect("Adding NOTE.TXT to MYFILES1.ZIP")
        command("FLAG\r")
        c.expect("LONG.ZIP will be flagged for download")
        command("R\r")
        command("LONG.TXT\r", b"to read, (L)ist")
        command("NS\r", b"More?")
        # Once the non-stop display has begun, the caller reads nothing more and keeps the line
        # open.
        shown, deadline = bytearray(), time.monotonic() + 30
        while b"Line 0000030 of a text" not in shown:
            if time.monotonic() > deadline:
                raise harness.HarnessError("the non-stop display did not begin")
            shown += c.receive(0.1) or b""
        c.stalled = time.monotonic()
        return c

    def assert_end_after_silence(self, callers, limit, kbd):
        """Each door ends within a few seconds of `limit` seconds after the last bytes our side
        of its line took in (the kernel may move a last few KB there a while after the door began
        to wait), through its normal exit: the flag line as `kbd`, exit code 0."""
        seen = {kind: (waiting_bytes(c), c.stalled) for kind, c in callers.items()}
        ended = {}
        while len(ended) < len(callers):
            now = time.monotonic()
            for kind, c in callers.items():
                if kind in ended:
                    continue
                if c.proc.poll() is not None:
                    ended[kind] = now - seen[kind][1]
                    continue
                count = waiting_bytes(c)
                if count != seen[kind][0]:
                    seen[kind] = (count, now)
                if now > seen[kind][1] + limit + 10:
                    ended[kind] = None
            time.sleep(0.2)
        for kind, c in callers.items():
            with self.subTest(kind=kind):
                self.assertIsNotNone(ended[kind], "the door still waits for a caller who took nothing")
                self.assertGreaterEqual(ended[kind], limit - 2)
                self.assert_ends(c, 0, kbd)

    def assert_ends(self, c, within, kbd):
        """The door ends within `within` seconds through its normal exit: the flag line as
        `kbd`, exit code 0."""
        try:
            code = c.proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            try:
                with open("/proc/%d/wchan" % c.proc.pid) as f:
                    where = f.read()
            except OSError:
                where = "?"
            c.pump(0.2)
            self.fail("the door still waits (in %s) for a caller who reads nothing; caller screen:\n%s"
                      % (where, c.text()))
        self.assertEqual(code, 0)
        self.assertEqual(c.board.read("NODE/PCBSTUFF.KBD"), kbd)


def waiting_bytes(c):
    """How many bytes wait unread on our side of the caller's line."""
    import array
    import fcntl
    import termios
    fd = c.sock.fileno() if hasattr(c, "sock") else c.reader
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


# The flag line of a session that ended as a lost carrier (flag archive on it) or a time-out
# (flag archive left off).
LOST_CARRIER = b"FLAG LONG.ZIP MYFILES1.ZIP\r"
TIME_OUT = b"FLAG LONG.ZIP \r"
KINDS = ("pipe", "pty", "socket", "tcp")  # socket: a socket pair; tcp: a telnet caller on loopback
