/*
 * The C boundary between the imaging kernel and the BMP filter.
 *
 * Both sides include this header: the kernel implements the operations declared
 * here and fills the request records; the filter implements the entry points.
 * All records are plain C structs with fixed-width fields. Fields the filter does
 * not use belong to the kernel and sit after the filter's fields.
 */
#ifndef BMPF_KERNEL_KERNEL_H
#define BMPF_KERNEL_KERNEL_H

#include <stdint.h>

/* Marks what each library shows the other: libimgkernel.so exports the kernel
 * operations (and its C++ host API), the plug-in its five entry points; all
 * else in both stays hidden. */
#define BMPF_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 1 is success; anything else is a failure. */
enum {
  SUCCESS = 1,
  FAILURE = 0,
  ERR_NO_MEMORY = -1,
  ERR_FILE_SEEK = -4,
  ERR_FILE_WRITE = -5,
  ERR_FILE_READ = -7,
  ERR_FILE_FORMAT = -9,
  ERR_OPEN_READ = -10,
  ERR_IMAGE_TOO_LARGE = -11,
  ERR_INVALID_PARAMETER = -13,
  ERR_OPEN_WRITE = -14,
  ERR_BPP_UNSUPPORTED = -27,
  ERR_PAGE_OUT_OF_RANGE = -310,
  ERR_ONLY_PAGE = -311
};

/* Format codes. */
enum {
  FMT_BMP = 6,
  FMT_OS2 = 14,
  FMT_OS2_2 = 74,
  FMT_BMP_RLE = 84,
  FMT_ICO = 91,
  FMT_CUR = 92,
  FMT_RAW = 156,
  FMT_RAW_RLE4 = 157,
  FMT_RAW_RLE8 = 158,
  FMT_RAW_BITFIELDS = 159
};

/* View perspectives: which stored row is row 0. */
enum { VIEW_TOP_LEFT = 1, VIEW_BOTTOM_LEFT = 4 };

/* Flags of kernelOpen and the permission bits of a created file. */
enum {
  OPEN_READ = 0,
  OPEN_READ_WRITE = 2,
  OPEN_READ_WRITE_CREATE = 0x102,
  MODE_READABLE = 0x100,
  MODE_WRITABLE = 0x80
};

