/*
 * The integrator's API of the BMP-family codec, for C and other languages:
 * a context, a source (a file, a buffer or a read callback), the page list,
 * and a page decoded to 8-bit RGBA or RGB, top row first. Every call returns
 * a code: BMPF_OK (0) for success and a negative code for a failure, so
 * `if (code)` means a failure. bmpf_strerror gives the words for a code,
 * bmpf_error_message the last failure of a context with the file, the page
 * and the reason, in the same line as the bmpf tool gives.
 *
 * The records the caller hands in (bmpf_page, bmpf_encode_options) begin
 * with their size, set with BMPF_PAGE_INIT and BMPF_ENCODE_OPTIONS_INIT, so
 * that later versions can add fields without breaking callers.
 *
 * A context is one thread's at a time; any number of contexts may work at
 * once. Link with libimgkernel (`pkg-config bmpfilter`).
 */
#ifndef BMPFILTER_BMPFILTER_H
#define BMPFILTER_BMPFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the API these declarations are of; bmpf_version() says
 * that of the library a program runs with. */
#define BMPF_VERSION_MAJOR 1
#define BMPF_VERSION_MINOR 0
#define BMPF_VERSION_PATCH 0
#define BMPF_VERSION_STRING "1.0.0"
/* "1.0.0": the version of the library that is running. */
const char* bmpf_version(void);

/* The codes (bmpfilter/codes.h), the same numbers as bmpfilter::Code of
 * bmpfilter.hpp: BMPF_OK (0), BMPF_E_PAGE_OUT_OF_RANGE, ... */
#define BMPF_CODE_ENUMERATOR(name, c_name, value, words) c_name = value,
enum bmpf_code { BMPF_CODE_LIST(BMPF_CODE_ENUMERATOR) };
#undef BMPF_CODE_ENUMERATOR

/* Pixel formats of a decode. */
enum bmpf_format { BMPF_FMT_RGBA8 = 1, BMPF_FMT_RGB8 = 2 };

/* Kinds of file and page storage, as bmpfilter::FileKind and Storage. */
enum bmpf_kind {
  BMPF_KIND_BMP = 0,
  BMPF_KIND_OS2 = 1,
  BMPF_KIND_OS2V2 = 2,
  BMPF_KIND_ICON = 3,
  BMPF_KIND_CURSOR = 4,
  BMPF_KIND_PNG = 5,
  BMPF_KIND_JPEG = 6,
  BMPF_KIND_WEBP = 7,
  BMPF_KIND_GIF = 8,
  BMPF_KIND_SVG = 9
};
enum bmpf_storage { BMPF_STORAGE_BITMAP = 0, BMPF_STORAGE_PNG = 1, BMPF_STORAGE_PICTURE = 2 };

typedef struct bmpf_ctx bmpf_ctx;

/* One page, as bmpf_get_page describes it. Set struct_size (BMPF_PAGE_INIT)
 * before the call; the library fills no more than struct_size bytes. */
typedef struct bmpf_page {
  uint32_t struct_size; /* sizeof(bmpf_page) */
  int32_t number;       /* from 1 */
  int32_t total_pages;
  int32_t kind;    /* enum bmpf_kind */
  int32_t storage; /* enum bmpf_storage */
  int32_t width;
  int32_t height;
  int32_t bits_per_pixel;
  int32_t top_down;     /* rows stored top row first */
  int32_t x_resolution; /* dots per inch, 0 when none */
  int32_t y_resolution;
  int32_t compression_code; /* as stored; -1 when the header has none */
  int32_t has_hot_spot;     /* a cursor page */
  uint16_t hot_spot_x;
  uint16_t hot_spot_y;
  int32_t loadable;     /* 0: the page does not load, */
  int32_t problem_code; /* and this says why */
} bmpf_page;
#define BMPF_PAGE_INIT \
  { .struct_size = sizeof(bmpf_page) }

/* A new context with the default limits, or NULL when memory ran out or the
 * plug-in cannot be loaded (then `code`, when given, says which). */
