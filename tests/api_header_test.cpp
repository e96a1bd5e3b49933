// The public header stands alone in a program's namespace: it compiles after
// a system header that defines SUCCESS, and leaves the kernel's global names
// (result and format codes, records, entry points) free for the program.
#include <gtest/gtest.h>
#include <protocols/talkd.h>

#include "bmpfilter/bmpfilter.hpp"

#undef SUCCESS
// Each would clash with a declaration of kernel/kernel.h if the header had
// pulled it in.
[[maybe_unused]] static const int SUCCESS = 0;
[[maybe_unused]] static const int FAILURE = 1;
[[maybe_unused]] static const int FMT_BMP = 2;
[[maybe_unused]] static const int ERR_FILE_FORMAT = 3;
[[maybe_unused]] static const int fltLoad = 4;
[[maybe_unused]] static const int DllMain = 5;
struct FileInfo {
  int mine;
};
struct ImageHandle {
  int mine;
};

namespace {

TEST(ApiHeader, StandsAloneBesideTheProgramsOwnNames) {
  const FileInfo info{7};
  EXPECT_EQ(info.mine, 7);
  EXPECT_EQ(static_cast<int32_t>(bmpfilter::Code::Success), 0);
  EXPECT_STREQ(bmpfilter::describe(bmpfilter::Code::Success), "success");
}

}  // namespace
