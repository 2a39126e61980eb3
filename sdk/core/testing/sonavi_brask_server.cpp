/*
 * Runs an HTTPS server script as a child process and reads back what it recorded, through files in
 * a temporary directory. start() makes the directory and the certificates, spawns Python with a
 * pipe on its input and one on its output, and reads two port numbers from it, which url() then
 * uses. seen() parses the numbered records in that directory, so it has to come before stop(),
 * which ends the child and deletes the files.
 */
#include "sdk/core/testing/sonavi_brask_server.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/osm_json.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/testing/sonavi_test_run.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::string SonaviBraskSeen::header(const std::string& name) const {
  std::string found = "<none>";
  int n = 0;
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) {
      found = v;
      ++n;
    }
  }
  return n > 1 ? "<repeated>" : found;
}

bool SonaviBraskServer::start(const std::string& script_dir) {
  char tmpl[] = "/tmp/brask_test_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir_ = tmpl;
  fs::create_directory(dir_ / "seen");
  if (sonavi_test_run("bash " + script_dir + "/make_brask_certs.sh " + dir_.string()).rfind("<failed", 0) == 0)
    return false;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the write end of its own input: closing stdin_ in stop() would then
  // never give it end of file, and waitpid would hang.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const std::string d = dir_.string();
  std::vector<std::string> args = {"python3",         script_dir + "/brask_server.py", d + "/seen",
                                   d + "/server.pem", d + "/server.key",               d + "/foreign.pem",
                                   d + "/foreign.key"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // With this copy left open, fscanf below would wait forever if the server died before printing
  // its ports.
  close(out[1]);
  stdin_ = in[1];
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  FILE* f = fdopen(out[0], "r");
  const bool ok = f && fscanf(f, "%d %d", &trusted_port_, &foreign_port_) == 2;
  if (f) fclose(f);
  return ok;
}

void SonaviBraskServer::stop() {
  if (stdin_ >= 0) close(stdin_);  // the server ends when its input closes
  stdin_ = -1;
  // Comes after the input is closed, or it would wait for a server that is still running.
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (!dir_.empty()) fs::remove_all(dir_);
}

std::string SonaviBraskServer::url(const std::string& mode, bool foreign) const {
  const std::string origin = "https://127.0.0.1:" + std::to_string(foreign ? foreign_port_ : trusted_port_);
  return mode.empty() ? origin : origin + "/" + mode;
}

// Records are numbered from 1; the first missing or unparsable one ends the list.
std::vector<SonaviBraskSeen> SonaviBraskServer::seen() const {
  std::vector<SonaviBraskSeen> all;
  for (int n = 1;; ++n) {
    const fs::path rec = dir_ / "seen" / (std::to_string(n) + ".json");
    if (!fs::exists(rec)) break;
    SonaviBraskSeen s;
    const std::string text = read_file(rec);
    osm_json_t* doc = osm_json_create_from_str(nullptr, text.c_str(), text.size());
    if (!doc) break;
    s.method = osm_ostr_get_str(osm_json_get_value(doc, "method")->u.str);
    s.path = osm_ostr_get_str(osm_json_get_value(doc, "path")->u.str);
    s.body_parses = osm_json_get_value(doc, "body_parses")->u.b != 0;
    osm_json_array_t* hs = osm_json_get_value(doc, "headers")->u.arr;
    for (uint32_t i = 0; i < osm_json_array_get_size(hs); ++i) {
      osm_json_array_t* kv = osm_json_array_get(hs, i)->u.arr;
      s.headers.emplace_back(osm_ostr_get_str(osm_json_array_get(kv, 0)->u.str),
                             osm_ostr_get_str(osm_json_array_get(kv, 1)->u.str));
    }
    osm_json_release(doc);
    s.body = read_file(dir_ / "seen" / (std::to_string(n) + ".body"));
    all.push_back(std::move(s));
  }
  return all;
}
