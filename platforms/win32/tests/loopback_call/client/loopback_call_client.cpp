// The loopback call's client: one SDK instance in its own process, a party
// of a 1:1 call or a member of a conference, driven through the exported
// interface (SonaviManager, SonaviCall, ICallEvent; SonaviConference,
// IConferenceEvent and the sub-group interface) of
// libSonavi64.so and its installed headers alone, with its own folders,
// configuration and database under --home. Its devices are the library's
// test facilities, set up through environment variables before the SDK
// starts (see README.md beside this folder): the virtual Core Audio
// backend's microphone fed from a WAV file and its speaker recorded to one
// (the layer's clock moving them in real time), the capture kit's file
// camera playing an I420 sequence with each frame's number stamped in, and
// the runtime's local address fixed to 127.0.0.1, so that the run depends
// on no host interface.
//
// Threads of this program:
// - the "app" thread initialises the SDK and runs the exported message loop;
//   every SDK call and every event callback runs there, and it carries out
//   the commands the stdin thread queues;
// - the stdin thread reads commands ("verify FILE", "hangup", "leave",
//   "quit", ...);
// - received video frames arrive on an engine thread, under the dump's lock.
// The library's audio clock ("w32-audio-clock") and file camera
// ("ck-file-camera") run on threads of its own.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sonavi.h>

namespace {

using Clock = std::chrono::steady_clock;

// CPU spent in place of the devices and on the run's records, beside the
// SDK's own: the library's audio clock thread (which stands in for the sound
// device's engine), its file camera's reads, stamps and log lines, and this
// program's dump of the received video. Counted apart so that a call's cost
// can be told from the test program's. This program's own share:
std::atomic<int64_t> g_harness_ns{0};

int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Adds the calling thread's CPU time over its scope to g_harness_ns.
class HarnessSpan {
 public:
  HarnessSpan() : start_(CpuNs(CLOCK_THREAD_CPUTIME_ID)) {}
  ~HarnessSpan() { g_harness_ns += CpuNs(CLOCK_THREAD_CPUTIME_ID) - start_; }
  HarnessSpan(const HarnessSpan&) = delete;
  HarnessSpan& operator=(const HarnessSpan&) = delete;

