// The native half of the Python module: each function calls the integrator's
// API (bmpfilter/bmpfilter.hpp) with the GIL released and hands the result to
// Python as NumPy arrays and dicts. Failures become ApiError, which the Python
// half turns into the exception class that fits the code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <bmpfilter/bmpfilter.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// A failed call: its code and its one-line message.
struct ApiError {
  bmpfilter::Code code;
  std::string message;
};

void raiseIfFailed(const bmpfilter::Status& status) {
  if (!status) throw ApiError{status.code(), status.message()};
}

// One codec for the process: it loads the plug-in once and may be used by any
// number of threads at once.
const bmpfilter::Codec& codec() {
  static const bmpfilter::Codec instance;
  raiseIfFailed(instance.status());
  return instance;
}

// A file by path or bytes in memory. The bytes object is held for as long as
// the source is used, so that its buffer stays valid without the GIL.
struct SourceArgument {
  bmpfilter::Source source;
  py::object keepAlive;
};

SourceArgument sourceOf(const py::object& from, const std::string& name) {
  if (py::isinstance<py::str>(from)) return {bmpfilter::Source::file(from.cast<std::string>()), {}};
  py::buffer buffer = from.cast<py::buffer>();
  const py::buffer_info info = buffer.request();
  const auto bytes = static_cast<size_t>(info.size * info.itemsize);
  return {bmpfilter::Source::memory(info.ptr, bytes, name), from};
}

const char* kindText(bmpfilter::FileKind kind) {
  switch (kind) {
    case bmpfilter::FileKind::Bmp: return "bmp";
    case bmpfilter::FileKind::Os2: return "os2";
    case bmpfilter::FileKind::Os2v2: return "os2v2";
    case bmpfilter::FileKind::Icon: return "ico";
    case bmpfilter::FileKind::Cursor: return "cur";
    case bmpfilter::FileKind::Png: return "png";
  }
  return "unknown";
}

py::dict recordOf(const bmpfilter::PageInfo& page) {
  py::dict record;
  record["pageNumber"] = page.number;
  record["totalPages"] = page.totalPages;
  record["kind"] = kindText(page.kind);
  record["formatName"] = page.formatName;
  record["storage"] = page.storage == bmpfilter::Storage::Png ? "png" : "bitmap";
  record["width"] = page.width;
  record["height"] = page.height;
  record["bitsPerPixel"] = page.bitsPerPixel;
  record["topDown"] = page.topDown;
  record["xResolution"] = page.xResolution;
  record["yResolution"] = page.yResolution;
  record["pixelsPerMetre"] =
      page.pixelsPerMetre
          ? py::object(py::make_tuple(page.pixelsPerMetre->first, page.pixelsPerMetre->second))
          : py::object(py::none());
  record["entrySize"] = page.entryWidth
                            ? py::object(py::make_tuple(page.entryWidth, page.entryHeight))
                            : py::object(py::none());
  record["compressionCode"] = page.compressionCode;
  record["compressionCodeName"] = page.compressionCodeName;
  record["compressionName"] = page.compression;
  record["format"] = page.formatCode;
  record["embeddedPng"] =
      page.storage == bmpfilter::Storage::Png && page.kind != bmpfilter::FileKind::Png;
  record["pngFile"] = page.kind == bmpfilter::FileKind::Png;
  record["reader"] = page.reader;
  record["fileBytes"] = page.fileBytes;
  record["hasAlpha"] = page.hasAlpha;
  record["paletteSize"] = page.paletteSize;
  // A PNG stream has its colour type and depth where a bitmap has its header.
  if (page.storage == bmpfilter::Storage::Png) {
    record["pngBitDepth"] = page.pngBitDepth;
    record["pngColourType"] = page.pngColourType;
    record["convertsAsBitsPerPixel"] = page.convertsAsBitsPerPixel;
    record["convertsWithTransparency"] = page.convertsWithTransparency;
  } else {
    record["header"] = page.headerKind;
    record["headerBytes"] = page.headerBytes;
    if (!page.bitFieldMasks.empty()) record["bitFieldMasks"] = page.bitFieldMasks;
    record["imageSize"] = page.imageSize;
    record["bitmapArray"] = page.bitmapArray;
    record["order"] = page.order;
    record["orderName"] = page.orderName;
    record["viewPerspective"] = page.viewPerspective;
    record["viewPerspectiveName"] = page.viewPerspectiveName;
  }
  if (page.hotSpot)
    record["hotSpot"] = py::make_tuple(page.hotSpot->x, page.hotSpot->y);
  else
    record["hotSpot"] = py::none();
  record["loadable"] = page.loadable;
  if (page.loadable) {
    record["problem"] = py::none();
  } else {
    record["problem"] = page.problem.message();
    record["problemCode"] = static_cast<int32_t>(page.problem.code());
  }
  return record;
}