bmpf_ctx* bmpf_ctx_new(int32_t* code);
void bmpf_ctx_free(bmpf_ctx* ctx);

/* Limits for what follows: pixels and bytes one image may take, the bytes the
 * filter reads at a time (1 or more). 0 keeps a limit as it is.
 *
 * While a call on a context runs, a call on the same context from one of its
 * callbacks (a read callback, the progress callback) is refused with
 * BMPF_E_INVALID_PARAMETER and changes nothing (bmpf_ctx_free, which returns
 * no code, must not be called from one). */
int32_t bmpf_set_limits(bmpf_ctx* ctx, int64_t max_pixels, int64_t max_memory,
                        int32_t read_buffer_size);

/* The source of what follows. A file is opened when it is set: the context
 * reads that one version of it, whatever is renamed over the path later,
 * until a source is set again. A buffer is not copied: it must stay unchanged
 * while the context uses it. The read callback puts up to `count` bytes from
 * `offset` into `buffer` and returns how many (fewer only at the end), or -1;
 * it is called on the thread of the call that reads. `name` is what messages
 * call the source (NULL: "memory", "stream"). */
int32_t bmpf_set_file(bmpf_ctx* ctx, const char* path);
int32_t bmpf_set_buffer(bmpf_ctx* ctx, const void* data, size_t size, const char* name);
typedef int64_t (*bmpf_read_fn)(void* user, uint64_t offset, void* buffer, size_t count);
int32_t bmpf_set_stream(bmpf_ctx* ctx, bmpf_read_fn read, void* user, uint64_t size,
                        const char* name);
/* A stream's size when it is not known: bmpf_set_stream then reads it forward
 * from offset 0 to its end, as bmpf_set_reader does. */
#define BMPF_SIZE_UNKNOWN UINT64_MAX
/* A forward-only source (a pipe, a socket): `read` puts up to `count` bytes
 * into `buffer` and returns how many, 0 at the end, or -1. The first call that
 * uses the source reads it to its end, up to the context's memory limit, and
 * keeps the bytes for every call after, which seek back over them as over a
 * file. */
typedef int64_t (*bmpf_read_next_fn)(void* user, void* buffer, size_t count);
int32_t bmpf_set_reader(bmpf_ctx* ctx, bmpf_read_next_fn read, void* user, const char* name);

/* Called after each decoded row: rows done, of rows in all. Returning 0 stops
 * the decode, which then fails with BMPF_E_CANCELLED. NULL: none. */
typedef int (*bmpf_progress_fn)(void* user, int32_t done, int32_t total);
int32_t bmpf_set_progress(bmpf_ctx* ctx, bmpf_progress_fn progress, void* user);

/* The number of pages of the source, and page `number` (from 1). A page that
 * does not load is listed with loadable 0 and its problem_code. */
int32_t bmpf_get_page_count(bmpf_ctx* ctx, int32_t* count);
int32_t bmpf_get_page(bmpf_ctx* ctx, int32_t number, bmpf_page* page);
/* The page that best serves a picture of width x height: one of exactly that
 * size, else the smallest at least as wide and high, else the largest; the
 * deepest among pages of one size (bmpfilter::pickPage). 0 in `number` when
 * none loads. */
int32_t bmpf_pick_page(bmpf_ctx* ctx, int32_t width, int32_t height, int32_t* number);

/* The bytes a decode of `page` in `format` with packed rows takes. A page of
 * 0 here and in bmpf_decode_image is the largest page, the deepest among
 * equals. */
int32_t bmpf_decoded_size(bmpf_ctx* ctx, int32_t page, int32_t format, size_t* size);
/* Decodes `page` into `out`, `size` bytes of rows `stride` bytes apart (0:
 * packed). BMPF_E_BAD_BUFFER, before any pixel is written, when they do not
 * hold the page. */
int32_t bmpf_decode_image(bmpf_ctx* ctx, int32_t page, int32_t format, void* out, size_t size,
                          size_t stride);

