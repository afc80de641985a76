/* gdk-pixbuf loader for TOVRA images (.tvr), through the library's C interface.
 *
 * A TOVRA file has no index: the samples of a strip can only be placed once
 * the whole file has been read and checked. The incremental loader therefore
 * collects the bytes it is given and decodes at stop_load; it reads the
 * header as soon as its 17 bytes are in, so that the size-prepared signal
 * (and gdk_pixbuf_get_file_info) come without waiting for the rest. A damaged
 * file gives a GError with the library's message and no pixbuf at all: the
 * prepared callback only ever sees a completely decoded picture.
 *
 * The pixel limit of plugins/common/tovra_plugin.h (TOVRA_MAX_PIXELS) holds
 * for every load; a size asked for below the image's (a thumbnail) is made
 * as the strips decode, in the memory of a few strips and the thumbnail.
 *
 * Samples map onto GdkPixbuf's 8-bit RGB as: gray -> R = G = B; gray + alpha
 * and RGB + alpha -> a pixbuf with (straight, not premultiplied) alpha.
 */
#include <stdio.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <tovra/tovra.h>

#include "tovra_plugin.h"

/* A loader module exports exactly these two entry points. */
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

enum { TOVRA_HEADER_BYTES = 17 };

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* bytes;
    gboolean size_known;
    tovra_info info; /* the header's, once size_known */
    /* The size the caller asked for in the size-prepared callback. */
    int wanted_width, wanted_height;
} TovraLoad;

static void set_status_error(GError** error, int status) {
    const gboolean too_large = status == TOVRA_OUT_OF_MEMORY || status == TOVRA_LIMIT_EXCEEDED;
    g_set_error_literal(
        error, GDK_PIXBUF_ERROR,
        too_large ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
        tovra_status_message(status));
}

/* The image's size and channels from its header, for files of 8-bit and of
 * deep samples alike (tovra_read_info takes the 8-bit ones only). */
static int read_image_info(const guint8* data, gsize size, tovra_info* info) {
    tovra_sample_info samples;
    const int status = tovra_read_sample_info(data, size, &samples);
    if (status == TOVRA_OK) {
        info->width = samples.width;
        info->height = samples.height;
        info->channels = samples.channels;
    }
    return status;
}

/* The pixbuf being filled, made when its first row comes. */
typedef struct {
    GdkPixbuf* pixbuf;
    uint32_t width, height, channels;
} PixbufTarget;

/* Places a row of samples into the pixbuf: gray is widened to R = G = B. */
static int put_pixbuf_row(void* context, uint32_t y, const uint8_t* samples) {
    PixbufTarget* target = context;
    if (target->pixbuf == NULL) {
        const gboolean has_alpha = target->channels == 2 || target->channels == 4;
        target->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, (int)target->width,
                                        (int)target->height);
        if (target->pixbuf == NULL) return TOVRA_OUT_OF_MEMORY;
    }
    guint8* row = gdk_pixbuf_get_pixels(target->pixbuf) +
                  (size_t)y * (size_t)gdk_pixbuf_get_rowstride(target->pixbuf);
    if (target->channels >= 3) {
        memcpy(row, samples, (size_t)target->width * target->channels);
        return TOVRA_OK;
    }
    for (uint32_t x = 0; x < target->width; ++x) {
        const guint8* pixel = samples + (size_t)x * target->channels;
        guint8* to = row + (size_t)x * (target->channels + 2);
        to[0] = to[1] = to[2] = pixel[0];
        if (target->channels == 2) to[3] = pixel[1];
    }
    return TOVRA_OK;
}

/* Widens a row of gray (or gray + alpha) samples, decoded at the start of
 * the pixbuf row, into RGB (or RGBA) pixels in place: from the right, each
 * pixel lands at or beyond the samples still to be read. */
static void widen_gray_row(guint8* row, uint32_t width, uint32_t channels) {
    for (uint32_t x = width; x-- > 0;) {
        if (channels == 1) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
        } else {
            const guint8 gray = row[2 * x], alpha = row[2 * x + 1];
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = gray;
            row[4 * x + 3] = alpha;
        }
    }
}

