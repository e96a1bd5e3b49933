/*
 * A gdk-pixbuf loader module for Windows and OS/2 bitmaps, icons and cursors,
 * over the integrator's C API (<bmpfilter/bmpfilter.h>). GTK programs and
 * thumbnailers that open pictures through gdk-pixbuf read the whole family
 * through the library: every variant it reads, the page it picks for a size,
 * and its words when a file is refused.
 *
 * A whole-file load reads the file through a read callback, so the file is
 * never held in memory; an incremental load keeps the bytes handed to it in
 * one buffer that the library reads in place. The picture is decoded straight
 * into the pixbuf's rows.
 */
/* pread, mmap and MAP_ANONYMOUS, whatever C standard the compiler is told. */
#define _DEFAULT_SOURCE
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <bmpfilter/bmpfilter.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* ------------------------------------------------------------------------ */
/* One decode: a context on a source, the page for a size, into a pixbuf.   */

/* What the library's messages call the file: gdk-pixbuf puts the file's own
 * name in front of them when it has one. */
#define SOURCE_NAME "picture"

/* What gdk-pixbuf calls the failure of a code. */
static GdkPixbufError pixbuf_error_of(int32_t code) {
  switch (code) {
    case BMPF_E_NO_MEMORY:
    case BMPF_E_PIXEL_LIMIT:
    case BMPF_E_MEMORY_LIMIT: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case BMPF_E_UNSUPPORTED_COMPRESSION:
    case BMPF_E_DEPTH_UNSUPPORTED: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

/* Sets `error` from the context's last failure, in the library's words.
 * Returns FALSE, for the caller to return. */
static gboolean refuse(bmpf_ctx* ctx, int32_t code, GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, pixbuf_error_of(code),
                      ctx ? bmpf_error_message(ctx) : bmpf_strerror(code));
  return FALSE;
}

/* How a caller wants the picture: the size it asks for once it knows the
 * picture's own (gdk-pixbuf's size callback; NULL: the picture's own), and
 * where the pixbuf goes when it is made. */
typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  /* Once the caller was told the size: the size it asked for (0 x 0 when
   * it wanted only the size). */
  gboolean told;
  gint width, height;
} request;

/* Tells the caller the size of page `number` (the largest) and keeps the
 * size it asks for. A page without pixels is not a size to tell: its decode
 * says why. */
static int32_t tell_size(bmpf_ctx* ctx, int32_t number, request* req) {
  bmpf_page page = BMPF_PAGE_INIT;
  const int32_t code = bmpf_get_page(ctx, number, &page);
  if (code != BMPF_OK || page.width < 1 || page.height < 1) return code;
  req->width = page.width;
  req->height = page.height;
  req->size_func(&req->width, &req->height, req->user_data);
  req->told = TRUE;
  return BMPF_OK;
}

/* The page that serves the request, in *number: the library's choice for
 * the size the caller asks for, once told the size of the largest page; 0
 * when no page loads. *size_only when the caller asked for 0 x 0, as it does
 * when it wants only the size. */
static int32_t page_for(bmpf_ctx* ctx, request* req, int32_t* number, gboolean* size_only) {
  int32_t code = bmpf_pick_page(ctx, INT32_MAX, INT32_MAX, number);
  bmpf_page page = BMPF_PAGE_INIT;
  *size_only = FALSE;
  if (code != BMPF_OK || *number == 0 || !req->size_func) return code;
  if (!req->told) code = tell_size(ctx, *number, req);
  if (code != BMPF_OK || !req->told) return code;
  if (req->width <= 0 || req->height <= 0) {
    *size_only = TRUE;
    return BMPF_OK;
  }
  code = bmpf_get_page(ctx, *number, &page);
  if (code != BMPF_OK || (req->width == page.width && req->height == page.height)) return code;
  return bmpf_pick_page(ctx, req->width, req->height, number);
}

static void unmap_pixels(guchar* pixels, gpointer length) {
  munmap(pixels, GPOINTER_TO_SIZE(length));
}

/* An RGBA pixbuf whose rows the system provides page by page as the decode
 * writes them: a header that claims more pixels than the library's limits
 * allow costs nothing before the library refuses it. NULL when the size
 * cannot be mapped. */
static GdkPixbuf* new_pixbuf(int32_t width, int32_t height) {
  const size_t rowstride = (size_t)width * 4;
  size_t length;
  void* pixels;
  GdkPixbuf* pixbuf;
  if (rowstride > G_MAXINT || (size_t)height > SIZE_MAX / rowstride) return NULL;
  length = rowstride * (size_t)height;
  pixels = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pixels == MAP_FAILED) return NULL;
  pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                    (int)rowstride, unmap_pixels, GSIZE_TO_POINTER(length));
  if (!pixbuf) munmap(pixels, length);
  return pixbuf;
}

