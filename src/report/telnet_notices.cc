#include "report/telnet_notices.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "common/file_stream.h"

namespace bannerpeek {
namespace {

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

// The reason in a line where telnet says that it could not connect, as
// the clients put it ("telnet: Unable to connect to remote host: REASON",
// BusyBox's "telnet: can't connect to remote host (ADDRESS): REASON"), or
// nothing.
std::optional<std::string> why_not_connected(std::string_view line) {
  const std::string lowered = lower(line);
  if (lowered.find("connect to remote host") == std::string::npos)
    return std::nullopt;
  const size_t colon = line.rfind(": ");
  std::string reason(
      line.substr(colon == std::string_view::npos ? line.size() : colon + 2));
  while (!reason.empty() &&
         std::isspace(static_cast<unsigned char>(reason.back())) != 0)
    reason.pop_back();
  return reason;
}

}  // namespace

std::string what_telnet_noticed(std::FILE* capture, unsigned seconds) {
  const std::string in_time = "its " + std::to_string(seconds) + " seconds";
  bool connected = false;
  std::optional<std::string> reason;
  for_each_line(capture, [&](std::string_view line) {
    reason = why_not_connected(line);
    connected = connected || lower(line).find("connected to ") == 0;
    return !reason;
  });
  if (reason)
    return "telnet could not connect" + (reason->empty() ? "" : ": " + *reason);
  if (connected)
    return "telnet connected, but nothing came in " + in_time;
  // Telnet, killed while it still tries, loses what it had yet to write of
  // its own; and BusyBox's notes no connection into a file.
  return "telnet got no answer in " + in_time;
}

}  // namespace bannerpeek
