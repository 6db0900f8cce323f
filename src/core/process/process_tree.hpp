// The processes below this one, as /proc shows them through the parent of
// each, and the killing of a whole tree of them: a process that moved to a
// group or a session of its own is still below the one that started it,
// or, once that one has ended, below this process, the reaper of orphans
// while stop signals are held. None of this knows what a command is for.
#pragma once

#include <compare>
#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace tallyrig {

// One process: its pid and the time it started (in clock ticks after boot),
// which together name it even after the pid has been given to another.
struct ProcessIdentity {
    pid_t pid = -1;
    unsigned long long start_time = 0;

    auto operator<=>(const ProcessIdentity&) const = default;
};

// Every process below this one, in no order; empty when /proc cannot be
// read.
std::vector<ProcessIdentity> processes_below_self();

// Kills every process below this one that is not in `earlier`, nor below
// one of those; `earlier` is what was below this process before the tree
// to kill began. The processes are first stopped with SIGSTOP, round after
// round until a reading of /proc finds none not yet stopped, then killed
// with SIGKILL, and /proc is read again for any that got away. Zombies are
// left alone, and none is reaped here. Answers how many were killed.
std::size_t kill_processes_below_self(const std::vector<ProcessIdentity>& earlier);

} // namespace tallyrig