/* Decodes the page that serves `req` from the context's source into a new
 * pixbuf of straight (not premultiplied) RGBA, as gdk-pixbuf keeps pixels.
 * Returns the pixbuf, or NULL with `error` set; NULL without an error when
 * the caller wanted only the size. */
static GdkPixbuf* decode(bmpf_ctx* ctx, request* req, GError** error) {
  int32_t number = 0, count = 0;
  gboolean size_only = FALSE;
  bmpf_page page = BMPF_PAGE_INIT;
  size_t size = 0;
  GdkPixbuf* pixbuf;
  int32_t code = bmpf_get_page_count(ctx, &count);
  if (code == BMPF_OK) code = page_for(ctx, req, &number, &size_only);
  if (code != BMPF_OK) return refuse(ctx, code, error), NULL;
  if (size_only) return NULL;
  /* When no page loads, the first page's decode says why. */
  if (number == 0) number = 1;
  code = bmpf_get_page(ctx, number, &page);
  if (code == BMPF_OK) code = bmpf_decoded_size(ctx, number, BMPF_FMT_RGBA8, &size);
  if (code != BMPF_OK) return refuse(ctx, code, error), NULL;
  if (!page.loadable) {
    /* The page list gives the code of the page's problem, not its message. */
    g_set_error(error, GDK_PIXBUF_ERROR, pixbuf_error_of(page.problem_code), "%s, page %d: %s",
                SOURCE_NAME, number, bmpf_strerror(page.problem_code));
    return NULL;
  }
  if (page.width < 1 || page.height < 1) {
    /* The library refuses a picture without pixels in its words, writing
     * nothing; gdk-pixbuf has no pixbuf of that size. */
    guchar none[4];
    code = bmpf_decode_image(ctx, number, BMPF_FMT_RGBA8, none, sizeof none, 0);
    if (code != BMPF_OK) return refuse(ctx, code, error), NULL;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "%s, page %d: the picture has no pixels", SOURCE_NAME, number);
    return NULL;
  }
  pixbuf = new_pixbuf(page.width, page.height);
  if (!pixbuf) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "not enough memory for a picture of %d x %d pixels", page.width, page.height);
    return NULL;
  }
  code = bmpf_decode_image(ctx, number, BMPF_FMT_RGBA8, gdk_pixbuf_get_pixels(pixbuf),
                           gdk_pixbuf_get_byte_length(pixbuf),
                           (size_t)gdk_pixbuf_get_rowstride(pixbuf));
  if (code != BMPF_OK) {
    g_object_unref(pixbuf);
    return refuse(ctx, code, error), NULL;
  }
  return pixbuf;
}

/* A new context, or NULL with `error` set. */
static bmpf_ctx* new_context(GError** error) {
  int32_t code = BMPF_OK;
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  if (!ctx) refuse(NULL, code, error);
  return ctx;
}

/* ------------------------------------------------------------------------ */
/* A whole file: read in place through its descriptor.                      */

static int64_t read_file(void* user, uint64_t offset, void* buffer, size_t count) {
  const int fd = *(const int*)user;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, (char*)buffer + done, count - done, (off_t)(offset + done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += (size_t)got;
  }
  return (int64_t)done;
}

static GdkPixbuf* load_file(FILE* file, GError** error) {
  request whole = {NULL, NULL, NULL, NULL, FALSE, 0, 0};
  struct stat facts;
  int fd = fileno(file);
  GdkPixbuf* pixbuf = NULL;
  bmpf_ctx* ctx;
  int32_t code;
  if (fd < 0 || fstat(fd, &facts) != 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot read the file");
    return NULL;
  }
  ctx = new_context(error);
  if (!ctx) return NULL;
  code = bmpf_set_stream(ctx, read_file, &fd, (uint64_t)facts.st_size, SOURCE_NAME);
  if (code == BMPF_OK)
    pixbuf = decode(ctx, &whole, error);
  else
    refuse(ctx, code, error);
  bmpf_ctx_free(ctx);
  return pixbuf;
}

/* ------------------------------------------------------------------------ */
/* Incremental loads: the bytes are kept as they come and decoded at stop.  */

typedef struct {
  request req;
  GByteArray* bytes;
  guint next_try; /* the bytes held at which the size is looked for next */
} incremental;

/* Tells the caller the size as soon as the bytes held describe it, as a
 * header read first does: programs lay out their view (and
 * gdk_pixbuf_get_file_info stops reading) before the pixels come. Only a
 * description in which every page loads is taken, as one with pages still to
 * come could name another largest page. Tried each time the bytes held have
 * doubled, from 64, so that the description is read a few times at most. */
