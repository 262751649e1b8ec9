"""Many overlapping calls while the engine runs: no update lost, one save, no deadlock."""

import concurrent.futures
import random
import time
import unittest

from harness import ProgramTest, TWO_MONITORS, wait_until

# One filter key per writer, so every writer's last value must survive.
KEYS = ["brightness", "contrast", "saturation", "hue", "night", "shadowLift", "colorPop",
        "visibilitySaturation"]


class Overlapping(ProgramTest):
    def test_overlapping_calls_lose_no_update_and_end_in_one_save(self):
        p = self.start(desktop=TWO_MONITORS)
        p.call("set_crosshair", {"enabled": True})
        rounds = 40

        def writer(index):
            key = KEYS[index]
            rng = random.Random(index)
            last = None
            for i in range(rounds):
                last = round(0.01 * (i + 1) + index * 0.001, 4)
                p.call("set_filters", {key: last}, rng.random() < 0.3)
                kind = rng.randrange(4)
                if kind == 0:
                    p.call("get_state")
                elif kind == 1:
                    p.call("poll")
                elif kind == 2:
                    p.call("set_crosshair", {"size": 10 + index})
                else:
                    p.call("preview_matrix", {key: last})
            return key, last

        with concurrent.futures.ThreadPoolExecutor(len(KEYS)) as pool:
            finals = dict(f.result(timeout=120) for f in [pool.submit(writer, i)
                                                          for i in range(len(KEYS))])
        ended = time.monotonic()
        stamp = p.state_stamp()
        state = p.call("get_state")
        for key, value in finals.items():
            self.assertEqual(state["filters"][key], value, key)
        # The engine got the last push, and the last push carried every writer's value.
        expected = p.call("preview_matrix", state["filters"])
        self.assertTrue(wait_until(
            lambda: p.sim_state()["colorLayer"]["matrix"] is not None and
            all(abs(a - b) < 1e-4 for a, b in zip(p.sim_state()["colorLayer"]["matrix"], expected)),
            timeout=3))
        # One debounced save after the burst, and no second one after it.
        self.assertTrue(wait_until(lambda: p.saved().get("filters") == state["filters"], timeout=3))
        saved = p.state_stamp()
        self.assertLess(time.monotonic() - ended, 3)
        time.sleep(1.0)
        self.assertEqual(p.state_stamp(), saved)
        self.assertNotEqual(saved, stamp) if stamp is not None else None
        self.assertEqual(p.close(), (200, 0))


if __name__ == "__main__":
    unittest.main()
