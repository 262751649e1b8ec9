"""Many overlapping calls while the engine runs. Sixteen threads race the bridge with live
controls, previews, profile adds and deletes, settings, the hotkey and poll: no update is lost,
one save follows the burst, state.json parses and matches the state. Closing while they call
ends cleanly and keeps every change the bridge acknowledged; overlapping resolution switches
keep the monitor's own mode. A steady stream of edits reaches the disk while it lasts. Against a
sanitizer build (TINTAVO_BIN, scripts/race) every test also fails on any sanitizer report."""

import concurrent.futures
import os
import random
import signal
import threading
import time
import unittest

from harness import CallFailed, PRIMARY, ProgramTest, TWO_MONITORS, wait_until

THREADS = 16
ROUNDS = int(os.environ.get("TINTAVO_RACE_ROUNDS", "24"))
SEED = int(os.environ.get("TINTAVO_RACE_SEED", "1218"))
# The engine's filter keys, one writer each; the other writers own a crosshair key.
FILTER_KEYS = ["brightness", "contrast", "saturation", "hue", "night", "visibilitySaturation",
               "shadowLift", "colorPop", "sharpen", "motionBlur"]
CROSSHAIR_KEYS = ["size", "thickness", "gap", "opacity", "color", "style"]
HOTKEY = 120
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer")
# What the saved file and the page's state record share (the record names the primary monitor
# where the Store keeps an empty choice).
SHARED_KEYS = ["filters", "baseline", "baselineId", "userProfiles", "crosshair", "autoApply",
               "engineEnabled", "hotkey", "startWithWindows", "applyWithGame"]


def filter_value(thread, i):
    return round(0.01 * (i + 1) + 0.001 * thread, 4)


def crosshair_value(key, thread, i):
    if key == "color":
        return "#%02x%02x57" % (i * 9 % 256, thread * 13 % 256)
    if key == "style":
        return ["cross", "dot", "circle", "crossdot", "t", "chevron"][(i + thread) % 6]
    if key == "opacity":
        return round(0.5 + 0.02 * i, 4)
    return 2 + i % 9 + thread % 3


def settled(p, quiet=0.6):
    """True once state.json has not changed for `quiet` seconds (past any pending save)."""
    stamp = p.state_stamp()
    time.sleep(quiet)
    return p.state_stamp() == stamp


