"""Start-up and shutdown: one copy per user, the display restore, the window, the close."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import PRIMARY, PROGRAM, Program, ProgramTest, TWO_MONITORS, wait_until

# The primary monitor left at 1440x1080 by an earlier run.
STRETCHED = json.loads(json.dumps(TWO_MONITORS))
STRETCHED["monitors"][0].update({"width": 1440, "height": 1080})

STRETCHED_STATE = {
    "monitorId": PRIMARY,
    "quickresNative": {"device": PRIMARY, "width": 1920, "height": 1080, "hz": 144, "bits": 32},
    "quickresActive": "1440x1080",
}


def snapshot(folder):
    """Every file below a folder with its content and modification time."""
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            if not os.path.isfile(path):
                continue  # the first copy's socket
            with open(path, "rb") as f:
                out[path] = (f.read(), os.stat(path).st_mtime_ns)
    return out


class SingleInstance(ProgramTest):
    def test_a_second_copy_wakes_the_first_and_changes_no_file(self):
        first = self.start(desktop=TWO_MONITORS)
        # The panel is brought forward once it has shown, which can follow the bridge's line;
        # a minimise before that would be undone by it.
        self.assertTrue(wait_until(
            lambda: first.sim_state()["foreground"] == first.panel()["hwnd"] != 0))
        first.call("set_filters", {"brightness": 0.1}, False)
        first.call("minimize")
        # Both land asynchronously; a loaded machine can take longer than the debounce.
        self.assertTrue(wait_until(
            lambda: first.saved().get("filters", {}).get("brightness") == 0.1))
        self.assertTrue(wait_until(lambda: not first.panel()["shown"]))
        # An earlier save may have carried the edit before the debounced one: wait until the
        # file has stayed as it is for longer than the debounce.
        stamp, quiet_since = first.state_stamp(), time.monotonic()
        while time.monotonic() - quiet_since < 1.0:
            time.sleep(0.05)
            if first.state_stamp() != stamp:
                stamp, quiet_since = first.state_stamp(), time.monotonic()
        before = snapshot(first.root)
        second = subprocess.run([PROGRAM, "--headless"], env=first.env, capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, "Tintavo is already running.\n")
        self.assertEqual(snapshot(first.root), before)
        # Restored and brought to the front, two steps the second copy does not wait for.
        self.assertTrue(wait_until(lambda: first.panel()["shown"] and
                                   first.sim_state()["foreground"] == first.panel()["hwnd"],
                                   timeout=3))
        panel = first.panel()
        self.assertTrue(panel["shown"])
        self.assertEqual(first.sim_state()["foreground"], panel["hwnd"])

    def test_a_second_copy_wakes_the_panel_and_not_a_folder_window_of_the_same_title(self):
        first = self.start(desktop=TWO_MONITORS)
        # Explorer showing the install folder, in front of the panel.
        first.sim("foreground", {"title": "Tintavo", "class": "CabinetWClass",
                                 "process": "explorer.exe", "x": 0, "y": 0, "width": 800,
                                 "height": 600})
        before = first.sim_state()
        explorer = next(w for w in before["windows"] if w["class"] == "CabinetWClass")
        self.assertEqual(before["foreground"], explorer["hwnd"])
        second = subprocess.run([PROGRAM, "--headless"], env=first.env, capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, "Tintavo is already running.\n")
        after = first.sim_state()
        self.assertEqual(after["foreground"], first.panel()["hwnd"])
        self.assertIn(explorer, after["windows"])  # neither moved, shown nor hidden

    def test_version_prints_the_installed_release_and_touches_nothing(self):
        program = Program(wait_for_line=False, args=["--version"])
        self.addCleanup(program.cleanup)
        out, _ = program.proc.communicate(timeout=20)
        self.assertEqual((program.proc.returncode, out), (0, "Tintavo 1.0.7 (build 7)\n"))
        self.assertEqual(snapshot(program.root), {})


class DisplayRestore(ProgramTest):
    def width(self, program):
        return program.sim_state()["monitors"][0]["width"]

    def test_a_stretched_monitor_left_behind_is_restored_and_the_pair_saved(self):
        for keep in (None, "true", "yes", "0"):
            with self.subTest(keep=keep):
                env = {"TINTAVO_KEEP_DISPLAY": keep} if keep else {}
                p = self.start(desktop=STRETCHED, state=STRETCHED_STATE, env=env)
                self.assertEqual(self.width(p), 1920)
                state = p.state()
                self.assertEqual((state["quickresNative"], state["quickresActive"]),
                                 (None, "native"))
                p.cleanup()

    def test_keep_display_1_leaves_it_and_the_stored_pair(self):
        p = self.start(desktop=STRETCHED, state=STRETCHED_STATE, env={"TINTAVO_KEEP_DISPLAY": "1"})
        self.assertEqual(self.width(p), 1440)
        state = p.call("get_state")
        self.assertEqual(state["quickresActive"], "1440x1080")
        # Closing restores the monitor's own mode.
        self.assertEqual(p.close(), (200, 0))
        self.assertEqual(p.state()["quickresActive"], "native")

    def test_a_native_record_that_does_not_read_counts_as_none(self):
        state = dict(STRETCHED_STATE)
        state["quickresNative"] = {"device": PRIMARY, "width": "wide", "height": 1080}
        p = self.start(desktop=STRETCHED, state=state)
        self.assertEqual(self.width(p), 1440)  # nothing to restore it to
        self.assertIsNone(p.state()["quickresNative"])
        self.assertEqual(p.close(), (200, 0))


class Window(ProgramTest):
    def test_the_panel_opens_centred_in_front_and_its_corner_is_kept_on_close(self):
        p = self.start(desktop=TWO_MONITORS)
        panel = p.panel()
        self.assertEqual((panel["x"], panel["y"], panel["width"], panel["height"]),
                         ((1920 - 940) // 2, (1080 - 590) // 2, 940, 590))
        self.assertEqual(panel["title"], "Tintavo")
        self.assertEqual(p.sim_state()["foreground"], panel["hwnd"])
        status, code = p.close()
        self.assertEqual((status, code), (200, 0))
        self.assertEqual(p.state()["window"], {"x": 490, "y": 245, "width": 940, "height": 590})
        self.assertEqual(p.proc.stdout.read(), "")

    def test_a_position_left_on_a_removed_monitor_is_rescued(self):
        # The shown handler moves the window after the bridge already answers.
        def corner(program):
            panel = program.panel()
            return (panel["x"], panel["y"]) if panel else None

        p = self.start(desktop=TWO_MONITORS, state={"window": {"x": -3000, "y": 100}})
        wait_until(lambda: corner(p) == (490, 245))
        self.assertEqual(corner(p), (490, 245))
        p2 = self.start(desktop=TWO_MONITORS, state={"window": {"x": 2000, "y": 100}})
        wait_until(lambda: corner(p2) == (2000, 100))
        self.assertEqual(corner(p2), (2000, 100))  # on the second monitor

    def test_background_starts_minimised(self):
        p = self.start(desktop=TWO_MONITORS, args=["--background"])
        # Put away by the window's first work, which runs on the loop after the bridge line.
        panel = wait_until(lambda: (lambda w: w if not w["shown"] else None)(p.panel()),
                           timeout=3) or p.panel()
        self.assertFalse(panel["shown"])
        self.assertNotEqual(p.sim_state()["foreground"], panel["hwnd"])
        p2 = self.start(desktop=TWO_MONITORS, args=["--from-loader"])
        self.assertTrue(p2.panel()["shown"])

    def test_sigterm_and_sigint_close_through_the_closing_handler(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                p = self.start(desktop=STRETCHED, state=STRETCHED_STATE,
                               env={"TINTAVO_KEEP_DISPLAY": "1"})
                p.call("set_filters", {"sharpen": 0.5}, False)  # a save pending
                self.assertEqual(p.terminate(sig), 0)
                state = p.state()
                self.assertEqual(state["filters"]["sharpen"], 0.5)
                self.assertEqual(state["window"]["width"], 940)
                self.assertEqual(state["quickresActive"], "native")
                p.cleanup()

    def test_the_run_entry_names_this_program(self):
        p = self.start(desktop=TWO_MONITORS)
        self.assertEqual(p.sim_state()["run"],
                         {"Tintavo": '"' + os.path.realpath(PROGRAM) + '" --background'})
        off = self.start(desktop=TWO_MONITORS, state={"startWithWindows": False})
        self.assertEqual(off.sim_state()["run"], {})

    def test_an_unreadable_desktop_file_ends_the_start_with_a_report(self):
        root = os.path.join(self.start(desktop=TWO_MONITORS).root, "second")
        os.makedirs(root)
        bad = os.path.join(root, "bad.json")
        with open(bad, "w") as f:
            f.write("{nonsense")
        program = Program(root=root, env={"TINTAVO_SIM_DESKTOP": bad}, wait_for_line=False)
        self.addCleanup(program.cleanup)
        self.assertEqual(program.proc.wait(20), 1)
        log = program.log()
        self.assertTrue(log.startswith("Tintavo stopped because of an error.\r\n"), log)
        self.assertIn("bad.json", log)
        self.assertTrue(log.endswith("\r\n"))


if __name__ == "__main__":
    unittest.main()
