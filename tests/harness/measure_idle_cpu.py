"""Measures the CPU that a waiting talix uses (a measurement, not a test: ctest does not run it).

  KX_BINARY_DIR=build python3 tests/harness/measure_idle_cpu.py [seconds]

Three waits: the usage pause (local screen in tmux), a stdio caller at the view prompt with the
local screen on a tmux pane, and a utility-mode run at the view prompt. Prints % of one core.
"""
import os
import shutil
import sys
import time

import harness

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "DEMO.ZIP")


def measure(pid, seconds):
    c0, w0 = harness.process_cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, w1 = harness.process_cpu_seconds(pid), time.monotonic()
    return 100.0 * (c1 - c0) / (w1 - w0)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    board = harness.Board()
    try:
        board.write_standard(config={1: "30"})
        shutil.copy(SAMPLE, board.path("DEMO.ZIP"))

        board.ini["local"] = {"screen": "auto"}
        t = harness.Tmux()
        t.start_talix([], cwd=board.root, env=board.env())
        t.wait_for("Pausing")
        print("usage pause:            %.2f%% of a core over %.1f s" % (measure(t.pane_pid(), 4.0), 4.0))
        t.kill()

        t = harness.Tmux()
        board.ini["local"] = {"tty": t.start_idle()}
        c = harness.Caller(["C:\\TALIX.CNF", "C:\\DEMO.ZIP"], cwd=board.path("NODE"), env=board.env())
        c.expect("View command?")
        print("stdio caller at prompt: %.2f%% of a core over %.1f s" % (measure(c.proc.pid, seconds), seconds))
        c.close()
        t.kill()

        board.ini["local"] = {"screen": "auto"}
        t = harness.Tmux()
        t.start_talix(["C:\\TALIX.CNF", "/L", "C:\\DEMO.ZIP"], cwd=board.root, env=board.env())
        t.wait_for("View command?")
        print("utility run at prompt:  %.2f%% of a core over %.1f s" % (measure(t.pane_pid(), seconds), seconds))
        t.kill()
    finally:
        board.cleanup()


if __name__ == "__main__":
    main()
