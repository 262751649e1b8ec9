// Colour matrix, reticle picture and PNG files of the bridge double: the page's tests need the
// same numbers and pictures the program gives, so these follow the documented algorithms.
"use strict";

const zlib = require("node:zlib");
const crypto = require("node:crypto");

// --- colour matrix ----------------------------------------------------------------------

function identity() {
  return [0, 1, 2, 3, 4].map((r) => [0, 1, 2, 3, 4].map((c) => (r === c ? 1 : 0)));
}

function multiply(a, b) {
  return a.map((row, i) => row.map((_, j) => a[i].reduce((sum, _v, k) => sum + a[i][k] * b[k][j], 0)));
}

function num(filters, key, fallback) {
  if (!(key in filters) || filters[key] === null || filters[key] === undefined) return fallback;
  const v = filters[key];
  if (typeof v === "boolean") return v ? 1 : 0;
  const n = typeof v === "number" ? v : Number(String(v).trim());
  if (!Number.isFinite(n)) throw new Error(`${key} is not a number`);
  return n;
}

function hueMatrix(deg) {
  const t = (deg * Math.PI) / 180, c = Math.cos(t), s = Math.sin(t);
  const m = identity();
  m[0][0] = 0.213 + 0.787 * c - 0.213 * s; m[0][1] = 0.213 - 0.213 * c + 0.143 * s; m[0][2] = 0.213 - 0.213 * c - 0.787 * s;
  m[1][0] = 0.715 - 0.715 * c - 0.715 * s; m[1][1] = 0.715 + 0.285 * c + 0.14 * s; m[1][2] = 0.715 - 0.715 * c + 0.715 * s;
  m[2][0] = 0.072 - 0.072 * c + 0.928 * s; m[2][1] = 0.072 - 0.072 * c - 0.283 * s; m[2][2] = 0.072 + 0.928 * c + 0.072 * s;
  return m;
}

function saturationMatrix(a) {
  const inv = 1 - a, w = [0.2126, 0.7152, 0.0722];
  const m = identity();
  for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) m[r][c] = w[r] * inv + (r === c ? a : 0);
  return m;
}

function diagonal(k, add) {
  const m = identity();
  for (let i = 0; i < 3; i++) {
    m[i][i] = k[i];
    m[4][i] = add[i];
  }
  return m;
}

function buildMatrix(filters) {
  let b = num(filters, "brightness", 0);
  let k = num(filters, "contrast", 1);
  const n = Math.max(0, num(filters, "night", 0));
  let s = num(filters, "saturation", 1) * num(filters, "visibilitySaturation", 1);
  s = Math.max(0, Math.min(2.5, s + 0.18 * n));
  if (s > 1) b += Math.min(0.07, 0.06 * (s - 1));
  b += 0.05 * n;
  b = Math.max(-0.65, Math.min(0.65, b));
  k = Math.max(0.45, Math.min(2.2, k));
  const lift = Math.min(0.4, Math.max(0, num(filters, "shadowLift", 0)));
  const p = Math.min(1, Math.max(0, num(filters, "colorPop", 0)));
  const pop = [1 + 0.7 * p, 1 + 0.22 * p, 1 - 0.18 * p];
  return [
    hueMatrix(num(filters, "hue", 0)),
    saturationMatrix(s),
    diagonal([k, k, k], [(1 - k) / 2, (1 - k) / 2, (1 - k) / 2]),
    diagonal([1, 1, 1], [b, b, b]),
    diagonal([1 - lift, 1 - lift, 1 - lift], [lift, lift, lift]),
    diagonal(pop, pop.map((x) => 0.5 * (1 - x))),
  ].reduce(multiply);
}

function matrix5x4(m) {
  const out = [];
  for (let r = 0; r < 5; r++) for (let c = 0; c < 4; c++) out.push(m[r][c]);
  return out;
}

