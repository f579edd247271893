/*
 * Reads /proc afresh at each call to list processes and measure them, and collects init's ended
 * children. The listing in live_processes is the base that left_by filters by id. A process can
 * end between any two reads, so one whose entry has gone is skipped or measured as 0.
 */
#include "sandbox_processes.h"

#include <fstream>
#include <sstream>

#include <dirent.h>
#include <sys/wait.h>

#include "sandbox_system.h"

namespace sandbox {

std::vector<process> live_processes() {
  std::vector<process> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    die("cannot open /proc");
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('(');
    // The name may itself hold spaces and parentheses, so it runs to the last ')': "12 (a) b) S 1
    // 12" gives the name "a) b", state S, parent 1 and group 12.
    const size_t close = line.rfind(')');
    // A process that ended after readdir named it leaves an empty line, and is passed over here.
    if (open == std::string::npos || close == std::string::npos)
      continue;
    char state = 0;
    int parent = 0;
    int group = 0;
    std::istringstream(line.substr(close + 1)) >> state >> parent >> group;
    if (state == 'Z')
      continue;
    found.push_back({std::stoi(name), parent, group,
                     line.substr(open + 1, close - open - 1), state == 'T'});
  }
  ::closedir(proc);
  return found;
}

std::vector<process> left_by(pid_t program) {
  std::vector<process> left;
  for (const process& p : live_processes())
    if (p.pid > program)
      left.push_back(p);
  return left;
}

long cpu_time_ns(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long ns = 0;
  schedstat >> ns;
  return ns;
}

long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // A process without this line, such as a zombie, gives 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

pid_t collect_ended(int& status, std::string& comm) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its name can still be read from /proc before waitpid
    // collects it. With WNOHANG and no child ended, si_pid keeps the 0 it was given.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
      return 0;
    const pid_t pid = info.si_pid;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    // A SIGCHLD handler (the shell's, which takes its job as it ends) may
    // have collected it meanwhile, with the status that is then its own.
    if (::waitpid(pid, &status, 0) == pid)
      return pid;
  }
}

}  // namespace sandbox
