/* TOVRA: lossless compression of 8-bit gray and colour images, with or without
 * alpha, C interface.
 *
 * Usable from C99 and C++ alike; the same library also offers <tovra/tovra.hpp>.
 * Link with tovra::tovra (CMake) or `pkg-config --cflags --libs tovra`.
 *
 *   tovra_info info = {width, height, 3};  // 1 gray, 2 gray + alpha, 3 R G B, 4 R G B A
 *   size_t capacity = tovra_encode_bound(info.width, info.height, info.channels);
 *   uint8_t* file = malloc(capacity);
 *   size_t file_size;
 *   int status = tovra_encode(&info, rgb, rgb_bytes, file, capacity, &file_size, 0);
 *   if (status != TOVRA_OK) puts(tovra_status_message(status));
 *
 *   tovra_read_info(file, file_size, &info);          // the size, from the header alone
 *   uint8_t* back = malloc((size_t)info.width * info.height * info.channels);
 *   status = tovra_decode(file, file_size, &info, back, capacity_of_back, 0);
 *
 * Every buffer belongs to the caller, and nothing the library hands back
 * needs freeing. Input and output buffers must not overlap (a call given
 * overlapping ones returns TOVRA_INVALID_ARGUMENT). No function throws, and
 * separate threads may code at the same time. What a call keeps afterwards
 * is process-wide and invisible to its result: its worker threads, idle in
 * one pool that later calls reuse, and the blocks of their workspaces (a few
 * megabytes per thread, up to eight blocks); the rest of its memory is freed
 * before it returns.
 */
#ifndef TOVRA_TOVRA_H
#define TOVRA_TOVRA_H

#include <stddef.h>
#include <stdint.h>

#include "tovra/export.h"
#include "tovra/version.h" /* TOVRA_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

/* Status codes: 0 is success; every other value names one failure, and
 * tovra_status_message() gives its one-line text. The values are those of
 * tovra::Status in the C++ interface and never change; 1, 2, 4 to 10, 13, 15,
 * 16 and 28 are not used (they named the command-line tools' own failures)
 * and new codes are added after the last one. */
#define TOVRA_OK 0
/* The image handed to tovra_encode. */
#define TOVRA_IMAGE_TOO_LARGE 3  /* width or height above 65535 */
#define TOVRA_INPUT_TRUNCATED 11 /* fewer sample bytes than width x height x channels */
#define TOVRA_INVALID_IMAGE 12   /* channels not 1..4, or a side of 0 */
/* What a ByteSource or ByteSink of the C++ interface returns when it fails. */
#define TOVRA_INPUT_READ_FAILED 14
#define TOVRA_OUTPUT_WRITE_FAILED 17
#define TOVRA_OUT_OF_MEMORY 18
/* A compressed file that is not well formed. */
#define TOVRA_NOT_TOVRA_FILE 19
#define TOVRA_BAD_FILE_HEADER 20
#define TOVRA_TRUNCATED_FILE 21
#define TOVRA_BAD_STRIP_LENGTH 22
#define TOVRA_BAD_CHUNK_HEADER 23
#define TOVRA_BAD_COUNT_HEADER 24
#define TOVRA_BAD_BITSTREAM 25
#define TOVRA_BAD_SAMPLE 26
#define TOVRA_TRAILING_BYTES 27
#define TOVRA_STRIP_TOO_LONG 29
/* The caller's arguments. */
#define TOVRA_OUTPUT_TOO_SMALL 30  /* out_capacity or sample_capacity too small */
#define TOVRA_INVALID_ARGUMENT 31  /* a null pointer where data is needed, or buffers overlap */
#define TOVRA_LIMIT_EXCEEDED 32    /* width x height above tovra_decode_options.max_pixels */
#define TOVRA_BAD_CHECKSUM 33      /* a layout 2 file's samples differ from its checksum */
#define TOVRA_NOT_CANONICAL 34     /* not the encoder's own file (TOVRA_DECODE_CANONICAL) */
#define TOVRA_METADATA_NOT_HELD 35 /* metadata for layout 1, or a block too long */