 private:
  int64_t start_;
};

constexpr char kUsage[] =
    "usage: loopback_call_client --role initiator|responder --home DIR [options]\n"
    "       loopback_call_client --role participant --room ROOM --home DIR [options]\n"
    "\n"
    "One SDK instance of the loopback call, or a member of a conference. Folders, configuration (DIR/quarn-kit.cfg),\n"
    "database (DIR/db) and logs (the SDK's, and DIR/client.log) live under DIR, which is\n"
    "also the working directory (the media logs' relative paths land there).\n"
    "\n"
    "  --rest-url URL      the REST server (https://127.0.0.1:PORT)\n"
    "  --ca CA.pem         the CA the REST server's certificate is checked against; copied\n"
    "                      to auth/cacert.pem beside this program, where the SDK reads it\n"
    "  --user ID --peer ID --service SVC --api-key KEY   the parties and the service\n"
    "  --mic IN.wav        mono 16-bit 48 kHz, played from the first period of the SDK's\n"
    "                      capture stream, then silence (no file: silence)\n"
    "  --speaker OUT.wav   what the virtual speaker rendered, mono 16-bit 48 kHz, from the\n"
    "                      first rendered period\n"
    "  --video-in IN.i420 --width W --height H --fps F   raw I420 frames played in a loop by\n"
    "                      a camera of this program, each sent frame's number (0, 1, 2, ...)\n"
    "                      stamped into its top-left 16 blocks of 16x16 luma pixels (block i\n"
    "                      235 for bit i set, 16 otherwise, chroma 128); no file: no camera\n"
    "  --sent-log SENT.txt one line per sent frame: \"<seq> <t_ms> <cpu_us>\" (the camera's\n"
    "                      monotonic clock; its own CPU so far)\n"
    "  --video-out OUT.i420  every received frame appended as I420; OUT.i420.txt: one line\n"
    "                      per frame \"<t_ms> <width> <height>\"\n"
    "  --tone-seconds T    noise suppression off for the first T seconds after connect,\n"
    "                      the default (on) after; gain control and discontinuous\n"
    "                      transmission off and a 200 ms first playout depth for the\n"
    "                      whole call (the echo canceller is always off: the virtual\n"
    "                      endpoints have no echo path)\n"
    "  --push FILE         accepted and not read: the responder gets its push text with the\n"
    "                      \"verify\" command\n"
    "  --net-type ether|wifi  the access network the engine works with, whatever the host's\n"
    "                      interfaces say (the configuration's local network type); default:\n"
    "                      the SDK's own finding\n"
    "  --crypto NAME       accepted and not read: the call data's commParam (\"c2se\") chooses\n"
    "                      the suite before the offer is built\n"
    "  --room ROOM         (participant, and only then) the room JoinConference joins, of the\n"
    "                      service --service\n"
    "  --room-type default|subgroup  the room's type (default: subgroup)\n"
    "  --video-out-dir DIR (participant) each member's received video as DIR/<user>.i420 and\n"
    "                      its index DIR/<user>.i420.txt, as --video-out writes them (user ids\n"
    "                      of letters, digits, '-', '_' and '.', not starting with '.')\n"
    "  --shipped-logs      no media logs and no engine log file: the logging the SDK ships\n"
    "                      with (for CPU measurements; the run's checks that read the logs\n"
    "                      then have nothing to read)\n"
    "  --engine-config KEY=VALUE  one more line \"--KEY=VALUE\" of the engine's configuration\n"
    "                      file (repeatable; KEY of a-z, 0-9 and '-', VALUE without spaces), e.g.\n"
    "                      conn-ka-to-ms=2000 for shorter keep-alive time-outs\n"
    "t_ms of the received video: monotonic milliseconds since the client started.\n"
    "\n"
    "stdout, one line per event: EVENT initialized | wait-answer | incoming | connected |\n"
    "network-unavailable side=local|peer release-in=<s> | network-available side=local|peer |\n"
    "disconnected reason=<n> <name> | released; ERROR <text>.\n"
    "stdin commands: \"verify <pushfile>\" (responder: VerifyCall with the push text, then\n"
    "AcceptCall once verified), \"hangup\" (EndCall NORMAL), \"quit\" (end the call if any,\n"
    "release the SDK, exit). The initiator calls MakeCall at start.\n"
    "A participant calls JoinConference at start. Its events: EVENT connected |\n"
    "disconnected reason=<n> <name> by=local|remote | peers connected=<ids> disconnected=<ids>\n"
    "updated=<ids> | peer-list <ids> | peer-hold reason=<text> | peer-unhold | peer-mic user=<id>\n"
    "muted=0|1 | mute-requested by=<id> mute=0|1 | peer-video user=<id> paused=0|1 reason=<n> |\n"
    "bad-network release-in=<s> | bad-network-resolved | subgroup-peers group=<name>\n"
    "subscribed=<ids> unsubscribed=<ids> | subgroup-video group=<name> active=<ids>\n"
    "inactive=<ids> | result <command> ok|failed[ reason=<n>| error=<text>]|refused (<ids>:\n"
    "comma-separated user ids, \"-\" for none). Its commands: \"leave\", \"hold [REASON]\",\n"
    "\"unhold\", \"mute\", \"unmute\", \"mute-peer USER on|off\", \"video-request USER [GROUP]\",\n"
    "\"video-stop USER [GROUP]\", \"peers\", and in a sub-group room \"subscribe GROUP\",\n"
    "\"unsubscribe GROUP\", \"focus GROUP\", \"unfocus\", \"silence GROUP on|off\",\n"
    "\"audio-to GROUP\" (where this member's audio goes); \"quit\" leaves first.\n"
    "On exit DIR/rusage.json,\n"
    "over the call (connected to disconnected): {\"utime_s\", \"stime_s\", \"harness_cpu_s\"\n"
    "(the audio clock thread, the camera's file reads and stamps, the received video's dump),\n"
    "\"vcsw\", \"ivcsw\" (voluntary and involuntary context switches), \"harness_vcsw\" (the\n"
    "voluntary ones of the audio clock, camera and app threads), \"media_seconds\"},\n"
    "and the whole process's \"process_utime_s\", \"process_stime_s\".\n"
    "SIGTERM or SIGINT count as \"quit\". Exit status 0 only when the SDK's objects were released\n"
    "cleanly; the library shuts its core down at exit.\n";

struct Args {
  std::string role, home, rest_url, ca, user, peer, service, api_key, mic, speaker, video_in, video_out, sent_log,
      push, crypto, net_type, room, room_type = "subgroup", video_out_dir;
  std::vector<std::string> engine_config;  // "KEY=VALUE", in the given order
  bool shipped_logs = false;  // no media logs, the engine log as the SDK ships it
  int width = 640, height = 480, fps = 30;
  double tone_seconds = 0;
};

// The configuration line that fixes the engine's access network type (its
// numbering: 1 Ethernet, 2 Wi-Fi); null for a name it does not know.
const char* NetTypeKey(const std::string& name) {
  if (name == "ether") return "--net-type-local=1\n";
  if (name == "wifi") return "--net-type-local=2\n";
  return nullptr;
}

// A configuration line must stay one line of the engine's file: a key of
// its own alphabet and a value without blanks.
bool IsConfigLine(const std::string& kv) {
  const size_t eq = kv.find('=');
  if (eq == 0 || eq == std::string::npos || eq + 1 == kv.size()) return false;
  for (size_t i = 0; i < eq; ++i) {
    const char c = kv[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  for (size_t i = eq + 1; i < kv.size(); ++i)
    if (static_cast<unsigned char>(kv[i]) <= ' ' || kv[i] == 0x7f) return false;
  return true;
}

bool ParseArgs(int argc, char** argv, Args* a, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      *help = true;
      return true;
    }
    if (k == "--shipped-logs") {
      a->shipped_logs = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (k == "--engine-config") {
      if (!IsConfigLine(v)) return false;
      a->engine_config.push_back(v);
      continue;
    }
    std::string* text = k == "--role"        ? &a->role
                        : k == "--home"      ? &a->home
                        : k == "--rest-url"  ? &a->rest_url
                        : k == "--ca"        ? &a->ca
                        : k == "--user"      ? &a->user
                        : k == "--peer"      ? &a->peer
                        : k == "--service"   ? &a->service
                        : k == "--api-key"   ? &a->api_key
                        : k == "--mic"       ? &a->mic
                        : k == "--speaker"   ? &a->speaker
                        : k == "--video-in"  ? &a->video_in
                        : k == "--video-out" ? &a->video_out
                        : k == "--sent-log"  ? &a->sent_log
                        : k == "--push"      ? &a->push
                        : k == "--crypto"    ? &a->crypto
                        : k == "--net-type"  ? &a->net_type
                        : k == "--room"      ? &a->room
                        : k == "--room-type" ? &a->room_type
                        : k == "--video-out-dir" ? &a->video_out_dir
                                             : nullptr;
    if (text) {
      *text = v;
      continue;
    }
    char* end = nullptr;
    if (k == "--width") a->width = static_cast<int>(strtol(v.c_str(), &end, 10));
    else if (k == "--height") a->height = static_cast<int>(strtol(v.c_str(), &end, 10));
    else if (k == "--fps") a->fps = static_cast<int>(strtol(v.c_str(), &end, 10));
    else if (k == "--tone-seconds") a->tone_seconds = strtod(v.c_str(), &end);
    else return false;
    if (!end || *end) return false;
  }
  const bool member = a->role == "participant";
  if (member != !a->room.empty() || (a->room_type != "default" && a->room_type != "subgroup")) return false;
  return (a->role == "initiator" || a->role == "responder" || member) && !a->home.empty() && a->width > 0 &&
         a->height > 0 &&
         a->fps > 0 && a->fps <= 60 && (a->net_type.empty() || NetTypeKey(a->net_type) != nullptr);
}

// ---- Output lines and the client's own log.

const Clock::time_point g_start = Clock::now();
std::mutex g_out_mu;  // guards stdout lines and g_log
std::FILE* g_log = nullptr;

double MsSinceStart() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count() / 1000.0;
}

void Log(const std::string& text) {
  std::lock_guard<std::mutex> g(g_out_mu);
  if (!g_log) return;
  std::fprintf(g_log, "%10.3f %s\n", MsSinceStart(), text.c_str());
  std::fflush(g_log);
}

void Emit(const std::string& line) {
  {
    std::lock_guard<std::mutex> g(g_out_mu);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
  Log("out: " + line);
}

// The call's tone files. A call plays its ring, ring-back, hold and end
// tones from 16 kHz WAV files, the end tone from "wav_files/end_16k.wav"
// under the current folder (the home folder here); the client gives it
// silent ones (0.1 s of 16-bit mono PCM), so that the tones leave the
// recorded speaker as it was.
std::string TonePath(const std::string& home, const std::string& name) {
  return home + "/wav_files/" + name + "_16k.wav";
}

bool WriteSilentTones(const std::string& home) {
  std::error_code ec;
  std::filesystem::create_directories(home + "/wav_files", ec);
  constexpr uint32_t kRate = 16000, kSamples = 1600;
  auto le = [](std::string* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string wav = "RIFF";
  le(&wav, 36 + 2 * kSamples, 4);
  wav += "WAVEfmt ";
  le(&wav, 16, 4);
  le(&wav, 1, 2);  // PCM
  le(&wav, 1, 2);  // mono
  le(&wav, kRate, 4);
  le(&wav, 2 * kRate, 4);
  le(&wav, 2, 2);
  le(&wav, 16, 2);
  wav += "data";
  le(&wav, 2 * kSamples, 4);
  wav.append(2 * kSamples, '\0');
  for (const char* name : {"ring", "ringback", "hold", "end"}) {
    std::ofstream out(TonePath(home, name), std::ios::binary | std::ios::trunc);
    if (!out.write(wav.data(), static_cast<std::streamsize>(wav.size())) || !out.flush()) return false;
  }
  return true;
}

// The file's text without trailing blanks; false when it cannot be read.
// Plain reads: a /proc file of a thread that ends meanwhile fails its read
// (ESRCH), which a stream buffer would throw out of an iterator.
bool ReadText(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return false;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r' || out->back() == ' ')) out->pop_back();
  return true;
}

// The folder of the loaded libSonavi64.so, whose auth/cacert.pem the SDK's
// REST client reads.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Sonavi::SonaviManager::Initialize), &info) == 0 || !info.dli_fname)
    return std::string();
  std::error_code ec;
  const std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : lib.parent_path().string();
}

// Copies `ca` to auth/cacert.pem beside the library, whole or not at all:
// two clients may copy at once.
bool InstallCa(const std::string& ca) {
  const std::string folder = LibraryFolder();
  if (folder.empty()) return false;
  const std::string dir = folder + "/auth";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string tmp = dir + "/cacert.pem." + std::to_string(getpid());
  std::filesystem::copy_file(ca, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::filesystem::rename(tmp, dir + "/cacert.pem", ec);
  return !ec;
}

// Packed I420 size of a picture: the luma plane, then both chroma planes of
// half the size, rounded up.
size_t I420Size(int width, int height) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// ---- The library's test facilities: its devices and its local address.

// The settings the library's layers read when the SDK first looks for its
// devices and addresses; set before it starts. False (with `error`) for an
// input that cannot be used: the library would only leave its device out.
bool SetUpFacilities(const Args& a, std::string* error) {
  setenv("OSM_LOCAL_ADDRESS", "127.0.0.1", 1);
  setenv("W32_AUDIO_BACKEND", "virtual", 1);
  if (!a.mic.empty()) {
    if (access(a.mic.c_str(), R_OK) != 0) {
      *error = "cannot read " + a.mic;
      return false;
    }
    setenv("W32_VIRTUAL_MIC_WAV", a.mic.c_str(), 1);
  }
  if (!a.speaker.empty()) setenv("W32_VIRTUAL_SPEAKER_WAV", a.speaker.c_str(), 1);
  if (!a.video_in.empty()) {
    struct stat st {};
    if (stat(a.video_in.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < I420Size(a.width, a.height)) {
      *error = a.video_in + " holds no whole frame";
      return false;
    }
    setenv("CK_FILE_CAMERA", a.video_in.c_str(), 1);
    const std::string format = std::to_string(a.width) + "x" + std::to_string(a.height) + "@" + std::to_string(a.fps);
    setenv("CK_FILE_CAMERA_FORMAT", format.c_str(), 1);
    if (!a.sent_log.empty()) setenv("CK_FILE_CAMERA_SENT_LOG", a.sent_log.c_str(), 1);
  }
  return true;
}

// The CPU of this process's threads of that name so far.
int64_t NamedThreadsCpuNs(const char* name) {
  int64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* d = readdir(tasks)) {
    if (d->d_name[0] == '.') continue;
    std::string comm;
    if (!ReadText(std::string("/proc/self/task/") + d->d_name + "/comm", &comm) || comm != name) continue;
    // The thread's CPU clock (the kernel's per-thread clock id of its tid).
    const pid_t tid = static_cast<pid_t>(std::strtol(d->d_name, nullptr, 10));
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    total += CpuNs(clock);
  }
  closedir(tasks);
  return total;
}

// The voluntary context switches of one thread of this process so far.
long ThreadVoluntarySwitches(const std::string& tid) {
  std::string status;
  if (!ReadText("/proc/self/task/" + tid + "/status", &status)) return 0;
  const char kKey[] = "\nvoluntary_ctxt_switches:";
  const size_t at = status.find(kKey);
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + sizeof(kKey) - 1, nullptr, 10);
}

// The app thread, whose message loop waits 10 ms at a time as an
// application's would.
std::atomic<pid_t> g_app_tid{0};

// The voluntary switches so far of the threads whose sleeps are the devices'
// and the application's pacing, not the SDK's: the audio clock, the file
// camera and the app thread.
long HarnessVoluntarySwitches() {
  long total = 0;
  const std::string app = std::to_string(g_app_tid.load());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* d = readdir(tasks)) {
    if (d->d_name[0] == '.') continue;
    std::string comm;
    if (d->d_name != app && (!ReadText(std::string("/proc/self/task/") + d->d_name + "/comm", &comm) ||
                             (comm != "w32-audio-clock" && comm != "ck-file-camera")))
      continue;
    total += ThreadVoluntarySwitches(d->d_name);
  }
  closedir(tasks);
  return total;
}

// The file camera's own CPU so far: the last whole line of its sent log.
int64_t CameraCpuNs(const std::string& sent_log) {
  if (sent_log.empty()) return 0;
  std::ifstream in(sent_log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) return 0;
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  const std::string last = text.substr(start == std::string::npos || start == end ? 0 : start + 1);
  unsigned number = 0;
  double t_ms = 0;
  long long cpu_us = 0;
  if (std::sscanf(last.c_str(), "%u %lf %lld", &number, &t_ms, &cpu_us) != 3) return 0;
  return static_cast<int64_t>(cpu_us) * 1000;
}

// Received frames, appended to the I420 dump and its index.
class VideoDump final : public Sonavi::ICallVideoReceiver {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    data_ = std::fopen(path.c_str(), "wb");
    index_ = std::fopen((path + ".txt").c_str(), "w");
    return data_ && index_;
  }
  ~VideoDump() { Close(); }
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    if (data_) std::fclose(data_);
    if (index_) std::fclose(index_);
    data_ = index_ = nullptr;
  }
  void OnVideo(Sonavi::SVideoFrame* f) override {
    if (!f || !f->pbuffer) return;
    const size_t size = I420Size(static_cast<int>(f->unWidth), static_cast<int>(f->unHeight));
    if (f->unDataLength < size) return;
    HarnessSpan harness;
    std::lock_guard<std::mutex> g(mu_);
    frames_++;
    if (!data_) return;
    std::fwrite(f->pbuffer, 1, size, data_);
    std::fprintf(index_, "%.3f %u %u\n", MsSinceStart(), f->unWidth, f->unHeight);
    std::fflush(index_);
  }
  uint64_t frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;  // guards the files and the count
  std::FILE* data_ = nullptr;
  std::FILE* index_ = nullptr;
  uint64_t frames_ = 0;
};

