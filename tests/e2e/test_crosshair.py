"""The crosshair's offset, hiding while a key or button is held, and a picture of one's own."""

import base64
import json
import os
import shutil
import struct
import tempfile
import time
import zlib

from harness import ProgramTest, wait_until

GAME = {"title": "Game", "process": "game.exe", "x": 0, "y": 0, "width": 1920, "height": 1080}
TOO_LARGE = "The crosshair picture must be at most 180×180 pixels and 64 KiB"


def png(width, height, pixel):
    """An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y) = (r, g, b, a)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def data_url(data, kind="png"):
    return "data:image/%s;base64,%s" % (kind, base64.b64encode(data).decode())


RING = data_url(png(40, 30, lambda x, y: (255, 40, 40, 255 if (x + y) % 3 else 90)))


class Crosshair(ProgramTest):
    def setUp(self):
        self.program = self.start()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def crosshair(self):
        return self.program.sim_state()["crosshair"]

    def assertShownIs(self, shown):
        if not wait_until(lambda: self.crosshair()["shown"] == shown, timeout=5):
            self.fail("the crosshair is not %s: %s, engine: %s" % (
                "shown" if shown else "hidden", self.program.sim_state(),
                self.program.call("poll")))

    def shown_in_front_of_a_game(self):
        self.program.sim("foreground", GAME)
        self.assertTrue(wait_until(lambda: self.crosshair()["shown"], timeout=3))
        return self.crosshair()

    def test_holding_the_right_button_hides_it_and_releasing_shows_it_again(self):
        p = self.program
        p.call("set_crosshair", {"enabled": True,
                                 "hideWhileHeld": {"vk": 2, "label": "Right button"}})
        before = self.shown_in_front_of_a_game()
        for press in ({"button": "right"}, {"vk": 2}):
            p.sim("key", dict(press, down=True))
            self.assertShownIs(False)
            p.sim("key", dict(press, down=False))
            self.assertShownIs(True)
            self.assertEqual(self.crosshair(), before, "same picture, same place")
        # Another button is not the hold key; the side button is once chosen.
        p.sim("key", {"button": "x1", "down": True})
        time.sleep(0.3)
        self.assertTrue(self.crosshair()["shown"])
        p.call("set_crosshair", {"hideWhileHeld": {"vk": 5, "label": "Mouse 4"}})
        self.assertTrue(wait_until(lambda: not self.crosshair()["shown"], timeout=3))
        self.assertEqual(p.call("get_state")["crosshair"]["hideWhileHeld"],
                         {"vk": 5, "label": "Mouse 4"})
        p.sim("key", {"button": "x1", "down": False})
        self.assertTrue(wait_until(lambda: self.crosshair()["shown"], timeout=3))
        # Off again: a held button changes nothing.
        p.call("set_crosshair", {"hideWhileHeld": {"vk": 0, "label": ""}})
        p.sim("key", {"button": "x1", "down": True})
        time.sleep(0.3)
        self.assertTrue(self.crosshair()["shown"])

    def test_an_offset_moves_the_crosshair_by_exactly_the_offset(self):
        p = self.program
        p.call("set_crosshair", {"enabled": True})
        self.shown_in_front_of_a_game()
        p.call("set_crosshair", {"offsetX": 25, "offsetY": -10})
        self.assertTrue(wait_until(
            lambda: (self.crosshair()["x"], self.crosshair()["y"]) == (960 - 90 + 25, 540 - 90 - 10),
            timeout=3))
        self.assertFails(p, "set_crosshair", {"offsetX": 501}, status=500,
                         message="The value of offsetX must be a number from -500 to 500.")
        self.assertEqual(p.call("get_state")["crosshair"]["offsetX"], 25)

    def test_a_picture_too_large_or_not_a_png_is_refused_and_nothing_changes(self):
        p = self.program
        p.call("set_crosshair", {"enabled": True, "style": "dot"})
        before = self.shown_in_front_of_a_game()
        time.sleep(0.6)  # the debounced save is done
        saved = p.state_bytes()
        state = p.call("get_state")["crosshair"]
        big = data_url(png(200, 200, lambda x, y: (x, y, 0, 255)))
        cases = [
            (big, TOO_LARGE + " (it is 200x200 pixels)."),
            (data_url(b"\xff\xd8\xff\xe0 not much of a jpeg", "jpeg"),
             "The crosshair picture must be a PNG image."),
            (data_url(b"GIF89a\x01\x00\x01\x00"), "The crosshair picture must be a PNG image."),
            (data_url(png(4, 4, lambda x, y: (1, 2, 3, 4)))[:-12],
             "The crosshair picture could not be read: it ends early."),
        ]
        for image, message in cases:
            self.assertFails(p, "set_crosshair", {"style": "image", "image": image},
                             status=500, message=message)
            self.assertFails(p, "preview_reticle", {"style": "image", "image": image}, False,
                             status=500, message=message)
        self.assertEqual(p.call("get_state")["crosshair"], state)
        time.sleep(0.6)
        self.assertEqual(p.state_bytes(), saved)
        self.assertEqual(self.crosshair(), before)

    def test_a_picture_draws_as_the_preview_shows_and_a_preset_brings_it_back(self):
        p = self.program
        look = {"enabled": True, "style": "image", "image": RING, "opacity": 0.8}
        self.assertEqual(p.call("set_crosshair", look), {"ok": True})
        preview = p.call("preview_reticle", look, False)
        self.assertTrue(preview.startswith("data:image/png;base64,"))
        drawn = self.shown_in_front_of_a_game()
        self.assertNotEqual(preview, p.call("preview_reticle", dict(look, image=""), False))

        p.dialog(self.path("picture.png"))
        self.assertEqual(p.call("share_preset", {"name": "Own ring"})["ok"], True)
        p.call("set_crosshair", {"style": "cross", "image": ""})
        self.assertTrue(wait_until(lambda: self.crosshair()["digest"] != drawn["digest"], 3))
        p.dialog(self.path("picture.png"))
        state = p.call("import_profiles")
        self.assertNotIn("pictureNotice", state)
        self.assertEqual(state["crosshair"]["image"], RING)
        self.assertEqual(state["crosshair"]["style"], "image")
        self.assertEqual(state["userProfiles"][0]["crosshair"]["image"], RING)
        self.assertTrue(wait_until(lambda: self.crosshair()["digest"] == drawn["digest"], 3))

        # A profiles backup carries it too.
        p.dialog(self.path("backup.json"))
        p.call("export_profiles")
        p.dialog(self.path("backup.json"))
        result = p.call("import_profiles")
        self.assertEqual(result["added"], 1)
        self.assertEqual(result["userProfiles"][1]["crosshair"]["image"], RING)

    def test_an_import_leaves_an_oversized_picture_out_keeps_the_rest_and_says_so(self):
        p = self.program
        big = data_url(png(200, 200, lambda x, y: (x, y, 0, 255)))
        backup = {"userProfiles": [
            {"name": "Big", "filters": {"hue": 5},
             "crosshair": {"style": "image", "image": big, "color": "#00e5ff", "size": 14}},
            {"name": "Small", "filters": {"contrast": 1.1}, "crosshair": {"style": "image", "image": RING}},
        ]}
        with open(self.path("looks.json"), "w") as f:
            json.dump(backup, f)
        p.dialog(self.path("looks.json"))
        result = p.call("import_profiles")
        self.assertEqual((result["ok"], result["added"]), (True, 2))
        self.assertEqual(result["pictureNotice"],
                         "\"Big\" came without its crosshair picture. " + TOO_LARGE +
                         " (it is 200x200 pixels).")
        big_look, small_look = result["userProfiles"]
        self.assertNotIn("image", big_look["crosshair"])
        self.assertEqual(big_look["crosshair"]["style"], "cross")
        self.assertEqual((big_look["crosshair"]["color"], big_look["crosshair"]["size"]),
                         ("#00e5ff", 14))
        self.assertEqual(big_look["filters"]["hue"], 5)
        self.assertEqual(small_look["crosshair"]["image"], RING)
