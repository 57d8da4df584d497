"""A host fixture for door sessions of the built talix on the stdio transport: the board's
files in one directory (drive C:), node directories with their PCBOARD.SYS and host
configuration, archives made by the real zip, and a driver for one scripted caller."""

import os
import shutil
import signal
import struct
import subprocess
import time

BUILD = os.environ.get("KX_BINARY_DIR",
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))


def talix_path(build=None):
    return os.path.abspath(os.path.join(build or BUILD, "talix"))


def crlf(lines):
    return "".join(l + "\r\n" for l in lines).encode("latin-1")


def put(rec, pos, data):
    """Writes bytes at a 1-based position."""
    rec[pos - 1:pos - 1 + len(data)] = data


def pcboard_sys(node, name="JOHN DOE", minutes=60, record=2, allowance_k=1000, speed=b"38400"):
    rec = bytearray(144)
    put(rec, 1, b"-1")
    put(rec, 3, b" 0")
    put(rec, 5, b" 0")
    put(rec, 7, b" 0")
    put(rec, 12, b"Y")
    put(rec, 19, speed.ljust(5)[:5])
    put(rec, 24, struct.pack("<H", record))
    put(rec, 64, struct.pack("<h", allowance_k))
    put(rec, 81, b"    ")
    put(rec, 85, name.encode().ljust(25)[:25])
    put(rec, 110, struct.pack("<h", minutes))
    put(rec, 112, bytes([node]))
    put(rec, 126, b"1")
    put(rec, 129, b"\x01")
    put(rec, 143, struct.pack("<H", 0))
    return bytes(rec)


def host_config():
    lines = [""] * 159
    for n, text in {29: "C:\\USERS", 30: "C:\\LOGS\\CALLER", 31: "C:\\CONF", 33: "C:\\FSEC.LST",
                    52: "", 57: "0", 74: "0", 81: "0", 96: "ZIP", 110: "37", 111: "0",
                    119: "1"}.items():
        lines[n - 1] = text
    return crlf(lines)


def user_record(security=20, expert=b"Y"):
    rec = bytearray(b" " * 400)
    put(rec, 88, b"261219")
    put(rec, 99, expert)
    put(rec, 108, bytes([security]))
    put(rec, 109, struct.pack("<H", 41))
    put(rec, 111, bytes([23]))
    put(rec, 116, b"\0" * 8)  # nothing downloaded today (MBF zero)
    put(rec, 186, b"000000")
    put(rec, 192, bytes([5]))
    return bytes(rec)


def conference_index(path, count=4):
    out = bytearray(548 * count)
    p = path.encode()[:31] + b"\0"
    out[517:517 + len(p)] = p
    return bytes(out)


def door_config(work="C:\\WORK\\@NODE@\\", flag_archive="C:\\FLAGS\\FLAG@NODE@.ZIP", keep=1,
                idle_minutes=5, limit=1000000, lines_limit=0, tools_dir="", swap=0):
    lines = [str(idle_minutes), "load", str(limit), work, tools_dir, "1", "0", str(lines_limit), "",
             "", "0", "10", "0", flag_archive, str(keep), "", "View command?", "1", "1", str(swap),
             "1", ""]
    return crlf(lines)


README = b"".join(b"Line %04d of the read-me member, plain text for the caller.\r\n" % i
                  for i in range(1, 41))


