// bannerpeek HOST [PORT]: shows what a network service says when telnet
// connects to it.
#include "driver/run_check.h"

int main(int argc, char* argv[]) {
  return bannerpeek::run_check({argv + 1, static_cast<size_t>(argc - 1)});
}
