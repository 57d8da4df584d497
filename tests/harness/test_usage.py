"""The usage screen on the local terminal: rows, cursor, the five-second pause, a key ends it."""
import time

import harness

USAGE_ROWS = {
    2: "PCBVIEW.BAT configuration",
    3: "Usage:   TALIX  CONFIG-FILE  COMPRESSED-FILE",
    4: "Example: talix talix.cnf %1",
    6: "SHELVER configuration",
    7: "Usage:   TALIX  CONFIG-FILE  /L",
    8: "Example: talix shelver.cnf /L",
    10: "DOOR configuration",
    11: "Usage:   TALIX  CONFIG-FILE  NODE-ROOT  /DOOR",
    12: "Example: talix talix.cnf c:\\pcb /door",
    14: "Local-utility configuration",
    15: "Usage:   TALIX  CONFIG-FILE  /L  COMPRESSED-FILE",
    16: "Example: talix local.cnf /L FILENAME.ZIP",
    18: "Pausing for 5 seconds (press any key) ...",
}


class UsageScreen(harness.HarnessCase):
    def start(self, args):
        self.board.ini["local"] = {"screen": "auto"}
        t = self.tmux()
        t.start_talix(args, cwd=self.board.root, env=self.board.env())
        t.wait_for("Pausing for 5 seconds")
        return t

    def test_rows_cursor_and_pause(self):
        started = time.monotonic()
        t = self.start([])
        rows = t.capture()
        for row in range(1, 26):
            self.assertEqual(rows[row - 1].rstrip(), USAGE_ROWS.get(row, ""), "row %d" % row)
        self.assertEqual(t.cursor(), (18, 42))
        self.assertEqual(t.wait_dead(timeout=15), 0)
        self.assertGreaterEqual(time.monotonic() - started, 4.5)

    def test_a_key_ends_the_pause(self):
        t = self.start(["TALIX.CNF", "/L"])  # a configuration without a file: usage too
        shown = time.monotonic()
        t.send_keys("x")
        self.assertEqual(t.wait_dead(timeout=4), 0)
        self.assertLess(time.monotonic() - shown, 3.0)


if __name__ == "__main__":
    harness.main()