class Board:
    """The board's files under `root`, which KXSYS.INI maps to drive C:."""

    def __init__(self, root, nodes, shared_work=False, ini_extra="", config_kw=None, build=None):
        self.root = root
        self.nodes = nodes
        self.shared_work = shared_work
        self.talix = talix_path(build)
        os.makedirs(root, exist_ok=True)
        for d in ("FILES", "WORK", "FLAGS", "LOGS"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        kw = dict(config_kw or {})
        if shared_work:
            kw.setdefault("work", "C:\\WORK\\SHARED\\")
        self.write("DOOR.CNF", door_config(**kw))
        self.ini = os.path.join(root, "KXSYS.INI")
        with open(self.ini, "w") as f:
            f.write("[drives]\nC = %s\n[local]\nscreen = none\n%s" % (root, ini_extra))
        self.write("USERS", user_record(110) + user_record(20))
        self.write("CONF.@@@", conference_index("C:\\DLPATH.LST"))
        self.write("DLPATH.LST", crlf(["C:\\FILES\\"]))
        self.write("FSEC.LST", b"")
        for n in range(1, nodes + 1):
            self.write("NODE%d/PCBOARD.SYS" % n, pcboard_sys(n))
            self.write("NODE%d/PCBOARD.DAT" % n, host_config())

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, data):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    def make_zip(self, name, members):
        """An archive made by the real zip from (name, bytes) pairs."""
        src = self.path("SRC-" + name)
        os.makedirs(src, exist_ok=True)
        for m, data in members:
            with open(os.path.join(src, m), "wb") as f:
                f.write(data)
        subprocess.run(["zip", "-q", "-X", os.path.join(self.root, "FILES", name)] +
                       [m for m, _ in members], cwd=src, check=True)
        shutil.rmtree(src)

    def node_dir(self, n):
        return self.path("NODE%d" % n)

    def work_dir(self, n):
        return self.path("WORK/SHARED") if self.shared_work else self.path("WORK/%d" % n)

    def caller_log(self, n):
        return self.path("LOGS/CALLER%d" % n)

    def start(self, n, first_file, extra_env=None, preexec=None):
        env = dict(os.environ, KXSYS_INI=self.ini, PCBDOOR=first_file, TERM="dumb")
        env.pop("PCBDAT", None)
        env.update(extra_env or {})
        return Caller(subprocess.Popen(
            [self.talix, "C:\\DOOR.CNF", "C:\\NODE%d" % n, "/DOOR"], cwd=self.node_dir(n),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            preexec_fn=preexec, start_new_session=True))


class Caller:
    """One caller on the door's standard input and output."""

    def __init__(self, proc):
        self.proc = proc
        self.out = b""
        self.mark = 0
        self.started = time.time()
        os.set_blocking(proc.stdout.fileno(), False)

    def pump(self, seconds=0.05):
        import select
        if self.proc.stdout.closed:
            time.sleep(seconds)
            return self.proc.poll() is None
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds)
        if ready:
            try:
                data = os.read(self.proc.stdout.fileno(), 65536)
            except BlockingIOError:
                return True
            if not data:
                return False
            self.out += data
        return True

    def wait_for(self, text, seconds=20):
        """Waits for text in the output after the last mark; moves the mark behind it."""
        if isinstance(text, str):
            text = text.encode("latin-1")
        end = time.time() + seconds
        while True:
            at = self.out.find(text, self.mark)
            if at >= 0:
                self.mark = at + len(text)
                return True
            if time.time() > end or not self.pump(0.05):
                at = self.out.find(text, self.mark)
                if at >= 0:
                    self.mark = at + len(text)
                    return True
                return False

    def wait_ready(self, seconds=5):
        """Waits until the program sleeps in its input wait: input sent before that could be
        dropped as type-ahead."""
        end = time.time() + seconds
        path = "/proc/%d/wchan" % self.proc.pid
        while time.time() < end:
            try:
                with open(path) as f:
                    if "poll" in f.read():
                        return True
            except OSError:
                return False
            self.pump(0.005)
        return False

    def send(self, text):
        try:
            self.proc.stdin.write(text.encode("latin-1"))
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def hang_up(self, side="input"):
        """The caller goes: "input" ends the door's input, "output" stops reading what the door
        sends (its writes fail), "both" does both."""
        for name in (("stdin",) if side == "input" else ("stdout",) if side == "output"
                     else ("stdin", "stdout")):
            try:
                getattr(self.proc, name).close()
            except OSError:
                pass

    def finish(self, seconds=20):
        """Waits for the program to end; returns its exit code (None when it did not end)."""
        end = time.time() + seconds
        while time.time() < end:
            self.pump(0.05)
            if self.proc.poll() is not None:
                while self.pump(0):
                    pass
                self.ended = time.time()
                return self.proc.returncode
        return None

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        self.proc.wait()

    def text(self):
        return self.out.decode("latin-1")


def process_group_alive(pgid):
    """True while any process of the session's process group is still there."""
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