static void tell_size_early(incremental* load) {
  int32_t count = 0, number = 0, page_number;
  bmpf_ctx* ctx;
  if (load->req.told || !load->req.size_func || load->bytes->len < load->next_try) return;
  load->next_try = load->bytes->len * 2;
  ctx = bmpf_ctx_new(NULL);
  if (!ctx) return;
  if (bmpf_set_buffer(ctx, load->bytes->data, load->bytes->len, SOURCE_NAME) == BMPF_OK &&
      bmpf_get_page_count(ctx, &count) == BMPF_OK && count > 0) {
    for (page_number = 1; page_number <= count; ++page_number) {
      bmpf_page page = BMPF_PAGE_INIT;
      if (bmpf_get_page(ctx, page_number, &page) != BMPF_OK || !page.loadable) break;
    }
    if (page_number > count && bmpf_pick_page(ctx, INT32_MAX, INT32_MAX, &number) == BMPF_OK &&
        number > 0)
      tell_size(ctx, number, &load->req);
  }
  bmpf_ctx_free(ctx);
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
  incremental* load = g_try_new0(incremental, 1);
  if (load) load->bytes = g_byte_array_new();
  if (!load || !load->bytes) {
    g_free(load);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory");
    return NULL;
  }
  load->req.size_func = size_func;
  load->req.prepared_func = prepared_func;
  load->req.updated_func = updated_func;
  load->req.user_data = user_data;
  load->next_try = 64;
  return load;
}

static gboolean load_increment(gpointer context, const guchar* data, guint size, GError** error) {
  incremental* load = context;
  (void)error;
  /* A caller that has the size it wanted needs no more bytes. */
  if (load->req.told && (load->req.width <= 0 || load->req.height <= 0)) return TRUE;
  g_byte_array_append(load->bytes, data, size);
  tell_size_early(load);
  return TRUE;
}

static gboolean stop_load(gpointer context, GError** error) {
  incremental* load = context;
  GdkPixbuf* pixbuf = NULL;
  GError* failure = NULL;
  /* A caller that wanted only the size has it. */
  const gboolean size_only = load->req.told && (load->req.width <= 0 || load->req.height <= 0);
  bmpf_ctx* ctx = size_only ? NULL : new_context(&failure);
  if (ctx) {
    const int32_t code = bmpf_set_buffer(ctx, load->bytes->data, load->bytes->len, SOURCE_NAME);
    if (code == BMPF_OK)
      pixbuf = decode(ctx, &load->req, &failure);
    else
      refuse(ctx, code, &failure);
    bmpf_ctx_free(ctx);
  }
  g_byte_array_unref(load->bytes);
  if (pixbuf) {
    if (load->req.prepared_func) load->req.prepared_func(pixbuf, NULL, load->req.user_data);
    if (load->req.updated_func)
      load->req.updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                             gdk_pixbuf_get_height(pixbuf), load->req.user_data);
    g_object_unref(pixbuf);
  }
  g_free(load);
  if (failure) {
    g_propagate_error(error, failure);
    return FALSE;
  }
  return TRUE;
}

/* ------------------------------------------------------------------------ */
/* Saves, through the library's encoder.                                     */

/* What a save of the pixbuf asks for: gdk-pixbuf's option keys and values.
 * An icon takes "depth" (bits per pixel) and "x_hot" and "y_hot", which make
 * it a cursor, as gdk-pixbuf's own icon saver reads them. */
static gboolean save_options(bmpf_encode_options* options, gboolean alpha, gchar** keys,
                             gchar** values, GError** error) {
  options->bits_per_pixel = alpha ? 32 : 24;
  for (; keys && *keys; ++keys, ++values) {
    gchar* end = NULL;
    const gint64 number = g_ascii_strtoll(*values, &end, 10);
    const gboolean known =
        BMPF_PIXBUF_ICONS &&
        (g_str_equal(*keys, "depth") || g_str_equal(*keys, "x_hot") || g_str_equal(*keys, "y_hot"));
    if (!known || !end || *end || end == *values || number < 0 || number > 65535) {
      g_set_error(
          error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
          known ? "%s must be a number from 0 to 65535, not \"%s\"" : "unknown option %s (\"%s\")",
          *keys, *values);
      return FALSE;
    }
    if (g_str_equal(*keys, "depth")) {
      options->bits_per_pixel = (int32_t)number;
    } else {
      options->target = BMPF_TARGET_CURSOR;
      options->has_hot_spot = 1;
      if (g_str_equal(*keys, "x_hot"))
        options->hot_spot_x = (uint16_t)number;
      else
        options->hot_spot_y = (uint16_t)number;
    }
  }
  return TRUE;
}

