/* The C API, used from C: a context on a file, a buffer and a read callback,
 * the page list, decodes and the messages of refusals. Each check that fails
 * returns its line, with what it saw in `seen`. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmpfilter/bmpfilter.h"

/* The header leaves the kernel's global names free for the program. */
static const int SUCCESS = 0, FMT_BMP = 6;
struct FileInfo {
  int mine;
};

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      snprintf(seen, seen_size, "%s", ctx ? bmpf_error_message(ctx) : ""); \
      result = __LINE__;                                                   \
      goto done;                                                           \
    }                                                                      \
  } while (0)

struct bytes {
  unsigned char* data;
  size_t size;
  int calls;
};

static int64_t read_bytes(void* user, uint64_t offset, void* buffer, size_t count) {
  struct bytes* b = (struct bytes*)user;
  size_t n = count;
  b->calls++;
  if (offset >= b->size) return 0;
  if (n > b->size - offset) n = (size_t)(b->size - offset);
  memcpy(buffer, b->data + offset, n);
  return (int64_t)n;
}

static int stop_after_two(void* user, int32_t done, int32_t total) {
  (void)user;
  (void)total;
  return done < 2;
}

/* Decodes every page of the context's source and checks them against the
 * pixels of `reference`, a copy made by the first source. */
static int decode_all(bmpf_ctx* ctx, unsigned char** reference, size_t* reference_size) {
  int32_t count = 0;
  size_t total = 0, at = 0;
  unsigned char* pixels;
  int32_t page;
  if (bmpf_get_page_count(ctx, &count) != BMPF_OK || count < 1) return 0;
  for (page = 1; page <= count; ++page) {
    size_t size = 0;
    if (bmpf_decoded_size(ctx, page, BMPF_FMT_RGBA8, &size) != BMPF_OK) return 0;
    total += size;
  }
  pixels = (unsigned char*)malloc(total);
  if (!pixels) return 0;
  for (page = 1; page <= count; ++page) {
    size_t size = 0;
    bmpf_decoded_size(ctx, page, BMPF_FMT_RGBA8, &size);
    if (bmpf_decode_image(ctx, page, BMPF_FMT_RGBA8, pixels + at, size, 0) != BMPF_OK) {
      free(pixels);
      return 0;
    }
    at += size;
  }
  if (!*reference) {
    *reference = pixels;
    *reference_size = total;
    return 1;
  }
  {
    const int same = total == *reference_size && memcmp(pixels, *reference, total) == 0;
    free(pixels);
    return same;
  }
}

