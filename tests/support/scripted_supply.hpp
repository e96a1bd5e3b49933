// A save's row supply whose every answer the test decides: the converted image
// it hands out, the palette block, the result of saveBegin and of any saveRow
// call. It records the calls and checks each against the save protocol, so a
// test or fuzz target can tell that rows were asked for in file order and that
// saveEnd came exactly once. It does not use gtest, so the fuzz targets share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkernel/bitmap.hpp"
#include "kernel/kernel.h"

namespace fixtures {

class ScriptedSupply {
 public:
  // The image saveBegin hands out as converted: `width` x `height` at `bitsPerPixel`,
  // rows numbered like `source` (its view perspective). Rows and palette start
  // zero; fill them through converted() and palette().
  ScriptedSupply(const ImageHandle& source, int32_t bitsPerPixel);
  ~ScriptedSupply();
  ScriptedSupply(const ScriptedSupply&) = delete;
  ScriptedSupply& operator=(const ScriptedSupply&) = delete;

  // Puts saveBegin, saveRow and saveEnd into the request, and two tokens into
  // convertArg1 and convertArg2 to check that they are handed on. Only one
  // supply may be attached at a time.
  void attach(SaveRequest& request);

  ImageHandle& converted() { return *converted_; }
  // The colour entries (4 bytes each, 2^depth of them up to 8 bits).
  uint8_t* palette() { return palette_.data() + SAVE_PALETTE_HEADER_BYTES; }

  // Scripted answers.
  int32_t beginResult = 1;
  uint32_t flagsSetByBegin = 0;  // or-ed into the working flag word by saveBegin
  int failRowCall = 0;           // the saveRow call (from 1) that fails; 0: none
  int32_t failRowResult = 0;

  // What happened.
  int begins() const { return begins_; }
  int ends() const { return ends_; }
  const std::vector<int32_t>& rowsAsked() const { return rowsAsked_; }
  // Empty while every call kept to the protocol; else the first breach.
  const std::string& breach() const { return breach_; }
  // The rows saveRow must be asked for, in order: bottom row first.
  std::vector<int32_t> fileOrderRows() const;

 private:
  static int32_t begin(ImageHandle* image, ImageHandle** convertedImage, int32_t bitsPerPixel,
                       uint32_t* flags, uint8_t** rowBuffer, int32_t one, uint32_t arg1,
                       uint32_t arg2, uint8_t** palette);
  static int32_t row(ImageHandle* image, ImageHandle* convertedImage, uint8_t* rowBuffer,
                     int32_t row, int32_t one, uint32_t flags, uint32_t arg1, uint32_t arg2,
                     uint8_t* palette);
  static int32_t end(ImageHandle* image, ImageHandle** convertedImage, uint32_t* flags,
                     uint8_t** rowBuffer, uint8_t** palette);
  void note(const std::string& what);
  bool argsMatch(const ImageHandle* image, uint32_t arg1, uint32_t arg2);

  const ImageHandle* source_;
  SaveRequest* request_ = nullptr;
  imgk::OwnedImage converted_;
  std::vector<uint8_t> palette_;
  // The row buffer handed out, exactly bytesPerLine long so that a write past
  // it shows under AddressSanitizer.
  uint8_t* rowBuffer_ = nullptr;
  uint32_t workingFlags_ = 0;
  int begins_ = 0;
  int ends_ = 0;
  int rowCalls_ = 0;
  std::vector<int32_t> rowsAsked_;
  std::string breach_;
};

}  // namespace fixtures
