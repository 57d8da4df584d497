#!/usr/bin/env python3
"""A caller stops reading in the middle of a non-stop display and keeps the line open (a frozen
terminal, a peer gone without a FIN): SIGTERM and SIGHUP still end the door within seconds,
like a lost carrier, through its normal exit; the descriptors it was given stay blocking."""

import signal
import time

import harness
from stall import KINDS, LOST_CARRIER, StallCase


class SignalEndsAStalledDoor(StallCase):
    def test_a_signal_ends_the_session_while_the_caller_takes_nothing(self):
        for kind in KINDS:
            for sig in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(kind=kind, signal=sig.name):
                    c = self.start(kind)
                    time.sleep(1.5)  # the line is full: the door waits to write
                    self.assertIsNone(c.proc.poll())
                    if kind not in ("socket", "tcp"):
                        self.assertTrue(c.door_blocking(), "O_NONBLOCK reached the board's side")
                    c.proc.send_signal(sig)
                    self.assert_ends(c, 5, LOST_CARRIER)
                    if kind not in ("socket", "tcp"):
                        self.assertTrue(c.door_blocking())
                    c.close()
                    self.board.write("NODE/PCBSTUFF.KBD", b"")


if __name__ == "__main__":
    harness.main()
