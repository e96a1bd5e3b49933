// A cursor page's hot spot, the pixel that points.
#pragma once

#include <cstdint>

namespace imgk {

struct HotSpot {
  uint16_t x = 0;
  uint16_t y = 0;
  bool operator==(const HotSpot&) const = default;
};

}  // namespace imgk
