// Headless Chromium driven through its own DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages ending in a NUL byte, commands on
// the browser's descriptor 3, answers and events on its descriptor 4), and a
// static web server on localhost for the pages: no packages beyond Node.js.
import {spawn} from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const TYPES = {
  ".html": "text/html", ".mjs": "text/javascript", ".js": "text/javascript",
  ".wasm": "application/wasm", ".json": "application/json", ".png": "image/png",
};

// Serves each URL prefix from its folder: {"/": dir, "/fixtures/": dir}.
export async function serve(roots) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    const prefix = Object.keys(roots).filter((p) => url.pathname.startsWith(p))
                         .sort((a, b) => b.length - a.length)[0];
    const relative = decodeURIComponent(url.pathname.slice(prefix.length)) || "index.html";
    const file = path.join(roots[prefix], path.normalize(relative));
    fs.readFile(file, (error, body) => {
      if (error || !file.startsWith(roots[prefix])) {
        response.writeHead(404).end("not found");
        return;
      }
      response.writeHead(200, {"Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
                               "Cache-Control": "no-store"});
      response.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close()};
}

// The browser: CHROMIUM, else `chromium` on PATH.
export async function launch({width = 1000, height = 800} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tovra-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--force-color-profile=srgb", "--hide-scrollbars", `--window-size=${width},${height}`,
    `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank",
  ];
  // Chromium refuses to start as root with its sandbox; users never are.
  if (process.getuid?.() === 0) args.unshift("--no-sandbox");
  const child = spawn(process.env.CHROMIUM || "chromium", args,
                      {stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"]});
  let log = "";
  child.stderr.on("data", (chunk) => { log = (log + chunk).slice(-4000); });
  const browser = new Browser(child, profile, () => log);
  await browser.send("Target.setDiscoverTargets", {discover: false});
  return browser;
}

class Browser {
  constructor(child, profile, log) {
    this.child = child;
    this.profile = profile;
    this.log = log;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffered = "";
    child.stdio[4].on("data", (chunk) => {
      buffered += chunk.toString("utf8");
      let end;
      while ((end = buffered.indexOf("\0")) >= 0) {
        this.receive(JSON.parse(buffered.slice(0, end)));
        buffered = buffered.slice(end + 1);
      }
    });
    child.on("exit", (code) => {
      for (const {reject} of this.pending.values())
        reject(new Error(`chromium ended (${code}):\n${log()}`));
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id === undefined) {
      for (const listener of this.listeners) listener(message);
      return;
    }
    const waiting = this.pending.get(message.id);
    this.pending.delete(message.id);
    if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
    else waiting.resolve(message.result);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {resolve, reject, method});
      this.child.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + "\0");
    });
  }

  async newPage({width = 1000, height = 800} = {}) {
    const {targetId} = await this.send("Target.createTarget", {url: "about:blank"});
    const {sessionId} = await this.send("Target.attachToTarget", {targetId, flatten: true});
    const page = new Page(this, sessionId);
    await page.send("Page.enable");
    await page.send("Runtime.enable");
    await page.send("Emulation.setDeviceMetricsOverride",
                    {width, height, deviceScaleFactor: 1, mobile: false});
    return page;
  }

  async close() {
    await this.send("Browser.close").catch(() => {});
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.on("exit", resolve);
    });
    fs.rmSync(this.profile, {recursive: true, force: true});
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.errors = [];
    browser.listeners.push((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === "Runtime.exceptionThrown")
        this.errors.push(message.params.exceptionDetails.exception?.description ??
                         message.params.exceptionDetails.text);
    });
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  // The value of an expression (awaited when it is a promise); a page-side
  // exception fails the call with its text.
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.send("Runtime.evaluate", {
      expression, awaitPromise: true, returnByValue: true});
    if (exceptionDetails)
      throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  }

  async goto(url) {
    const loaded = new Promise((resolve) => {
      this.browser.listeners.push((message) => {
        if (message.sessionId === this.sessionId && message.method === "Page.loadEventFired")
          resolve();
      });
    });
    await this.send("Page.navigate", {url});
    await loaded;
  }

  // Polls an expression until it is truthy and returns its value.
  async waitFor(expression, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > end)
        throw new Error(`timed out waiting for ${expression}; page errors: ${this.errors}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // The RGBA pixels of a rectangle of the page (CSS pixels at scale 1).
  async screenshot(clip) {
    const {data} = await this.send("Page.captureScreenshot",
                                   {format: "png", clip: {...clip, scale: 1}});
    return {png: Buffer.from(data, "base64"), ...decodePng(Buffer.from(data, "base64"))};
  }
}

// An 8-bit PNG without palette or interlacing (as Chromium writes its
// screenshots and the viewer saves pictures): its samples, and as RGBA.
// 16-bit samples come back in `samples` as uint16 in the machine's order;
// `significantBits` is the sBIT chunk's bytes, or null without one.
export function decodePng(png) {
  let at = 8, width = 0, height = 0, colourType = 0, depth = 8, significantBits = null;
  const compressed = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      if ((depth !== 8 && depth !== 16) || body[12] !== 0)
        throw new Error("unexpected PNG depth or interlace");
      colourType = body[9];
    } else if (type === "sBIT") {
      significantBits = [...body];
    } else if (type === "IDAT") {
      compressed.push(body);
    }
    at += 12 + length;
  }
  const channels = {0: 1, 4: 2, 2: 3, 6: 4}[colourType];
  if (!channels) throw new Error(`unexpected PNG colour type ${colourType}`);
  const raw = zlib.inflateSync(Buffer.concat(compressed));
  const pixelBytes = channels * depth / 8;
  const stride = width * pixelBytes;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= pixelBytes ? rows[y * stride + x - pixelBytes] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const corner = x >= pixelBytes && y > 0 ? rows[(y - 1) * stride + x - pixelBytes] : 0;
      rows[y * stride + x] = (line[x] + unfilter(filter, left, up, corner)) & 255;
    }
  }
  if (depth === 16) {
    rows.swap16();  // big-endian in the file
    return {width, height, channels, depth, significantBits, samples: rows};
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const s = rows.subarray(i * channels, (i + 1) * channels);
    const colour = channels >= 3;
    rgba.set([s[0], colour ? s[1] : s[0], colour ? s[2] : s[0],
              channels % 2 === 0 ? s[channels - 1] : 255], i * 4);
  }
  return {width, height, channels, depth, significantBits, samples: rows, rgba};
}

function unfilter(filter, left, up, corner) {
  switch (filter) {
    case 0: return 0;
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) >> 1;
    case 4: {
      const p = left + up - corner;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
      return pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
    }
    default: throw new Error(`bad PNG filter ${filter}`);
  }
}