/* An 8-bit file at its own size, decoded on every core straight into the
 * pixbuf's rows (gray widened where it lies), once its first strip has been
 * found sound. */
static GdkPixbuf* decode_whole_pixbuf(const guint8* data, gsize size, tovra_info* info,
                                      GError** error) {
    int status = tovra_plugin_check_start(data, size);
    if (status != TOVRA_OK) {
        set_status_error(error, status);
        return NULL;
    }
    const gboolean has_alpha = info->channels == 2 || info->channels == 4;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, (int)info->width, (int)info->height);
    if (pixbuf == NULL) {
        set_status_error(error, TOVRA_OUT_OF_MEMORY);
        return NULL;
    }
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    tovra_decode_options options = {0};
    options.threads = 0; /* every core */
    options.max_pixels = tovra_plugin_max_pixels();
    options.row_stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    const size_t capacity =
        (size_t)(info->height - 1) * options.row_stride + (size_t)info->width * (has_alpha ? 4 : 3);
    status = tovra_decode_with_options(data, size, info, pixels, capacity, &options);
    if (status != TOVRA_OK) {
        g_object_unref(pixbuf);
        set_status_error(error, status);
        return NULL;
    }
    if (info->channels <= 2)
        for (uint32_t y = 0; y < info->height; ++y)
            widen_gray_row(pixels + y * options.row_stride, info->width, info->channels);
    return pixbuf;
}

/* Decodes a complete file into a new pixbuf of width x height pixels (the
 * image's size, or smaller on both sides), or sets *error and gives NULL.
 * The pixbuf is made only once the first strip has decoded: a file that is
 * truncated or over the pixel limit costs no picture. */
static GdkPixbuf* decode_pixels(const guint8* data, gsize size, uint32_t width, uint32_t height,
                                GError** error) {
    tovra_info info;
    tovra_sample_info samples;
    int status = read_image_info(data, size, &info);
    if (status == TOVRA_OK && width == info.width && height == info.height &&
        tovra_read_sample_info(data, size, &samples) == TOVRA_OK && samples.bits_per_sample == 8)
        return decode_whole_pixbuf(data, size, &info, error);
    if (status == TOVRA_OK) {
        PixbufTarget target = {NULL, width, height, info.channels};
        status = tovra_plugin_decode(data, size, width, height, put_pixbuf_row, &target);
        if (status == TOVRA_OK) return target.pixbuf;
        if (target.pixbuf != NULL) g_object_unref(target.pixbuf);
    }
    set_status_error(error, status);
    return NULL;
}

/* The file's ICC profile, as GdkPixbuf's PNG and JPEG loaders give theirs:
 * the option "icc-profile", base64. */
static void attach_icc_profile(GdkPixbuf* pixbuf, const guint8* data, gsize size) {
    tovra_metadata metadata;
    if (tovra_read_metadata(data, size, &metadata) != TOVRA_OK || metadata.icc_profile_size == 0)
        return;
    gchar* text = g_base64_encode(metadata.icc_profile, metadata.icc_profile_size);
    gdk_pixbuf_set_option(pixbuf, "icc-profile", text);
    g_free(text);
}

/* decode_pixels, the file's ICC profile attached. */
static GdkPixbuf* decode_pixbuf(const guint8* data, gsize size, uint32_t width, uint32_t height,
                                GError** error) {
    GdkPixbuf* pixbuf = decode_pixels(data, size, width, height, error);
    if (pixbuf != NULL) attach_icc_profile(pixbuf, data, size);
    return pixbuf;
}

/* ---- Incremental loading ----------------------------------------------- */

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
    (void)error;
    TovraLoad* load = g_new0(TovraLoad, 1);
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    load->bytes = g_byte_array_new();
    return load;
}

/* Reads the header once it is complete and tells the caller the size; the
 * caller may answer with the size it wants (0 x 0: it wants no pixels). A
 * picture over the pixel limit is refused here, before the rest of the file
 * is even kept. A header longer than the bytes so far (a layout 2 header of
 * longer sides, or with metadata blocks) waits for more, unless `last`. */