/* Origins of kernelSeek. */
enum { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

/* Row flags handed to rowCallback with every row. */
enum { ROWFLAGS_ALWAYS = 3, ROWFLAG_FIRST = 4, ROWFLAG_LAST = 8, ROWFLAG_UNCOMPRESSED = 0x20 };

/* RawDataOptions.flags */
enum { RAWOPT_PALETTE = 0x1000, RAWOPT_BITFIELDS = 0x2000 };

/* SaveRequest.flags and SaveOptions.flags */
enum { SAVEFLAG_INSERT = 0x4, SAVEFLAG_TRUE_COLOUR = 0x1000 };
enum { SAVEOPT_REPLACE = 0x400, SAVEOPT_INSERT = 0x800 };

/* The kernel's colour value that stands for palette index 1. */
#define KERNEL_COLOUR_INDEX_1 0x1000001u

/* A file handle as kernelOpen returns it; -1 means no file. */
typedef int32_t KernelFile;

/* The kernel's bitmap record. The first nine fields are the ones the filter
 * reads and writes; the rest belong to the kernel. */
typedef struct ImageHandle {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t bytesPerLine;
  int32_t colorCount;
  int32_t viewPerspective;
  int32_t order;
  int32_t xResolution;
  int32_t yResolution;
  int32_t kernelFlags;
  void* kernelData;
} ImageHandle;

#define COMPRESSION_NAME_UNITS 20

typedef struct FileInfo {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t imageSize;
  uint16_t compressionName[COMPRESSION_NAME_UNITS];
  int32_t viewPerspective;
  int32_t order;
  int32_t pageNumber;
  int32_t totalPages;
  int32_t xResolution;
  int32_t yResolution;
} FileInfo;

typedef struct LoadOptions {
  int32_t pageNumber;
} LoadOptions;

typedef struct RawDataOptions {
  int32_t dataOffset;
  uint32_t flags;
  uint8_t palette[256][4];
  uint32_t masks[3]; /* red, green, blue */
} RawDataOptions;

/* Receives one row: fileInfo, image, row bytes, row flags, row index, row
 * count (a number of rows, always 1), userData. 1 goes on; anything else ends
 * the load. */
typedef int32_t (*RowCallback)(FileInfo* fileInfo, ImageHandle* image, uint8_t* row, uint32_t flags,
                               int32_t index, int32_t count, uint32_t userData);

typedef struct LoadRequest {
  const char* fileName;
  ImageHandle* image;
  RowCallback rowCallback;
  uint32_t userData;
  int32_t readBufferSize;
  uint32_t bandEnabled;
  int32_t bandTop;
  int32_t bandTopBottomUp;
  int32_t bandRowCount;
  FileInfo* fileInfo;
  uint32_t rawOffsetValid;
  LoadOptions* loadOptions;
  RawDataOptions* rawOptions;
} LoadRequest;

typedef struct InfoRequest {
  KernelFile fileHandle;
  FileInfo* fileInfo;
  LoadOptions* loadOptions;
} InfoRequest;

typedef struct SaveOptions {
  uint32_t flags;
  int32_t page;
} SaveOptions;

/* image, &convertedImage, bitsPerPixel, &flags, &rowBuffer, 1, convertArg1,
 * convertArg2, &palette. 1 or more: ready. */
typedef int32_t (*SaveBeginFn)(ImageHandle* image, ImageHandle** convertedImage,
                               int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                               int32_t one, uint32_t convertArg1, uint32_t convertArg2,
                               uint8_t** palette);
/* image, convertedImage, rowBuffer, row, 1, flags, convertArg1, convertArg2,
 * palette. Exactly 1: the row is in rowBuffer. */
typedef int32_t (*SaveRowFn)(ImageHandle* image, ImageHandle* convertedImage, uint8_t* rowBuffer,
                             int32_t row, int32_t one, uint32_t flags, uint32_t convertArg1,
                             uint32_t convertArg2, uint8_t* palette);
/* image, &convertedImage, &flags, &rowBuffer, &palette. Result ignored. */
typedef int32_t (*SaveEndFn)(ImageHandle* image, ImageHandle** convertedImage, uint32_t* flags,
                             uint8_t** rowBuffer, uint8_t** palette);

/* The palette block of a save: 8 bytes of kernel data, then the entries. */
#define SAVE_PALETTE_HEADER_BYTES 8

typedef struct SaveRequest {
  const char* fileName;
  ImageHandle* image;
  int32_t bitsPerPixel;
  int32_t format;
  uint32_t flags;
  uint32_t convertArg1;
  uint32_t convertArg2;
  SaveBeginFn saveBegin;
  SaveEndFn saveEnd;
  SaveRowFn saveRow;
  SaveOptions* options;
} SaveRequest;

typedef struct DeletePageRequest {
  const char* fileName;
  int32_t page;
} DeletePageRequest;

/* The hook table: 20 slots that the kernel fills through kernelGetHooks. */
typedef void (*KernelHookFn)(void);
#define HOOK_TABLE_SLOTS 20
#define HOOK_SLOT_MASK_ATTACH 2   /* slot 3, counting from 1 */
#define HOOK_SLOT_MASK_EXTRACT 17 /* slot 18, counting from 1 */
typedef struct HookTable {
  KernelHookFn slot[HOOK_TABLE_SLOTS];
} HookTable;

/* target image, 0, mask bitmap, 6 */
typedef int32_t (*MaskAttachHook)(ImageHandle* target, int32_t zero, ImageHandle* mask,
                                  int32_t six);
/* source image, uninitialised record, record size */
typedef int32_t (*MaskExtractHook)(ImageHandle* source, ImageHandle* record, int32_t recordSize);

/* The kernel operations. Unless said otherwise, each returns 1 on success and
 * 0 on failure, and may be called from any thread. */

/* Files. Writes to a file opened for writing are collected and reach the file
 * at the latest when it is read, sought, cut or closed. */

/* Opens fileName with OPEN_READ, OPEN_READ_WRITE or OPEN_READ_WRITE_CREATE
 * (which creates the file, or empties one that exists; mode is ignored and a
 * created file gets the platform's usual permissions). Returns the handle,
 * or -1 when the file cannot be opened or the flags are unknown. */
BMPF_API KernelFile kernelOpen(const char* fileName, int32_t flags, int32_t mode);
/* Writes what was collected and closes the file. 0 when that write or the
 * close failed: the file may then lack its last bytes. */
BMPF_API int32_t kernelClose(KernelFile file);
/* Reads up to count bytes at the current position, stopping only at the end
 * of the file. Returns the bytes read (fewer than count only at the end), or
 * -1 on a read error. */
BMPF_API int32_t kernelRead(KernelFile file, void* buffer, uint32_t count);
/* Moves the position by offset from SEEK_FROM_START, SEEK_FROM_CURRENT or
 * SEEK_FROM_END; a position past the end is allowed. Returns the new position
 * from the start, or -1 (an unknown origin, a position before the start or
 * beyond 2^31 - 1 bytes). */
BMPF_API int32_t kernelSeek(KernelFile file, int32_t offset, int32_t origin);
/* Writes count bytes at the current position and moves past them. Returns the
 * bytes taken, fewer than count when the write failed; a collected write that
 * fails later makes the next read, seek or cut fail, or kernelClose return 0.
 * A write of 0 bytes cuts the file off at the current position, dropping all
 * that lies beyond it; it returns 0 when cut, -1 when not. The page moves
 * shorten a file this way after moving its tail forward. */
BMPF_API int32_t kernelWrite(KernelFile file, const void* buffer, uint32_t count);

/* Memory. */

/* A block of size bytes (0 gives a valid, distinct block), or NULL. */
BMPF_API void* kernelAlloc(uint32_t size);
/* Frees a block of kernelAlloc, from any thread; NULL and blocks the kernel
 * did not hand out are ignored. */
BMPF_API void kernelFree(void* block);

/* Bitmaps. A record is set up by kernelInitBitmap or kernelCreateBitmap and
 * ends with kernelFreeBitmap; recordSize is the caller's sizeof(ImageHandle).
 * Rows are numbered in storage order (row 0 first), bytesPerLine bytes each
 * (a multiple of 4); palettes are 4 bytes an entry: blue, green, red, 0. */

/* Fills in the record (size, depth, bytesPerLine, colorCount, bottom-up
 * rows) without pixel storage. 0 for a negative size, a depth outside 1-32,
 * rows of more than 2^31 - 1 bytes or an image of more than 2^31 bytes. */
BMPF_API int32_t kernelInitBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t width,
                                  int32_t height, int32_t bitsPerPixel);
