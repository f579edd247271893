#include "report/telnet_notices.h"

#include <string_view>

#include "probe/file_stream.h"

namespace bannerpeek {
namespace {

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// What the lines of a capture tell, read in their order. The clients write
// their notices in two orders: inetutils' and netkit's "Connected to HOST."
// comes before anything of the service's, with "Escape character is ..."
// straight after it; BusyBox's comes only as it exits, after all else.
// Either writes "Connection closed by foreign host" as its last word of the
// connection. Before a connection, telnet writes only its tries ("Trying
// ADDRESS...") and its complaints ("telnet: ...").
class capture_reading {
 public:
  void take(std::string_view line) {
    line = without_line_end(line);
    if (!connected_ && starts_with(line, "Connected to ")) {
      connected_ = true;
      escape_may_follow_ = true;
      return;
    }
    if (escape_may_follow_) {
      escape_may_follow_ = false;
      if (starts_with(line, "Escape character is "))
        return;
      notices_were_services();
    }
    // A closing notice is telnet's only where nothing of the service's
    // follows it.
    services_lines_ += closing_waits_ ? 1 : 0;
    closing_waits_ = starts_with(line, "Connection closed by foreign host");
    if (closing_waits_)
      return;
    if (!connected_ &&
        (starts_with(line, "Trying ") || starts_with(line, "telnet: "))) {
      if (starts_with(line, "telnet: "))
        complaint_ = line;
      ++notices_;
      return;
    }
    ++services_lines_;
  }

  // Where the notice of a connection is not inetutils' or netkit's, with
  // the escape character's straight after it, it came last, as BusyBox's
  // does: what came before, as BusyBox writes nothing of its own before a
  // connection that it makes, was the service's.
  void notices_were_services() {
    services_lines_ += notices_;
    notices_ = 0;
  }

  // EXITED: telnet's status, where it exited by itself.
  std::string said(unsigned seconds, std::optional<int> exited) {
    if (escape_may_follow_)
      notices_were_services();
    const std::string in_time = "its " + std::to_string(seconds) + " seconds";
    // Lines of the service's where no notice says "connected" are BusyBox's
    // connection, killed before it could note it. Where telnet exited
    // without such a notice, it never connected: every line is its own, or
    // its shell's.
    if (connected_ || (!exited && (services_lines_ > 0 || closing_waits_))) {
      if (services_lines_ > 0 || (closing_waits_ && !exited))
        return "telnet connected, but every line that came holds a word "
               "that the report leaves out";
      if (exited)
        return "telnet connected, but the service closed the connection "
               "without a word";
      return "telnet connected, but nothing came in " + in_time;
    }
    if (!exited)
      return "telnet got no answer in " + in_time;
    if (starts_with(complaint_, "telnet: "))
      return "telnet could not connect: " + reason(complaint_);
    return "telnet ended with status " + std::to_string(*exited) +
           " before it connected";
  }

 private:
  // The reason that a complaint gives: what follows its last ": ", as in
  // "telnet: Unable to connect to remote host: Connection refused" and
  // BusyBox's "telnet: can't connect to remote host (ADDRESS): REASON".
  static std::string reason(std::string_view complaint) {
    return std::string(complaint.substr(complaint.rfind(": ") + 2));
  }

  bool connected_ = false;
  bool escape_may_follow_ = false;
  bool closing_waits_ = false;
  size_t services_lines_ = 0;
  size_t notices_ = 0;     // Telnet's, before its notice of a connection.
  std::string complaint_;  // Its last complaint before any connection.
};

}  // namespace

std::string what_telnet_noticed(std::FILE* capture, unsigned seconds,
                                std::optional<int> exited) {
  capture_reading reading;
  // One line at a time: a capture may be as long as the cap.
  for_each_line(capture, [&](std::string_view line) {
    reading.take(line);
    return true;
  });
  return reading.said(seconds, exited);
}

}  // namespace bannerpeek