class Overlapping(ProgramTest):
    def start_drained(self):
        """The program, with its standard error read as it comes (a sanitizer can say a lot)."""
        p = self.start(desktop=TWO_MONITORS)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(p.proc.stderr.read()), daemon=True)
        reader.start()
        return p, errors, reader

    def test_sixteen_threads_lose_no_update_and_end_in_one_whole_save(self):
        p, errors, reader = self.start_drained()
        p.call("set_hotkey", HOTKEY, "F9")
        p.call("set_crosshair", {"enabled": True})
        stop_keys = threading.Event()

        def press_keys():
            # Hotkey presses make poll flip the engine and save at once, racing the rest.
            while not stop_keys.is_set():
                p.sim("key", {"vk": HOTKEY, "down": True})
                time.sleep(0.06)
                p.sim("key", {"vk": HOTKEY, "down": False})
                time.sleep(0.1)

        def writer(thread):
            rng = random.Random(SEED * 100 + thread)
            own = "race%d" % thread
            key = FILTER_KEYS[thread] if thread < len(FILTER_KEYS) else None
            cross = None if key else CROSSHAIR_KEYS[thread - len(FILTER_KEYS)]
            kept, last_filter, last_cross = [], {}, {}
            for i in range(ROUNDS):
                edit = {own: i}
                if key:
                    edit[key] = filter_value(thread, i)
                last_filter.update(edit)
                if rng.random() < 0.15:
                    p.call("remember_baseline", "", edit)
                else:
                    p.call("set_filters", edit, rng.random() < 0.3)
                if cross:
                    last_cross[cross] = crosshair_value(cross, thread, i)
                    p.call("set_crosshair", {cross: last_cross[cross]})
                kind = rng.randrange(9)
                if kind == 0:
                    name = "r%d-%d" % (thread, i)
                    state = p.call("create_profile", name)
                    ids = [x["id"] for x in state["userProfiles"] if x["name"] == name]
                    self.assertEqual(len(ids), 1, name)
                    if i % 2:
                        p.call("delete_profile", ids[0])
                    else:
                        kept.append(name)
                elif kind == 1:
                    p.call("get_state")
                elif kind == 2:
                    p.call("set_options", True, True)
                elif kind == 3:
                    p.call("set_settings", {"applyWithGame": False, "startWithWindows": True})
                elif kind == 4:
                    p.call("apply_now")
                elif kind == 5:
                    p.call("note_identity", "summer")
                elif kind == 6:
                    p.call("preview_matrix", edit)
                else:
                    p.call("poll")
            # Every writer makes at least one profile that stays.
            name = "r%d-last" % thread
            p.call("create_profile", name)
            kept.append(name)
            p.call("poll")
            return last_filter, last_cross, kept

        keys = threading.Thread(target=press_keys, daemon=True)
        keys.start()
        with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
            futures = [pool.submit(writer, t) for t in range(THREADS)]
            results = [f.result(timeout=600) for f in futures]
        stop_keys.set()
        keys.join(5)

        # A press still unread would flip the engine later: read it, and let the saves settle.
        p.call("set_hotkey", 0, "")
        p.call("poll")
        self.assertTrue(wait_until(lambda: settled(p), timeout=5))

        # A last burst from every thread at once ends in one debounced save, and nothing after.
        stamp = p.state_stamp()
        with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
            list(pool.map(lambda t: p.call("set_filters", {"race%d" % t: ROUNDS}, False),
                          range(THREADS)))
        final = p.call("set_options", True, True)
        changes, last = 0, stamp
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            now = p.state_stamp()
            if now != last:
                changes, last = changes + 1, now
            time.sleep(0.001)
        self.assertEqual(changes, 1, "saves after the last burst")

        filters, crosshair, profiles = {}, {}, []
        for last_filter, last_cross, kept in results:
            filters.update(last_filter)
            crosshair.update(last_cross)
            profiles.extend(kept)
        filters.update({"race%d" % t: ROUNDS for t in range(THREADS)})
        state = p.call("get_state")
        self.assertEqual(state, final | {"engineStatus": state["engineStatus"]})
        for key, value in filters.items():
            self.assertEqual(state["filters"].get(key), value, key)
        for key, value in crosshair.items():
            self.assertEqual(state["crosshair"].get(key), value, key)
        self.assertTrue(state["crosshair"]["enabled"])
        self.assertEqual(sorted(x["name"] for x in state["userProfiles"]), sorted(profiles))
        self.assertEqual(len({x["id"] for x in state["userProfiles"]}), len(profiles))
        self.assertEqual(state["hotkey"], {"vk": 0, "label": ""})
        self.assertTrue(state["autoApply"] and state["engineEnabled"])
        self.assertFalse(state["applyWithGame"])
        self.assertTrue(state["startWithWindows"])

        saved = p.state()
        for key in SHARED_KEYS:
            self.assertEqual(saved[key], state[key], key)

        # The engine runs with the last push, and that push carried every writer's value.
        self.assertFalse(state["engineStatus"].startswith("Color engine error"), state)
        expected = p.call("preview_matrix", state["filters"])

        def shows_expected():
            matrix = p.sim_state()["colorLayer"]["matrix"]
            return matrix is not None and all(abs(a - b) < 1e-4 for a, b in zip(matrix, expected))
        self.assertTrue(wait_until(shows_expected, timeout=5))

        ended = p.close(timeout=60)
        reader.join(30)
        report = "".join(errors)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, report, report[-6000:])
        self.assertEqual(ended, (200, 0), report[-2000:])
        closed = p.state()
        for key in SHARED_KEYS:
            self.assertEqual(closed[key], state[key], key)
        self.assertIn("window", closed)

    def test_closing_while_sixteen_threads_call_ends_cleanly_with_a_whole_state_file(self):
        p, errors, reader = self.start_drained()
        p.call("set_crosshair", {"enabled": True})
        closing = threading.Event()
        answered = []
        made = []  # profiles whose call returned: each save is synchronous, so each is on disk

        def caller(thread):
            rng = random.Random(SEED * 1000 + thread)
            count = 0
            while True:
                try:
                    if rng.random() < 0.2:
                        p.call("create_profile", "c%d-%d" % (thread, count))
                        made.append("c%d-%d" % (thread, count))
                    elif rng.random() < 0.5:
                        p.call("set_filters", {"race%d" % thread: count}, True)
                    else:
                        p.call("poll")
                except (OSError, CallFailed):
                    if closing.is_set():
                        break  # the bridge has gone, or went while the call was answered
                    raise
                count += 1
            answered.append(count)

        workers = [threading.Thread(target=caller, args=(t,), daemon=True) for t in range(THREADS)]
        for w in workers:
            w.start()
        time.sleep(1.0)
        closing.set()
        ended = p.close(timeout=60)
        for w in workers:
            w.join(30)
        reader.join(30)
        report = "".join(errors)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, report, report[-6000:])
        self.assertEqual(ended, (200, 0), report[-2000:])
        self.assertEqual(len(answered), THREADS)
        saved = p.state()  # parses: one whole save
        self.assertTrue(saved["crosshair"]["enabled"])
        self.assertGreater(len(made), 0)
        self.assertLessEqual(set(made), {x["name"] for x in saved["userProfiles"]})
        self.assertIn("window", saved)

    def test_every_edit_acknowledged_before_the_program_ends_is_saved(self):
        p, errors, reader = self.start_drained()
        acked = [0] * THREADS    # the last value of each thread's key whose call returned 200
        refusals = []
        closing = threading.Event()

        def editor(thread):
            count = 0
            while True:
                count += 1
                try:
                    status, value = p.call_raw("set_filters", {"ack%d" % thread: count}, False)
                except OSError:
                    if closing.is_set():
                        return  # the bridge has gone
                    continue  # a full listen queue; the value is sent again, one higher
                if status != 200:
                    refusals.append((status, value))
                    return
                acked[thread] = count

        workers = [threading.Thread(target=editor, args=(t,), daemon=True)
                   for t in range(THREADS)]
        for w in workers:
            w.start()
        time.sleep(1.0)
        closing.set()
        ended = p.close(timeout=60)
        for w in workers:
            w.join(30)
        reader.join(30)
        report = "".join(errors)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, report, report[-6000:])
        self.assertEqual(ended, (200, 0), report[-2000:])
        saved = p.state()["filters"]
        for thread in range(THREADS):
            # A call answered but not read (the bridge went) may have been saved as well.
            self.assertGreaterEqual(saved.get("ack%d" % thread, 0), acked[thread], thread)
        self.assertGreater(sum(acked), THREADS)
        # The calls that came while the program closed were told so. Whether any came in that
        # window of a few milliseconds is the scheduler's choice on a loaded machine; the Api's
        # own tests hold the refusal itself.
        for status, value in refusals:
            self.assertEqual((status, value), (500, {"error": "Tintavo is closing."}))

    def test_overlapping_resolution_switches_keep_the_monitors_own_mode(self):
        p, errors, reader = self.start_drained()
        modes = ["1440x1080", "1280x960", "1024x768", "native"] * 3

        def width():
            return [m for m in p.sim_state()["monitors"] if m["device"] == PRIMARY][0]["width"]

        for round_ in range(12):
            random.Random(SEED + round_).shuffle(modes)
            with concurrent.futures.ThreadPoolExecutor(len(modes)) as pool:
                list(pool.map(lambda m: p.call("apply_resolution", m), modes))
            saved = p.state()
            if saved["quickresActive"] != "native":
                # The own mode kept for the way back is the real one, not another stretch.
                self.assertEqual(saved["quickresNative"]["width"], 1920, (round_, saved))
            state = p.call("apply_resolution", "native")
            self.assertEqual((state["ok"], state["quickresActive"]), (True, "native"))
            self.assertEqual(width(), 1920, "round %d left the monitor stretched" % round_)
        ended = p.close(timeout=60)
        reader.join(30)
        report = "".join(errors)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, report, report[-6000:])
        self.assertEqual(ended, (200, 0), report[-2000:])


class SteadyEdits(ProgramTest):
    def test_an_edit_every_100_ms_reaches_the_disk_within_2_seconds(self):
        p = self.start()
        sent = {}  # edit -> when its call was sent
        end = time.monotonic() + 5.0
        edit = 0
        while time.monotonic() < end:
            edit += 1
            sent[edit] = time.monotonic()
            p.call("set_filters", {"stream": edit}, False)
            time.sleep(0.1)
        killed_at = time.monotonic()
        p.terminate(signal.SIGKILL)
        saved = p.saved().get("filters", {}).get("stream")
        self.assertIsNotNone(saved, "nothing of the stream was saved")
        # Saved at most 2 s after the first unsaved edit; the rest is the slack of a busy machine.
        self.assertGreater(sent[saved], killed_at - 2.5, (saved, edit))


if __name__ == "__main__":
    unittest.main()
