#!/usr/bin/env python3
"""Listed times in the board's local time zone, read once for the run: with TZ unset, a tar's
members (Unix times) are listed in the zone of /etc/localtime, on both sides of its summer-time
changes. The zone is made Central European inside a mount namespace of the test's own."""

import calendar
import os
import shutil
import subprocess
import time
import unittest

import test_read as base

PROMPT = base.PROMPT
ZONE = "/usr/share/zoneinfo/Europe/Berlin"
# UTC times around the changes of 2024 (31 March 01:00 UTC, 27 October 01:00 UTC), and what the
# zone shows for each.
TIMES = [("2024-01-15 12:00", "01-15-24 13:00"),
         ("2024-03-31 00:59", "03-31-24 01:59"),
         ("2024-03-31 01:00", "03-31-24 03:00"),
         ("2024-07-01 12:00", "07-01-24 14:00"),
         ("2024-10-27 00:30", "10-27-24 02:30"),
         ("2024-10-27 01:30", "10-27-24 02:30")]


def namespaces_work():
    if not os.path.exists(ZONE) or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount --bind %s /etc/localtime" % ZONE],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


@unittest.skipUnless(os.path.exists(base.TALIX), "talix not built")
@unittest.skipUnless(namespaces_work(), "no mount namespace, or no Europe/Berlin zone")
class LocalTime(unittest.TestCase):
    setUp = base.ReadMembers.setUp
    tearDown = base.ReadMembers.tearDown
    write = base.ReadMembers.write
    pack = base.ReadMembers.pack

    def test_tar_times_listed_in_the_zone_of_etc_localtime_across_summer_time(self):
        names = []
        for i, (utc, _) in enumerate(TIMES):
            name = "T%d.TXT" % i
            self.write("SRC/" + name, b"x\r\n")
            stamp = calendar.timegm(time.strptime(utc, "%Y-%m-%d %H:%M"))
            os.utime(os.path.join(self.dir, "SRC", name), (stamp, stamp))
            names.append(name)
        self.pack("tar cf TIMES.TAR " + " ".join(names), "TIMES.TAR")
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", KXSYS_INI=os.path.join(self.dir, "KXSYS.INI"))
        env.pop("TZ", None)
        talix = [os.path.join(self.dir, "talix"), "C:\\TALIX.CNF", "C:\\TIMES.TAR"]
        inside = [shutil.which("unshare"), "-m", "sh", "-c", 'mount --bind %s /etc/localtime && exec "$@"' % ZONE, "sh"]
        self.caller = c = base.Caller(inside + talix, os.path.join(self.dir, "NODE"), env)
        self.assertTrue(c.wait_for("Press (Enter) to continue? "), "\n".join(c.rows()))
        rows = c.rows()
        for i, (utc, shown) in enumerate(TIMES):
            with self.subTest(utc=utc):
                line = next((r.split() for r in rows if "T%d.TXT" % i in r), [])
                self.assertEqual(" ".join(line[3:5]), shown, "\n".join(rows))
        c.answer("Press (Enter) to continue? ", "\r")
        c.answer(PROMPT, "Q\r")
        c.pump(0.5)


if __name__ == "__main__":
    unittest.main()
