"""A caller with ANSI graphics on the stdio transport gets bright red as ESC [1;31;40m, here on
the memory error that ends an otherwise complete start-up."""
import harness


class CallerColour(harness.HarnessCase):
    def test_bright_red_insufficient_memory(self):
        self.board.write_standard()
        self.board.ini["memory"] = {"free": "9000"}
        c = self.caller(["C:\\TALIX.CNF", "C:\\X.ZIP"])
        row = c.expect("Insufficient memory for Karu-Xeta operations!")
        c.expect_raw(b"\x1b[1;31;40mInsufficient memory for Karu-Xeta operations!\r\n")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn(b"\x07", bytes(c.raw))
        cell = c.screen.buffer[row][0]
        self.assertEqual((cell.data, cell.fg, cell.bold), ("I", "red", True))

    def test_no_colour_without_graphics(self):
        self.board.write_standard(pcboard={"graphics": "N"})
        self.board.ini["memory"] = {"free": "9000"}
        c = self.caller(["C:\\TALIX.CNF", "C:\\X.ZIP"])
        c.expect("Insufficient memory for Karu-Xeta operations!")
        self.assertEqual(c.wait_exit(), 0)
        self.assertNotIn(b"\x1b", bytes(c.raw))


if __name__ == "__main__":
    harness.main()