const NEUTRAL_TESTS = [
  ["brightness", 0, 0.001], ["contrast", 1, 0.001], ["saturation", 1, 0.001], ["hue", 0, 0.05],
  ["night", 0, 0.001], ["visibilitySaturation", 1, 0.001], ["motionBlur", 0, 0.008],
  ["shadowLift", 0, 0.008], ["sharpen", 0, 0.008], ["colorPop", 0, 0.008],
];

function isNeutral(filters) {
  return NEUTRAL_TESTS.every(([key, base, tol]) => Math.abs(num(filters, key, base) - base) < tol);
}

// --- reticle ----------------------------------------------------------------------------

const SIZE = 180;

function parseColor(text) {
  let s = String(text === undefined || text === null || text === "" ? "#ffffff" : text).trim().replace(/^#+/, "");
  if (s.length !== 6 || !/^[0-9a-fA-F]{6}$/.test(s)) return [255, 255, 255];
  return [0, 2, 4].map((i) => parseInt(s.slice(i, i + 2), 16));
}

function int(value, fallback) {
  if (value === undefined || value === null) return fallback;
  const n = Number(value);
  if (!Number.isFinite(n)) throw new Error("not a number");
  return Math.trunc(n);
}

// Premultiplied BGRA, 180 x 180, or null when there is nothing to draw.
function renderReticle(filters, crosshair) {
  const holo = !!(filters && filters.holo);
  const x = crosshair || {};
  if (!holo && !x.enabled) return null;
  const px = Buffer.alloc(SIZE * SIZE * 4);
  const plot = (px0, py0, r, g, b, a) => {
    const xi = Math.trunc(px0), yi = Math.trunc(py0);
    if (xi < 0 || yi < 0 || xi >= SIZE || yi >= SIZE || a <= 0) return;
    const i = (yi * SIZE + xi) * 4;
    if (px[i + 3] > a) return;
    const f = a / 255;
    px[i] = Math.trunc(b * f); px[i + 1] = Math.trunc(g * f); px[i + 2] = Math.trunc(r * f); px[i + 3] = a;
  };
  const hbar = (x0, x1, y, t, col, a) => {
    const tt = Math.max(t, 1), h = Math.floor(tt / 2);
    for (let yy = y - h; yy <= y - h + tt - 1; yy++)
      for (let xx = Math.min(x0, x1); xx <= Math.max(x0, x1); xx++) plot(xx, yy, ...col, a);
  };
  const vbar = (y0, y1, xc, t, col, a) => {
    const tt = Math.max(t, 1), h = Math.floor(tt / 2);
    for (let xx = xc - h; xx <= xc - h + tt - 1; xx++)
      for (let yy = Math.min(y0, y1); yy <= Math.max(y0, y1); yy++) plot(xx, yy, ...col, a);
  };
  const disc = (cx, cy, rho, col, a) => {
    const s = Math.trunc(rho + 1);
    for (let yy = cy - s; yy <= cy + s; yy++)
      for (let xx = cx - s; xx <= cx + s; xx++)
        if ((xx - cx) ** 2 + (yy - cy) ** 2 <= rho * rho) plot(xx, yy, ...col, a);
  };
  const ring = (cx, cy, rho, w, col, a) => {
    const outer = rho + w, inner = Math.max(0, rho - w), s = Math.trunc(outer + 2);
    for (let yy = cy - s; yy <= cy + s; yy++)
      for (let xx = cx - s; xx <= cx + s; xx++) {
        const d = Math.hypot(xx - cx, yy - cy);
        if (d >= inner && d <= outer) plot(xx, yy, ...col, a);
      }
  };
  const c = 90;
  if (x.enabled) {
    const style = x.style === undefined || x.style === null || x.style === "" ? "cross" : String(x.style);
    const col = parseColor(x.color);
    const a = Math.max(2, int(x.size, 10));
    const t = Math.max(1, int(x.thickness, 2));
    const g = Math.max(0, int(x.gap, 4));
    const op = x.opacity === undefined || x.opacity === null ? 1 : Number(x.opacity);
    if (!Number.isFinite(op)) throw new Error("opacity is not a number");
    const alpha = Math.trunc(Math.min(1, Math.max(0, op)) * 255);
    if (["cross", "crossdot", "t"].includes(style)) {
      hbar(c - g - a, c - g, c, t, col, alpha);
      hbar(c + g, c + g + a, c, t, col, alpha);
    }
    if (style === "cross" || style === "crossdot") {
      vbar(c - g - a, c - g, c, t, col, alpha);
      vbar(c + g, c + g + a, c, t, col, alpha);
    }
    if (style === "t") vbar(c + g, c + g + a, c, t, col, alpha);
    if (style === "dot") disc(c, c, Math.max(1, t), col, alpha);
    if (style === "circle") ring(c, c, a, Math.max(1, t / 2), col, alpha);
    if (style === "chevron") {
      for (let i = 0; i < a; i++) {
        plot(c - g - i, c + g + i, ...col, alpha);
        plot(c + g + i, c + g + i, ...col, alpha);
        if (t > 1) {
          plot(c - g - i, c + g + i + 1, ...col, alpha);
          plot(c + g + i, c + g + i + 1, ...col, alpha);
        }
      }
    }
    if (x.centerDot && style !== "dot") disc(c, c, Math.max(1, Math.floor(t / 2)), col, alpha);
  }
  if (holo) {
    ring(c, c, 26, 2.2, [255, 255, 255], 70);
    ring(c, c, 24, 1.6, [8, 8, 8], 230);
  }
  return px;
}

function digest(bgra) {
  return crypto.createHash("sha256").update(bgra).digest("hex");
}

// --- PNG --------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Straight-alpha RGBA rows into a PNG file.
function encodePng(width, height, rgba, extraChunks) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    ...(extraChunks || []),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function reticlePng(bgra) {
  const rgba = Buffer.alloc(bgra.length);
  for (let i = 0; i < bgra.length; i += 4) {
    const a = bgra[i + 3];
    const un = (v) => (a ? Math.min(255, Math.round((v * 255) / a)) : 0);
    rgba[i] = un(bgra[i + 2]); rgba[i + 1] = un(bgra[i + 1]); rgba[i + 2] = un(bgra[i]); rgba[i + 3] = a;
  }
  return encodePng(SIZE, SIZE, rgba);
}

function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (ch) => "\\u" + ch.charCodeAt(0).toString(16).padStart(4, "0"));
}

