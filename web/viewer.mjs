// The viewer page: a file is decoded in a worker (decode_worker.mjs), strip
// by strip, and its RGBA rows are drawn into canvases of at most TILE x TILE
// pixels as they come, so a picture of any size the page accepts is shown
// (a single canvas stops at 16384 pixels a side, or fewer in all). The
// canvases lie on a stage that is scaled and moved inside the view: zoom
// with the buttons, the wheel or + and -, move by dragging or with the
// arrow keys; the stage is held so that some of the picture always stays in
// the view and every part of it can be brought there.
const TILE = 4096;
// The page keeps the picture as RGBA canvases: 2 GiB at most.
const PAGE_MAX_PIXELS = 2 ** 29;
const MAX_ZOOM = 64;
const KINDS = {1: "1 (gray)", 2: "2 (gray, alpha)", 3: "3 (RGB)", 4: "4 (RGBA)"};

const $ = (id) => document.getElementById(id);
const view = $("view"), stage = $("stage"), backdrop = $("backdrop");

// What is shown: the picture's size, its tiles, and where it lies.
const picture = {name: "", width: 0, height: 0, channels: 0, tiles: [], rowsDone: 0,
                 levels: [], generation: 0};
const placement = {zoom: 1, x: 0, y: 0};
let worker = null;

function setFacts(facts) {
  for (const [id, text] of Object.entries(facts)) $(id).textContent = text;
}

function setState(state, message) {
  document.body.dataset.state = state;
  if (message !== undefined) $("message").textContent = message;
  $("save").disabled = state !== "shown";
}

// ---- Placement ------------------------------------------------------------

function viewSize() {
  return {width: view.clientWidth, height: view.clientHeight};
}

// The zoom that shows the whole picture; above 1 it is a whole number, so
// that every pixel becomes an equal square.
function fitZoom() {
  const {width, height} = viewSize();
  const zoom = Math.min(width / picture.width, height / picture.height);
  return zoom >= 1 ? Math.min(Math.floor(zoom), MAX_ZOOM) : zoom;
}

function minZoom() {
  return Math.min(fitZoom(), 1) / 4;
}

// A side smaller than the view is centred; a larger one may move only as
// far as its edges reach the view's.
function clampAxis(position, size, room) {
  if (size <= room) return Math.round((room - size) / 2);
  return Math.round(Math.min(0, Math.max(room - size, position)));
}

function layout() {
  if (picture.width === 0) return;
  const {width, height} = viewSize();
  const {zoom} = placement;
  const shownWidth = picture.width * zoom, shownHeight = picture.height * zoom;
  placement.x = clampAxis(placement.x, shownWidth, width);
  placement.y = clampAxis(placement.y, shownHeight, height);
  stage.style.transform = `translate(${placement.x}px, ${placement.y}px) scale(${zoom})`;
  Object.assign(backdrop.style, {left: `${placement.x}px`, top: `${placement.y}px`,
                                 width: `${shownWidth}px`, height: `${shownHeight}px`});
  document.body.classList.toggle("pixelated", zoom >= 1);
  showLevelFor(zoom);
  $("zoom").textContent = zoom >= 1 ? `${Math.round(zoom * 100)} %`
                                    : `${Number((zoom * 100).toPrecision(2))} %`;
}

// Zooms keeping the picture's point under (atX, atY) of the view in place.
function zoomTo(zoom, atX = viewSize().width / 2, atY = viewSize().height / 2) {
  if (picture.width === 0) return;
  zoom = Math.min(MAX_ZOOM, Math.max(minZoom(), zoom));
  const pictureX = (atX - placement.x) / placement.zoom;
  const pictureY = (atY - placement.y) / placement.zoom;
  placement.zoom = zoom;
  placement.x = atX - pictureX * zoom;
  placement.y = atY - pictureY * zoom;
  layout();
}

