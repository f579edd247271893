/*
 * Tests single scratch files, the pair of them, and the check on the folder that holds them, in a
 * real temporary folder. The fixture gives each test its own folder, and empty() then shows
 * whether anything was left behind. Messages are compared word for word through captured stderr,
 * so rewording a warning breaks these tests. The folder check runs through a table of owners,
 * modes and ACLs, skipping with a note on stdout the cases that the run's rights or file system
 * don't allow.
 */
#include "common/scratch_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
    EXPECT_EQ(name.rfind("bannerpeek.", 0), 0u);
    EXPECT_EQ(name.size(), std::string("bannerpeek.XXXXXX").size()) << name;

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
  // a was removed by hand above, but b only by its destructor at the end of the block, so this
  // checks both ways.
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

// An access ACL of ENTRIES, as the kernel keeps it: its version, then a
// tag, the permissions and an id for each entry.
std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&bytes](auto value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  // Four bytes of version, then eight for each entry, so five entries make 44 bytes. The version
  // has to be 2, as the check counts an ACL of any other version as letting others write.
  put(std::uint32_t{2});
  for (const auto& [tag, perm, id] : entries) {
    put(static_cast<std::uint16_t>(tag));
    put(static_cast<std::uint16_t>(perm));
    put(id);
  }
  return bytes;
}

// The tags of the entries; none fills the id of those that name no user or group. In the
// permissions 7 includes write (2) and 5 does not.
constexpr std::uint32_t user_obj = 0x01, user = 0x02, group_obj = 0x04,
                        group = 0x08, mask = 0x10, other = 0x20,
                        none = 0xffffffff;

// Where anyone but its owner and root may rename entries, a name proves
// nothing: such a folder is refused, with the reason, unless it is sticky
// and owned by root or the user.
TEST_F(scratch, FolderThatOthersMayChangeIsRefused) {
  const std::string writable = " is writable by others and not sticky";
  const std::string owned = " is owned by another user";
  // Neither id needs an account, as chown takes bare numbers. They only have to differ from root's
  // and, for nobody, from the user running the test.
  const uid_t nobody = 65534;
  const gid_t users = 100;
  // An empty owner or group leaves what the new folder got, and an empty acl sets none. In the
  // case of the mask, nobody's entry has 7 but the mask has 5: 5 & 2 is 0, so the write doesn't
  // count. A sticky folder with a fitting owner is accepted before its ACL is even read.
  struct {
    const char* name;
    mode_t mode;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::string acl;
    std::string refusal;  // Empty: the folder is safe.
  } cases[] = {
      {"anyone writes", 0777, {}, {}, "", writable},
      {"sticky", 01777, {}, {}, "", ""},
      {"only its owner writes", 0755, {}, {}, "", ""},
      {"a group of users writes", 0775, {}, users, "", writable},
      {"root's group writes", 0775, {}, 0, "", ""},
      {"sticky, another user's", 01777, nobody, {}, "", owned},
      {"sticky, root's", 01777, 0, {}, "", ""},
      {"an ACL lets another user write",
       0775,
       {},
       0,
       acl({{user_obj, 7, none},
            {user, 7, nobody},
            {group_obj, 5, none},
            {mask, 7, none},
            {other, 5, none}}),
       writable},
      {"an ACL lets a group of users write",
       0775,
       {},
       0,
       acl({{user_obj, 7, none},
            {group_obj, 5, none},
            {group, 7, users},
            {mask, 7, none},
            {other, 5, none}}),
       writable},
      {"an ACL's mask keeps another user from writing",
       0755,
       {},
       0,
       acl({{user_obj, 7, none},
            {user, 7, nobody},
            {group_obj, 5, none},
            {mask, 5, none},
            {other, 5, none}}),
       ""},
      {"an ACL lets root write",
       0775,
       {},
       0,
       acl({{user_obj, 7, none},
            {user, 7, 0},
            {group_obj, 5, none},
            {group, 7, 0},
            {mask, 7, none},
            {other, 5, none}}),
       ""},
      {"sticky, an ACL lets another user write",
       01775,
       {},
       0,
       acl({{user_obj, 7, none},
            {user, 7, nobody},
            {group_obj, 5, none},
            {mask, 7, none},
            {other, 5, none}}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / "dir";
    fs::create_directory(dir);
    if (c.owner || c.group) {
      // The -1 tells chown to leave that id as it is.
      if (::chown(dir.c_str(), c.owner.value_or(-1), c.group.value_or(-1)) !=
          0) {
        std::cout << "skipped, as only root may give it away: " << c.name
                  << "\n";
        fs::remove(dir);
        continue;
      }
    }
    // Sets the exact mode, which the umask may have trimmed at creation. It comes before the ACL
    // because chmod on a folder that has one rewrites its mask entry.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (!c.acl.empty() && ::setxattr(dir.c_str(), "system.posix_acl_access",
                                     c.acl.data(), c.acl.size(), 0) != 0) {
      std::cout << "skipped, as this file system keeps no ACL: " << c.name
                << "\n";
      fs::remove(dir);
      continue;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(scratch_dir_is_safe(dir), c.refusal.empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // An accepted folder must also pass in silence.
    EXPECT_EQ(err, c.refusal.empty()
                       ? ""
                       : "bannerpeek: " + dir.string() + c.refusal +
                             ": refusing to use it\n");
    // Each case uses the same path, so the folder must go, or the next case would inherit its
    // owner and ACL.
    fs::remove(dir);
  }
}

}  // namespace
}  // namespace bannerpeek
