#!/usr/bin/env python3
"""Load on the headless bridge: many clients call get_state and set_filters at once against
`tintavo --headless`, each client a process of its own (so the clients' interpreter lock does
not queue the calls) and each call on a connection of its own, as the tests make them. Prints
the answer times of each method as the clients saw them (p50, p99, max) and checks that nothing
was lost: every client's last acknowledged edit is in the final state and in state.json after
close.

A measurement, not a test: it asserts no time. Build the program with the release preset first:
    cmake --preset release && cmake --build --preset release --target tintavo
    bench/bridge_load.py [--clients 64] [--calls 500] [--edits 0.7]
TINTAVO_BIN names another program (default build/release/bin/tintavo).
"""

import argparse
import http.client
import json
import multiprocessing
import os
import random
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("TINTAVO_BIN", os.path.join(ROOT, "build", "release", "bin", "tintavo"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Program  # noqa: E402  (after the program is chosen)


def call(port, token, method, args):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", "/api/" + method, body=json.dumps(args).encode("utf-8"),
                     headers={"Content-Type": "application/json",
                              "Authorization": "Bearer " + token})
        response = conn.getresponse()
        payload = response.read()
        return response.status, json.loads(payload) if payload else None
    finally:
        conn.close()


def client(index, port, token, calls, edits, seed, start_at):
    """One client's calls; returns its answer times, last acknowledged edit and failures."""
    rng = random.Random(seed * 1000 + index)
    times = {"get_state": [], "set_filters": []}
    failures, retries, edit = [], 0, 0
    time.sleep(max(0.0, start_at - time.time()))
    for _ in range(calls):
        method = "set_filters" if rng.random() < edits else "get_state"
        args = [{"load%d" % index: edit + 1}, False] if method == "set_filters" else []
        while True:
            began = time.perf_counter()
            try:
                status, value = call(port, token, method, args)
                break
            except ConnectionRefusedError:
                retries += 1  # the listen queue was full: never sent
                time.sleep(0.001)
            except OSError as error:
                status, value = None, repr(error)  # may or may not have run
                break
        times[method].append(time.perf_counter() - began)
        if status != 200:
            failures.append((method, status, value))
        elif method == "set_filters":
            edit += 1
    return times, edit, failures, retries


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--calls", type=int, default=500, help="calls per client")
    parser.add_argument("--edits", type=float, default=0.7, help="share of set_filters calls")
    parser.add_argument("--seed", type=int, default=1218)
    options = parser.parse_args()

    program = Program()
    try:
        start_at = time.time() + 1.0
        jobs = [(i, program.port, program.token, options.calls, options.edits, options.seed,
                 start_at) for i in range(options.clients)]
        with multiprocessing.Pool(options.clients) as pool:
            results = pool.starmap(client, jobs)
        elapsed = time.time() - start_at
        state = program.call("get_state")
        status, code = program.close(timeout=60)
        saved = program.state()
    finally:
        program.cleanup()

    times = {"get_state": [], "set_filters": []}
    failures, retries, lost = [], 0, 0
    for index, (mine, acked, failed, retried) in enumerate(results):
        for name, values in mine.items():
            times[name].extend(values)
        failures.extend(failed)
        retries += retried
        key = "load%d" % index
        if state["filters"].get(key, 0) < acked or saved["filters"].get(key, 0) < acked:
            lost += 1
    total = sum(len(v) for v in times.values())
    print("clients %d, calls %d (%.0f calls/s over %.1f s), connect retries %d"
          % (options.clients, total, total / elapsed, elapsed, retries))
    for name, values in times.items():
        ms = [v * 1000 for v in values]
        print("  %-11s %6d calls  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  mean %7.2f ms"
              % (name, len(ms), percentile(ms, 0.50), percentile(ms, 0.99), max(ms),
                 statistics.fmean(ms)))
    print("  failed calls %d, clients with a lost edit %d, close %s, exit status %s"
          % (len(failures), lost, status, code))
    for failure in failures[:5]:
        print("   ", failure)
    return 0 if not failures and not lost and (status, code) == (200, 0) else 1


if __name__ == "__main__":
    sys.exit(main())
