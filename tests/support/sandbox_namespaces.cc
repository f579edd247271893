#include "sandbox_namespaces.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "sandbox_system.h"

namespace sandbox {

namespace {

// Whether the sandbox made a user namespace, not being root.
bool in_user_namespace = false;

}  // namespace

void unshare_namespaces(const options& opts) {
  int namespaces = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS;
  if (opts.no_network)
    namespaces |= CLONE_NEWNET;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0)
    namespaces |= CLONE_NEWUSER;
  if (::unshare(namespaces) != 0)
    die("cannot make namespaces");
  if (uid != 0) {
    in_user_namespace = true;
    // Root inside, the user outside: what the run creates is the user's.
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
  }
  // Telnet looks its own host name up as it starts: under this one, it
  // finds it in /etc/hosts, and asks no name server.
  const std::string_view name = "localhost";
  if (::sethostname(name.data(), name.size()) != 0)
    die("cannot name the host");
}

namespace {

// The mount points that this process can see, from /proc/self/mountinfo.
std::vector<std::string> visible_mount_points() {
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    std::istringstream fields(line);
    std::string skipped;
    std::string point;
    if (fields >> skipped >> skipped >> skipped >> skipped >> point)
      points.push_back(point);
  }
  return points;
}

// Whether a mount made here is seen outside: whether the mount that holds
// / shares its mounts with the namespace the sandbox came from.
bool mounts_leak_out(pid_t outside) {
  char dir[] = "/tmp/sandbox-mount.XXXXXX";
  if (::mkdtemp(dir) == nullptr)
    die("cannot make a folder in /tmp");
  if (::mount("tmpfs", dir, "tmpfs", 0, "size=4k") != 0)
    die("cannot mount a tmpfs");
  std::ifstream info("/proc/" + std::to_string(outside) + "/mountinfo");
  bool seen = false;
  for (std::string line; std::getline(info, line);)
    seen = seen || line.find(std::string(" ") + dir + " ") != std::string::npos;
  ::umount(dir);
  ::rmdir(dir);
  return seen;
}

void make_mounts_private(pid_t outside) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    return;
  if (errno != EINVAL)
    die("cannot make / private");
  // In a chroot, / is no mount point, and the mount that holds it lies
  // outside: only the mounts that can be seen are made private. The rest
  // is safe only where that mount shares nothing with the outside.
  for (const std::string& point : visible_mount_points())
    ::mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr);
  if (mounts_leak_out(outside)) {
    errno = EINVAL;
    die("/ is no mount point, and the mount that holds it is shared: bind "
        "the root onto itself first");
  }
}

constexpr uid_t nobody = 65534;

// Mode 0755, and an ACL entry that lets NOBODY write all the same, after
// EXTRA entries for users that may only read.
void let_another_user_write(const std::string& dir, std::uint32_t extra = 0) {
  struct entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const std::uint32_t none = 0xffffffff;
  const entry entries[] = {{0x01, 7, none},  // The owner.
                           {0x02, 7, nobody},
                           {0x04, 5, none},   // The owning group.
                           {0x10, 7, none},   // The mask.
                           {0x20, 5, none}};  // Others.
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries[0]);
  for (std::uint32_t id = 2000; id < 2000 + extra; ++id) {
    const entry reader = {0x02, 5, id};
    acl.append(reinterpret_cast<const char*>(&reader), sizeof reader);
  }
  acl.append(reinterpret_cast<const char*>(entries + 1),
             sizeof entries - sizeof entries[0]);
  if (::chmod(dir.c_str(), 0755) != 0 ||
      ::setxattr(dir.c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                 0) != 0)
    die("cannot let another user write to " + dir);
}

// Room for files, none for what they hold: a page that a file of no name
// takes, held open by init for the whole run.
void mount_vartmp_without_room() {
  const std::string page(4096, 'x');
  if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777,size=4k") != 0)
    die("cannot mount a small /var/tmp");
  const int filler = ::open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (filler < 0 || ::write(filler, page.data(), page.size()) !=
                        static_cast<ssize_t>(page.size()))
    die("cannot fill /var/tmp");
}

// A link to a sticky folder of root's, in a folder of another user's, who
// may put another in its place.
void link_vartmp_under_another_users() {
  if (::mount("tmpfs", "/var", "tmpfs", 0, "mode=755") != 0 ||
      ::mkdir("/var/theirs", 0755) != 0 ||
      ::chown("/var/theirs", nobody, -1) != 0 ||
      ::mkdir("/var/theirs/tmp", 0755) != 0 ||
      ::chmod("/var/theirs/tmp", 01777) != 0 ||
      ::symlink("theirs/tmp", "/var/tmp") != 0)
    die("cannot link /var/tmp to a folder under another user's");
}

