// How each fuzz target runs one input, as read from the input's last bytes.
// The corpus generator writes the same fields, so what each byte means is
// said here alone.
#pragma once

#include <cstdint>
#include <iterator>

#include "fuzz/harness.hpp"
#include "kernel/kernel.h"

namespace fuzz {

// read() and write() of a run, from the one list of its fields in the order
// they are taken: Run::fields(run, tail), for a TailReader or a TailWriter.
template <class Run>
struct TailFields {
  static Run read(TailReader& t) {
    Run r;
    Run::fields(r, t);
    return r;
  }
  void write(TailWriter& w) const { Run::fields(static_cast<const Run&>(*this), w); }
};

// Probe and load of a file (load_target.cpp).
struct LoadRun : TailFields<LoadRun> {
  enum MaskHook { KernelMaskHook, NoMaskHook, RefusingMaskHook };
  enum : uint8_t {
    HOOK_BITS = 0x03,         // 0, 3: the kernel's hook; 1: none; 2: a hook that refuses
    BAND = 0x04,              // deliver a band of rows
    REFUSE = 0x08,            // the rowCallback refuses a row
    PRESET_ORDER = 0x10,      // the target's order is preset to orderValue()
    ORDER_BITS = 0x60,        // 0, 1, 2 or -1
    MISMATCHED_TARGET = 0x80  // the target's width or depth differs from the file's
  };
  uint8_t pageByte = 1;  // the page asked for, signed
  uint8_t buffer = 14;   // read buffer size, see readBufferSizeFor
  uint8_t switches = 0;
  uint8_t bandTop = 0;
  uint8_t bandCount = 0;
  uint8_t refuseAt = 0;  // the row refused is refuseAt + 1; odd values refuse with 2, else 0
  uint8_t target = 0;    // low bits: width change; high bits: depth, see targetDepth

  template <class Self, class Tail>
  static void fields(Self& r, Tail& t) {
    t.field(r.pageByte)
        .field(r.buffer)
        .field(r.switches)
        .field(r.bandTop)
        .field(r.bandCount)
        .field(r.refuseAt)
        .field(r.target);
  }

  int32_t page() const { return static_cast<int8_t>(pageByte); }
  uint8_t bufferChoice() const { return buffer; }
  MaskHook maskHook() const {
    switch (switches & HOOK_BITS) {
      case 1: return NoMaskHook;
      case 2: return RefusingMaskHook;
      default: return KernelMaskHook;
    }
  }
  bool band() const { return switches & BAND; }
  uint8_t bandTopByte() const { return bandTop; }
  uint8_t bandCountByte() const { return bandCount; }
  int refuseAtCall() const { return switches & REFUSE ? refuseAt + 1 : 0; }
  int32_t refuseWith() const { return refuseAt & 1 ? 2 : 0; }
  bool presetsOrder() const { return switches & PRESET_ORDER; }
  int32_t presetOrder() const {
    static constexpr int32_t values[] = {0, 1, 2, -1};
    return values[(switches & ORDER_BITS) >> 5];
  }
  int32_t widthChange() const {
    static constexpr int32_t changes[] = {0, -1, -4, 1, 4, 0, 0, 0};
    return switches & MISMATCHED_TARGET ? changes[target & 7] : 0;
  }
  int32_t targetDepth(int32_t fileDepth) const {
    static constexpr int32_t depths[] = {0, 2, 3, 0, 64, -8, 1, 32};
    if (!(switches & MISMATCHED_TARGET)) return fileDepth;
    const int32_t d = depths[(target >> 3) & 7];
    return d == 0 ? fileDepth : d;
  }
};

// A load of raw pixel data described by the kernel (raw_target.cpp).
struct RawRun : TailFields<RawRun> {
  enum : uint8_t {
    OFFSET_VALID = 0x01,
    PALETTE = 0x02,    // RAWOPT_PALETTE
    BITFIELDS = 0x04,  // RAWOPT_BITFIELDS
    MASK_BITS = 0x18,  // 5-5-5, 5-6-5, 8-8-8, or the three masks below
    TOP_DOWN = 0x20,   // the target's rows are numbered from the top
    BAND = 0x40,
    REFUSE = 0x80
  };
  uint16_t width = 4;
  uint32_t height = 4;  // beyond 65535 too: row counts wider than 16 bits
  uint8_t depth = 3;    // index into depths()
  uint8_t format = 0;   // FMT_RAW + format % 4
  uint8_t switches = 0;
  uint16_t offset = 0;     // dataOffset, signed
  uint8_t colorCount = 0;  // 0: as the kernel sets it up; else an index into the table
  uint8_t buffer = 14;
  uint8_t bandTop = 0;
  uint8_t bandCount = 0;
  uint8_t refuseAt = 0;
  uint32_t masks[3] = {0, 0, 0};

