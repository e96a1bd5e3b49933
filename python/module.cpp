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
#include <climits>
#include <cstring>
#include <memory>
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
// number of threads at once. It is never destroyed: daemon threads may still
// be inside a call when the interpreter exits, and destroying the codec then
// would unload the plug-in under them.
const bmpfilter::Codec& codec() {
  static const bmpfilter::Codec* instance = new bmpfilter::Codec;
  raiseIfFailed(instance->status());
  return *instance;
}

// Runs `work` (a call of the API, which throws nothing) with the GIL released.
// The GIL is taken back in this function, not in a destructor: when the
// interpreter exits meanwhile, taking it ends a daemon thread by unwinding
// its stack, which a destructor (noexcept) would turn into an abort.
template <typename Work>
auto withoutGil(Work work) {
  PyThreadState* state = PyEval_SaveThread();
  auto result = work();
  PyEval_RestoreThread(state);
  return result;
}

// A buffer exported by a Python object for the length of a call: while the
// export is held, the object cannot be resized or freed under the call (a
// bytearray refuses to grow or shrink), so its memory stays valid without the
// GIL. Released with the GIL held, when the call is over.
class HeldBuffer {
 public:
  HeldBuffer(const py::object& from, int flags) {
    if (PyObject_GetBuffer(from.ptr(), &view_, flags) != 0) throw py::error_already_set();
    held_ = true;
  }
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// A file by path, or the bytes of one in a buffer (bytes, bytearray, a
// memoryview, an array). A buffer must be one piece of memory in order: a
// reversed or strided view is refused rather than read past its end.
struct SourceArgument {
  bmpfilter::Source source;
  std::unique_ptr<HeldBuffer> bytes;
};

SourceArgument sourceOf(const py::object& from, const std::string& name) {
  if (py::isinstance<py::str>(from)) return {bmpfilter::Source::file(from.cast<std::string>()), {}};
  std::unique_ptr<HeldBuffer> held;
  try {
    held = std::make_unique<HeldBuffer>(from, PyBUF_SIMPLE);
  } catch (py::error_already_set&) {
    throw py::type_error("expected a path or the file's bytes in one contiguous buffer, not " +
                         std::string(py::str(py::type::handle_of(from).attr("__name__"))));
  }
  const Py_buffer& view = held->view();
  bmpfilter::Source source =
      bmpfilter::Source::memory(view.buf, static_cast<size_t>(view.len), name);
  return {std::move(source), std::move(held)};
}

const char* kindText(bmpfilter::FileKind kind) {
  switch (kind) {
    case bmpfilter::FileKind::Bmp: return "bmp";
    case bmpfilter::FileKind::Os2: return "os2";
    case bmpfilter::FileKind::Os2v2: return "os2v2";
    case bmpfilter::FileKind::Icon: return "ico";
    case bmpfilter::FileKind::Cursor: return "cur";
    case bmpfilter::FileKind::Png: return "png";
    case bmpfilter::FileKind::Jpeg: return "jpeg";
    case bmpfilter::FileKind::WebP: return "webp";
    case bmpfilter::FileKind::Gif: return "gif";
    case bmpfilter::FileKind::Svg: return "svg";
  }
  return "unknown";
}

py::dict recordOf(const bmpfilter::PageInfo& page) {
  py::dict record;
  record["pageNumber"] = page.number;
  record["totalPages"] = page.totalPages;
  record["kind"] = kindText(page.kind);
  record["formatName"] = page.formatName;
  record["storage"] = page.storage == bmpfilter::Storage::Png       ? "png"
                      : page.storage == bmpfilter::Storage::Picture ? "picture"
                                                                    : "bitmap";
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
  record["truncated"] = page.truncated;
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
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(withoutGil([&] { return api.pages(argument.source, list); }));
  py::list records;
  for (const bmpfilter::PageInfo& page : list) records.append(recordOf(page));
  return records;
}

// An animated cursor: its steps, words and frames, each frame the bytes of a
// cursor or icon file and its page records.
py::dict animation(const py::object& from, const std::string& name) {
  const SourceArgument argument = sourceOf(from, name);
  bmpfilter::Animation read;
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(withoutGil([&] { return api.animation(argument.source, read); }));
  py::list steps;
  for (const bmpfilter::AnimationStep& step : read.steps)
    steps.append(py::make_tuple(step.frame, step.jiffies, step.milliseconds()));
  py::list frames;
  for (const bmpfilter::AnimationFrame& frame : read.frames) {
    py::list records;
    for (const bmpfilter::PageInfo& page : frame.pages) records.append(recordOf(page));
    frames.append(py::make_tuple(
        py::bytes(reinterpret_cast<const char*>(frame.bytes->data()), frame.bytes->size()),
        records));
  }
  py::dict out;
  out["steps"] = steps;
  out["frames"] = frames;
  out["defaultJiffies"] = read.defaultJiffies;
  out["title"] = read.title;
  out["author"] = read.author;
  return out;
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

// The channels a load gives when the caller names none: 4 for a page whose
// pixels carry alpha and for icon and cursor pages (their mask), else 3.
int32_t channelsFor(const bmpfilter::PageInfo& page) {
  const bool masked =
      page.kind == bmpfilter::FileKind::Icon || page.kind == bmpfilter::FileKind::Cursor;
  return page.hasAlpha || masked ? 4 : 3;
}

bmpfilter::PixelFormat formatOf(int32_t channels) {
  return channels == 3 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8;
}

// The caller's array to load into: (height, width, channels) of uint8,
// writable, its pixels packed and its rows in order (any row stride), held
// exported for the length of the load.
struct OutArray {
  std::unique_ptr<HeldBuffer> held;
  bmpfilter::PixelBuffer buffer;
};

OutArray outArrayOf(const py::object& out) {
  auto held = std::make_unique<HeldBuffer>(out, PyBUF_RECORDS);
  const Py_buffer& view = held->view();
  if (view.ndim != 3 || view.itemsize != 1 || !view.format || std::string(view.format) != "B")
    throw py::value_error("out must be a (height, width, 3) or (height, width, 4) uint8 array");
  const Py_ssize_t height = view.shape[0], width = view.shape[1], channels = view.shape[2];
  if (channels != 3 && channels != 4)
    throw py::value_error("out must be a (height, width, 3) or (height, width, 4) uint8 array");
  if (view.strides[2] != 1 || view.strides[1] != channels || view.strides[0] <= 0 ||
      (height > 1 && view.strides[0] < width * channels))
    throw py::value_error("out's pixels must be packed and its rows in order, top row first");
  if (height < 1 || width < 1 || height > INT32_MAX || width > INT32_MAX)
    throw py::value_error("out has no pixels, or more on a side than a page can have");
  bmpfilter::PixelBuffer buffer;
  buffer.data = static_cast<uint8_t*>(view.buf);
  buffer.width = static_cast<int32_t>(width);
  buffer.height = static_cast<int32_t>(height);
  buffer.stride = static_cast<size_t>(view.strides[0]);
  buffer.format = formatOf(static_cast<int32_t>(channels));
  // The memory the view spans, from its first byte to the last row's end.
  buffer.size =
      buffer.stride * static_cast<size_t>(height - 1) + static_cast<size_t>(width * channels);
  return {std::move(held), buffer};
}

// Loads a page, all in one call on one version of the file: the channels
// (0: as channelsFor says of the page), the decode and the page's record.
// Into `out` when given (its channels then say which), else a new array.
py::tuple load(const py::object& from, const std::string& name, int32_t page, int32_t channels,
               const py::object& out) {
  const SourceArgument argument = sourceOf(from, name);
  std::optional<OutArray> into;
  if (!out.is_none()) {
    into = outArrayOf(out);
    const int32_t given = bmpfilter::channelsOf(into->buffer.format);
    if (channels != 0 && channels != given)
      throw py::value_error("out has " + std::to_string(given) + " channels, not " +
                            std::to_string(channels));
    channels = given;
  }
  const bmpfilter::Codec& api = codec();
  bmpfilter::Pixels pixels;
  bmpfilter::PageInfo info;
  const bmpfilter::Status status = withoutGil([&]() -> bmpfilter::Status {
    const bmpfilter::Source held = argument.source.opened();
    bmpfilter::DecodeOptions options;
    options.page = page;
    if (channels == 0) {
      std::vector<bmpfilter::PageInfo> list;
      const bmpfilter::Status listed = api.pages(held, list);
      if (!listed) return listed;
      // Page 0 is the largest page (bmpfilter::largestPage), as the decode takes it.
      if (page == 0) page = options.page = bmpfilter::largestPage(list);
      const bool present = page >= 1 && static_cast<size_t>(page) <= list.size();
      channels = present ? channelsFor(list[static_cast<size_t>(page) - 1]) : 4;
    }
    options.format = formatOf(channels);
    if (into) return api.decodeInto(held, into->buffer, options, &info);
    return api.decode(held, pixels, options, &info);
  });
  raiseIfFailed(status);
  return py::make_tuple(into ? out : py::object(arrayOf(pixels)), recordOf(info));
}

// The page that best serves a picture of width x height (bmpfilter::pickPage),
// 0 when none loads.
int32_t pickPage(const py::object& from, const std::string& name, int32_t width, int32_t height) {
  const SourceArgument argument = sourceOf(from, name);
  const bmpfilter::Codec& api = codec();
  std::vector<bmpfilter::PageInfo> list;
  raiseIfFailed(withoutGil([&] { return api.pages(argument.source, list); }));
  return bmpfilter::pickPage(list, width, height);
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
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(
      withoutGil([&] { return api.decodeNative(argument.source, *image, options, &info); }));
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
  options.format = formatOf(channels);
  bmpfilter::Pixels pixels;
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(
      withoutGil([&] { return api.decodeRaw(argument.source, layout, pixels, options); }));
  return arrayOf(pixels);
}

void deletePage(const std::string& path, int32_t page) {
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(withoutGil([&] { return api.deletePage(path, page); }));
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

std::optional<bmpfilter::HotSpot> hotSpotOf(std::optional<std::pair<int32_t, int32_t>> given) {
  if (!given) return std::nullopt;
  const auto [x, y] = *given;
  if (x < 0 || y < 0 || x > 65535 || y > 65535)
    throw py::value_error("a hot spot's coordinates lie within 0 to 65535");
  return bmpfilter::HotSpot{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
}

// Saves an (height, width, 3 or 4) uint8 array, C-contiguous or with any row
// stride whose pixels are packed.
// Saves to `target`, a path, or encodes to memory when it is None and returns
// the file's bytes.
py::object save(const py::object& target, const py::array_t<uint8_t>& array,
                const std::string& format, int32_t bitsPerPixel, const std::string& edit,
                int32_t page, std::optional<std::pair<int32_t, int32_t>> hotSpot, bool dither,
                bool rgb565, const std::string& pngPages, bool keepDepth,
                std::pair<int32_t, int32_t> dpi) {
  const std::string path = target.is_none() ? "memory" : target.cast<std::string>();
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
    throw py::value_error("the array must be (height, width, 3) or (height, width, 4)");
  const py::ssize_t channels = array.shape(2);
  // numpy gives an array without pixels zero strides: the library refuses
  // its size, as it refuses it from every face.
  const bool empty = array.size() == 0;
  if (!empty && (array.strides(2) != 1 || array.strides(1) != channels || array.strides(0) < 0))
    throw py::value_error("the array's pixels must be packed (numpy.ascontiguousarray)");
  // A side is a 32-bit number in every file of the family: a larger one is
  // refused, not cut to its low bits.
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
    throw ApiError{bmpfilter::Code::ImageTooLarge,
                   path + ": " + bmpfilter::describe(bmpfilter::Code::ImageTooLarge) + ": " +
                       std::to_string(array.shape(1)) + " x " + std::to_string(array.shape(0)) +
                       " pixels"};
  bmpfilter::EncodeOptions options;
  options.target = targetNamed(format);
  options.bitsPerPixel = bitsPerPixel;
  options.edit = editNamed(edit);
  options.page = page;
  options.dither = dither;
  options.rgb565 = rgb565;
  options.pngPages = pngPagesNamed(pngPages);
  options.keepDepth = keepDepth;
  options.xResolution = dpi.first;
  options.yResolution = dpi.second;
  options.hotSpot = hotSpotOf(hotSpot);
  const bmpfilter::ConstPixelBuffer pixels{
      array.data(), static_cast<int32_t>(array.shape(1)), static_cast<int32_t>(array.shape(0)),
      static_cast<size_t>(empty ? array.shape(1) * channels : array.strides(0)),
      channels == 3 ? bmpfilter::PixelFormat::Rgb8 : bmpfilter::PixelFormat::Rgba8};
  const bmpfilter::Codec& api = codec();
  if (!target.is_none()) {
    raiseIfFailed(withoutGil([&] { return api.encode(path, pixels, options); }));
    return py::none();
  }
  std::vector<uint8_t> bytes;
  raiseIfFailed(withoutGil([&] { return api.encodeToMemory(bytes, pixels, options, path); }));
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A whole icon or cursor from sources, each (path or bytes, name, page or
// None).
void icon(const std::string& path, const std::vector<py::tuple>& sources, bool cursor,
          const std::vector<int32_t>& sizes, const std::string& pngPages,
          const std::string& resample, bool crop, bool legacy, bool dither,
          std::optional<std::pair<int32_t, int32_t>> hotSpot) {
  std::vector<SourceArgument> held;
  std::vector<bmpfilter::IconSource> from;
  for (const py::tuple& source : sources) {
    held.push_back(sourceOf(source[0], source[1].cast<std::string>()));
    from.push_back({held.back().source, source[2].cast<std::optional<int32_t>>()});
  }
  bmpfilter::IconOptions options;
  options.target = cursor ? bmpfilter::Target::Cursor : bmpfilter::Target::Icon;
  options.sizes = sizes;
  options.pngPages = pngPagesNamed(pngPages);
  options.resample = resample;
  options.crop = crop;
  options.legacy = legacy;
  options.dither = dither;
  options.hotSpot = hotSpotOf(hotSpot);
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(withoutGil([&] { return api.icon(path, from, options); }));
}

// A contact sheet of an icon or cursor; the records of the pages left out.
py::list sheet(const py::object& from, const std::string& name, const std::string& path) {
  const SourceArgument argument = sourceOf(from, name);
  std::vector<bmpfilter::PageInfo> leftOut;
  const bmpfilter::Codec& api = codec();
  raiseIfFailed(withoutGil([&] { return api.sheet(argument.source, path, &leftOut); }));
  py::list records;
  for (const bmpfilter::PageInfo& page : leftOut) records.append(recordOf(page));
  return records;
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
  m.def("animation", &animation, py::arg("source"), py::arg("name"));
  m.def("load", &load, py::arg("source"), py::arg("name"), py::arg("page"), py::arg("channels"),
        py::arg("out"));
  m.def("pick_page", &pickPage, py::arg("source"), py::arg("name"), py::arg("width"),
        py::arg("height"));
  m.def("channels_for", [](bool hasAlpha, const std::string& kind) {
    bmpfilter::PageInfo page;
    page.hasAlpha = hasAlpha;
    page.kind = kind == "ico"   ? bmpfilter::FileKind::Icon
                : kind == "cur" ? bmpfilter::FileKind::Cursor
                                : bmpfilter::FileKind::Bmp;
    return channelsFor(page);
  });
  m.attr("version") = BMPF_VERSION;
  m.def("load_native", &loadNative, py::arg("source"), py::arg("name"), py::arg("page"));
  m.def("save", &save, py::arg("path"), py::arg("array"), py::arg("format"), py::arg("bpp"),
        py::arg("edit"), py::arg("page"), py::arg("hotspot"), py::arg("dither"), py::arg("rgb565"),
        py::arg("png_pages"), py::arg("keep_depth"), py::arg("dpi"));
  m.def("load_raw", &loadRaw, py::arg("source"), py::arg("name"), py::arg("width"),
        py::arg("height"), py::arg("bpp"), py::arg("offset"), py::arg("compression"),
        py::arg("masks"), py::arg("palette"), py::arg("top_down"), py::arg("channels"));
  m.def("delete_page", &deletePage, py::arg("path"), py::arg("page"));
  // The one list of codes (bmpfilter/codes.h), which bmpfilter.CODES is made from.
  m.def("codes", [] {
    std::vector<std::pair<std::string, int32_t>> list;
#define BMPF_PYTHON_CODE(name, cName, value, words) list.emplace_back(#name, value);
    BMPF_CODE_LIST(BMPF_PYTHON_CODE)
#undef BMPF_PYTHON_CODE
    return list;
  });
  // The depths each target takes, from the library's one table.
  m.def("target_depths",
        [](const std::string& name) { return bmpfilter::depthsOf(targetNamed(name)); });
  m.def("icon", &icon, py::arg("path"), py::arg("sources"), py::arg("cursor"), py::arg("sizes"),
        py::arg("png_pages"), py::arg("resample"), py::arg("crop"), py::arg("legacy"),
        py::arg("dither"), py::arg("hotspot"));
  m.def("sheet", &sheet, py::arg("source"), py::arg("name"), py::arg("path"));
  m.def("icon_size_sets", [] {
    py::dict sets;
    for (const bmpfilter::IconSizeSet& set : bmpfilter::iconSizeSets())
      sets[py::str(set.name)] = set.sides;
    return sets;
  });
  m.def("resample_filters", [] { return bmpfilter::resampleFilters(); });
  m.def("describe_code", [](int32_t code) {
    return std::string(bmpfilter::describe(static_cast<bmpfilter::Code>(code)));
  });
}
