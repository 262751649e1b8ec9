"""Drives `tintavo --headless` from outside, through its loopback bridge only.

Each Program runs in folders of its own (APPDATA, LOCALAPPDATA, the runtime folder), on a
simulated desktop written to a file of its own, and is ended and cleaned up by the test.
"""

import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("TINTAVO_BIN") or os.path.join(ROOT, "build", "bin", "tintavo")
ARTIFACTS = os.environ.get("TINTAVO_E2E_ARTIFACTS") or os.path.join(ROOT, "build", "e2e-artifacts")

PRIMARY = "\\\\.\\DISPLAY1"
SECOND = "\\\\.\\DISPLAY2"

# Two monitors: the primary with the usual stretched sizes, a second one to its right.
TWO_MONITORS = {
    "monitors": [
        {"device": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1920, "height": 1080, "hz": 144,
         "bits": 32, "primary": True, "dpi": 96,
         "modes": [[1920, 1080, [60, 144]], [1440, 1080, [60, 144]], [1280, 960, [60, 144]],
                   [1024, 768, [60]]],
         "preferred": [1920, 1080, 60]},
        {"device": "\\\\.\\DISPLAY2", "x": 1920, "y": 0, "width": 2560, "height": 1440, "hz": 165,
         "bits": 32, "primary": False, "dpi": 96,
         "modes": [[2560, 1440, [60, 165]], [1440, 1080, [60, 165]]],
         "preferred": [2560, 1440, 60]},
    ],
    "compositor": True, "captureExclusion": True, "nvidia": False,
}


class CallFailed(Exception):
    def __init__(self, status, message):
        super().__init__(f"{status}: {message}")
        self.status = status
        self.message = message


def wait_until(check, timeout=5.0, step=0.01):
    """The first true value of check() within the time-out, else its last value."""
    end = time.monotonic() + timeout
    value = check()
    while not value and time.monotonic() < end:
        time.sleep(step)
        value = check()
    return value


class Program:
    def __init__(self, args=(), desktop=None, state=None, env=None, root=None, headless=True,
                 wait_for_line=True, command=None, line_timeout=20.0):
        self.root = root or tempfile.mkdtemp(prefix="tintavo-e2e-")
        self.own_root = root is None
        self.appdata = os.path.join(self.root, "appdata")
        self.localdata = os.path.join(self.root, "local")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.appdata, self.localdata, self.runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.state_path = os.path.join(self.appdata, "Tintavo", "state.json")
        self.log_path = os.path.join(self.appdata, "Tintavo", "log.txt")
        if state is not None:
            os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
            with open(self.state_path, "w", encoding="utf-8") as f:
                f.write(state if isinstance(state, str) else json.dumps(state))
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "TINTAVO_KEEP_DISPLAY", "TINTAVO_SIM_DESKTOP"):
            self.env.pop(name, None)
        self.env.update({"APPDATA": self.appdata, "LOCALAPPDATA": self.localdata,
                         "XDG_RUNTIME_DIR": self.runtime})
        if desktop is not None:
            path = os.path.join(self.root, "desktop.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(desktop, f)
            self.env["TINTAVO_SIM_DESKTOP"] = path
        self.env.update(env or {})
        # `command` runs the program another way (the Windows build under Wine).
        if command is None:
            command = [PROGRAM] + (["--headless"] if headless else []) + list(args)
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env, text=True)
        self.host = None
        self.port = None
        self.token = None
        self.stdout_lines = []
        if wait_for_line:
            self._read_bridge_line(line_timeout)

    def _read_bridge_line(self, timeout=20.0):
        found = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.stdout_lines.append(line.rstrip("\n"))
                if line.startswith("bridge: ") and not found.is_set():
                    address = line[len("bridge: "):].strip()
                    base, _, self.token = address.partition("/#")
                    self.host = base[len("http://"):]
                    self.port = int(self.host.rsplit(":", 1)[1])
                    found.set()
            found.set()

        threading.Thread(target=read, daemon=True).start()
        if not found.wait(timeout) or self.token is None:
            self.kill()
            raise AssertionError("no bridge line; stderr: " + (self.proc.stderr.read() or ""))

    # --- raw HTTP ---

    def request(self, method, path, body=None, headers=None, token=True, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        sent = {"Content-Type": "application/json"}
        if token:
            sent["Authorization"] = "Bearer " + self.token
        sent.update(headers or {})
        data = body if isinstance(body, (bytes, type(None))) else (
            body.encode("utf-8") if isinstance(body, str) else json.dumps(body).encode("utf-8"))
        conn.request(method, path, body=data, headers=sent)
        response = conn.getresponse()
        payload = response.read()
        result = (response.status, payload, dict(response.getheaders()))
        conn.close()
        return result

    def call_raw(self, method, *args):
        status, payload, _ = self.request("POST", "/api/" + method, list(args))
        return status, json.loads(payload) if payload else None

    def call(self, method, *args):
        status, value = self.call_raw(method, *args)
        if status != 200:
            raise CallFailed(status, value.get("error") if isinstance(value, dict) else value)
        return value

    def sim_state(self):
        status, payload, _ = self.request("GET", "/sim/state", token=False)
        assert status == 200, payload
        return json.loads(payload)

    def sim(self, path, body):
        status, payload, _ = self.request("POST", "/sim/" + path, body, token=False)
        assert status == 200, payload
        return json.loads(payload)

    def dialog(self, path=None, cancel=False):
        return self.sim("dialog", {"cancel": True} if cancel else {"path": path})

    def panel(self):
        for window in self.sim_state()["windows"]:
            if window["class"] == "TintavoPanel":
                return window
        return None

    # --- files ---

    def state(self):
        with open(self.state_path, encoding="utf-8") as f:
            return json.load(f)

    def saved(self):
        """The saved state, or {} while nothing has been saved yet."""
        try:
            return self.state()
        except FileNotFoundError:
            return {}

    def state_bytes(self):
        try:
            with open(self.state_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def state_stamp(self):
        """What changes with every save: the file is replaced, so its inode changes."""
        try:
            s = os.stat(self.state_path)
            return (s.st_ino, s.st_mtime_ns)
        except FileNotFoundError:
            return None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- ending ---

    def close(self, timeout=10):
        status, _ = self.call_raw("close")
        code = self.proc.wait(timeout)
        return status, code

    def terminate(self, sig=signal.SIGTERM, timeout=10):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def cleanup(self):
        self.kill()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)


class ProgramTest(unittest.TestCase):
    """A test with one program per test, ended afterwards whatever happened."""

    def start(self, **kwargs):
        program = Program(**kwargs)
        self.addCleanup(program.cleanup)
        return program

    def assertFails(self, program, method, *args, status=None, message=None):
        code, value = program.call_raw(method, *args)
        self.assertIn(code, (400, 500) if status is None else (status,), (method, args, value))
        self.assertIsInstance(value, dict)
        self.assertIsInstance(value.get("error"), str)
        if message is not None:
            self.assertEqual(value["error"], message)
        return value["error"]
