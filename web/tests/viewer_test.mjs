// The WebAssembly decoder and the viewer page in headless Chromium, on the
// files web_fixtures wrote with the native library:
//
//   node viewer_test.mjs CASE WEB_BUILD_FOLDER FIXTURE_FOLDER
//
// CASE is one of the names in CASES below; a failure prints what differs and
// exits with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {decodePng, launch, serve} from "./chromium.mjs";

const [caseName, webFolder, fixtureFolder] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(fixtureFolder, "manifest.json"), "utf8"));

// Decodes each image in the page and holds samples and RGBA to the native
// files; returns the first differing offset (or -1) of each.
const DECODE_IN_PAGE = (images) => `(async () => {
  const {default: createTovra} = await import("/tovra.mjs");
  const tovra = await createTovra();
  const fetchBytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const firstDifference = (a, b) => {
    if (a.length !== b.length) return "length " + a.length + " instead of " + b.length;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return i;
    return -1;
  };
  const results = [];
  for (const name of ${JSON.stringify(images)}) {
    const file = await fetchBytes("/fixtures/" + name + ".tvr");
    const image = tovra.decode(file);
    const imageData = tovra.toImageData(image);
    const raw = await fetchBytes("/fixtures/" + name + ".raw");
    const deep = image.bitsPerSample > 8;
    const {data, ...decoded} = image;
    results.push({
      name, info: tovra.info(file), decoded,
      samplesType: data.constructor.name, isImageData: imageData instanceof ImageData,
      samples: firstDifference(data, deep ? new Uint16Array(raw.buffer) : raw),
      rgba: firstDifference(imageData.data, await fetchBytes("/fixtures/" + name + ".rgba")),
    });
  }
  return results;
})()`;

// The Error each call throws on each damaged file, and on arguments that are
// not a file's bytes.
const FAILURES_IN_PAGE = (damaged) => `(async () => {
  const {default: createTovra} = await import("/tovra.mjs");
  const tovra = await createTovra();
  const thrown = (call) => {
    try { call(); return "nothing thrown"; }
    catch (error) { return (error instanceof Error ? "" : "not an Error: ") + error.message; }
  };
  const results = {};
  for (const name of ${JSON.stringify(damaged)}) {
    const file = new Uint8Array(await (await fetch("/fixtures/" + name + ".tvr")).arrayBuffer());
    results[name] = thrown(() => tovra.decode(file));
  }
  results.array = thrown(() => tovra.decode([1, 2, 3]));
  results.emptyInfo = thrown(() => tovra.info(new Uint8Array(0)));
  results.badMaxval = thrown(() => tovra.toImageData({width: 1, height: 1, channels: 1,
                                                      data: new Uint16Array(1), maxval: 0}));
  results.noImage = thrown(() => tovra.toImageData({width: 2, height: 2, channels: 3,
                                                    data: new Uint8Array(5)}));
  // The module still decodes after all of these.
  const good = new Uint8Array(await (await fetch("/fixtures/rgb_211x75.tvr")).arrayBuffer());
  results.afterwards = tovra.decode(good).width;
  return results;
})()`;

