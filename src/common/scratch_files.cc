#include "common/scratch_files.h"

namespace bannerpeek {

std::optional<scratch_files> scratch_files::create(const std::string& dir) {
  std::optional<scratch_file> capture = scratch_file::create(dir);
  if (!capture)
    return std::nullopt;
  std::optional<scratch_file> pids = scratch_file::create(dir);
  if (!pids)
    return std::nullopt;  // The capture file goes with *capture.
  return scratch_files{std::move(*capture), std::move(*pids)};
}

}  // namespace bannerpeek
