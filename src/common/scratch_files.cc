#include "common/scratch_files.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {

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

}  // namespace bannerpeek