int bmpfApiFromC(const char* icon_path, char* seen, size_t seen_size) {
  int result = 0;
  int32_t code = 0, count = 0, picked = 0;
  bmpf_page page = BMPF_PAGE_INIT, unsized;
  unsigned char* reference = NULL;
  size_t reference_size = 0;
  unsigned char small[16];
  struct bytes file = {NULL, 0, 0};
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  FILE* in;

  CHECK(ctx != NULL && code == BMPF_OK && SUCCESS == 0 && FMT_BMP == 6);
  /* 0 is success and every failure negative, so `if (code)` means a failure;
   * the library is the version of its header. */
  CHECK(BMPF_OK == 0 && BMPF_E_HEADER < 0 && BMPF_E_LINK_LOOP == -1016 && BMPF_E_JPEG_READ < 0);
  CHECK(strcmp(bmpf_version(), BMPF_VERSION_STRING) == 0);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_E_NO_SOURCE);
  CHECK(bmpf_set_file(ctx, icon_path) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 4);
  /* A record without its size is refused; the size comes back as given. */
  memset(&unsized, 0, sizeof unsized);
  CHECK(bmpf_get_page(ctx, 2, &unsized) == BMPF_E_INVALID_PARAMETER);
  CHECK(strstr(bmpf_error_message(ctx), "BMPF_PAGE_INIT") != NULL);
  CHECK(bmpf_get_page(ctx, 2, &page) == BMPF_OK && page.struct_size == sizeof page);
  CHECK(page.number == 2 && page.total_pages == 4 && page.kind == BMPF_KIND_ICON);
  CHECK(page.width > 0 && page.loadable == 1 && page.storage == BMPF_STORAGE_BITMAP);
  CHECK(bmpf_pick_page(ctx, 1, 1, &picked) == BMPF_OK && picked >= 1 && picked <= 4);
  CHECK(decode_all(ctx, &reference, &reference_size));
  /* Page 0 is the largest page, the deepest among equals: page 4, 32 x 32. */
  {
    size_t largest = 0, fourth = 0;
    unsigned char *a, *b;
    CHECK(bmpf_decoded_size(ctx, 0, BMPF_FMT_RGBA8, &largest) == BMPF_OK);
    CHECK(bmpf_decoded_size(ctx, 4, BMPF_FMT_RGBA8, &fourth) == BMPF_OK);
    CHECK(largest == fourth && fourth == 32 * 32 * 4);
    a = (unsigned char*)malloc(largest);
    b = (unsigned char*)malloc(largest);
    code = a && b ? bmpf_decode_image(ctx, 0, BMPF_FMT_RGBA8, a, largest, 0) : BMPF_E_NO_MEMORY;
    if (!code) code = bmpf_decode_image(ctx, 4, BMPF_FMT_RGBA8, b, largest, 0);
    code = code ? code : memcmp(a, b, largest) != 0;
    free(a);
    free(b);
    CHECK(code == BMPF_OK);
  }

  /* A page that is not there, and a buffer too small, are refused with their
   * reasons, a page as the tool says it. */
  CHECK(bmpf_decode_image(ctx, 9, BMPF_FMT_RGBA8, small, sizeof small, 0) ==
        BMPF_E_PAGE_OUT_OF_RANGE);
  CHECK(strstr(bmpf_error_message(ctx), ": there is no page 9; the file has 4 pages") != NULL);
  CHECK(bmpf_decode_image(ctx, 1, BMPF_FMT_RGB8, small, sizeof small, 0) == BMPF_E_BAD_BUFFER);
  CHECK(strcmp(bmpf_strerror(BMPF_E_CANCELLED), "cancelled") == 0);

  /* The same bytes from memory and from a callback give the same pixels. */
  in = fopen(icon_path, "rb");
  CHECK(in != NULL);
  fseek(in, 0, SEEK_END);
  file.size = (size_t)ftell(in);
  fseek(in, 0, SEEK_SET);
  file.data = (unsigned char*)malloc(file.size);
  CHECK(file.data != NULL && fread(file.data, 1, file.size, in) == file.size);
  fclose(in);
  CHECK(bmpf_set_buffer(ctx, file.data, file.size, "badge in memory") == BMPF_OK);
  CHECK(decode_all(ctx, &reference, &reference_size));
  CHECK(bmpf_set_stream(ctx, read_bytes, &file, file.size, NULL) == BMPF_OK);
  CHECK(decode_all(ctx, &reference, &reference_size));
  CHECK(file.calls > 0);

  /* A progress callback that stops the decode. */
  CHECK(bmpf_set_progress(ctx, stop_after_two, NULL) == BMPF_OK);
  CHECK(bmpf_decode_image(ctx, 1, BMPF_FMT_RGBA8, reference, reference_size, 0) ==
        BMPF_E_CANCELLED);
  CHECK(strncmp(bmpf_error_message(ctx), "stream, page 1: cancelled", 25) == 0);

  /* Limits of 0 keep those there; a negative one is refused. */
  CHECK(bmpf_set_progress(ctx, NULL, NULL) == BMPF_OK);
  CHECK(bmpf_set_limits(ctx, 0, 0, 0) == BMPF_OK);
  CHECK(bmpf_set_limits(ctx, -1, 0, 0) == BMPF_E_BAD_SETTING);
  CHECK(bmpf_decode_image(ctx, 1, BMPF_FMT_RGBA8, reference, reference_size, 0) == BMPF_OK);
