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
 * Samples map onto GdkPixbuf's 8-bit RGB as: gray -> R = G = B; gray + alpha
 * and RGB + alpha -> a pixbuf with (straight, not premultiplied) alpha.
 */
#include <stdio.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <tovra/tovra.h>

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
    /* The size the caller asked for in the size-prepared callback. */
    int wanted_width, wanted_height;
} TovraLoad;

static void set_status_error(GError** error, int status) {
    const GdkPixbufError code = status == TOVRA_OUT_OF_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                              : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, tovra_status_message(status));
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

/* Decodes a complete file into a new pixbuf, or sets *error and gives NULL.
 * The samples are decoded straight into the pixbuf's rows, with its row
 * stride; gray rows are then widened where they lie. */
static GdkPixbuf* decode_pixbuf(const guint8* data, gsize size, GError** error) {
    tovra_info info;
    int status = tovra_read_info(data, size, &info);
    if (status != TOVRA_OK) {
        set_status_error(error, status);
        return NULL;
    }
    const gboolean has_alpha = info.channels == 2 || info.channels == 4;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, has_alpha, 8, (int)info.width, (int)info.height);
    if (pixbuf == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for a %u x %u image", info.width, info.height);
        return NULL;
    }
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    tovra_decode_options options = {0};
    options.threads = 0;
    options.row_stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    status = tovra_decode_with_options(data, size, &info, pixels,
                                       (size_t)gdk_pixbuf_get_byte_length(pixbuf), &options);
    if (status != TOVRA_OK) {
        g_object_unref(pixbuf);
        set_status_error(error, status);
        return NULL;
    }
    if (info.channels <= 2)
        for (uint32_t y = 0; y < info.height; ++y)
            widen_gray_row(pixels + y * options.row_stride, info.width, info.channels);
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
 * caller may answer with the size it wants (0 x 0: it wants no pixels). */
static gboolean announce_size(TovraLoad* load, GError** error) {
    tovra_info info;
    const int status = tovra_read_info(load->bytes->data, load->bytes->len, &info);
    if (status != TOVRA_OK) {
        set_status_error(error, status);
        return FALSE;
    }
    load->size_known = TRUE;
    load->wanted_width = (int)info.width;
    load->wanted_height = (int)info.height;
    if (load->size_func != NULL)
        load->size_func(&load->wanted_width, &load->wanted_height, load->user_data);
    return TRUE;
}

static gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
    TovraLoad* load = context;
    if (load->size_known && (load->wanted_width <= 0 || load->wanted_height <= 0))
        return TRUE; /* only the size was wanted: keep nothing more */
    g_byte_array_append(load->bytes, buf, size);
    if (!load->size_known && load->bytes->len >= TOVRA_HEADER_BYTES)
        return announce_size(load, error);
    return TRUE;
}

/* The decoded picture at the size asked for in the size-prepared callback. */
static GdkPixbuf* scale_to_wanted(GdkPixbuf* pixbuf, const TovraLoad* load) {
    if (load->wanted_width <= 0 || load->wanted_height <= 0 ||
        (load->wanted_width == gdk_pixbuf_get_width(pixbuf) &&
         load->wanted_height == gdk_pixbuf_get_height(pixbuf)))
        return pixbuf;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, load->wanted_width, load->wanted_height,
                                                GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    return scaled;
}

static gboolean stop_load(gpointer context, GError** error) {
    TovraLoad* load = context;
    gboolean ok = TRUE;
    if (!load->size_known) ok = announce_size(load, error);
    if (ok && load->wanted_width > 0 && load->wanted_height > 0) {
        GdkPixbuf* pixbuf = decode_pixbuf(load->bytes->data, load->bytes->len, error);
        if (pixbuf != NULL) pixbuf = scale_to_wanted(pixbuf, load);
        if (pixbuf == NULL) {
            if (error != NULL && *error == NULL)
                g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                    "Not enough memory to scale the image");
            ok = FALSE;
        } else {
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
    if (ferror(file))
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "Could not read the file");
    else
        pixbuf = decode_pixbuf(bytes->data, bytes->len, error);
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
