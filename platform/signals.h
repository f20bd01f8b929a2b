// Orderly ends on SIGINT and SIGTERM. A program blocks both signals before it starts any thread,
// then one thread waits for them and decides what an end means.
#pragma once

namespace zv::platform {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards, and
// catches them on any thread that a library started earlier, so that none ends the program.
void block_termination_signals();

// Waits until SIGINT or SIGTERM arrives and returns the signal number. One waiter at a time.
int wait_for_termination_signal();

// Sends SIGTERM to this process: wakes wait_for_termination_signal from within.
void raise_termination_signal();

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the
// process. Programs it starts later get the default back.
void ignore_broken_pipe();

}  // namespace zv::platform
