// Decode times in headless Chromium: the WebAssembly module's decode of
// NAME.tvr against Chromium's own decode of the same picture as NAME.png
// (createImageBitmap), the median of ROUNDS after one warm-up each, and the
// module's first decode in a freshly loaded page (its code not yet optimised).
//
//   node decode_speed.mjs WEB_BUILD_FOLDER IMAGE_FOLDER ROUNDS NAME...
//   -> NAME <tab> first tvr ms <tab> tvr ms <tab> tvr + ImageData ms <tab> PNG ms <tab> SHA-256 of the
//      decoded samples, one line per image (run.sh holds it to the picture's)
import path from "node:path";
import {launch, serve} from "../tests/chromium.mjs";

const [webFolder, imageFolder, roundsText, ...names] = process.argv.slice(2);
const rounds = Number(roundsText);

const MEASURE = (name) => `(async () => {
  const {default: createTovra} = await import("/tovra.mjs");
  const tovra = await createTovra();
  const bytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const tvr = await bytes("/images/${name}.tvr");
  const png = new Blob([await bytes("/images/${name}.png")], {type: "image/png"});
  const firstStart = performance.now();
  const first = tovra.decode(tvr);
  const firstMs = performance.now() - firstStart;
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", first.data));
  // The three are timed in turn in every round, so that a change in the
  // machine's load falls on all of them alike.
  const calls = [
    () => tovra.decode(tvr),
    () => tovra.toImageData(tovra.decode(tvr)),
    async () => (await createImageBitmap(png, {premultiplyAlpha: "none",
                                               colorSpaceConversion: "none"})).close(),
  ];
  const times = calls.map(() => []);
  for (let round = 0; round <= ${rounds}; ++round) {
    for (const [i, call] of calls.entries()) {
      const start = performance.now();
      await call();
      if (round > 0) times[i].push(performance.now() - start);  // round 0 warms up
    }
  }
  const median = (list) => list.sort((a, b) => a - b)[list.length >> 1];
  return [firstMs, ...times.map(median),
          Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("")];
})()`;

const server = await serve({"/": path.resolve(webFolder) + "/",
                            "/images/": path.resolve(imageFolder) + "/"});
const browser = await launch();
try {
  const page = await browser.newPage();
  for (const name of names) {
    await page.goto(`${server.origin}/index.html`);
    const times = await page.evaluate(MEASURE(name));
    const digest = times.pop();
    console.log([name, ...times.map((ms) => ms.toFixed(2)), digest].join("\t"));
  }
} finally {
  await browser.close();
  server.close();
}