/* Gives a record of kernelInitBitmap its pixel storage. 0 when there is no
 * memory for it. */
BMPF_API int32_t kernelAllocBitmapData(ImageHandle* bitmap, int32_t one);
/* kernelInitBitmap and kernelAllocBitmapData in one, with the row order of
 * viewPerspective and, for 1 to 8 bits, palette's colorCount entries when
 * palette is given. On failure no storage is
 * held and only the record's own memory is the caller's to free. */
BMPF_API int32_t kernelCreateBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t one,
                                    int32_t width, int32_t height, int32_t bitsPerPixel,
                                    int32_t zero, const uint8_t* palette, int32_t viewPerspective,
                                    int32_t zero2, int32_t zero3);
/* Sets every pixel to a palette colour, KERNEL_COLOUR_INDEX_1 - 1 + index.
 * 0 for a bitmap without storage. */
BMPF_API int32_t kernelFillBitmap(ImageHandle* bitmap, uint32_t colour);
/* Marks the start of the caller's row work on the bitmap, which the kernel
 * counts until kernelReleaseBitmap or kernelFreeBitmap ends it. 0 for a record
 * that was not set up. */
BMPF_API int32_t kernelAccessBitmap(ImageHandle* bitmap);
BMPF_API int32_t kernelReleaseBitmap(ImageHandle* bitmap);
/* Ends the row access and frees the pixel storage and the kernel's side of
 * the record; the record's own memory stays the caller's. */
BMPF_API int32_t kernelFreeBitmap(ImageHandle* bitmap);
/* Copy the first count BYTES of stored row `row` out to buffer, or in from
 * buffer; count is a number of bytes (at most bytesPerLine are copied), not a
 * number of rows, unlike the row count of RowCallback. 0 for a row outside the
 * bitmap, a negative count or a bitmap without storage. */
BMPF_API int32_t kernelGetRow(ImageHandle* bitmap, void* buffer, int32_t row, int32_t count);
BMPF_API int32_t kernelPutRow(ImageHandle* bitmap, const void* buffer, int32_t row, int32_t count);
/* Sets the first count palette entries (at most 256). */
BMPF_API int32_t kernelSetPalette(ImageHandle* bitmap, const uint8_t* palette, int32_t count);
/* Writes the kernel's default palette of a depth: black and white for 1 bit,
 * the 16 VGA colours for 4, a 6x6x6 colour cube and 40 greys for 8. */
BMPF_API int32_t kernelDefaultPalette(uint8_t* palette, int32_t bitsPerPixel);

/* Copies the calling thread's hook table (the mask attach and extract hooks
 * among its slots) into table. */
BMPF_API int32_t kernelGetHooks(HookTable* table);

/* The filter's entry points. */
BMPF_API int32_t fltInfo(InfoRequest* request);
BMPF_API int32_t fltLoad(LoadRequest* request);
BMPF_API int32_t fltSave(SaveRequest* request);
BMPF_API int32_t fltDeletePage(DeletePageRequest* request);
/* The platform's library entry: module handle, reason, reserved. */
BMPF_API int32_t DllMain(void* module, uint32_t reason, void* reserved);

#ifdef __cplusplus
}
#endif

#endif
