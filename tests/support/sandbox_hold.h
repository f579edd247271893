// What the sandbox knows of bannerpeek's processes: which is which, by their
// names and their parents, and how to hold one of them.
//
// Holding one of the program's processes: the sandbox follows the program
// with ptrace(2) until it forks its keeper, and there either holds the
// program, the keeper going on freely, or lets the program go on freely,
// and either follows the keeper system call by system call, or follows it
// only until it forks its worker and then follows the worker, to the moment
// that --hold names. There it leaves that process stopped until the case
// has done what it does there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace sandbox {

// Where to hold, as --hold names it:
//   driver@forked     the driver, as its fork of the keeper returns to it,
//                     before it has done anything more;
//   keeper@clone      the keeper, at the entry of its fork of the worker;
//   keeper@reaped     the keeper, at its first call once it has collected
//                     the worker;
//   keeper@killing    the keeper, at its first kill(2) once it has
//                     collected the worker;
//   keeper@sent:N     the keeper, at its first call after its Nth message
//                     to the driver, which it has then sent in full;
//   keeper@queue      the keeper, at the entry of its first sigqueue(3),
//                     which hands an interruption on to the worker;
//   worker@clone:N    the worker, at the entry of its Nth fork (telnet's
//                     is the first, each command line's one more);
//   worker@spawned:N  the worker, at the return of its Nth fork: the child
//                     has started;
//   late:worker@exit  the worker, as it begins to end, before its children
//                     are orphaned: they live on while it is held.
struct hold_point {
  enum class event {
    clone,
    reaped,
    killing,
    sent,
    queue,
    spawned,
    exit,
    forked
  };
  // "late:KEEPER@POINT": followed only from the first interruption on, so
  // that a point that comes after it can be reached.
  bool late = false;
  enum class process { driver, keeper, worker };
  process who = process::keeper;  // The process held.
  event at = event::clone;
  int count = 1;
  // With --fail ERRNO, where the hold is at a call's entry: the call fails
  // with ERRNO, and the process is held at its return. (On x86-64 alone:
  // elsewhere it is held at the entry, and the call is made.)
  int fails_with = 0;

  // Nothing for a text that names no hold.
  static std::optional<hold_point> parse(const std::string& text);
};

// In the forked program, before it execs: waits until the sandbox has
// begun to follow it.
void wait_to_be_followed(int go);

struct hold_result {
  std::optional<pid_t> held;         // The process held.
  std::optional<int> program_ended;  // Its wait status, had it ended.
};

// Follows PROGRAM, which waits on GO, as above, to the process held where
// HOLD says; without one when the program, or the process to hold, ended
// first.
hold_result hold(pid_t program, const hold_point& hold, int go);

// The processes of a run that a late hold follows.
struct run_ids {
  pid_t keeper = 0;
  pid_t worker = 0;
};

// For a late hold: seizes the keeper (or the worker, to hold it at its
// exit), calls THEN (the first interruption), and follows it from then on
// to HOLD: the process held; nothing when it ended first.
std::optional<pid_t> hold_from_now(const run_ids& run, const hold_point& hold,
                                   const std::function<void()>& then);

// Lets a held process go on, no longer followed.
void release(pid_t held);

// The signals pending for PID, its own and its process's, as a mask.
std::uint64_t pending_signals(pid_t pid);

// Waits, a few seconds at most, until a signal is pending for PID that
// BEFORE did not hold: one sent to another process, which hands it on,
// has arrived.
void wait_for_more_pending(pid_t pid, std::uint64_t before);

// Waits, a few seconds at most, until PID has ended (its files closed, its
// link hung up), as before a held process goes on after a kill; at once if
// it is already gone.
void wait_for_end(pid_t pid);

// The process that TARGET names (see --interrupt): the program itself
// (PROGRAM) for "", its process group for "job", or the run's driver,
// keeper or worker as they are found now; 0 for none.
pid_t find_target(const std::string& target, pid_t program);

}  // namespace sandbox
