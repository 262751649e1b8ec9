"""The hotkeys act in the program: with no browser attached to the bridge, the toggle key flips
the engine and the look keys step the current look, each saved at once; a held key acts once;
no key serves two actions."""

import shutil
import tempfile
import time
import unittest

from harness import ProgramTest, TWO_MONITORS, wait_until

F9, PAGE_UP, PAGE_DOWN = 120, 33, 34
LOOKS = ["custom", "summer", "winter", "desert", "night"]
WARM = {"brightness": 0.1, "contrast": 1.25, "saturation": 1.0, "hue": 0.0, "night": 0.0,
        "visibilitySaturation": 1.0, "holo": False, "motionBlur": 0.0, "shadowLift": 0.0,
        "sharpen": 0.0, "colorPop": 0.0}
PROFILE = {"id": "0000beef", "name": "Warm", "thumbnail": "", "filters": WARM,
           "crosshair": {"enabled": True, "size": 18}}
# A state file written before any bridge call: the keys are set, the page never is.
STATE = {"hotkey": {"vk": F9, "label": "F9"},
         "lookHotkeys": {"next": {"vk": PAGE_UP, "label": "Page Up"},
                         "previous": {"vk": PAGE_DOWN, "label": "Page Down"}},
         "userProfiles": [PROFILE], "filters": WARM, "baseline": WARM, "baselineId": "custom"}


def close_to(a, b):
    return a is not None and b is not None and all(abs(x - y) < 1e-4 for x, y in zip(a, b))


class HotkeysWithoutAPage(ProgramTest):
    def setUp(self):
        # Nothing but the simulated keyboard and the files is touched until the checks.
        self.program = self.start(desktop=TWO_MONITORS, state=STATE)

    def press(self, vk, held=0.4):
        """Down across a few engine passes (every 250 ms while the colour is off), then up."""
        p = self.program
        p.sim("key", {"vk": vk, "down": True})
        time.sleep(held)
        p.sim("key", {"vk": vk, "down": False})
        time.sleep(0.3)

    def saved(self, key, want):
        return wait_until(lambda: self.program.saved().get(key) == want, timeout=5)

    def test_the_toggle_key_flips_the_engine_and_saves_it_at_once(self):
        p = self.program
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["shown"]))
        self.press(F9)
        self.assertTrue(self.saved("engineEnabled", False))
        self.assertTrue(wait_until(lambda: not p.sim_state()["colorLayer"]["shown"]))
        # Each press flips, with no poll between them.
        self.press(F9)
        self.assertTrue(self.saved("engineEnabled", True))
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["shown"]))
        # A page that polls later learns that presses happened.
        polled = p.call("poll")
        self.assertEqual((polled["engineEnabled"], polled["hotkeyPresses"]), (True, 2))

    def test_next_and_previous_step_through_the_looks_and_the_screen_follows(self):
        p = self.program
        order = LOOKS + [PROFILE["id"]]
        for look in order[1:] + order[:1]:
            with self.subTest(look=look):
                self.press(PAGE_UP)
                self.assertTrue(self.saved("baselineId", look), p.saved().get("baselineId"))
        # Previous from Custom goes round to the profile: its filters and its crosshair.
        self.press(PAGE_DOWN)
        self.assertTrue(self.saved("baselineId", PROFILE["id"]))
        saved = p.state()
        self.assertEqual(saved["filters"], WARM)
        self.assertEqual(saved["baseline"], WARM)
        self.assertEqual(saved["crosshair"]["size"], 18)
        expected = p.call("preview_matrix", WARM)
        self.assertTrue(wait_until(
            lambda: close_to(p.sim_state()["colorLayer"]["matrix"], expected)))
        self.press(PAGE_DOWN)
        self.assertTrue(self.saved("baselineId", "night"))
        state = p.call("get_state")
        night = state["builtins"][4]["filters"]
        self.assertEqual((state["baselineId"], state["filters"]), ("night", night))
        expected = p.call("preview_matrix", night)
        self.assertTrue(wait_until(
            lambda: close_to(p.sim_state()["colorLayer"]["matrix"], expected)))

    def test_a_key_held_across_many_passes_steps_once(self):
        p = self.program
        # The colour is shown, so passes come every 50 ms: some thirty of them while held.
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["shown"]))
        self.press(PAGE_UP, held=1.5)
        self.assertTrue(self.saved("baselineId", "summer"))
        time.sleep(0.6)
        self.assertEqual(p.state()["baselineId"], "summer")
        self.assertEqual(p.call("poll")["hotkeyPresses"], 1)


class LookHotkeySettings(ProgramTest):
    def test_the_look_keys_round_trip_through_state_json(self):
        root = tempfile.mkdtemp(prefix="tintavo-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        first = self.start(root=root)
        self.assertEqual(first.call("get_state")["lookHotkeys"],
                         {"next": {"vk": 0, "label": ""}, "previous": {"vk": 0, "label": ""}})
        first.call("set_look_hotkey", "next", 0x6B, "Num +")
        state = first.call("set_look_hotkey", "previous", 0x6D, "Num \u2212")
        keys = {"next": {"vk": 0x6B, "label": "Num +"},
                "previous": {"vk": 0x6D, "label": "Num \u2212"}}
        self.assertEqual(state["lookHotkeys"], keys)
        # After every key an older program wrote, so its files and replies keep their order.
        self.assertGreater(list(state).index("lookHotkeys"), list(state).index("colorMethodNote"))
        self.assertEqual(first.close(), (200, 0))
        saved = first.state()
        self.assertGreater(list(saved).index("lookHotkeys"), list(saved).index("colorProbeDone"))
        self.assertEqual(saved["lookHotkeys"], keys)
        self.assertIn(b'"label": "Num \\u2212"', first.state_bytes())
        first.cleanup()

        second = self.start(root=root)
        self.assertEqual(second.call("get_state")["lookHotkeys"], keys)
        # Taken keys are refused, and nothing changes.
        cases = [
            ("set_hotkey", [0x6B, "Num +"], "That key already picks the next look; choose another one."),
            ("set_look_hotkey", ["next", 0x6D, "Num -"],
             "That key already picks the previous look; choose another one."),
            ("set_look_hotkey", ["sideways", 65, "A"],
             'Choose "next" or "previous" for a look hotkey.'),
        ]
        for method, args, message in cases:
            with self.subTest(method=method, args=args):
                self.assertFails(second, method, *args, status=500, message=message)
        state = second.call("get_state")
        self.assertEqual(state["lookHotkeys"], keys)
        self.assertEqual(state["hotkey"], {"vk": 0, "label": ""})
        second.call("set_hotkey", F9, "F9")
        self.assertFails(second, "set_look_hotkey", "next", F9, "F9", status=500,
                         message="That key already turns the color engine on and off; "
                                 "choose another one.")


if __name__ == "__main__":
    unittest.main()