// The pixel limit and the checks before allocating: each call's Error
// message (or its result), and the module's memory afterwards.
const LIMITS_IN_PAGE = `(async () => {
  const {default: createTovra} = await import("/tovra.mjs");
  const tovra = await createTovra();
  const fetchBytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const thrown = (call) => {
    try { return call(); } catch (error) { return error.message; }
  };
  const bomb = await fetchBytes("/fixtures/flat_gray_65535x65535.tvr");
  const flat = await fetchBytes("/fixtures/flat_rgba_20000x20000.tvr");
  const photo = await fetchBytes("/fixtures/rgb_211x75.tvr");
  const results = {
    defaultLimit: tovra.DEFAULT_MAX_PIXELS,
    bomb: thrown(() => tovra.decode(bomb)),
    bombRows: thrown(() => tovra.decodeRows(bomb, () => {})),
    flat: thrown(() => tovra.decode(flat)),
    header: thrown(() => tovra.decode(bomb.subarray(0, 21), {maxPixels: 0})),
    photoUnder: thrown(() => tovra.decode(photo, {maxPixels: 211 * 75}).width),
    photoOver: thrown(() => tovra.decode(photo, {maxPixels: 211 * 75 - 1})),
    badLimit: thrown(() => tovra.decode(photo, {maxPixels: -1})),
  };
  // The 1.6 GB of RGBA of the flat picture come strip by strip: every value
  // is the file's, and the module's memory holds only the file and a strip.
  let rows = 0, wrong = 0;
  tovra.decodeRows(flat, (data, firstRow, rowCount) => {
    if (firstRow !== rows) wrong++;
    rows += rowCount;
    if (data.length !== rowCount * 20000 * 4 || data.some((v) => v !== 50)) wrong++;
  }, {maxPixels: 0, rgba: true});
  results.flatRows = {rows, wrong, memoryMB: Math.round(tovra.memoryBytes() / 1048576)};
  return results;
})()`;

// The formulas of web_fixtures' pictures (write_fixtures.cpp), as R, G, B.
const LARGE = (x, y) => {
  const blue = (Math.floor(x / 5000) + 4 * Math.floor(y / 5000)) * 16;
  if (x < 5000 && y < 5000) return [(x + y) % 2 * 255, (x + y) % 2 * 255, blue];
  return [x & 255, y & 255, blue];
};
const SPRITE = (x, y) => [(x * 4) & 255, (y * 4) & 255, ((x >> 3) + (y >> 3)) % 2 * 255];
const WIDE = (x, y) => [x & 255, ((x >> 8) * 20) & 255, y & 255];

// The canvases of the picture at its own size.
const TILES = `document.querySelectorAll("#stage .level:first-child canvas").length`;
// Where the picture lies in the view, and where the view is on the page.
const PLACEMENT = `(() => { const r = document.getElementById("view").getBoundingClientRect();
  const {zoom, x, y} = window.viewer.placement;
  return {zoom, x, y, left: r.left, top: r.top, width: r.width, height: r.height}; })()`;
const STAGE_SIZE = `(() => { const r = document.getElementById("stage").getBoundingClientRect();
  return [Math.round(r.width), Math.round(r.height)]; })()`;

// Holds a screenshot of the view to the picture (zoom 1 or more): every
// screen pixel on the picture is expected(x, y) of the picture pixel under
// it, and every other one is not the picture. Returns the placement and the
// count of picture pixels seen on screen.
async function expectViewShows(page, width, height, expected, screenshotName) {
  const p = await page.evaluate(PLACEMENT);
  assert.ok(p.zoom >= 1 && Number.isInteger(p.zoom), `zoom ${p.zoom}`);
  const shot = await page.screenshot({x: p.left, y: p.top, width: p.width, height: p.height});
  if (screenshotName && process.env.TOVRA_SCREENSHOT_DIR)
    fs.writeFileSync(path.join(process.env.TOVRA_SCREENSHOT_DIR, screenshotName), shot.png);
  let checked = 0;
  for (let sy = 0; sy < shot.height; ++sy) {
    const y = Math.floor((sy - p.y) / p.zoom);
    if (y < 0 || y >= height) continue;
    for (let sx = 0; sx < shot.width; ++sx) {
      const x = Math.floor((sx - p.x) / p.zoom);
      if (x < 0 || x >= width) continue;
      const want = expected(x, y);
      const at = (sy * shot.width + sx) * 4;
      for (let c = 0; c < 3; ++c)
        if (shot.rgba[at + c] !== want[c])
          assert.fail(`screen (${sx}, ${sy}), picture (${x}, ${y}) at zoom ${p.zoom}: ` +
                      `${[...shot.rgba.subarray(at, at + 3)]} instead of ${[...want].slice(0, 3)}`);
      ++checked;
    }
  }
  return {...p, checked, shown: shot.width * shot.height};
}

