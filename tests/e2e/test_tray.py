"""The notification-area icon on the simulated desktop: its tooltip and variant, its menu read
from /sim/state and clicked through POST /sim/tray, and running on with the panel closed."""

import json
import unittest

from harness import ProgramTest, TWO_MONITORS, wait_until

TOP_LEVEL = ["Open Tintavo", "Color engine", "Crosshair", "Looks", "Quit Tintavo"]


def labels(menu):
    return [item["label"] for item in menu]


class Tray(ProgramTest):
    def tray(self, p):
        return p.sim_state()["tray"]

    def click(self, p, body):
        status, payload, _ = p.request("POST", "/sim/tray", body, token=False)
        return status, payload

    def choose(self, p, label):
        status, payload = self.click(p, {"item": label})
        self.assertEqual(status, 200, payload)

    def item(self, p, label):
        for item in self.tray(p)["menu"]:
            if item["label"] == label:
                return item
        return None

    def test_the_icon_shows_the_status_and_the_menu_follows_the_ui_state(self):
        p = self.start(desktop=TWO_MONITORS)
        tray = self.tray(p)
        self.assertTrue(tray["shown"])
        self.assertEqual(tray["icon"], "normal")
        status = p.call("poll")["engineStatus"]
        self.assertTrue(wait_until(lambda: self.tray(p)["tooltip"] ==
                                   "Tintavo \u00b7 " + p.call("poll")["engineStatus"], timeout=3),
                        (self.tray(p), status))
        state = p.call("get_state")
        menu = tray["menu"]
        self.assertEqual(labels(menu), TOP_LEVEL)
        self.assertEqual([item["checked"] for item in menu],
                         [False, state["engineEnabled"], state["crosshair"]["enabled"], False,
                          False])
        p.call("create_profile", "Evening", "")
        state = p.call("get_state")
        looks = self.item(p, "Looks")["items"]
        self.assertEqual(labels(looks), [look["name"] for look in state["builtins"]] + ["Evening"])
        self.assertEqual([look["label"] for look in looks if look["checked"]], ["Evening"])

    def test_color_engine_flips_the_engine_saves_and_dims_the_icon(self):
        p = self.start(desktop=TWO_MONITORS)
        changes = p.call("poll")["trayChanges"]
        self.choose(p, "Color engine")
        self.assertTrue(wait_until(lambda: p.saved().get("engineEnabled") is False, timeout=3))
        self.assertFalse(p.call("get_state")["engineEnabled"])
        self.assertEqual(p.call("poll")["trayChanges"], changes + 1)
        self.assertTrue(wait_until(lambda: self.tray(p)["icon"] == "dimmed", timeout=3))
        self.assertTrue(wait_until(lambda: self.tray(p)["tooltip"] == "Tintavo \u00b7 Off",
                                   timeout=3), self.tray(p))
        self.assertFalse(self.item(p, "Color engine")["checked"])
        self.choose(p, "Color engine")
        self.assertTrue(wait_until(lambda: p.saved().get("engineEnabled") is True, timeout=3))
        self.assertTrue(wait_until(lambda: self.tray(p)["icon"] == "normal", timeout=3))

    def test_crosshair_turns_the_crosshair_on_and_saves(self):
        p = self.start(desktop=TWO_MONITORS)
        self.assertFalse(p.call("get_state")["crosshair"]["enabled"])
        self.choose(p, "Crosshair")
        self.assertTrue(wait_until(lambda: p.saved().get("crosshair", {}).get("enabled") is True,
                                   timeout=3))
        # Shown over a game in front, as the page's own switch does.
        p.sim("foreground", {"title": "Game", "process": "game.exe", "x": 0, "y": 0,
                             "width": 1920, "height": 1080})
        self.assertTrue(wait_until(lambda: p.sim_state()["crosshair"]["shown"], timeout=3))
        self.assertTrue(self.item(p, "Crosshair")["checked"])
        self.choose(p, "Crosshair")
        self.assertTrue(wait_until(lambda: not p.sim_state()["crosshair"]["shown"], timeout=3))
        self.assertFalse(p.call("get_state")["crosshair"]["enabled"])

    def test_a_look_applies_its_matrix_on_the_monitor_and_becomes_current(self):
        p = self.start(desktop=TWO_MONITORS)
        builtins = p.call("get_state")["builtins"]
        look = next(b for b in builtins if any(
            v != n for v, n in zip(b["filters"].values(), builtins[0]["filters"].values())))
        self.choose(p, look["name"])
        expected = p.call("preview_matrix", look["filters"])
        shows = wait_until(lambda: (lambda m: m is not None and all(
            abs(a - b) < 1e-4 for a, b in zip(m, expected)))(
                p.sim_state()["colorLayer"]["matrix"]), timeout=3)
        self.assertTrue(shows, (p.sim_state()["colorLayer"], expected))
        self.assertEqual(p.call("get_state")["baselineId"], look["id"])
        self.assertTrue(wait_until(lambda: p.saved().get("baselineId") == look["id"], timeout=3))
        marked = [i["label"] for i in self.item(p, "Looks")["items"] if i["checked"]]
        self.assertEqual(marked, [look["name"]])

    def test_a_profile_brings_its_crosshair_as_its_card_does(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_crosshair", {"enabled": True, "size": 30})
        p.call("create_profile", "Scoped", "")
        p.call("set_crosshair", {"enabled": False, "size": 12})
        self.choose(p, "Scoped")
        self.assertTrue(wait_until(
            lambda: p.saved().get("crosshair", {}).get("size") == 30, timeout=3), p.saved())
        state = p.call("get_state")
        self.assertTrue(state["crosshair"]["enabled"])
        scoped = next(u for u in state["userProfiles"] if u["name"] == "Scoped")
        self.assertEqual(state["baselineId"], scoped["id"])

    def test_keep_running_closes_to_the_icon_and_quit_ends_with_state_saved(self):
        p = self.start(desktop=TWO_MONITORS)
        state = p.call("set_settings", {"closeToTray": True})
        self.assertTrue(state["closeToTray"])
        p.call("set_filters", {"brightness": 0.3}, True)
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["shown"], timeout=3))
        self.assertEqual(p.call_raw("close"), (200, None))
        self.assertTrue(wait_until(lambda: not p.panel()["shown"], timeout=3), p.panel())
        self.assertIsNone(p.proc.poll())
        layer = p.sim_state()["colorLayer"]
        self.assertTrue(layer["shown"])
        self.assertIsNotNone(layer["matrix"])
        self.assertNotEqual(p.sim_state()["foreground"], p.panel()["hwnd"])
        # The icon brings the panel back, in front.
        status, payload = self.click(p, {"activate": True})
        self.assertEqual(status, 200, payload)
        self.assertTrue(wait_until(lambda: p.panel()["shown"], timeout=3))
        self.assertTrue(wait_until(lambda: p.sim_state()["foreground"] == p.panel()["hwnd"],
                                   timeout=3))
        p.call("close")
        self.assertTrue(wait_until(lambda: not p.panel()["shown"], timeout=3))
        self.choose(p, "Quit Tintavo")
        self.assertEqual(p.proc.wait(10), 0)
        saved = p.state()
        self.assertTrue(saved["closeToTray"])
        self.assertEqual(saved["filters"]["brightness"], 0.3)
        self.assertEqual(saved["window"]["width"], 940)  # through the closing handler

    def test_without_the_setting_close_ends_the_program_as_before(self):
        p = self.start(desktop=TWO_MONITORS)
        self.assertFalse(p.call("get_state")["closeToTray"])
        self.assertEqual(p.close(), (200, 0))
        self.assertFalse(p.state()["closeToTray"])

    def test_quit_ends_the_program_whatever_the_setting(self):
        p = self.start(desktop=TWO_MONITORS, state={"closeToTray": True})
        self.assertTrue(p.call("get_state")["closeToTray"])
        self.assertEqual(p.call_raw("quit"), (200, None))
        self.assertEqual(p.proc.wait(10), 0)
        self.assertTrue(p.state()["closeToTray"])

    def test_open_tintavo_brings_back_a_login_start_that_shows_only_the_icon(self):
        p = self.start(desktop=TWO_MONITORS, args=["--background"])
        self.assertTrue(wait_until(lambda: not p.panel()["shown"], timeout=3))
        self.assertTrue(self.tray(p)["shown"])
        self.choose(p, "Open Tintavo")
        # Shown, then brought to the front: two steps the test can fall between.
        self.assertTrue(wait_until(lambda: p.panel()["shown"] and
                                   p.sim_state()["foreground"] == p.panel()["hwnd"], timeout=3))
        self.assertEqual(p.sim_state()["foreground"], p.panel()["hwnd"])

    def test_clicks_that_name_no_item_are_refused_and_change_nothing(self):
        p = self.start(desktop=TWO_MONITORS)
        before = p.call("get_state")
        cases = [({"item": "Looks"}, "\"Looks\" opens a submenu: choose one of its items."),
                 ({"item": "Exit"}, "The menu has no item \"Exit\"."),
                 ({}, "Give the label of a menu item as \"item\", or \"activate\": true."),
                 ({"item": 3}, "Give the label of a menu item as \"item\", or \"activate\": true."),
                 ([], "Give the label of a menu item as \"item\", or \"activate\": true.")]
        for body, message in cases:
            with self.subTest(body=body):
                status, payload = self.click(p, body)
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(payload)["error"], message)
        self.assertEqual(p.call("get_state")["engineEnabled"], before["engineEnabled"])
        self.assertIsNone(p.proc.poll())

    def test_without_a_notification_area_the_program_runs_and_says_so_once(self):
        desktop = dict(TWO_MONITORS, notificationArea=False)
        p = self.start(desktop=desktop, state={"closeToTray": True})
        tray = self.tray(p)
        self.assertFalse(tray["shown"])
        self.assertEqual(tray["menu"], [])
        status, payload = self.click(p, {"item": "Quit Tintavo"})
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(payload)["error"], "The notification-area icon is not shown.")
        self.assertEqual([line for line in p.log().splitlines() if line.startswith("tray: ")],
                         ["tray: no notification area shows the icon; the panel is minimised "
                          "instead of hidden."])
        # The close button still keeps the engine running: the panel goes to the taskbar.
        self.assertEqual(p.call_raw("close"), (200, None))
        self.assertTrue(wait_until(lambda: not p.panel()["shown"], timeout=3))
        self.assertIsNone(p.proc.poll())
        self.assertEqual(p.call_raw("quit"), (200, None))
        self.assertEqual(p.proc.wait(10), 0)


if __name__ == "__main__":
    unittest.main()
