// Runs a fuzz target over files named on the command line (folders: every
// file inside, in name order), as libFuzzer would run them one by one. A
// failing check aborts and the file it failed on is named; so a folder of kept
// inputs doubles as a regression suite in any build.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, for the abort handler.
char currentInput[4096];

void nameInputAndStop(int signal) {
  const char lead[] = "failed on input: ";
  if (write(STDERR_FILENO, lead, sizeof lead - 1) < 0 ||
      write(STDERR_FILENO, currentInput, std::strlen(currentInput)) < 0 ||
      write(STDERR_FILENO, "\n", 1) < 0) {
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& e : std::filesystem::directory_iterator(path))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else if (std::filesystem::exists(path)) {
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, nameInputAndStop);
  std::signal(SIGSEGV, nameInputAndStop);
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : inputsUnder(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      std::snprintf(currentInput, sizeof currentInput, "%s", file.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::printf("%d inputs ran\n", runs);
  return 0;
}