// The picture the page saves as PNG, decoded.
async function savedPng(page) {
  const png = await page.evaluate(`window.viewer.pictureAsPng().then(async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192)
      text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  })`);
  return decodePng(Buffer.from(png, "base64"));
}

// Drags the picture by (dx, dy) with the mouse, in moves of at most 400 pixels.
async function dragBy(page, view, dx, dy) {
  const mouse = (type, x, y) => page.send("Input.dispatchMouseEvent",
    {type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, clickCount: 1});
  let left = {x: dx, y: dy};
  while (left.x !== 0 || left.y !== 0) {
    const step = {x: Math.max(-400, Math.min(400, left.x)), y: Math.max(-400, Math.min(400, left.y))};
    const x0 = view.left + view.width / 2 - step.x / 2, y0 = view.top + view.height / 2 - step.y / 2;
    await mouse("mousePressed", x0, y0);
    for (let i = 1; i <= 4; ++i) await mouse("mouseMoved", x0 + step.x * i / 4, y0 + step.y * i / 4);
    await mouse("mouseReleased", x0 + step.x, y0 + step.y);
    left = {x: left.x - step.x, y: left.y - step.y};
  }
}

const FACTS = `(() => Object.fromEntries(["size", "channels", "file-size", "bpp", "decode-time"]
  .map((id) => [id, document.getElementById(id).textContent])))()`;
const SETTLED = `["shown", "error"].includes(document.body.dataset.state) && document.body.dataset.state`;

async function withPage(body) {
  const server = await serve({"/": path.resolve(webFolder) + "/",
                              "/fixtures/": path.resolve(fixtureFolder) + "/"});
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await body(page, server.origin);
    assert.deepEqual(page.errors, [], "the page threw");
  } finally {
    await browser.close();
    server.close();
  }
}