// A small card with the payload in an iTXt chunk in front of IEND.
function presetPng(payload) {
  const w = 64, h = 40, rgba = Buffer.alloc(w * h * 4);
  for (let i = 0; i < rgba.length; i += 4) { rgba[i] = 16; rgba[i + 1] = 18; rgba[i + 2] = 28; rgba[i + 3] = 255; }
  const text = Buffer.concat([Buffer.from("Tintavo\0\0\0\0\0", "latin1"), Buffer.from(asciiJson(payload), "utf8")]);
  return encodePng(w, h, rgba, [chunk("iTXt", text)]);
}

function presetText(bytes) {
  let at = 8;
  while (at + 8 <= bytes.length) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === "iTXt" || type === "tEXt") {
      const nul = data.indexOf(0);
      const keyword = data.toString("latin1", 0, nul);
      if (keyword === "Tintavo" || keyword === "Glasmere") {
        if (type === "tEXt") return data.toString("latin1", nul + 1);
        const compressed = data[nul + 1];
        let p = nul + 3;
        p = data.indexOf(0, p) + 1;
        p = data.indexOf(0, p) + 1;
        const body = data.subarray(p);
        return (compressed ? zlib.inflateSync(body) : body).toString("utf8");
      }
    }
    at += 12 + len;
  }
  return "";
}

module.exports = {
  buildMatrix, matrix5x4, isNeutral, renderReticle, reticlePng, digest, presetPng, presetText,
};
