#include "common/scratch_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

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
  // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and so can't be used in
  // a function that returns one.
  std::string new_name() const {
    std::optional<std::string> name = scratch_file::choose_name(dir_);
    EXPECT_TRUE(name);
    return name.value_or("");
  }

  test_files::temp_dir temp_;
  // Must stay below temp_: members are initialized in the order of their declaration, and this one
  // calls temp_.
  const fs::path& dir_ = temp_.path();
};

TEST_F(scratch, IsANewPrivateFileRemovedWithItsOwner) {
  {
    std::optional<scratch_file> a = scratch_file::create(new_name());
    std::optional<scratch_file> b = scratch_file::create(new_name());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(fs::path(a->path()).parent_path(), dir_);
    const std::string name = fs::path(a->path()).filename();
    EXPECT_EQ(name.rfind("bannerpeek.", 0), 0U);
    EXPECT_EQ(name.size(), std::string("bannerpeek.XXXXXX").size()) << name;

    struct stat st;
    ASSERT_EQ(::lstat(a->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(::fcntl(a->fd(), F_GETFD) & FD_CLOEXEC);

    a->remove();
    EXPECT_FALSE(fs::exists(a->path()));
    a->remove();  // A second removal is harmless.
  }
  EXPECT_TRUE(empty());
}

TEST_F(scratch, MovedFileIsRemovedOnce) {
  std::optional<scratch_file> a = scratch_file::create(new_name());
  ASSERT_TRUE(a);
  scratch_file moved = std::move(*a);
  // Destroys the moved-from file; had the move left its linked_ set, this would unlink the file
  // that moved now owns.
  a.reset();
  EXPECT_TRUE(fs::exists(moved.path()));
  moved.remove();
  EXPECT_TRUE(empty());
}

// Unlinked, the file stays open, its storage with it, until it is removed.
TEST_F(scratch, UnlinkedFileIsClosedWhenRemoved) {
  std::optional<scratch_file> a = scratch_file::create(new_name());
  ASSERT_TRUE(a);
  a->unlink();
  EXPECT_TRUE(empty());
  struct stat st;
  ASSERT_EQ(::fstat(a->fd(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0U);
  a->remove();
  EXPECT_EQ(a->fd(), -1);
}

// A name that a file or a link has already is never opened, nor what the
// link points to written.
TEST_F(scratch, NeverOpensWhatIsThereAlready) {
  const fs::path precious = dir_ / "precious";
  std::ofstream(precious) << "keep me\n";
  // Only a name so far, with no file behind it, which lets the test put a link there before
  // create() gets to it.
  const std::string name = new_name();
  fs::create_symlink(precious, name);

  testing::internal::CaptureStderr();
  std::optional<scratch_file> file = scratch_file::create(name);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(file);
  EXPECT_EQ(err, "bannerpeek: cannot create " + name + ": File exists\n");
  EXPECT_EQ(test_files::read_file(precious), "keep me\n");
}

TEST_F(scratch, FailureSaysWhatAndWhyAndLeavesNothing) {
  const fs::path missing = dir_ / "missing";
  std::optional<scratch_names> names = scratch_names::choose(missing);
  ASSERT_TRUE(names);

  testing::internal::CaptureStderr();
  std::optional<scratch_files> files = scratch_files::create(*names);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(files);
  // The capture file is made first, so the message names it, and the PID file is never tried.
  EXPECT_EQ(err, "bannerpeek: cannot create " + names->capture +
                     ": No such file or directory\n");
  EXPECT_TRUE(empty());
}

TEST_F(scratch, PairIsMadeTogetherAndUnlinkedByName) {
  std::optional<scratch_names> names = scratch_names::choose(dir_);
  ASSERT_TRUE(names);
  EXPECT_NE(names->capture, names->pid_file);
  {
    std::optional<scratch_files> files = scratch_files::create(*names);
    ASSERT_TRUE(files);
    EXPECT_TRUE(fs::exists(names->capture));
    EXPECT_TRUE(fs::exists(names->pid_file));
  }
  EXPECT_TRUE(empty());
  // The same names work again only because the first pair is gone: O_EXCL would fail on either
  // file still there.
  std::optional<scratch_files> files = scratch_files::create(*names);
  ASSERT_TRUE(files);
  names->unlink_both();
  EXPECT_TRUE(empty());
  names->unlink_both();  // Gone already: nothing to say.
}

}  // namespace
}  // namespace bannerpeek
