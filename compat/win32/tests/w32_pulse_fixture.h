// A private PulseAudio daemon for a test process, owned as
// w32_test_server.h says: no D-Bus, no autospawn, no exit when idle, its
// runtime directory (0700) under /tmp, its log there, and clients (the
// Core Audio layer, pactl, paplay, parec) reach it through PULSE_SERVER,
// which the start sets.
#pragma once

#include <string>
#include <vector>

namespace w32test {

// The first call starts the process's daemon with `script`: the commands
// of a default.pa (modules to load, defaults to set), run before the daemon
// takes clients. Each later call checks that the daemon still runs; one
// that has ended is started again, once per process, with why it ended and
// the end of its log written to stderr. "" while a daemon answers, else why
// not.
std::string StartPulse(const std::vector<std::string>& script);

// Why the daemon ended, with the end of its log; "" while it runs.
std::string PulseEnded();

}  // namespace w32test
