"""The GTK control panel of the real program under a virtual X display, with a screenshot."""

import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

from harness import ARTIFACTS, ROOT, ProgramTest, TWO_MONITORS

SNI_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_host.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with its GObject bindings


def read_line(stream, timeout):
    """The next line of `stream`, or "" when none comes in time."""
    lines = []
    reader = threading.Thread(target=lambda: lines.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return lines[0].strip() if lines else ""


def read_xwd(path):
    """Width, height and RGB rows of the screen file Xvfb keeps with -fbdir (XWD, 24/32 bit)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        raise ValueError(f"{bits_per_pixel} bits per pixel")
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        if byte_order == 0:  # least significant byte first: B, G, R, X
            rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i])))
        else:
            rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 1], line[i + 2], line[i + 3])))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class GtkWindow(ProgramTest):
    def setUp(self):
        self.screen = tempfile.mkdtemp(prefix="tintavo-xvfb-")
        self.addCleanup(shutil.rmtree, self.screen, True)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x900x24",
                                      "-nolisten", "tcp", "-fbdir", self.screen],
                                     pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.addCleanup(self.stop_xvfb)

    def stop_xvfb(self):
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def test_the_window_shows_the_page_and_closes_through_the_closing_handler(self):
        # The suppressions matter only to a sanitizer build: GTK's own lasting allocations.
        supp = os.path.join(ROOT, "tests", "platform", "linux", "lsan.supp")
        env = {"DISPLAY": self.display, "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "GSETTINGS_BACKEND": "memory", "LSAN_OPTIONS": "suppressions=" + supp,
               "ASAN_OPTIONS": "fast_unwind_on_malloc=0"}
        p = self.start(desktop=TWO_MONITORS, headless=False, env=env, wait_for_line=False)
        time.sleep(6)  # WebKit starts its processes, loads the page and its first state
        self.assertIsNone(p.proc.poll(), p.proc.stderr.read() if p.proc.poll() is not None else "")
        width, height, rows = read_xwd(os.path.join(self.screen, "Xvfb_screen0"))
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "gtk-window.png")
        write_png(shot, width, height, rows)
        print(f"\nscreenshot: {shot}")
        self.assertEqual(p.terminate(signal.SIGTERM), 0)
        window = p.state()["window"]
        self.assertEqual((window["width"], window["height"]), (940, 590))
        x, y = window["x"], window["y"]
        # Centred on the primary monitor of the simulated desktop, which the program runs on.
        self.assertEqual((x, y), ((1920 - 940) // 2, (1080 - 590) // 2))
        # The page drew into the panel's rectangle (text on the dark background) and nothing
        # outside it: no frame or title bar around the window.
        inside = {rows[y + dy][3 * (x + dx): 3 * (x + dx) + 3] for dy in range(0, 590, 7)
                  for dx in range(0, 940, 7)}
        self.assertGreater(len(inside), 20)
        border = {rows[y - 3][3 * (x + dx): 3 * (x + dx) + 3] for dx in range(0, 940, 5)}
        border |= {rows[y + dy][3 * (x - 3): 3 * (x - 3) + 3] for dy in range(0, 590, 5)}
        self.assertEqual(border, {b"\0\0\0"})

    def test_without_a_status_notifier_host_the_window_runs_and_the_log_says_so(self):
        # A session bus that does not answer: no StatusNotifierItem host can be there.
        supp = os.path.join(ROOT, "tests", "platform", "linux", "lsan.supp")
        env = {"DISPLAY": self.display, "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "GSETTINGS_BACKEND": "memory", "LSAN_OPTIONS": "suppressions=" + supp,
               "ASAN_OPTIONS": "fast_unwind_on_malloc=0",
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.screen, "no-bus")}
        p = self.start(desktop=TWO_MONITORS, headless=False, env=env, wait_for_line=False,
                       state={"closeToTray": True})
        time.sleep(6)
        self.assertIsNone(p.proc.poll(), p.proc.stderr.read() if p.proc.poll() is not None else "")
        self.assertEqual([line for line in p.log().splitlines() if line.startswith("tray: ")],
                         ["tray: no notification area shows the icon; the panel is minimised "
                          "instead of hidden."])
        self.assertEqual(p.terminate(signal.SIGTERM), 0)
        self.assertTrue(p.state()["closeToTray"])

    @unittest.skipUnless(shutil.which("dbus-daemon") and os.path.exists(SYSTEM_PYTHON),
                         "dbus-daemon or Debian's Python is not installed")
    def test_a_status_notifier_host_shows_the_menu_and_quit_tintavo_ends_the_program(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(10)))
        address = read_line(bus.stdout, 10)
        self.assertTrue(address.startswith("unix:"), address)
        host = subprocess.Popen([SYSTEM_PYTHON, SNI_HOST], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
        self.addCleanup(lambda: (host.kill(), host.wait(10)))
        self.assertEqual(read_line(host.stdout, 10), "ready")
        env = {"DISPLAY": self.display, "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "GSETTINGS_BACKEND": "memory", "DBUS_SESSION_BUS_ADDRESS": address}
        p = self.start(desktop=TWO_MONITORS, headless=False, env=env, wait_for_line=False,
                       args=["--background"])
        item = read_line(host.stdout, 30)
        self.assertTrue(item, p.proc.stderr.read() if p.proc.poll() is not None else "no item")
        item = json.loads(item)
        self.assertEqual(item["menu"], ["Open Tintavo", "Color engine", "Crosshair", "Looks",
                                        ["Custom", "Summer", "Winter", "Desert", "Night Vision"],
                                        "Quit Tintavo"])
        self.assertTrue(item["title"].startswith("Tintavo \u00b7 "), item)
        self.assertEqual(item["icon"], "tintavo-tray")
        self.assertEqual([line for line in p.log().splitlines() if line.startswith("tray: ")], [])
        host.stdin.write("Quit Tintavo\n")
        host.stdin.flush()
        self.assertEqual(read_line(host.stdout, 10), "clicked Quit Tintavo")
        self.assertEqual(p.proc.wait(20), 0)
        self.assertEqual(p.state()["window"]["width"], 940)  # through the closing handler


if __name__ == "__main__":
    unittest.main()
