"""The packaged Tintavo.exe under Wine, on the real (Wine) desktop, driven through its bridge.

One program runs for the whole class, in the order of the numbered tests: what the desktop
shows it, the Run entry it wrote, the colour layer Wine cannot carry (and compatibility mode,
which needs the Magnification API Wine lacks), the crosshair that follows the window in front, a second copy, the test endpoints a program on real windows does not have, the close that saves state.json, and --version.
Tintavo.exe is a GUI program: what it prints must still reach a pipe.
"""

import faulthandler
import glob
import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from harness import Program, wait_until

faulthandler.register(signal.SIGINT)  # the runner's time-out: where each thread stands

PACKAGE = os.environ["TINTAVO_WINE_PACKAGE"]
PROBE = os.environ["TINTAVO_WINE_PROBE"]
WINE_RUN = os.environ["TINTAVO_WINE_RUN"]
PREFIX = os.environ["TINTAVO_WINE_PREFIX"]
SCREEN_W, SCREEN_H = (int(v) for v in os.environ["TINTAVO_WINE_SCREEN"].split("x"))

PROGRAM = os.path.join(os.path.abspath(PACKAGE), "Tintavo.exe")
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RETICLE = 180
# The probe lines of the diagnostics report, in order (a "Monitor" line per monitor aside).
DIAGNOSTICS_PROBES = ["Tintavo", "Operating system", "DPI awareness", "Monitors", "NVIDIA driver",
                      "Composition dispatcher queue", "Composition compositor",
                      "Composition desktop window target", "Composition color-matrix effect",
                      "Composition brush", "Capture exclusion", "Magnification",
                      "WebView2 runtime", "Browser fallback", "Run entry", "App-data folder",
                      "Install folder", "Log"]