// Zoom steps: whole numbers above 1, halving and doubling below.
function nextZoom(zoom, direction) {
  if (direction > 0) return zoom >= 1 ? Math.floor(zoom) + 1 : Math.min(1, zoom * 2);
  if (zoom > 1) return Math.ceil(zoom) - 1;
  return zoom / 2;
}

function setFit(fit) {
  $("fit").checked = fit;
  if (fit && picture.width > 0) {
    placement.zoom = fitZoom();
    layout();
  }
}

function zoomBy(direction, atX, atY) {
  setFit(false);
  zoomTo(nextZoom(placement.zoom, direction), atX, atY);
}

function moveBy(dx, dy) {
  placement.x += dx;
  placement.y += dy;
  layout();
}

// ---- Tiles ------------------------------------------------------------------

// The canvases of one level of the picture: level 0 is the picture itself,
// level n the picture halved n times (each canvas one pixel larger than its
// share, over its neighbour's first column and row, so that no seam shows
// where a canvas edge falls between screen pixels).
function makeLevel(n) {
  const scale = 2 ** n;
  const width = Math.ceil(picture.width / scale), height = Math.ceil(picture.height / scale);
  const element = document.createElement("div");
  element.className = "level";
  element.style.transform = `scale(${scale})`;
  const level = {n, scale, width, height, element, tiles: []};
  for (let y = 0; y < height; y += TILE) {
    for (let x = 0; x < width; x += TILE) {
      const canvas = document.createElement("canvas");
      canvas.width = Math.min(TILE + 1, width - x);
      canvas.height = Math.min(TILE + 1, height - y);
      Object.assign(canvas.style, {left: `${x}px`, top: `${y}px`});
      const context = canvas.getContext("2d");
      if (!context) throw new Error("the browser gives no more canvases");
      level.tiles.push({x, y, canvas, context});
      element.append(canvas);
    }
  }
  stage.append(element);
  return level;
}

function clearPicture() {
  stage.replaceChildren();
  Object.assign(picture, {name: "", width: 0, height: 0, channels: 0, tiles: [], rowsDone: 0});
  picture.levels = [];
  picture.levelsMade = false;
  ++picture.generation;
  document.body.classList.remove("pixelated");
  $("zoom").textContent = "–";
}

function makeTiles(width, height) {
  Object.assign(picture, {width, height});
  Object.assign(stage.style, {width: `${width}px`, height: `${height}px`});
  picture.levels = [makeLevel(0)];
  picture.tiles = picture.levels[0].tiles;
}

// Draws rows firstRow .. firstRow + rowCount - 1 into every tile they cross.
function drawRows(rgba, firstRow, rowCount) {
  const rows = new ImageData(new Uint8ClampedArray(rgba), picture.width, rowCount);
  for (const tile of picture.tiles) {
    const top = Math.max(firstRow, tile.y);
    const bottom = Math.min(firstRow + rowCount, tile.y + tile.canvas.height);
    if (top >= bottom) continue;
    tile.context.putImageData(rows, -tile.x, firstRow - tile.y, tile.x, top - firstRow,
                              tile.canvas.width, bottom - top);
    if (tile.context.isContextLost?.()) throw new Error("the browser ran out of canvas memory");
  }
}