// The outcome of the noise suppressor's switches, into the client's log.
class LoggedResult final : public Sonavi::IResultHandler {
 public:
  void OnResult(void* user, bool ok) override {
    Log(std::string(static_cast<const char*>(user)) + (ok ? ": done" : ": failed"));
  }
};

// ---- The application: everything here runs on the app thread.

// The process's resource use at one moment, with the harness's share.
struct Usage {
  double user_s = 0, sys_s = 0, harness_s = 0;
  long vcsw = 0, ivcsw = 0, harness_vcsw = 0;

  static Usage Now(const std::string& sent_log) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.user_s = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
    u.sys_s = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
    u.harness_s =
        static_cast<double>(g_harness_ns.load() + NamedThreadsCpuNs("w32-audio-clock") + CameraCpuNs(sent_log)) / 1e9;
    u.vcsw = ru.ru_nvcsw;
    u.ivcsw = ru.ru_nivcsw;
    u.harness_vcsw = HarnessVoluntarySwitches();
    return u;
  }
  Usage Since(const Usage& start) const {
    Usage d;
    d.user_s = user_s - start.user_s;
    d.sys_s = sys_s - start.sys_s;
    d.harness_s = harness_s - start.harness_s;
    d.vcsw = vcsw - start.vcsw;
    d.ivcsw = ivcsw - start.ivcsw;
    d.harness_vcsw = harness_vcsw - start.harness_vcsw;
    return d;
  }
};