done:
  free(reference);
  free(file.data);
  bmpf_ctx_free(ctx);
  return result;
}

static int stop_at_once(void* user, int32_t done, int32_t total) {
  (void)user;
  (void)done;
  (void)total;
  return 0;
}

/* Whether the source of `ctx` decodes, page `number`, to the `width` x
 * `height` RGBA pixels of `expected` (packed). */
static int decodes_to(bmpf_ctx* ctx, int32_t number, const unsigned char* expected, int32_t width,
                      int32_t height) {
  unsigned char got[4 * 5 * 3];
  const size_t size = (size_t)4 * (size_t)width * (size_t)height;
  if (size > sizeof got) return 0;
  if (bmpf_decode_image(ctx, number, BMPF_FMT_RGBA8, got, size, 0) != BMPF_OK) return 0;
  return memcmp(got, expected, size) == 0;
}

static long file_size(const char* path) {
  long size;
  FILE* in = fopen(path, "rb");
  if (!in) return -1;
  fseek(in, 0, SEEK_END);
  size = ftell(in);
  fclose(in);
  return size;
}

/* Saves from padded RGBA and RGB rows to PNG, bitmap and icon files, builds an
 * icon page by page and takes a page off, with the refusals of each. */
int bmpfEncodeFromC(const char* folder, char* seen, size_t seen_size) {
  int result = 0;
  int32_t code = 0, count = 0, x, y;
  enum { W = 5, H = 3, STRIDE = 4 * W + 3 };
  unsigned char padded[STRIDE * H], packed[4 * W * H], rgb[3 * W * H], opaque[4 * W * H];
  char png[512], bmp[512], icon[512];
  bmpf_encode_options options = BMPF_ENCODE_OPTIONS_INIT;
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  long before;

  CHECK(ctx != NULL);
  snprintf(png, sizeof png, "%s/from_c.png", folder);
  snprintf(bmp, sizeof bmp, "%s/from_c.bmp", folder);
  snprintf(icon, sizeof icon, "%s/from_c.ico", folder);
  memset(padded, 0xEE, sizeof padded);
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x) {
      unsigned char* p = packed + 4 * (W * y + x);
      p[0] = (unsigned char)(40 * x);
      p[1] = (unsigned char)(70 * y);
      p[2] = (unsigned char)(x * y * 20 + 5);
      p[3] = (unsigned char)((x + y) % 2 ? 255 : 100);
      memcpy(padded + STRIDE * y + 4 * x, p, 4);
      memcpy(rgb + 3 * (W * y + x), p, 3);
      memcpy(opaque + 4 * (W * y + x), p, 3);
      opaque[4 * (W * y + x) + 3] = 255;
    }

  /* PNG keeps alpha, from rows a stride apart; a bitmap of zeros for options
   * is a 24-bit Windows bitmap, opaque. */
  memset(&options, 0, sizeof options); /* no struct_size */
  options.target = BMPF_TARGET_PNG;
  CHECK(bmpf_encode_image(ctx, png, padded, W, H, STRIDE, BMPF_FMT_RGBA8, &options) ==
        BMPF_E_INVALID_PARAMETER);
  CHECK(strstr(bmpf_error_message(ctx), "BMPF_ENCODE_OPTIONS_INIT") != NULL);
  options.struct_size = sizeof options;
  CHECK(bmpf_encode_image(ctx, png, padded, W, H, STRIDE, BMPF_FMT_RGBA8, &options) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, png) == BMPF_OK);
  CHECK(decodes_to(ctx, 1, packed, W, H));
  CHECK(bmpf_encode_image(ctx, bmp, rgb, W, H, 0, BMPF_FMT_RGB8, NULL) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, bmp) == BMPF_OK);
  {
    bmpf_page page = BMPF_PAGE_INIT;
    CHECK(bmpf_get_page(ctx, 1, &page) == BMPF_OK && page.kind == BMPF_KIND_BMP &&
          page.bits_per_pixel == 24);
  }
  CHECK(decodes_to(ctx, 1, opaque, W, H));

  /* An icon of two pages, the second inserted after the first at 8 bits;
   * then the first deleted. */
  options = (bmpf_encode_options)BMPF_ENCODE_OPTIONS_INIT;
  options.target = BMPF_TARGET_ICON;
  CHECK(bmpf_encode_image(ctx, icon, packed, W, H, 0, BMPF_FMT_RGBA8, &options) == BMPF_OK);
  options.edit = BMPF_EDIT_INSERT;
  options.bits_per_pixel = 8;
  options.keep_depth = 1;
  CHECK(bmpf_encode_image(ctx, icon, opaque, W, H, 0, BMPF_FMT_RGBA8, &options) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, icon) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 2);
  {
    bmpf_page page = BMPF_PAGE_INIT;
    CHECK(bmpf_get_page(ctx, 2, &page) == BMPF_OK && page.bits_per_pixel == 8);
  }
  CHECK(decodes_to(ctx, 1, packed, W, H));
  CHECK(decodes_to(ctx, 2, opaque, W, H));
  CHECK(bmpf_delete_page(ctx, icon, 1, 0) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, icon) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 1);
  CHECK(decodes_to(ctx, 1, opaque, W, H));

  /* Refusals: the last page, a page not there, a depth no target has, an
   * unknown target, rows shorter than the stride given, a cancel (which
   * leaves the file as it was). */
  CHECK(bmpf_delete_page(ctx, icon, 1, 0) == BMPF_E_ONLY_PAGE);
  CHECK(bmpf_delete_page(ctx, icon, 7, 0) == BMPF_E_PAGE_OUT_OF_RANGE);
  options = (bmpf_encode_options)BMPF_ENCODE_OPTIONS_INIT;
  options.target = BMPF_TARGET_BMP_RLE;
  options.bits_per_pixel = 7;
  CHECK(bmpf_encode_image(ctx, bmp, packed, W, H, 0, BMPF_FMT_RGBA8, &options) ==
        BMPF_E_DEPTH_UNSUPPORTED);
  options.target = 99;
  CHECK(bmpf_encode_image(ctx, bmp, packed, W, H, 0, BMPF_FMT_RGBA8, &options) ==
        BMPF_E_INVALID_PARAMETER);
  CHECK(bmpf_encode_image(ctx, bmp, packed, W, H, 4 * W - 1, BMPF_FMT_RGBA8, NULL) ==
        BMPF_E_BAD_BUFFER);
  /* No pixels at all is an empty image, as Python and bmpf convert --raw say. */
  CHECK(bmpf_encode_image(ctx, bmp, packed, 0, H, 64, BMPF_FMT_RGBA8, NULL) == BMPF_E_EMPTY_IMAGE);
  before = file_size(bmp);
  CHECK(bmpf_set_progress(ctx, stop_at_once, NULL) == BMPF_OK);
  CHECK(bmpf_encode_image(ctx, bmp, padded, W + 1, H, STRIDE, BMPF_FMT_RGB8, NULL) ==
        BMPF_E_CANCELLED);
  CHECK(file_size(bmp) == before);
