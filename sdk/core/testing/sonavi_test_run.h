// Outside programs for the SDK core's tests: a shell command's output, and
// a Python program's.
#pragma once

#include <string>

// The command's standard output; "<failed:" + output + ">" when it could
// not run or ended with a status other than 0.
std::string sonavi_test_run(const std::string& cmd);
// Runs `program` (the text of a script) with the interpreter `python`;
// its standard output as above.
std::string sonavi_test_run_python(const std::string& python, const std::string& program);
