// The 5-6-5 to 5-5-5 conversion works on several words at once; every row
// length, including the odd byte and the words after a group, must come out
// as converting word by word does.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "load/row_delivery.hpp"

namespace {

TEST(Convert565, EveryRowLengthMatchesWordByWordConversion) {
  std::mt19937 rng(565);
  for (int32_t rowBytes = 0; rowBytes <= 40; ++rowBytes) {
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes) + 1);
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> expected = row;
    for (int32_t i = 0; i + 1 < rowBytes; i += 2) {
      const uint32_t w = expected[i] | expected[i + 1] << 8;
      const uint32_t v = ((w >> 1) & 0x7FE0) | (w & 0x001F);
      expected[i] = static_cast<uint8_t>(v);
      expected[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    flt::convert565To555(row.data(), rowBytes);
    EXPECT_EQ(row, expected) << "row of " << rowBytes << " bytes";
  }
}

TEST(Convert565, WorkedValues) {
  // 0xF800, 0x07E0, 0x0020, 0xFFFF and a fifth word after the first group.
  std::vector<uint8_t> row = {0x00, 0xF8, 0xE0, 0x07, 0x20, 0x00, 0xFF, 0xFF, 0x1F, 0x00};
  flt::convert565To555(row.data(), static_cast<int32_t>(row.size()));
  EXPECT_EQ(row,
            (std::vector<uint8_t>{0x00, 0x7C, 0xE0, 0x03, 0x00, 0x00, 0xFF, 0x7F, 0x1F, 0x00}));
}

}  // namespace
