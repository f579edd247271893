#include "common/scratch_file.h"

#include <array>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {
namespace {

constexpr std::string_view name_letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t random_letters = 6;

}  // namespace

std::optional<std::string> scratch_file::choose_name(const std::string& dir) {
  std::string name = dir + "/bannerpeek.";
  const size_t full = name.size() + random_letters;
  while (name.size() < full) {
    std::array<unsigned char, 16> bytes;
    if (::getentropy(bytes.data(), bytes.size()) != 0) {
      warn("cannot choose a name in " + dir);
      return std::nullopt;
    }
    // Only the bytes that map evenly onto the letters: no letter is likelier.
    const unsigned limit = 256 - 256 % name_letters.size();
    // There are 62 letters, so limit is 256 - 8 = 248: bytes 248 to 255 are dropped, and the outer
    // loop draws again if 16 bytes leave the name short.
    for (unsigned char byte : bytes) {
      if (byte < limit && name.size() < full)
        name += name_letters[byte % name_letters.size()];
    }
  }
  return name;
}

std::optional<scratch_file> scratch_file::create(const std::string& path) {
  // O_EXCL: never a file or a link that is there already.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    warn("cannot create " + path);
    return std::nullopt;
  }
  return scratch_file(path, unique_fd(fd));
}

void scratch_file::leave() {
  fd_.reset();
  linked_ = false;
}

// The duty to unlink moves along with the descriptor, so destroying the moved-from object leaves
// the file alone.
scratch_file::scratch_file(scratch_file&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      linked_(std::exchange(other.linked_, false)) {}

void scratch_file::unlink() {
  if (!std::exchange(linked_, false))
    return;
  if (::unlink(path_.c_str()) != 0)
    warn("cannot remove " + path_);
}

void scratch_file::remove() {
  // Closed too: the last descriptor frees the file's storage, which is
  // done here, not as the process ends, behind the caller's wait.
  fd_.reset();
  unlink();
}

}  // namespace bannerpeek
