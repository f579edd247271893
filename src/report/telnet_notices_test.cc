#include "report/telnet_notices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace bannerpeek {
namespace {

std::string noticed(const std::string& capture, std::optional<int> exited) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(),
                                                             std::fclose);
  EXPECT_TRUE(file);
  (void)std::fwrite(capture.data(), 1, capture.size(), file.get());
  std::rewind(file.get());
  return what_telnet_noticed(file.get(), 3, exited);
}

constexpr const char* refused = "telnet could not connect: Connection refused";
constexpr const char* closed =
    "telnet connected, but the service closed the connection without a word";
constexpr const char* silent =
    "telnet connected, but nothing came in its 3 seconds";
constexpr const char* dropped =
    "telnet connected, but every line that came holds a word that the report "
    "leaves out";
constexpr const char* unanswered = "telnet got no answer in its 3 seconds";

// The captures as each client writes them (inetutils' and netkit's notices
// of a connection first, BusyBox's as it exits, after all else), and as a
// service writes into them: only telnet's own notices, in their places, may
// say that it could not connect, and why.
TEST(telnet_notices, TellWhatTelnetItselfSaid) {
  const std::string connected =
      "Trying 127.0.0.1...\nConnected to 127.0.0.1.\n"
      "Escape character is '^]'.\n";
  const std::string forged =
      "x connect to remote host: \x1b]2;PWNED\x07\x1b[c\r\n";
  struct {
    const char* name;
    std::string capture;
    std::optional<int> exited;
    std::string said;
  } cases[] = {
      {"refused, inetutils",
       "telnet: Unable to connect to remote host: Connection refused\n"
       "Trying 127.0.0.1...\n",
       1, refused},
      {"refused, BusyBox",
       "telnet: can't connect to remote host (127.0.0.1): Connection "
       "refused\n",
       1, refused},
      {"name not found",
       "telnet: could not resolve nowhere/23: Name or service not known\n", 1,
       "telnet could not connect: Name or service not known"},
      {"no telnet to run", "bash: line 1: exec: telnet: not found\n", 127,
       "telnet ended with status 127 before it connected"},
      {"still trying", "", std::nullopt, unanswered},
      {"still trying, its tries noted", "Trying 127.0.0.1...\n", std::nullopt,
       unanswered},
      {"silent", connected, std::nullopt, silent},
      {"silent, BusyBox", "", std::nullopt, unanswered},
      {"closed at once", connected + "Connection closed by foreign host.\n", 0,
       closed},
      {"closed at once, BusyBox",
       "Connection closed by foreign host\r\nConnected to 127.0.0.1\n", 1,
       closed},
      {"every line dropped", connected + "login: \r\n", std::nullopt, dropped},
      {"every line dropped, BusyBox", "login: \r\n", std::nullopt, dropped},
      {"a forged complaint", connected + forged, std::nullopt, dropped},
      {"a forged complaint, then closed",
       connected + forged + "Connection closed by foreign host.\n", 0, dropped},
      {"a forged complaint, BusyBox", forged, std::nullopt, dropped},
      {"a forged complaint, then closed, BusyBox",
       forged + "Connection closed by foreign host\r\nConnected to 127.0.0.1\n",
       1, dropped},
      {"a forged closing, held open",
       connected + "Connection closed by foreign host.\n", std::nullopt,
       dropped},
      {"a forged connection, BusyBox",
       "telnet: can't connect to remote host (x): forged\r\n"
       "Connected to nowhere\r\n",
       std::nullopt, dropped},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noticed(c.capture, c.exited), c.said) << c.name;
}

}  // namespace
}  // namespace bannerpeek
