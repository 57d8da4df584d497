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


if __name__ == "__main__":
    harness.main()
