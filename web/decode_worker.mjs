// The viewer's decoder, off the page's thread: given {bytes, maxPixels}, it
// posts {type: "rows", width, height, channels, firstRow, rowCount, rgba} for
// every strip as it decodes (rgba: an ArrayBuffer of RGBA, handed over), then
// {type: "done", decodeMs}, or {type: "error", message} with the library's
// message. One worker decodes one file.
import createTovra from "./tovra.mjs";

const tovra = createTovra();

self.onmessage = async ({data: {bytes, maxPixels}}) => {
  let module;
  try {
    module = await tovra;
  } catch (error) {
    self.postMessage({type: "error", message: `the decoder could not be loaded (${error.message ?? error})`});
    return;
  }
  try {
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
