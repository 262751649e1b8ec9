"""The two colour methods on the simulated desktop: compatibility mode (the full-screen effect)
when the compositor's layer cannot open or its pass shows nothing, the first start's
self-test, and the choice in Settings."""

import shutil
import tempfile
import unittest

from harness import Program, ProgramTest, wait_until

LOOK = {"contrast": 1.3, "brightness": 0.05}
COMPAT = "On all displays (compatibility mode)"


def full_screen(matrix_5x4):
    """The 5x5 full-screen effect of a 5x4 colour matrix: the alpha-and-addend column added."""
    out = []
    for row in range(5):
        out += matrix_5x4[row * 4:row * 4 + 4] + [1.0 if row == 4 else 0.0]
    return out


def close_to(a, b):
    return a is not None and len(a) == len(b) and all(abs(x - y) < 1e-4 for x, y in zip(a, b))


class ColorMethod(ProgramTest):
    def show_look(self, p):
        p.call("set_options", True, True)
        p.call("set_filters", LOOK, True)
        return full_screen(p.call("preview_matrix", LOOK))

    def status(self, p, want, timeout=5):
        return wait_until(lambda: p.call("poll")["engineStatus"] == want, timeout=timeout)

    def test_a_compositor_that_cannot_open_shows_the_look_through_the_full_screen_effect(self):
        p = self.start(desktop={"compositor": False})
        effect = self.show_look(p)
        self.assertTrue(wait_until(lambda: close_to(p.sim_state()["fullScreen"]["matrix"], effect)),
                        p.sim_state()["fullScreen"])
        self.assertTrue(self.status(p, COMPAT), p.call("poll"))
        state = p.call("get_state")
        self.assertEqual((state["colorMethod"], state["colorMethodInUse"]), ("monitor", "screen"))
        self.assertIn("compatibility mode is on for this run", state["colorMethodNote"])
        self.assertFalse(p.sim_state()["colorLayer"]["shown"])
        self.assertIn("color: the color layer did not open (Color engine error: ", p.log())

        # Hidden: back to the identity.
        p.call("set_options", True, False)
        self.assertTrue(wait_until(lambda: p.sim_state()["fullScreen"]["matrix"] is None))
        self.assertTrue(self.status(p, "Off"))
        # The automatic switch is for this run only.
        p.call("set_options", True, True)
        self.assertEqual(p.close(), (200, 0))
        self.assertEqual(p.state()["colorMethod"], "monitor")

    def test_back_to_monitor_in_settings_tries_the_compositor_again_at_the_next_start(self):
        root = tempfile.mkdtemp(prefix="tintavo-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        broken = {"compositor": False}
        first = self.start(desktop=broken, root=root,
                           state={"colorMethod": "screen", "colorProbeDone": True})
        effect = self.show_look(first)
        self.assertTrue(wait_until(
            lambda: close_to(first.sim_state()["fullScreen"]["matrix"], effect)))
        self.assertTrue(self.status(first, COMPAT))
        # Compatibility mode chosen: the compositor was never asked.
        self.assertNotIn("TintavoCompose", [w["class"] for w in first.sim_state()["windows"]])
        self.assertEqual(first.call("get_state")["colorMethodNote"], "")

        state = first.call("set_settings", {"colorMethod": "monitor"})
        self.assertEqual(state["colorMethod"], "monitor")
        # Asked now, the compositor still fails here: the look stays on every display.
        self.assertTrue(wait_until(lambda: "color layer did not open" in first.log()))
        self.assertTrue(self.status(first, COMPAT))
        self.assertEqual(first.close(), (200, 0))
        self.assertEqual(first.state()["colorMethod"], "monitor")
        first.cleanup()

        second = self.start(root=root)
        second.call("set_options", True, True)
        second.call("set_filters", {}, True)
        expected = second.call("preview_matrix", LOOK)
        self.assertTrue(wait_until(
            lambda: close_to(second.sim_state()["colorLayer"]["matrix"], expected)))
        self.assertTrue(self.status(second, "On Display 1"))
        self.assertIsNone(second.sim_state()["fullScreen"]["matrix"])
        self.assertEqual(second.call("get_state")["colorMethodInUse"], "monitor")

    def test_a_bad_method_is_refused_and_changes_nothing(self):
        p = self.start()
        for bad in ("Screen", 2, None, ["screen"]):
            with self.subTest(bad=bad):
                self.assertFails(p, "set_settings", {"colorMethod": bad, "applyWithGame": True},
                                 status=500, message='colorMethod must be "monitor" or "screen".')
                state = p.call("get_state")
                self.assertEqual((state["colorMethod"], state["applyWithGame"]), ("monitor", False))

    def test_the_first_start_self_test_sends_a_dark_pass_to_compatibility_mode_for_good(self):
        root = tempfile.mkdtemp(prefix="tintavo-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        dark = {"backdrop": False}
        first = self.start(desktop=dark, root=root)
        self.assertTrue(wait_until(lambda: first.saved().get("colorProbeDone") is True))
        self.assertEqual(first.saved()["colorMethod"], "screen")
        self.assertIn("color: the self-test saw no color pass", first.log())
        effect = self.show_look(first)
        self.assertTrue(wait_until(
            lambda: close_to(first.sim_state()["fullScreen"]["matrix"], effect)))
        self.assertTrue(self.status(first, COMPAT))
        state = first.call("get_state")
        self.assertEqual((state["colorMethod"], state["colorMethodInUse"]), ("screen", "screen"))
        self.assertIn("self-test", state["colorMethodNote"])
        self.assertEqual(first.close(), (200, 0))
        first.cleanup()

        # Remembered: no second self-test, and the engine starts in compatibility mode.
        second = self.start(desktop=dark, root=root)
        self.show_look(second)
        self.assertTrue(self.status(second, COMPAT))
        self.assertEqual(second.log().count("color: the self-test"), 1)

    def test_a_working_pass_is_tested_once_and_kept(self):
        p = self.start()
        self.assertTrue(wait_until(lambda: p.saved().get("colorProbeDone") is True))
        self.assertEqual(p.saved()["colorMethod"], "monitor")
        self.assertEqual(p.log(), "")  # a pass that works is not worth a line
        # The test window is gone and the layer hidden until a look is shown.
        windows = p.sim_state()["windows"]
        self.assertNotIn("TintavoProbe", [w["title"] for w in windows])
        self.assertFalse(p.sim_state()["colorLayer"]["shown"])

    def test_without_magnification_the_status_says_compatibility_mode_is_unavailable(self):
        p = self.start(desktop={"compositor": False, "magnifier": False})
        self.show_look(p)
        p.call("set_crosshair", {"enabled": True})
        status = wait_until(lambda: (lambda s: s if "compatibility mode is unavailable" in s
                                     else None)(p.call("poll")["engineStatus"]))
        self.assertTrue(status, p.call("poll"))
        self.assertTrue(status.startswith("Color engine error: "), status)
        # The crosshair hides while the panel is in front; with a game in front it shows.
        p.sim("foreground", {"title": "Game", "process": "game.exe", "x": 0, "y": 0,
                             "width": 1920, "height": 1080})
        self.assertTrue(wait_until(lambda: p.sim_state()["crosshair"]["shown"]))
        self.assertIsNone(p.sim_state()["fullScreen"]["matrix"])


if __name__ == "__main__":
    unittest.main()
