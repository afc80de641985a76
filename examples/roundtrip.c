/* Compresses an image held in memory and decompresses it again through the
 * C interface, with every buffer owned by the caller:
 *
 *   tovra_encode_bound(width, height, channels)   bytes enough for any file
 *   tovra_encode(&info, samples, sample_bytes, out, capacity, &out_size, threads)
 *   tovra_read_info(file, size, &info)             the size, from the header
 *   tovra_decode(file, size, &info, samples, capacity, threads)
 *   tovra_decode_with_options(file, size, &info, samples, capacity, &options)
 *                          with a pixel limit and a row stride
 *
 * Each returns TOVRA_OK (0) or a status code; tovra_status_message() gives its text.
 * Builds as C99: cc -std=c99 roundtrip.c $(pkg-config --cflags --libs tovra)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovra/tovra.h>

/* A colour test picture: smooth gradients with a little noise, R, G, B per pixel. */
static void make_picture(uint8_t* rgb, uint32_t width, uint32_t height) {
    uint32_t noise = 12345u, x, y;
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            uint8_t* pixel = rgb + ((size_t)y * width + x) * 3;
            uint32_t jitter;
            noise = noise * 1103515245u + 12345u;
            jitter = (noise >> 16) & 7u;
            pixel[0] = (uint8_t)((x * 255u / width + jitter) & 0xFFu);
            pixel[1] = (uint8_t)((y * 255u / height + jitter) & 0xFFu);
            pixel[2] = (uint8_t)(((x + y) / 4u + jitter) & 0xFFu);
        }
    }
}

static int fail(const char* what, int status) {
    printf("%s failed: %s\n", what, tovra_status_message(status));
    return 1;
}

int main(void) {
    tovra_info info = {320, 240, 3}; /* channels 3: colour; 1 for gray */
    const size_t raw_bytes = (size_t)info.width * info.height * info.channels;
    const size_t capacity = tovra_encode_bound(info.width, info.height, info.channels);
    uint8_t* picture = malloc(raw_bytes);
    uint8_t* file = malloc(capacity);
    uint8_t* decoded = malloc(raw_bytes);
    tovra_info read;
    size_t file_size = 0;
    int status, same;

    if (picture == NULL || file == NULL || decoded == NULL)
        return fail("malloc", TOVRA_OUT_OF_MEMORY);
    make_picture(picture, info.width, info.height);

    /* threads 0: one per hardware thread; the file is the same for any count. */
    status = tovra_encode(&info, picture, raw_bytes, file, capacity, &file_size, 0);
    if (status != TOVRA_OK) return fail("encode", status);

    status = tovra_read_info(file, file_size, &read);
    if (status != TOVRA_OK) return fail("read_info", status);
    status = tovra_decode(file, file_size, &read, decoded, raw_bytes, 0);
    if (status != TOVRA_OK) return fail("decode", status);

    same = read.width == info.width && read.height == info.height &&
           read.channels == info.channels && memcmp(decoded, picture, raw_bytes) == 0;

    /* A server's limit: an image above 100 x 100 pixels is refused from its header. */
    {
        tovra_decode_options limited = {1, 100 * 100, 0};
        status = tovra_decode_with_options(file, file_size, &read, decoded, raw_bytes, &limited);
        if (status != TOVRA_LIMIT_EXCEEDED) return fail("the pixel limit", status);
    }
    /* Every other row of `decoded` left alone: rows two rows' bytes apart. */
    {
        const size_t row = (size_t)info.width * info.channels;
        tovra_decode_options strided = {2, 0, 0};
        uint8_t* canvas = malloc(2 * raw_bytes);
        uint32_t y;
        if (canvas == NULL) return fail("malloc", TOVRA_OUT_OF_MEMORY);
        strided.row_stride = 2 * row;
        memset(canvas, 0xEE, 2 * raw_bytes);
        status = tovra_decode_with_options(file, file_size, &read, canvas, 2 * raw_bytes, &strided);
        if (status != TOVRA_OK) return fail("strided decode", status);
        for (y = 0; y < info.height; ++y)
            same = same && memcmp(canvas + 2 * row * y, picture + row * y, row) == 0 &&
                   canvas[2 * row * y + row] == 0xEE;
        free(canvas);
    }
    /* The file decoded over itself is refused, not garbled. */
    status = tovra_decode(file, file_size, &read, file, capacity, 1);
    if (status != TOVRA_INVALID_ARGUMENT) return fail("the overlap check", status);
    printf("tovra %s, C: %ux%u colour image, %lu bytes -> %lu bytes compressed, decoded %s\n",
           tovra_version(), (unsigned)info.width, (unsigned)info.height, (unsigned long)raw_bytes,
           (unsigned long)file_size, same ? "identically" : "DIFFERENTLY");
    free(picture);
    free(file);
    free(decoded);
    return same ? 0 : 1;
}