// What both roles share: the SDK's start and message loop, the commands the
// stdin thread queues, the devices, the tone phase and the span of the
// connection. A role starts its call or conference in Begin, carries out
// its own commands in Handle and says in Ended whether quit may go on.
class Client {
 public:
  explicit Client(const Args& a) : args_(a) {}
  virtual ~Client() = default;

  // Queued by the stdin thread, carried out on the app thread.
  void Post(std::string command) {
    std::lock_guard<std::mutex> g(mu_);
    commands_.push_back(std::move(command));
  }

  // Initialise, run the loop until quit; true when the SDK was released
  // cleanly.
  bool Run() {
    // As an application's thread does before it uses the audio devices.
    const bool com = w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED));
    const bool released = RunLoop();
    if (com) w32::CoUninitialize();
    return released;
  }

  double media_seconds() const { return media_seconds_; }
  // What the process used from connected to disconnected.
  const Usage& call_usage() const { return call_usage_; }

 protected:
  // The role's start, once the SDK is up.
  virtual void Begin() = 0;
  // The role's commands; false for one it does not know.
  virtual bool Handle(const std::string& c) = 0;
  // Ends the call or conference for quit; false when there is none to end.
  virtual bool EndForQuit() = 0;
  // Whether the call or conference is over (or never began).
  virtual bool Ended() const = 0;
  virtual void SetNoiseSuppressor(bool on, const char* what) = 0;
  // Releases the role's own SDK objects, before the devices go.
  virtual void ReleaseRole() = 0;

  // The connection's start and end: the tone phase and the usage span.
  void Connected() {
    connected_at_ = Clock::now();
    connected_usage_ = Usage::Now(args_.sent_log);
    connected_ = true;
    if (args_.tone_seconds > 0) {
      SetNoiseSuppressor(false, "noise suppression off");
      tone_until_ = connected_at_ + std::chrono::milliseconds(static_cast<int64_t>(args_.tone_seconds * 1000));
      tone_phase_ = true;
    }
  }
  void Disconnected() {
    if (connected_) EndCallSpan();
    disconnected_ = true;
  }

  // The default devices and, with --video-in, the file camera.
  void OpenDevices(Sonavi::ConnectParam* p) {
    Sonavi::AudioManager* am = manager_->GetAudioManager();
    Sonavi::SAudioDeviceInfo in{}, out{};
    if (am && am->GetDefaultAudioInputDeviceInfo(&in) && (mic_ = am->CreateAudioDevice(&in)))
      p->SetAudioInputDevice(mic_);
    if (am && am->GetDefaultAudioOutputDeviceInfo(&out) && (speaker_ = am->CreateAudioDevice(&out)))
      p->SetAudioOutputDevice(speaker_);
    Log(std::string("audio devices: mic ") + (mic_ ? "yes" : "no") + ", speaker " + (speaker_ ? "yes" : "no"));
    Sonavi::VideoCaptureManager* vm = manager_->GetVideoCaptureManager();
    Sonavi::SCameraInfo cams[4]{};
    size_t count = 0;
    if (!args_.video_in.empty() && vm && vm->GetCapturerInfos(cams, 4, &count) && count > 0) {
      cams[0].ePreferredVideoResolution = Sonavi::VIDEO_RESOLUTION_VGA;
      cams[0].ePreferredMaxFps = args_.fps;
      capturer_ = vm->CreateVideoCapturer(&cams[0]);
    }
    p->SetIsVideoCall(capturer_ != nullptr);
    if (capturer_) p->SetMyVideoCapturer(capturer_);
    Log(std::string("camera: ") + (capturer_ ? cams[0].szDeviceName : "none"));
  }

  // VGA at most, with a hardware codec where the SDK has one.
  Sonavi::SVideoCapability VideoCapability() {
    Sonavi::SVideoCapability cap{};
    manager_->GetDefaultVideoCapSend(&cap);
    cap.eMaxResolution = Sonavi::VIDEO_RESOLUTION_VGA;
    // The platform's H.264 transforms with KESTOV_W32_H264_HARDWARE=1.
    cap.bPreferHWCodec = manager_->CanSupportVideoHWCodec();
    Log(std::string("video hardware codec ") + (cap.bPreferHWCodec ? "preferred" : "not available"));
    return cap;
  }

  const Args& args_;
  Sonavi::SonaviManager* manager_ = nullptr;
  bool connected_ = false, disconnected_ = false;

 private:
  bool RunLoop() {
    g_app_tid = static_cast<pid_t>(syscall(SYS_gettid));
    Sonavi::SManagerInitParam p{};
    std::snprintf(p.szBasePath, sizeof(p.szBasePath), "%s", args_.home.c_str());
    std::snprintf(p.szDatabasePath, sizeof(p.szDatabasePath), "%s/db", args_.home.c_str());
    p.nLogLevel = 4;
    p.bFileLog = true;
    p.bAllLogTags = true;
    if (!Sonavi::SonaviManager::Initialize(&p) || !(manager_ = Sonavi::SonaviManager::GetInstance())) {
      Emit("ERROR SonaviManager::Initialize failed");
      return false;
    }
    if (!args_.rest_url.empty() && !manager_->UpdateServerUrl(args_.rest_url.c_str())) {
      Emit("ERROR UpdateServerUrl refused " + args_.rest_url);
    }
    Emit("EVENT initialized");
    Begin();
    while (!quit_) {
      w32::MSG msg;
      while (w32::PeekMessageA(&msg, nullptr, 0, 0, w32::PM_REMOVE)) {
        w32::TranslateMessage(&msg);
        w32::DispatchMessageA(&msg);
      }
      RunCommands();
      Tick();
      if (!quit_) w32::WaitMessageTimeout(10);
    }
    return Release();
  }

  void RunCommands() {
    std::deque<std::string> todo;
    {
      std::lock_guard<std::mutex> g(mu_);
      todo.swap(commands_);
    }
    for (const std::string& c : todo) {
      Log("command: " + c);
      if (c == "quit") {
        quitting_ = true;
        quit_deadline_ = Clock::now() + std::chrono::seconds(10);
        if (!Ended()) EndForQuit();
      } else if (!c.empty() && !Handle(c)) {
        Emit("ERROR unknown command " + c);
      }
    }
  }

  // The tone phase's end, and quit once the call is over (or its wait ran out).
  void Tick() {
    if (tone_phase_ && Clock::now() >= tone_until_) {
      tone_phase_ = false;
      SetNoiseSuppressor(true, "noise suppression on");
      Log("tone phase over: noise suppression back to its default");
    }
    if (quitting_ && (Ended() || Clock::now() >= quit_deadline_)) quit_ = true;
  }

  bool Release() {
    ReleaseRole();
    if (capturer_) capturer_->Release();
    if (mic_) mic_->Release();
    if (speaker_) speaker_->Release();
    capturer_ = nullptr;
    mic_ = speaker_ = nullptr;
    if (connected_) EndCallSpan();
    // The exported manager has no release of its own: the library shuts
    // the core behind it down at exit.
    Emit("EVENT released");
    return true;
  }

  void EndCallSpan() {
    media_seconds_ = std::chrono::duration<double>(Clock::now() - connected_at_).count();
    call_usage_ = Usage::Now(args_.sent_log).Since(connected_usage_);
    connected_ = false;
  }

  Sonavi::AudioDevice* mic_ = nullptr;
  Sonavi::AudioDevice* speaker_ = nullptr;
  Sonavi::VideoCapturer* capturer_ = nullptr;
  std::mutex mu_;  // guards commands_
  std::deque<std::string> commands_;
  bool quit_ = false, quitting_ = false, tone_phase_ = false;
  Clock::time_point connected_at_, tone_until_, quit_deadline_;
  double media_seconds_ = 0;
  Usage connected_usage_, call_usage_;
};

