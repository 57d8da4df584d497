#!/usr/bin/env python3
"""A caller stops a non-stop display with Ctrl-X or Ctrl-K on each kind of line a door runs on (a
pipe, a pseudo-terminal, a telnet caller's TCP connection): the display ends within a few reads
of the text after the key, not at the text's end, and the door asks for the next command."""

import time

import harness
from stall import LONG_TEXT, StallCase

PROMPT = b"View command?"


class KeysStopANonStopDisplay(StallCase):
    def test_ctrl_x_and_ctrl_k_end_the_display_on_every_line(self):
        for kind in ("pipe", "pty", "tcp"):
            for key in (b"\x18", b"\x0b"):
                with self.subTest(kind=kind, key=key):
                    c = self.launch(kind)
                    c.send(b"R\r", after="View command?")
                    c.send(b"LONG.TXT\r", after="to read, (L)ist")
                    c.send(b"NS\r", after="More?")
                    # The caller reads a megabyte of the display, then types the key and reads on.
                    shown = 0
                    deadline = time.monotonic() + 30
                    while shown < 1 << 20 and time.monotonic() < deadline:
                        shown += len(c.receive(0.1) or b"")
                    self.assertGreaterEqual(shown, 1 << 20, "the non-stop display did not run")
                    c.send(key)
                    after, deadline = bytearray(), time.monotonic() + 30
                    while PROMPT not in after[-4096:] and time.monotonic() < deadline:
                        data = c.receive(0.1)
                        if data is None:
                            break
                        after += data
                    self.assertIn(PROMPT, after[-4096:], "no prompt after the key")
                    self.assertNotIn(b"Line 0400000", after, "the display went on to the end")
                    # What the key let through: what the line's buffers held already (a few MB on
                    # a TCP connection) and a read or two.
                    self.assertLess(len(after), len(LONG_TEXT) * 3 // 4)
                    c.send(b"Q\r")
                    self.assertEqual(c.proc.wait(timeout=10), 0)
                    c.close()


if __name__ == "__main__":
    harness.main()
