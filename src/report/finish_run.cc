#include "report/finish_run.h"

#include "common/interruption.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

constexpr unsigned pause_seconds = 5;

}  // namespace

int finish_run(scratch_files& files, probe_process& probe) {
  files.pids.remove();
  files.capture.remove();
  files.pid_stream.reset();
  probe.dismiss();
  pause_unless_interrupted(pause_seconds);
  return run_shell("reset");
}

}  // namespace bannerpeek
