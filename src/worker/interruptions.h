// Interruptions, as the worker learns of them.
//
// A signal that would end the run reaches the driver, the process that the
// caller started, which hands it to the keeper, which hands it on to the
// worker as forwarded_signal() carrying the signal's number. The worker
// takes its interruptions from the keeper alone: what reaches it directly
// (Ctrl-C and "kill %1" reach the whole job, the driver too) stays blocked
// and is never acted on, so that each interruption counts once, however it
// was sent.
//
// The worker keeps the signals that it waits for blocked, and takes them in
// its waits (sigtimedwait(2)): one that comes between a look and the wait
// that follows stays pending and cuts that wait short, instead of slipping
// past it. Its writes give way to an interruption too.
//
// The first interruption ends what runs and skips what is left of the run
// but its clean-up; the clean-up's own waits are bounded, and a second
// interruption cuts them short at once. The keeper sends one of its own,
// as a second, when the shell has gone during a clean-up.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "common/fixed_waits.h"

namespace bannerpeek {

// From now on takes interruptions from KEEPER alone, and blocks the signals
// that the worker waits for.
void take_interruptions_from(pid_t keeper);

// How many interruptions had come at some moment: a wait that began then is
// cut short by those beyond.
struct interruption_count {
  int count = 0;
};

// The signal of the first interruption, or 0; one that waits counts too.
int interrupting_signal();
inline bool interrupted() { return interrupting_signal() != 0; }

// How many interruptions have come.
interruption_count interruptions();

// Whether a second interruption has come: the clean-up is then to end at
// once, whenever it came.
inline bool clean_up_cut_short() { return interruptions().count > 1; }

// Sleeps SECONDS, or less when an interruption comes.
void pause_unless_interrupted(unsigned seconds);

// The same, doing FIRST once the pause's time has begun to run, whatever
// comes: work that the pause hides from whoever waits for its end.
void pause_unless_interrupted(unsigned seconds,
                              const std::function<void()>& first);

// A descriptor to watch during a pause, and what to do each time that it
// has something to read.
struct readable_watch {
  int fd;
  std::function<void()> on_readable;
};

// The same, doing what WATCH says meanwhile; where its descriptor cannot be
// watched, it sleeps as the one above.
void pause_unless_interrupted(unsigned seconds, const readable_watch& watch);

// Waits for the child PID to end and gives its wait status: nothing when
// the wait is cut short, by an interruption beyond those SEEN when PID was
// started or by a second one, whenever it came, or, when the run was
// interrupted then already, after clean_up_seconds.
std::optional<int> wait_for_child(pid_t pid, interruption_count seen);

// Waits until FD has something to read, or its other side is gone (true),
// or an interruption beyond those SEEN comes (false).
bool wait_readable(int fd, interruption_count seen);

// While it lives, writes may be cut short by an interruption, and an
// interruption that comes during one of them keeps any further write to
// that descriptor from blocking: it goes to /dev/null from then on.
class interruptible_writes {
 public:
  interruptible_writes();
  ~interruptible_writes();
  interruptible_writes(const interruptible_writes&) = delete;
  interruptible_writes& operator=(const interruptible_writes&) = delete;

  // Writes TEXT to FD whole, unless an interruption comes first or has come
  // already: then false, with errno EINTR; false with errno on a failure.
  // A member, so that no write goes out but while interruptions get
  // through.
  bool write(int fd, std::string_view text) const;
};

}  // namespace bannerpeek