// The 1:1 call's initiator or responder.
class App final : public Client, public Sonavi::ICallEvent {
 public:
  App(const Args& a, VideoDump* dump) : Client(a), dump_(dump) {}

  // ICallEvent.
  void OnConnected(Sonavi::SonaviCall*, const Sonavi::SCallConnectedParam* param) override {
    Log("OnConnected media type " + std::to_string(param ? param->eMediaType : 0) + ", video hardware codec " +
        std::to_string(param && param->bVideoHWCodec ? 1 : 0));
    Connected();
    Emit("EVENT connected");
  }
  void OnWaitAnswer(Sonavi::SonaviCall*) override { Emit("EVENT wait-answer"); }
  void OnVerified(Sonavi::SonaviCall* call, const Sonavi::SCallInitData*) override {
    Emit("EVENT incoming");
    Sonavi::SCallInitData init{};
    // Audio (1) and video (2) accepted: the engine leaves neither inactive.
    const Sonavi::SStartResult r = call->AcceptCall(3, &init);
    if (!r.bSuccess) Emit("ERROR AcceptCall failed reason=" + std::to_string(r.eFailReason));
  }
  void OnPreparationFinished(Sonavi::SonaviCall*) override {}
  void OnDisconnected(Sonavi::SonaviCall*, const Sonavi::SCallDisconnectedParam* param) override {
    Disconnected();
    const int32_t reason = param ? param->eReason : 0;
    Log(std::string("disconnected by ") + (param && param->bByRemote ? "the peer" : "this side"));
    Emit("EVENT disconnected reason=" + std::to_string(reason) + " " + Sonavi::EDisconnectReasonToString(reason));
  }
  void OnPeerVideoUpdated(Sonavi::SonaviCall*, const Sonavi::SCallPeerVideoUpdateParam* p) override {
    if (p) Log(std::string("peer video ") + (p->bVideoPaused ? "paused" : "running"));
  }
  void OnShortDataReceived(Sonavi::SonaviCall*, const Sonavi::SCallShortDataParam*) override {}
  void OnVideoEnabledByPeer(Sonavi::SonaviCall*, bool) override {}
  void OnVideoDisabledByPeer(Sonavi::SonaviCall*, int32_t) override {}
  void OnPeerHold(Sonavi::SonaviCall*, const char*) override {}
  void OnPeerUnhold(Sonavi::SonaviCall*) override {}
  void OnNetworkUnavailable(Sonavi::SonaviCall*, bool peer, uint32_t sec) override {
    Emit(std::string("EVENT network-unavailable side=") + (peer ? "peer" : "local") +
         " release-in=" + std::to_string(sec));
  }
  void OnNetworkReavailable(Sonavi::SonaviCall*, bool peer) override {
    Emit(std::string("EVENT network-available side=") + (peer ? "peer" : "local"));
  }
  void OnPeerMicStatusChanged(Sonavi::SonaviCall*, bool) override {}
  void OnAudioSendMuteRequested(Sonavi::SonaviCall*, bool) override {}
  void OnPeerScreenShareStarted(Sonavi::SonaviCall*) override {}
  void OnPeerScreenShareStopped(Sonavi::SonaviCall*, bool, int32_t) override {}

 private:
  void Begin() override {
    if (args_.role == "initiator") Start(false, std::string());
  }
  bool Handle(const std::string& c) override {
    if (c.rfind("verify ", 0) == 0) {
      std::string push;
      if (!ReadText(c.substr(7), &push) || push.empty()) {
        Emit("ERROR cannot read the push text " + c.substr(7));
        return true;
      }
      Start(true, push);
    } else if (c == "hangup") {
      if (!call_ || !call_->EndCall(Sonavi::NORMAL)) Emit("ERROR hangup without a call");
    } else {
      return false;
    }
    return true;
  }
  bool EndForQuit() override { return call_ && call_->EndCall(Sonavi::NORMAL); }
  bool Ended() const override { return !call_ || disconnected_; }
  void SetNoiseSuppressor(bool on, const char* what) override {
    if (call_) call_->SetNoiseSuppressor(on, const_cast<char*>(what), &ns_result_);
  }
  void ReleaseRole() override {
    if (!call_) return;
    call_->DeregisterPeerVideoReceiver(dump_);
    call_->Release();
    call_ = nullptr;
  }

  void Start(bool verify, const std::string& push) {
    if (call_) {
      Emit("ERROR a call exists already");
      return;
    }
    Sonavi::CallInitParam* p = Sonavi::CallInitParam::CreateWithAPIKey(args_.api_key.c_str());
    if (!p) {
      Emit("ERROR cannot make the call's parameters");
      return;
    }
    p->SetUserId(args_.user.c_str());
    p->SetUserServiceId(args_.service.c_str());
    p->SetPeerUserId(args_.peer.c_str());
    p->SetPeerServiceId(args_.service.c_str());
    p->SetCallEvent(this);
    p->SetRingTonePath(TonePath(args_.home, "ring").c_str());
    p->SetRingBackTonePath(TonePath(args_.home, "ringback").c_str());
    p->SetHoldTonePath(TonePath(args_.home, "hold").c_str());
    const Sonavi::SVideoCapability cap = VideoCapability();
    p->SetSendVideoCapability(cap);
    p->SetRecvVideoCapability(cap);
    OpenDevices(p);
    if (verify) p->SetCcParam(push.c_str());
    Sonavi::SonaviCall* call = nullptr;
    const Sonavi::SStartResult r = verify ? manager_->VerifyCall(p, &call) : manager_->MakeCall(p, &call);
    p->Release();
    if (!r.bSuccess || !call) {
      Emit(std::string("ERROR ") + (verify ? "VerifyCall" : "MakeCall") +
           " failed reason=" + std::to_string(r.eFailReason));
      return;
    }
    call_ = call;
    call_->RegisterPeerVideoReceiver(dump_);
    Log(verify ? "VerifyCall started" : "MakeCall started");
  }

  VideoDump* dump_;
  Sonavi::SonaviCall* call_ = nullptr;
  LoggedResult ns_result_;
};