/* What bmpf_encode_image writes, as bmpfilter::Target. */
enum bmpf_target {
  BMPF_TARGET_BMP = 0,
  BMPF_TARGET_BMP_RLE = 1,
  BMPF_TARGET_OS2 = 2,
  BMPF_TARGET_OS2V2 = 3,
  BMPF_TARGET_ICON = 4,
  BMPF_TARGET_CURSOR = 5,
  BMPF_TARGET_PNG = 6
};
/* How the image joins an icon or cursor file that is there already. */
enum bmpf_edit { BMPF_EDIT_NEW_FILE = 0, BMPF_EDIT_INSERT = 1, BMPF_EDIT_REPLACE = 2 };
/* Which pages of an icon or cursor are PNG streams: those of 256 pixels on a
 * side (the default), none, or all. */
enum bmpf_png_pages { BMPF_PNG_PAGES_LARGE = 0, BMPF_PNG_PAGES_NONE = 1, BMPF_PNG_PAGES_ALL = 2 };

/* Options of bmpf_encode_image, as bmpfilter::EncodeOptions. A record of
 * zeros but its size (BMPF_ENCODE_OPTIONS_INIT) asks for the defaults: a new
 * 24-bit Windows bitmap. */
typedef struct bmpf_encode_options {
  uint32_t struct_size;   /* sizeof(bmpf_encode_options) */
  int32_t target;         /* enum bmpf_target */
  int32_t bits_per_pixel; /* 0: the target's default, as bmpf convert picks it */
  int32_t edit;           /* enum bmpf_edit */
  int32_t page;           /* insert before it (0: after the last); replace it */
  int32_t has_hot_spot;   /* a cursor page's hot spot, else 0, 0 */
  uint16_t hot_spot_x;
  uint16_t hot_spot_y;
  int32_t png_pages;  /* enum bmpf_png_pages */
  int32_t keep_depth; /* icon pages with transparency keep bits_per_pixel */
  int32_t rgb565;     /* 16-bit Windows bitmaps: 5-6-5 bit fields */
  int32_t dither;     /* error diffusion when colours are reduced */
} bmpf_encode_options;
#define BMPF_ENCODE_OPTIONS_INIT \
  { .struct_size = sizeof(bmpf_encode_options) }

/* Saves `height` rows of `width` pixels in `format`, `stride` bytes apart (0:
 * packed), top row first, to `path`, through a working file that replaces the
 * file only when complete. The context's progress callback is told of the
 * rows written and may stop the save, which leaves the file as it was.
 * `options` NULL: the defaults. The context's source is not used. */
int32_t bmpf_encode_image(bmpf_ctx* ctx, const char* path, const void* pixels, int32_t width,
                          int32_t height, size_t stride, int32_t format,
                          const bmpf_encode_options* options);
/* As bmpf_encode_image, a new file (the options' edit BMPF_EDIT_NEW_FILE)
 * whose bytes are handed over once it is complete, a failure handing over
 * none: to `write`, in order, which returns the bytes it took (fewer stops
 * the encode with BMPF_E_FILE_WRITE); or in a block from malloc, for the
 * caller to free(), in `*data` and `*size`. */
typedef size_t (*bmpf_write_fn)(void* user, const void* data, size_t count);
int32_t bmpf_encode_to_callback(bmpf_ctx* ctx, bmpf_write_fn write, void* user, const void* pixels,
                                int32_t width, int32_t height, size_t stride, int32_t format,
                                const bmpf_encode_options* options);
int32_t bmpf_encode_to_memory(bmpf_ctx* ctx, void** data, size_t* size, const void* pixels,
                              int32_t width, int32_t height, size_t stride, int32_t format,
                              const bmpf_encode_options* options);
/* Deletes page `page` (from 1) of an icon or cursor at `path`, compacting the
 * file unless `keep_layout`. */
int32_t bmpf_delete_page(bmpf_ctx* ctx, const char* path, int32_t page, int32_t keep_layout);

