/* Arbitrary bytes through gdk-pixbuf, as a GTK program meets a hostile file,
 * with the loader modules of gtk/ (the loaders cache BMPF_PIXBUF_FUZZ_CACHE):
 * a GdkPixbufLoader asked for the format by name and fed the bytes in pieces,
 * at the picture's own size or at a requested one, or the bytes as a file
 * opened with gdk_pixbuf_new_from_file. The last byte chooses: bit 0 the
 * module (icons or bitmaps), bits 1-2 the piece size (1, 7, 256 bytes or all
 * at once), bit 3 a size request of bits 4-7 (8 to 128 pixels), and bits 1-3
 * all set the whole-file load instead. A load must give a pixbuf whose bytes
 * are all readable (of the requested size when there was one), or fail with
 * a GError that has a message. */
/* setenv and getpid, whatever C standard the compiler is told. */
#define _DEFAULT_SOURCE
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "pixbuf target: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  abort();
}

/* Reads every byte of the pixbuf, so that a short buffer shows under
 * AddressSanitizer, and checks its shape. */
static void check_pixbuf(GdkPixbuf* pixbuf, int width, int height) {
  const guint8* bytes;
  gsize length, i;
  volatile unsigned sum = 0;
  int channels;
  if (!pixbuf) fail("a load succeeded without a pixbuf", NULL);
  channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_width(pixbuf) < 1 || gdk_pixbuf_get_height(pixbuf) < 1 ||
      (channels != 3 && channels != 4) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    fail("the pixbuf has no pixels or an unknown layout", NULL);
  if (width > 0 &&
      (gdk_pixbuf_get_width(pixbuf) != width || gdk_pixbuf_get_height(pixbuf) != height))
    fail("the pixbuf is not of the size asked for", NULL);
  bytes = gdk_pixbuf_read_pixels(pixbuf);
  length = gdk_pixbuf_get_byte_length(pixbuf);
  for (i = 0; i < length; ++i) sum += bytes[i];
  (void)sum;
}

static void check_failure(GError* error) {
  if (!error || !error->message || !*error->message) fail("a load failed without a message", NULL);
  g_error_free(error);
}

/* The format of a loader must be one of ours, or the run tests another loader. */
static void check_ours(GdkPixbufFormat* format) {
  gchar* description = format ? gdk_pixbuf_format_get_description(format) : NULL;
  const int ours = description && strstr(description, "bmpfilter");
  g_free(description);
  if (!ours) fail("the loader is not one of the bmpfilter modules", BMPF_PIXBUF_FUZZ_CACHE);
}

static void load_in_pieces(const uint8_t* data, size_t size, const char* format, size_t piece,
                           int side) {
  GError* error = NULL;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, &error);
  gboolean ok = TRUE;
  size_t at = 0;
  if (!loader) fail("no loader of the format", error ? error->message : format);
  check_ours(gdk_pixbuf_loader_get_format(loader));
  if (side > 0) gdk_pixbuf_loader_set_size(loader, side, side);
  while (ok && at < size) {
    const size_t n = size - at < piece ? size - at : piece;
    ok = gdk_pixbuf_loader_write(loader, data + at, n, &error);
    at += n;
  }
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, &error);
  } else {
    gdk_pixbuf_loader_close(loader, NULL);
  }
  if (ok)
    check_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader), side, side);
  else
    check_failure(error);
  g_object_unref(loader);
}

static void load_whole_file(const uint8_t* data, size_t size, const char* extension) {
  char path[256];
  FILE* file;
  GError* error = NULL;
  GdkPixbuf* pixbuf;
  snprintf(path, sizeof path, "%s/bmpf-pixbuf-fuzz-%ld.%s", g_get_tmp_dir(), (long)getpid(),
           extension);
  file = fopen(path, "wb");
  if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    fail("cannot write the input file", path);
  pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf) {
    check_pixbuf(pixbuf, 0, 0);
    g_object_unref(pixbuf);
  } else {
    check_failure(error);
  }
  unlink(path);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t pieces[] = {1, 7, 256, (size_t)-1};
  const uint8_t options = size ? data[size - 1] : 0;
  const int icons = options & 1;
  /* The cache is read once, when gdk-pixbuf first looks for a loader. */
  setenv("GDK_PIXBUF_MODULE_FILE", BMPF_PIXBUF_FUZZ_CACHE, 1);
  if (((options >> 1) & 7) == 7)
    load_whole_file(data, size, icons ? "ico" : "bmp");
  else
    load_in_pieces(data, size, icons ? "ico" : "bmp", pieces[(options >> 1) & 3],
                   options & 8 ? 8 * (1 + (options >> 4)) : 0);
  return 0;
}
