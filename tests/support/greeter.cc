// greeter: a greeting service on 127.0.0.1 for trying bannerpeek out.
//
//   greeter [--close]
//
// Reads the greeting from standard input, listens on a free loopback port
// and writes its number on standard output, then sends the greeting to each
// client that connects. It holds a connection until the client leaves (at
// most a minute), or closes it at once with --close. It ends when killed or
// when its parent ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const char* what) {
  (void)std::fprintf(stderr, "greeter: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void greet(int client, const std::string& greeting, bool close_at_once) {
  const char* p = greeting.data();
  size_t left = greeting.size();
  while (left > 0) {
    ssize_t n = ::send(client, p, left, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close_at_once)
    return;
  ::alarm(60);
  char buf[512];
  while (::read(client, buf, sizeof buf) > 0) {}
}

}  // namespace

int main(int argc, char* argv[]) {
  bool close_at_once = argc > 1 && std::strcmp(argv[1], "--close") == 0;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::string greeting(std::istreambuf_iterator<char>(std::cin), {});

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0)
    die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("cannot listen on 127.0.0.1");
  (void)std::printf("%d\n", ntohs(addr.sin_port));
  (void)std::fflush(stdout);

  (void)std::signal(SIGCHLD, SIG_IGN);
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR)
        continue;
      die("accept");
    }
    if (::fork() == 0) {
      ::close(listener);
      greet(client, greeting, close_at_once);
      ::_exit(0);
    }
    ::close(client);
  }
}
