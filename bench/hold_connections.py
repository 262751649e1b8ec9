#!/usr/bin/env python3
"""A normal client's calls while slow and silent connections crowd `tintavo --headless`.

Usage: bench/hold_connections.py [slow] [silent] [seconds] [program]
       (defaults: 100 slow, 100 silent, 20 s, build/bin/tintavo)

`slow` connections send a call one byte every 100 ms, `silent` ones send nothing; each is
opened again as soon as the bridge closes it, so the crowd stays the same size for the whole
run; they run in a process of their own. Meanwhile a normal client calls get_state on a fresh
connection every 50 ms; the script prints the crowd it kept up, the calls answered and failed,
and their latency (p50, p99, max).
"""
import http.client
import multiprocessing
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def crowd(port, request, slow, stop, reopened):
    sock = None
    at = 0
    while not stop.is_set():
        try:
            if sock is None:
                sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                sock.setblocking(False)
                at = 0
            if slow:
                sock.send(request[at % len(request):at % len(request) + 1])
                at += 1
            else:
                try:
                    if sock.recv(1) == b"":
                        raise ConnectionError
                except BlockingIOError:
                    pass
        except OSError:
            if sock is not None:
                sock.close()
            sock = None
            reopened[0] += 1
            continue
        time.sleep(0.1)
    if sock is not None:
        sock.close()


def crowd_process(port, request, slow, silent, stop):
    """The crowd in a process of its own, so the normal client never waits for its threads."""
    local_stop = threading.Event()
    reopened = [0]
    threads = [threading.Thread(target=crowd, args=(port, request, i < slow, local_stop, reopened),
                                daemon=True) for i in range(slow + silent)]
    for t in threads:
        t.start()
    stop.wait()
    print(f"crowd: {slow} slow + {silent} silent connections kept up "
          f"({reopened[0]} reopened after the bridge closed them)", flush=True)
    local_stop.set()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


def main():
    slow = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    silent = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    if len(sys.argv) > 4:
        harness.PROGRAM = sys.argv[4]
    program = harness.Program()
    stop = multiprocessing.Event()
    body = b"[]"
    request = (f"POST /api/get_state HTTP/1.1\r\nHost: {program.host}\r\n"
               f"Authorization: Bearer {program.token}\r\nContent-Length: {len(body)}\r\n\r\n"
               ).encode() + body
    crowd_runner = multiprocessing.Process(
        target=crowd_process, args=(program.port, request, slow, silent, stop))
    try:
        crowd_runner.start()
        time.sleep(2.0)  # the crowd in place
        latencies, failures, errors = [], 0, {}
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            start = time.monotonic()
            try:
                conn = http.client.HTTPConnection("127.0.0.1", program.port, timeout=5)
                conn.request("POST", "/api/get_state", body=body,
                             headers={"Authorization": "Bearer " + program.token,
                                      "Content-Type": "application/json"})
                response = conn.getresponse()
                response.read()
                conn.close()
                if response.status == 200:
                    latencies.append((time.monotonic() - start) * 1000)
                else:
                    failures += 1
            except (OSError, http.client.HTTPException) as e:
                failures += 1
                errors[type(e).__name__] = errors.get(type(e).__name__, 0) + 1
            time.sleep(0.05)
        stop.set()
        crowd_runner.join(10)
        print(f"normal calls: {len(latencies)} answered, {failures} failed; latency ms "
              f"p50 {percentile(latencies, 0.5):.1f}  p99 {percentile(latencies, 0.99):.1f}  "
              f"max {max(latencies, default=float('nan')):.1f}")
        if errors:
            print("failures: " + ", ".join(f"{n} {name}" for name, n in sorted(errors.items())))
    finally:
        stop.set()
        if crowd_runner.is_alive():
            crowd_runner.terminate()
        program.cleanup()


if __name__ == "__main__":
    main()
