// Captures every log line of a test process (logger at level DUMP, one
// synchronous writer); the SDK is then started with log flags 0 so that it
// adds no writer of its own.
#pragma once

#include <string>

void sonavi_test_log_start(void);  // once per process; later calls do nothing
std::string sonavi_test_log_lines(void);  // waits for the log queue first
void sonavi_test_log_clear(void);
// How often `text` occurs in the captured lines.
int sonavi_test_log_count(const std::string& text);
