"""Settings, the resolution switch, profiles and files through the dialog queue."""

import base64
import json
import os
import shutil
import tempfile
import unittest

from harness import PRIMARY, SECOND, ProgramTest, TWO_MONITORS, wait_until

UNKNOWN_MONITOR = "The monitor chosen in Settings"


def monitor(state, device):
    return next(m for m in state["monitors"] if m["device"] == device)


class Settings(ProgramTest):
    def setUp(self):
        self.program = self.start(desktop=TWO_MONITORS)

    def width_of(self, device):
        return monitor(self.program.sim_state(), device)["width"]

    def test_the_state_record_has_the_mode_list_version_and_channel(self):
        p = self.program
        state = p.call("get_state")
        self.assertEqual(list(state)[-15:], ["applyWithGame", "colorMethod", "engineStatus",
                                             "monitors", "quickres", "versionLabel",
                                             "updateChannel", "colorMethodInUse",
                                             "colorMethodNote", "lookHotkeys", "closeToTray",
                                             "games", "recentGames", "activeGame",
                                             "update"])
        self.assertEqual(state["versionLabel"], "Version 1.0.7")
        self.assertEqual(state["updateChannel"], "stable")
        self.assertEqual(state["quickres"]["monitor"], "Display 1 · 1920×1080 · Primary")
        self.assertEqual([m["id"] for m in state["quickres"]["modes"]][:3],
                         ["native", "1440x1080", "1280x960"])
        install = os.path.join(p.localdata, "Programs", "Tintavo")
        os.makedirs(install)
        with open(os.path.join(install, "version.json"), "w") as f:
            json.dump({"version": "2.3.4", "build": 9}, f)
        with open(os.path.join(install, "channel.txt"), "w") as f:
            f.write("beta\n")
        state = p.call("get_state")  # read afresh for every record
        self.assertEqual((state["versionLabel"], state["updateChannel"]), ("Version 2.3.4", "beta"))

    def test_a_monitor_that_is_gone_is_named_for_what_it_was(self):
        p = self.program
        state = p.call("set_settings", {"monitorId": "\\\\.\\DISPLAY9"})
        self.assertEqual(state["monitorId"], "\\\\.\\DISPLAY9")
        self.assertEqual(state["quickres"]["monitor"], UNKNOWN_MONITOR)
        state = p.call("set_settings", {"monitorId": SECOND})
        self.assertEqual(state["quickres"]["monitor"], "Display 2 · 2560×1440")

    def test_changing_the_monitor_restores_the_one_left_only_for_another_non_empty_id(self):
        p = self.program
        state = p.call("apply_resolution", "1440x1080")
        self.assertTrue(state["ok"])
        self.assertEqual(state["quickresActive"], "1440x1080")
        self.assertEqual(self.width_of(PRIMARY), 1440)
        self.assertEqual(p.state()["quickresActive"], "1440x1080")  # saved at once
        p.call("set_settings", {"monitorId": PRIMARY})  # the same monitor
        self.assertEqual(self.width_of(PRIMARY), 1440)
        p.call("set_settings", {"monitorId": ""})  # the primary, by the empty id
        self.assertEqual(self.width_of(PRIMARY), 1440)
        state = p.call("set_settings", {"monitorId": SECOND})
        self.assertEqual(self.width_of(PRIMARY), 1920)
        self.assertEqual(state["quickresActive"], "native")
        self.assertEqual(state["monitorId"], SECOND)

    def test_a_refused_switch_brings_the_switchers_sentence_and_the_whole_record(self):
        p = self.program
        state = p.call("apply_resolution", "1280x1024")
        self.assertEqual(state["ok"], False)
        self.assertEqual(state["message"], "That size is not on this monitor yet.")
        self.assertEqual(list(state)[-2:], ["message", "ok"])
        for key in ("filters", "monitors", "quickres", "versionLabel"):
            self.assertIn(key, state)
        self.assertEqual(self.width_of(PRIMARY), 1920)
        state = p.call("apply_resolution", None)  # null is "native"
        self.assertEqual((state["ok"], state["quickresActive"]), (True, "native"))

    def test_a_switch_that_leaves_the_panel_off_screen_brings_it_back(self):
        p = self.program
        p.call("set_settings", {"monitorId": SECOND})
        p.sim("foreground", {"title": "Game", "process": "game.exe", "x": 1920, "y": 0,
                             "width": 2560, "height": 1440})
        state = p.call("apply_resolution", "1440x1080")
        self.assertTrue(state["ok"], state.get("message"))
        self.assertEqual(p.sim_state()["foreground"], p.panel()["hwnd"])

    def test_settings_keys_are_each_stored_and_the_channel_written(self):
        p = self.program
        install = os.path.join(p.localdata, "Programs", "Tintavo", "channel.txt")
        state = p.call("set_settings", {"updateChannel": "Beta", "applyWithGame": 1})
        self.assertEqual(state["updateChannel"], "stable")
        with open(install) as f:
            self.assertEqual(f.read(), "stable")
        state = p.call("set_settings", {"updateChannel": "beta"})
        self.assertEqual(state["updateChannel"], "beta")
        with open(install) as f:
            self.assertEqual(f.read(), "beta")
        self.assertTrue(state["applyWithGame"])
        state = p.call("set_settings", {"startWithWindows": False})
        self.assertNotIn("Tintavo", p.sim_state()["run"])
        state = p.call("set_settings", {"startWithWindows": True})
        self.assertEqual(p.sim_state()["run"]["Tintavo"],
                         '"' + os.path.realpath(p.proc.args[0]) + '" --background')
        self.assertTrue(wait_until(lambda: p.saved().get("updateChannel") == "beta", timeout=2))
        self.assertEqual(p.call("set_settings", None)["monitorId"], PRIMARY)

    def test_apply_with_game_alone_still_pushes_the_edited_set(self):
        p = self.program
        p.call("set_options", False, True)
        p.call("set_filters", {"contrast": 1.4}, False)
        self.assertIsNone(p.sim_state()["colorLayer"]["matrix"])
        p.call("set_settings", {"applyWithGame": False})
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["matrix"] is not None, 3))


