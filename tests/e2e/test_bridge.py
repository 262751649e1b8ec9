"""The loopback bridge's contract, and bad input to every method."""

import json
import unittest

from harness import PRIMARY, ProgramTest, TWO_MONITORS, wait_until

METHODS = ["get_state", "set_filters", "set_options", "apply_now", "note_identity",
           "remember_baseline", "set_crosshair", "set_hotkey", "poll", "minimize", "close",
           "set_settings", "apply_resolution", "create_profile", "delete_profile", "share_preset",
           "export_profiles", "import_profiles", "preview_matrix", "preview_reticle",
           "set_look_hotkey"]


class BridgeContract(ProgramTest):
    def setUp(self):
        self.program = self.start(desktop=TWO_MONITORS)

    def test_the_line_names_loopback_and_a_128_bit_token(self):
        p = self.program
        self.assertRegex(p.stdout_lines[0], r"^bridge: http://127\.0\.0\.1:\d+/#[0-9a-f]{32}$")
        self.assertTrue(p.host.startswith("127.0.0.1:"))

    def test_statuses(self):
        p = self.program
        wrong = ("0" if p.token[0] != "0" else "1") + p.token[1:]
        cases = [
            ("no token", "/api/get_state", "[]", {}, False, 401),
            ("wrong token", "/api/get_state", "[]", {"Authorization": "Bearer " + wrong}, False, 401),
            ("token as Basic", "/api/get_state", "[]", {"Authorization": "Basic " + p.token}, False, 401),
            ("foreign Host", "/api/get_state", "[]", {"Host": "evil.example"}, True, 403),
            ("localhost Host", "/api/get_state", "[]", {"Host": f"localhost:{p.port}"}, True, 403),
            ("unknown method", "/api/format_disk", "[]", {}, True, 404),
            ("not JSON", "/api/get_state", "{oops", {}, True, 400),
            ("an object body", "/api/get_state", "{}", {}, True, 400),
            ("an empty body", "/api/get_state", "", {}, True, 400),
            ("a failing call", "/api/set_hotkey", '["x", "F9"]', {}, True, 500),
            ("a good call", "/api/poll", "[]", {}, True, 200),
        ]
        for name, path, body, headers, token, status in cases:
            with self.subTest(name):
                code, payload, _ = p.request("POST", path, body, headers, token=token)
                self.assertEqual(code, status, payload)
                value = json.loads(payload)
                if status != 200:
                    self.assertIsInstance(value["error"], str)
        # Nothing ran for the refused calls: the hotkey is still unset.
        self.assertEqual(p.call("get_state")["hotkey"], {"vk": 0, "label": ""})

    def test_web_pages_of_other_origins_cannot_drive_the_simulated_desktop(self):
        p = self.program
        before = p.sim_state()
        for headers in ({"Host": "evil.example"}, {"Origin": "http://evil.example"}):
            code, _, _ = p.request("POST", "/sim/monitors", {"monitors": []}, headers)
            self.assertEqual(code, 403)
            code, _, _ = p.request("GET", "/sim/state", None, headers)
            self.assertEqual(code, 403)
        self.assertEqual(p.sim_state()["monitors"], before["monitors"])
        code, _, _ = p.request("GET", "/sim/state", None, token=False)  # tools need no token
        self.assertEqual(code, 200)

    def test_the_page_is_served_without_cross_origin_headers(self):
        p = self.program
        code, page, headers = p.request("GET", "/", None, token=False)
        self.assertEqual(code, 200)
        self.assertIn(b"<html", page.lower())
        code, _, headers_api = p.request("POST", "/api/poll", "[]",
                                         {"Origin": "http://evil.example"})
        self.assertEqual(code, 200)
        code, _, headers_pre = p.request("OPTIONS", "/api/poll", None,
                                         {"Origin": "http://evil.example",
                                          "Access-Control-Request-Method": "POST"}, token=False)
        for h in (headers, headers_api, headers_pre):
            self.assertFalse([k for k in h if k.lower().startswith("access-control-")], h)

    def test_results_are_json_and_nothing_comes_back_as_null(self):
        p = self.program
        self.assertEqual(p.call("set_filters", {"brightness": 0.1}, False), {"ok": True})
        code, payload, headers = p.request("POST", "/api/minimize", "[]")
        self.assertEqual((code, payload), (200, b"null"))
        self.assertTrue(headers["Content-Type"].startswith("application/json"))


