// sandbox_report: the words of the sandbox's report, for the sandbox that
// writes it and for whoever reads it.
//
// A report is a line "WORD VALUE" for each word of every_report, then, as
// they apply, "signal N" when a signal ended the program, "left PID COMM"
// for each process of its own still alive after the grace, "orphan PID
// COMM" for each of them that init collected, and "decoy PID COMM" for each
// decoy. What each word means is said at the top of
// sandbox.cc. A reader fails a report that lacks a word of every_report, or
// holds one that it does not know: a word it cannot read is no value, not a
// passing one.
#pragma once

#include <array>
#include <string_view>

namespace sandbox_report {

inline constexpr std::string_view status = "status", core = "core", hwm = "hwm",
                                  wall_ns = "wall_ns", cpu_ns = "cpu_ns",
                                  interrupt_ns = "interrupt_ns",
                                  processes = "processes", orphans = "orphans",
                                  tty_nonblock = "tty_nonblock",
                                  tty_nonblock_meanwhile =
                                      "tty_nonblock_meanwhile",
                                  tty_modes_kept = "tty_modes_kept",
                                  tty_modes_kept_at_exit =
                                      "tty_modes_kept_at_exit",
                                  stopped_in_background =
                                      "stopped_in_background",
                                  held = "held", overran = "overran",
                                  pids_limited = "pids_limited";

// The words of the lines that only some reports hold.
inline constexpr std::string_view signal = "signal", left = "left",
                                  orphan = "orphan", decoy = "decoy";

inline constexpr std::array every_report = {
    status,
    core,
    hwm,
    wall_ns,
    cpu_ns,
    interrupt_ns,
    processes,
    orphans,
    tty_nonblock,
    tty_nonblock_meanwhile,
    tty_modes_kept,
    tty_modes_kept_at_exit,
    stopped_in_background,
    held,
    overran,
    pids_limited,
};

}  // namespace sandbox_report
