// What differs when the tests run under a user-mode emulator (qemu for a
// build for another machine), found out by trying it in this process: the
// same test then adapts or skips with a reason instead of failing on a
// limit of the emulator.
#pragma once

namespace lorp_test {

// The death test style to use: "threadsafe" (the child re-executes the
// test program) where this process can execute itself, else "fast"
// (fork only): an emulated program cannot exec another of its machine's.
const char *death_test_style ();

// Whether a read may ask for more bytes than its buffer holds, as long as
// the data fits, as the kernel allows: qemu checks the whole range first
// and fails with EFAULT.
bool reads_past_a_short_buffer ();

// Whether inotify events read from a descriptor moved to another number
// (as lorp moves its own out of the way) arrive as the kernel wrote them:
// qemu converts their byte order on the descriptor it opened only, so a
// big-endian program reads another watch and mask after F_DUPFD.
bool inotify_events_survive_a_moved_descriptor ();

// Whether /proc/PID/syscall names the call that a program of this machine
// waits in by this machine's number for it: under qemu it shows the
// emulator's own call, numbered as on the host.
bool proc_shows_calls_of_this_machine ();

}  // namespace lorp_test