const CASES = {
  // Every kind of image decodes in the browser to the native decoder's samples.
  async module_decodes_every_kind_like_the_native_decoder() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html`);
      const images = manifest.images.map((image) => image.name);
      const results = await page.evaluate(DECODE_IN_PAGE(images));
      for (const [i, result] of results.entries()) {
        const {width, height, channels, bitsPerSample, maxval} = manifest.images[i];
        const info = {width, height, channels, bitsPerSample, maxval};
        assert.deepEqual(result.info, info, `${result.name}: info`);
        assert.deepEqual(result.decoded, info, `${result.name}: decode`);
        assert.equal(result.samplesType, bitsPerSample > 8 ? "Uint16Array" : "Uint8Array",
                     `${result.name}: samples type`);
        assert.ok(result.isImageData, `${result.name}: ImageData`);
        assert.equal(result.samples, -1, `${result.name}: first sample that differs`);
        assert.equal(result.rgba, -1, `${result.name}: first RGBA byte that differs`);
      }
      console.log(`decoded like the native decoder: ${images.join(", ")}`);
    });
  },

  // A damaged file throws an Error with the native decoder's message, and
  // leaves the module working.
  async module_throws_the_library_message_on_damaged_files() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html`);
      const results = await page.evaluate(FAILURES_IN_PAGE(manifest.damaged.map((d) => d.name)));
      for (const {name, message} of manifest.damaged) assert.equal(results[name], message, name);
      assert.equal(results.array, manifest.invalidArgument);
      assert.equal(results.emptyInfo, manifest.emptyFile);
      assert.equal(results.noImage, manifest.invalidArgument);
      assert.equal(results.badMaxval, manifest.invalidArgument);
      assert.equal(results.afterwards, 211);
    });
  },

  // The module refuses a picture over its pixel limit (16384 x 16384 by
  // default) from the header, and checks the file before it allocates.
  async module_refuses_past_max_pixels_and_checks_before_allocating() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html`);
      const results = await page.evaluate(LIMITS_IN_PAGE);
      assert.equal(results.defaultLimit, 16384 * 16384);
      for (const name of ["bomb", "bombRows", "flat", "photoOver"])
        assert.equal(results[name], manifest.limitExceeded, name);
      assert.equal(results.header, manifest.truncated);
      assert.equal(results.photoUnder, 211);
      assert.equal(results.badLimit, manifest.invalidArgument);
      assert.equal(results.flatRows.rows, 20000);
      assert.equal(results.flatRows.wrong, 0);
      assert.ok(results.flatRows.memoryMB < 64, `module memory ${results.flatRows.memoryMB} MB`);
      console.log(`20000 x 20000 RGBA strip by strip in ${results.flatRows.memoryMB} MB of module memory`);
    });
  },

  // The page shows a damaged file's message and no picture.
  async page_shows_the_message_of_a_damaged_file() {
    await withPage(async (page, origin) => {
      for (const {name, message} of manifest.damaged) {
        await page.goto(`${origin}/index.html?src=/fixtures/${name}.tvr`);
        assert.equal(await page.waitFor(SETTLED), "error", name);
        assert.equal(await page.evaluate(`document.getElementById("message").textContent`),
                     `${name}.tvr: ${message}`);
        assert.equal(await page.evaluate(TILES), 0, name);
      }
      // Past the page's pixel limit (2^29): the library's message, no picture.
      await page.goto(`${origin}/index.html?src=/fixtures/flat_gray_65535x65535.tvr`);
      assert.equal(await page.waitFor(SETTLED), "error");
      assert.equal(await page.evaluate(`document.getElementById("message").textContent`),
                   `flat_gray_65535x65535.tvr: ${manifest.limitExceeded}`);
      assert.equal(await page.evaluate(TILES), 0);
      await page.goto(`${origin}/index.html?src=/fixtures/missing.tvr`);
      assert.equal(await page.waitFor(SETTLED), "error", "missing file");
    });
  },

  // The picture on screen has the file's pixels, enlarged to fit the window
  // in whole-number steps with every pixel a square of its own colour, and at
  // 1:1; the facts are the file's; zoom to fit shrinks it in a small window;
  // the open button and a drop show a file too.
  async page_renders_the_exact_pixels() {
    await withPage(async (page, origin) => {
      const image = manifest.images.find((i) => i.name === "rgb_211x75");
      await page.goto(`${origin}/index.html?src=/fixtures/rgb_211x75.tvr`);
      assert.equal(await page.waitFor(SETTLED), "shown");
      const facts = await page.evaluate(FACTS);
      assert.equal(facts["size"], "211 × 75");
      assert.equal(facts["channels"], "3 (RGB)");
      assert.equal(facts["file-size"], `${image.fileSize.toLocaleString("en")} bytes`);
      assert.equal(facts["bpp"], (image.fileSize * 8 / (211 * 75)).toFixed(3));
      assert.match(facts["decode-time"], /^\d+\.\d ms$/);

      const rgba = fs.readFileSync(path.join(fixtureFolder, "rgb_211x75.rgba"));
      const pixel = (x, y) => rgba.subarray((y * 211 + x) * 4, (y * 211 + x) * 4 + 4);
      const fitted = await expectViewShows(page, 211, 75, pixel);
      assert.equal(fitted.zoom, 4, "fit: the largest whole zoom");
      await page.evaluate(`document.getElementById("actual-size").click()`);
      const actual = await expectViewShows(page, 211, 75, pixel);
      assert.equal(actual.zoom, 1);
      assert.equal(actual.checked, 211 * 75, "the whole picture in sight at 1:1");

      // In a window smaller than the picture, zoom to fit shrinks it whole.
      await page.evaluate(`document.getElementById("fit").click()`);
      await page.send("Emulation.setDeviceMetricsOverride",
                      {width: 150, height: 400, deviceScaleFactor: 1, mobile: false});
      await page.waitFor(`window.viewer.placement.zoom < 1`);
      const [fitWidth, fitHeight] = await page.evaluate(STAGE_SIZE);
      assert.ok(fitWidth <= 150 && Math.abs(fitWidth / fitHeight - 211 / 75) < 0.05,
                `zoomed to fit as ${fitWidth} x ${fitHeight}`);
      await page.evaluate(`document.getElementById("fit").click()`);
      await page.send("Emulation.setDeviceMetricsOverride",
                      {width: 1000, height: 800, deviceScaleFactor: 1, mobile: false});

      // The open button.
      const gray = path.resolve(fixtureFolder, "gray_37x23.tvr");
      const {root} = await page.send("DOM.getDocument");
      const {nodeId} = await page.send("DOM.querySelector", {nodeId: root.nodeId, selector: "#open"});
      await page.send("DOM.setFileInputFiles", {nodeId, files: [gray]});
      await page.waitFor(`document.getElementById("size").textContent === "37 × 23"`);
      assert.equal((await page.evaluate(FACTS))["channels"], "1 (gray)");

      // A file dropped on the page.
      const drag = {type: "drop", x: 300, y: 400, modifiers: 0,
                    data: {items: [], files: [path.resolve(fixtureFolder, "rgb_211x75.tvr")],
                           dragOperationsMask: 1}};
      for (const type of ["dragEnter", "dragOver", "drop"])
        await page.send("Input.dispatchDragEvent", {...drag, type});
      await page.waitFor(`document.getElementById("size").textContent === "211 × 75"`);
    });
  },

  // A 64 x 64 sprite fills the window in whole-number zoom, each pixel an
  // exact square; zooming in keeps it so; saved as PNG, it is the file's.
  async page_shows_a_small_sprite_enlarged_and_saves_it_as_png() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html?src=/fixtures/sprite_rgb_64x64.tvr`);
      assert.equal(await page.waitFor(SETTLED), "shown");
      const fitted = await expectViewShows(page, 64, 64, SPRITE, "sprite.png");
      assert.ok(fitted.zoom >= 8 && Number.isInteger(fitted.zoom), `fit zoom ${fitted.zoom}`);
      assert.equal(fitted.checked, 64 * 64 * fitted.zoom * fitted.zoom, "all of it in sight");
      await page.evaluate(`document.getElementById("zoom-out").click()`);
      const smaller = await expectViewShows(page, 64, 64, SPRITE);
      assert.equal(smaller.zoom, fitted.zoom - 1);

      // Larger than the view, the wheel zooms in at the pointer: the pixel
      // under it stays there.
      while ((await page.evaluate(PLACEMENT)).zoom < 17)
        await page.evaluate(`document.getElementById("zoom-in").click()`);
      const larger = await expectViewShows(page, 64, 64, SPRITE);
      const at = {x: larger.left + larger.x + 30.5 * larger.zoom,
                  y: larger.top + larger.y + 25.5 * larger.zoom};
      await page.send("Input.dispatchMouseEvent", {type: "mouseWheel", ...at, deltaX: 0, deltaY: -120});
      await page.waitFor(`window.viewer.placement.zoom === ${larger.zoom + 1}`);
      const wheeled = await expectViewShows(page, 64, 64, SPRITE);
      const under = [(at.x - wheeled.left - wheeled.x) / wheeled.zoom,
                     (at.y - wheeled.top - wheeled.y) / wheeled.zoom].map(Math.floor);
      assert.deepEqual(under, [30, 25], "the pixel under the pointer");
      // Key 0 fits again.
      await page.send("Input.dispatchKeyEvent", {type: "keyDown", key: "0", text: "0"});
      await page.waitFor(`window.viewer.placement.zoom === ${fitted.zoom}`);

      const saved = await savedPng(page);
      assert.deepEqual([saved.width, saved.height, saved.channels], [64, 64, 3]);
      for (let y = 0; y < 64; ++y)
        for (let x = 0; x < 64; ++x)
          assert.deepEqual([...saved.rgba.subarray((y * 64 + x) * 4, (y * 64 + x) * 4 + 4)],
                           [...SPRITE(x, y), 255], `saved pixel (${x}, ${y})`);
    });
  },

  // Save as PNG gives a file of the picture's own channels with every sample
  // exact, alpha too (which the page's canvases only hold premultiplied); a
  // deep file's samples scaled to the 16 bits of the PNG (v x 65535 / maxval,
  // rounded) so that readers show them at their brightness and get them back,
  // with sBIT only when maxval is 2^n - 1.
  async page_saves_every_kind_as_an_exact_png() {
    const to16 = (v, maxval) => Math.round(v * 65535 / maxval);
    assert.equal(to16(546, 1023), (546 << 6) | (546 >> 4));  // 34978
    await withPage(async (page, origin) => {
      for (const {name, width, height, channels, bitsPerSample, maxval} of manifest.images) {
        await page.goto(`${origin}/index.html?src=/fixtures/${name}.tvr`);
        assert.equal(await page.waitFor(SETTLED), "shown", name);
        const saved = await savedPng(page);
        assert.deepEqual([saved.width, saved.height, saved.channels], [width, height, channels], name);
        const raw = fs.readFileSync(path.join(fixtureFolder, `${name}.raw`));
        if (bitsPerSample === 8) {
          assert.equal(saved.depth, 8, name);
          assert.equal(saved.samples.compare(raw), 0, `${name}: saved samples differ`);
          continue;
        }
        assert.equal(saved.depth, 16, name);
        const maxvalAllOnes = maxval + 1 === 2 ** bitsPerSample;
        assert.deepEqual(saved.significantBits,
                         maxvalAllOnes ? Array(channels).fill(bitsPerSample) : null, `${name}: sBIT`);
        const file = new Uint16Array(raw.buffer, raw.byteOffset, raw.length / 2);
        const png = new Uint16Array(saved.samples.buffer, saved.samples.byteOffset, file.length);
        for (let i = 0; i < file.length; ++i) {
          const v = file[i], s = png[i];
          const where = `${name} (maxval ${maxval}): sample ${i}, ${v} saved as ${s}`;
          assert.equal(s, to16(v, maxval), where);
          assert.equal(Math.round(s * maxval / 65535), v, `${where}: not read back`);
          if (maxvalAllOnes) assert.equal(s >> (16 - bitsPerSample), v, `${where}: top bits`);
        }
      }
    });
  },

  // A deep file is on screen as its samples mapped to 8 bits (v x 255 /
  // maxval, rounded), and its facts name the depth.
  async page_shows_a_deep_file_mapped_to_8_bits() {
    await withPage(async (page, origin) => {
      for (const name of ["deep_rgb_211x75", "deep_gray_37x23"]) {
        const image = manifest.images.find((i) => i.name === name);
        await page.goto(`${origin}/index.html?src=/fixtures/${name}.tvr`);
        assert.equal(await page.waitFor(SETTLED), "shown", name);
        const kind = image.channels === 1 ? "1 (gray)" : "3 (RGB)";
        assert.equal((await page.evaluate(FACTS))["channels"],
                     `${kind}, ${image.bitsPerSample}-bit`);
        const rgba = fs.readFileSync(path.join(fixtureFolder, `${name}.rgba`));
        const at = (x, y) => (y * image.width + x) * 4;
        const shown = await expectViewShows(page, image.width, image.height,
                                            (x, y) => rgba.subarray(at(x, y), at(x, y) + 4));
        assert.ok(shown.checked >= image.width * image.height, `${name}: all of it in sight`);
      }
    });
  },

  // With 1:1 in a window narrower than the picture, dragging reaches both
  // ends: the first column at the view's left, the last at its right.
  async page_brings_every_part_of_a_wide_picture_into_sight() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html?src=/fixtures/wide_rgb_3000x120.tvr`);
      assert.equal(await page.waitFor(SETTLED), "shown");
      await page.evaluate(`document.getElementById("actual-size").click()`);
      const view = await page.evaluate(PLACEMENT);
      await dragBy(page, view, 4000, 0);
      const left = await expectViewShows(page, 3000, 120, WIDE);
      assert.equal(left.x, 0, "the first column at the view's left edge");
      await dragBy(page, view, -8000, 0);
      const right = await expectViewShows(page, 3000, 120, WIDE);
      assert.equal(right.x, view.width - 3000, "the last column at the view's right edge");
      assert.equal(right.checked, Math.floor(view.width) * 120);
    });
  },

  // A 20000 x 20000 picture, past the browser's largest canvas, decodes in
  // the worker with the page answering and the progress shown, then fits the
  // window; at 1:1 it is exact across the seams of its canvases.
  async page_shows_a_20000_square_picture_past_the_canvas_limit() {
    await withPage(async (page, origin) => {
      await page.goto(`${origin}/index.html?src=/fixtures/large_rgb_20000x20000.tvr`);
      const progress = await page.waitFor(`(() => { const p = document.getElementById("progress");
        return document.body.dataset.state === "decoding" && p.value > 0 && p.value < 1 &&
          document.getElementById("message").textContent; })()`, 60000);
      assert.match(progress, /decoding… \d+ %$/);
      assert.equal(await page.waitFor(SETTLED, 120000), "shown");
      assert.equal(await page.evaluate(TILES), 25);
      assert.equal((await page.evaluate(FACTS))["size"], "20000 × 20000");

      // Fitted, once the reduced views are made: each 5000-pixel block in its
      // own blue, and the checkerboard of the top left block mid-gray, not
      // the moiré of a view that skips pixels.
      await page.waitFor(`window.viewer.picture.levelsMade &&
        document.querySelector("#stage .level:first-child").hidden`, 60000);
      const fitted = await page.evaluate(PLACEMENT);
      assert.ok(fitted.zoom < 0.05, `fit zoom ${fitted.zoom}`);
      const shot = await page.screenshot({x: fitted.left, y: fitted.top,
                                          width: fitted.width, height: fitted.height});
      if (process.env.TOVRA_SCREENSHOT) fs.writeFileSync(process.env.TOVRA_SCREENSHOT, shot.png);
      for (let by = 0; by < 4; ++by)
        for (let bx = 0; bx < 4; ++bx) {
          const sx = Math.round(fitted.x + (bx * 5000 + 2500) * fitted.zoom);
          const sy = Math.round(fitted.y + (by * 5000 + 2500) * fitted.zoom);
          const blue = shot.rgba[(sy * shot.width + sx) * 4 + 2];
          assert.ok(Math.abs(blue - (bx + 4 * by) * 16) <= 1, `block (${bx}, ${by}): blue ${blue}`);
        }
      const [checkerLeft, checkerTop] = [fitted.x + 100 * fitted.zoom, fitted.y + 100 * fitted.zoom];
      const checkerSide = 4800 * fitted.zoom;
      for (let sy = Math.ceil(checkerTop); sy < checkerTop + checkerSide; ++sy)
        for (let sx = Math.ceil(checkerLeft); sx < checkerLeft + checkerSide; ++sx)
          for (let c = 0; c < 2; ++c) {
            const value = shot.rgba[(sy * shot.width + sx) * 4 + c];
            assert.ok(Math.abs(value - 127.5) < 12, `checkerboard at screen (${sx}, ${sy}): ${value}`);
          }

      // 1:1 at the middle, then dragged so that the seams at 8192 are in sight.
      await page.evaluate(`document.getElementById("actual-size").click()`);
      await dragBy(page, fitted, 10000 - 8192, 10000 - 8192);
      const actual = await expectViewShows(page, 20000, 20000, LARGE);
      const seen = (start, size) => [-start, -start + size];
      const [left, right] = seen(actual.x, actual.width), [top, bottom] = seen(actual.y, actual.height);
      assert.ok(left < 8192 && right > 8192 && top < 8192 && bottom > 8192,
                `seams in sight: x ${left}..${right}, y ${top}..${bottom}`);
      assert.equal(actual.checked, actual.shown, "picture in every pixel of the view");
    });
  },
};

const test = CASES[caseName];
if (!test) {
  console.error(`viewer_test: no case ${caseName}; cases: ${Object.keys(CASES).join(", ")}`);
  process.exit(2);
}
try {
  await test();
} catch (error) {
  console.error(error.stack ?? error);
  process.exit(1);
}