done:
  bmpf_ctx_free(ctx);
  return result;
}

/* Whether the file at `path` holds exactly the `size` bytes of `bytes`. */
static int holds_bytes(const char* path, const unsigned char* bytes, long size) {
  unsigned char* now;
  int same;
  FILE* in;
  if (file_size(path) != size) return 0;
  now = (unsigned char*)malloc((size_t)size);
  in = fopen(path, "rb");
  if (!now || !in) {
    free(now);
    if (in) fclose(in);
    return 0;
  }
  same = fread(now, 1, (size_t)size, in) == (size_t)size && memcmp(now, bytes, (size_t)size) == 0;
  fclose(in);
  free(now);
  return same;
}

/* The library's rules of page edits, through C: an out-of-range replace or
 * insert, an edit with a target of one image, a depth the target does not
 * take, a deletion from a file that is not there or is no icon. Each is
 * refused with the tool's line and leaves the icon at `icon` (a copy of the
 * 4-page badge.ico) as it was. */
int bmpfEditRulesFromC(const char* icon, const char* folder, char* seen, size_t seen_size) {
  int result = 0;
  int32_t code = 0, count = 0;
  size_t i;
  unsigned char pixels[4 * 8 * 8];
  unsigned char* before = NULL;
  long before_size = file_size(icon);
  char path[512], expected[640];
  const int32_t replaced[] = {0, -3, 5, 9, INT32_MIN};
  const int32_t inserted[] = {-2, 6, 9, INT32_MIN};
  const int32_t one_image[] = {BMPF_TARGET_BMP, BMPF_TARGET_BMP_RLE, BMPF_TARGET_OS2,
                               BMPF_TARGET_OS2V2, BMPF_TARGET_PNG};
  bmpf_encode_options options = BMPF_ENCODE_OPTIONS_INIT;
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  FILE* in = fopen(icon, "rb");

  CHECK(ctx != NULL && in != NULL && before_size > 0);
  before = (unsigned char*)malloc((size_t)before_size);
  CHECK(before != NULL && fread(before, 1, (size_t)before_size, in) == (size_t)before_size);
  memset(pixels, 0x80, sizeof pixels);

  options.target = BMPF_TARGET_ICON;
  options.edit = BMPF_EDIT_REPLACE;
  for (i = 0; i < sizeof replaced / sizeof replaced[0]; ++i) {
    options.page = replaced[i];
    code = bmpf_encode_image(ctx, icon, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options);
    CHECK(code == BMPF_E_PAGE_OUT_OF_RANGE && code < 0);
    snprintf(expected, sizeof expected, "%s: there is no page %d; the file has 4 pages", icon,
             (int)replaced[i]);
    CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
    CHECK(holds_bytes(icon, before, before_size));
  }
  options.edit = BMPF_EDIT_INSERT;
  for (i = 0; i < sizeof inserted / sizeof inserted[0]; ++i) {
    options.page = inserted[i];
    CHECK(bmpf_encode_image(ctx, icon, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options) ==
          BMPF_E_PAGE_OUT_OF_RANGE);
    snprintf(expected, sizeof expected,
             "%s: there is no place %d for a new page; the file has 4 pages, so one goes at 1 "
             "to 5",
             icon, (int)inserted[i]);
    CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
    CHECK(holds_bytes(icon, before, before_size));
  }
  /* A target of one image takes no edit: the icon is not replaced by it. */
  options.page = 0;
  for (i = 0; i < sizeof one_image / sizeof one_image[0]; ++i) {
    options.target = one_image[i];
    options.bits_per_pixel = one_image[i] == BMPF_TARGET_BMP_RLE ? 8 : 0;
    CHECK(bmpf_encode_image(ctx, icon, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options) ==
          BMPF_E_NOT_EDITABLE);
    CHECK(strstr(bmpf_error_message(ctx), "holds one image, so no page can be inserted") != NULL);
    CHECK(holds_bytes(icon, before, before_size));
  }
  /* Run-length data at 24 bits are refused, not written uncompressed; 0 asks
   * for the target's default, 8. */
  snprintf(path, sizeof path, "%s/rle24.bmp", folder);
  options = (bmpf_encode_options)BMPF_ENCODE_OPTIONS_INIT;
  options.target = BMPF_TARGET_BMP_RLE;
  options.bits_per_pixel = 24;
  CHECK(bmpf_encode_image(ctx, path, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options) ==
        BMPF_E_DEPTH_UNSUPPORTED);
  snprintf(expected, sizeof expected,
           "%s: a run-length encoded Windows bitmap cannot hold 24 bits per pixel; it takes 4 "
           "or 8",
           path);
  CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
  CHECK(file_size(path) == -1);
  options.bits_per_pixel = 0;
  CHECK(bmpf_encode_image(ctx, path, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, path) == BMPF_OK);
  {
    bmpf_page page = BMPF_PAGE_INIT;
    CHECK(bmpf_get_page(ctx, 1, &page) == BMPF_OK && page.bits_per_pixel == 8);
  }
  /* Deleting a page of a file that is not there, and of a bitmap. */
  snprintf(path, sizeof path, "%s/missing.ico", folder);
  CHECK(bmpf_delete_page(ctx, path, 1, 0) == BMPF_E_OPEN_READ);
  snprintf(expected, sizeof expected,
           "%s: cannot open the file for reading: No such file or directory", path);
  CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
  CHECK(file_size(path) == -1);
  snprintf(path, sizeof path, "%s/rle24.bmp", folder);
  CHECK(bmpf_delete_page(ctx, path, 1, 0) == BMPF_E_NOT_ICON_OR_CURSOR);
  snprintf(expected, sizeof expected,
           "%s: not an icon or cursor file, so it has no pages to delete", path);
  CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
  /* And an insert into a bitmap. */
  options = (bmpf_encode_options)BMPF_ENCODE_OPTIONS_INIT;
  options.target = BMPF_TARGET_ICON;
  options.edit = BMPF_EDIT_INSERT;
  CHECK(bmpf_encode_image(ctx, path, pixels, 8, 8, 0, BMPF_FMT_RGBA8, &options) ==
        BMPF_E_NOT_ICON_OR_CURSOR);
  snprintf(expected, sizeof expected,
           "%s: not an icon or cursor file, so no page can be added to it", path);
  CHECK(strcmp(bmpf_error_message(ctx), expected) == 0);
  CHECK(bmpf_set_file(ctx, icon) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 4);
done:
  if (in) fclose(in);
  free(before);
  bmpf_ctx_free(ctx);
  return result;
}