py::list pages(const py::object& from, const std::string& name) {
  const SourceArgument argument = sourceOf(from, name);
  std::vector<bmpfilter::PageInfo> list;
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().pages(argument.source, list);
  }
  raiseIfFailed(status);
  py::list records;
  for (const bmpfilter::PageInfo& page : list) records.append(recordOf(page));
  return records;
}

// The pixels as an array that owns them: (height, width, channels), rows top
// first, freed with the array.
py::array_t<uint8_t> arrayOf(bmpfilter::Pixels& pixels) {
  const auto height = static_cast<py::ssize_t>(pixels.height());
  const auto width = static_cast<py::ssize_t>(pixels.width());
  const py::ssize_t channels = bmpfilter::channelsOf(pixels.format());
  // The array owns the buffer with the deleter that matches how it was taken.
  auto* owned = new bmpfilter::PixelsBuffer(pixels.release());
  uint8_t* data = owned->get();
  py::capsule owner(owned, [](void* p) { delete static_cast<bmpfilter::PixelsBuffer*>(p); });
  return py::array_t<uint8_t>({height, width, channels},
                              {width * channels, channels, py::ssize_t{1}}, data, owner);
}

py::tuple load(const py::object& from, const std::string& name, int32_t page, int32_t channels) {
  const SourceArgument argument = sourceOf(from, name);
  bmpfilter::DecodeOptions options;
  options.page = page;
  options.format = channels == 3 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8;
  bmpfilter::Pixels pixels;
  bmpfilter::PageInfo info;
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().decode(argument.source, pixels, options, &info);
  }
  raiseIfFailed(status);
  return py::make_tuple(arrayOf(pixels), recordOf(info));
}

// A page at its stored depth (Codec::decodeNative): (bits per pixel, the rows
// as a (height, stride) array, the palette as bytes of red, green, blue, 255,
// the transparency as a (height, width) array or None, the page's record).
// The arrays look into the image's own memory, which lives while they do.
py::tuple loadNative(const py::object& from, const std::string& name, int32_t page) {
  const SourceArgument argument = sourceOf(from, name);
  bmpfilter::DecodeOptions options;
  options.page = page;
  auto image = std::make_shared<bmpfilter::NativeImage>();
  bmpfilter::PageInfo info;
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().decodeNative(argument.source, *image, options, &info);
  }
  raiseIfFailed(status);
  const bmpfilter::ImageView& view = image->view();
  py::capsule owner(new std::shared_ptr<bmpfilter::NativeImage>(image), [](void* p) {
    delete static_cast<std::shared_ptr<bmpfilter::NativeImage>*>(p);
  });
  const auto height = static_cast<py::ssize_t>(view.height);
  const auto stride = static_cast<py::ssize_t>(view.stride);
  py::array_t<uint8_t> rows({height, stride}, {stride, py::ssize_t{1}}, view.pixels, owner);
  const py::bytes palette(reinterpret_cast<const char*>(view.palette),
                          view.palette ? 4 * static_cast<size_t>(view.paletteSize) : 0);
  py::object alpha = py::none();
  if (view.alpha) {
    const auto width = static_cast<py::ssize_t>(view.width);
    alpha = py::array_t<uint8_t>({height, width}, {width, py::ssize_t{1}}, view.alpha, owner);
  }
  return py::make_tuple(view.bitsPerPixel, rows, palette, alpha, recordOf(info));
}

bmpfilter::RawLayout::Compression rawCompressionNamed(const std::string& name) {
  using C = bmpfilter::RawLayout::Compression;
  if (name == "none") return C::None;
  if (name == "rle4") return C::Rle4;
  if (name == "rle8") return C::Rle8;
  if (name == "bitfields") return C::Bitfields;
  throw py::value_error("compression must be none, rle4, rle8 or bitfields, not '" + name + "'");
}

// Headerless pixel data; `palette` holds entries of blue, green, red, 0.
py::array_t<uint8_t> loadRaw(const py::object& from, const std::string& name, int32_t width,
                             int32_t height, int32_t bitsPerPixel, int32_t offset,
                             const std::string& compression, const std::array<uint32_t, 3>& masks,
                             const py::bytes& palette, bool topDown, int32_t channels) {
  const SourceArgument argument = sourceOf(from, name);
  bmpfilter::RawLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = bitsPerPixel;
  layout.offset = offset;
  layout.compression = rawCompressionNamed(compression);
  std::copy(masks.begin(), masks.end(), layout.masks);
  const std::string entries = palette;
  layout.palette.assign(entries.begin(), entries.end());
  layout.topDown = topDown;
  bmpfilter::DecodeOptions options;
  options.format = channels == 3 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8;
  bmpfilter::Pixels pixels;
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().decodeRaw(argument.source, layout, pixels, options);
  }
  raiseIfFailed(status);
  return arrayOf(pixels);
}

void deletePage(const std::string& path, int32_t page) {
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().deletePage(path, page);
  }
  raiseIfFailed(status);
}