#ifdef __cplusplus
extern "C" {
#endif

/* An image's size: width and height in pixels (1..65535), channels 1 (gray),
 * 2 (gray, alpha), 3 (colour, R, G, B per pixel) or 4 (R, G, B, alpha; straight
 * alpha). Samples are 8-bit, row after row. */
typedef struct tovra_info {
    uint32_t width, height, channels;
} tovra_info;

/* "MAJOR.MINOR.PATCH" of the library linked in, e.g. "0.7.2". */
TOVRA_API const char* tovra_version(void);

/* The one-line text of a status code, ending in "!" (or "." for TOVRA_OK).
 * Never null: an unknown code gives "Unknown error!". */
TOVRA_API const char* tovra_status_message(int status);

/* Reads the image's size from the 17-byte file header without decoding.
 * Errors: TOVRA_NOT_TOVRA_FILE, TOVRA_TRUNCATED_FILE, TOVRA_BAD_FILE_HEADER,
 * TOVRA_INVALID_ARGUMENT. */
TOVRA_API int tovra_read_info(const uint8_t* data, size_t size, tovra_info* info);

/* The largest file tovra_encode can make for an image of this size, so that
 * one buffer of this many bytes always suffices (a little over twice the
 * samples, for the worst case of noise). 0 when width, height or channels is
 * out of range, or the size does not fit a size_t. */
TOVRA_API size_t tovra_encode_bound(uint32_t width, uint32_t height, uint32_t channels);

/* Compresses `samples` (width x height x channels bytes; more are ignored)
 * into `out`, and sets *out_size to the file's length. `threads`: 1 codes on
 * the calling thread, 0 uses one thread per CPU the process may use (its CPU
 * affinity, within its control groups' CPU quota); the file is the same
 * either way. With out_capacity at least tovra_encode_bound() the call
 * cannot run short of room; with less it fails with TOVRA_OUTPUT_TOO_SMALL
 * when the file does not fit. Other errors: TOVRA_INVALID_IMAGE,
 * TOVRA_IMAGE_TOO_LARGE, TOVRA_INPUT_TRUNCATED, TOVRA_OUT_OF_MEMORY,
 * TOVRA_INVALID_ARGUMENT (also when the samples read overlap `out`).
 * Threads above what the machine can run for this process (its CPU affinity)
 * are lowered to that. After an error *out_size is 0. The file is in
 * layout 1, the one every TOVRA reader takes, as this call always wrote it;
 * tovra_encode_with_options writes the smaller layout 2 by default. */
TOVRA_API int tovra_encode(const tovra_info* info, const uint8_t* samples, size_t sample_bytes,
                           uint8_t* out, size_t out_capacity, size_t* out_size, unsigned threads);

/* Decompresses the complete file `data` into `samples`, which must hold
 * width x height x channels bytes (tovra_read_info gives them), and sets
 * *info. Every field is checked: a malformed file gives its error
 * (TOVRA_NOT_TOVRA_FILE .. TOVRA_STRIP_TOO_LONG), never a read outside
 * `data` or a write outside `samples`. Other errors: TOVRA_OUTPUT_TOO_SMALL
 * (nothing is decoded), TOVRA_OUT_OF_MEMORY, TOVRA_INVALID_ARGUMENT (also
 * when `samples` overlaps `data`). `threads` as in tovra_encode. */
TOVRA_API int tovra_decode(const uint8_t* data, size_t size, tovra_info* info, uint8_t* samples,
                           size_t sample_capacity, unsigned threads);

/* What tovra_decode_with_options is asked to do; all zero is tovra_decode
 * with one thread. */
typedef struct tovra_decode_options {
    unsigned threads;    /* as in tovra_encode */
    uint64_t max_pixels; /* 0: no limit; else a larger width x height gives
                            TOVRA_LIMIT_EXCEEDED from the header, before
                            anything is allocated */
    size_t row_stride;   /* bytes from one row's start to the next in `samples`;
                            0: width x channels (rows back to back) */
} tovra_decode_options;

/* tovra_decode with options (NULL: all zero). With a row stride, `samples`
 * must hold (height - 1) x row_stride + width x channels bytes, and the
 * bytes between rows are left as they were; a stride below width x channels
 * gives TOVRA_OUTPUT_TOO_SMALL. */
TOVRA_API int tovra_decode_with_options(const uint8_t* data, size_t size, tovra_info* info,
                                        uint8_t* samples, size_t sample_capacity,
                                        const tovra_decode_options* options);

/* ---- Deep samples ---------------------------------------------------------
 * Images of 9..16 bits per sample go through these calls, which take 8-bit
 * images too; the calls above describe 8-bit samples only and refuse a file
 * of deep samples with TOVRA_BAD_FILE_HEADER. A deep sample is two bytes, a
 * uint16_t in the machine's byte order, so every byte count is twice the
 * samples. */
typedef struct tovra_sample_info {
    uint32_t width, height, channels; /* as in tovra_info */
    uint32_t bits_per_sample;         /* 8, or 9..16 */
    uint32_t maxval;                  /* the largest sample: 0 when encoding means
                                         2^bits - 1; else 2^(bits - 1) .. 2^bits - 1;
                                         ignored for 8 bits, 255 when read */
} tovra_sample_info;

/* tovra_read_info for any file this library decodes. */
TOVRA_API int tovra_read_sample_info(const uint8_t* data, size_t size, tovra_sample_info* info);

/* tovra_encode_bound for any description: 0 when it is not one the format holds. */
TOVRA_API size_t tovra_encode_samples_bound(const tovra_sample_info* info);

/* tovra_encode for any description; TOVRA_INVALID_IMAGE also for a sample
 * above maxval. */
TOVRA_API int tovra_encode_samples(const tovra_sample_info* info, const void* samples,
                                   size_t sample_bytes, uint8_t* out, size_t out_capacity,
                                   size_t* out_size, unsigned threads);

/* What tovra_encode_with_options is asked to do; all zero is one thread, in
 * the library's default layout, 2. tovra_encode and tovra_encode_samples
 * write layout 1 for 8-bit samples, byte for byte as they always did. */
typedef struct tovra_encode_options {
    unsigned threads; /* as in tovra_encode */
    uint32_t layout;  /* 2 (or 0): the newest, smallest layout, with coding
                         tools and a checksum of the samples, read by this
                         library's readers of this version on; 1: the layout
                         every TOVRA reader takes, byte for byte (deep samples
                         are always layout 2) */
} tovra_encode_options;

/* tovra_encode_samples with options (NULL: all zero); TOVRA_INVALID_ARGUMENT
 * for a layout other than 0, 1 and 2. A layout 2 file of 8-bit samples may
 * take up to 8 bytes more than tovra_encode_samples_bound;
 * tovra_encode_bound_with_options gives its bound. */
TOVRA_API int tovra_encode_with_options(const tovra_sample_info* info, const void* samples,
                                        size_t sample_bytes, uint8_t* out, size_t out_capacity,
                                        size_t* out_size, const tovra_encode_options* options);

/* ---- Metadata --------------------------------------------------------------
 * The image's ICC profile, EXIF and XMP, which a layout 2 file keeps in its
 * header byte for byte: the profile as an ICC file holds it, EXIF from its
 * "II" or "MM" byte-order mark on (as PNG's eXIf chunk), the packet of XMP as
 * UTF-8. A block of size 0 is absent (its pointer is then not read); each
 * holds at most 2^28 - 1 bytes. */
typedef struct tovra_metadata {
    const uint8_t* icc_profile;
    size_t icc_profile_size;
    const uint8_t* exif;
    size_t exif_size;
    const uint8_t* xmp;
    size_t xmp_size;
} tovra_metadata;

/* tovra_encode_with_options with the metadata given (NULL: none), written
 * into the file's header; the file takes up to 21 bytes more than
 * tovra_encode_samples_bound, plus the blocks' sizes
 * (tovra_encode_bound_with_metadata gives it). TOVRA_METADATA_NOT_HELD
 * for a block in layout 1 (which cannot hold them, so nothing is dropped
 * unseen) or one above 2^28 - 1 bytes; TOVRA_INVALID_ARGUMENT for a null
 * pointer of a block that has bytes, or a block that overlaps `out`. */
TOVRA_API int tovra_encode_with_metadata(const tovra_sample_info* info, const void* samples,
                                         size_t sample_bytes, uint8_t* out, size_t out_capacity,
                                         size_t* out_size, const tovra_encode_options* options,
                                         const tovra_metadata* metadata);

/* The largest file tovra_encode_with_options (and tovra_encode_with_metadata)
 * can make of an image of this description with these options (NULL: all
 * zero) and metadata (NULL: none): a buffer of this many bytes always
 * suffices for that call. 0 when the call would refuse the description, the
 * layout or a block, or the size does not fit a size_t. */
TOVRA_API size_t tovra_encode_bound_with_options(const tovra_sample_info* info,
                                                 const tovra_encode_options* options);
TOVRA_API size_t tovra_encode_bound_with_metadata(const tovra_sample_info* info,
                                                  const tovra_encode_options* options,
                                                  const tovra_metadata* metadata);

/* The metadata blocks of a file from its header alone, without decoding:
 * each pointer points into `data`, each size 0 (and the pointer NULL) for a
 * block the file does not hold (every block of a layout 1 file). Errors as
 * tovra_read_sample_info, TOVRA_TRUNCATED_FILE when the bytes end inside the
 * blocks. */
TOVRA_API int tovra_read_metadata(const uint8_t* data, size_t size, tovra_metadata* metadata);

/* Flags of tovra_decode_samples. TOVRA_DECODE_CANONICAL refuses with
 * TOVRA_NOT_CANONICAL a file whose bytes are not those the encoder writes for
 * the image it decodes to (it costs about an encode). The flags are an
 * argument of their own so that tovra_decode_options keeps the size that
 * programs built before them pass. */
#define TOVRA_DECODE_CANONICAL 1u

/* tovra_decode_with_options for any file, rows of width x channels x (1 or
 * 2) bytes (or options->row_stride apart); flags: 0 or TOVRA_DECODE_CANONICAL,
 * any other bit gives TOVRA_INVALID_ARGUMENT. */
TOVRA_API int tovra_decode_samples(const uint8_t* data, size_t size, tovra_sample_info* info,
                                   void* samples, size_t sample_capacity,
                                   const tovra_decode_options* options, unsigned flags);

#ifdef __cplusplus
}
#endif

#endif /* TOVRA_TOVRA_H */
