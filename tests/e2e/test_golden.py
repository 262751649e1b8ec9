"""A representative run whose outputs must stay the same bytes across internal rework: every
bridge reply, state.json after each save, the shared preset picture and the profiles backup.

The recorded run lives in golden/run.json. TINTAVO_GOLDEN_UPDATE=1 records it afresh; do that
only for a change that means to alter what the program writes or answers, and say so.
"""

import base64
import hashlib
import json
import os
import re
import unittest

from harness import ProgramTest, TWO_MONITORS, wait_until

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "run.json")

# Profile ids are random by design: each distinct one becomes <id1>, <id2>, ... in order of
# appearance, so the bytes around them still count.
ID = re.compile(rb'"(?:id|baselineId|identityId|profile_id|activeProfileId)": ?"([0-9a-f]{8})"')
# The engine thread writes its status when its next pass gets there, so a reply may carry the
# one before or after a change; the status has tests of its own.
STATUS = re.compile(rb'"engineStatus": ?"[^"]*"')

STEPS = [
    ("get_state",),
    ("set_filters", {"brightness": 0.25, "contrast": 1.1, "hue": 30, "saturation": 1.3}, False),
    ("set_filters", {"night": 0.3, "shadowLift": 0.2, "colorPop": 0.4, "sharpen": 0.5,
                     "holo": True}, True),
    ("set_options", True, True),
    ("set_crosshair", {"enabled": True, "style": "dot", "size": 6, "color": "#00ff88",
                       "opacity": 0.8, "futureKey": "kept"}),
    ("set_hotkey", 120, "F9"),
    ("set_settings", {"monitorId": "\\\\.\\DISPLAY2"}),
    ("create_profile", "Evening", ""),
    ("create_profile", "Night <b>&", "data:image/png;base64,AAAA"),
    ("preview_matrix", {"hue": 45, "saturation": 0.5}),
    ("preview_reticle", {"style": "cross", "size": 10}, True),
    ("apply_resolution", "1440x1080"),
    ("apply_resolution", "native"),
    ("share_preset", {"name": "Shared look"}),
    ("export_profiles",),
    ("poll",),
]

DIALOGS = {"share_preset": "shared.png", "export_profiles": "backup.json"}


class Normaliser:
    def __init__(self, root):
        self.root = root.encode("utf-8")
        self.root_json = json.dumps(root)[1:-1].encode("utf-8")
        self.ids = {}

    def __call__(self, data):
        data = data.replace(self.root_json, b"<root>").replace(self.root, b"<root>")

        def name(match):
            found = match.group(1)
            self.ids.setdefault(found, b"<id%d>" % (len(self.ids) + 1))
            return match.group(0).replace(found, self.ids[found])

        return STATUS.sub(b'"engineStatus":"<status>"', ID.sub(name, data))


def record_run(test):
    p = test.start(desktop=TWO_MONITORS)
    folder = os.path.join(p.root, "files")
    os.makedirs(folder)
    norm = Normaliser(p.root)
    out = {"steps": []}
    last = None
    for step in STEPS:
        method, args = step[0], list(step[1:])
        if method in DIALOGS:
            p.dialog(os.path.join(folder, DIALOGS[method]))
        status, payload, _ = p.request("POST", "/api/" + method, args)
        entry = {"call": method, "status": status,
                 "reply": norm(payload).decode("utf-8", "replace")}
        # The saves of this step: immediate or debounced, so wait for the file to settle.
        wait_until(lambda: p.state_bytes() is not None, 2)
        wait_until(lambda: p.state_bytes() != last, 1.0)
        stable = p.state_bytes()
        wait_until(lambda: p.state_bytes() != stable, 0.6)
        last = p.state_bytes()
        entry["state"] = norm(last).decode("utf-8", "replace") if last else None
        out["steps"].append(entry)
    with open(os.path.join(folder, "shared.png"), "rb") as f:
        out["presetSha256"] = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(folder, "backup.json"), "rb") as f:
        out["backup"] = norm(f.read()).decode("utf-8", "replace")
    status, code = p.close()
    out["close"] = [status, code]
    out["finalState"] = base64.b64encode(norm(p.state_bytes())).decode("ascii")
    return out


class GoldenRun(ProgramTest):
    def test_replies_and_files_are_the_recorded_bytes(self):
        got = record_run(self)
        if os.environ.get("TINTAVO_GOLDEN_UPDATE") == "1":
            os.makedirs(os.path.dirname(GOLDEN), exist_ok=True)
            with open(GOLDEN, "w", encoding="utf-8") as f:
                json.dump(got, f, indent=1, ensure_ascii=False)
                f.write("\n")
            self.skipTest("recorded " + GOLDEN)
        with open(GOLDEN, encoding="utf-8") as f:
            want = json.load(f)
        self.maxDiff = None
        for i, (g, w) in enumerate(zip(got["steps"], want["steps"])):
            self.assertEqual(g, w, f"step {i}: {w['call']}")
        self.assertEqual(len(got["steps"]), len(want["steps"]))
        for key in ("presetSha256", "backup", "close", "finalState"):
            self.assertEqual(got[key], want[key], key)


if __name__ == "__main__":
    unittest.main()