// A /var/tmp of a mount of its own, or in a /var of its own, as MODE asks:
// false where MODE asks for none.
bool mount_own_vartmp(const std::string& mode) {
  if (mode == "missing") {
    if (::mount("tmpfs", "/var", "tmpfs", 0, "mode=755") != 0)
      die("cannot hide /var");
  } else if (mode == "full") {
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777,nr_inodes=1") != 0)
      die("cannot mount a full /var/tmp");
  } else if (mode == "noroom") {
    mount_vartmp_without_room();
  } else if (mode == "linked") {
    link_vartmp_under_another_users();
  } else if (mode == "largeacl") {
    // An ACL larger than a page: tmpfs keeps it.
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=755") != 0)
      die("cannot mount a tmpfs on /var/tmp");
    let_another_user_write("/var/tmp", 520);
  } else {
    return false;
  }
  return true;
}

void mount_vartmp(const options& opts) {
  const std::string& mode = opts.vartmp_mode;
  if (mount_own_vartmp(mode))
    return;
  // As a /var/tmp that anyone may write to and rename in; that another
  // user owns, and may rename and unlink in, sticky as it is; or that an
  // ACL lets another user write to.
  if (mode == "unsticky" && ::chmod(opts.vartmp.c_str(), 0777) != 0)
    die("cannot change the mode of " + opts.vartmp);
  if (mode == "foreign" && ::chown(opts.vartmp.c_str(), nobody, -1) != 0)
    die("cannot give " + opts.vartmp + " away");
  if (mode == "acl")
    let_another_user_write(opts.vartmp);
  if (::mount(opts.vartmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) != 0)
    die("cannot mount " + opts.vartmp + " on /var/tmp");
  if (mode == "readonly" &&
      ::mount(nullptr, "/var/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr) != 0)
    die("cannot make /var/tmp read-only");
}

void mount_proc(const std::string& at) {
  if (::mount("proc", at.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
    die("cannot mount " + at);
}

// In a user namespace, what the machine's root owns is nobody's: the run
// would take / and /var for another user's. A root of the sandbox's own
// holds all of the machine's but for those two, which are its own, and a
// /proc of its own, mounted while the machine's still shows.
class root_of_its_own {
 public:
  root_of_its_own() {
    if (::mkdtemp(path_.data()) == nullptr)
      die("cannot make a folder in /tmp");
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "mode=755") != 0)
      die("cannot mount a tmpfs");
    take_entries_of("/", {"var", "proc"});
    take_entries_of("/var", {"tmp"});
    mount_proc(path_ + "/proc");
  }

  // Makes it the root, in the same working folder.
  void enter() const {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr)
      die("cannot tell the working folder");
    cwd.resize(std::strlen(cwd.c_str()));
    if (::chdir(path_.c_str()) != 0 ||
        ::syscall(SYS_pivot_root, ".", ".") != 0 ||
        ::umount2(".", MNT_DETACH) != 0 || ::chdir(cwd.c_str()) != 0)
      die("cannot enter a root of its own");
    // The folder that it was made on is left to nobody: /tmp came with a
    // copy of the mount on it, which goes first.
    (void)::umount2(path_.c_str(), MNT_DETACH);  // None, where none came.
    if (::rmdir(path_.c_str()) != 0)
      die("cannot remove " + path_);
  }

 private:
  // What FOLDER holds, by the same names: links as they stand, and a bind
  // mount of everything else, but for what SKIPPED names, which gets an
  // empty entry.
  void take_entries_of(const std::string& folder,
                       const std::vector<std::string>& skipped) const {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
      die("cannot read " + folder);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        take((folder == "/" ? "" : folder) + "/" + name,
             std::find(skipped.begin(), skipped.end(), name) == skipped.end());
    }
    ::closedir(dir);
  }

  void take(const std::string& from, bool bound) const {
    const std::string to = path_ + from;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
      return;  // Gone meanwhile.
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (::symlink(target.c_str(), to.c_str()) != 0)
        die("cannot link " + to);
      return;
    }
    if (S_ISDIR(st.st_mode)
            ? ::mkdir(to.c_str(), 0755) != 0
            : ::close(::open(to.c_str(), O_CREAT | O_WRONLY, 0644)) != 0)
      die("cannot make " + to);
    if (bound && ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC,
                         nullptr) != 0)
      die("cannot bind " + from);
  }

  std::string path_ = "/tmp/sandbox-root.XXXXXX";
};

}  // namespace

void set_up_mounts(const options& opts, pid_t outside) {
  make_mounts_private(outside);
  if (in_user_namespace)
    root_of_its_own().enter();
  else
    mount_proc("/proc");
  mount_vartmp(opts);
  if (!opts.chdir.empty() && ::chdir(opts.chdir.c_str()) != 0)
    die("cannot enter " + opts.chdir);
}

}  // namespace sandbox
