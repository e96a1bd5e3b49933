// Bitmaps are KernelBitmap records reached through ImageHandle::kernelData;
// their palettes and rows, and the images the host owns.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "imgkernel/ops/bitmap.hpp"
#include "imgkernel/ops/mask_hooks.hpp"
#include "imgkernel/ops/state.hpp"

namespace imgk {

// --- bitmaps -----------------------------------------------------------------

KernelBitmap* bitmapOf(const ImageHandle* image) {
  // A null image gives null, so callers need one test for both a missing image and a missing
  // kernel side.
  return image ? static_cast<KernelBitmap*>(image->kernelData) : nullptr;
}

const uint8_t* alphaOf(const ImageHandle& image) {
  const KernelBitmap* kb = bitmapOf(&image);
  // Negative sides are turned away before the casts below, which would make huge sizes of them.
  if (!kb || kb->alpha.empty() || image.width < 0 || image.height < 0) return nullptr;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  // A plane whose length does not match the present size counts as no transparency, so a caller
  // may index width * height bytes of what it gets.
  return kb->alpha.size() == pixels ? kb->alpha.data() : nullptr;
}

void describeBitmap(ImageHandle& image, int32_t width, int32_t height, int32_t bitsPerPixel,
                    int32_t viewPerspective) {
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bitsPerPixel;
  // The product is taken in 64 bits because width times depth can pass 32. For 100 pixels at 24
  // bits, 2400 bits make 75 units of 32 bits, so 300 bytes per line.
  const uint64_t bits = static_cast<uint64_t>(std::max(width, 0)) * std::max(bitsPerPixel, 0);
  image.bytesPerLine = static_cast<int32_t>(((bits + 31) / 32) * 4);
  // Above 8 bits the count is 0, which kernelCreateBitmap relies on to ignore a palette passed for
  // such a depth.
  image.colorCount = (bitsPerPixel >= 1 && bitsPerPixel <= 8) ? (1 << bitsPerPixel) : 0;
  image.viewPerspective = viewPerspective;
  image.order = bitsPerPixel > 8 ? 1 : 0;
  image.xResolution = 0;
  image.yResolution = 0;
  image.kernelFlags = 0;
}

uint8_t* rowPointer(ImageHandle& image, int32_t row) {
  // Nothing is checked here: the image must have its kernel side and storage, and the row must lie
  // within the height. Widening the row before multiplying keeps the offset out of int arithmetic.
  return bitmapOf(&image)->pixels.data() + static_cast<size_t>(row) * image.bytesPerLine;
}
const uint8_t* rowPointer(const ImageHandle& image, int32_t row) {
  return bitmapOf(&image)->pixels.data() + static_cast<size_t>(row) * image.bytesPerLine;
}

// The kernel side goes first because it is reached only through the record. The ledger is not
// touched, so this suits host-owned images only; a ledgered bitmap freed this way would leave
// setUpBitmaps one too high.
void ImageDeleter::operator()(ImageHandle* image) const {
  if (!image) return;
  delete bitmapOf(image);
  delete image;
}

OwnedImage makeImageRecord(int32_t width, int32_t height, int32_t bitsPerPixel,
                           int32_t viewPerspective) {
  // The owner takes the record at once, so that a throw from the second allocation still frees it.
  OwnedImage image(new ImageHandle{});
  describeBitmap(*image, width, height, bitsPerPixel, viewPerspective);
  auto* bitmap = new KernelBitmap;
  image->kernelData = bitmap;
  // defaultPalette has colours for depths 1, 4 and 8 only. At 2 bits the count becomes 4 while the
  // entries stay zero, which is black.
  if (bitsPerPixel <= 8) {
    defaultPalette(bitmap->palette.data(), bitsPerPixel);
    bitmap->paletteCount = image->colorCount;
  }
  return image;
}

OwnedImage makeImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewPerspective,
                     PixelStore::Contents contents) {
  OwnedImage image = makeImageRecord(width, height, bitsPerPixel, viewPerspective);
  KernelBitmap* bitmap = bitmapOf(image.get());
  // A refused allocation becomes std::bad_alloc, the same exception a failed new gives, so the
  // noexcept form handles both in one place. Unwinding frees the record made above.
  if (!bitmap->pixels.allocate(static_cast<size_t>(image->bytesPerLine) * std::max(height, 0),
                               contents))
    throw std::bad_alloc();
  bitmap->hasStorage = true;
  return image;
}

