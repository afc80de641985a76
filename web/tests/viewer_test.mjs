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
import {launch, serve} from "./chromium.mjs";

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
    results.push({
      name, info: tovra.info(file),
      decoded: {width: image.width, height: image.height, channels: image.channels},
      isUint8Array: image.data instanceof Uint8Array, isImageData: imageData instanceof ImageData,
      samples: firstDifference(image.data, await fetchBytes("/fixtures/" + name + ".raw")),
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
        const {width, height, channels} = manifest.images[i];
        assert.deepEqual(result.info, {width, height, channels}, `${result.name}: info`);
        assert.deepEqual(result.decoded, {width, height, channels}, `${result.name}: decode`);
        assert.ok(result.isUint8Array && result.isImageData, `${result.name}: result types`);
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
        assert.equal(await page.evaluate(`document.getElementById("picture").width`), 0, name);
      }
      await page.goto(`${origin}/index.html?src=/fixtures/missing.tvr`);
      assert.equal(await page.waitFor(SETTLED), "error", "missing file");
    });
  },

  // The picture on screen has the file's pixels; the facts are the file's;
  // zoom to fit shrinks it to a small window; the open button and a drop
  // show a file too.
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

      const box = await page.evaluate(`(() => { const r = document.getElementById("picture")
        .getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height}; })()`);
      assert.deepEqual([box.width, box.height], [211, 75], "canvas shown at the picture's size");
      const shot = await page.screenshot(box);
      if (process.env.TOVRA_SCREENSHOT) fs.writeFileSync(process.env.TOVRA_SCREENSHOT, shot.png);
      const expected = fs.readFileSync(path.join(fixtureFolder, "rgb_211x75.rgba"));
      assert.deepEqual([shot.width, shot.height], [211, 75]);
      const differing = shot.rgba.findIndex((value, i) => value !== expected[i]);
      assert.equal(differing, -1, `screenshot differs at pixel ${differing >> 2}`);

      // In a window smaller than the picture, zoom to fit shrinks it whole; unticked, 1:1.
      const CANVAS_SIZE = `(() => { const r = document.getElementById("picture")
        .getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; })()`;
      await page.send("Emulation.setDeviceMetricsOverride",
                      {width: 150, height: 400, deviceScaleFactor: 1, mobile: false});
      const [fitWidth, fitHeight] = await page.evaluate(CANVAS_SIZE);
      assert.ok(fitWidth < 150 && Math.abs(fitWidth / fitHeight - 211 / 75) < 0.05,
                `zoomed to fit as ${fitWidth} x ${fitHeight}`);
      await page.evaluate(`document.getElementById("fit").click()`);
      assert.deepEqual(await page.evaluate(CANVAS_SIZE), [211, 75], "unzoomed");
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
