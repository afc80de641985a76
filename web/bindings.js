// The module's interface, over the library's C functions (include/tovra/tovra.h):
//
//   import createTovra from "./tovra.mjs";
//   const tovra = await createTovra();
//   tovra.info(bytes)         -> {width, height, channels, bitsPerSample, maxval}
//                                from the header alone (8-bit files: 8 and 255)
//   tovra.decode(bytes, {maxPixels})
//                             -> {width, height, channels, bitsPerSample, maxval, data}
//                                data: width x height x channels samples, row after
//                                row; a Uint8Array, or for deep files (9 to 16 bits)
//                                a Uint16Array of samples up to maxval
//   tovra.decodeRows(bytes, onRows, {maxPixels, rgba})
//                             -> info; onRows(data, firstRow, rowCount, info) for
//                                every strip as it decodes (data as decode's, or RGBA)
//   tovra.toImageData(image)  -> ImageData (RGBA) for a canvas; deep samples mapped
//                                to 8 bits (v x 255 / maxval, rounded)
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
// may grow during any call, so HEAPU8, HEAPU16 and HEAPU32 are read afresh after each.
// Its own names stay inside one function, apart from the runtime's.
(function bindTovra() {

// The status codes of tovra.h that this side raises itself.
const TOVRA_OUT_OF_MEMORY = 18;
const TOVRA_INVALID_ARGUMENT = 31;
const DEFAULT_MAX_PIXELS = 16384 * 16384;
// tovra_sample_info: width, height, channels, bits_per_sample, maxval as uint32_t
const TOVRA_INFO_BYTES = 20;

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
    return {width: HEAPU32[at], height: HEAPU32[at + 1], channels: HEAPU32[at + 2],
            bitsPerSample: HEAPU32[at + 3], maxval: HEAPU32[at + 4]};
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
        const status = _tovra_read_sample_info(file, bytes.length, infoPointer);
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
                const rowSamples = header.width * (rgba ? 4 : header.channels);
                const rows = rgba || header.bitsPerSample <= 8
                                 ? HEAPU8.subarray(pointer, pointer + rowCount * rowSamples)
                                 : HEAPU16.subarray(pointer >>> 1, (pointer >>> 1) + rowCount * rowSamples);
                onRows(rows, firstRow, rowCount, header);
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
        const rowSamples = header.width * header.channels;
        if (data === null) {
            const Samples = header.bitsPerSample > 8 ? Uint16Array : Uint8Array;
            try {
                data = new Samples(rowSamples * header.height);
            } catch (error) {
                fail(TOVRA_OUT_OF_MEMORY);
            }
        }
        data.set(rows, firstRow * rowSamples);
    }, maxPixelsOf(options), false);
    image.data = data;
    return image;
};

// Deep samples (a Uint16Array) are read as samples up to image.maxval,
// 65535 when it is not given.
Module["toImageData"] = function toImageData(image) {
    const deep = image && image.data instanceof Uint16Array;
    const maxval = deep && image.maxval !== undefined ? image.maxval : 65535;
    const valid = image && (deep || image.data instanceof Uint8Array) && image.channels >= 1 &&
                  image.channels <= 4 && image.width >= 1 && image.height >= 1 &&
                  image.data.length >= image.width * image.height * image.channels &&
                  Number.isInteger(maxval) && maxval >= 1 && maxval <= 65535;
    if (!valid) fail(TOVRA_INVALID_ARGUMENT);
    const pixels = image.width * image.height;
    const count = pixels * image.channels;
    const samples = allocate(count * (deep ? 2 : 1));
    try {
        const rgba = allocate(pixels * 4);
        try {
            if (deep) {
                HEAPU16.set(image.data.subarray(0, count), samples >>> 1);
                _tovra_web_expand_deep_to_rgba(samples, pixels, image.channels, maxval, rgba);
            } else {
                HEAPU8.set(image.data.subarray(0, count), samples);
                _tovra_web_expand_to_rgba(samples, pixels, image.channels, rgba);
            }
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
