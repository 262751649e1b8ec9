#!/usr/bin/env python3
"""Load on the headless bridge: many clients call get_state and set_filters at once against
`tintavo --headless`, each call on a connection of its own as the tests make them. Prints the
answer times of each method (p50, p99, max) and checks that nothing was lost: every client's
last acknowledged edit is in the final state and in state.json after close.

A measurement, not a test: it asserts no time. Build the program with the release preset first:
    cmake --preset release && cmake --build --preset release --target tintavo
    bench/bridge_load.py [--clients 64] [--calls 500] [--edits 0.7]
TINTAVO_BIN names another program (default build/release/bin/tintavo).
"""

import argparse
import os
import random
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("TINTAVO_BIN", os.path.join(ROOT, "build", "release", "bin", "tintavo"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Program  # noqa: E402  (after the program is chosen)


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--calls", type=int, default=500, help="calls per client")
    parser.add_argument("--edits", type=float, default=0.7, help="share of set_filters calls")
    parser.add_argument("--seed", type=int, default=1218)
    options = parser.parse_args()

    program = Program()
    times = {"get_state": [], "set_filters": []}
    failures = []
    connect_retries = [0]
    acked = [0] * options.clients
    lock = threading.Lock()
    start = threading.Barrier(options.clients)

    def client(index):
        rng = random.Random(options.seed * 1000 + index)
        mine = {"get_state": [], "set_filters": []}
        start.wait()
        edit = 0
        for _ in range(options.calls):
            method = "set_filters" if rng.random() < options.edits else "get_state"
            args = [{"load%d" % index: edit + 1}, False] if method == "set_filters" else []
            while True:
                began = time.perf_counter()
                try:
                    status, value = program.call_raw(method, *args)
                    break
                except ConnectionRefusedError:
                    with lock:
                        connect_retries[0] += 1  # the listen queue was full: never sent
                    time.sleep(0.001)
                except OSError as error:
                    status, value = None, repr(error)  # may or may not have run
                    break
            mine[method].append(time.perf_counter() - began)
            if status != 200:
                with lock:
                    failures.append((method, status, value))
                continue
            if method == "set_filters":
                edit += 1
                acked[index] = edit
        with lock:
            for name, values in mine.items():
                times[name].extend(values)

    try:
        began = time.perf_counter()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(options.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - began

        state = program.call("get_state")
        status, code = program.close(timeout=60)
        saved = program.state()
        lost = [i for i in range(options.clients)
                if state["filters"].get("load%d" % i, 0) < acked[i]
                or saved["filters"].get("load%d" % i, 0) < acked[i]]
    finally:
        program.cleanup()

    total = sum(len(v) for v in times.values())
    print("clients %d, calls %d (%.0f calls/s over %.1f s), connect retries %d"
          % (options.clients, total, total / elapsed, elapsed, connect_retries[0]))
    for name, values in times.items():
        ms = [v * 1000 for v in values]
        print("  %-11s %6d calls  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  mean %7.2f ms"
              % (name, len(ms), percentile(ms, 0.50), percentile(ms, 0.99), max(ms),
                 statistics.fmean(ms)))
    print("  failed calls %d, clients with a lost edit %d, close %s, exit status %s"
          % (len(failures), len(lost), status, code))
    for failure in failures[:5]:
        print("   ", failure)
    return 0 if not failures and not lost and (status, code) == (200, 0) else 1


if __name__ == "__main__":
    sys.exit(main())
