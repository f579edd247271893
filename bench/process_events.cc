#include "process_events.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "failure.h"

namespace bench {
namespace {

// Tells the process connector on FD to send events from now on, or no
// more: its headers, then the one operation.
bool ask(int fd, proc_cn_mcast_op op) {
  char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof op)] = {};
  nlmsghdr header{};
  header.nlmsg_len = sizeof buf;
  header.nlmsg_type = NLMSG_DONE;
  cn_msg connector{};
  connector.id = {CN_IDX_PROC, CN_VAL_PROC};
  connector.len = sizeof op;
  std::memcpy(buf, &header, sizeof header);
  std::memcpy(buf + NLMSG_HDRLEN, &connector, sizeof connector);
  std::memcpy(buf + NLMSG_HDRLEN + sizeof connector, &op, sizeof op);
  return ::send(fd, buf, sizeof buf, 0) == static_cast<ssize_t>(sizeof buf);
}

// What a process became, while it can still be read.
std::string name_of(pid_t pid) {
  std::string name;
  std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
  return name.empty() ? "?" : name;
}

}  // namespace

process_events::process_events() {
  fd_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  sockaddr_nl at{};
  at.nl_family = AF_NETLINK;
  at.nl_groups = CN_IDX_PROC;
  at.nl_pid = 0;
  const int buffer = 4 << 20;
  if (!fd_ ||
      ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) !=
          0 ||
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer,
                   sizeof buffer) != 0)
    die("cannot listen to the kernel's process connector (it needs root)");
  if (!ask(fd_.get(), PROC_CN_MCAST_LISTEN))
    die("cannot ask the process connector for events");
}

process_events::~process_events() {
  (void)ask(fd_.get(), PROC_CN_MCAST_IGNORE);  // Closing ends it all the same.
}

void process_events::take() {
  alignas(nlmsghdr) static char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN)
      return;
    if (n < 0)
      die("lost process events");
    auto left = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      const auto* msg = static_cast<const cn_msg*>(NLMSG_DATA(h));
      proc_event e{};
      std::memcpy(&e, msg->data, std::min<size_t>(msg->len, sizeof e));
      switch (e.what) {
        case proc_event::PROC_EVENT_FORK:
          events_.push_back({process_event::kind::fork, e.timestamp_ns,
                             static_cast<pid_t>(e.event_data.fork.parent_tgid),
                             static_cast<pid_t>(e.event_data.fork.child_tgid),
                             "", 0});
          break;
        case proc_event::PROC_EVENT_EXEC: {
          const auto pid = static_cast<pid_t>(e.event_data.exec.process_tgid);
          events_.push_back({process_event::kind::exec, e.timestamp_ns, pid, 0,
                             name_of(pid), 0});
          break;
        }
        case proc_event::PROC_EVENT_EXIT:
          events_.push_back({process_event::kind::exit, e.timestamp_ns,
                             static_cast<pid_t>(e.event_data.exit.process_tgid),
                             0, "",
                             static_cast<int>(e.event_data.exit.exit_code)});
          break;
        default:
          break;
      }
    }
  }
}

std::vector<process_event> process_events::of_tree(pid_t root) const {
  std::set<pid_t> tree = {root};
  std::vector<process_event> of;
  for (const process_event& e : events_) {
    if (!tree.contains(e.pid))
      continue;
    if (e.what == process_event::kind::fork)
      tree.insert(e.child);
    of.push_back(e);
  }
  return of;
}

}  // namespace bench
