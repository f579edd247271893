#include "common/scratch_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/scratch_files.h"
#include "test_files.h"

namespace bannerpeek {
namespace {

namespace fs = std::filesystem;

class scratch : public testing::Test {
 protected:
  bool empty() const { return temp_.empty(); }

  test_files::temp_dir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(scratch, IsANewPrivateFileRemovedWithItsOwner) {
  {
    std::optional<scratch_file> a = scratch_file::create(dir_);
    std::optional<scratch_file> b = scratch_file::create(dir_);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(fs::path(a->path()).parent_path(), dir_);
    EXPECT_EQ(fs::path(a->path()).filename().string().rfind("bannerpeek.", 0),
              0u);

    struct stat st;
    ASSERT_EQ(::lstat(a->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(::fcntl(a->fd(), F_GETFD) & FD_CLOEXEC);

    a->remove();
    EXPECT_FALSE(fs::exists(a->path()));
    a->remove();  // A second removal is harmless.
  }
  EXPECT_TRUE(empty());
}

TEST_F(scratch, MovedFileIsRemovedOnce) {
  std::optional<scratch_file> a = scratch_file::create(dir_);
  ASSERT_TRUE(a);
  scratch_file moved = std::move(*a);
  a.reset();
  EXPECT_TRUE(fs::exists(moved.path()));
  moved.remove();
  EXPECT_TRUE(empty());
}

TEST_F(scratch, FailureSaysWhatAndWhyAndLeavesNothing) {
  const fs::path missing = dir_ / "missing";

  testing::internal::CaptureStderr();
  std::optional<scratch_files> files = scratch_files::create(missing);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(files);
  EXPECT_EQ(err, "bannerpeek: cannot create " + missing.string() +
                     "/bannerpeek.XXXXXX: No such file or directory\n");
  EXPECT_TRUE(empty());
}

TEST_F(scratch, PairIsMadeTogether) {
  {
    std::optional<scratch_files> files = scratch_files::create(dir_);
    ASSERT_TRUE(files);
    EXPECT_NE(files->capture.path(), files->pids.path());
    EXPECT_TRUE(fs::exists(files->capture.path()));
    EXPECT_TRUE(fs::exists(files->pids.path()));
  }
  EXPECT_TRUE(empty());
}

}  // namespace
}  // namespace bannerpeek
