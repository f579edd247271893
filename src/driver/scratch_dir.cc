#include "driver/scratch_dir.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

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

// The access ACL of FOLDER, whole, as the kernel keeps it in the
// "system.posix_acl_access" attribute; empty where it has none, or its file
// system keeps none; nothing (and a message) where it cannot be read.
std::optional<std::string> access_acl(const std::string& folder) {
  const char* name = "system.posix_acl_access";
  for (;;) {
    const ssize_t size = ::lgetxattr(folder.c_str(), name, nullptr, 0);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    const ssize_t n = size < 0 ? size
                               : ::lgetxattr(folder.c_str(), name, bytes.data(),
                                             bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<size_t>(n));
      return bytes;
    }
    if (errno == ENODATA || errno == ENOTSUP)
      return std::string();
    if (errno != ERANGE) {  // ERANGE: it grew meanwhile; read it again.
      warn("cannot read the ACL of " + folder);
      return std::nullopt;
    }
  }
}

// Whether ACL, that of a folder ST, lets a user other than its owner and
// root write to it: a named user, a named group other than root's, or the
// owning group when it is not root's, with write in its entry and in the
// mask; nothing when it is empty, and the mode says it all.
std::optional<bool> acl_lets_others_write(const std::string& acl,
                                          const struct stat& st) {
  std::uint32_t version = 0;
  if (acl.size() < sizeof version)
    return std::nullopt;
  std::memcpy(&version, acl.data(), sizeof version);
  std::vector<acl_entry> entries((acl.size() - sizeof version) /
                                 sizeof(acl_entry));
  std::memcpy(entries.data(), acl.data() + sizeof version,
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

// Refuses DIR, where FOLDER, on the way to it or DIR itself, is as REASON
// says.
bool refuse(const std::string& dir, const std::string& folder,
            const char* reason) {
  std::string message = dir;
  if (folder != dir)
    message.append(": ").append(folder);
  warnx(message.append(" ").append(reason).append(": refusing to use it"));
  return false;
}

// Whether no one but root and this user may change the entries of FOLDER,
// on the way to DIR or DIR itself, whose status is ST: whether it is owned
// by one of them, and is sticky or only they may write to it (its group
// too, when that is root's; ACL entries count).
bool only_ours(const std::string& dir, const std::string& folder,
               const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return refuse(dir, folder, "is owned by another user");
  if ((st.st_mode & S_ISVTX) != 0)
    return true;
  const std::optional<std::string> acl = access_acl(folder);
  if (!acl)
    return false;
  // The group's bits of the mode are the ACL's mask where there is one.
  const bool others_write = (st.st_mode & S_IWOTH) != 0 ||
                            acl_lets_others_write(*acl, st).value_or(
                                (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (others_write)
    return refuse(dir, folder, "is writable by others and not sticky");
  return true;
}

// The names of PATH's components, the last first.
std::vector<std::string> components_last_first(const std::string& path) {
  std::vector<std::string> names;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin)
      names.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos)
      break;
    end = slash;
  }
  return names;
}

std::string parent_of(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/"
                                                  : folder.substr(0, slash);
}

// Links followed on the way at most, as the kernel's own limit.
constexpr int most_links = 40;

// A path, resolved as the kernel resolves it, one name at a time: each
// folder is looked at as the walk comes to it, and a link is read where it
// lies, in a folder found safe, and what it names walked in its turn.
class path_walk {
 public:
  explicit path_walk(const std::string& dir)
      : dir_(dir), left_(components_last_first(dir)) {}

  // Whether every folder on the way is safe; false, and a message, where
  // one is not.
  bool safe() {
    struct stat st;
    if (::lstat(folder_.c_str(), &st) != 0 || !only_ours(dir_, folder_, st))
      return false;
    while (!left_.empty()) {
      const std::string name = std::move(left_.back());
      left_.pop_back();
      if (const std::optional<bool> verdict = take(name))
        return *verdict;
    }
    return true;
  }

 private:
  // Walks on to NAME: a verdict, where the walk ends there.
  std::optional<bool> take(const std::string& name) {
    if (name == ".")
      return std::nullopt;
    if (name == "..") {
      folder_ = parent_of(folder_);
      return std::nullopt;
    }
    std::string next = folder_ == "/" ? std::string() : folder_;
    next.append("/").append(name);
    struct stat st;
    // What cannot be walked is left for the files' creation to report.
    if (::lstat(next.c_str(), &st) != 0)
      return true;
    if (S_ISLNK(st.st_mode))
      return follow(next);
    if (!S_ISDIR(st.st_mode))
      return true;
    if (!only_ours(dir_, next, st))
      return false;
    folder_ = std::move(next);
    return std::nullopt;
  }

  // Walks what LINK names, from where it lies or from "/".
  std::optional<bool> follow(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) == target.size() ||
        ++links_ > most_links)
      return true;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/')
      folder_.erase(1);  // Back to "/".
    for (std::string& part : components_last_first(target))
      left_.push_back(std::move(part));
    return std::nullopt;
  }

  const std::string& dir_;
  std::vector<std::string> left_;  // The names yet to walk, the last first.
  std::string folder_ = "/";       // Where the walk has come to.
  int links_ = 0;
};

}  // namespace

bool scratch_dir_is_safe(const std::string& dir) {
  return path_walk(dir).safe();
}

}  // namespace bannerpeek