bmpfilter::Target targetNamed(const std::string& name) {
  static const std::pair<const char*, bmpfilter::Target> targets[] = {
      {"bmp", bmpfilter::Target::Bmp},  {"bmp-rle", bmpfilter::Target::BmpRle},
      {"os2", bmpfilter::Target::Os2},  {"os2v2", bmpfilter::Target::Os2v2},
      {"ico", bmpfilter::Target::Icon}, {"cur", bmpfilter::Target::Cursor},
      {"png", bmpfilter::Target::Png}};
  for (const auto& [word, target] : targets)
    if (name == word) return target;
  throw py::value_error("unknown format '" + name +
                        "' (bmp, bmp-rle, os2, os2v2, ico, cur or png)");
}

bmpfilter::PageEdit editNamed(const std::string& name) {
  if (name == "new") return bmpfilter::PageEdit::NewFile;
  if (name == "insert") return bmpfilter::PageEdit::Insert;
  if (name == "replace") return bmpfilter::PageEdit::Replace;
  throw py::value_error("unknown page edit '" + name + "'");
}

bmpfilter::PngPages pngPagesNamed(const std::string& name) {
  if (name == "none") return bmpfilter::PngPages::None;
  if (name == "large") return bmpfilter::PngPages::Large;
  if (name == "all") return bmpfilter::PngPages::All;
  throw py::value_error("png_pages is none, large or all, not '" + name + "'");
}

// Saves an (height, width, 3 or 4) uint8 array, C-contiguous or with any row
// stride whose pixels are packed.
void save(const std::string& path, const py::array_t<uint8_t>& array, const std::string& format,
          int32_t bitsPerPixel, const std::string& edit, int32_t page,
          std::optional<std::pair<int32_t, int32_t>> hotSpot, bool dither, bool rgb565,
          const std::string& pngPages, bool keepDepth) {
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
    throw py::value_error("the array must be (height, width, 3) or (height, width, 4)");
  const py::ssize_t channels = array.shape(2);
  if (array.strides(2) != 1 || array.strides(1) != channels || array.strides(0) < 0)
    throw py::value_error("the array's pixels must be packed (numpy.ascontiguousarray)");
  bmpfilter::EncodeOptions options;
  options.target = targetNamed(format);
  options.bitsPerPixel = bitsPerPixel;
  options.edit = editNamed(edit);
  options.page = page;
  options.dither = dither;
  options.rgb565 = rgb565;
  options.pngPages = pngPagesNamed(pngPages);
  options.keepDepth = keepDepth;
  if (hotSpot) {
    const auto [x, y] = *hotSpot;
    if (x < 0 || y < 0 || x > 65535 || y > 65535)
      throw py::value_error("a hot spot's coordinates lie within 0 to 65535");
    options.hotSpot = bmpfilter::HotSpot{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
  }
  const bmpfilter::ConstPixelBuffer pixels{
      array.data(), static_cast<int32_t>(array.shape(1)), static_cast<int32_t>(array.shape(0)),
      static_cast<size_t>(array.strides(0)),
      channels == 3 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8};
  bmpfilter::Status status;
  {
    py::gil_scoped_release release;
    status = codec().encode(path, pixels, options);
  }
  raiseIfFailed(status);
}

}  // namespace

PYBIND11_MODULE(_bmpfilter, m) {
  m.doc() = "Native calls of the bmpfilter module; use the bmpfilter package instead.";
  // A failure reaches Python as Failure(code, message); the package raises
  // the exception class that fits the code.
  static py::handle failure = PyErr_NewException("bmpfilter._bmpfilter.Failure", nullptr, nullptr);
  m.attr("Failure") = failure;
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const ApiError& error) {
      const py::tuple args = py::make_tuple(static_cast<int32_t>(error.code), error.message);
      PyErr_SetObject(failure.ptr(), args.ptr());
    }
  });
  m.def("pages", &pages, py::arg("source"), py::arg("name"));
  m.def("load", &load, py::arg("source"), py::arg("name"), py::arg("page"), py::arg("channels"));
  m.def("load_native", &loadNative, py::arg("source"), py::arg("name"), py::arg("page"));
  m.def("save", &save, py::arg("path"), py::arg("array"), py::arg("format"), py::arg("bpp"),
        py::arg("edit"), py::arg("page"), py::arg("hotspot"), py::arg("dither"), py::arg("rgb565"),
        py::arg("png_pages"), py::arg("keep_depth"));
  m.def("load_raw", &loadRaw, py::arg("source"), py::arg("name"), py::arg("width"),
        py::arg("height"), py::arg("bpp"), py::arg("offset"), py::arg("compression"),
        py::arg("masks"), py::arg("palette"), py::arg("top_down"), py::arg("channels"));
  m.def("delete_page", &deletePage, py::arg("path"), py::arg("page"));
  m.def("describe_code", [](int32_t code) {
    return std::string(bmpfilter::describe(static_cast<bmpfilter::Code>(code)));
  });
}