// Received video of the room's members, each to a dump of its own
// (DIR/<user>.i420 and its index DIR/<user>.i420.txt, as VideoDump writes
// them), opened at the member's first frame.
class PeerVideoDumps final : public Sonavi::IConferenceVideoReceiver {
 public:
  explicit PeerVideoDumps(std::string dir) : dir_(std::move(dir)) {}
  ~PeerVideoDumps() { Close(); }
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    dumps_.clear();
  }
  void OnVideo(Sonavi::SVideoFrame* f, const char* user, const char*) override {
    if (!f || !user || !*user || dir_.empty() || !SafeName(user)) return;
    std::lock_guard<std::mutex> g(mu_);
    std::unique_ptr<VideoDump>& d = dumps_[user];
    if (!d) {
      d = std::make_unique<VideoDump>();
      if (!d->Open(dir_ + "/" + user + ".i420")) Log(std::string("cannot write the video of ") + user);
    }
    d->OnVideo(f);
  }
  uint64_t frames() {
    std::lock_guard<std::mutex> g(mu_);
    uint64_t n = 0;
    for (auto& [user, d] : dumps_) n += d->frames();
    return n;
  }

 private:
  // A user id becomes a file name only when it cannot leave the folder.
  static bool SafeName(const char* s) {
    if (s[0] == '.') return false;
    for (; *s; ++s)
      if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '-' && *s != '_' && *s != '.') return false;
    return true;
  }

  const std::string dir_;
  std::mutex mu_;  // guards dumps_
  std::map<std::string, std::unique_ptr<VideoDump>> dumps_;
};

// The user ids of a peer list, comma-separated ("-" for none).
std::string Ids(const Sonavi::ConferencePeerInfo* peers, uint64_t n) {
  std::string out;
  for (uint64_t i = 0; peers && i < n; ++i) {
    if (!out.empty()) out += ',';
    out += peers[i].szUserId;
  }
  return out.empty() ? "-" : out;
}

std::string Ids(Sonavi::SubGroupPeerInfo* const* peers, uint64_t n) {
  std::string out;
  for (uint64_t i = 0; peers && i < n; ++i) {
    if (!peers[i]) continue;
    if (!out.empty()) out += ',';
    out += peers[i]->UserId();
  }
  return out.empty() ? "-" : out;
}

// A sub-group's name in event lines: the main room's group has none.
std::string GroupName(Sonavi::SubGroup* g) {
  const char* name = g ? g->GetSubGroupName() : nullptr;
  return name ? name : g ? "MAIN" : "-";
}

