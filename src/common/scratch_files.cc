#include "common/scratch_files.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {

namespace {

// The entries of a POSIX access ACL as the kernel stores it in the
// "system.posix_acl_access" attribute: a version word, then a tag, the
// permissions and an id for each entry.
constexpr std::uint32_t acl_version = 2;
constexpr std::uint16_t acl_user = 0x02, acl_group_obj = 0x04, acl_group = 0x08,
                        acl_mask = 0x10;
constexpr std::uint16_t acl_write = 0x02;

struct acl_entry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};

// Whether DIR's access ACL lets a user other than its owner and root write
// to it: a named user, a named group other than root's, or the owning group
// when it is not root's, with write in its entry and in the mask; nothing
// when DIR has no ACL, only its mode.
std::optional<bool> acl_lets_others_write(const std::string& dir,
                                          const struct stat& st) {
  std::array<char, 4096> bytes;
  const ssize_t n = ::getxattr(dir.c_str(), "system.posix_acl_access",
                               bytes.data(), bytes.size());
  std::uint32_t version = 0;
  if (n < static_cast<ssize_t>(sizeof version))
    return std::nullopt;  // None, or none that this system keeps.
  std::memcpy(&version, bytes.data(), sizeof version);
  std::vector<acl_entry> entries((static_cast<size_t>(n) - sizeof version) /
                                 sizeof(acl_entry));
  std::memcpy(entries.data(), bytes.data() + sizeof version,
              entries.size() * sizeof(acl_entry));
  bool mask_writes = true;
  bool others_write = false;
  for (const acl_entry& entry : entries) {
    const bool writes = (entry.perm & acl_write) != 0;
    if (entry.tag == acl_mask)
      mask_writes = writes;
    else if ((entry.tag == acl_user && entry.id != st.st_uid &&
              entry.id != 0) ||
             (entry.tag == acl_group && entry.id != 0) ||
             (entry.tag == acl_group_obj && st.st_gid != 0))
      others_write = others_write || writes;
  }
  // A version this code does not know is taken at its worst.
  return version != acl_version || (others_write && mask_writes);
}

bool refuse(const std::string& dir, const char* reason) {
  warnx(dir + " " + reason + ": refusing to use it");
  return false;
}

}  // namespace

bool scratch_dir_is_safe(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return true;
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return refuse(dir, "is owned by another user");
  if ((st.st_mode & S_ISVTX) != 0)
    return true;
  // The group's bits of the mode are the ACL's mask where there is one.
  const bool others_write = (st.st_mode & S_IWOTH) != 0 ||
                            acl_lets_others_write(dir, st).value_or(
                                (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (others_write)
    return refuse(dir, "is writable by others and not sticky");
  return true;
}

std::optional<scratch_names> scratch_names::choose(const std::string& dir) {
  std::optional<std::string> capture = scratch_file::choose_name(dir);
  std::optional<std::string> pid_file = scratch_file::choose_name(dir);
  if (!capture || !pid_file)
    return std::nullopt;
  return scratch_names{std::move(*capture), std::move(*pid_file)};
}

void scratch_names::unlink_both() const {
  (void)::unlink(pid_file.c_str());
  (void)::unlink(capture.c_str());
}

std::optional<scratch_files> scratch_files::create(const scratch_names& names) {
  std::optional<scratch_file> capture = scratch_file::create(names.capture);
  if (!capture)
    return std::nullopt;
  std::optional<scratch_file> pid_file = scratch_file::create(names.pid_file);
  if (!pid_file)
    return std::nullopt;  // The capture file goes with *capture.
  return scratch_files{std::move(*capture), std::move(*pid_file)};
}

capture_limits capture_limits::now() {
  rlimit size{};
  if (::getrlimit(RLIMIT_FSIZE, &size) != 0)
    size = {RLIM_INFINITY, RLIM_INFINITY};
  const auto within = [](rlim_t limit, off_t most) {
    return limit == RLIM_INFINITY || limit > static_cast<rlim_t>(most)
               ? most
               : static_cast<off_t>(limit);
  };
  const off_t kept = within(size.rlim_cur, capture_limit);
  return {kept, within(size.rlim_max, kept + 1)};
}

bool scratch_files::cut_capture(const capture_limits& limits) const {
  struct stat st;
  if (::fstat(capture.fd(), &st) != 0 || st.st_size < limits.kept)
    return false;
  if (st.st_size == limits.kept)
    return limits.telnet == limits.kept;
  // Telnet and all it started are gone: nothing writes the file any more.
  if (::ftruncate(capture.fd(), limits.kept) != 0)
    warn("cannot cut " + capture.path());
  return true;
}

int scratch_files::capture_room(const capture_limits& limits) const {
  struct stat st;
  // A byte beyond what is kept would meet the limit on the size of files.
  if (::fstat(capture.fd(), &st) != 0 || st.st_size >= limits.kept)
    return 0;
  if (::pwrite(capture.fd(), "", 1, st.st_size) == 1) {
    if (::ftruncate(capture.fd(), st.st_size) != 0)
      warn("cannot cut " + capture.path());
    return 0;
  }
  return errno;
}

}  // namespace bannerpeek