int32_t makeImage(OwnedImage& out, int32_t width, int32_t height, int32_t bitsPerPixel,
                  int32_t viewPerspective, PixelStore::Contents contents) noexcept {
  // Emptying `out` first releases the earlier image before the new one is made, so the two are
  // never held together, and leaves it empty if the creation fails.
  out.reset();
  try {
    out = makeImage(width, height, bitsPerPixel, viewPerspective, contents);
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

int32_t makeImageRecord(OwnedImage& out, int32_t width, int32_t height, int32_t bitsPerPixel,
                        int32_t viewPerspective) noexcept {
  out.reset();
  try {
    out = makeImageRecord(width, height, bitsPerPixel, viewPerspective);
    return SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
}

void defaultPalette(uint8_t* palette, int32_t bitsPerPixel) {
  // Takes red, green, blue but stores blue, green, red, 0, the order KernelBitmap::palette keeps.
  auto put = [palette](int i, uint8_t r, uint8_t g, uint8_t b) {
    palette[4 * i] = b;
    palette[4 * i + 1] = g;
    palette[4 * i + 2] = r;
    palette[4 * i + 3] = 0;
  };
  if (bitsPerPixel == 1) {
    put(0, 0, 0, 0);
    put(1, 255, 255, 255);
  } else if (bitsPerPixel == 4) {
    static const uint8_t vga[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 16; ++i) put(i, vga[i][0], vga[i][1], vga[i][2]);
  } else if (bitsPerPixel == 8) {
    // The index is read as three base-6 digits for red, green and blue, each scaled by 51. Index
    // 100 has digits 2, 4, 4 and gives 102, 204, 204; index 215 gives white.
    for (int i = 0; i < 216; ++i)
      put(i, static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
          static_cast<uint8_t>(i % 6 * 51));
    // Forty greys fill the remaining entries: 216 is 0, 236 is 20 * 255 / 39 = 130, and 255 is
    // 255.
    for (int i = 216; i < 256; ++i) {
      const auto v = static_cast<uint8_t>((i - 216) * 255 / 39);
      put(i, v, v, v);
    }
  }
}

// Storage the kernel will give one bitmap; larger requests are refused rather
// than attempted.
constexpr uint64_t MAX_BITMAP_BYTES = uint64_t{1} << 31;

// True when a bitmap of this shape has a row size that fits its record and
// storage within the kernel's limit.
static bool bitmapFits(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width < 0 || height < 0 || bitsPerPixel < 1 || bitsPerPixel > 32) return false;
  const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * bitsPerPixel + 31) / 32 * 4;
  // The row test comes first so that the product of two values below 2^31 cannot wrap 64 bits. At
  // 32 bits, 20000 x 20000 takes 1.6 billion bytes and fits; 30000 x 30000 takes 3.6 billion and
  // is refused. A side of 0 passes.
  return rowBytes <= INT32_MAX && rowBytes * static_cast<uint32_t>(height) <= MAX_BITMAP_BYTES;
}

// Sets up a 1-bit (or any depth) bitmap record that the ledger counts; false
// when there is no memory for the kernel's side of it.
static bool setUpLedgeredBitmap(ImageHandle* bitmap, int32_t width, int32_t height,
                                int32_t bitsPerPixel, int32_t viewPerspective) {
  // The allocation comes before any change to the record, so a failure leaves both record and
  // ledger as they were. Callers run bitmapFits first, which keeps bytesPerLine within its 32
  // bits.
  auto* kb = new (std::nothrow) KernelBitmap;
  if (!kb) return false;
  describeBitmap(*bitmap, width, height, bitsPerPixel, viewPerspective);
  kb->ledgered = true;
  bitmap->kernelData = kb;
  ++state().ledger.setUpBitmaps;
  return true;
}

static bool allocateStorage(ImageHandle* bitmap) {
  KernelBitmap* kb = bitmapOf(bitmap);
  // The shape is tested here too, because kernelAllocBitmapData hands on its caller's record
  // without a check of its own.
  if (!kb || !bitmapFits(bitmap->width, bitmap->height, bitmap->bitsPerPixel)) return false;
  // The filter is built without exceptions: a failure is reported, never thrown.
  if (!kb->pixels.allocate(static_cast<size_t>(bitmap->bytesPerLine) * bitmap->height))
    return false;
  // The fill and row operations test this flag, not the data pointer.
  kb->hasStorage = true;
  return true;
}

// Ends the row access of the bitmap, if begun, in the ledger too.
static void endRowAccess(KernelBitmap& kb) {
  // Lowering the count only for a bitmap that is being accessed lets a repeated release pass
  // without driving the ledger negative.
  if (kb.accessed) --state().ledger.accessedBitmaps;
  kb.accessed = false;
}

// Undoes setUpLedgeredBitmap for a bitmap that could not get its storage.
static void dropLedgeredBitmap(ImageHandle* bitmap) {
  // Row access cannot have begun yet, so one count is all there is to undo. Clearing kernelData
  // makes a later kernelFreeBitmap find nothing to free.
  delete bitmapOf(bitmap);
  bitmap->kernelData = nullptr;
  --state().ledger.setUpBitmaps;
}

// Takes the same steps as kernelCreateBitmap at 1 bit, but without beginCall or logged. On success
// the bitmap is in the ledger and must be released through kernelFreeBitmap.
bool setUpMaskBitmap(ImageHandle* record, int32_t width, int32_t height, int32_t viewPerspective) {
  if (!bitmapFits(width, height, 1) ||
      !setUpLedgeredBitmap(record, width, height, 1, viewPerspective))
    return false;
  if (!allocateStorage(record)) {
    dropLedgeredBitmap(record);
    return false;
  }
  KernelBitmap* kb = bitmapOf(record);
  defaultPalette(kb->palette.data(), 1);
  kb->paletteCount = 2;
  return true;
}

}  // namespace imgk

