#include "tool/scratch.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "tool/cli.hpp"

namespace bmpf {

ScratchFile::ScratchFile(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bmpf-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw Failure{pattern + ": cannot make a scratch folder"};
  folder_ = pattern;
  path_ = folder_ + "/" + name;
}

ScratchFile::~ScratchFile() { discard(); }

void ScratchFile::discard() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void copyStandardInputTo(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    if (n < buffer.size()) break;
  }
  out.close();
  if (std::ferror(stdin)) throw Failure{"standard input: cannot be read"};
  if (!out) throw Failure{"standard input: cannot be copied to " + path};
}

void copyToStandardOutput(ScratchFile& file) {
  std::ifstream in(file.path(), std::ios::binary);
  file.discard();
  std::vector<char> buffer(1 << 16);
  // What went to std::cout before must come first.
  std::cout.flush();
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<size_t>(in.gcount());
    if (n != 0 && std::fwrite(buffer.data(), 1, n, stdout) != n) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw Failure{"standard output: cannot be written"};
}

}  // namespace bmpf
