"""Process-level harness for the built talix.

What it offers (later tests reuse all of it):

  Board      a temporary BBS on disk: drive C: is its directory, the viewer's configuration file,
             a node directory NODE with PCBOARD.SYS and the host configuration file, the users
             file, the conference index and KXSYS.INI; builders for each, byte for byte.
  SocketCaller  the same with the caller on a socket that talix inherits (DOOR32.SYS). Both
             run the real rz against the door (receive_zmodem).
  PtyCaller  the caller on a pseudo-terminal that is talix's standard input and output (how
             ENiGMA½ and Mystic run a door).
  ConnectCaller  a board listening on loopback that talix connects to (/CONNECT={port}).
  Caller     talix started with the caller on the stdio transport. What the caller receives is
             rendered by a real terminal emulator (pyte); `expect` waits until a text is on the
             caller's screen, `send(keys, after=...)` types only once the expected text is there.
  Tmux       a private tmux server with one 80 x 25 pane. Either talix runs in the pane (utility
             mode, the usage screen: the pane is the sysop's local screen), or the pane only
             lends its terminal to a door run ([local] tty = Tmux.tty), so the local screen of a
             stdio door can be read too. `capture` reads the pane with capture-pane.

Environment: KX_BINARY_DIR names the build directory holding talix (ctest sets it).
Every wait has a time limit; a failed expectation raises HarnessError with both screens.
"""

import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import pyte
except ImportError:  # a python3 without the Debian packages on its path
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte


class HarnessError(AssertionError):
    pass


def binary_dir():
    d = os.environ.get("KX_BINARY_DIR")
    if d:
        return d
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "build")


def talix_path():
    return os.path.join(binary_dir(), "talix")


# ---------------------------------------------------------------------------------------------
# Host file builders (the same layouts as tests/support/support.h)

def crlf_lines(lines):
    return b"".join(_b(line) + b"\r\n" for line in lines)


def _b(text):
    return text if isinstance(text, bytes) else text.encode("cp437")


def _put(rec, pos, data):
    """Writes bytes at a 1-based position, as far as the record reaches."""
    for i, ch in enumerate(data):
        if pos - 1 + i < len(rec):
            rec[pos - 1 + i] = ch


def _text(value, length):
    data = _b(value)[:length]
    return data + b" " * (length - len(data))


def mbf_double(value):
    """A number as the 8 bytes of a Microsoft Binary Format double."""
    if value == 0:
        return bytes(8)
    import math
    negative = value < 0
    frac, exp2 = math.frexp(abs(value))  # value = frac * 2**exp2, 0.5 <= frac < 1
    mantissa = int(math.ldexp(frac, 56))
    out = bytearray(8)
    for i in range(6):
        out[i] = (mantissa >> (8 * i)) & 0xFF
    out[6] = ((mantissa >> 48) & 0x7F) | (0x80 if negative else 0)
    out[7] = exp2 + 128
    return bytes(out)


def pcboard_sys(display="-1", printer=" 0", page_bell=" 0", alarm=" 0", graphics="Y",
                speed="38400", user_record=2, dl_allowance_k=1000, lang_ext="    ",
                name="JOHN DOE", minutes_left=60, node=1, wide_node=0, port="1",
                ansi_terminal=1, conference=0, length=144):
    rec = bytearray(max(length, 144))
    _put(rec, 1, _text(display, 2))
    _put(rec, 3, _text(printer, 2))
    _put(rec, 5, _text(page_bell, 2))
    _put(rec, 7, _text(alarm, 2))
    _put(rec, 12, _b(graphics)[:1])
    _put(rec, 19, _text(speed, 5))
    _put(rec, 24, struct.pack("<H", user_record))
    _put(rec, 64, struct.pack("<h", dl_allowance_k))
    _put(rec, 81, _text(lang_ext, 4))
    _put(rec, 85, _text(name, 25))
    _put(rec, 110, struct.pack("<h", minutes_left))
    _put(rec, 112, bytes([node]))
    _put(rec, 126, _b(port)[:1])
    _put(rec, 129, bytes([ansi_terminal]))
    _put(rec, 143, struct.pack("<H", conference))
    rec = rec[:length]
    if node == 255 and len(rec) >= 2:
        rec[-2:] = struct.pack("<H", wide_node)
    return bytes(rec)


