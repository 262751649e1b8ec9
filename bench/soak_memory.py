#!/usr/bin/env python3
"""Memory of `tintavo --headless` over many filter changes.

Usage: bench/soak_memory.py [changes] [program]   (defaults: 100000, build/bin/tintavo)

Starts the program on the simulated desktop with a fresh settings folder, sends `set_filters`
with a new brightness each time (applied, so every change rebuilds the colour layer's brush)
over one keep-alive connection, and prints the resident memory (VmRSS) every tenth of the run.
"""
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    changes = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    if len(sys.argv) > 2:
        harness.PROGRAM = sys.argv[2]
    program = harness.Program()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", program.port, timeout=30)
        headers = {"Content-Type": "application/json", "Authorization": "Bearer " + program.token}
        step = max(changes // 10, 1)
        started = time.monotonic()
        print(f"{'changes':>8} {'VmRSS KiB':>10} {'seconds':>8}")
        print(f"{0:>8} {rss_kib(program.proc.pid):>10} {0.0:>8.1f}")
        for i in range(1, changes + 1):
            body = json.dumps([{"brightness": (i % 200) / 1000.0 - 0.1}, True])
            try:
                conn.request("POST", "/api/set_filters", body=body, headers=headers)
                response = conn.getresponse()
                payload = response.read()
            except (ConnectionError, http.client.HTTPException):
                conn.close()  # an idle connection the bridge closed: call again on a new one
                conn = http.client.HTTPConnection("127.0.0.1", program.port, timeout=30)
                conn.request("POST", "/api/set_filters", body=body, headers=headers)
                response = conn.getresponse()
                payload = response.read()
            if response.status != 200:
                raise SystemExit(f"call {i}: {response.status} {payload!r}")
            if i % step == 0:
                print(f"{i:>8} {rss_kib(program.proc.pid):>10} {time.monotonic() - started:>8.1f}",
                      flush=True)
    finally:
        program.cleanup()


if __name__ == "__main__":
    main()