// The halved levels a reduced view shows, made once the picture has decoded,
// a canvas at a time so that the page keeps answering: down to 256 pixels a
// side, from a quarter of the picture on for large ones (a half would cost a
// quarter of the picture's memory again).
const LEVEL_FLOOR = 256, HALF_LEVEL_MAX_PIXELS = 2 ** 26;
async function makeLevels() {
  const generation = picture.generation;
  let source = picture.levels[0];
  let n = picture.width * picture.height > HALF_LEVEL_MAX_PIXELS ? 2 : 1;
  while (Math.max(picture.width, picture.height) / 2 ** n >= LEVEL_FLOOR) {
    const level = makeLevel(n);
    level.element.hidden = true;
    const shrink = 2 ** (n - source.n);
    for (const tile of level.tiles) {
      tile.context.imageSmoothingQuality = "high";
      for (const from of source.tiles) {
        const x = from.x / shrink - tile.x, y = from.y / shrink - tile.y;
        const w = from.canvas.width / shrink, h = from.canvas.height / shrink;
        if (x >= tile.canvas.width || y >= tile.canvas.height || x + w <= 0 || y + h <= 0) continue;
        tile.context.drawImage(from.canvas, x, y, w, h);
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (picture.generation !== generation) return;
    }
    picture.levels.push(level);
    source = level;
    ++n;
    layout();
  }
  picture.levelsMade = true;
}

// The level whose pixels are shown at between half and the whole of a screen pixel.
function showLevelFor(zoom) {
  let shown = picture.levels[0];
  for (const level of picture.levels)
    if (level.scale * zoom <= 1) shown = level;
  for (const level of picture.levels) level.element.hidden = level !== shown;
}

// ---- Decoding ---------------------------------------------------------------

// A damaged file shows its message and no picture.
function showError(name, message) {
  if (worker) worker.terminate();
  worker = null;
  clearPicture();
  setFacts({"size": "–", "channels": "–", "bpp": "–", "decode-time": "–"});
  setState("error", name ? `${name}: ${message}` : message);
}

function show(name, bytes) {
  if (worker) worker.terminate();
  clearPicture();
  setFacts({"size": "–", "channels": "–", "bpp": "–", "decode-time": "–",
            "file-size": `${bytes.length.toLocaleString("en")} bytes`});
  setState("decoding", `${name}: decoding…`);
  $("progress").value = 0;
  picture.name = name;
  const fileBytes = bytes.length;
  worker = new Worker(new URL("./decode_worker.mjs", import.meta.url), {type: "module"});
  const current = worker;
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker === current) showError(name, `the decoder stopped (${event.message ?? "worker error"})`);
  };
  worker.onmessage = ({data}) => {
    if (worker !== current) return;
    try {
      if (data.type === "rows") onRows(data);
      else if (data.type === "done") onDone(data, fileBytes);
      else if (data.type === "error") showError(name, data.message);
    } catch (error) {
      showError(name, `decoded, but cannot be shown here (${error.message})`);
    }
  };
  picture.file = bytes;
  worker.postMessage({job: "show", bytes, maxPixels: PAGE_MAX_PIXELS});
}

function onRows({width, height, channels, bitsPerSample, firstRow, rowCount, rgba}) {
  if (picture.width === 0) {
    makeTiles(width, height);
    picture.channels = channels;
    // Deep samples are shown mapped to 8 bits; the fact names their depth.
    const kind = KINDS[channels] ?? String(channels);
    setFacts({"size": `${width} × ${height}`,
              "channels": bitsPerSample > 8 ? `${kind}, ${bitsPerSample}-bit` : kind});
    if ($("fit").checked) placement.zoom = fitZoom();
    else placement.zoom = 1;
    placement.x = placement.y = 0;
    layout();
  }
  drawRows(rgba, firstRow, rowCount);
  picture.rowsDone = firstRow + rowCount;
  $("progress").value = picture.rowsDone / height;
  $("message").textContent = `${picture.name}: decoding… ${Math.floor(100 * picture.rowsDone / height)} %`;
}

function onDone({decodeMs}, fileBytes) {
  worker.terminate();
  worker = null;
  setFacts({
    "bpp": (fileBytes * 8 / (picture.width * picture.height)).toFixed(3),
    "decode-time": `${decodeMs.toFixed(1)} ms`,
  });
  setState("shown", picture.name);
  makeLevels().catch((error) => {
    $("message").textContent = `${picture.name} (reduced views left out: ${error.message})`;
  });
}

async function showFile(file) {
  show(file.name, new Uint8Array(await file.arrayBuffer()));
}