HOST_DEFAULTS = {
    29: "C:\\USERS", 30: "C:\\CALLER", 31: "C:\\CONF", 33: "C:\\FSEC.LST", 52: "", 57: "0",
    74: "0", 81: "0", 96: "ZIP", 110: "37", 111: "0", 119: "1",
}


def host_config(**overrides):
    """The host configuration file; overrides as line_<n>="text"."""
    lines = dict(HOST_DEFAULTS)
    for key, value in overrides.items():
        lines[int(key.split("_")[1])] = value
    return crlf_lines(lines.get(n, "") for n in range(1, 160))


def user_record(last_on="261219", expert="N", security=20, times_on=41, page_length=23,
                dl_today=0.0, expiry="000000", expired_security=5):
    rec = bytearray(b" " * 400)
    _put(rec, 88, _text(last_on, 6))
    _put(rec, 99, _b(expert)[:1])
    _put(rec, 108, bytes([security]))
    _put(rec, 109, struct.pack("<H", times_on))
    _put(rec, 111, bytes([page_length]))
    _put(rec, 116, mbf_double(dl_today))
    _put(rec, 186, _text(expiry, 6))
    _put(rec, 192, bytes([expired_security]))
    return bytes(rec)


def conference_index(paths, count=4):
    out = bytearray(548 * count)
    for conf, path in paths.items():
        if 0 <= conf < count:
            data = _b(path)[:31] + b"\0"
            _put(out, conf * 548 + 517 + 1, data)
    return bytes(out)


DEFAULT_CONFIG = {1: "5", 4: "C:\\WORK\\", 6: "0", 11: "0", 12: "0",
                  14: "C:\\FLAGS\\MYFILES@NODE@.ZIP", 17: "View command?"}


