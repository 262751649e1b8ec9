"""The update notice, the one-click update and the diagnostics report, driven from outside.

The program looks at the release feed named by feed-url.txt in its install folder
(LOCALAPPDATA/Programs/Tintavo); TINTAVO_UPDATE_CHECK_DELAY_MS shortens the wait before its
first look.
"""

import json
import os
import re
import shutil
import stat
import tempfile
import time
import unittest

from harness import PROGRAM, ROOT, ProgramTest, wait_until

NEWER = {"build": 8, "version": "1.0.8", "url": "tintavo-1.0.8.zip", "sha256": "ab" * 32,
         "notes": "Sharper trails.\n<b>Not markup</b>"}
CHECK_LOG = "update check: "

# Every probe line the report holds, in order (one "Monitor" line per monitor follows
# "Monitors").
PROBE_LINES = ["Tintavo", "Operating system", "DPI awareness", "Monitors", "NVIDIA driver",
               "Composition dispatcher queue", "Composition compositor",
               "Composition desktop window target", "Composition color-matrix effect",
               "Composition brush", "Capture exclusion", "Magnification", "WebView2 runtime",
               "Browser fallback", "Run entry", "App-data folder", "Install folder", "Log"]


def file_url(path):
    return "file://" + os.path.abspath(path)


def probe_names(report):
    names = []
    for line in report.splitlines():
        found = re.match(r"^(.+?): (OK|FAILED)( |$)", line)
        if found:
            names.append(found.group(1))
    return names


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class FeedTest(ProgramTest):
    """A program whose install folder names a feed folder of the test's making."""

    def start_with_feed(self, manifest=None, base=None, delay_ms=0, channel=None, env=None):
        root = tempfile.mkdtemp(prefix="tintavo-e2e-update-")
        self.addCleanup(shutil.rmtree, root, True)
        feed = os.path.join(root, "feed")
        os.makedirs(feed)
        if manifest is not None:
            with open(os.path.join(feed, "stable.json"), "w", encoding="utf-8") as f:
                f.write(manifest if isinstance(manifest, str) else json.dumps(manifest))
        install = os.path.join(root, "local", "Programs", "Tintavo")
        os.makedirs(install)
        with open(os.path.join(install, "feed-url.txt"), "w", encoding="utf-8") as f:
            f.write(base if base is not None else file_url(feed))
        if channel:
            with open(os.path.join(install, "channel.txt"), "w", encoding="utf-8") as f:
                f.write(channel)
        more = {"TINTAVO_UPDATE_CHECK_DELAY_MS": str(delay_ms)}
        more.update(env or {})
        program = self.start(root=root, env=more)
        program.feed = feed
        return program

    def check_lines(self, program):
        return [line for line in program.log().splitlines() if line.startswith(CHECK_LOG)]


