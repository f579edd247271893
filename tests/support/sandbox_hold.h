// Holding the keeper: the sandbox follows the program with ptrace(2) until
// it forks its keeper, lets the program go on freely, and follows the
// keeper system call by system call to the moment that --hold names, where
// it leaves the keeper stopped until the case has done what it does there.
//
// And the keeper's side of its link, peeked at: whether a message of the
// driver's waits there, unread, while the keeper is stopped; and the end of
// a process it was held for, awaited.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace sandbox {

// Where to hold the keeper: at the entry of its first fork ("clone"), of
// its Nth system call ("N"), or of its first call after its Nth message to
// the driver ("sent:N"), which it has then sent in full.
struct hold_point {
  bool at_fork = false;
  int call = 0;
  int after_sends = 0;

  static hold_point parse(const std::string& text);
};

// In the forked program, before it execs: waits until the sandbox has
// begun to follow it.
void wait_to_be_followed(int go);

struct hold_result {
  std::optional<pid_t> keeper;       // Held.
  std::optional<int> program_ended;  // Its wait status, had it ended.
};

// Follows PROGRAM, which waits on GO, as above, to the keeper held where
// HOLD says; without one when the program or the keeper ended first.
hold_result hold_keeper(pid_t program, const hold_point& hold, int go);

// Lets a held KEEPER go on, no longer followed.
void release(pid_t keeper);

// Waits, a few seconds at most, until PID has ended (its files closed, its
// link hung up), as before a held keeper goes on after a kill; at once if
// it is already gone.
void wait_for_end(pid_t pid);

// Whether a message waits unread on KEEPER's side of its link.
bool message_waits(pid_t keeper);

}  // namespace sandbox
