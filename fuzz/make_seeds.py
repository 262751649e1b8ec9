#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/, and the hand-made
regression inputs into regressions/<target>/ (run again after a change here; the files are
committed)."""
import io
import json
import pathlib
import struct
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent

FILTERS = {"brightness": 0.04, "contrast": 1.06, "saturation": 1.28, "hue": 12, "night": 0,
           "visibilitySaturation": 1.08, "holo": False, "motionBlur": 0, "shadowLift": 0.2,
           "sharpen": 0.5, "colorPop": 0.1}
CROSSHAIR = {"enabled": True, "style": "dot", "color": "#ff0000", "size": 12, "thickness": 2,
             "gap": 3, "opacity": 0.8, "centerDot": False}
THUMB = "data:image/png;base64,iVBORw0KGgo="


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def chunk(tag, data):
    body = tag + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(*extra, before_idat=False):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(b"\0\xff\x00\x00\xff"))
    middle = b"".join(extra)
    body = ihdr + middle + idat if before_idat else ihdr + idat + middle
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def picture(width, height, color, depth, samples, interlaced=False, extra=b""):
    """A PNG of any colour type and depth; samples(x, y) gives the pixel's samples."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    passes = ([(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
               (1, 0, 2, 2), (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)])
    raw = b""
    for x0, y0, dx, dy in passes:
        columns = range(x0, width, dx)
        for y in range(y0, height, dy):
            if not columns:
                continue
            bits = "".join(format(v, "0%db" % depth) for x in columns for v in samples(x, y))
            bits += "0" * (-len(bits) % 8)
            raw += b"\0" + int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0,
                                      1 if interlaced else 0))
    return (b"\x89PNG\r\n\x1a\n" + ihdr + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def itxt(text, keyword=b"Tintavo", compressed=False, language=b"", translated=b""):
    data = zlib.compress(text) if compressed else text
    flag = b"\1\0" if compressed else b"\0\0"
    return chunk(b"iTXt", keyword + b"\0" + flag + language + b"\0" + translated + b"\0" + data)


def payload(name="Summer haze"):
    return {"version": 1, "app": "Tintavo",
            "preset": {"name": name, "thumbnail": THUMB, "filters": FILTERS, "crosshair": CROSSHAIR}}


def zip_bytes(members):
    """members: (name, data, compress, unix_mode or None)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, compress, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            archive.writestr(info, data)
    return out.getvalue()


def raw_name_zip(raw_name, data=b"x"):
    """A stored member whose name bytes are written as given (code page 437, no UTF-8 flag)."""
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data),
                        len(raw_name), 0) + raw_name + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data),
                          len(data), len(raw_name), 0, 0, 0, 0, 0, 0) + raw_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def write(target, name, data, kind="corpus"):
    folder = ROOT / kind / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def main():
    look = compact(payload())
    write("read_preset", "card.png", png(itxt(look)))
    write("read_preset", "card-compressed.png", png(itxt(look, compressed=True)))
    write("read_preset", "legacy-keyword.png", png(itxt(look, keyword=b"Glasmere"), before_idat=True))
    write("read_preset", "other-text-first.png",
          png(itxt(b"hello", keyword=b"Comment", language=b"en", translated=b"Note"), itxt(look)))
    write("read_preset", "no-preset.png", png())
    write("read_preset", "backup.json", json.dumps({"version": 1, "app": "Tintavo",
                                                    "userProfiles": [payload()["preset"]]}, indent=2))
    write("read_preset", "array.json", "[1, 2.5, \"text\", null, {\"a\": [true]}]")

    state = {"version": 1, "filters": FILTERS, "baseline": FILTERS, "baselineId": "summer",
             "userProfiles": [dict(payload()["preset"], id="0a1b2c3d")], "crosshair": CROSSHAIR,
             "autoApply": True, "engineEnabled": False, "hotkey": {"vk": 120, "label": "F9"},
             "monitorId": "\\\\.\\DISPLAY1", "quickresNative": {"width": 2560, "height": 1440,
                                                               "refresh": 144},
             "quickresActive": "4:3", "updateChannel": "beta", "startWithWindows": False,
             "applyWithGame": True, "window": {"x": 40, "y": None, "width": 1000, "height": 700}}
    write("state_load", "full.json", json.dumps(state, indent=2))
    write("state_load", "odd-kinds.json", json.dumps({
        "filters": {"brightness": "0.2", "contrast": None, "hue": [1]}, "crosshair": "big",
        "userProfiles": [{"name": ""}, 7, {"name": "x", "filters": {"night": "no"},
                                           "crosshair": {"size": {}}}],
        "hotkey": {"vk": "12", "label": 5}, "window": {"x": "a", "width": 1e300},
        "autoApply": 0, "updateChannel": "BETA"}))
    write("state_load", "not-object.json", "[\"filters\"]")
    # Files a user's editor or a crash leaves, kept aside or read, never a crash.
    write("state_load", "nested-30000.json", "{\"a\":" * 30000, kind="regressions")
    write("state_load", "utf-8-mark.json", "\ufeff" + json.dumps({"userProfiles": [
        {"name": "Mine", "filters": {"hue": 3}}]}), kind="regressions")
    write("state_load", "utf-16.json", json.dumps({"userProfiles": [
        {"name": "\u00c9t\u00e9", "filters": {}}]}).encode("utf-16"), kind="regressions")
    write("state_load", "nan-and-lone-surrogate.json",
          '{"filters": {"hue": "nan"}, "userProfiles": [{"name": "x\\ud800"}]}', kind="regressions")

    write("profiles", "backup.json", json.dumps({"version": 1, "app": "Tintavo", "userProfiles": [
        dict(payload()["preset"], id="a"), {"name": "No crosshair", "filters": {"hue": 3}},
        {"name": "Bad", "filters": {"hue": 3}, "crosshair": 5}]}))
    write("profiles", "older-backup.json", json.dumps({"profiles": [
        {"name": "  spaced  ", "filters": {"sharpen": 1}, "crosshair": None, "thumbnail": 3}]}))
    write("profiles", "preset-payload.json", json.dumps(payload("Ein schöner Blick — 🌅")))
    write("profiles", "plain-preset.json", json.dumps(payload()["preset"]))

    write("manifest", "stable.json", json.dumps({"build": 9, "version": "1.1.0",
                                                 "url": "builds/app.zip", "sha256": "ab" * 32}))
    write("manifest", "odd-kinds.json", json.dumps({"build": "12", "version": 1.2,
                                                    "url": "https://example.invalid/a.zip",
                                                    "sha256": None}))
    write("manifest", "float-build.json", "{\"build\": 1.5e3, \"url\": \"/x.zip\"}")

    program = b"#!/bin/sh\necho tintavo\n"
    write("apply_zip", "update.zip", zip_bytes([
        ("tintavo", program, True, 0o755), ("_internal/", b"", False, 0o755),
        ("_internal/lib.txt", b"library " * 20, True, 0o644),
        ("version.json", b'{"build": 9, "version": "1.1.0"}', False, None)]))
    write("apply_zip", "climbing-names.zip", zip_bytes([
        ("../../escape.txt", b"out", False, None), ("/abs/escape.txt", b"out", False, None),
        ("C:/drive/escape.txt", b"out", False, None), ("a\\..\\..\\b.txt", b"out", True, None),
        ("dots. /name. ", b"x", False, None), ("tintavo", program, False, None),
        ("_internal/x", b"x", False, None)]))
    write("apply_zip", "cp437-name.zip", raw_name_zip(b"caf\x82/r\x94le.txt"))
    write("apply_zip", "empty.zip", zip_bytes([]))

    write("crosshair_picture", "rgba.png",
          picture(9, 7, 6, 8, lambda x, y: (x * 28, y * 36, 200, (x + y) * 16)))
    write("crosshair_picture", "palette-alpha.png",
          picture(5, 3, 3, 2, lambda x, y: ((x + y) % 4,),
                  extra=chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x00\x80")))
    write("crosshair_picture", "gray-1-bit.png", picture(11, 2, 0, 1, lambda x, y: ((x ^ y) & 1,)))
    write("crosshair_picture", "rgb-16-interlaced.png",
          picture(10, 9, 2, 16, lambda x, y: (x * 6000, y * 7000, 65535), interlaced=True,
                  extra=chunk(b"tRNS", struct.pack(">HHH", 0, 0, 65535))))
    write("crosshair_picture", "gray-alpha-interlaced.png",
          picture(3, 12, 4, 8, lambda x, y: (y * 20, 255 - x * 80), interlaced=True))
    write("crosshair_picture", "too-wide.png", picture(181, 1, 0, 8, lambda x, y: (7,)))

    # 17 KiB of zlib data that inflates past the 16 MiB the reader allows.
    packer = zlib.compressobj(9)
    bomb = packer.compress(b"[" + b" " * (17 << 20) + b"]") + packer.flush()
    bomb_chunk = chunk(b"iTXt", b"Tintavo\0\1\0\0\0" + bomb)
    write("read_preset", "inflates-past-limit.png", png(bomb_chunk), kind="regressions")
    # 8 KiB of zlib data that inflates to 4 million brackets.
    deep = zlib.compress(b"[" * 4_000_000, 9)
    write("read_preset", "nested-4m.png", png(chunk(b"iTXt", b"Tintavo\0\1\0\0\0" + deep)),
          kind="regressions")


if __name__ == "__main__":
    main()