// Splits a command's words.
std::vector<std::string> Words(const std::string& c) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < c.size()) {
    const size_t j = c.find(' ', i);
    const size_t end = j == std::string::npos ? c.size() : j;
    if (end > i) out.push_back(c.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// A conference member: joins the room at start and carries out the
// driver's feature commands. Every result the SDK reports comes out as an
// EVENT line naming the command it answers.
class Member final : public Client,
                     public Sonavi::IConferenceEvent,
                     public Sonavi::ISubGroupEvent,
                     public Sonavi::IResultHandler,
                     public Sonavi::IRequestVideoResultHandler,
                     public Sonavi::ISubscribeSubGroupResultHandler,
                     public Sonavi::IUnsubscribeSubGroupResultHandler {
 public:
  Member(const Args& a, PeerVideoDumps* dumps) : Client(a), dumps_(dumps) {}

  // IConferenceEvent.
  void OnConnected(Sonavi::SonaviConference*, const Sonavi::SConferenceConnectedParam* p) override {
    Log(std::string("OnConnected video hardware codec ") + (p && p->bVideoHWCodec ? "1" : "0"));
    Connected();
    Emit("EVENT connected");
  }
  void OnDisconnected(Sonavi::SonaviConference*, const Sonavi::SConferenceDisconnectedParam* p) override {
    Disconnected();
    const int32_t reason = p ? p->eReason : 0;
    Emit("EVENT disconnected reason=" + std::to_string(reason) + " " + Sonavi::EDisconnectReasonToString(reason) +
         " by=" + (p && p->bByRemote ? "remote" : "local"));
  }
  void OnPeerListUpdated(Sonavi::SonaviConference*, const Sonavi::SConferenceUpdateParam* p) override {
    if (!p) return;
    Emit("EVENT peers connected=" + Ids(p->pConnected, p->nConnectedCount) +
         " disconnected=" + Ids(p->pDisconnected, p->nDisconnectedCount) +
         " updated=" + Ids(p->pUpdated, p->nUpdatedCount));
  }
  void OnShortDataReceived(Sonavi::SonaviConference*, const Sonavi::SConferenceShortDataParam*) override {}
  void OnPeerVideoUpdated(Sonavi::SonaviConference*, const Sonavi::SConferencePeerVideoUpdateParam* p) override {
    if (!p) return;
    Emit(std::string("EVENT peer-video user=") + (p->szPeerUserId ? p->szPeerUserId : "-") +
         " paused=" + (p->bVideoPaused ? "1" : "0") + " reason=" + std::to_string(p->eVideoPauseReason));
  }
  void OnPeerHold(Sonavi::SonaviConference*, const char* reason) override {
    Emit(std::string("EVENT peer-hold reason=") + (reason && *reason ? reason : "-"));
  }
  void OnPeerUnhold(Sonavi::SonaviConference*) override { Emit("EVENT peer-unhold"); }
  void OnPeerMicStatusChanged(Sonavi::SonaviConference*, const Sonavi::SPeerId* peer, bool muted) override {
    Emit(std::string("EVENT peer-mic user=") + (peer && peer->szUserId ? peer->szUserId : "-") +
         " muted=" + (muted ? "1" : "0"));
  }
  void OnAudioSendMuteRequested(Sonavi::SonaviConference*, const Sonavi::SPeerId* peer, bool mute) override {
    Emit(std::string("EVENT mute-requested by=") + (peer && peer->szUserId ? peer->szUserId : "-") +
         " mute=" + (mute ? "1" : "0"));
  }
  void OnPeerScreenShareStarted(Sonavi::SonaviConference*, const char*, const char*) override {}
  void OnPeerScreenShareStopped(Sonavi::SonaviConference*, const char*, const char*, bool, int32_t) override {}
  void OnAppControlMessageReceived(Sonavi::SonaviConference*, const char*, int32_t) override {}
  void OnBadNetworkDetected(Sonavi::SonaviConference*, int32_t seconds) override {
    Emit("EVENT bad-network release-in=" + std::to_string(seconds));
  }
  void OnBadNetworkResolved(Sonavi::SonaviConference*) override { Emit("EVENT bad-network-resolved"); }

  // ISubGroupEvent.
  void OnPeerUpdate(Sonavi::SubGroupInterface*, Sonavi::SSubGroupPeerUpdate* u) override {
    if (!u) return;
    Emit("EVENT subgroup-peers group=" + GroupName(u->pSubGroup) +
         " subscribed=" + Ids(u->ppSubScribedPeers, u->nSubScribedPeerCnt) +
         " unsubscribed=" + Ids(u->ppUnsubScribedPeers, u->nUnsubScribedPeerCnt));
  }
  void OnVideoUpdate(Sonavi::SubGroupInterface*, Sonavi::SSubGroupVideoUpdate* u) override {
    if (!u) return;
    Emit("EVENT subgroup-video group=" + GroupName(u->pSubGroup) +
         " active=" + Ids(u->ppVideoActivated, u->nVideoActivatedCnt) +
         " inactive=" + Ids(u->ppVideoInactivated, u->nVideoInactivatedCnt));
  }

  // The results: the user data is the command's own text, kept in labels_.
  void OnResult(void* user, bool ok) override {
    Emit(std::string("EVENT result ") + Label(user) + (ok ? " ok" : " failed"));
  }
  void OnRequestVideoResult(Sonavi::SonaviConference*, Sonavi::SRequestVideoResult* r, void* user) override {
    Emit(std::string("EVENT result ") + Label(user) + (r && r->bSuccess ? " ok" : " failed") +
         (r && r->szError && *r->szError ? std::string(" error=") + r->szError : std::string()));
  }
  void OnSubscribeResult(Sonavi::SubGroup*, bool ok, int32_t reason, void* user) override {
    Emit(std::string("EVENT result ") + Label(user) + (ok ? " ok" : " failed reason=" + std::to_string(reason)));
  }
  void OnUnsubscribeResult(Sonavi::SubGroup*, bool ok, int32_t reason, void* user) override {
    Emit(std::string("EVENT result ") + Label(user) + (ok ? " ok" : " failed reason=" + std::to_string(reason)));
  }

 private:
  void Begin() override {
    Sonavi::ConferenceJoinParam* p = Sonavi::ConferenceJoinParam::CreateWithAPIKey(args_.api_key.c_str());
    if (!p) {
      Emit("ERROR cannot make the join's parameters");
      return;
    }
    p->SetUserId(args_.user.c_str());
    p->SetUserServiceId(args_.service.c_str());
    p->SetRoomId(args_.room.c_str());
    p->SetRoomServiceId(args_.service.c_str());
    p->SetConferenceRoomType(args_.room_type == "subgroup" ? Sonavi::CONFERENCE_ROOM_TYPE_SUBGROUP
                                                            : Sonavi::CONFERENCE_ROOM_TYPE_DEFAULT);
    p->SetConferenceEvent(this);
    p->SetShareMicStatus(true);
    p->SetSendVideoCapability(VideoCapability());
    OpenDevices(p);
    Sonavi::SonaviConference* conf = nullptr;
    const Sonavi::SStartResult r = manager_->JoinConference(p, &conf);
    p->Release();
    if (!r.bSuccess || !conf) {
      Emit("ERROR JoinConference failed reason=" + std::to_string(r.eFailReason));
      return;
    }
    conf_ = conf;
    conf_->RegisterPeersVideoReceiver(dumps_);
    Log("JoinConference started");
  }

  bool Handle(const std::string& c) override {
    const std::vector<std::string> w = Words(c);
    if (w.empty()) return false;
    const std::string& op = w[0];
    const size_t n = w.size();
    if (!conf_) {
      Emit("ERROR " + op + " without a conference");
      return true;
    }
    const bool group_op = op == "subscribe" || op == "unsubscribe" || op == "focus" || op == "unfocus" ||
                          op == "silence" || op == "audio-to";
    // The sub-group interface, with this member as its event sink, at the
    // first sub-group command.
    if (group_op && !groups_ && conf_->GetSubGroupInterface(&groups_) && groups_) groups_->SetEvent(this);
    void* label = Keep(c);
    bool sent = true;
    if (op == "leave" && n == 1) {
      sent = conf_->Leave(Sonavi::NORMAL);
    } else if (op == "hold" && n <= 2) {
      sent = conf_->Hold(n == 2 ? w[1].c_str() : "", label, this);
    } else if (op == "unhold" && n == 1) {
      sent = conf_->Unhold(label, this);
    } else if (op == "mute" && n == 1) {
      sent = conf_->MuteMyAudio(label, this, label, this);
    } else if (op == "unmute" && n == 1) {
      sent = conf_->UnmuteMyAudio(label, this, label, this);
    } else if (op == "mute-peer" && n == 3 && (w[2] == "on" || w[2] == "off")) {
      sent = conf_->RequestMutePeerAudioSend(w[1].c_str(), args_.service.c_str(), w[2] == "on", label, this);
    } else if (op == "video-request" && (n == 2 || n == 3)) {
      sent = conf_->RequestPeerVideo(w[1].c_str(), args_.service.c_str(), n == 3 ? w[2].c_str() : "",
                                     Sonavi::VIDEO_RESOLUTION_VGA, label, this);
    } else if (op == "video-stop" && (n == 2 || n == 3)) {
      sent = conf_->StopPeerVideo(w[1].c_str(), args_.service.c_str(), n == 3 ? w[2].c_str() : "", label, this);
    } else if (op == "peers" && n == 1) {
      Sonavi::ConferencePeerInfo peers[16];
      size_t count = 0;
      sent = conf_->GetPeerList(peers, 16, &count);
      if (sent) Emit("EVENT peer-list " + Ids(peers, count));
    } else if (group_op && !groups_) {
      Emit("ERROR " + op + " without sub-groups");
      return true;
    } else if (op == "subscribe" && n == 2) {
      sent = groups_->SubscribeSubGroup(w[1].c_str(), Sonavi::PUBLIC, false, label, this);
    } else if (op == "unsubscribe" && n == 2) {
      sent = groups_->UnsubscribeSubGroup(w[1].c_str(), label, this);
    } else if (op == "focus" && n == 2) {
      const char* names[] = {w[1].c_str()};
      sent = groups_->AudioRecvEnableAutoVolumeControl(names, 1, label, this);
    } else if (op == "unfocus" && n == 1) {
      sent = groups_->AudioRecvDisableAutoVolumeControl(label, this);
    } else if (op == "silence" && n == 3 && (w[2] == "on" || w[2] == "off")) {
      sent = groups_->AudioRecvSilenceSubGroup(w[1].c_str(), w[2] == "on", label, this);
    } else if (op == "audio-to" && n == 2) {
      sent = groups_->AudioSendChangeSubGroup(w[1].c_str(), label, this);
    } else {
      return false;
    }
    // A request the SDK does not take reports no result: say so here.
    if (!sent) Emit("EVENT result " + c + " refused");
    return true;
  }
  bool EndForQuit() override { return conf_ && conf_->Leave(Sonavi::NORMAL); }
  bool Ended() const override { return !conf_ || disconnected_; }
  void SetNoiseSuppressor(bool on, const char* what) override {
    if (conf_) conf_->SetNoiseSuppressor(on, Keep(what), this);
  }
  void ReleaseRole() override {
    if (groups_) {
      groups_->SetEvent(nullptr);
      groups_->Release();
      groups_ = nullptr;
    }
    if (!conf_) return;
    conf_->DeregisterPeerVideoReceiver(dumps_);
    conf_->Release();
    conf_ = nullptr;
  }

  // The label of a request, alive until the program ends (results may come
  // after the command that made them).
  void* Keep(const std::string& text) {
    labels_.push_back(text);
    return &labels_.back();
  }
  static std::string Label(void* user) { return user ? *static_cast<std::string*>(user) : std::string("-"); }

  PeerVideoDumps* dumps_;
  Sonavi::SonaviConference* conf_ = nullptr;
  Sonavi::SubGroupInterface* groups_ = nullptr;
  std::list<std::string> labels_;  // stable addresses for the user data of requests
};

// Reads commands until end of input or quit; end of input counts as quit.
void ReadCommands(Client* app, std::atomic<bool>* stop) {
  std::string line;
  char buf[4096];
  while (!stop->load()) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&pfd, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      app->Post("quit");
      return;
    }
    line.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = line.find('\n')) != std::string::npos) {
      std::string c = line.substr(0, nl);
      line.erase(0, nl + 1);
      while (!c.empty() && (c.back() == '\r' || c.back() == ' ')) c.pop_back();
      const bool quit = c == "quit";
      app->Post(std::move(c));
      if (quit) return;
    }
  }
}