/* An animated cursor written from two cursor files read back from C: counts,
 * steps, each frame as the source of the page calls and decodes, refusals. */
int bmpfAnimationFromC(const char* cursor, const char* icon, const char* folder, char* seen,
                       size_t seen_size) {
  int result = 0;
  int32_t code = 0, frames = 0, steps = 0, frame = 0, count = 0;
  uint32_t jiffies = 0, default_jiffies = 0;
  char path[4096];
  const char* frame_paths[] = {cursor, icon};
  const int32_t step_frames[] = {1, 0, 1};
  const uint32_t step_jiffies[] = {6, 12, 6};
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  CHECK(ctx != NULL && code == BMPF_OK);
  snprintf(path, sizeof path, "%s/from-c.ani", folder);
  CHECK(bmpf_encode_animation(ctx, path, frame_paths, 2, step_frames, step_jiffies, 3, 6) ==
        BMPF_OK);
  CHECK(bmpf_get_animation(ctx, &frames, &steps, &default_jiffies) == BMPF_E_NO_SOURCE);
  CHECK(bmpf_set_file(ctx, path) == BMPF_OK);
  CHECK(bmpf_get_animation(ctx, &frames, &steps, &default_jiffies) == BMPF_OK);
  CHECK(frames == 2 && steps == 3 && default_jiffies == 6);
  CHECK(bmpf_get_animation_step(ctx, 1, &frame, &jiffies) == BMPF_OK && frame == 0 &&
        jiffies == 12);
  CHECK(bmpf_get_animation_step(ctx, 3, &frame, &jiffies) == BMPF_E_PAGE_OUT_OF_RANGE);
  CHECK(bmpf_set_animation_frame(ctx, 1) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 4);
  CHECK(bmpf_set_animation_frame(ctx, 0) == BMPF_OK);
  CHECK(bmpf_get_page_count(ctx, &count) == BMPF_OK && count == 1);
  CHECK(bmpf_set_animation_frame(ctx, 2) == BMPF_E_PAGE_OUT_OF_RANGE);
  /* Another source forgets the animation; a file of another kind is no animation. */
  CHECK(bmpf_set_file(ctx, icon) == BMPF_OK);
  CHECK(bmpf_set_animation_frame(ctx, 0) == BMPF_E_NO_SOURCE);
  CHECK(bmpf_get_animation(ctx, &frames, &steps, NULL) == BMPF_E_FILE_FORMAT);
  CHECK(strstr(bmpf_error_message(ctx), "not an animated cursor") != NULL);
  /* A step beyond the frames is refused with its reason, and nothing is written. */
  snprintf(path, sizeof path, "%s/refused.ani", folder);
  {
    const int32_t beyond[] = {0, 5};
    CHECK(bmpf_encode_animation(ctx, path, frame_paths, 2, beyond, NULL, 2, 6) ==
          BMPF_E_INVALID_PARAMETER);
    CHECK(strstr(bmpf_error_message(ctx), "step 2 shows frame 6 of 2") != NULL);
  }
  CHECK(bmpf_set_file(ctx, path) == BMPF_OK && bmpf_get_page_count(ctx, &count) != BMPF_OK);
done:
  bmpf_ctx_free(ctx);
  return result;
}

