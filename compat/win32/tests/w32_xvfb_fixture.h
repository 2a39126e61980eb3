// A private X display for tests: an Xvfb server started with -displayfd (it
// picks a free display number, so no two runs meet on one display) and
// -noreset (a probing client that disconnects does not reset it), owned as
// w32_test_server.h says: it never outlives its test process.
#pragma once

#include <string>

#include "w32_test_server.h"

namespace w32test {

// Starts an Xvfb owned by *server with one screen of `geometry`
// ("WxHxDEPTH") at 96 dpi; "" once it takes clients, with its name (":N")
// in *display, else why not.
std::string StartXvfbServer(ServerProcess* server, const std::string& geometry, std::string* display);

// The process's display: started on first use (on later calls "" at once,
// or the first failure) and named in DISPLAY. The screen is `geometry`, or
// when that is empty W32_XVFB_SCREEN, or 1280x1024x24. Callers skip or fail
// their test with the text of a failure.
std::string StartXvfb(const std::string& geometry = "");

// The display name (":N"), empty before a successful start.
std::string XvfbDisplay();

}  // namespace w32test
