#include "sdk/core/testing/sonavi_test_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

std::string sonavi_test_run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<failed:" + out + ">";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0 ? out : "<failed:" + out + ">";
}

std::string sonavi_test_run_python(const std::string& python, const std::string& program) {
  char path[] = "/tmp/sonavi_test_py_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<failed:mkstemp>";
  close(fd);
  std::ofstream(path) << program;
  const std::string out = sonavi_test_run(python + " " + path);
  unlink(path);
  return out;
}
