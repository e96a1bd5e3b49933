// Conversions between plain bitmaps that go row by row from the load into the
// save's writer: the load runs on a thread of its own and hands each row
// through a short queue to the save, so that no whole picture is ever held.
#pragma once

#include <string>

#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

// Whether `page` saved to `target` can go row by row: a plain Windows bitmap
// of 1, 4, 8 or 24 bits read by the filter, written as a plain Windows bitmap
// of a true-colour depth, or of a palette depth that holds every index of the
// source. The others need the whole picture: a reduction of colours chooses
// its palette from every pixel before the first row is written; compressed
// pixels arrive whole from the load; icon pages get their mask from every
// pixel; 32- and 16-bit sources may carry transparency, which the host writes
// with bit fields from the image in memory.
bool convertsRowByRow(const PageDescription& page, const SaveTarget& target);

// Saves `page` of `in` to `out` row by row when convertsRowByRow says it can.
// True once the file is written; false when it was not (the conversion needs
// the whole picture, or the load or the save failed or did not hand out the
// rows in one order): nothing was then written, and the caller loads the
// picture whole and saves it, which reports any failure in its own words.
bool saveRowByRow(Host& host, const std::string& in, const PageDescription& page,
                  const std::string& out, const SaveTarget& target);

}  // namespace imgk
