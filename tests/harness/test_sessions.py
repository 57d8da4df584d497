"""Whole sessions through the harness: a caller who answers the view prompt once it is on the
screen, a caller who hangs up at it, and the sysop's local screen of a utility-mode run."""
import os
import shutil
import signal
import time

import harness


class CallerSessions(harness.HarnessCase):
    def setUp(self):
        super().setUp()
        self.board.write_standard(config={17: "View command?"})
        shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "samples", "DEMO.ZIP"),
                    self.board.path("DEMO.ZIP"))

    def test_quit_at_the_prompt(self):
        c = self.caller(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"])
        c.send("q\r", after="View command?")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn("README.TXT", c.text())
        self.assertFalse(os.path.exists(self.board.path("NODE/PCBSTUFF.KBD")))

    def test_hang_up_at_the_prompt(self):
        c = self.caller(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"])
        c.expect("View command?")
        c.hang_up()
        self.assertEqual(c.wait_exit(timeout=5), 0)

    def test_interrupt_signals_end_the_session_like_a_hang_up(self):
        # A Ctrl-C or Ctrl-\ of the terminal the door runs on (or a kill) ends the session
        # through its one exit: the flagged file still reaches the host, exit code 0.
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                kbd = self.board.path("NODE/PCBSTUFF.KBD")
                if os.path.exists(kbd):
                    os.remove(kbd)
                c = self.caller(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"])
                c.send("flag\r", after="View command?")
                c.expect("will be flagged")
                c.send("\r")
                c.pump(0.3)
                c.proc.send_signal(sig)
                self.assertEqual(c.wait_exit(timeout=5), 0)
                self.assertEqual(self.board.read("NODE/PCBSTUFF.KBD"), b"FLAG DEMO.ZIP \r")

    def test_local_screen_of_a_utility_run(self):
        self.board.ini["local"] = {"screen": "auto"}
        t = self.tmux()
        t.start_talix(["C:\\TALIX.CNF", "/L", "C:\\DEMO.ZIP"], cwd=self.board.root,
                      env=self.board.env())
        t.wait_for("View command?")
        self.assertEqual(t.capture()[23].rstrip(), "TALIX Archive Viewer")  # the status row
        self.assertIn("README.TXT", t.text())
        t.send_keys("q", "Enter")
        self.assertEqual(t.wait_dead(), 0)


    def test_local_session_of_a_viewer_start_uses_the_sysop_terminal(self):
        # PCBOARD.SYS says LOCAL: the sysop sits at the board's console, so a viewer start
        # (which would have a caller on standard output) draws on the terminal and reads its keys.
        self.board.write("NODE/PCBOARD.SYS", harness.pcboard_sys(speed="LOCAL"))
        self.board.ini["local"] = {"screen": "auto"}
        t = self.tmux()
        t.start_talix(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"], cwd=self.board.path("NODE"),
                      env=self.board.env())
        t.wait_for("View command?")
        self.assertIn("README.TXT", t.text())
        t.send_keys("q", "Enter")
        self.assertEqual(t.wait_dead(), 0)


if __name__ == "__main__":
    harness.main()
