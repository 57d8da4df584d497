"""A viewer-mode start whose configuration file is missing: the file-error line on the local
screen (the caller is not yet on the line, so gets nothing), then the end with exit code 0."""
import os

import harness


class MissingConfiguration(harness.HarnessCase):
    def run_viewer(self, config_arg):
        local = self.local_screen()
        c = self.caller([config_arg, "C:\\X.ZIP"])
        return local, c

    def test_path_with_drive(self):
        local, c = self.run_viewer("C:\\NOPE.CNF")
        row = local.wait_for("Error: C:\\NOPE.CNF (File not found)")
        self.assertEqual(local.capture()[row - 2].strip(), "")  # after an empty line
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(bytes(c.raw), b"")

    def test_bare_name_is_looked_up_in_the_program_directory(self):
        local, c = self.run_viewer("nope.cnf")
        program_dir = os.path.realpath(harness.binary_dir()).upper() + "/"
        local.wait_for("Error: " + program_dir + "NOPE.CNF (File not found)")
        self.assertEqual(c.wait_exit(), 0)
        self.assertEqual(bytes(c.raw), b"")


class StartupErrorsOnStandardError(harness.HarnessCase):
    """A stdio door without a local screen: a start-up that cannot go on says why in one line
    on standard error (the caller's line is not yet open and gets nothing)."""

    def test_each_fatal_file(self):
        short_host = harness.crlf_lines(harness.HOST_DEFAULTS.get(n, "") for n in range(1, 101))
        cases = [
            ("configuration", lambda: None, "C:\\NOPE.CNF", "Error: C:\\NOPE.CNF (File not found)"),
            ("PCBOARD.SYS", lambda: os.remove(self.board.path("NODE/PCBOARD.SYS")), "C:\\TALIX.CNF",
             "PCBOARD.SYS (File not found)"),
            ("PCBOARD.DAT", lambda: os.remove(self.board.path("NODE/PCBOARD.DAT")), "C:\\TALIX.CNF",
             "PCBOARD.DAT (File not found)"),
            ("PCBOARD.DAT cut", lambda: self.board.write("NODE/PCBOARD.DAT", short_host),
             "C:\\TALIX.CNF", "PCBOARD.DAT is too short (100 lines, 159 needed)"),
        ]
        for name, spoil, config, message in cases:
            with self.subTest(name):
                self.board.write_standard()
                spoil()
                c = self.caller([config, "C:\\X.ZIP"])
                self.assertEqual(c.wait_exit(), 0)
                self.assertEqual(bytes(c.raw), b"")
                err = c.stderr()
                self.assertTrue(err.startswith("talix: ") and err.endswith(message + "\n"), err)
                self.assertEqual(err.count("\n"), 1, err)


if __name__ == "__main__":
    harness.main()
