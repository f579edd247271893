#include "probe/start_probe.h"

#include "shell/quote.h"

namespace bannerpeek {

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  std::string line =
      target.port ? "exec telnet -- $HOST $PORT" : "exec telnet -- $HOST";
  return line + " &>" + shell_quote(capture_path);
}

bool start_probe(const check_target& target, keeper& keeper) {
  return keeper.start_shell(probe_command(target, keeper.capture_path()))
      .has_value();
}

}  // namespace bannerpeek
