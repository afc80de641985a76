// The module's interface, over the library's C functions (include/tovra/tovra.h):
//
//   import createTovra from "./tovra.mjs";
//   const tovra = await createTovra();
//   tovra.info(bytes)         -> {width, height, channels}        from the header alone
//   tovra.decode(bytes)       -> {width, height, channels, data}  data: Uint8Array of
//                                width x height x channels samples, row after row
//   tovra.toImageData(image)  -> ImageData (RGBA) for a canvas
//
// `bytes` is a Uint8Array holding a whole file. Every failure throws an Error
// whose message is the library's status message ("Truncated file!" and so on).
//
// This file is emscripten's --post-js: it runs inside the module's factory,
// where the heap views and the exported C functions are in scope. The heap
// may grow during any call, so HEAPU8 and HEAPU32 are read afresh after each.
// Its own names stay inside one function, apart from the runtime's.
(function bindTovra() {

// The status codes of tovra.h that this side raises itself.
const TOVRA_OUT_OF_MEMORY = 18;
const TOVRA_INVALID_ARGUMENT = 31;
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

Module["decode"] = function decode(bytes) {
    return withFile(bytes, (file, infoPointer) => {
        let status = _tovra_read_info(file, bytes.length, infoPointer);
        if (status !== 0) fail(status);
        const header = readInfo(infoPointer);
        const sampleBytes = header.width * header.height * header.channels;
        const samples = allocate(sampleBytes);
        try {
            // One thread: the module is built without shared memory.
            status = _tovra_decode(file, bytes.length, infoPointer, samples, sampleBytes, 1);
            if (status !== 0) fail(status);
            const image = readInfo(infoPointer);
            image.data = HEAPU8.slice(samples, samples + sampleBytes);
            return image;
        } finally {
            _free(samples);
        }
    });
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
