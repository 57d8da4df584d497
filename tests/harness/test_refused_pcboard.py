"""A PCBOARD.SYS that is too short (or whose caller name begins with a blank) is refused with its
path at row 12 of the local screen, a five-second wait and the end; the caller line is not used."""
import os
import time

import harness


class RefusedPcboardSys(harness.HarnessCase):
    def check_refused(self, args, shown_path, **pcboard):
        self.board.write_standard(pcboard=pcboard)
        local = self.local_screen()
        started = time.monotonic()
        c = self.caller(args)
        row = local.wait_for(shown_path + " is empty or is not a PCBoard 14.5+ file.")
        self.assertEqual(row, 12)
        self.assertEqual(c.wait_exit(), 0)
        self.assertGreaterEqual(time.monotonic() - started, 4.5)
        self.assertEqual(bytes(c.raw), b"")
        self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))

    def test_128_bytes_in_viewer_mode(self):
        self.check_refused(["C:\\TALIX.CNF", "C:\\X.ZIP"], "C:/NODE/PCBOARD.SYS", length=128)

    def test_name_with_a_leading_blank_in_door_mode(self):
        self.check_refused(["C:\\TALIX.CNF", "C:\\NODE", "/DOOR"], "C:\\NODE/PCBOARD.SYS",
                           name=" JOHN DOE")


if __name__ == "__main__":
    harness.main()