class Files(ProgramTest):
    def setUp(self):
        self.program = self.start(desktop=TWO_MONITORS)
        self.folder = os.path.join(self.program.root, "files")
        os.makedirs(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_sharing_names_the_file_adds_png_and_cancels_cleanly(self):
        p = self.program
        p.dialog(self.path("warm"))
        result = p.call("share_preset", {"name": "Warm", "filters": {}})
        self.assertEqual(result, {"ok": True, "path": self.path("warm.png")})
        with open(self.path("warm.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        p.dialog(self.path("COLD.PNG"))
        self.assertEqual(p.call("share_preset", None)["path"], self.path("COLD.PNG"))
        p.dialog(cancel=True)
        self.assertEqual(p.call("share_preset", {}), {"ok": False, "cancelled": True})
        self.assertEqual(p.call("share_preset", {}), {"ok": False, "cancelled": True})  # none queued
        self.assertEqual(sorted(os.listdir(self.folder)), ["COLD.PNG", "warm.png"])
        self.assertEqual(p.call("get_state")["userProfiles"], [])  # sharing adds no profile

    def test_a_preset_that_cannot_be_written_is_logged(self):
        p = self.program
        os.makedirs(self.path("taken.png"))  # a folder stands where the picture would go
        p.dialog(self.path("taken.png"))
        result = p.call("share_preset", {"name": "Look"})
        self.assertEqual(result, {"ok": False, "message": "Could not save that preset."})
        self.assertRegex(p.log(), r"^share: .+\r\n$")

    def test_a_shared_preset_comes_back_as_the_current_look(self):
        p = self.program
        p.call("set_filters", {"hue": 33, "holo": True}, False)
        p.call("set_crosshair", {"style": "dot", "enabled": True})
        p.dialog(self.path("look.png"))
        p.call("share_preset", {"name": "  Hue look  "})
        p.call("remember_baseline", "summer", None)
        p.call("set_crosshair", {"style": "cross"})
        p.dialog(self.path("look.png"))
        state = p.call("import_profiles")
        self.assertNotIn("ok", state)
        self.assertEqual(len(state["userProfiles"]), 1)
        profile = state["userProfiles"][0]
        self.assertEqual(profile["name"], "Hue look")
        self.assertEqual(state["baselineId"], profile["id"])
        self.assertEqual(state["filters"]["hue"], 33)
        self.assertEqual(state["crosshair"]["style"], "dot")
        expected = p.call("preview_matrix", state["filters"])
        self.assertTrue(wait_until(lambda: p.sim_state()["colorLayer"]["matrix"] is not None and
                                   all(abs(a - b) < 1e-4 for a, b in
                                       zip(p.sim_state()["colorLayer"]["matrix"], expected)), 3))

    def test_backups_export_as_chosen_and_import_their_looks(self):
        p = self.program
        p.call("create_profile", "One", "")
        p.call("create_profile", "Two", "data:image/png;base64,AAAA")
        p.dialog(self.path("backup"))
        result = p.call("export_profiles")
        self.assertEqual(result, {"ok": True, "path": self.path("backup")})  # no extension added
        with open(self.path("backup"), "rb") as f:
            text = f.read()
        backup = json.loads(text)
        self.assertEqual(list(backup), ["version", "app", "userProfiles", "filters", "crosshair"])
        self.assertIn(b"\r\n", text)
        self.assertFalse(text.endswith(b"\n"))
        self.assertEqual([x["name"] for x in backup["userProfiles"]], ["One", "Two"])
        p.dialog(self.path("backup"))
        result = p.call("import_profiles")
        self.assertEqual((result["ok"], result["added"]), (True, 2))
        self.assertEqual(len(result["userProfiles"]), 4)
        self.assertIn("versionLabel", result)
        self.assertEqual(list(result)[:2], ["ok", "added"])

    def test_an_export_over_an_earlier_backup_replaces_it_whole(self):
        p = self.program
        with open(self.path("old.json"), "w") as f:
            f.write("earlier backup")
        p.dialog(self.path("old.json"))
        p.call("export_profiles")
        with open(self.path("old.json")) as f:
            self.assertEqual(json.load(f)["app"], "Tintavo")
        self.assertEqual(sorted(os.listdir(self.folder)), ["old.json"])  # no partial file left
        p.dialog(os.path.join(self.folder, "missing", "new.json"))
        self.assertFails(p, "export_profiles", status=500)

    def test_imports_of_arrays_text_and_cancelled_dialogs(self):
        p = self.program
        with open(self.path("list.json"), "w") as f:
            json.dump([{"name": "x", "filters": {}}], f)
        p.dialog(self.path("list.json"))
        result = p.call("import_profiles")
        self.assertEqual((result["ok"], result["added"]), (True, 0))
        with open(self.path("notes.txt"), "w") as f:
            f.write("just some notes")
        p.dialog(self.path("notes.txt"))
        self.assertEqual(p.call("import_profiles"),
                         {"ok": False, "message": "That file could not be read as a preset."})
        self.assertRegex(p.log(), r"^import: .+\r\n$")
        p.dialog(cancel=True)
        self.assertEqual(p.call("import_profiles"), {"ok": False, "cancelled": True})
        self.assertEqual(p.call("export_profiles"), {"ok": False, "cancelled": True})
        self.assertEqual(sorted(os.listdir(self.folder)), ["list.json", "notes.txt"])

    def test_a_preset_without_filters_fails_with_its_sentence(self):
        p = self.program
        payload = json.dumps({"version": 1, "app": "Tintavo", "preset": {"name": "Empty"}})
        with open(self.path("empty.json"), "w") as f:
            f.write(payload)
        p.dialog(self.path("empty.json"))
        self.assertFails(p, "import_profiles", status=500,
                         message="That file does not contain a preset.")

    def test_profiles_are_made_and_deleted(self):
        p = self.program
        state = p.call("create_profile", "  Mine  ")
        profile = state["userProfiles"][0]
        self.assertEqual(profile["name"], "Mine")
        self.assertEqual(state["baselineId"], profile["id"])
        state = p.call("delete_profile", profile["id"])
        self.assertEqual((state["userProfiles"], state["baselineId"]), ([], "custom"))

    def test_previews_draw_what_the_engine_would(self):
        p = self.program
        matrix = p.call("preview_matrix", {"contrast": 1.5})
        self.assertEqual(len(matrix), 20)
        self.assertEqual(matrix[0], 1.5)
        self.assertEqual(matrix[16], -0.25)
        self.assertEqual(p.call("preview_matrix", None), [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,
                                                          0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0,
                                                          0.0, 0.0, 0.0, 0.0])
        url = p.call("preview_reticle", {"enabled": True, "style": "cross"}, False)
        self.assertTrue(url.startswith("data:image/png;base64,"))
        png = base64.b64decode(url.split(",", 1)[1])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[16:24], (180).to_bytes(4, "big") * 2)
        self.assertIsNone(p.call("preview_reticle", {"enabled": False}, False))
        self.assertIsNotNone(p.call("preview_reticle", {"enabled": False}, True))


if __name__ == "__main__":
    unittest.main()


class BadFiles(ProgramTest):
    """Files the program reads that a user, an editor or a crash may have spoiled."""

    PROFILE_FILE = '{"userProfiles": [{"id": "0a1b2c3d", "name": "\\u00c9t\\u00e9", "filters": {"hue": 12}}]}'

    def start_with_state(self, data):
        root = tempfile.mkdtemp(prefix="tintavo-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        folder = os.path.join(root, "appdata", "Tintavo")
        os.makedirs(folder)
        with open(os.path.join(folder, "state.json"), "wb") as f:
            f.write(data)
        return self.start(root=root), folder

    def kept(self, folder):
        return sorted(n for n in os.listdir(folder) if n.startswith("state.json.unreadable-"))

    def test_a_state_file_with_a_byte_order_mark_keeps_its_profiles(self):
        for name, data in [("utf-8", b"\xef\xbb\xbf" + self.PROFILE_FILE.encode()),
                           ("utf-16", self.PROFILE_FILE.encode("utf-16"))]:
            with self.subTest(name):
                p, folder = self.start_with_state(data)
                self.assertEqual([x["name"] for x in p.call("get_state")["userProfiles"]], ["Été"])
                self.assertNotIn("notice", p.call("poll"))
                self.assertEqual(p.close(), (200, 0))
                self.assertEqual(p.state()["userProfiles"][0]["id"], "0a1b2c3d")
                self.assertEqual(self.kept(folder), [])

    def test_an_unreadable_state_file_is_kept_aside_told_once_and_never_saved_over(self):
        first = b'{"userProfiles": [{"id": "a", "name": "Mine"}],}'
        p, folder = self.start_with_state(first)
        [kept] = self.kept(folder)
        self.assertRegex(kept, r"^state\.json\.unreadable-\d{4}-\d{2}-\d{2}$")
        self.assertEqual(p.call("poll")["notice"],
                         "Your settings file could not be read; it was kept as " + kept)
        self.assertNotIn("notice", p.call("poll"))
        self.assertEqual(p.call("get_state")["userProfiles"], [])
        p.call("create_profile", "New")
        self.assertEqual(p.close(), (200, 0))
        self.assertEqual(p.state()["userProfiles"][0]["name"], "New")
        with open(os.path.join(folder, kept), "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertIn("kept as " + kept, p.log())

        # A second spoiled file the same day gets a name of its own.
        second = b'{"filters": {"hue": NaN}}'
        with open(os.path.join(folder, "state.json"), "wb") as f:
            f.write(second)
        again = self.start(root=p.root)
        self.assertEqual(len(self.kept(folder)), 2)
        newer = [n for n in self.kept(folder) if n != kept][0]
        self.assertEqual(again.call("poll")["notice"],
                         "Your settings file could not be read; it was kept as " + newer)
        for name, data in [(kept, first), (newer, second)]:
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data)

    def test_nesting_past_the_limit_is_refused_by_every_reader(self):
        p = self.start(desktop=TWO_MONITORS)
        deep = "[" * 65 + "]" * 65
        status, _, _ = p.request("POST", "/api/get_state", deep)
        self.assertEqual(status, 400)
        status, _, _ = p.request("POST", "/sim/foreground", '{"title": ' + deep + "}", token=False)
        self.assertEqual(status, 400)
        folder = os.path.join(p.root, "files")
        os.makedirs(folder)
        too_deep = {"ok": False, "message": "That file is nested too deeply to be a preset or backup."}
        for name, text in [("preset.json", '{"preset": {"filters": {"x": ' + "[" * 4000000 + "}}}"),
                           ("backup.json", '{"userProfiles": [' + deep + "]}")]:
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
            p.dialog(os.path.join(folder, name))
            self.assertEqual(p.call("import_profiles"), too_deep)
        self.assertEqual(p.call("get_state")["userProfiles"], [])

    def test_nan_and_infinities_are_refused_and_never_saved(self):
        p = self.start(desktop=TWO_MONITORS)
        for value in ("nan", "inf", "-Infinity", "1e400"):
            self.assertFails(p, "set_filters", {"hue": value}, True, status=500,
                             message="The value of hue must be a number.")
            self.assertFails(p, "set_crosshair", {"size": value}, status=500,
                             message="The value of size must be a number.")
        matrix = p.call("preview_matrix", {})
        self.assertTrue(all(isinstance(v, (int, float)) for v in matrix))
        self.assertEqual(p.close(), (200, 0))
        self.assertEqual(p.state()["filters"]["hue"], 0.0)

    def test_a_megabyte_key_leaves_state_json_small(self):
        p = self.start(desktop=TWO_MONITORS)
        huge = "x" * 900_000  # just below the largest request the bridge takes
        for i in range(5):
            p.call("set_filters", {"k%d" % i: huge}, True)
            p.call("set_crosshair", {"k%d" % i: huge})
        self.assertFails(p, "set_hotkey", 120, huge, status=500,
                         message="The hotkey's label is too long.")
        self.assertFails(p, "set_settings", {"monitorId": huge}, status=500,
                         message="monitorId is too long.")
        self.assertEqual(p.close(), (200, 0))
        self.assertLess(os.path.getsize(p.state_path), 8192)
