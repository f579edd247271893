// Children: the processes that a part of the run started, and whatever they
// started in turn, end with it.
//
// A process that has made itself a subreaper receives every orphan among its
// descendants as a child of its own, so a command that leaves processes
// behind (a wrapper that starts telnet without exec, a daemon that forks
// away) cannot hide them from it. A child is never collected before it is
// killed, so the id of one cannot pass to another process meanwhile.
#pragma once

#include <optional>
#include <vector>

#include <sys/types.h>

namespace bannerpeek {

// Makes the orphans among this process's descendants its own children.
void become_subreaper();

// The children of PARENT (this process, unless given) now, zombies
// included: as the kernel lists them, or, where it does not, as a look at
// every process's parent finds them; nothing when neither can be read.
std::optional<std::vector<pid_t>> list_children(pid_t parent = 0);

// The children that a look at every process's parent in /proc finds, as
// list_children does where the kernel does not list them.
std::optional<std::vector<pid_t>> scan_for_children(pid_t parent = 0);

// Kills KNOWN (unless -1) and every other child of this process with signal
// 9, and collects them and whatever is orphaned to this process meanwhile,
// until it has no child left. Without a /proc that lists this process,
// only KNOWN and those already ended are collected, and it returns false
// where any other is left: nothing else can find them. Every other end is
// waited for, as each follows a signal 9.
bool end_children(pid_t known);

// What a process that must end what a run left says where end_children
// could not: that some may outlive the run.
void warn_children_left();

}  // namespace bannerpeek
