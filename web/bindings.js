// The module's interface, over the library's C functions (include/tovra/tovra.h):
//
//   import createTovra from "./tovra.mjs";
//   const tovra = await createTovra();
//   tovra.info(bytes)         -> {width, height, channels}        from the header alone
//   tovra.decode(bytes, {maxPixels})
//                             -> {width, height, channels, data}  data: Uint8Array of
//                                width x height x channels samples, row after row
//   tovra.decodeRows(bytes, onRows, {maxPixels, rgba})
//                             -> {width, height, channels}; onRows(data, firstRow,
//                                rowCount, info) for every strip as it decodes
//   tovra.toImageData(image)  -> ImageData (RGBA) for a canvas
//   tovra.DEFAULT_MAX_PIXELS     16384 x 16384
//   tovra.memoryBytes()       -> the size of the module's memory, which only grows
//
// `bytes` is a Uint8Array holding a whole file. Every failure throws an Error
// whose message is the library's status message ("Truncated file!" and so on).
// A picture of more than maxPixels pixels (default DEFAULT_MAX_PIXELS, 0: no
// limit) is refused from its header; the picture's memory is taken only once
// its first strip has decoded, so a truncated file says so. decodeRows gives
// rows of samples, or of RGBA with rgba: true; `data` is a view of the
// module's memory, valid only during the call (copy it to keep it).
//
// This file is emscripten's --post-js: it runs inside the module's factory,
// where the heap views and the exported C functions are in scope. The heap
// may grow during any call, so HEAPU8 and HEAPU32 are read afresh after each.
// Its own names stay inside one function, apart from the runtime's.
(function bindTovra() {

// The status codes of tovra.h that this side raises itself.
const TOVRA_OUT_OF_MEMORY = 18;
const TOVRA_INVALID_ARGUMENT = 31;
const DEFAULT_MAX_PIXELS = 16384 * 16384;
const TOVRA_INFO_BYTES = 12;  // tovra_info: width, height, channels as uint32_t

function statusMessage(status) {
    return UTF8ToString(_tovra_status_message(status) >>> 0);
}

function fail(status) {
    throw new Error(statusMessage(status));
}

function allocate(bytes) {
    // A wasm32 size_t ends at 4 GiB; malloc answers 0 when the heap cannot grow.
    const pointer = bytes < 0x100000000 ? _malloc(Math.max(bytes, 1)) >>> 0 : 0;
    if (pointer === 0) fail(TOVRA_OUT_OF_MEMORY);
    return pointer;
}

function readInfo(pointer) {
    const at = pointer >>> 2;
    return {width: HEAPU32[at], height: HEAPU32[at + 1], channels: HEAPU32[at + 2]};
}

// Runs body(filePointer, infoPointer) with the file copied into the heap and
// room for a tovra_info after it, and frees both afterwards.
function withFile(bytes, body) {
    if (!(bytes instanceof Uint8Array)) fail(TOVRA_INVALID_ARGUMENT);
    const infoOffset = (bytes.length + 3) & ~3;
    const file = allocate(infoOffset + TOVRA_INFO_BYTES);
    try {
        HEAPU8.set(bytes, file);
        return body(file, file + infoOffset);
    } finally {
        _free(file);
    }
}

Module["info"] = function info(bytes) {
    return withFile(bytes, (file, infoPointer) => {
        const status = _tovra_read_info(file, bytes.length, infoPointer);
        if (status !== 0) fail(status);
        return readInfo(infoPointer);
    });
};

function maxPixelsOf(options) {
    const value = options && options.maxPixels !== undefined ? options.maxPixels : DEFAULT_MAX_PIXELS;
    if (!Number.isSafeInteger(value) || value < 0) fail(TOVRA_INVALID_ARGUMENT);
    return value;
}

// The library calls Module.tovraRows (rows.cpp) with each strip's rows; an
// exception thrown by onRows ends the decode and is thrown again here.
function decodeRows(bytes, onRows, maxPixels, rgba) {
    if (typeof onRows !== "function") fail(TOVRA_INVALID_ARGUMENT);
    return withFile(bytes, (file, infoPointer) => {
        let thrown = null, header = null;
        Module["tovraRows"] = (pointer, firstRow, rowCount) => {
            try {
                if (header === null) header = readInfo(infoPointer);
                const rowBytes = header.width * (rgba ? 4 : header.channels);
                onRows(HEAPU8.subarray(pointer, pointer + rowCount * rowBytes), firstRow, rowCount,
                       header);
                return 0;
            } catch (error) {
                thrown = error;
                return TOVRA_INVALID_ARGUMENT;
            }
        };
        let status;
        try {
            status = _tovra_web_decode_rows(file, bytes.length, infoPointer, maxPixels, rgba ? 1 : 0);
        } finally {
            Module["tovraRows"] = undefined;
        }
        if (thrown) throw thrown;
        if (status !== 0) fail(status);
        return readInfo(infoPointer);
    });
}

Module["DEFAULT_MAX_PIXELS"] = DEFAULT_MAX_PIXELS;
Module["memoryBytes"] = () => HEAPU8.length;

Module["decodeRows"] = function(bytes, onRows, options = {}) {
    return decodeRows(bytes, onRows, maxPixelsOf(options), Boolean(options && options.rgba));
};

Module["decode"] = function decode(bytes, options = {}) {
    let data = null;
    const image = decodeRows(bytes, (rows, firstRow, rowCount, header) => {
        const rowBytes = header.width * header.channels;
        if (data === null) {
            try {
                data = new Uint8Array(rowBytes * header.height);
            } catch (error) {
                fail(TOVRA_OUT_OF_MEMORY);
            }
        }
        data.set(rows, firstRow * rowBytes);
    }, maxPixelsOf(options), false);
    image.data = data;
    return image;
};

Module["toImageData"] = function toImageData(image) {
    const valid = image && image.data instanceof Uint8Array && image.channels >= 1 &&
                  image.channels <= 4 && image.width >= 1 && image.height >= 1 &&
                  image.data.length >= image.width * image.height * image.channels;
    if (!valid) fail(TOVRA_INVALID_ARGUMENT);
    const pixels = image.width * image.height;
    const samples = allocate(pixels * image.channels);
    try {
        const rgba = allocate(pixels * 4);
        try {
            HEAPU8.set(image.data.subarray(0, pixels * image.channels), samples);
            _tovra_web_expand_to_rgba(samples, pixels, image.channels, rgba);
            const imageData = new ImageData(image.width, image.height);
            imageData.data.set(HEAPU8.subarray(rgba, rgba + pixels * 4));
            return imageData;
        } finally {
            _free(rgba);
        }
    } finally {
        _free(samples);
    }
};
})();