def windows_path(path):
    """The path as a program under Wine sees it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, timeout=60, **kwargs):
    return subprocess.run([WINE_RUN, "--prefix", PREFIX, *args], capture_output=True,
                          text=True, timeout=timeout, **kwargs)


def probe_windows():
    result = wine(PROBE, "windows")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def probe_tray():
    """The icon's owner window (0 when none) and how many icons Wine's notification area shows."""
    result = wine(PROBE, "tray")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def reticle():
    """The crosshair window while it is shown, else None."""
    for window in probe_windows()["windows"]:
        if window["class"] == "TintavoHost" and window["title"] == "TintavoReticle":
            return window if window["shown"] else None
    return None


def app_data_files(name):
    return glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "AppData", "Roaming",
                                  "Tintavo", name))


def snapshot(paths):
    out = {}
    for path in paths:
        with open(path, "rb") as f:
            out[path] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def settled_snapshot(tries=20):
    """The app-data files once the running copy has stopped writing them: a debounced save of
    the earlier edits may still be under way (its temporary file among them)."""
    last = None
    for _ in range(tries):
        try:
            now = snapshot(app_data_files("*"))
        except FileNotFoundError:  # a temporary file renamed away while being read
            now = None
        if now is not None and now == last:
            return now
        last = now
        time.sleep(1.0)
    raise AssertionError("the running copy kept writing its app-data files")


class WineProgram(unittest.TestCase):
    program = None
    game = None
    engine_error = None  # what the colour engine showed, for the diagnostics report

    @classmethod
    def setUpClass(cls):
        # The harness keeps a Linux program off any display; this one shares Wine's.
        cls.program = Program(command=[WINE_RUN, "--prefix", PREFIX, PROGRAM, "--headless"],
                              env={"DISPLAY": os.environ["DISPLAY"]}, line_timeout=120)

    @classmethod
    def tearDownClass(cls):
        if cls.game is not None:
            cls.game.stdin.close()
            try:
                cls.game.wait(20)
            except subprocess.TimeoutExpired:
                cls.game.kill()
        cls.program.cleanup()

    def test_1_the_monitor_list_is_wines_desktop(self):
        state = self.program.call("get_state")
        self.assertEqual(
            [(m["id"], m["primary"], m["x"], m["y"], m["width"], m["height"])
             for m in state["monitors"]],
            [("\\\\.\\DISPLAY1", True, 0, 0, SCREEN_W, SCREEN_H)])
        self.assertEqual(state["monitorId"], "\\\\.\\DISPLAY1")
        with open(os.path.join(PACKAGE, "version.json"), encoding="utf-8") as f:
            release = json.load(f)  # the built-in release, written from the same header
        self.assertEqual(state["versionLabel"], "Version " + release["version"])
        # Shell_NotifyIconW took the icon: Wine's notification area shows it.
        tray = wait_until(lambda: (lambda t: t if t["owner"] and t["icons"] == 1 else None)(
            probe_tray()), timeout=20, step=0.5)
        self.assertTrue(tray, probe_tray())

    def test_2_the_run_entry_names_the_program_with_background(self):
        result = wine("reg", "query", RUN_KEY, "/v", "Tintavo")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = [line.split("REG_SZ", 1)[1].strip() for line in result.stdout.splitlines()
                  if "REG_SZ" in line]
        self.assertEqual(values, ['"' + windows_path(PROGRAM) + '" --background'])

    def test_3_the_colour_layer_fails_and_says_compatibility_mode_is_unavailable(self):
        self.program.call("set_options", True, True)
        self.program.call("set_filters", {"brightness": 0.3}, True)
        status = wait_until(
            lambda: (lambda s: s if s.startswith("Color engine error: ") else None)(
                self.program.call("poll")["engineStatus"]), timeout=20, step=0.2)
        self.assertTrue(status, self.program.call("poll"))
        # The layer's own failure, then that the fallback cannot start either.
        self.assertTrue(status.endswith("; compatibility mode is unavailable too"), status)
        type(self).engine_error = status[:-len("; compatibility mode is unavailable too")]
        self.assertGreater(len(status), len("Color engine error: ") +
                           len("; compatibility mode is unavailable too"))
        state = self.program.call("get_state")
        self.assertEqual((state["colorMethod"], state["colorMethodInUse"]), ("monitor", "screen"))
        self.assertIsNone(self.program.proc.poll())  # no crash; the crosshair test follows

    def test_4_the_crosshair_appears_and_follows_the_window_in_front(self):
        self.program.call("set_options", True, True)
        self.program.call("set_crosshair", {"enabled": True})
        # Nothing large in front: the centre of the primary screen.
        shown = wait_until(reticle, timeout=30, step=0.5)
        self.assertTrue(shown, probe_windows())
        self.assertEqual((shown["width"], shown["height"]), (RETICLE, RETICLE))
        self.assertTrue(shown["topmost"])
        self.assertEqual((shown["x"] + RETICLE // 2, shown["y"] + RETICLE // 2),
                         (SCREEN_W // 2, SCREEN_H // 2))

        game = subprocess.Popen([WINE_RUN, "--prefix", PREFIX, PROBE, "game", "100", "120",
                                 "900", "600"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        type(self).game = game
        lines = []
        reader = threading.Thread(target=lambda: lines.append(game.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(60)
        line = lines[0] if lines else ""
        self.assertTrue(line.startswith("ready "), (line, probe_windows()))
        game_hwnd = int(line.split()[1])
        windows = wait_until(lambda: (lambda w: w if w["foreground"] == game_hwnd else None)(
            probe_windows()), timeout=20, step=0.5)
        self.assertTrue(windows, "the game window never came to the front")
        centre = (100 + 900 // 2, 120 + 600 // 2)
        moved = wait_until(lambda: (lambda r: r if r and (r["x"] + RETICLE // 2,
                                                          r["y"] + RETICLE // 2) == centre
                                    else None)(reticle()), timeout=20, step=0.5)
        self.assertTrue(moved, (centre, probe_windows()))

    def test_5_a_second_copy_says_so_and_touches_nothing(self):
        before = settled_snapshot()
        second = wine(PROGRAM, "--headless", timeout=90)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout.replace("\r\n", "\n"), "Tintavo is already running.\n")
        self.assertEqual(snapshot(app_data_files("*")), before)
        self.assertIsNone(self.program.proc.poll())

    def test_6_the_simulated_desktops_endpoints_are_not_served(self):
        # Nothing from outside may queue a dialog's answer or claim a window or key: every file
        # dialog of this headless program counts as cancelled.
        for method, path, body in (("POST", "/sim/dialog", {"path": "C:\\a.png"}),
                                   ("GET", "/sim/state", None),
                                   ("POST", "/sim/foreground", {"panel": True}),
                                   ("POST", "/sim/key", {"vk": 120, "down": True}),
                                   ("POST", "/sim/monitors", {"monitors": []}),
                                   ("POST", "/sim/tray", {"item": "Quit Tintavo"})):
            for token in (False, True):
                status, _, _ = self.program.request(method, path, body, token=token)
                self.assertEqual(status, 404, (method, path, token))
        self.assertEqual(self.program.call("export_profiles"), {"ok": False, "cancelled": True})
        self.assertIsNone(self.program.proc.poll())

    def test_7_closing_saves_state_in_the_prefix_app_data(self):
        status, code = self.program.close(timeout=60)
        self.assertEqual((status, code), (200, 0))
        saved = app_data_files("state.json")
        self.assertEqual(len(saved), 1, saved)
        with open(saved[0], "rb") as f:
            raw = f.read()
        self.assertIn(b"\r\n", raw)
        state = json.loads(raw)
        self.assertEqual(state["monitorId"], "\\\\.\\DISPLAY1")
        self.assertTrue(state["engineEnabled"])
        self.assertEqual(state["filters"]["brightness"], 0.3)
        self.assertTrue(state["crosshair"]["enabled"])
        self.assertEqual(probe_tray(), {"owner": 0, "icons": 0})  # no icon left behind

    def test_8_version_prints_the_release_through_a_pipe(self):
        with open(os.path.join(PACKAGE, "version.json"), encoding="utf-8") as f:
            release = json.load(f)
        result = wine(PROGRAM, "--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.replace("\r\n", "\n"),
                         f"Tintavo {release['version']} (build {release['build']})\n")

    def test_9_diagnose_reports_every_probe_and_the_engines_own_failure(self):
        # The report's own limit per probe keeps the whole run inside these 10 s.
        result = wine(PROGRAM, "--diagnose", timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = result.stdout.replace("\r\n", "\n")
        self.assertTrue(report.startswith("Tintavo diagnostics\n"), report)
        self.assertNotIn("Simulated desktop", report)
        names = []
        for line in report.splitlines():
            found = re.match(r"^(.+?): (OK|FAILED)( |$)", line)
            if found and not found.group(1).startswith("Monitor "):
                names.append(found.group(1))
        self.assertEqual(names, DIAGNOSTICS_PROBES, report)
        self.assertRegex(report, r"\nOperating system: OK Windows [^\n]*, under Wine [^\n]+\n")
        self.assertRegex(report, r"\nMonitor \\\\\.\\DISPLAY1: OK current %dx%d at " % (SCREEN_W, SCREEN_H))
        composition = [line for line in report.splitlines() if line.startswith("Composition ")]
        self.assertIsNotNone(self.engine_error, "the engine's failure was seen first")
        engines = [line for line in composition if line.endswith(": FAILED " + self.engine_error)]
        self.assertEqual(len(engines), 1, (composition, self.engine_error))
        # The compositor's own activation fails as a class Wine does not have.
        self.assertRegex(report, r"\nComposition compositor: FAILED [^\n]*\(0x80040154\)\n")
        self.assertRegex(report, r"\nWebView2 runtime: FAILED absent")
        self.assertIn("\nBrowser fallback: OK in use\n", report)


class WineStartAtLogin(unittest.TestCase):
    """A start at login without the web view's runtime (Wine has none): the page is served on
    the loopback address but not opened, and only the icon shows; its menu ends the program."""

    def test_the_icon_is_all_that_opens_and_quit_tintavo_ends_the_program(self):
        program = Program(command=[WINE_RUN, "--prefix", PREFIX, PROGRAM, "--background"],
                          env={"DISPLAY": os.environ["DISPLAY"]}, line_timeout=120)
        self.addCleanup(program.cleanup)
        tray = wait_until(lambda: (lambda t: t if t["owner"] and t["icons"] == 1 else None)(
            probe_tray()), timeout=30, step=0.5)
        self.assertTrue(tray, probe_tray())
        panel = [w for w in probe_windows()["windows"]
                 if w["class"] == "TintavoPanel" and w["title"] == "Tintavo"]
        self.assertEqual(len(panel), 1, panel)
        self.assertFalse(panel[0]["shown"])
        program.call("set_settings", {"closeToTray": True})
        # The close button now leaves the program running beside its icon.
        self.assertEqual(program.call_raw("close"), (200, None))
        time.sleep(1.0)
        self.assertIsNone(program.proc.poll())
        chosen = wine(PROBE, "tray-last-item")
        self.assertEqual((chosen.returncode, chosen.stdout.strip()), (0, "chosen"),
                         chosen.stderr)
        self.assertEqual(program.proc.wait(60), 0)
        self.assertEqual(probe_tray(), {"owner": 0, "icons": 0})
        saved = app_data_files("state.json")
        self.assertEqual(len(saved), 1, saved)
        with open(saved[0], "rb") as f:
            self.assertTrue(json.loads(f.read())["closeToTray"])


if __name__ == "__main__":
    unittest.main()