async function showUrl(url) {
  setState("decoding", `${url}: loading…`);
  let bytes;
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`);
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    showError(url, `could not be loaded (${error.message})`);
    return;
  }
  show(decodeURIComponent(new URL(url, location.href).pathname.split("/").pop()), bytes);
}

// ---- Saving -----------------------------------------------------------------

// The picture as a PNG file of its own channels, every sample exact, deep
// ones scaled to 16 bits (the canvases hold premultiplied alpha, so it is
// made from the file again, in a worker): a Promise of a Blob.
function pictureAsPng() {
  return new Promise((resolve, reject) => {
    const pngWorker = new Worker(new URL("./decode_worker.mjs", import.meta.url), {type: "module"});
    pngWorker.onerror = (event) => {
      event.preventDefault();
      pngWorker.terminate();
      reject(new Error(event.message ?? "worker error"));
    };
    pngWorker.onmessage = ({data}) => {
      pngWorker.terminate();
      if (data.type === "png") resolve(data.blob);
      else reject(new Error(data.message));
    };
    pngWorker.postMessage({job: "png", bytes: picture.file, maxPixels: PAGE_MAX_PIXELS});
  });
}

async function save() {
  try {
    $("save").disabled = true;
    $("message").textContent = `${picture.name}: making the PNG…`;
    const blob = await pictureAsPng();
    $("message").textContent = picture.name;
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = picture.name.replace(/\.tvr$/i, "") + ".png";
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (error) {
    $("message").textContent = `${picture.name}: not saved: ${error.message}`;
  } finally {
    $("save").disabled = document.body.dataset.state !== "shown";
  }
}

// ---- Controls ---------------------------------------------------------------

$("open").addEventListener("change", (event) => {
  const [file] = event.target.files;
  if (file) showFile(file);
});
$("fit").addEventListener("change", (event) => setFit(event.target.checked));
$("zoom-in").addEventListener("click", () => zoomBy(1));
$("zoom-out").addEventListener("click", () => zoomBy(-1));
$("actual-size").addEventListener("click", () => {
  setFit(false);
  zoomTo(1);
});
$("save").addEventListener("click", save);

view.addEventListener("wheel", (event) => {
  if (picture.width === 0) return;
  event.preventDefault();
  const box = view.getBoundingClientRect();
  zoomBy(event.deltaY < 0 ? 1 : -1, event.clientX - box.left, event.clientY - box.top);
}, {passive: false});

let drag = null;
view.addEventListener("pointerdown", (event) => {
  if (picture.width === 0 || event.button !== 0) return;
  drag = {id: event.pointerId, x: event.clientX, y: event.clientY};
  view.setPointerCapture(event.pointerId);
  document.body.classList.add("panning");
});
view.addEventListener("pointermove", (event) => {
  if (!drag || event.pointerId !== drag.id) return;
  moveBy(event.clientX - drag.x, event.clientY - drag.y);
  drag.x = event.clientX;
  drag.y = event.clientY;
});
const endDrag = () => {
  drag = null;
  document.body.classList.remove("panning");
};
view.addEventListener("pointerup", endDrag);
view.addEventListener("pointercancel", endDrag);

document.addEventListener("keydown", (event) => {
  const typing = event.target instanceof HTMLInputElement && event.target.type !== "checkbox";
  if (picture.width === 0 || typing) return;
  const step = 100;
  const actions = {
    "+": () => zoomBy(1), "=": () => zoomBy(1), "-": () => zoomBy(-1),
    "0": () => setFit(true), "1": () => { setFit(false); zoomTo(1); },
    "ArrowLeft": () => moveBy(step, 0), "ArrowRight": () => moveBy(-step, 0),
    "ArrowUp": () => moveBy(0, step), "ArrowDown": () => moveBy(0, -step),
  };
  const action = actions[event.key];
  if (!action || event.ctrlKey || event.metaKey || event.altKey) return;
  event.preventDefault();
  action();
});

new ResizeObserver(() => {
  if ($("fit").checked) setFit(true);
  else layout();
}).observe(view);

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const [file] = event.dataTransfer.files;
  if (file) showFile(file);
});

// For scripts and tests: where the picture lies, and its PNG.
window.viewer = {placement, picture, pictureAsPng};

const src = new URLSearchParams(location.search).get("src");
if (src) showUrl(src);
