/*
 * Collects the kernel's records of ended processes over a generic netlink socket and sorts them
 * into process trees by parent id. The constructor switches delay accounting on, asks for the id
 * of the TASKSTATS family and registers for the CPUs this process may use; from then on, records
 * queue in the socket. take() moves them into ended_, and waiting, counting and forgetting all go
 * through it, so the queue is emptied before ended_ is split or cleared.
 */
#include "task_exits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include <new>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/process_end.h"
#include "failure.h"

namespace bench {
namespace {

constexpr size_t aligned(size_t n) { return NLA_ALIGN(n); }

// Whom a request goes to, and what it asks.
struct request_kind {
  std::uint16_t family;
  std::uint8_t command;
};

// One generic netlink request: its headers, then attributes.
class request {
 public:
  // The message length stays zero here, as attributes are still to come; send() fills it in,
  // through a pointer of its own, since appending may move bytes_.
  explicit request(request_kind kind) {
    const auto [family, command] = kind;
    bytes_.resize(NLMSG_HDRLEN + GENL_HDRLEN);
    auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data());
    header->nlmsg_type = family;
    header->nlmsg_flags = NLM_F_REQUEST;
    auto* genl = reinterpret_cast<genlmsghdr*>(bytes_.data() + NLMSG_HDRLEN);
    genl->cmd = command;
    genl->version = 1;
  }

  void add(int type, std::string_view value) {
    const nlattr attr = {static_cast<std::uint16_t>(NLA_HDRLEN + value.size()),
                         static_cast<std::uint16_t>(type)};
    bytes_.append(reinterpret_cast<const char*>(&attr), sizeof attr);
    bytes_.append(value);
    // The padding is not part of nla_len: a value of 10 bytes gives a length of 14 but takes up
    // 16, so that the next attribute starts on a multiple of 4.
    bytes_.resize(aligned(bytes_.size()));
  }

  void send(int fd) {
    if (!send(fd, std::nothrow))
      die("cannot ask the kernel for task statistics");
  }

  // Tells of a failure instead of stopping the bench, for the destructor's sake.
  bool send(int fd, std::nothrow_t /*unused*/) {
    reinterpret_cast<nlmsghdr*>(bytes_.data())->nlmsg_len =
        static_cast<std::uint32_t>(bytes_.size());
    return ::send(fd, bytes_.data(), bytes_.size(), 0) >= 0;
  }

 private:
  std::string bytes_;
};

// Calls EACH with the type and the value of every attribute in BYTES.
template <typename F>
void for_each_attribute(std::string_view bytes, F each) {
  while (bytes.size() >= NLA_HDRLEN) {
    nlattr attr;
    std::memcpy(&attr, bytes.data(), sizeof attr);
    // A length below the header's could keep the loop from advancing, and one beyond the bytes
    // left would read past them: the walk ends at either.
    if (attr.nla_len < NLA_HDRLEN || attr.nla_len > bytes.size())
      return;
    each(attr.nla_type & NLA_TYPE_MASK,
         bytes.substr(NLA_HDRLEN, attr.nla_len - NLA_HDRLEN));
    // The last attribute may come without its padding: with 14 bytes left and a length of 14, the
    // step of 16 is cut to 14.
    bytes.remove_prefix(std::min(bytes.size(), aligned(attr.nla_len)));
  }
}

// The attributes of the generic netlink message at the start of BYTES.
std::string_view attributes_of(std::string_view message) {
  // A message shorter than its headers gives an empty view, where substr would otherwise throw.
  return message.substr(std::min(message.size(), NLMSG_HDRLEN + GENL_HDRLEN));
}

// The CPUs that this process may use, as "0,2,3": where a process of the
// bench can end.
std::string cpu_list() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Without a readable mask, every configured CPU is named: four of them give "0-3".
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return "0-" + std::to_string(::get_nprocs_conf() - 1);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set))
      continue;
    if (!list.empty())
      list += ',';
    list += std::to_string(cpu);
  }
  return list;
}

// Where the kernel is told to keep each task's scheduling figures, of which
// its exact run time is one: without them, taskstats(4) has only the user
// and system times that the timer tick samples, a few milliseconds apart.
constexpr const char* delay_accounting = "/proc/sys/kernel/task_delayacct";

// Empty where the setting cannot be read, which the destructor below takes as nothing to put back.
std::string read_setting() {
  std::string value;
  if (std::FILE* file = std::fopen(delay_accounting, "r")) {
    char buf[16] = {};
    if (std::fgets(buf, sizeof buf, file) != nullptr)
      value = buf;
    (void)std::fclose(file);  // Only read from: nothing is lost.
  }
  return value;
}

bool write_setting(const std::string& value) {
  std::FILE* file = std::fopen(delay_accounting, "w");
  const bool written = file != nullptr && std::fputs(value.c_str(), file) >= 0;
  // The text is buffered until fclose, so a refusal by the kernel may show only there. The file is
  // closed even where fputs failed.
  return (file == nullptr || std::fclose(file) == 0) && written;
}

}  // namespace

delay_accounting_on::delay_accounting_on() : was_(read_setting()) {
  if (!write_setting("1"))
    die(std::string("cannot write ") + delay_accounting +
        " (the bench needs root, for the kernel's task statistics)");
}

delay_accounting_on::~delay_accounting_on() {
  if (!was_.empty() && !write_setting(was_))
    (void)std::fprintf(stderr, "bench: cannot put back %s: %s\n",
                       delay_accounting,
                       std::strerror(errno));  // Nowhere else.
}

