/* What the image plugins share: the pixel limit every host gets by default,
 * and a decode that hands the picture over row by row, at the image's size
 * or reduced to a smaller one as the strips come, so that a thumbnail costs
 * the memory of a few strips and of the thumbnail, never that of the image.
 *
 * The pixel limit is TOVRA_MAX_PIXELS from the environment when it holds a
 * decimal number (0: no limit), else TOVRA_PLUGIN_DEFAULT_MAX_PIXELS: a
 * 16384 x 16384 picture, 1 GiB as RGBA. A file that claims more is refused
 * from its header with the library's limit_exceeded, before anything is
 * allocated; a valid file of a few hundred kilobytes can claim 65535 x 65535.
 */
#ifndef TOVRA_PLUGIN_H
#define TOVRA_PLUGIN_H

#include <tovra/tovra.h>

#define TOVRA_PLUGIN_DEFAULT_MAX_PIXELS (UINT64_C(16384) * 16384)

#ifdef __cplusplus
extern "C" {
#endif

/* TOVRA_MAX_PIXELS, or the default when it is unset or not a number. */
uint64_t tovra_plugin_max_pixels(void);

/* Takes row y (0 first, each once, in order) of the picture being made:
 * width x channels samples, as the file holds them. Returns TOVRA_OK, or a
 * status that ends the decode with it (TOVRA_OUT_OF_MEMORY, say). The first
 * call comes once the first strip has decoded, so a host that makes its
 * picture there spends nothing on a file that fails at once. */
typedef int (*tovra_plugin_row_func)(void* context, uint32_t y, const uint8_t* samples);

/* Decodes the complete file `data` into a picture of width x height pixels
 * (the image's size, or at most that on each side: each pixel is then the
 * mean of the image's pixels it covers), handing every row to put_row.
 * Fails as the library's
 * decode does, with TOVRA_LIMIT_EXCEEDED past tovra_plugin_max_pixels(),
 * TOVRA_INVALID_ARGUMENT for a picture larger than the image, and with the
 * status put_row returns. Runs on as many threads as keep the strips in
 * flight within about 128 MiB. */
int tovra_plugin_decode(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                        tovra_plugin_row_func put_row, void* context);

/* TOVRA_OK when the file's header and its first strip decode (and it is
 * within tovra_plugin_max_pixels()), else the status of the first fault:
 * what a host checks before it makes a picture to decode straight into. */
int tovra_plugin_check_start(const uint8_t* data, size_t size);

#ifdef __cplusplus
}

#include <tovra/tovra.hpp>

namespace tovra_plugin {

// tovra_plugin_decode from a source positioned after the file header. With
// deep_rows, a file of deep samples decoded at the image's size gives its
// rows as the file holds them, uint16_t samples in the machine's order (a
// reduced picture is always of 8-bit samples).
tovra::Status decode(tovra::ByteSource& in, const tovra::ImageInfo& info, uint32_t width,
                     uint32_t height, tovra_plugin_row_func put_row, void* context,
                     bool deep_rows = false);

}  // namespace tovra_plugin
#endif

#endif /* TOVRA_PLUGIN_H */