class Board:
    """A temporary BBS directory. Drive C: is `root`; the node directory is C:\\NODE."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kxharness.")
        os.makedirs(self.path("NODE"))
        self.ini = {"drives": {"C": self.root}, "port": {"transport": "stdio"},
                    "local": {"screen": "none"}}

    def path(self, relative=""):
        return os.path.join(self.root, relative)

    def write(self, relative, data):
        p = self.path(relative)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(_b(data))
        return p

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def write_config(self, overrides=None, name="TALIX.CNF"):
        lines = dict(DEFAULT_CONFIG)
        lines.update(overrides or {})
        return self.write(name, crlf_lines(lines.get(n, "") for n in range(1, 23)))

    def write_standard(self, config=None, pcboard=None, host=None, users=None, conferences=None):
        """Every file a viewer or door start reads, from the defaults and the overrides."""
        self.write_config(config)
        self.write("NODE/PCBOARD.SYS", pcboard_sys(**(pcboard or {})))
        self.write("NODE/PCBOARD.DAT", host_config(**(host or {})))
        records = users if users is not None else [user_record(security=110), user_record()]
        self.write("USERS", b"".join(records))
        self.write("CONF.@@@", conference_index(conferences or {0: "C:\\DLPATH.LST"}))

    def write_ini(self):
        text = ""
        for section, keys in self.ini.items():
            text += "[%s]\n" % section
            for key, value in keys.items():
                text += "%s = %s\n" % (key, value)
        return self.write("KXSYS.INI", text)

    def env(self, extra=None):
        env = dict(os.environ)
        env["KXSYS_INI"] = self.write_ini()
        env.setdefault("TERM", "screen")
        env.pop("PCBDAT", None)
        env.pop("PCBDOOR", None)
        env.update(extra or {})
        return env

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The caller on the stdio transport

class Caller:
    """talix with its standard input and output as the caller's line."""

    def __init__(self, args, cwd=None, env=None, rows=25, cols=80):
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.decoder = None  # how the caller's terminal decodes text: None is CP437
        self.proc = subprocess.Popen([talix_path()] + list(args), cwd=cwd, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.returncode = None

    def pump(self, timeout=0.0):
        """Reads what has arrived (waiting up to `timeout` seconds for the first bytes)."""
        got = False
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.0, deadline - time.monotonic()) if not got else 0.0
            data = self.receive(left)
            if not data:
                return got
            self.raw += data
            self.stream.feed(data.decode(self.decoder or "cp437"))
            got = True

    def display(self):
        return list(self.screen.display)

    def text(self):
        return "\n".join(line.rstrip() for line in self.display())

    def expect(self, text, timeout=10.0):
        """Waits until `text` is on the caller's screen; returns the row index."""
        deadline = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.display()):
                if text in line:
                    return i
            if time.monotonic() > deadline:
                raise HarnessError("caller never saw %r; caller screen:\n%s" % (text, self.text()))
            if self.proc.poll() is not None and not self.pump(0.05):
                raise HarnessError("talix ended before the caller saw %r; caller screen:\n%s"
                                   % (text, self.text()))
            self.pump(0.05)

    def expect_raw(self, data, timeout=10.0):
        """Waits until the caller has received these bytes (escape sequences included)."""
        data = _b(data)
        deadline = time.monotonic() + timeout
        while data not in self.raw:
            if time.monotonic() > deadline:
                raise HarnessError("caller never received %r; caller screen:\n%s" % (data, self.text()))
            if self.proc.poll() is not None and not self.pump(0.05):
                raise HarnessError("talix ended before the caller received %r" % (data,))
            self.pump(0.05)

    def send(self, data, after=None, timeout=10.0):
        """Types bytes as the caller, once `after` (if given) is on the caller's screen."""
        if after is not None:
            self.expect(after, timeout)
        self.proc.stdin.write(_b(data))
        self.proc.stdin.flush()

    def incoming(self):
        """What select() waits on for the door's output."""
        return self.proc.stdout.fileno()

    def receive(self, timeout=0.0):
        """Bytes that arrived within `timeout` seconds; b"" when none; None at the end."""
        ready, _, _ = select.select([self.incoming()], [], [], timeout)
        if not ready:
            return b""
        try:
            data = os.read(self.incoming(), 65536)
        except BlockingIOError:
            return b""
        return data or None

    def receive_zmodem(self, directory, timeout=30.0):
        """Runs the real rz in `directory` joined to the connection until it ends; returns its exit
        status. What arrives after it ended goes to the screen as usual."""
        rz = subprocess.Popen(["rz", "-b", "-q"], cwd=directory, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(rz.stdout.fileno(), False)
        deadline = time.monotonic() + timeout
        fed = bytearray()  # what rz was given: the door's text after the transfer may be in it
        try:
            while rz.poll() is None:
                if time.monotonic() > deadline:
                    raise HarnessError("rz did not finish; caller screen:\n" + self.text())
                ready, _, _ = select.select([self.incoming(), rz.stdout], [], [], 0.1)
                if self.incoming() in ready:
                    data = self.receive(0.0)
                    if data is None:
                        break
                    if data:
                        fed += data
                        try:
                            rz.stdin.write(data)
                            rz.stdin.flush()
                        except BrokenPipeError:
                            break
                if rz.stdout in ready:
                    try:
                        out = os.read(rz.stdout.fileno(), 65536)
                    except BlockingIOError:
                        out = b""
                    if out:
                        self.send(out)
            # rz's last words (the "OO" after the session) still go to the door.
            try:
                out = os.read(rz.stdout.fileno(), 65536)
                if out:
                    self.send(out)
            except (BlockingIOError, OSError):
                pass
            status = rz.wait(timeout=10)
            # The session ends with "OO" from the sender; what follows is the door's again.
            end = fed.rfind(b"OO")
            tail = bytes(fed[end + 2:]) if end >= 0 else b""
            if tail:
                self.raw += tail
                self.stream.feed(tail.decode(self.decoder or "cp437"))
            return status
        finally:
            if rz.poll() is None:
                rz.kill()
                rz.wait()
            for stream in (rz.stdin, rz.stdout):
                try:
                    stream.close()
                except (OSError, ValueError):
                    pass

    def hang_up(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def wait_exit(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise HarnessError("talix did not end within %.0f s; caller screen:\n%s"
                                   % (timeout, self.text()))
            self.pump(0.05)
        self.pump(0.0)
        self.returncode = self.proc.returncode
        return self.returncode

    def stderr(self):
        return self.proc.stderr.read().decode("utf-8", "replace") if self.proc.poll() is not None else ""

    def cpu_seconds(self):
        return process_cpu_seconds(self.proc.pid)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def close(self):
        """Ends the process if it still runs and closes the pipes."""
        self.kill()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class SocketCaller(Caller):
    """talix started from a DOOR32.SYS with the caller's end of a connected socket pair inherited
    as descriptor `fd` (what a Linux board does). With `telnet`, the caller's side is a telnet
    client: IAC IAC arriving is one 0xFF, a 0xFF typed is sent as IAC IAC. `mode` is "pair" (a
    socketpair) or "tcp" (a loopback TCP connection)."""

    def __init__(self, args, fd, cwd=None, env=None, telnet=True, mode="tcp", rows=25, cols=80):
        import socket
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.telnet = telnet
        self._iac = False
        self.decoder = None
        if mode == "pair":
            ours, theirs = socket.socketpair()
        else:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            ours = socket.create_connection(listener.getsockname())
            theirs, _ = listener.accept()
            listener.close()
        self.sock = ours
        # The door's end as descriptor `fd` of the child; nothing else of ours leaks to it.
        def place():
            if theirs.fileno() == fd:
                os.set_inheritable(fd, True)
            else:
                os.dup2(theirs.fileno(), fd)
        self.proc = subprocess.Popen([talix_path()] + list(args), cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True,
                                     pass_fds=(fd,) if fd > 2 else (), preexec_fn=place)
        theirs.close()
        self.sock.setblocking(False)
        self.returncode = None

    def _decode(self, data):
        """Telnet: IAC IAC to one 0xFF (the door sends no other commands)."""
        if not self.telnet:
            return bytes(data)
        out = bytearray()
        for b in data:
            if self._iac:
                self._iac = False
                if b == 0xFF:
                    out.append(b)
            elif b == 0xFF:
                self._iac = True
            else:
                out.append(b)
        return bytes(out)

    def incoming(self):
        return self.sock

    def _encode(self, data):
        return data.replace(b"\xff", b"\xff\xff") if self.telnet else data

    def receive(self, timeout=0.0):
        """Decoded bytes that arrived within `timeout` seconds; b"" at once when none; None at the
        end of the connection."""
        if self.sock.fileno() < 0:
            return None
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return b""
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return b""
        except ConnectionResetError:
            return None
        if not data:
            return None
        return self._decode(data)

    def send(self, data, after=None, timeout=10.0):
        if after is not None:
            self.expect(after, timeout)
        self.sock.setblocking(True)
        self.sock.sendall(self._encode(_b(data)))
        self.sock.setblocking(False)

    def hang_up(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def close(self):
        self.kill()
        for stream in (self.proc.stdout, self.proc.stderr, self.sock):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class PtyCaller(Caller):
    """talix with a pseudo-terminal's slave end as its standard input and output; the caller
    reads and types on the master end."""

    def __init__(self, args, cwd=None, env=None, rows=25, cols=80):
        import fcntl
        import termios
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.decoder = None
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.proc = subprocess.Popen([talix_path()] + list(args), cwd=cwd, env=env, stdin=slave,
                                     stdout=slave, stderr=subprocess.PIPE, start_new_session=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.returncode = None

    def incoming(self):
        return self.master

    def receive(self, timeout=0.0):
        if self.master < 0:
            return None
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return b""
        try:
            data = os.read(self.master, 65536)
        except BlockingIOError:
            return b""
        except OSError:  # EIO: the slave end is closed
            return None
        return data or None

    def send(self, data, after=None, timeout=10.0):
        if after is not None:
            self.expect(after, timeout)
        data = _b(data)
        while data:
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                select.select([], [self.master], [], 1.0)

    def hang_up(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def close(self):
        self.kill()
        self.hang_up()
        try:
            self.proc.stderr.close()
        except (OSError, ValueError):
            pass


class ConnectCaller(SocketCaller):
    """A board that listens on a loopback port and starts talix with the port in its arguments
    ("{port}" in an argument stands for it); the connection talix makes is the caller's, raw
    unless `telnet`."""

    def __init__(self, args, cwd=None, env=None, telnet=False, rows=25, cols=80):
        import socket
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = bytearray()
        self.telnet = telnet
        self._iac = False
        self.decoder = None
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        self.proc = subprocess.Popen([talix_path()] + [a.replace("{port}", str(port)) for a in args],
                                     cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        listener.settimeout(10)
        try:
            self.sock, _ = listener.accept()
        finally:
            listener.close()
        self.sock.setblocking(False)
        self.returncode = None


def door32_sys(line_type=2, descriptor=3, name="JOHN DOE", alias="JD", security=20,
               minutes_left=60, emulation=1, node=1):
    """A DOOR32.SYS as Linux boards write it (LF line ends)."""
    lines = [str(line_type), str(descriptor), "38400", "Test BBS", "7", name, alias,
             str(security), str(minutes_left), str(emulation), str(node)]
    return ("\n".join(lines) + "\n").encode("cp437")


def door_sys(port="COM1:", node=1, name="JOHN DOE", security=20, minutes_left=60,
             graphics="GR", downloaded_k=0, limit_k=0):
    """A DOOR.SYS (52 lines, CR LF) with the fields the door reads set."""
    lines = [""] * 52
    lines[0], lines[1], lines[3], lines[9] = port, "38400", str(node), name
    lines[14], lines[18], lines[19] = str(security), str(minutes_left), graphics
    lines[29], lines[30] = str(downloaded_k), str(limit_k)
    return crlf_lines(lines)


def process_cpu_seconds(pid):
    """User plus system CPU time of a process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


# ---------------------------------------------------------------------------------------------
# The local screen through tmux

class Tmux:
    """A private tmux server with one 80 x 25 pane."""

    _count = 0

    def __init__(self, rows=25, cols=80):
        Tmux._count += 1
        self.socket = "kxharness-%d-%d" % (os.getpid(), Tmux._count)
        self.rows, self.cols = rows, cols
        self.started = False

    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise HarnessError("tmux %s failed: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def start(self, argv, cwd=None, env=None):
        """Runs argv in the pane (env: variables for it). The pane stays after it ends."""
        env_args = []
        for key, value in (env or {}).items():
            env_args += ["-e", "%s=%s" % (key, value)]
        self._tmux("new-session", "-d", "-s", "kx", "-x", str(self.cols), "-y", str(self.rows),
                   *( ["-c", cwd] if cwd else []), *env_args, "--", *argv)
        self.started = True
        self._tmux("set-option", "-t", "kx", "remain-on-exit", "on", check=False)
        self._tmux("set-option", "-t", "kx", "status", "off", check=False)
        self._tmux("resize-window", "-t", "kx", "-x", str(self.cols), "-y", str(self.rows),
                   check=False)

    def start_talix(self, args, cwd=None, env=None):
        wanted = {"TERM": "screen"}
        for key in ("KXSYS_INI", "PCBDAT", "PCBDOOR", "LANG", "LC_ALL"):
            if env and key in env:
                wanted[key] = env[key]
        self.start(["env", "-u", "PCBDAT", "-u", "PCBDOOR"] +
                   ["%s=%s" % kv for kv in wanted.items()] + [talix_path()] + list(args), cwd=cwd)

    def start_idle(self):
        """A pane whose terminal a door run can use as its local screen ([local] tty)."""
        self.start(["sleep", "100000"])
        return self.tty()

    def tty(self):
        return self._tmux("display-message", "-p", "-t", "kx", "#{pane_tty}").strip()

    def capture(self):
        """The pane's rows as text (alternate screen included while a program shows it)."""
        out = self._tmux("capture-pane", "-p", "-t", "kx")
        lines = out.split("\n")[: self.rows]
        return lines + [""] * (self.rows - len(lines))

    def text(self):
        return "\n".join(line.rstrip() for line in self.capture())

    def cursor(self):
        """(row, column), 1-based."""
        out = self._tmux("display-message", "-p", "-t", "kx", "#{cursor_y} #{cursor_x}")
        y, x = out.split()
        return int(y) + 1, int(x) + 1

    def wait_for(self, text, timeout=10.0):
        """Waits until `text` is on the local screen; returns its row (1-based)."""
        deadline = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.capture()):
                if text in line:
                    return i + 1
            if time.monotonic() > deadline:
                raise HarnessError("local screen never showed %r; local screen:\n%s"
                                   % (text, self.text()))
            time.sleep(0.05)

    def send_keys(self, *keys):
        self._tmux("send-keys", "-t", "kx", *keys)

    def pane_dead(self):
        out = self._tmux("display-message", "-p", "-t", "kx", "#{pane_dead} #{pane_dead_status}")
        parts = out.split()
        if parts and parts[0] == "1":
            return int(parts[1]) if len(parts) > 1 and parts[1] else 0
        return None

    def wait_dead(self, timeout=15.0):
        """Waits until the program in the pane ended; returns its exit status."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.pane_dead()
            if status is not None:
                return status
            if time.monotonic() > deadline:
                raise HarnessError("the program in the pane did not end; local screen:\n%s"
                                   % self.text())
            time.sleep(0.05)

    def pane_pid(self):
        return int(self._tmux("display-message", "-p", "-t", "kx", "#{pane_pid}").strip())

    def kill(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False


class HarnessCase(unittest.TestCase):
    """A test case with a fresh Board and cleanup of every process and tmux server it made."""

    def setUp(self):
        if not os.path.exists(talix_path()):
            self.fail("no talix at %s (set KX_BINARY_DIR)" % talix_path())
        self.board = Board()
        self._callers = []
        self._tmuxes = []

    def tearDown(self):
        for c in self._callers:
            c.close()
        for t in self._tmuxes:
            t.kill()
        self.board.cleanup()

    def caller(self, args, cwd=None, extra_env=None):
        c = Caller(args, cwd=cwd or self.board.path("NODE"), env=self.board.env(extra_env))
        self._callers.append(c)
        return c

    def socket_caller(self, args, fd=3, cwd=None, extra_env=None, **kwargs):
        c = SocketCaller(args, fd, cwd=cwd or self.board.path("NODE"), env=self.board.env(extra_env),
                         **kwargs)
        self._callers.append(c)
        return c

    def pty_caller(self, args, cwd=None, extra_env=None):
        c = PtyCaller(args, cwd=cwd or self.board.path("NODE"), env=self.board.env(extra_env))
        self._callers.append(c)
        return c

    def connect_caller(self, args, cwd=None, extra_env=None, **kwargs):
        c = ConnectCaller(args, cwd=cwd or self.board.path("NODE"), env=self.board.env(extra_env),
                          **kwargs)
        self._callers.append(c)
        return c

    def tmux(self):
        t = Tmux()
        self._tmuxes.append(t)
        return t

    def local_screen(self):
        """A tmux pane as the local screen of the next door or viewer run."""
        t = self.tmux()
        self.board.ini["local"] = {"tty": t.start_idle()}
        return t


def main():
    unittest.main(verbosity=2)
