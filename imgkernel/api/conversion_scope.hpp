// The save options of the calling thread for the length of one call of the
// API that writes.
#pragma once

#include "imgkernel/pixels/save_supply.hpp"

namespace bmpfilter {

class ConversionScope {
 public:
  explicit ConversionScope(bool dither) {
    imgk::ConversionOptions options;
    options.dither = dither;
    imgk::setConversionOptions(options);
  }
  ~ConversionScope() { imgk::setConversionOptions({}); }
  ConversionScope(const ConversionScope&) = delete;
  ConversionScope& operator=(const ConversionScope&) = delete;
};

}  // namespace bmpfilter