static gboolean is_save_option_supported(const gchar* key) {
  return BMPF_PIXBUF_ICONS &&
         (g_str_equal(key, "depth") || g_str_equal(key, "x_hot") || g_str_equal(key, "y_hot"));
}

/* Copies the file at `path` to `out`. */
static gboolean copy_file(const gchar* path, FILE* out, GError** error) {
  gchar* bytes = NULL;
  gsize size = 0;
  gboolean done = g_file_get_contents(path, &bytes, &size, error);
  if (done && fwrite(bytes, 1, size, out) != size) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "cannot write the picture");
    done = FALSE;
  }
  g_free(bytes);
  return done;
}

/* The library writes files by name, each through a working file; the picture
 * is written to a temporary file and copied to `out`. */
static gboolean save(FILE* out, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  bmpf_encode_options options = BMPF_ENCODE_OPTIONS_INIT;
  const gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  gchar* path = NULL;
  gboolean done = FALSE;
  bmpf_ctx* ctx;
  int fd;
  options.target = BMPF_PIXBUF_ICONS ? BMPF_TARGET_ICON : BMPF_TARGET_BMP;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf) != (alpha ? 4 : 3)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                        "only 8-bit RGB and RGBA pictures are saved");
    return FALSE;
  }
  if (!save_options(&options, alpha, keys, values, error)) return FALSE;
  fd = g_file_open_tmp("bmpfilter-XXXXXX", &path, error);
  if (fd < 0) return FALSE;
  close(fd);
  ctx = new_context(error);
  if (ctx) {
    const int32_t code =
        bmpf_encode_image(ctx, path, gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                          gdk_pixbuf_get_height(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf),
                          alpha ? BMPF_FMT_RGBA8 : BMPF_FMT_RGB8, &options);
    done = code == BMPF_OK ? copy_file(path, out, error) : refuse(ctx, code, error);
    bmpf_ctx_free(ctx);
  }
  g_unlink(path);
  g_free(path);
  return done;
}

/* ------------------------------------------------------------------------ */
/* What gdk-pixbuf learns of the module.                                    */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  module->load = load_file;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
  module->save = save;
  module->is_save_option_supported = is_save_option_supported;
}

/* The module is built twice: for bitmaps and for icons and cursors, as one
 * gdk-pixbuf module registers one format. Each takes the name of gdk-pixbuf's
 * own format for the same types ("bmp", "ico"), so that it serves the
 * programs that ask for a format by name or by MIME type as well as those
 * that let gdk-pixbuf recognise the file (see gtk/README.md). Animated
 * cursors (RIFF ... ACON, "ani") will be a third.
 *
 * Signatures: in a mask, ' ' is a byte that must match, 'z' a zero byte and
 * 'n' a byte that is not zero. The MIME types are those shared-mime-info and
 * gdk-pixbuf's own loaders give the family. */
#if BMPF_PIXBUF_ICONS
/* An icon (a reserved zero, type 1, a page count that is not zero) and a
 * cursor (type 2). */
static GdkPixbufModulePattern signatures[] = {
    {"  \001   ", "zz znz", 100},
    {"  \002   ", "zz znz", 100},
    {NULL, NULL, 0},
};
static gchar* mime_types[] = {
    "image/x-icon",
    "image/x-ico",
    "image/x-win-bitmap",
    "image/vnd.microsoft.icon",
    "application/ico",
    "image/ico",
    "image/icon",
    "text/ico",
    NULL,
};
static gchar* extensions[] = {"ico", "cur", NULL};
#define FORMAT_NAME "ico"
#define FORMAT_DESCRIPTION "Windows icons and cursors (bmpfilter)"
#else
/* A Windows or OS/2 bitmap (BM) and the OS/2 bitmap array (BA). */
static GdkPixbufModulePattern signatures[] = {
    {"BM", NULL, 100},
    {"BA", NULL, 100},
    {NULL, NULL, 0},
};
static gchar* mime_types[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", NULL};
static gchar* extensions[] = {"bmp", "dib", NULL};
#define FORMAT_NAME "bmp"
#define FORMAT_DESCRIPTION "Windows and OS/2 bitmaps (bmpfilter)"
#endif

void fill_info(GdkPixbufFormat* info) {
  info->name = FORMAT_NAME;
  info->signature = signatures;
  info->domain = NULL;
  info->description = FORMAT_DESCRIPTION;
  info->mime_types = mime_types;
  info->extensions = extensions;
  /* Each load and save has a context of its own. */
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "";
}
