// The viewer's decoder, off the page's thread. One worker does one job:
//   {job: "show", bytes, maxPixels}: posts {type: "rows", width, height,
//     channels, firstRow, rowCount, rgba} for every strip as it decodes
//     (rgba: an ArrayBuffer of RGBA, handed over), then {type: "done", decodeMs};
//   {job: "png", bytes, maxPixels}: posts {type: "png", blob}, the picture as a
//     PNG file of its own channels, every sample exact (deep ones scaled to
//     16 bits, v x 65535 / maxval rounded, as PNG wants them).
// A failure posts {type: "error", message} with the library's message.
import createTovra from "./tovra.mjs";

const tovra = createTovra();

self.onmessage = async ({data: {job, bytes, maxPixels}}) => {
  let module;
  try {
    module = await tovra;
  } catch (error) {
    self.postMessage({type: "error", message: `the decoder could not be loaded (${error.message ?? error})`});
    return;
  }
  try {
    if (job === "png") {
      self.postMessage({type: "png", blob: await pngOf(module.decode(bytes, {maxPixels}))});
      return;
    }
    const start = performance.now();
    module.decodeRows(bytes, (data, firstRow, rowCount, info) => {
      const rgba = data.slice().buffer;
      self.postMessage({type: "rows", ...info, firstRow, rowCount, rgba}, [rgba]);
    }, {rgba: true, maxPixels});
    self.postMessage({type: "done", decodeMs: performance.now() - start});
  } catch (error) {
    self.postMessage({type: "error", message: error.message});
  }
};

// ---- PNG --------------------------------------------------------------------
// The file's chunks around the browser's own deflate (CompressionStream,
// whose "deflate" is the zlib stream PNG holds); every row filtered by its
// left neighbour ("Sub"), which a photo compresses better than raw rows.

const COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6};  // gray, gray + alpha, RGB, RGBA
const CRC_TABLE = Uint32Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(parts) {
  let crc = 0xffffffff;
  for (const bytes of parts)
    for (let i = 0; i < bytes.length; ++i) crc = CRC_TABLE[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = new Uint8Array(8), tail = new Uint8Array(4);
  new DataView(head.buffer).setUint32(0, data.length);
  const name = new TextEncoder().encode(type);
  head.set(name, 4);
  new DataView(tail.buffer).setUint32(0, crc32([name, data]));
  return [head, data, tail];
}

// A PNG sample of 16 bits spans 0..65535 whatever the file's maxval, so a
// deep sample v is stored as v x 65535 / maxval, rounded: for maxval 2^n - 1
// that is v shifted left with its top bits repeated below, and sBIT gives n.
function sixteenBitTable(maxval) {
  return Uint16Array.from({length: maxval + 1},
                         (_, v) => Math.floor((v * 65535 + (maxval >> 1)) / maxval));
}

// A deep picture's rows as bytes, 16-bit samples big-endian as PNG has them.
function bigEndianBytes(samples, sixteenBits) {
  const bytes = new Uint8Array(samples.length * 2);
  for (let i = 0; i < samples.length; ++i) {
    const v = sixteenBits[samples[i]];
    bytes[2 * i] = v >> 8;
    bytes[2 * i + 1] = v & 255;
  }
  return bytes;
}

// The significant bits of each sample when maxval is 2^bits - 1; for any
// other maxval no count of bits describes the scaled samples.
function significantBits(bitsPerSample, maxval) {
  return maxval === 2 ** bitsPerSample - 1 ? bitsPerSample : 0;
}

async function pngOf({width, height, channels, bitsPerSample, maxval, data}) {
  const deep = bitsPerSample > 8;
  const sixteenBits = deep ? sixteenBitTable(maxval) : null;
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([deep ? 16 : 8, COLOUR_TYPES[channels], 0, 0, 0], 8);
  // Filtered on bytes: a pixel's bytes apart for Sub.
  const pixelBytes = channels * (deep ? 2 : 1);

  const deflate = new CompressionStream("deflate");
  const compressed = new Response(deflate.readable).arrayBuffer();
  const writer = deflate.writable.getWriter();
  const rowSamples = width * channels, rowBytes = width * pixelBytes;
  const bandRows = Math.max(1, Math.floor((4 << 20) / (rowBytes + 1)));
  for (let y = 0; y < height; y += bandRows) {
    const rows = Math.min(bandRows, height - y);
    const band = new Uint8Array(rows * (rowBytes + 1));
    for (let r = 0; r < rows; ++r) {
      const samples = data.subarray((y + r) * rowSamples, (y + r + 1) * rowSamples);
      const row = deep ? bigEndianBytes(samples, sixteenBits) : samples;
      const at = r * (rowBytes + 1);
      band[at] = 1;
      band.set(row.subarray(0, pixelBytes), at + 1);
      for (let i = pixelBytes; i < rowBytes; ++i) band[at + 1 + i] = row[i] - row[i - pixelBytes];
    }
    await writer.ready;
    writer.write(band);
  }
  await writer.close();
  const idat = new Uint8Array(await compressed);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ...chunk("IHDR", header)];
  const sBits = deep ? significantBits(bitsPerSample, maxval) : 0;
  if (sBits) parts.push(...chunk("sBIT", new Uint8Array(channels).fill(sBits)));
  const IDAT_BYTES = 1 << 30;  // a chunk holds less than 2^31 bytes
  for (let at = 0; at < idat.length || at === 0; at += IDAT_BYTES)
    parts.push(...chunk("IDAT", idat.subarray(at, at + IDAT_BYTES)));
  parts.push(...chunk("IEND", new Uint8Array(0)));
  return new Blob(parts, {type: "image/png"});
}