// Keys of the audio streams, read once when they open (a running call cannot
// change them):
// - the echo canceller off: the virtual microphone plays its file and hears
//   nothing of the speaker, so there is no echo to cancel, while the
//   canceller's suppressor takes the peer's steady tone for an echo of ours
//   (two tones 500 Hz apart look fully coherent to it) and mutes our tone
//   for hundreds of milliseconds at a time; with the two sentences played
//   at once it treats the double talk as echo as well;
// - with a tone phase, the gain control off (its digital stage takes a
//   -20 dBFS sine about 2 dB down) and the codec's discontinuous
//   transmission off (the codec classes a steady sine as no speech and then
//   sends about one packet in twenty): both stay off for the speech that follows.
//   Without silence frames the whole call is one talk spurt, and the
//   receiver's playout sets its depth only when a spurt starts (or after it
//   ran dry): it would
//   play the call at its first depth, 120 ms (initial target 60 ms and the
//   60 ms guard), too shallow for a frame that a retransmission brings back
//   an RTT later. The receive stream's initial target of 140 ms buffers
//   200 ms before the first frame plays.
// Values of the switch keys: handset;loudspeaker;unknown.
std::string AudioStreamKeys(bool tone_phase) {
  std::string keys = "--atx-aec-swt=0;0;0\n";
  if (tone_phase) keys += "--atx-agc-swt=0;0;0\n--atx-disable-dtx=1\n--arx-init-tfsb-ms=140\n";
  return keys;
}

bool WriteRusage(const std::string& home, const Usage& call, double media_seconds) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::FILE* f = std::fopen((home + "/rusage.json").c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "{\"utime_s\": %.3f, \"stime_s\": %.3f, \"harness_cpu_s\": %.3f, \"vcsw\": %ld, \"ivcsw\": %ld, "
               "\"harness_vcsw\": %ld, \"media_seconds\": %.3f, \"process_utime_s\": %.3f, \"process_stime_s\": %.3f}\n",
               call.user_s, call.sys_s, call.harness_s, call.vcsw, call.ivcsw, call.harness_vcsw, media_seconds,
               ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  bool help = false;
  if (!ParseArgs(argc, argv, &args, &help)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Every thread started from here on inherits the mask: the stop signals
  // reach only the signal thread's sigwait.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTERM);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGUSR1);  // the signal thread's own end
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
  std::error_code ec;
  std::filesystem::create_directories(args.home + "/db", ec);
  args.home = std::filesystem::absolute(args.home, ec).lexically_normal().string();
  if (!args.home.empty() && args.home.back() == '/') args.home.pop_back();
  if (ec || chdir(args.home.c_str()) != 0) {
    std::printf("ERROR cannot use the folder %s\n", args.home.c_str());
    return 1;
  }
  g_log = std::fopen((args.home + "/client.log").c_str(), "w");
  Log("role " + args.role + ", home " + args.home);
  if (!args.ca.empty() && !InstallCa(args.ca)) {
    Emit("ERROR cannot install the CA " + args.ca);
    return 1;
  }
  // The engine's configuration file: unless --shipped-logs, media logs of
  // the audio and video send streams after the RTP node and at their output
  // to the network (every datagram, protection and resends too; keys without
  // a server alias) and the engine log to a file under the home folder; the
  // audio streams' settings for these endpoints (see AudioStreamKeys); with
  // --net-type, the local network type, which the engine then uses in place
  // of the one the SDK found; then the --engine-config lines.
  {
    std::FILE* cfg = std::fopen((args.home + "/quarn-kit.cfg").c_str(), "w");
    if (!cfg) {
      Emit("ERROR cannot write quarn-kit.cfg");
      return 1;
    }
    std::fputs("# Written by the loopback call client.\n", cfg);
    if (!args.shipped_logs)
      std::fprintf(cfg,
                   "--atx-ml-pst-rtp=1\n"
                   "--vtx-ml-pst-rtp=1\n"
                   "--atx-ml-output=1\n"
                   "--vtx-ml-output=1\n"
                   "--elog-file-enable=1\n"
                   "--elog-file-path=%s/\n"
                   "--elog-level=4\n",
                   args.home.c_str());
    std::fprintf(cfg, "%s%s", AudioStreamKeys(args.tone_seconds > 0).c_str(),
                 args.net_type.empty() ? "" : NetTypeKey(args.net_type));
    for (const std::string& kv : args.engine_config) std::fprintf(cfg, "--%s\n", kv.c_str());
    std::fclose(cfg);
  }
  if (!WriteSilentTones(args.home)) {
    Emit("ERROR cannot write the tone files under " + args.home);
    return 1;
  }
  std::string error;
  if (!SetUpFacilities(args, &error)) {
    Emit("ERROR " + error);
    return 1;
  }
  VideoDump dump;
  if (!dump.Open(args.video_out)) {
    Emit("ERROR cannot write " + args.video_out);
    return 1;
  }

  PeerVideoDumps peer_dumps(args.video_out_dir);
  if (!args.video_out_dir.empty()) {
    std::filesystem::create_directories(args.video_out_dir, ec);
    if (ec) {
      Emit("ERROR cannot make " + args.video_out_dir);
      return 1;
    }
  }
  std::unique_ptr<Client> client;
  if (args.role == "participant")
    client = std::make_unique<Member>(args, &peer_dumps);
  else
    client = std::make_unique<App>(args, &dump);
  Client& app = *client;
  std::atomic<bool> stop_reader{false};
  std::thread reader([&] { ReadCommands(&app, &stop_reader); });
  std::atomic<bool> app_done{false};
  std::thread signals([&] {
    int sig = 0;
    while (sigwait(&stop_set, &sig) == 0 && sig == SIGUSR1 && !app_done.load()) {
    }
    if (sig != SIGUSR1) {
      Log("signal " + std::to_string(sig) + ": quit");
      app.Post("quit");
    }
  });
  bool released = false;
  std::thread app_thread([&] { released = app.Run(); });
  app_thread.join();
  app_done = true;
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  stop_reader = true;
  reader.join();
  dump.Close();
  peer_dumps.Close();
  Log("video frames received " + std::to_string(dump.frames() + peer_dumps.frames()));
  if (!WriteRusage(args.home, app.call_usage(), app.media_seconds())) Emit("ERROR cannot write rusage.json");
  Log(released ? "exit 0" : "exit 1");
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
  return released ? 0 : 1;
}
