// Placeholder bodies so the host API builds; the real host follows.
#include "imgkernel/host.hpp"

namespace imgk {

// The settings are kept and error_ gets its text here, without throwing, so a caller learns of the
// state from error_ and the result codes.
Host::Host(HostSettings settings) : settings_(settings) { error_ = "not built yet"; }
Host::Host(const std::string&, HostSettings settings) : settings_(settings) {
  error_ = "not built yet";
}
Host::~Host() = default;
// Neither the FileInfo nor the settled page is written, so the code must be checked before either
// is read.
int32_t Host::probe(const std::string&, int32_t, FileInfo&, int32_t*) { return HOST_NO_FILTER; }
// An empty list alone gives no reason; the code goes out through result, which may be null.
std::vector<FileInfo> Host::probeAll(const std::string&, int32_t* result) {
  if (result) *result = HOST_NO_FILTER;
  return {};
}
int32_t Host::load(const std::string&, int32_t, LoadedImage&, std::optional<Band>) {
  return HOST_NO_FILTER;
}
// The request is left as it came, and token_ starts at 0.
RowDelivery::RowDelivery(LoadRequest&) : token_(0) {}
RowDelivery::~RowDelivery() = default;
int32_t bandStartRow(const LoadRequest&, const ImageHandle&) { return 0; }
std::string compressionText(const FileInfo&) { return {}; }
int32_t readPngMemory(const std::vector<uint8_t>&, OwnedImage&, int64_t) { return HOST_PNG_READ; }
int32_t Host::loadRaw(const std::string&, const RawSpec&, LoadedImage&) { return HOST_NO_FILTER; }
int32_t Host::save(const std::string&, const ImageHandle&, const SaveSpec&, int32_t*) {
  return HOST_NO_FILTER;
}
int32_t Host::deletePage(const std::string&, int32_t) { return HOST_NO_FILTER; }
std::string defaultFilterPath() { return {}; }
std::string resultMessage(int32_t) { return {}; }
int32_t prepareTarget(const FileInfo&, int64_t, OwnedImage&) { return HOST_BAD_IMAGE; }
void adoptIconAlpha(const FileInfo&, ImageHandle&) {}
// Empty whatever the image's size, so callers must not index it by width and height.
std::vector<uint8_t> toRgbTopDown(const ImageHandle&, bool) { return {}; }
// False even for an image with alpha, which sends callers down their opaque path.
bool hasTransparency(const ImageHandle&) { return false; }
int32_t readPng(const std::string&, OwnedImage&, int64_t) { return HOST_PNG_READ; }
int32_t writePng(const std::string&, const ImageHandle&) { return HOST_PNG_WRITE; }
// The vector is not touched, so a null pointer is fine here.
bool iconPageIsPng(const std::string&, int32_t, std::vector<uint8_t>*) { return false; }

}  // namespace imgk