using namespace imgk;

extern "C" {

int32_t kernelInitBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t width, int32_t height,
                         int32_t bitsPerPixel) {
  // As in the other operations that look at the fault, a planned one replaces the whole call: its
  // value is returned before any argument is examined or anything changed.
  if (const Fault* f = beginCall(KernelOp::InitBitmap))
    return logged(KernelOp::InitBitmap, width, height, f->value);
  // A record smaller than ImageHandle is refused because describeBitmap would write past its end.
  // The tests run left to right, so nothing is allocated until the shape is accepted.
  if (!bitmap || recordSize < static_cast<int32_t>(sizeof(ImageHandle)) ||
      !bitmapFits(width, height, bitsPerPixel) ||
      !setUpLedgeredBitmap(bitmap, width, height, bitsPerPixel, VIEW_BOTTOM_LEFT))
    return logged(KernelOp::InitBitmap, width, height, 0);
  return logged(KernelOp::InitBitmap, width, height, 1);
}

int32_t kernelAllocBitmapData(ImageHandle* bitmap, int32_t) {
  if (const Fault* f = beginCall(KernelOp::AllocBitmapData))
    return logged(KernelOp::AllocBitmapData, 0, 0, f->value);
  // A null bitmap needs no test here: bitmapOf passes the null on and allocateStorage returns
  // false.
  return logged(KernelOp::AllocBitmapData, 0, 0, allocateStorage(bitmap) ? 1 : 0);
}

int32_t kernelCreateBitmap(ImageHandle* bitmap, int32_t recordSize, int32_t, int32_t width,
                           int32_t height, int32_t bitsPerPixel, int32_t, const uint8_t* palette,
                           int32_t viewPerspective, int32_t, int32_t) {
  if (const Fault* f = beginCall(KernelOp::CreateBitmap))
    return logged(KernelOp::CreateBitmap, width, height, f->value);
  if (!bitmap || recordSize < static_cast<int32_t>(sizeof(ImageHandle)) ||
      !bitmapFits(width, height, bitsPerPixel) ||
      !setUpLedgeredBitmap(bitmap, width, height, bitsPerPixel, viewPerspective))
    return logged(KernelOp::CreateBitmap, width, height, 0);
  if (!allocateStorage(bitmap)) {
    // A failed creation leaves only the record's memory for the caller to free.
    dropLedgeredBitmap(bitmap);
    return logged(KernelOp::CreateBitmap, width, height, 0);
  }
  KernelBitmap* kb = bitmapOf(bitmap);
  // An 8-bit bitmap copies 4 * 256 = 1024 bytes, exactly the palette array, so the caller must
  // supply colorCount full entries. Without a palette the entries stay zero and paletteCount stays
  // 0.
  if (palette && bitmap->colorCount > 0) {
    std::memcpy(kb->palette.data(), palette, 4 * static_cast<size_t>(bitmap->colorCount));
    kb->paletteCount = bitmap->colorCount;
  }
  return logged(KernelOp::CreateBitmap, width, height, 1);
}

int32_t kernelFillBitmap(ImageHandle* bitmap, uint32_t colour) {
  if (const Fault* f = beginCall(KernelOp::FillBitmap))
    return logged(KernelOp::FillBitmap, colour, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !kb->hasStorage) return logged(KernelOp::FillBitmap, colour, 0, 0);
  // Only palette colours are needed here: 0x1000000 + index.
  const uint32_t index = colour & 0xFF;
  uint8_t byte = 0;
  // One byte stands for several pixels at low depths, so the index is repeated across it: index 3
  // at 4 bits becomes 0x33, and an odd index at 1 bit becomes 0xFF. The fill covers row padding as
  // well.
  switch (bitmap->bitsPerPixel) {
    case 1: byte = index & 1 ? 0xFF : 0x00; break;
    case 4: byte = static_cast<uint8_t>((index & 0xF) * 0x11); break;
    default: byte = static_cast<uint8_t>(index); break;
  }
  std::fill(kb->pixels.begin(), kb->pixels.end(), byte);
  return logged(KernelOp::FillBitmap, colour, 0, 1);
}