static gboolean announce_size(TovraLoad* load, gboolean last, GError** error) {
    const int status = read_image_info(load->bytes->data, load->bytes->len, &load->info);
    if (status == TOVRA_TRUNCATED_FILE && !last) return TRUE;
    if (status != TOVRA_OK) {
        set_status_error(error, status);
        return FALSE;
    }
    load->size_known = TRUE;
    load->wanted_width = (int)load->info.width;
    load->wanted_height = (int)load->info.height;
    if (load->size_func != NULL)
        load->size_func(&load->wanted_width, &load->wanted_height, load->user_data);
    const uint64_t max_pixels = tovra_plugin_max_pixels();
    if (load->wanted_width > 0 && load->wanted_height > 0 && max_pixels != 0 &&
        (uint64_t)load->info.width * load->info.height > max_pixels) {
        set_status_error(error, TOVRA_LIMIT_EXCEEDED);
        return FALSE;
    }
    return TRUE;
}

static gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
    TovraLoad* load = context;
    if (load->size_known && (load->wanted_width <= 0 || load->wanted_height <= 0))
        return TRUE; /* only the size was wanted: keep nothing more */
    g_byte_array_append(load->bytes, buf, size);
    if (!load->size_known && load->bytes->len >= TOVRA_HEADER_BYTES)
        return announce_size(load, FALSE, error);
    return TRUE;
}

/* The picture at the size asked for in the size-prepared callback. Smaller
 * on both sides, it is reduced as the strips decode, and the whole image is
 * never held; larger on a side, the image is decoded and then scaled. */
static GdkPixbuf* decode_wanted(const TovraLoad* load, GError** error) {
    const uint32_t width = (uint32_t)load->wanted_width, height = (uint32_t)load->wanted_height;
    const guint8* data = load->bytes->data;
    if (width <= load->info.width && height <= load->info.height)
        return decode_pixbuf(data, load->bytes->len, width, height, error);
    GdkPixbuf* full =
        decode_pixbuf(data, load->bytes->len, load->info.width, load->info.height, error);
    if (full == NULL) return NULL;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, (int)width, (int)height, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    if (scaled == NULL)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "Not enough memory to scale the image");
    else
        attach_icc_profile(scaled, data, load->bytes->len);
    return scaled;
}

static gboolean stop_load(gpointer context, GError** error) {
    TovraLoad* load = context;
    gboolean ok = TRUE;
    if (!load->size_known) ok = announce_size(load, TRUE, error);
    if (ok && load->wanted_width > 0 && load->wanted_height > 0) {
        GdkPixbuf* pixbuf = decode_wanted(load, error);
        ok = pixbuf != NULL;
        if (ok) {
            if (load->prepared_func != NULL) load->prepared_func(pixbuf, NULL, load->user_data);
            if (load->updated_func != NULL)
                load->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                   gdk_pixbuf_get_height(pixbuf), load->user_data);
            g_object_unref(pixbuf);
        }
    }
    g_byte_array_unref(load->bytes);
    g_free(load);
    return ok;
}

/* ---- Loading a whole file at once -------------------------------------- */

static GdkPixbuf* load_file(FILE* file, GError** error) {
    GByteArray* bytes = g_byte_array_new();
    guint8 chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        g_byte_array_append(bytes, chunk, (guint)got);
    GdkPixbuf* pixbuf = NULL;
    tovra_info info;
    const int status = read_image_info(bytes->data, bytes->len, &info);
    if (ferror(file))
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "Could not read the file");
    else if (status != TOVRA_OK)
        set_status_error(error, status);
    else
        pixbuf = decode_pixbuf(bytes->data, bytes->len, info.width, info.height, error);
    g_byte_array_unref(bytes);
    return pixbuf;
}

/* ---- Module ------------------------------------------------------------ */

void fill_vtable(GdkPixbufModule* module) {
    module->load = load_file;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

void fill_info(GdkPixbufFormat* info) {
    /* The file signature: the 11 bytes every TOVRA file starts with. */
    static GdkPixbufModulePattern signature[] = {{"TOVRA 0.7.2", NULL, 100}, {NULL, NULL, 0}};
    static gchar* mime_types[] = {"image/x-tovra", NULL};
    static gchar* extensions[] = {"tvr", NULL};
    info->name = "tovra";
    info->signature = signature;
    info->description = "TOVRA lossless image";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "as the TOVRA library";
}
