// The picture of a described page, with what a page copied from it keeps:
// the depth it has in its file, a cursor page's hot spot, and the PNG stream
// it was decoded from, which an icon page may store as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgkernel/files/hot_spot.hpp"
#include "imgkernel/host/description.hpp"
#include "imgkernel/host/host.hpp"

namespace imgk {

struct PagePicture {
  OwnedImage image;
  // The depth the picture has in its file; a PNG picture's is the depth a
  // conversion gives it by default (a palette that holds a grey or palette
  // picture exactly, else 24 bits).
  int32_t bitsPerPixel = 24;
  std::optional<HotSpot> hotSpot;  // a cursor page's
  // A page stored as a PNG stream: its bytes as the file holds them.
  std::vector<uint8_t> storedPng;
  // A PNG file small enough to be an icon page: its bytes.
  std::vector<uint8_t> pngFile;
  bool bitmapIconPage = false;  // a bitmap page of an icon or cursor

  // The PNG stream the picture was decoded from when it may become an icon
  // page as it is: a page that holds a PNG, or a small PNG file; else empty.
  const std::vector<uint8_t>& pngStream() const { return storedPng.empty() ? pngFile : storedPng; }
};

// The depth a conversion gives a PNG picture by default.
int32_t pngDepthKept(const PngDescription& png);

// Loads `page` of a file of `kind` at `path`: a PNG file through the PNG
// reader (from its bytes when it fits an icon page), any other page through
// the host's load of its description. SUCCESS, or the reader's refusal.
int32_t loadPagePicture(Host& host, const std::string& path, FileKind kind,
                        const PageDescription& page, PagePicture& out);

}  // namespace imgk
