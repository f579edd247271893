#include "probe/start_probe.h"

#include "shell/quote.h"

namespace bannerpeek {

std::string telnet_command(const check_target& target) {
  return target.port ? "exec telnet -- $HOST $PORT" : "exec telnet -- $HOST";
}

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  return telnet_command(target) + " &>" + shell_quote(capture_path);
}

std::optional<pid_t> start_probe(const check_target& target,
                                 keeper_handle& keeper,
                                 const scratch_files& files) {
  return keeper.start_telnet(probe_command(target, files.capture.path()));
}

}  // namespace bannerpeek
