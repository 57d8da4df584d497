#!/usr/bin/env python3
"""A caller stops reading in the middle of a non-stop display and keeps the line open: the
caller's time running out ends the door as a time-out (flag archive left off the flag line),
and a caller who takes nothing for the inactivity limit is a lost carrier. Both through the
normal exit, over a pipe, a pseudo-terminal, a socket pair and a telnet caller's TCP connection;
all eight sessions at once, so the test takes the one minute of the limits."""

import time

import harness
from stall import KINDS, LOST_CARRIER, TIME_OUT, StallCase


class LimitsEndAStalledDoor(StallCase):
    def test_time_limit_and_inactivity_limit(self):
        timed = {kind: self.start(kind, minutes=1, board=self.another_board()) for kind in KINDS}
        idle = {kind: self.start(kind, idle_minutes=1, board=self.another_board()) for kind in KINDS}
        for kind, c in timed.items():
            with self.subTest(kind=kind, limit="time"):
                # The minute counts from the start; a few seconds more are allowed for the end.
                left = c.started + 60 - time.monotonic()
                self.assert_ends(c, left + 8, TIME_OUT)
                self.assertGreaterEqual(time.monotonic() - c.started, 59)
        self.assert_end_after_silence(idle, 60, LOST_CARRIER)


if __name__ == "__main__":
    harness.main()
