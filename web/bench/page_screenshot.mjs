// The picture of the viewer in web/README.md: the page in headless Chromium showing
// one file, written as PNG.
//
//   node page_screenshot.mjs WEB_BUILD_FOLDER FILE.tvr OUT.png [WIDTH HEIGHT]
import fs from "node:fs";
import path from "node:path";
import {launch, serve} from "../tests/chromium.mjs";

const [webFolder, file, out, width = 820, height = 480] = process.argv.slice(2);
const server = await serve({"/": path.resolve(webFolder) + "/",
                            "/files/": path.resolve(path.dirname(file)) + "/"});
const browser = await launch({width: Number(width), height: Number(height)});
try {
  const page = await browser.newPage({width: Number(width), height: Number(height)});
  await page.goto(`${server.origin}/index.html?src=/files/${path.basename(file)}`);
  await page.waitFor(`document.body.dataset.state === "shown"`);
  const {data} = await page.send("Page.captureScreenshot", {format: "png"});
  fs.writeFileSync(out, Buffer.from(data, "base64"));
} finally {
  await browser.close();
  server.close();
}