/* Options of bmpf_make_icon, as bmpfilter::IconOptions. A record of zeros
 * but its size (BMPF_ICON_OPTIONS_INIT) asks for the defaults: an icon of the
 * sizes of the set "windows". */
typedef struct bmpf_icon_options {
  uint32_t struct_size; /* sizeof(bmpf_icon_options) */
  int32_t cursor;       /* nonzero: a cursor, else an icon */
  const int32_t* sizes; /* `size_count` sides of 1 to 256; NULL: the set "windows",
                           or "cursor" for a cursor */
  int32_t size_count;
  int32_t png_pages;    /* enum bmpf_png_pages */
  const char* resample; /* "box", "triangle", "bspline", "catmull-rom", "mitchell";
                           NULL: box to reduce, catmull-rom to enlarge */
  int32_t crop;         /* a picture not square: its centre, not padded */
  int32_t legacy;       /* 8- and 4-bit pages beside those of 48 pixels or fewer */
  int32_t dither;       /* error diffusion when colours are reduced */
  int32_t has_hot_spot; /* a cursor's, in pixels of the largest picture; else
                           that picture's own, or 0, 0 */
  uint16_t hot_spot_x;
  uint16_t hot_spot_y;
} bmpf_icon_options;
#define BMPF_ICON_OPTIONS_INIT \
  { .struct_size = sizeof(bmpf_icon_options) }

/* Writes a whole icon or cursor to `path`, made from the pictures of the
 * `count` files `sources`: of each, page `pages[i]` (from 1), or for 0 (or
 * `pages` NULL) every page of an icon or cursor and the one picture of any
 * other file; in one transaction, so that a failure leaves the file as it
 * was. `options` NULL: the defaults. The context's source is not used. */
int32_t bmpf_make_icon(bmpf_ctx* ctx, const char* path, const char* const* sources,
                       const int32_t* pages, int32_t count, const bmpf_icon_options* options);
/* Writes a contact sheet of the context's source, an icon or cursor, to
 * `png_path` (see bmpfilter::Codec::sheet). */
int32_t bmpf_make_sheet(bmpf_ctx* ctx, const char* png_path);

/* Plain words for a code; never NULL. */
/* Animated cursors (.ani): frames, each a whole cursor (or icon) file, shown
 * in steps at rates in jiffies of 1/60 s. bmpf_get_animation reads the
 * source as one (BMPF_E_FILE_FORMAT with the reason for any other file) and
 * gives the counts of frames and steps and the default rate (which may be
 * NULL); bmpf_get_animation_step gives step `step`'s frame and rate (both
 * counted from 0). bmpf_set_animation_frame makes frame `frame` (from 0) the
 * source, so that the page calls and the decodes read it; the animation is
 * kept, so that another frame can follow, until another source is set. */
int32_t bmpf_get_animation(bmpf_ctx* ctx, int32_t* frames, int32_t* steps,
                           uint32_t* default_jiffies);
int32_t bmpf_get_animation_step(bmpf_ctx* ctx, int32_t step, int32_t* frame, uint32_t* jiffies);
int32_t bmpf_set_animation_frame(bmpf_ctx* ctx, int32_t frame);
/* Writes an animated cursor to `path` through a working file that replaces
 * it only when complete: `frames` cursor or icon files stored as they are,
 * and `steps` steps, step i showing frame step_frames[i] (from 0) for
 * step_jiffies[i] (the default rate for all when step_jiffies is NULL). */
int32_t bmpf_encode_animation(bmpf_ctx* ctx, const char* path, const char* const* frame_paths,
                              int32_t frames, const int32_t* step_frames,
                              const uint32_t* step_jiffies, int32_t steps,
                              uint32_t default_jiffies);

const char* bmpf_strerror(int32_t code);
/* The last failure of the context, as the bmpf tool says it ("badge.ico:
 * there is no page 9; the file has 4 pages"); "success" after a success. */
const char* bmpf_error_message(const bmpf_ctx* ctx);

#ifdef __cplusplus
}
#endif

#endif
