"""The live controls: filters, options, looks, crosshair, hotkey and poll."""

import threading
import time
import unittest

from harness import PRIMARY, SECOND, ProgramTest, TWO_MONITORS, wait_until

NEUTRAL_MATRIX = None  # the colour layer is hidden for a neutral filter set


class StampWatcher:
    """Notes every save of state.json (each one replaces the file) with its time."""

    def __init__(self, program):
        self.program = program
        self.changes = []
        self.stop = threading.Event()
        self.last = program.state_stamp()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            stamp = self.program.state_stamp()
            if stamp != self.last:
                self.changes.append(time.monotonic())
                self.last = stamp
            time.sleep(0.003)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.changes


class LiveControls(ProgramTest):
    def setUp(self):
        self.program = self.start(desktop=TWO_MONITORS)

    def matrix(self):
        return self.program.sim_state()["colorLayer"]["matrix"]

    def engine_shows(self, filters):
        expected = self.program.call("preview_matrix", filters)
        return wait_until(lambda: self.matrix() is not None and
                          all(abs(a - b) < 1e-4 for a, b in zip(self.matrix(), expected)),
                          timeout=3)

    def quiet(self):
        """Waits until no debounced save is pending."""
        time.sleep(0.6)

    def test_auto_apply_off_keeps_edits_from_the_engine_until_applied(self):
        p = self.program
        p.call("set_options", False, True)
        self.quiet()
        stamp = p.state_stamp()
        self.assertEqual(p.call("set_filters", {"brightness": 0.2}, False), {"ok": True})
        started = time.monotonic()
        self.assertEqual(p.call("get_state")["filters"]["brightness"], 0.2)
        time.sleep(0.25)
        self.assertEqual(p.state_stamp(), stamp, "saved before 0.4 s")
        self.assertTrue(wait_until(lambda: p.state_stamp() != stamp, timeout=2))
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(p.state()["filters"]["brightness"], 0.2)
        self.assertIsNone(self.matrix())  # the engine still shows the neutral set
        self.assertFalse(p.sim_state()["colorLayer"]["shown"])
        # apply_now true reaches the engine at once.
        p.call("set_filters", {"contrast": 1.3}, True)
        self.assertTrue(self.engine_shows({"brightness": 0.2, "contrast": 1.3}))

    def test_auto_apply_on_pushes_and_turning_it_on_applies_the_edits(self):
        p = self.program
        p.call("set_options", False, True)
        p.call("set_filters", {"saturation": 1.4}, False)
        self.assertIsNone(self.matrix())
        state = p.call("set_options", True, True)
        self.assertTrue(state["autoApply"])
        self.assertTrue(self.engine_shows({"saturation": 1.4}))
        p.call("set_filters", {"hue": 20}, False)
        self.assertTrue(self.engine_shows({"saturation": 1.4, "hue": 20}))

    def test_both_options_off_stops_the_engine_and_keeps_the_applied_set(self):
        p = self.program
        p.call("set_filters", {"contrast": 1.2}, False)
        self.assertTrue(self.engine_shows({"contrast": 1.2}))
        state = p.call("set_options", False, False)
        self.assertEqual(state["engineEnabled"], False)
        self.assertTrue(wait_until(lambda: p.call("poll")["engineStatus"] == "Off", timeout=3))
        p.call("set_filters", {"contrast": 1.5}, False)
        p.call("set_options", False, True)
        self.assertTrue(self.engine_shows({"contrast": 1.2}))  # the applied set, not the edit

    def test_three_moves_a_tenth_of_a_second_apart_make_one_save_after_the_third(self):
        p = self.program
        self.quiet()
        watcher = StampWatcher(p)
        for value in (0.1, 0.2, 0.3):
            p.call("set_filters", {"brightness": value}, False)
            third = time.monotonic()
            time.sleep(0.1)
        time.sleep(1.2)
        changes = watcher.finish()
        self.assertEqual(len(changes), 1, changes)
        self.assertGreater(changes[0] - third, 0.35)
        self.assertLess(changes[0] - third, 0.8)
        self.assertEqual(p.state()["filters"]["brightness"], 0.3)

    def press(self, vk):
        p = self.program
        p.sim("key", {"vk": vk, "down": True})
        time.sleep(0.4)  # the engine reads the key on each pass (every 250 ms while hidden)
        p.sim("key", {"vk": vk, "down": False})
        time.sleep(0.4)

    def test_each_hotkey_press_flips_the_engine_and_saves_without_waiting_for_a_poll(self):
        p = self.program
        state = p.call("set_hotkey", 120, "F9")
        self.assertEqual(state["hotkey"], {"vk": 120, "label": "F9"})
        first = p.call("poll")["hotkeyPresses"]
        self.quiet()
        self.press(120)
        self.assertTrue(wait_until(lambda: p.state()["engineEnabled"] is False))
        self.press(120)
        self.assertTrue(wait_until(lambda: p.state()["engineEnabled"] is True))
        result = p.call("poll")
        self.assertEqual(result["engineEnabled"], True)  # two presses, two flips
        self.assertEqual(result["hotkeyPresses"], first + 2)
        self.press(120)
        self.assertTrue(wait_until(lambda: p.state()["engineEnabled"] is False))
        self.assertEqual(p.call("poll")["engineEnabled"], False)

    def test_without_a_hotkey_no_key_flips_the_engine(self):
        p = self.program
        p.call("set_hotkey", 120, "F9")
        state = p.call("set_hotkey", 0, "")
        self.assertEqual(state["hotkey"], {"vk": 0, "label": ""})
        self.press(120)
        self.press(0x41)
        self.assertEqual(p.call("poll")["engineEnabled"], True)
        self.assertEqual(p.call("set_hotkey", None, None)["hotkey"], {"vk": 0, "label": ""})
        self.assertEqual(p.call("set_hotkey", "121", "F10")["hotkey"], {"vk": 121, "label": "F10"})

    def test_choosing_a_look_makes_it_the_baseline_and_the_edited_set(self):
        p = self.program
        p.call("set_filters", {"night": 0.5}, False)
        state = p.call("remember_baseline", "", None)
        self.assertEqual(state["baselineId"], "custom")
        self.assertEqual(state["baseline"], state["filters"])
        self.assertEqual(state["filters"]["night"], 0.5)
        winter = next(b for b in state["builtins"] if b["id"] == "winter")
        state = p.call("remember_baseline", "winter", winter["filters"])
        self.assertEqual(state["baselineId"], "winter")
        self.assertEqual(state["filters"], state["baseline"])
        self.assertEqual(state["filters"]["hue"], winter["filters"]["hue"])
        self.assertTrue(self.engine_shows(winter["filters"]))
        state = p.call("note_identity", "")
        self.assertEqual(state["baselineId"], "custom")
        self.assertEqual(p.state()["baselineId"], "custom")  # saved at once

    def test_crosshair_edits_merge_and_reach_the_engine(self):
        p = self.program
        before = p.call("get_state")["crosshair"]
        self.assertEqual(p.call("set_crosshair", {"enabled": True}), {"ok": True})
        after = p.call("get_state")["crosshair"]
        self.assertEqual(after, dict(before, enabled=True))
        # The crosshair hides while the panel is in front; a game in front shows it.
        p.sim("foreground", {"title": "Game", "process": "game.exe", "x": 0, "y": 0,
                             "width": 1920, "height": 1080})
        self.assertTrue(wait_until(lambda: p.sim_state()["crosshair"]["shown"], timeout=3))
        crosshair = p.sim_state()["crosshair"]
        self.assertEqual((crosshair["x"], crosshair["y"]), (960 - 90, 540 - 90))
        digest = crosshair["digest"]
        self.assertRegex(digest, "^[0-9a-f]{64}$")
        p.call("set_crosshair", {"color": "#ff0000"})
        self.assertTrue(wait_until(lambda: p.sim_state()["crosshair"]["digest"] != digest, 3))
        p.sim("foreground", {"panel": True})
        self.assertTrue(wait_until(lambda: not p.sim_state()["crosshair"]["shown"], timeout=3))

    def test_an_empty_monitor_choice_reports_the_primary_monitor_as_it_is_now(self):
        p = self.program
        state = p.call("set_settings", {"monitorId": ""})
        self.assertEqual(state["monitorId"], PRIMARY)
        self.assertEqual([m["id"] for m in state["monitors"]], [PRIMARY, SECOND])
        p.sim("monitors", [{"device": SECOND, "x": 0, "y": 0, "width": 2560, "height": 1440,
                            "hz": 165, "primary": True}])
        self.assertEqual(p.call("get_state")["monitorId"], SECOND)
        p.sim("monitors", [])
        state = p.call("get_state")
        self.assertEqual(state["monitorId"], "")
        self.assertEqual(state["monitors"], [])
        p.call("apply_now")
        self.assertTrue(wait_until(lambda: p.saved().get("monitorId") == "", timeout=2))

    def test_minimise_leaves_the_panel_off_the_screen(self):
        p = self.program
        self.assertTrue(p.panel()["shown"])
        self.assertIsNone(p.call("minimize"))
        self.assertFalse(p.panel()["shown"])


if __name__ == "__main__":
    unittest.main()
