"""Game bindings from outside: the look and the stretched mode of the game in front."""

import json
import time
import unittest

from harness import PRIMARY, ProgramTest, TWO_MONITORS, Program, wait_until

# A full-screen game window on the primary monitor, of a process the test names.
def game(process, pid, title="Game"):
    return {"title": title, "process": "C:\\Games\\" + process, "pid": pid,
            "x": 0, "y": 0, "width": 1920, "height": 1080}


EXPLORER = {"title": "Desktop", "process": "C:\\Windows\\explorer.exe", "pid": 40,
            "x": 0, "y": 0, "width": 1920, "height": 1080}

# The engine shows the look on its next pass (250 ms at most while the colour is hidden); the
# wait is longer so a busy machine does not fail the test.
PASS = 3


def panel_in_front(program):
    state = program.sim_state()
    return any(w["title"] == "Tintavo" and w["hwnd"] == state["foreground"]
               for w in state["windows"])


class GameTest(ProgramTest):
    def start(self, **kwargs):
        program = super().start(**kwargs)
        # The panel comes to the front as the program starts, which can be after the bridge is
        # up: a game brought forward before that would lose its place to it.
        self.assertTrue(wait_until(lambda: panel_in_front(program)))
        return program


class GameLooks(GameTest):
    def setUp(self):
        self.p = self.start(desktop=TWO_MONITORS)

    def matrix(self):
        return self.p.sim_state()["colorLayer"]["matrix"]

    def shows(self, filters):
        expected = self.p.call("preview_matrix", filters)
        def same():
            m = self.matrix()
            return m is not None and all(abs(a - b) < 1e-4 for a, b in zip(m, expected))
        return wait_until(same, timeout=PASS)

    def summer(self, state):
        return next(look for look in state["builtins"] if look["id"] == "summer")["filters"]

    def test_the_bound_game_in_front_shows_its_look_and_the_current_look_stays(self):
        p = self.p
        state = p.call("set_game", "cs2.exe", "summer", None)
        self.assertEqual(state["games"], [{"process": "cs2.exe", "look": "summer", "mode": None}])
        self.assertEqual(p.saved()["games"], state["games"])  # saved at once
        current = {"brightness": 0.1}
        p.call("set_filters", current, True)

        p.sim("foreground", game("cs2.exe", 100))
        self.assertTrue(self.shows(self.summer(state)))
        self.assertTrue(wait_until(
            lambda: p.call("poll")["engineStatus"] == "On Display 1 \u00b7 Summer for cs2.exe",
            timeout=PASS))
        state = p.call("get_state")
        self.assertEqual(state["baselineId"], "custom")
        self.assertEqual(state["filters"]["brightness"], 0.1)
        self.assertEqual(state["activeGame"],
                         {"process": "cs2.exe", "look": "summer", "mode": None})
        self.assertEqual(p.call("poll")["activeGame"]["process"], "cs2.exe")
        time.sleep(0.6)  # the debounced save of the filters has run
        saved = p.state()
        self.assertEqual((saved["baselineId"], saved["filters"]["brightness"]), ("custom", 0.1))

        # Another game: the current look.
        p.sim("foreground", game("other.exe", 101))
        self.assertTrue(self.shows(current))
        self.assertEqual(p.call("poll")["engineStatus"], "On Display 1")
        self.assertIsNone(p.call("get_state")["activeGame"])
        # Back to the bound game, then the panel in front: the current look again.
        p.sim("foreground", game("cs2.exe", 100))
        self.assertTrue(self.shows(self.summer(state)))
        p.sim("foreground", {"panel": True})
        self.assertTrue(self.shows(current))

    def test_a_profile_look_brings_its_crosshair_and_deleting_it_unbinds(self):
        p = self.p
        p.call("set_filters", {"contrast": 1.3}, True)
        p.call("set_crosshair", {"enabled": True, "color": "#ff0000"})
        profile = p.call("create_profile", "Arena", "")["userProfiles"][0]["id"]
        p.call("set_crosshair", {"enabled": False})
        p.call("remember_baseline", "custom", {"contrast": 1.0, "brightness": 0.05})
        p.call("set_game", "arena.exe", profile, None)
        p.sim("foreground", game("arena.exe", 200))
        self.assertTrue(self.shows({"contrast": 1.3}))
        self.assertTrue(wait_until(lambda: p.sim_state()["crosshair"]["shown"], timeout=PASS))
        p.sim("foreground", game("else.exe", 201))
        self.assertTrue(wait_until(lambda: not p.sim_state()["crosshair"]["shown"], timeout=PASS))

        state = p.call("delete_profile", profile)
        self.assertEqual(state["games"], [{"process": "arena.exe", "look": None, "mode": None}])
        p.sim("foreground", game("arena.exe", 200))
        self.assertTrue(self.shows({"brightness": 0.05}))

    def test_recently_played_lists_the_last_ten_games_newest_first(self):
        p = self.p
        for n in range(12):
            p.sim("foreground", game(f"g{n}.exe", 300 + n, title=f"Game {n}"))
            self.assertTrue(wait_until(
                lambda: any(r["process"] == f"g{n}.exe" for r in p.call("get_state")["recentGames"]),
                timeout=PASS))
        p.sim("foreground", game("g5.exe", 305, title="<img src=x onerror=alert(1)>"))
        self.assertTrue(wait_until(
            lambda: p.call("get_state")["recentGames"][0]["process"] == "g5.exe", timeout=PASS))
        recent = p.call("get_state")["recentGames"]
        self.assertEqual([r["process"] for r in recent],
                         ["g5.exe", "g11.exe", "g10.exe", "g9.exe", "g8.exe", "g7.exe",
                          "g6.exe", "g4.exe", "g3.exe", "g2.exe"])
        self.assertEqual(recent[0]["title"], "<img src=x onerror=alert(1)>")
        self.assertEqual(sorted((r["lastSeen"] for r in recent), reverse=True),
                         [r["lastSeen"] for r in recent])
        # Explorer and the panel never pass the game test; nothing is kept in state.json.
        p.sim("foreground", EXPLORER)
        time.sleep(0.6)
        self.assertNotIn("explorer.exe", [r["process"] for r in p.call("get_state")["recentGames"]])
        self.assertNotIn("recentGames", p.saved())

    def test_refusals_change_nothing(self):
        p = self.p
        # The first start's self-test of the colour pass saves its answer; then nothing may.
        self.assertTrue(wait_until(lambda: p.saved().get("colorProbeDone") is True))
        p.call("set_game", "cs2.exe", "summer", "1440x1080")
        before = p.state_bytes()
        cases = [
            (("set_game", "C:\\Games\\cs2.exe", "summer", None),
             "A game is named by its file name alone, such as cs2.exe."),
            (("set_game", "", "summer", None),
             "A game is named by its file name alone, such as cs2.exe."),
            (("set_game", "a\u0007.exe", None, None),
             "A game is named by its file name alone, such as cs2.exe."),
            (("set_game", "x" * 261, None, None),
             "A game is named by its file name alone, such as cs2.exe."),
            (("set_game", "cs2.exe", "gone", None), "There is no look with the id gone."),
            (("set_game", "cs2.exe", "summer", "9999x9999"),
             "The mode 9999x9999 is not one of this monitor's stretched modes."),
            (("set_game", "cs2.exe", "summer", "native"),
             "The mode native is not one of this monitor's stretched modes."),
            (("remove_game", "valorant.exe"), "No game named valorant.exe is bound."),
        ]
        for call, message in cases:
            with self.subTest(call=call):
                self.assertFails(p, *call, message=message)
        self.assertEqual(p.state_bytes(), before)
        self.assertEqual(p.call("get_state")["games"],
                         [{"process": "cs2.exe", "look": "summer", "mode": "1440x1080"}])
        # A second binding of one game replaces the first; upper case names the same game.
        state = p.call("set_game", "CS2.EXE", "night", None)
        self.assertEqual(state["games"], [{"process": "cs2.exe", "look": "night", "mode": None}])
        self.assertEqual(p.call("remove_game", "cs2.exe")["games"], [])
        self.assertEqual(p.state()["games"], [])