class UpdateNoticeTest(FeedTest):
    def test_a_newer_build_appears_in_the_state_with_its_notes_as_given(self):
        program = self.start_with_feed(NEWER, delay_ms=200)
        self.assertIsNone(program.call("get_state")["update"], "nothing before the first look")
        found = wait_until(lambda: program.call("get_state")["update"], timeout=10)
        self.assertEqual(found, {"version": "1.0.8", "build": 8,
                                 "notes": "Sharper trails.\n<b>Not markup</b>"})
        self.assertNotIn("notice", program.call("poll"))
        self.assertEqual(self.check_lines(program), [])

    def test_no_update_for_an_equal_or_older_build_or_a_feed_that_cannot_be_used(self):
        cases = [
            ("equal build", dict(NEWER, build=7), None, None),
            ("older build", dict(NEWER, build=6), None, None),
            ("no checksum", {k: v for k, v in NEWER.items() if k != "sha256"}, None, None),
            ("http feed", NEWER, "http://127.0.0.1:9/feed", "the update feed must use https."),
            ("unreachable feed", None, None, "the update feed could not be read."),
        ]
        for name, manifest, base, logged in cases:
            with self.subTest(name):
                program = self.start_with_feed(manifest, base=base)
                if logged:
                    self.assertTrue(wait_until(lambda: self.check_lines(program), timeout=10))
                    self.assertEqual(self.check_lines(program), [CHECK_LOG + logged])
                else:
                    # The same set-up with a newer build answers within this time.
                    deadline = time.monotonic() + 1.5
                    while time.monotonic() < deadline:
                        self.assertIsNone(program.call("get_state")["update"])
                        time.sleep(0.1)
                    self.assertEqual(self.check_lines(program), [])
                self.assertIsNone(program.call("get_state")["update"])
                self.assertNotIn("notice", program.call("poll"), "the panel stays quiet")

    def test_a_channel_change_looks_again_at_once(self):
        program = self.start_with_feed(dict(NEWER, build=7), delay_ms=0)
        with open(os.path.join(program.feed, "beta.json"), "w", encoding="utf-8") as f:
            json.dump(dict(NEWER, build=9, version="1.1.0-beta"), f)
        time.sleep(0.5)
        self.assertIsNone(program.call("get_state")["update"])
        program.call("set_settings", {"updateChannel": "beta"})
        found = wait_until(lambda: program.call("get_state")["update"], timeout=10)
        self.assertEqual(found["version"], "1.1.0-beta")
        program.call("set_settings", {"updateChannel": "stable"})
        self.assertTrue(wait_until(lambda: program.call("get_state")["update"] is None, timeout=10))

    def test_a_manifest_of_50_mib_is_refused_without_being_read_into_memory(self):
        big_feed = tempfile.mkdtemp(prefix="tintavo-e2e-big-")
        self.addCleanup(shutil.rmtree, big_feed, True)
        with open(os.path.join(big_feed, "stable.json"), "w", encoding="utf-8") as f:
            f.write('{"build": 8, "version": "1.0.8", "url": "a.zip", "sha256": "' + "ab" * 32 +
                    '", "notes": "')
            chunk = "x" * (1 << 20)
            for _ in range(50):
                f.write(chunk)
            f.write('"}')
        program = self.start_with_feed(None, base=file_url(big_feed), delay_ms=1500)
        before = peak_memory_kib(program.proc.pid)
        self.assertTrue(wait_until(lambda: self.check_lines(program), timeout=15))
        self.assertEqual(self.check_lines(program),
                         [CHECK_LOG + "The update feed's answer is too large."])
        self.assertIsNone(program.call("get_state")["update"])
        grown_mib = (peak_memory_kib(program.proc.pid) - before) / 1024
        self.assertLess(grown_mib, 16, "nothing near the 50 MiB answer was ever held")


class UpdateNowTest(ProgramTest):
    """A copy of the program beside an updater that only writes down how it was started."""

    def program_copy(self, updater=True):
        folder = tempfile.mkdtemp(prefix="tintavo-e2e-app-", dir=os.path.join(ROOT, "build"))
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "tintavo")
        try:
            os.link(PROGRAM, program)
        except OSError:
            shutil.copy2(PROGRAM, program)
        os.symlink(os.path.join(os.path.dirname(PROGRAM), "_internal"),
                   os.path.join(folder, "_internal"))
        record = os.path.join(folder, "started.json")
        if updater:
            script = os.path.join(folder, "tintavo-update")
            with open(script, "w", encoding="utf-8") as f:
                f.write("#!/usr/bin/env python3\nimport json, os, sys\n"
                        f"json.dump({{'args': sys.argv[1:], 'parent': os.getppid()}}, "
                        f"open({record!r}, 'w'))\n")
            os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        return program, record

    def test_update_now_starts_the_updater_detached_with_its_progress_window(self):
        program_path, record = self.program_copy()
        program = self.start(command=[program_path, "--headless"])
        self.assertEqual(program.call("update_now"), {"ok": True})
        self.assertTrue(wait_until(lambda: os.path.exists(record) and os.path.getsize(record),
                                   timeout=10))
        with open(record, encoding="utf-8") as f:
            started = json.load(f)
        self.assertEqual(started["args"], ["--window"])
        self.assertNotEqual(started["parent"], program.proc.pid, "not a child left to us")
        self.assertIn("update: the updater was started.", program.log())
        self.assertIsNone(program.proc.poll(), "the program itself keeps running")

    def test_without_an_updater_beside_it_update_now_says_so(self):
        program_path, record = self.program_copy(updater=False)
        program = self.start(command=[program_path, "--headless"])
        self.assertFails(program, "update_now", status=500,
                         message="The updater is missing: tintavo-update should be beside Tintavo.")
        self.assertFalse(os.path.exists(record))