  template <class Self, class Tail>
  static void fields(Self& r, Tail& t) {
    t.field(r.width)
        .field(r.height)
        .field(r.depth)
        .field(r.format)
        .field(r.switches)
        .field(r.offset)
        .field(r.colorCount)
        .field(r.buffer)
        .field(r.bandTop)
        .field(r.bandCount)
        .field(r.refuseAt);
    for (auto& m : r.masks) t.field(m);
  }

  int32_t bitsPerPixel() const {
    static constexpr int32_t depths[] = {1, 2, 4, 8, 16, 24, 32, 0, 3, 12, 48, -8};
    return depths[depth % std::size(depths)];
  }
  int32_t formatCode() const { return FMT_RAW + format % 4; }
  int32_t dataOffset() const { return static_cast<int16_t>(offset); }
  uint32_t optionFlags() const {
    return (switches & PALETTE ? uint32_t{RAWOPT_PALETTE} : 0u) |
           (switches & BITFIELDS ? uint32_t{RAWOPT_BITFIELDS} : 0u);
  }
  void chosenMasks(uint32_t out[3]) const {
    static constexpr uint32_t sets[3][3] = {
        {0x7C00, 0x03E0, 0x001F}, {0xF800, 0x07E0, 0x001F}, {0xFF0000, 0xFF00, 0xFF}};
    const int set = (switches & MASK_BITS) >> 3;
    for (int i = 0; i < 3; ++i) out[i] = set < 3 ? sets[set][i] : masks[i];
  }
  // -1: keep what the kernel set up.
  int32_t presetColorCount() const {
    static constexpr int32_t counts[] = {-1, 0, 1, 2, 16, 256, 300, -5};
    return counts[colorCount % std::size(counts)];
  }
  int refuseAtCall() const { return switches & REFUSE ? refuseAt + 1 : 0; }
  int32_t refuseWith() const { return refuseAt & 1 ? 2 : 0; }
};

// Page deletion, or a save to an icon or cursor file that may add or replace a
// page of the file that is there (pages_target.cpp).
struct PagesRun : TailFields<PagesRun> {
  enum : uint8_t {
    SAVE = 0x01,            // else delete
    CURSOR = 0x02,          // FMT_CUR, else FMT_ICO
    TOP_DOWN = 0x04,        // the source image's row 0 is its top row
    REQUEST_INSERT = 0x08,  // SAVEFLAG_INSERT in the request
    OPTION_INSERT = 0x10,   // SAVEOPT_INSERT
    OPTION_REPLACE = 0x20,  // SAVEOPT_REPLACE
    HOOK_BITS = 0xC0        // 0: no maskExtractHook; 1, 3: the kernel's; 2: one that refuses
  };
  uint8_t switches = 0;
  uint8_t pageByte = 1;  // signed
  uint8_t depth = 0;     // index into the depths of bitsPerPixel()
  uint8_t width = 3;     // see side()
  uint8_t height = 2;
  uint8_t begin = 0;    // low 2 bits: saveBegin's result 1, 2, 0 or -3; the rest: writeFault()
  uint8_t failRow = 0;  // the saveRow call that fails (0: none); bit 7: with 2, else 0
  uint8_t seed = 0;     // pixels and transparency of the image