/* A whole cursor from two sources, one of them a page, and its contact sheet;
 * the gtest beside it makes the same through the C++ API and compares the
 * bytes. Refusals leave the file as it was. */
int bmpfIconFromC(const char* folder, const char* logo, const char* badge, char* seen,
                  size_t seen_size) {
  int result = 0;
  int32_t code = 0;
  const int32_t sizes[] = {48, 16, 32}, too_large[] = {16, 300};
  const char* sources[2];
  int32_t pages[2] = {0, 3};
  char cursor[512], sheet[512];
  bmpf_icon_options options = BMPF_ICON_OPTIONS_INIT;
  bmpf_ctx* ctx = bmpf_ctx_new(&code);
  long before;

  CHECK(ctx != NULL);
  snprintf(cursor, sizeof cursor, "%s/from_c.cur", folder);
  snprintf(sheet, sizeof sheet, "%s/from_c_sheet.png", folder);
  sources[0] = logo;
  sources[1] = badge;
  options.cursor = 1;
  options.sizes = sizes;
  options.size_count = 3;
  options.legacy = 1;
  options.resample = "triangle";
  options.has_hot_spot = 1;
  options.hot_spot_x = 200;
  options.hot_spot_y = 10;
  CHECK(bmpf_make_icon(ctx, cursor, sources, pages, 2, &options) == BMPF_OK);
  CHECK(bmpf_set_file(ctx, cursor) == BMPF_OK);
  CHECK(bmpf_make_sheet(ctx, sheet) == BMPF_OK);

  before = file_size(cursor);
  options.sizes = too_large;
  options.size_count = 2;
  CHECK(bmpf_make_icon(ctx, cursor, sources, pages, 2, &options) == BMPF_E_INVALID_PARAMETER);
  options.sizes = sizes;
  options.hot_spot_x = 256;
  CHECK(bmpf_make_icon(ctx, cursor, sources, pages, 2, &options) == BMPF_E_BAD_HOT_SPOT);
  CHECK(strstr(bmpf_error_message(ctx), "lies outside the picture (256 x 256)") != NULL);
  pages[1] = 9;
  options.hot_spot_x = 0;
  CHECK(bmpf_make_icon(ctx, cursor, sources, pages, 2, &options) == BMPF_E_PAGE_OUT_OF_RANGE);
  CHECK(file_size(cursor) == before);
  CHECK(bmpf_set_file(ctx, logo) == BMPF_OK);
  CHECK(bmpf_make_sheet(ctx, sheet) == BMPF_E_FILE_FORMAT);
done:
  bmpf_ctx_free(ctx);
  return result;
}