task_exits::task_exits() {
  fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
  // 4 MiB: records wait here between calls of take(), and an overflow loses some, which recv then
  // reports as an error.
  const int buffer = 4 << 20;
  if (!fd_ || ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer,
                           sizeof buffer) != 0)
    die("cannot listen for the ends of processes");
  // The kernel hands out family ids as it runs, so the name is looked up through the controller,
  // whose own id is fixed.
  request family({.family = GENL_ID_CTRL, .command = CTRL_CMD_GETFAMILY});
  // The length is given so that the ending NUL is sent too: nine letters and it make 10.
  family.add(CTRL_ATTR_FAMILY_NAME, std::string_view("TASKSTATS\0", 10));
  family.send(fd_.get());
  char reply[8192];
  const ssize_t n = ::recv(fd_.get(), reply, sizeof reply, 0);
  if (n < 0)
    die("cannot find the kernel's task statistics");
  for_each_attribute(
      attributes_of({reply, static_cast<size_t>(n)}),
      [this](int type, std::string_view value) {
        if (type == CTRL_ATTR_FAMILY_ID && value.size() >= 2)
          family_ = *reinterpret_cast<const std::uint16_t*>(value.data());
      });
  // An unknown name is answered with an error message, which recv reads without failing, so errno
  // is set by hand.
  if (family_ == 0) {
    errno = ENOENT;
    die("the kernel keeps no task statistics");
  }
  request listen({.family = family_, .command = TASKSTATS_CMD_GET});
  const std::string cpus = cpu_list();
  listen.add(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
             {cpus.c_str(), cpus.size() + 1});
  listen.send(fd_.get());
}

// The members outlive this body: fd_ is still open for the request, and accounting_, declared
// first, is destroyed last.
task_exits::~task_exits() {
  request stop({.family = family_, .command = TASKSTATS_CMD_GET});
  const std::string cpus = cpu_list();
  stop.add(TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
           {cpus.c_str(), cpus.size() + 1});
  stop.send(fd_.get(), std::nothrow);
}

int task_exits::wait_for(pid_t pid, const std::function<void()>& meanwhile) {
  const bannerpeek::unique_fd end = bannerpeek::end_of(pid);
  if (!end)
    die("cannot watch the sandbox");
  int status = 0;
  for (;;) {
    pollfd watched[] = {{end.get(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    // After EINTR no revents are set, so the loop goes round again without waiting for the child.
    if (::poll(watched, 2, meanwhile ? 50 : -1) < 0 && errno != EINTR)
      die("poll");
    stop_if_signalled();
    take();
    if (meanwhile)
      meanwhile();
    if (watched[0].revents != 0 && ::waitpid(pid, &status, 0) == pid)
      break;
  }
  take();  // Its own end came before it could be waited for.
  return status;
}

// Walks down from PID by parent ids: with 20 ended under 10, and 30 under 20, asking for 10 finds
// 20 and then 30. Records outside the tree stay in ended_, in their order, for a later call.
std::vector<task_exits::ended> task_exits::take_tree(pid_t pid) {
  take();
  // By their places in ended_.
  std::multimap<pid_t, size_t> below;
  std::vector<bool> counted(ended_.size());
  std::vector<pid_t> tree = {pid};
  for (size_t i = 0; i < ended_.size(); ++i) {
    below.emplace(ended_[i].parent, i);
    // The walk marks only children, so PID's own record is marked here.
    counted[i] = ended_[i].pid == pid;
  }
  while (!tree.empty()) {
    const pid_t parent = tree.back();
    tree.pop_back();
    const auto [first, last] = below.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      counted[it->second] = true;
      // An id used again in the tree names its own processes once.
      if (ended_[it->second].pid != parent)
        tree.push_back(ended_[it->second].pid);
    }
  }
  // Each is counted once: the tree's go now.
  std::vector<ended> tree_ended;
  std::vector<ended> left;
  for (size_t i = 0; i < ended_.size(); ++i)
    (counted[i] ? tree_ended : left).push_back(std::move(ended_[i]));
  ended_ = std::move(left);
  return tree_ended;
}

void task_exits::forget() {
  // Records still queued in the socket would otherwise turn up in the next count.
  take();
  ended_.clear();
}

// Takes what has come, without waiting.
void task_exits::take() {
  // Static, and so shared by all instances: take() must not run in two threads at once.
  static char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN)
      return;
    if (n < 0)
      die("lost the ends of processes (a machine that busy needs a larger "
          "net.core.rmem_max)");
    const std::string_view message(buf, static_cast<size_t>(n));
    for_each_attribute(attributes_of(message), [&](int type,
                                                   std::string_view value) {
      // The figures of a single task are nested in this type, beside its id; totals for a thread
      // group come under another and are passed over.
      if (type != TASKSTATS_TYPE_AGGR_PID)
        return;
      for_each_attribute(value, [&](int inner, std::string_view stats) {
        taskstats ts = {};
        if (inner != TASKSTATS_TYPE_STATS)
          return;
        // The kernel's struct may be shorter or longer than this one: fields it lacks stay zero,
        // and extra ones are dropped.
        std::memcpy(&ts, stats.data(), std::min(stats.size(), sizeof ts));
        // Nanoseconds become milliseconds: 2,500,000 gives 2.5. The name is measured with a bound,
        // in case it fills its array without a NUL.
        ended_.push_back(
            {static_cast<pid_t>(ts.ac_pid), static_cast<pid_t>(ts.ac_ppid),
             std::string(ts.ac_comm, strnlen(ts.ac_comm, sizeof ts.ac_comm)),
             static_cast<double>(ts.cpu_run_virtual_total) / 1e6});
      });
    });
  }
}

}  // namespace bench