class BadInput(ProgramTest):
    """Wrong types, missing and extra arguments and huge texts get an error; the program goes
    on and state.json stays valid."""

    def setUp(self):
        self.program = self.start(desktop=TWO_MONITORS)

    def test_every_method_refuses_wrong_arguments(self):
        p = self.program
        huge = "x" * (2 << 20)
        cases = {
            "get_state": [[1]],
            "set_filters": [[], [{"brightness": 0.1}], ["bright", True], [[1, 2], True],
                            [{"brightness": "bright"}, True], [{"contrast": None}, False],
                            [{"hue": [1]}, True], [{}, True, 3]],
            "set_options": [[], [True], [True, True, True]],
            "apply_now": [["now"]],
            "note_identity": [[], [{"id": 1}], [["a"]], ["a", "b"]],
            "remember_baseline": [[], [""], ["", "filters"], ["", {"night": "dark"}], [{}, {}]],
            "set_crosshair": [[], ["cross"], [{"size": "big"}], [{"opacity": {}}], [5]],
            "set_hotkey": [[], [120], ["F9", "F9"], [{"k": 1}, "F9"], [120, {"text": "F9"}],
                           [1e300, "x"]],
            "poll": [[True]],
            "minimize": [[1]],
            "close": [["now"]],
            "set_settings": [[], ["settings"], [[1]], [{"monitorId": {"id": 1}}], [{}, {}]],
            "apply_resolution": [[], [{"mode": "native"}], ["native", 2]],
            "create_profile": [[], [{"name": "a"}], ["a", ["thumb"]], ["a", "b", "c"]],
            "delete_profile": [[], [["id"]], ["a", "b"]],
            "share_preset": [[], ["look"], [{"filters": "warm"}], [{"name": {"x": 1}}]],
            "export_profiles": [["file.json"]],
            "import_profiles": [["file.json"]],
            "preview_matrix": [[], ["filters"], [{"contrast": "high"}], [{}, {}]],
            "preview_reticle": [[], [{}], ["cross", True], [{"gap": "wide"}, True]],
            "set_look_hotkey": [[], ["next", 33], ["up", 33, "Page Up"], ["next", "x", "F9"],
                                [["next"], 33, "Page Up"], ["next", 33, {"text": "Page Up"}]],
        }
        self.assertEqual(sorted(cases), sorted(METHODS))
        before = p.call("get_state")
        for method, argument_lists in cases.items():
            for args in argument_lists:
                with self.subTest(method=method, args=str(args)[:60]):
                    self.assertFails(p, method, *args)
        for method in METHODS:
            with self.subTest(method=method, args="huge"):
                self.assertFails(p, method, huge, status=400)
        for body in ('[' * 200 + ']' * 200, b'["\xff\xfe"]', "[1,]", "null", "true"):
            with self.subTest(body=str(body)[:20]):
                code, payload, _ = p.request("POST", "/api/set_filters", body)
                self.assertEqual(code, 400, payload)
        after = p.call("get_state")
        for key in ("filters", "crosshair", "hotkey", "monitorId", "autoApply", "engineEnabled",
                    "userProfiles", "baselineId", "lookHotkeys"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual(after["monitorId"], PRIMARY)
        p.call("apply_now")  # a save follows
        status, code = p.close()
        self.assertEqual((status, code), (200, 0))
        state = p.state()  # still valid JSON
        self.assertEqual(state["filters"], before["filters"])

    def test_a_refused_number_names_its_key_and_changes_nothing(self):
        p = self.program
        p.call("set_filters", {"brightness": 0.3}, True)
        message = self.assertFails(p, "set_filters", {"contrast": 1.2, "brightness": "lots"}, True)
        self.assertIn("brightness", message)
        self.assertEqual(p.call("get_state")["filters"]["contrast"], 1.0)
        message = self.assertFails(p, "set_crosshair", {"enabled": True, "thickness": "thick"})
        self.assertIn("thickness", message)
        self.assertFalse(p.call("get_state")["crosshair"]["enabled"])
        # Numbers in text form are numbers.
        self.assertEqual(p.call("set_filters", {"contrast": " 1.25 "}, True), {"ok": True})
        # The engine takes the new look on its next pass.
        status = wait_until(lambda: p.call("get_state")["engineStatus"] == "On Display 1")
        self.assertTrue(status, p.call("get_state")["engineStatus"])


if __name__ == "__main__":
    unittest.main()
