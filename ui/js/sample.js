// The built-in sample picture (a game-like outdoor scene, drawn here so the page needs no image
// file and its canvas is never tainted) and the two uses of it: the live preview's base picture
// and look thumbnails with a colour matrix applied.
(function () {
  "use strict";

  // Small deterministic generator so the scene is the same on every start.
  function random(seed) {
    var s = seed >>> 0;
    return function () {
      s = (s * 1664525 + 1013904223) >>> 0;
      return s / 4294967296;
    };
  }

  function ridge(ctx, w, h, base, amp, seed, color, step) {
    var rnd = random(seed);
    ctx.beginPath();
    ctx.moveTo(0, h);
    var y = base;
    for (var x = 0; x <= w + step; x += step) {
      y += (rnd() - 0.5) * amp;
      y = Math.max(base - amp * 2, Math.min(base + amp, y));
      ctx.lineTo(x, y);
    }
    ctx.lineTo(w, h);
    ctx.closePath();
    ctx.fillStyle = color;
    ctx.fill();
  }

  function tree(ctx, x, y, size, color) {
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.moveTo(x, y - size * 2.2);
    ctx.lineTo(x + size * 0.7, y);
    ctx.lineTo(x - size * 0.7, y);
    ctx.closePath();
    ctx.fill();
  }

  function draw(ctx, w, h) {
    var u = w / 320;
    ctx.save();

    var sky = ctx.createLinearGradient(0, 0, 0, h * 0.62);
    sky.addColorStop(0, "#1d3b78");
    sky.addColorStop(0.55, "#5f96d0");
    sky.addColorStop(1, "#f3c48e");
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, w, h);

    var sun = ctx.createRadialGradient(w * 0.74, h * 0.4, 0, w * 0.74, h * 0.4, w * 0.22);
    sun.addColorStop(0, "rgba(255,250,225,1)");
    sun.addColorStop(0.08, "rgba(255,236,170,0.95)");
    sun.addColorStop(0.35, "rgba(255,190,120,0.35)");
    sun.addColorStop(1, "rgba(255,170,110,0)");
    ctx.fillStyle = sun;
    ctx.fillRect(0, 0, w, h);

    ctx.fillStyle = "rgba(255,235,235,0.35)";
    [[0.18, 0.16, 34, 6], [0.3, 0.2, 26, 5], [0.55, 0.12, 40, 6], [0.88, 0.22, 30, 5]].forEach(function (c) {
      ctx.beginPath();
      ctx.ellipse(w * c[0], h * c[1], c[2] * u, c[3] * u, 0, 0, Math.PI * 2);
      ctx.fill();
    });

    ridge(ctx, w, h, h * 0.46, 9 * u, 7, "#7f86b4", 6 * u);
    ridge(ctx, w, h, h * 0.52, 12 * u, 19, "#4b5a86", 8 * u);

    // Snow on the nearer range.
    ctx.fillStyle = "rgba(240,244,255,0.85)";
    [[0.2, 0.44], [0.47, 0.42], [0.63, 0.46]].forEach(function (p) {
      ctx.beginPath();
      ctx.moveTo(w * p[0], h * p[1]);
      ctx.lineTo(w * p[0] + 9 * u, h * p[1] + 6 * u);
      ctx.lineTo(w * p[0] - 8 * u, h * p[1] + 6 * u);
      ctx.closePath();
      ctx.fill();
    });

    var field = ctx.createLinearGradient(0, h * 0.58, 0, h);
    field.addColorStop(0, "#6f9e44");
    field.addColorStop(0.5, "#4c7f30");
    field.addColorStop(1, "#2c5320");
    ctx.fillStyle = field;
    ctx.fillRect(0, h * 0.6, w, h * 0.4);

    var rnd = random(42);
    for (var i = 0; i < 46; i++) {
      var tx = rnd() * w;
      tree(ctx, tx, h * 0.62 + rnd() * 4 * u, (3 + rnd() * 3) * u, i % 3 ? "#1f4a2c" : "#2a5a33");
    }

    // Lake mirroring the sky.
    var lake = ctx.createLinearGradient(0, h * 0.66, 0, h * 0.82);
    lake.addColorStop(0, "#9cc1e6");
    lake.addColorStop(1, "#3d6ea3");
    ctx.fillStyle = lake;
    ctx.beginPath();
    ctx.ellipse(w * 0.7, h * 0.74, 70 * u, 12 * u, 0, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = "rgba(255,240,200,0.55)";
    ctx.fillRect(w * 0.72, h * 0.7, 18 * u, 1.2 * u);
    ctx.fillRect(w * 0.7, h * 0.74, 26 * u, 1.2 * u);

    // Sand path.
    ctx.fillStyle = "#c9a46a";
    ctx.beginPath();
    ctx.moveTo(w * 0.36, h * 0.64);
    ctx.quadraticCurveTo(w * 0.3, h * 0.8, w * 0.14, h);
    ctx.lineTo(w * 0.36, h);
    ctx.quadraticCurveTo(w * 0.38, h * 0.8, w * 0.39, h * 0.64);
    ctx.closePath();
    ctx.fill();

    // House: warm walls, red roof, dark doorway.
    var hx = w * 0.43, hy = h * 0.66;
    ctx.fillStyle = "#e2cfa6";
    ctx.fillRect(hx, hy - 16 * u, 30 * u, 16 * u);
    ctx.fillStyle = "#b8352a";
    ctx.beginPath();
    ctx.moveTo(hx - 3 * u, hy - 16 * u);
    ctx.lineTo(hx + 15 * u, hy - 28 * u);
    ctx.lineTo(hx + 33 * u, hy - 16 * u);
    ctx.closePath();
    ctx.fill();
    ctx.fillStyle = "#231a16";
    ctx.fillRect(hx + 12 * u, hy - 9 * u, 6 * u, 9 * u);
    ctx.fillStyle = "#ffd27a";
    ctx.fillRect(hx + 3 * u, hy - 12 * u, 5 * u, 4 * u);
    ctx.fillRect(hx + 22 * u, hy - 12 * u, 5 * u, 4 * u);

    // Flags give a pure red and a pure blue to watch.
    ctx.fillStyle = "#3a3a3a";
    ctx.fillRect(w * 0.58, h * 0.5, 1.2 * u, 20 * u);
    ctx.fillRect(w * 0.27, h * 0.54, 1.2 * u, 18 * u);
    ctx.fillStyle = "#e8322f";
    ctx.fillRect(w * 0.58 + 1.2 * u, h * 0.5, 11 * u, 7 * u);
    ctx.fillStyle = "#2f5be8";
    ctx.fillRect(w * 0.27 + 1.2 * u, h * 0.54, 11 * u, 7 * u);

    // Dark rocks in the foreground: where shadow lift and night vision show.
    ctx.fillStyle = "#15171c";
    ctx.beginPath();
    ctx.moveTo(0, h);
    ctx.lineTo(0, h * 0.8);
    ctx.quadraticCurveTo(w * 0.06, h * 0.74, w * 0.12, h * 0.82);
    ctx.quadraticCurveTo(w * 0.18, h * 0.86, w * 0.2, h);
    ctx.closePath();
    ctx.fill();
    ctx.fillStyle = "#262a31";
    ctx.beginPath();
    ctx.ellipse(w * 0.93, h * 0.97, 40 * u, 16 * u, 0, 0, Math.PI * 2);
    ctx.fill();

    // A skin-toned figure on the path.
    ctx.fillStyle = "#2d3b52";
    ctx.fillRect(w * 0.335, h * 0.82, 5 * u, 12 * u);
    ctx.fillStyle = "#e0ac85";
    ctx.beginPath();
    ctx.arc(w * 0.335 + 2.5 * u, h * 0.82 - 3 * u, 3 * u, 0, Math.PI * 2);
    ctx.fill();

    var vignette = ctx.createRadialGradient(w / 2, h / 2, h * 0.35, w / 2, h / 2, w * 0.62);
    vignette.addColorStop(0, "rgba(0,0,0,0)");
    vignette.addColorStop(1, "rgba(0,0,0,0.45)");
    ctx.fillStyle = vignette;
    ctx.fillRect(0, 0, w, h);

    // A health bar, the kind of saturated red a filter must not wash out.
    ctx.fillStyle = "rgba(0,0,0,0.55)";
    ctx.fillRect(10 * u, h - 16 * u, 70 * u, 7 * u);
    ctx.fillStyle = "#e5484d";
    ctx.fillRect(11 * u, h - 15 * u, 50 * u, 5 * u);

    ctx.restore();
  }

  function canvasOf(w, h) {
    var c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    return c;
  }

  var cache = {};
  function base(w, h) {
    var key = w + "x" + h;
    if (!cache[key]) {
      var c = canvasOf(w, h);
      draw(c.getContext("2d"), w, h);
      cache[key] = c;
    }
    return cache[key];
  }

  // Applies a 5x4 matrix (rows: inputs R, G, B, A, 1; columns: outputs R, G, B, A) to every
  // pixel, clamping like the compositor does.
  function applyMatrix(data, m) {
    var px = data.data;
    for (var i = 0; i < px.length; i += 4) {
      var r = px[i] / 255, g = px[i + 1] / 255, b = px[i + 2] / 255, a = px[i + 3] / 255;
      for (var j = 0; j < 3; j++) {
        var v = r * m[j] + g * m[4 + j] + b * m[8 + j] + a * m[12 + j] + m[16 + j];
        px[i + j] = v <= 0 ? 0 : v >= 1 ? 255 : Math.round(v * 255);
      }
    }
    return data;
  }

  window.samplePicture = {
    // A data URL of the untouched scene, for the live preview's SVG image.
    url: function (w, h) {
      var key = "url" + w + "x" + h;
      if (!cache[key]) cache[key] = base(w, h).toDataURL("image/png");
      return cache[key];
    },
    // A JPEG data URL of the scene through the matrix, kept under maxChars.
    thumbnail: function (matrix, w, h, maxChars) {
      var c = canvasOf(w, h);
      var ctx = c.getContext("2d");
      ctx.drawImage(base(w, h), 0, 0);
      if (matrix && matrix.length === 20) {
        ctx.putImageData(applyMatrix(ctx.getImageData(0, 0, w, h), matrix), 0, 0);
      }
      var limit = maxChars || 180000;
      for (var q = 0.86; q > 0.2; q -= 0.15) {
        var url = c.toDataURL("image/jpeg", q);
        if (url.length <= limit && url.indexOf("data:image/jpeg;base64,") === 0) return url;
      }
      return "";
    },
  };
})();
