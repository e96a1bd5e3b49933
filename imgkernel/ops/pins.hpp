// Files pinned for the calling thread: while a path is pinned, the kernel's
// file operations and the host's input files (imgkernel/files/input.hpp) read
// the file that the pin opened under that path, whatever is renamed over the
// path meanwhile, each open with a position of its own. A host operation pins
// the files it reads for its length, so that it reads one version of each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imgkernel/ops/served.hpp"

namespace imgk {

struct PinnedFile {
  std::string path;
  std::shared_ptr<const ByteSource> bytes;
  int holders = 0;  // pins of the path on this thread; the first one opened it
};

// Pins `path` on this thread: the file it names now, when that is a regular
// file (false, and nothing pinned, otherwise). A path pinned already is held
// once more. Every pinPath that returned true is ended by one unpinPath.
bool pinPath(const std::string& path);
void unpinPath(const std::string& path);

// The regular file at `path`, opened now and read at given offsets, so that
// any number of threads read it at once; null when there is none (a FIFO
// that stands there is not waited on).
std::shared_ptr<const ByteSource> openRegularFile(const std::string& path);

// What this thread reads under `path`: its pinned file, or null.
std::shared_ptr<const ByteSource> pinnedBytes(const char* path);

// What the kernel reads under `path` in place of a file on disk: the file
// pinned there on this thread, or the source served under that name; null
// when `path` is read from the disk. `served` tells a served name whose
// source is gone (null too) from a path on disk.
std::shared_ptr<const ByteSource> bytesUnder(const std::string& path, bool* served = nullptr);

}  // namespace imgk