class DiagnosticsTest(ProgramTest):
    def assert_report(self, report):
        self.assertTrue(report.startswith("Tintavo diagnostics\n"), report)
        self.assertIn("Simulated desktop: the Linux build answers every probe from its simulation.",
                      report)
        names = [n for n in probe_names(report) if not n.startswith("Monitor ")]
        self.assertEqual(names, PROBE_LINES, report)
        self.assertRegex(report, r"\nTintavo: OK 1\.0\.7 \(build 7\)\n")
        self.assertRegex(report, r"\nOperating system: OK Windows 10, version 10\.0, build 19045 "
                                 r"\(simulated\)\n")
        self.assertIn("\nMonitor \\\\.\\DISPLAY1: OK current 1920x1080 at 144 Hz, primary; path: ",
                      report)
        for step in ("dispatcher queue", "compositor", "desktop window target",
                     "color-matrix effect", "brush"):
            self.assertIn(f"\nComposition {step}: OK\n", report)
        self.assertIn("\nNVIDIA driver: OK absent\n", report)
        self.assertIn("\nWebView2 runtime: FAILED absent", report)

    def test_diagnose_prints_every_probe_and_leaves(self):
        program = self.start(args=["--diagnose"], headless=False, wait_for_line=False)
        out, err = program.proc.communicate(timeout=30)
        self.assertEqual(program.proc.returncode, 0, err)
        self.assert_report(out)
        self.assertIn("\nBrowser fallback: OK not in use\n", out)
        self.assertIn("\nLog: OK none yet\n", out)
        self.assertFalse(os.path.exists(program.state_path), "it touches no settings")

    def test_the_bridge_gives_the_same_report_with_the_log_tail_and_no_user_file(self):
        program = self.start(desktop={"monitors": [
            {"device": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1920, "height": 1080, "hz": 144,
             "bits": 32, "primary": True, "dpi": 96,
             "modes": [[1920, 1080, [60, 144]]], "preferred": [1920, 1080, 60],
             "nvidia": {"id": 4096}}], "nvidia": True})
        # The first start's colour self-test has a probe window of its own: the report's
        # probe is judged once that one is over.
        self.assertTrue(wait_until(lambda: program.saved().get("colorProbeDone") is True))
        os.makedirs(os.path.dirname(program.log_path), exist_ok=True)
        with open(program.log_path, "a", encoding="utf-8", newline="") as f:
            for i in range(45):
                f.write(f"entry {i}\r\n")
            f.write("share: could not write '/home/player/Desktop/secret look.png'.\r\n")
            f.write(f"save: '{program.appdata}/Tintavo/state.json' kept.\r\n")
        report = program.call("diagnostics")
        self.assert_report(report.replace("\nNVIDIA driver: OK present, version 551.23 (r551_16)\n",
                                          "\nNVIDIA driver: OK absent\n"))
        self.assertIn("\nNVIDIA driver: OK present, version 551.23 (r551_16)\n", report)
        self.assertIn("\nBrowser fallback: OK not in use: the loopback bridge serves the panel\n",
                      report)
        self.assertIn("\nLog: OK the last 40 of 47 lines\n", report)
        self.assertNotIn("entry 6\n", report)
        self.assertIn("  | entry 7\n", report)
        self.assertIn("  | share: could not write '<file>'.\n", report)
        self.assertNotIn("secret", report)
        self.assertIn(f"  | save: '{program.appdata}/Tintavo/state.json' kept.\n", report)
        self.assertNotIn(program.token, report)
        # Nothing of the probe is left on the desktop.
        titles = [w["title"] for w in program.sim_state()["windows"]]
        self.assertNotIn("TintavoProbe", titles)

    def test_the_composition_probe_fails_where_and_as_the_engine_does(self):
        program = self.start(desktop={"compositor": False, "magnifier": False})
        program.call("set_options", True, True)
        program.call("set_filters", {"brightness": 0.3}, True)
        suffix = "; compatibility mode is unavailable too"
        status = wait_until(lambda: (lambda s: s if s.endswith(suffix) else None)(
            program.call("poll")["engineStatus"]), timeout=10)
        self.assertTrue(status, program.call("poll"))
        report = program.call("diagnostics")
        self.assertIn("\nComposition dispatcher queue: OK\n", report)
        self.assertIn("\nComposition compositor: FAILED " + status[:-len(suffix)] + "\n", report)
        self.assertIn("0x80040154", status)
        for step in ("desktop window target", "color-matrix effect", "brush"):
            self.assertIn(f"\nComposition {step}: FAILED not reached\n", report)
        self.assertIn("\nMagnification: FAILED absent: compatibility mode cannot work\n", report)

    def test_open_log_folder_shows_the_folder_of_the_log(self):
        opener = tempfile.mkdtemp(prefix="tintavo-e2e-opener-")
        self.addCleanup(shutil.rmtree, opener, True)
        record = os.path.join(opener, "opened.txt")
        script = os.path.join(opener, "xdg-open")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > {record}\n")
        os.chmod(script, 0o755)
        program = self.start(env={"PATH": opener + os.pathsep + os.environ.get("PATH", "")})
        self.assertEqual(program.call("open_log_folder"), {"ok": True})
        self.assertTrue(wait_until(lambda: os.path.exists(record), timeout=10))
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read(), os.path.dirname(program.log_path))


if __name__ == "__main__":
    unittest.main()
