"""Whole sessions through the harness: a caller who answers the view prompt once it is on the
screen, a caller who hangs up at it, and the sysop's local screen of a utility-mode run."""
import os
import shutil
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


if __name__ == "__main__":
    harness.main()
