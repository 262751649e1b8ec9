#!/usr/bin/env node
// Stand-in for `tintavo --headless` behind the same loopback contract: serves ui/, answers
// POST /api/<method> with a bearer token, queues dialog answers and shows /sim/state.
// Reads APPDATA and TINTAVO_SIM_DESKTOP like the program; prints the same bridge line.
"use strict";

const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const { Model } = require("./model");
const { methods } = require("./methods");

const UI_ROOT = path.resolve(__dirname, "..", "..", "..", "ui");
const TYPES = {
  ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon", ".json": "application/json",
};

function main() {
  const portArg = process.argv.indexOf("--port");
  const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
  const appdata = process.env.APPDATA || fs.mkdtempSync(path.join(require("node:os").tmpdir(), "tintavo-double-"));
  let desktop = {};
  if (process.env.TINTAVO_SIM_DESKTOP) desktop = JSON.parse(fs.readFileSync(process.env.TINTAVO_SIM_DESKTOP, "utf8"));
  const model = new Model({ appdata, desktop });
  const table = methods(model);
  const token = crypto.randomBytes(16).toString("hex");
  let host = "";

  const send = (res, status, body, type) => {
    const data = typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body === undefined ? null : body);
    res.writeHead(status, { "Content-Type": type || "application/json", "Cache-Control": "no-store" });
    res.end(data);
  };

  const readBody = (req) =>
    new Promise((resolve) => {
      const parts = [];
      req.on("data", (c) => parts.push(c));
      req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    });

  const authorised = (req) => {
    const given = Buffer.from(String(req.headers.authorization || ""));
    const want = Buffer.from("Bearer " + token);
    return given.length === want.length && crypto.timingSafeEqual(given, want);
  };

  const server = http.createServer(async (req, res) => {
    if (req.headers.host !== host) return send(res, 403, { error: "forbidden" });
    const url = new URL(req.url, "http://" + host);
    const body = req.method === "POST" ? await readBody(req) : "";

    if (req.method === "POST" && url.pathname.startsWith("/api/")) {
      if (!authorised(req)) return send(res, 401, { error: "unauthorized" });
      const name = decodeURIComponent(url.pathname.slice(5));
      if (!Object.prototype.hasOwnProperty.call(table, name)) return send(res, 404, { error: "unknown method" });
      let args;
      try {
        args = body ? JSON.parse(body) : [];
        if (!Array.isArray(args)) throw new Error();
      } catch {
        return send(res, 400, { error: "The body must be a JSON array of arguments." });
      }
      try {
        const result = table[name](...args);
        send(res, 200, JSON.stringify(result === undefined ? null : result));
      } catch (e) {
        return send(res, 500, { error: e.message });
      }
      if (name === "close") {
        clearTimeout(model.timer);
        model.restoreResolution();
        model.save();
        setTimeout(() => process.exit(0), 50);
      }
      return;
    }

    if (url.pathname.startsWith("/sim/")) {
      if (req.method === "GET" && url.pathname === "/sim/state") {
        return send(res, 200, {
          monitors: model.monitors.map((m) => ({ device: m.device, x: m.x, y: m.y, width: m.width, height: m.height, hz: m.hz, primary: !!m.primary })),
          windows: [],
          foreground: 0,
          colorLayer: model.colorLayer,
          crosshair: model.crosshairWindow,
          trail: { shown: false },
          run: model.run,
          paths: [],
        });
      }
      let payload;
      try {
        payload = body ? JSON.parse(body) : {};
      } catch {
        return send(res, 400, { error: "bad body" });
      }
      if (url.pathname === "/sim/dialog") model.dialogs.push(payload);
      else if (url.pathname === "/sim/key") model.key(Number(payload.vk), !!payload.down);
      else if (url.pathname === "/sim/monitors") model.monitors = model._loadMonitors(payload.monitors);
      else if (url.pathname === "/sim/foreground") model.foreground = payload.panel || !payload.width ? null : payload;
      else return send(res, 404, { error: "not found" });
      model._push();
      return send(res, 200, null);
    }

    if (req.method !== "GET") return send(res, 405, { error: "method not allowed" });
    const rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname.slice(1));
    const file = path.resolve(UI_ROOT, rel);
    if (!file.startsWith(UI_ROOT + path.sep)) return send(res, 404, "not found", "text/plain");
    fs.readFile(file, (err, data) => {
      if (err) return send(res, 404, "not found", "text/plain");
      send(res, 200, data, TYPES[path.extname(file)] || "application/octet-stream");
    });
  });

  server.listen(port, "127.0.0.1", () => {
    host = "127.0.0.1:" + server.address().port;
    process.stdout.write(`bridge: http://${host}/#${token}\n`);
  });
  const stop = () => {
    model.save();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

main();
