"""What an archiver child inherits from the door: its standard input, output and error, and no
other descriptor (not the caller's socket, not a file the door has open)."""
import os
import stat
import subprocess
import sys
import time

import harness

# The extractor: writes the descriptors it was started with, then fails the extraction.
LIST_DESCRIPTORS = """#!%s
import os, sys
fds = []
for name in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        fds.append("%%s %%s" %% (name, os.readlink("/proc/self/fd/" + name)))
    except OSError:
        pass  # the listing's own descriptor, closed again
with open(%r, "w") as f:
    f.write("\\n".join(fds) + "\\n")
sys.exit(1)
"""


class ChildDescriptors(harness.HarnessCase):
    def test_an_extractor_sees_only_descriptors_0_to_2(self):
        b = self.board
        b.write_standard(config={6: "1", 17: "View command?"})
        b.write("src/README.TXT", "Read me.\r\n" * 200)  # the tool may write as much
        subprocess.run(["zip", "-q", b.path("TEST.ZIP"), "README.TXT"], cwd=b.path("src"),
                       check=True)
        listing = b.path("FDS.TXT")
        tool = b.write("LISTFDS", LIST_DESCRIPTORS % (sys.executable, listing))
        os.chmod(tool, os.stat(tool).st_mode | stat.S_IXUSR)
        b.ini["port"] = {"transport": "socket", "socket_fd": "3", "telnet": "no"}
        b.ini["tools"] = {"extract_zip": tool + " {archive} {member} {work}"}
        c = self.socket_caller(["C:\\TALIX.CNF", "C:\\TEST.ZIP"], fd=3, telnet=False, mode="tcp")
        c.send("R\r", after="View command?")
        c.send("README.TXT\r", after="to read, (L)ist")
        deadline = time.monotonic() + 10
        while c.raw.count(b"View command?") < 2 and time.monotonic() < deadline:
            c.pump(0.05)
        c.hang_up()
        self.assertEqual(c.wait_exit(), 0)
        with open(listing) as f:
            fds = [int(line.split()[0]) for line in f.read().split("\n") if line]
        self.assertEqual(fds, [0, 1, 2], open(listing).read())


if __name__ == "__main__":
    harness.main()
