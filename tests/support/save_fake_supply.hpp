// A row supply for save tests: test-local saveBegin, saveRow and saveEnd that
// hand out the rows of a small image composed in the test, count their calls
// and check the arguments the filter passes. One supply is active at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "imgkernel/ops/bitmap.hpp"
#include "kernel/kernel.h"
#include "support/fixtures.hpp"

namespace savetest {

using fixtures::Bytes;

class FakeSupply {
 public:
  // The source image is host-owned with storage, so that the kernel's own mask
  // hook can read it; the converted image has the same size at `bitsPerPixel`.
  FakeSupply(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t viewPerspective);
  ~FakeSupply();
  FakeSupply(const FakeSupply&) = delete;
  FakeSupply& operator=(const FakeSupply&) = delete;

  // A request for this supply's image; options are this supply's.
  SaveRequest request(const char* fileName, int32_t format);

  int32_t rowBytes() const { return converted.bytesPerLine; }
  void setRow(int32_t row, const Bytes& bytes);
  Bytes row(int32_t row) const;
  // Every row, bottom row of the picture first.
  Bytes rowsBottomFirst() const;
  // The colour entries that follow the 8 kernel bytes of the palette block.
  Bytes colourEntries() const;

  imgk::OwnedImage source;
  ImageHandle converted{};
  SaveOptions options{};

  // How the kernel side behaves.
  int32_t beginResult = 1;
  uint32_t flagsSetByBegin = 0;      // or-ed into the working flag word
  uint32_t flagsClearedByBegin = 0;  // cleared from it
  int failingRowCall = 0;            // that saveRow call (from 1) fails...
  int32_t failingRowResult = 0;      // ...with this result

  // What the filter did.
  int beginCalls = 0;
  int rowCalls = 0;
  int endCalls = 0;
  uint32_t flagsSeenByBegin = 0;
  std::vector<int32_t> rowsAsked;
  size_t kernelCallsBeforeEnd = 0;  // length of the kernel's call log at saveEnd
  bool argumentsAsExpected = true;

  // Used by the supply functions.
  Bytes rows;
  Bytes rowBuffer;
  Bytes paletteBlock;
  uint32_t convertArg1 = 0x1234;
  uint32_t convertArg2 = 0xABCD;
};

// The supply functions that a request from FakeSupply carries.
int32_t fakeSaveBegin(ImageHandle* image, ImageHandle** convertedImage, int32_t bitsPerPixel,
                      uint32_t* flags, uint8_t** rowBuffer, int32_t one, uint32_t convertArg1,
                      uint32_t convertArg2, uint8_t** palette);
int32_t fakeSaveRow(ImageHandle* image, ImageHandle* convertedImage, uint8_t* rowBuffer,
                    int32_t row, int32_t one, uint32_t flags, uint32_t convertArg1,
                    uint32_t convertArg2, uint8_t* palette);
int32_t fakeSaveEnd(ImageHandle* image, ImageHandle** convertedImage, uint32_t* flags,
                    uint8_t** rowBuffer, uint8_t** palette);

// A mask hook for slot 18 that returns `result`; on 1 it sets up a 1-bit
// bitmap of the source's size whose row r holds maskPattern(r, k) at byte k.
void installPatternMaskHook(int32_t result = 1);
uint8_t maskPattern(int32_t row, int32_t byte);

// Bytes from hexadecimal pairs separated by spaces or commas: "00 03 01, 00 00".
Bytes hex(const char* text);

// Index in the kernel's call log of the last call of `op`, or -1.
long lastCallOf(imgk::KernelOp op);

}  // namespace savetest