class GameModes(GameTest):
    def width(self, program):
        return program.sim_state()["monitors"][0]["width"]

    def test_the_mode_follows_the_game_until_its_process_ends(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_game", "cs2.exe", None, "1440x1080")
        p.sim("foreground", game("cs2.exe", 500))
        self.assertTrue(wait_until(lambda: self.width(p) == 1440, timeout=3))
        # Saved at once, right after the switch.
        self.assertTrue(wait_until(lambda: p.state()["quickresActive"] == "1440x1080", timeout=1))
        self.assertEqual(p.call("get_state")["activeGame"]["mode"], "1440x1080")
        # Alt-tab to Explorer and back: still stretched.
        p.sim("foreground", EXPLORER)
        time.sleep(1.5)
        self.assertEqual(self.width(p), 1440)
        p.sim("foreground", game("cs2.exe", 500))
        time.sleep(0.6)
        self.assertEqual(self.width(p), 1440)
        # The game's process ends: the monitor's own mode within about a second.
        p.sim("foreground", EXPLORER)
        p.sim("process-exit", {"pid": 500})
        self.assertTrue(wait_until(lambda: self.width(p) == 1920, timeout=4))
        self.assertTrue(wait_until(lambda: p.state()["quickresActive"] == "native", timeout=1))
        self.assertIsNone(p.state()["quickresNative"])

    def test_a_mode_chosen_in_the_panel_takes_over(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_game", "cs2.exe", None, "1440x1080")
        p.sim("foreground", game("cs2.exe", 510))
        self.assertTrue(wait_until(lambda: self.width(p) == 1440, timeout=3))
        self.assertTrue(p.call("apply_resolution", "1280x960")["ok"])
        p.sim("process-exit", {"process": "cs2.exe"})
        time.sleep(2.5)
        self.assertEqual(self.width(p), 1280)
        self.assertEqual(p.state()["quickresActive"], "1280x960")

    def test_killed_while_stretched_the_next_start_restores_the_own_mode(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_game", "cs2.exe", None, "1440x1080")
        p.sim("foreground", game("cs2.exe", 520))
        self.assertTrue(wait_until(lambda: self.width(p) == 1440, timeout=3))
        # Saved at once, right after the switch.
        self.assertTrue(wait_until(lambda: p.state()["quickresActive"] == "1440x1080", timeout=1))
        root = p.root
        p.kill()
        # The desktop as the killed run left it: stretched.
        stretched = json.loads(json.dumps(TWO_MONITORS))
        stretched["monitors"][0].update({"width": 1440, "height": 1080})
        again = Program(desktop=stretched, root=root)
        self.addCleanup(again.cleanup)
        self.assertEqual(self.width(again), 1920)
        self.assertEqual(again.state()["quickresActive"], "native")
        self.assertEqual(again.state()["games"],
                         [{"process": "cs2.exe", "look": None, "mode": "1440x1080"}])

    def test_a_mode_that_fails_is_logged_and_said_once(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_game", "cs2.exe", None, "1440x1080")
        # The monitor loses its stretched sizes before the game comes to the front.
        smaller = json.loads(json.dumps(TWO_MONITORS["monitors"]))
        smaller[0]["modes"] = [[1920, 1080, [60, 144]]]
        p.sim("monitors", {"monitors": smaller})
        p.sim("foreground", game("cs2.exe", 530))
        notice = wait_until(lambda: p.call("poll").get("notice"), timeout=3)
        self.assertEqual(notice, "Could not switch to 1440x1080 for cs2.exe: "
                                 "That size is not on this monitor yet.")
        self.assertIn("game: cs2.exe: the switch to 1440x1080 failed", p.log())
        self.assertEqual(self.width(p), 1920)
        self.assertEqual(p.state()["quickresActive"], "native")
        # Alt-tab back does not try again.
        p.sim("foreground", EXPLORER)
        p.sim("foreground", game("cs2.exe", 530))
        time.sleep(0.8)
        self.assertNotIn("notice", p.call("poll"))


class SimProcesses(GameTest):
    def test_process_exit_ends_the_process_and_its_windows(self):
        p = self.start(desktop=TWO_MONITORS)
        p.sim("foreground", game("cs2.exe", 600))
        self.assertTrue(any(w["title"] == "Game" for w in p.sim_state()["windows"]))
        p.sim("process-exit", {"pid": 600})
        state = p.sim_state()
        self.assertFalse(any(w["title"] == "Game" for w in state["windows"]))
        self.assertEqual(state["foreground"], 0)
        for body in ({"pid": 600}, {}, {"pid": "x"}, {"process": 5}):
            with self.subTest(body=body):
                status, _, _ = p.request("POST", "/sim/process-exit", body, token=False)
                self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main()
