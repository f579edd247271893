#include "probe/file_stream.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {
namespace {

// The buffer that getline(3) grows as it needs.
struct line_buffer {
  line_buffer() = default;
  line_buffer(const line_buffer&) = delete;
  line_buffer& operator=(const line_buffer&) = delete;
  ~line_buffer() { std::free(data); }

  char* data = nullptr;
  size_t size = 0;
};

}  // namespace

file_stream open_for_reading(int fd, const std::string& path) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = own < 0 ? nullptr : ::fdopen(own, "r");
  if (stream == nullptr) {
    warn("cannot read " + path);
    if (own >= 0)
      (void)::close(own);  // Never used.
    return nullptr;
  }
  std::rewind(stream);
  return file_stream(stream);
}

void for_each_line(std::FILE* stream,
                   const std::function<bool(std::string_view)>& each) {
  line_buffer buf;
  for (ssize_t n; (n = ::getline(&buf.data, &buf.size, stream)) > 0;) {
    if (!each(std::string_view(buf.data, static_cast<size_t>(n))))
      return;
  }
}

}  // namespace bannerpeek