int32_t kernelAccessBitmap(ImageHandle* bitmap) {
  if (const Fault* f = beginCall(KernelOp::AccessBitmap))
    return logged(KernelOp::AccessBitmap, 0, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::AccessBitmap, 0, 0, 0);
  // The ledger counts bitmaps under access, not calls, so a second access adds nothing and a
  // single release ends it.
  if (!kb->accessed) ++state().ledger.accessedBitmaps;
  kb->accessed = true;
  return logged(KernelOp::AccessBitmap, 0, 0, 1);
}

int32_t kernelReleaseBitmap(ImageHandle* bitmap) {
  // The returned fault is ignored, here and in kernelFreeBitmap, so a planned fault cannot stop a
  // resource from being given back.
  beginCall(KernelOp::ReleaseBitmap);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::ReleaseBitmap, 0, 0, 0);
  endRowAccess(*kb);
  return logged(KernelOp::ReleaseBitmap, 0, 0, 1);
}

int32_t kernelFreeBitmap(ImageHandle* bitmap) {
  beginCall(KernelOp::FreeBitmap);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb) return logged(KernelOp::FreeBitmap, 0, 0, 0);
  // Access still open is ended first; once the record is deleted nothing could lower
  // accessedBitmaps for it.
  endRowAccess(*kb);
  // Images from makeImage were never counted, so only ledgered ones lower the count.
  if (kb->ledgered) --state().ledger.setUpBitmaps;
  delete kb;
  bitmap->kernelData = nullptr;
  return logged(KernelOp::FreeBitmap, 0, 0, 1);
}

int32_t kernelGetRow(ImageHandle* bitmap, void* buffer, int32_t row, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::GetRow))
    return logged(KernelOp::GetRow, row, count, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  // The count is cut to the row length: asking for 500 bytes of a 300-byte row copies 300 and
  // still returns 1. A refused call leaves the buffer alone.
  if (!kb || !kb->hasStorage || row < 0 || row >= bitmap->height || count < 0)
    return logged(KernelOp::GetRow, row, count, 0);
  // A bitmap of width 0 has no storage to point at; nothing is copied then.
  if (const int32_t n = std::min(count, bitmap->bytesPerLine); n > 0)
    std::memcpy(buffer, rowPointer(*bitmap, row), n);
  return logged(KernelOp::GetRow, row, count, 1);
}

int32_t kernelPutRow(ImageHandle* bitmap, const void* buffer, int32_t row, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::PutRow))
    return logged(KernelOp::PutRow, row, count, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !kb->hasStorage || row < 0 || row >= bitmap->height || count < 0)
    return logged(KernelOp::PutRow, row, count, 0);
  // Cutting the count keeps a long write from running into the next row; a short one leaves the
  // rest of the row unchanged.
  if (const int32_t n = std::min(count, bitmap->bytesPerLine); n > 0)
    std::memcpy(rowPointer(*bitmap, row), buffer, n);
  return logged(KernelOp::PutRow, row, count, 1);
}

int32_t kernelSetPalette(ImageHandle* bitmap, const uint8_t* palette, int32_t count) {
  if (const Fault* f = beginCall(KernelOp::SetPalette))
    return logged(KernelOp::SetPalette, count, 0, f->value);
  KernelBitmap* kb = bitmapOf(bitmap);
  if (!kb || !palette || count < 0) return logged(KernelOp::SetPalette, count, 0, 0);
  // The array holds 256 entries, so a count of 300 stores 256 while the log keeps 300. Entries
  // beyond a smaller count keep their old colours.
  const int32_t n = std::min(count, 256);
  std::memcpy(kb->palette.data(), palette, 4 * static_cast<size_t>(n));
  kb->paletteCount = n;
  return logged(KernelOp::SetPalette, count, 0, 1);
}

int32_t kernelDefaultPalette(uint8_t* palette, int32_t bitsPerPixel) {
  if (const Fault* f = beginCall(KernelOp::DefaultPalette))
    return logged(KernelOp::DefaultPalette, bitsPerPixel, 0, f->value);
  // The buffer must hold 8, 64 or 1024 bytes for depths 1, 4 and 8; other depths write nothing.
  // The call returns 1 even then, and for a null palette.
  if (palette) defaultPalette(palette, bitsPerPixel);
  return logged(KernelOp::DefaultPalette, bitsPerPixel, 0, 1);
}

}  // extern "C"
