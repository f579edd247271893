#include "driver/scratch_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "test_files.h"

namespace bannerpeek {
namespace {

namespace fs = std::filesystem;

// An access ACL of ENTRIES, as the kernel keeps it: its version, then a
// tag, the permissions and an id for each entry.
std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&bytes](auto value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(std::uint32_t{2});
  for (const auto& [tag, perm, id] : entries) {
    put(static_cast<std::uint16_t>(tag));
    put(static_cast<std::uint16_t>(perm));
    put(id);
  }
  return bytes;
}

constexpr std::uint32_t user_obj = 0x01, user = 0x02, group_obj = 0x04,
                        group = 0x08, mask = 0x10, other = 0x20,
                        none = 0xffffffff;

// A folder of a layout: its path in the case's own folder, its mode, owner,
// group and access ACL; and whether it is the checking user's own, whoever
// that is.
struct folder {
  const char* path;
  mode_t mode;
  std::optional<uid_t> owner = std::nullopt;
  std::optional<gid_t> group = std::nullopt;
  std::string acl{};
  bool the_checkers = false;
};

struct folder_case {
  const char* name;
  std::vector<folder> folders;
  // Links made after the folders: where, and what they name (a path in
  // the case's folder).
  std::vector<std::pair<const char*, const char*>> links;
  const char* checked;     // In the case's folder, or absolute.
  const char* refused_at;  // The folder named, or "" for CHECKED itself.
  std::string refusal;     // Empty: the folder is safe.
  // Where the case's folder lies: tmpfs keeps an ACL larger than a page.
  const char* in = "/tmp";
};

void PrintTo(const folder_case& c, std::ostream* os) { *os << c.name; }

constexpr const char* writable = "is writable by others and not sticky";
constexpr const char* owned = "is owned by another user";
constexpr uid_t nobody = 65534;
constexpr gid_t users = 100;

// What nobody may do in a folder: read and search it, or write it too.
enum class nobody_may : std::uint32_t { read = 5, write = 7 };

// An ACL of COUNT entries beyond those that any has, each a user's with
// read and search alone, and one for nobody that lets it do what MAY says.
std::string large_acl(std::uint32_t count, nobody_may may) {
  std::string bytes = acl({{user_obj, 7, none}});
  const std::string entry_for_nobody =
      acl({{user, static_cast<std::uint32_t>(may), nobody}}).substr(4);
  for (std::uint32_t id = 2000; id < 2000 + count; ++id)
    bytes += acl({{user, 5, id}}).substr(4);
  bytes += entry_for_nobody;
  return bytes + acl({{group_obj, 5, none}, {mask, 7, none}, {other, 5, none}})
                     .substr(4);
}

// An ACL that lets nobody write, as its own entry and the mask say.
std::string nobody_writes() {
  return acl({{user_obj, 7, none},
              {user, 7, nobody},
              {group_obj, 5, none},
              {mask, 7, none},
              {other, 5, none}});
}

class scratch_folder : public testing::TestWithParam<folder_case> {
 protected:
  void SetUp() override {
    const folder_case& c = GetParam();
    temp_ = std::make_unique<test_files::temp_dir>(c.in);
    for (const folder& f : c.folders) {
      const fs::path path = temp_->path() / f.path;
      fs::create_directory(path);
      if ((f.owner || f.group) && ::chown(path.c_str(), f.owner.value_or(-1),
                                          f.group.value_or(-1)) != 0)
        GTEST_SKIP() << "only root may give a folder away";
      ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
      if (!f.acl.empty() && ::setxattr(path.c_str(), "system.posix_acl_access",
                                       f.acl.data(), f.acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no such ACL: "
                     << std::strerror(errno);
    }
    for (const auto& [link, target] : c.links)
      fs::create_symlink(temp_->path() / target, temp_->path() / link);
  }

  std::string in_case(const char* path) const {
    return path[0] == '/' ? path : (temp_->path() / path).string();
  }

  std::unique_ptr<test_files::temp_dir> temp_;
};

// A user of no account, neither root nor nobody.
constexpr uid_t someone = 4321;

struct checked_as {
  bool safe;
  std::string err;
};

// The check of DIR made by a child that has become someone, and what it
// said.
checked_as check_as_someone(const std::string& dir) {
  int ends[2];
  if (::pipe(ends) != 0)
    return {false, "cannot create a pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::dup2(ends[1], STDERR_FILENO);
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(someone, someone, someone) != 0 ||
        ::setresuid(someone, someone, someone) != 0)
      ::_exit(2);
    ::_exit(scratch_dir_is_safe(dir) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<size_t>(n));
  ::close(ends[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) > 1)
    return {false, "the check as someone else did not run"};
  return {WEXITSTATUS(status) == 0, err};
}

// Where anyone but its owner and root may rename entries, a name proves
// nothing: such a folder is refused, with the reason, unless it is sticky
// and owned by root or the user; so is one reached through such a folder,
// or through a link that lies in one. Root is the user, as root runs the
// case, and cannot tell the two apart: the check is made again as another.
TEST_P(scratch_folder, ThatOthersMayChangeIsRefused) {
  const folder_case& c = GetParam();
  const std::string checked = in_case(c.checked);
  const std::string at = *c.refused_at != 0 ? ": " + in_case(c.refused_at) : "";
  const std::string refusal = c.refusal.empty()
                                  ? ""
                                  : "bannerpeek: " + checked + at + " " +
                                        c.refusal + ": refusing to use it\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(scratch_dir_is_safe(checked), c.refusal.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal);
  if (::geteuid() != 0)
    return;
  ASSERT_EQ(::chmod(temp_->path().c_str(), 0755), 0);
  for (const folder& f : c.folders) {
    if (f.the_checkers) {
      ASSERT_EQ(::chown(in_case(f.path).c_str(), someone, -1), 0);
    }
  }
  const checked_as other = check_as_someone(checked);
  EXPECT_EQ(other.safe, c.refusal.empty()) << "as someone else";
  EXPECT_EQ(other.err, refusal) << "as someone else";
}

INSTANTIATE_TEST_SUITE_P(
    folders, scratch_folder,
    testing::Values(
        folder_case{"anyone_writes", {{"dir", 0777}}, {}, "dir", "", writable},
        folder_case{"sticky", {{"dir", 01777}}, {}, "dir", "", ""},
        folder_case{
            "only_its_owner_writes", {{"dir", 0755}}, {}, "dir", "", ""},
        folder_case{"a_group_of_users_writes",
                    {{"dir", 0775, {}, users}},
                    {},
                    "dir",
                    "",
                    writable},
        folder_case{
            "roots_group_writes", {{"dir", 0775, {}, 0}}, {}, "dir", "", ""},
        folder_case{"sticky_another_users",
                    {{"dir", 01777, nobody}},
                    {},
                    "dir",
                    "",
                    owned},
        folder_case{"sticky_roots", {{"dir", 01777, 0}}, {}, "dir", "", ""},
        // Root's own, as an ordinary user finds it.
        folder_case{"roots_own", {}, {}, "/usr", "", ""},
        folder_case{"an_acl_lets_another_user_write",
                    {{"dir", 0775, {}, {}, nobody_writes()}},
                    {},
                    "dir",
                    "",
                    writable},
        folder_case{"an_acl_lets_a_group_of_users_write",
                    {{"dir",
                      0775,
                      {},
                      {},
                      acl({{user_obj, 7, none},
                           {group_obj, 5, none},
                           {group, 7, users},
                           {mask, 7, none},
                           {other, 5, none}})}},
                    {},
                    "dir",
                    "",
                    writable},
        folder_case{"an_acl_lets_the_owning_group_write",
                    {{"dir",
                      0775,
                      {},
                      users,
                      acl({{user_obj, 7, none},
                           {group_obj, 7, none},
                           {mask, 7, none},
                           {other, 5, none}})}},
                    {},
                    "dir",
                    "",
                    writable},
        folder_case{"an_acls_mask_keeps_another_user_from_writing",
                    {{"dir",
                      0755,
                      {},
                      {},
                      acl({{user_obj, 7, none},
                           {user, 7, nobody},
                           {group_obj, 5, none},
                           {mask, 5, none},
                           {other, 5, none}})}},
                    {},
                    "dir",
                    "",
                    ""},
        folder_case{"an_acl_lets_root_write",
                    {{"dir",
                      0775,
                      {},
                      {},
                      acl({{user_obj, 7, none},
                           {user, 7, 0},
                           {group_obj, 5, none},
                           {group, 7, 0},
                           {mask, 7, none},
                           {other, 5, none}})}},
                    {},
                    "dir",
                    "",
                    ""},
        // Root's entry counts for nothing in the user's own folder, as
        // root's owning it would.
        folder_case{"an_acl_lets_root_write_in_the_users_own",
                    {{"dir",
                      0755,
                      {},
                      {},
                      acl({{user_obj, 7, none},
                           {user, 7, 0},
                           {group_obj, 5, none},
                           {mask, 7, none},
                           {other, 5, none}}),
                      true}},
                    {},
                    "dir",
                    "",
                    ""},
        folder_case{"sticky_an_acl_lets_another_user_write",
                    {{"dir", 01775, {}, {}, nobody_writes()}},
                    {},
                    "dir",
                    "",
                    ""},
        // Larger than a page: read whole all the same.
        folder_case{"a_large_acl_lets_another_user_write",
                    {{"dir", 0775, {}, {}, large_acl(520, nobody_may::write)}},
                    {},
                    "dir",
                    "",
                    writable,
                    "/dev/shm"},
        folder_case{"a_large_acl_lets_no_one_else_write",
                    {{"dir", 0775, {}, {}, large_acl(520, nobody_may::read)}},
                    {},
                    "dir",
                    "",
                    "",
                    "/dev/shm"},
        // Folders on the way, and links.
        folder_case{"on_the_way_anyone_writes",
                    {{"open", 0777}, {"open/dir", 0755}},
                    {},
                    "open/dir",
                    "open",
                    writable},
        folder_case{"on_the_way_another_users",
                    {{"theirs", 0755, nobody}, {"theirs/dir", 01777, 0}},
                    {},
                    "theirs/dir",
                    "theirs",
                    owned},
        folder_case{"a_link_to_a_folder_under_another_users",
                    {{"theirs", 0755, nobody}, {"theirs/dir", 01777, 0}},
                    {{"link", "theirs/dir"}},
                    "link",
                    "theirs",
                    owned},
        folder_case{"a_link_that_lies_where_anyone_writes",
                    {{"open", 0777}, {"dir", 0755}},
                    {{"open/link", "dir"}},
                    "open/link",
                    "open",
                    writable},
        folder_case{"a_link_to_a_safe_folder",
                    {{"dir", 01777}, {"dir/sub", 0755}},
                    {{"link", "dir/sub"}},
                    "link/../sub",
                    "",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bannerpeek