  template <class Self, class Tail>
  static void fields(Self& r, Tail& t) {
    t.field(r.switches)
        .field(r.pageByte)
        .field(r.depth)
        .field(r.width)
        .field(r.height)
        .field(r.begin)
        .field(r.failRow)
        .field(r.seed);
  }

  bool save() const { return switches & SAVE; }
  int32_t page() const { return static_cast<int8_t>(pageByte); }
  int32_t format() const { return switches & CURSOR ? FMT_CUR : FMT_ICO; }
  int32_t bitsPerPixel() const {
    static constexpr int32_t depths[] = {1, 4, 8, 24, 16, 32};
    return depths[depth % std::size(depths)];
  }
  // Mostly small sides; a few bytes stand for the limits of an icon.
  static int32_t side(uint8_t b) {
    static constexpr int32_t large[] = {0, 254, 255, 256, 300, 128};
    return b < 250 ? 1 + b % 40 : large[b - 250];
  }
  uint32_t optionFlags() const {
    return (switches & OPTION_INSERT ? uint32_t{SAVEOPT_INSERT} : 0u) |
           (switches & OPTION_REPLACE ? uint32_t{SAVEOPT_REPLACE} : 0u);
  }
  uint32_t requestFlags() const {
    return switches & REQUEST_INSERT ? uint32_t{SAVEFLAG_INSERT} : 0u;
  }
  int hookMode() const { return (switches & HOOK_BITS) >> 6; }
  int32_t beginResult() const {
    static constexpr int32_t results[] = {1, 2, 0, -3};
    return results[begin % 4];
  }
  int failRowCall() const { return failRow & 0x7F; }
  int32_t failRowResult() const { return failRow & 0x80 ? 2 : 0; }
  // The kernelWrite call (from 1) that fails, 0 for none; it fails outright,
  // or with bit 7 of `begin` takes a single byte, as a disk that fills does.
  int writeFaultCall() const { return (begin >> 2) & 0x1F; }
  bool writeFaultShort() const { return begin & 0x80; }
};

// A file through the host API (host_target.cpp).
struct HostRun : TailFields<HostRun> {
  uint8_t pageByte = 1;   // the page loaded, signed
  uint8_t depthByte = 0;  // the depth of the plain bitmap save, see depth()
  uint8_t edit = 0;       // bit 0: add the image as a page, else delete; the rest: the page

  template <class Self, class Tail>
  static void fields(Self& r, Tail& t) {
    t.field(r.pageByte).field(r.depthByte).field(r.edit);
  }

  int32_t page() const { return static_cast<int8_t>(pageByte); }
  int32_t depth() const {
    static constexpr int32_t depths[] = {1, 4, 8, 16, 24, 32};
    return depths[depthByte % std::size(depths)];
  }
  bool addsPage() const { return edit & 1; }
  int32_t editPage() const { return static_cast<int8_t>(edit) >> 1; }
};

// Rows through the run-length encoders and back through the decoders
// (rle_target.cpp).
struct RleRun : TailFields<RleRun> {
  uint8_t depth = 8;    // 8 for RLE8, anything else RLE4
  uint16_t width = 16;  // pixels per row, see pixelWidth()
  uint8_t buffer = 6;   // read buffer of the decoding, see readBufferSize()

  template <class Self, class Tail>
  static void fields(Self& r, Tail& t) {
    t.field(r.depth).field(r.width).field(r.buffer);
  }

  bool rle8() const { return depth == 8; }
  int32_t pixelWidth() const { return width % 1200; }
  // Any size from 1 byte: the pad rule counts from the start of the data, so
  // the rows do not depend on where the fills fall.
  int32_t readBufferSize() const { return (1 + buffer % 64) * (buffer & 0x40 ? 64 : 1); }
};

}  // namespace fuzz
