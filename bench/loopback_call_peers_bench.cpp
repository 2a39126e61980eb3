// One loopback-call client's CPU against a GStreamer peer doing the same call
// and against the bare codecs, in one run, interleaved over the rounds.
//
// Each round runs, in this order:
// - the project's call: a plain loopback call through the call's driver and
//   the programs of this build (as loopback_call_cpu_bench does). Each
//   client's rusage.json gives its CPU and voluntary context switches over
//   the call (connected to disconnected); the test program's share (its
//   virtual audio clock, camera file reads and stamps, received-video dump)
//   is set apart, and the rest is the client's figure; so are the voluntary
//   switches of the threads that pace as the devices and an application
//   would (the audio clock, the camera, the app thread's 10 ms message loop). Its video: the frames
//   the client received (video_out.i420.txt, one "<t_ms> <w> <h>" line each)
//   from a second after its "EVENT connected" to half a second before its
//   "EVENT disconnected" (client.log), and the bitrate of each sender's
//   streams as the signalling server received them (server/received.jsonl:
//   the RTP stream with the most bytes is the video, the most packets on
//   another SSRC the audio; UDP payload bytes from a second after each
//   stream's first datagram).
// - the GStreamer call: two gst-launch-1.0 processes, one per party, each
//   sending the same 640 x 480 testsrc2 file the driver's camera plays
//   (looped, clocked in real time, 30 fps taken to the call's measured frame
//   rate) through vp8enc with the call's encoder settings (speed 4, one
//   thread, real time, VBR at its client's measured video bitrate, its
//   quantizer range, buffer, undershoot and intra limit) and the client's
//   microphone file of that round through opusenc at the call's Opus
//   settings (32 kbit/s VBR, complexity 5, voice, 20 ms; no DTX, which the
//   test client turns off for its calls), rtpvp8pay and
//   rtpopuspay, srtpenc, udpsink; and receiving through udpsrc, srtpdec,
//   rtpjitterbuffer, the depayloaders, vp8dec and opusdec into sinks clocked
//   in real time. The SRTP keys (AES-128-ICM, HMAC-SHA1-80) are drawn fresh
//   for each round. Between the parties a relay in this program forwards and
//   counts every datagram on 127.0.0.1 (ports chosen free at run time). Once
//   both parties render video, the window opens: each process's utime+stime
//   (/proc/<pid>/stat) and voluntary context switches (the sum over
//   /proc/<pid>/task/*/status) are read at its start and end, the frames
//   rendered from fpsdisplaysink's last message, the decoded size from
//   vp8dec's caps (gst-launch-1.0 -v), the bitrates from the relay's counts.
//   Each party's vp8enc target starts at its client's measured rate and is
//   corrected round by round by what the encoder made of the last one.
// - the bare codecs: one client's work (vp8 encode and decode at the call's
//   measured video bitrate and frame rate, 50 Opus frames coded and decoded
//   a second) on the same sequence for as many seconds as the call had, the
//   coding thread's CPU time.
//
// A round's ratios are printed only when both calls' video bitrates, audio
// bitrates and frame rates agree within 10 % in each direction, both decode
// 640x480, and the bare VP8 stream's rate is within 10 % of the call's; else
// the round says which figure differs and by how much. The ratios: the
// costlier client's figure against the costlier GStreamer party's CPU, and
// against the bare codecs. The summary gives the median of the rounds'
// ratios and the clients' voluntary context switches a second, against the
// targets: at most 1.0 times the GStreamer peer, at most 1.5 times the bare
// codecs, at most 800 switches a second. Every figure is printed beside the
// machine's load (/proc/loadavg) at the round's end.
//
//   PEER_ROUNDS=3 LOOPBACK_CALL_RUN=20 taskset -c 10-14 ./build-rel/bench/loopback_call_peers_bench
//
// PEER_ROUNDS (at least 3, default 3), LOOPBACK_CALL_RUN (seconds of media
// per call, default 20). Exit status 0 when at least one round compared.
// Everything a run wrote stays in the folder it names at the start: the
// camera file, and per round round<N>/call_XXXXXX (the driver's run) and
// round<N>/gst_<role>.log (each party's gst-launch-1.0 output).
// The clients log as the SDK ships (the driver's --shipped-logs): no media
// logs and no engine log file, which the test runs turn on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "bench/loopback_call_bench.h"

extern char** environ;

namespace {

using namespace loopback_bench;
namespace fs = std::filesystem;

constexpr unsigned kSourceFrames = 90;  // as many as the driver's camera file
constexpr double kTolerance = 0.10;
constexpr double kTargetPeer = 1.0, kTargetBare = 1.5, kTargetSwitches = 800;
const char* const kRoles[2] = {"initiator", "responder"};

std::string LoadAvg() {
  std::string s = ReadText("/proc/loadavg");
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What one party's side of a call showed: the video it received, the
// streams it sent.
struct Media {
  double fps = NAN;
  std::string size;
  double video_kbps = NAN, audio_kbps = NAN;
};

// ---- the project's call --------------------------------------------------------

// The client's received frames over its media window (see the top).
bool ReadReceived(const std::string& role_dir, Media* m, std::string* error) {
  const std::string log = ReadText(role_dir + "/home/client.log");
  double connected = NAN, disconnected = NAN;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("out: EVENT connected") != std::string::npos) connected = strtod(line.c_str(), nullptr);
    if (line.find("out: EVENT disconnected") != std::string::npos) disconnected = strtod(line.c_str(), nullptr);
  }
  if (!(disconnected - connected > 3000)) {
    *error = "no media window in " + role_dir + "/home/client.log";
    return false;
  }
  const double from = connected + 1000, to = disconnected - 500;
  std::istringstream index(ReadText(role_dir + "/video_out.i420.txt"));
  int frames = 0, w = 0, h = 0;
  std::string sizes;
  for (double t; index >> t >> w >> h;) {
    if (t < from || t > to) continue;
    ++frames;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (sizes.find(size) == std::string::npos) sizes += (sizes.empty() ? "" : ",") + size;
  }
  m->fps = frames / ((to - from) / 1000);
  m->size = sizes.empty() ? "none" : sizes;
  return true;
}

// The text value after "key": in one JSON line.
std::string JsonString(const std::string& line, const char* key) {
  const std::string k = std::string("\"") + key + "\":\"";
  const size_t at = line.find(k);
  if (at == std::string::npos) return std::string();
  const size_t end = line.find('"', at + k.size());
  return end == std::string::npos ? std::string() : line.substr(at + k.size(), end - at - k.size());
}

// Each sender's video and audio rates as the signalling server received them.
bool ReadServerRates(const std::string& out, std::map<std::string, Media>* media, std::string* error) {
  struct Stream {
    double bytes = 0, first = 1e300, last = 0;
    long packets = 0;
    std::vector<std::pair<double, double>> records;  // (t_ms, len)
  };
  std::map<std::string, std::map<std::pair<long, long>, Stream>> streams;  // sender -> (ssrc, pt)
  std::istringstream in(ReadText(out + "/server/received.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (JsonString(line, "kind") != "rtp") continue;
    const std::string from = JsonString(line, "from");
    Stream& s = streams[from][{std::lround(JsonNumber(line, "ssrc")), std::lround(JsonNumber(line, "pt"))}];
    const double t = JsonNumber(line, "t_ms"), len = JsonNumber(line, "len");
    s.records.emplace_back(t, len);
    s.bytes += len;
    ++s.packets;
    s.first = std::min(s.first, t);
    s.last = std::max(s.last, t);
  }
  auto kbps = [](const Stream& s) {
    double bytes = 0;
    for (const auto& [t, len] : s.records)
      if (t >= s.first + 1000) bytes += len;
    const double span = s.last - s.first - 1000;
    return span > 0 ? bytes * 8 / span : NAN;  // bytes per ms * 8 = kbit/s
  };
  for (const char* role : kRoles) {
    const auto& mine = streams[role];
    const std::pair<const std::pair<long, long>, Stream>* video = nullptr;
    for (const auto& e : mine)
      if (!video || e.second.bytes > video->second.bytes) video = &e;
    const std::pair<const std::pair<long, long>, Stream>* audio = nullptr;
    for (const auto& e : mine)
      if (video && e.first.first != video->first.first && (!audio || e.second.packets > audio->second.packets))
        audio = &e;
    if (!video || !audio) {
      *error = std::string("no video and audio streams of the ") + role + " in " + out + "/server/received.jsonl";
      return false;
    }
    (*media)[role].video_kbps = kbps(video->second);
    (*media)[role].audio_kbps = kbps(audio->second);
  }
  return true;
}

struct ProjectCall {
  std::string out;
  std::vector<ClientCpu> clients;
  std::map<std::string, Media> sent;      // by sender: its streams' rates
  std::map<std::string, Media> received;  // by receiver: the video it got
};

bool RunProject(int seconds, const std::string& prefix, ProjectCall* call, std::string* error) {
  call->out = RunPlainCall(seconds, prefix, error);
  if (call->out.empty()) return false;
  call->clients = ReadClients(call->out, error);
  if (call->clients.size() != 2) return false;
  for (const char* role : kRoles)
    if (!ReadReceived(call->out + "/" + role, &call->received[role], error)) return false;
  return ReadServerRates(call->out, &call->sent, error);
}

// ---- the GStreamer call --------------------------------------------------------

// A UDP socket bound to 127.0.0.1 on a port the system chose; -1 on failure.
int BoundSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Forwards each stream's datagrams from the port its sender sends to on to
// the port its receiver listens on, counting the bytes (UDP payload).
class Relay {
 public:
  struct Leg {
    int fd = -1;
    uint16_t in_port = 0, out_port = 0;
    std::atomic<double> bytes{0};
  };
  ~Relay() {
    Stop();
    for (Leg& l : legs_)
      if (l.fd >= 0) close(l.fd);
  }
  // Opens the legs; the out ports are free ports, probed and released, that
  // the receivers bind.
  bool Open() {
    for (Leg& l : legs_) {
      l.fd = BoundSocket(&l.in_port);
      uint16_t probe_port = 0;
      const int probe = BoundSocket(&probe_port);
      if (l.fd < 0 || probe < 0) return false;
      close(probe);
      l.out_port = probe_port;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Leg& leg(int i) { return legs_[i]; }

 private:
  void Run() {
    pollfd fds[4];
    for (int i = 0; i < 4; ++i) fds[i] = {legs_[i].fd, POLLIN, 0};
    std::vector<char> buf(65536);
    while (!stop_) {
      if (poll(fds, 4, 100) <= 0) continue;
      for (int i = 0; i < 4; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = recv(legs_[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        legs_[i].bytes = legs_[i].bytes + static_cast<double>(n);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(legs_[i].out_port);
        sendto(legs_[i].fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      }
    }
  }
  Leg legs_[4];  // per party p: 2p its video out, 2p + 1 its audio out
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A child process, ended by its pid (SIGTERM, then SIGKILL) when it goes.
class Child {
 public:
  bool Start(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  ~Child() { End(); }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 30 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A process's CPU seconds and voluntary context switches so far (the
// switches of its live threads).
struct ProcUsage {
  double cpu_s = NAN, vcsw = 0;
};
ProcUsage ReadProc(pid_t pid) {
  ProcUsage u;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return u;
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {  // field 3 is the state
    if (i == 14) utime = strtod(f.c_str(), nullptr);
    if (i == 15) {
      stime = strtod(f.c_str(), nullptr);
      break;
    }
  }
  u.cpu_s = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const fs::directory_entry& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string status = ReadText(t.path().string() + "/status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at != std::string::npos && (at == 0 || status[at - 1] == '\n'))
      u.vcsw += strtod(status.c_str() + at + strlen("voluntary_ctxt_switches:"), nullptr);
  }
  return u;
}

// The frames fpsdisplaysink rendered so far, from gst-launch-1.0's output
// (its last "rendered: N"); -1 before the first.
long Rendered(const std::string& log) {
  const std::string text = ReadText(log);
  static constexpr char kKey[] = "vfps: last-message = rendered: ";
  const size_t at = text.rfind(kKey);
  return at == std::string::npos ? -1 : strtol(text.c_str() + at + strlen(kKey), nullptr, 10);
}

// The decoded video's size from vp8dec's source caps.
std::string DecodedSize(const std::string& log) {
  const std::string text = ReadText(log);
  const size_t at = text.rfind("vdec.GstPad:src: caps = video/x-raw");
  if (at == std::string::npos) return "none";
  const std::string line = text.substr(at, text.find('\n', at) - at);
  const size_t w = line.find("width=(int)"), h = line.find("height=(int)");
  if (w == std::string::npos || h == std::string::npos) return "none";
  return std::to_string(strtol(line.c_str() + w + 11, nullptr, 10)) + "x" +
         std::to_string(strtol(line.c_str() + h + 12, nullptr, 10));
}

// A fresh SRTP master key and salt (30 bytes) as hex.
std::string TestKey() {
  unsigned char k[30];
  if (getrandom(k, sizeof(k), 0) != static_cast<ssize_t>(sizeof(k))) return std::string();
  std::string hex;
  char b[3];
  for (unsigned char c : k) {
    snprintf(b, sizeof(b), "%02x", c);
    hex += b;
  }
  return hex;
}

// One party's pipelines: its video and audio out to the relay, the other
// party's in from it.
std::vector<std::string> PartyArgs(int p, Relay* relay, const std::string& source, const std::string& wav,
                                   const std::string& key_out, const std::string& key_in, unsigned fps,
                                   double video_bps) {
  const int o = 1 - p;
  const std::string ssrc_v[2] = {"212", "112"}, ssrc_a[2] = {"202", "102"};
  auto srtp_caps = [](const std::string& key) {
    return ",srtp-key=(buffer)" + key +
           ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,srtcp-cipher=(string)aes-128-icm,"
           "srtcp-auth=(string)hmac-sha1-80";
  };
  const std::string text =
      // video out: the camera file in real time at the call's frame rate
      "multifilesrc location=" + source + " loop=true blocksize=" + std::to_string(kFrameBytes) +
      " ! rawvideoparse width=640 height=480 format=i420 framerate=30/1 ! videorate ! video/x-raw,framerate=" +
      std::to_string(fps) + "/1 ! clocksync ! vp8enc target-bitrate=" + std::to_string(std::lround(video_bps)) +
      " cpu-used=4 threads=1 deadline=1 end-usage=vbr min-quantizer=10 max-quantizer=63 undershoot=95"
      " buffer-size=2000 buffer-initial-size=800 buffer-optimal-size=1000 keyframe-mode=disabled"
      " token-partitions=0 max-intra-bitrate=1000 dropframe-threshold=0 lag-in-frames=0"
      " ! rtpvp8pay pt=97 ssrc=" + ssrc_v[p] + " ! srtpenc key=" + key_out +
      " ! udpsink host=127.0.0.1 port=" + std::to_string(relay->leg(2 * p).in_port) + " sync=false async=false"
      // video in
      " udpsrc address=127.0.0.1 port=" + std::to_string(relay->leg(2 * o).out_port) +
      " caps=application/x-srtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,payload=(int)97,"
      "ssrc=(uint)" + ssrc_v[o] + srtp_caps(key_in) +
      " ! srtpdec ! rtpjitterbuffer latency=100 ! rtpvp8depay ! vp8dec name=vdec threads=1"
      " ! fpsdisplaysink name=vfps video-sink=fakesink sync=true text-overlay=false fps-update-interval=200"
      // audio out: the microphone file in real time
      " filesrc location=" + wav + " ! wavparse ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1"
      " ! clocksync ! opusenc bitrate=32000 bitrate-type=vbr complexity=5 audio-type=voice dtx=false frame-size=20"
      " ! rtpopuspay pt=96 ssrc=" + ssrc_a[p] + " ! srtpenc key=" + key_out +
      " ! udpsink host=127.0.0.1 port=" + std::to_string(relay->leg(2 * p + 1).in_port) + " sync=false async=false"
      // audio in
      " udpsrc address=127.0.0.1 port=" + std::to_string(relay->leg(2 * o + 1).out_port) +
      " caps=application/x-srtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)OPUS,payload=(int)96,"
      "ssrc=(uint)" + ssrc_a[o] + srtp_caps(key_in) +
      " ! srtpdec ! rtpjitterbuffer latency=100 ! rtpopusdepay ! opusdec ! fakesink sync=true";
  std::vector<std::string> argv = {"gst-launch-1.0", "-v"};
  std::istringstream words(text);
  for (std::string w; words >> w;) argv.push_back(w);
  return argv;
}

struct PeerCall {
  double cpu_s_per_s[2] = {NAN, NAN}, switches_per_s[2] = {NAN, NAN};
  Media sent[2], received[2];
};

// One end of the GStreamer call's window: each party's process and the
// frames it rendered, and the relay's counts.
struct Sample {
  double t = 0;
  ProcUsage usage[2];
  long rendered[2] = {0, 0};
  double bytes[4] = {0, 0, 0, 0};
};
Sample Take(const Child party[2], const std::string logs[2], Relay* relay) {
  Sample s;
  s.t = Now();
  for (int p = 0; p < 2; ++p) {
    s.usage[p] = ReadProc(party[p].pid());
    s.rendered[p] = Rendered(logs[p]);
  }
  for (int i = 0; i < 4; ++i) s.bytes[i] = relay->leg(i).bytes;
  return s;
}

bool RunPeer(const std::string& folder, const std::string& source, const std::string& call_out, int seconds,
             unsigned fps, const double video_bps[2], PeerCall* call, std::string* error) {
  Relay relay;
  if (!relay.Open()) {
    *error = "cannot open the relay's sockets";
    return false;
  }
  const std::string keys[2] = {TestKey(), TestKey()};
  if (keys[0].empty() || keys[1].empty()) {
    *error = "cannot draw the SRTP keys";
    return false;
  }
  Child party[2];
  std::string logs[2];
  for (int p = 0; p < 2; ++p) {
    logs[p] = folder + "/gst_" + kRoles[p] + ".log";
    const std::string wav = call_out + "/inputs/" + kRoles[p] + "_mic.wav";
    if (!party[p].Start(PartyArgs(p, &relay, source, wav, keys[p], keys[1 - p], fps, video_bps[p]), logs[p])) {
      *error = "cannot start gst-launch-1.0";
      return false;
    }
  }
  // Media flows once both render video: the window's start, within 20 s.
  const double deadline = Now() + 20;
  while (Rendered(logs[0]) <= 0 || Rendered(logs[1]) <= 0) {
    for (Child& c : party) {
      if (waitpid(c.pid(), nullptr, WNOHANG) != 0) {
        *error = "gst-launch-1.0 ended early (" + logs[0] + ", " + logs[1] + ")";
        return false;
      }
    }
    if (Now() > deadline) {
      *error = "no video rendered within 20 s (" + logs[0] + ", " + logs[1] + ")";
      return false;
    }
    usleep(100000);
  }
  usleep(1000000);  // past the first key frame, as the call's figures are
  const Sample s0 = Take(party, logs, &relay);
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const Sample s1 = Take(party, logs, &relay);
  const double dt = s1.t - s0.t;
  for (int p = 0; p < 2; ++p) {
    call->cpu_s_per_s[p] = (s1.usage[p].cpu_s - s0.usage[p].cpu_s) / dt;
    call->switches_per_s[p] = (s1.usage[p].vcsw - s0.usage[p].vcsw) / dt;
    call->sent[p].video_kbps = (s1.bytes[2 * p] - s0.bytes[2 * p]) * 8 / dt / 1000;
    call->sent[p].audio_kbps = (s1.bytes[2 * p + 1] - s0.bytes[2 * p + 1]) * 8 / dt / 1000;
    call->received[p].fps = static_cast<double>(s1.rendered[p] - s0.rendered[p]) / dt;
    call->received[p].size = DecodedSize(logs[p]);
  }
  for (Child& c : party) c.End();
  relay.Stop();
  if (!(call->cpu_s_per_s[0] >= 0) || !(call->cpu_s_per_s[1] >= 0)) {
    *error = "cannot read the GStreamer processes' /proc files";
    return false;
  }
  return true;
}

// ---- the comparison ------------------------------------------------------------

// An empty string when a and b agree within the tolerance, else why not.
std::string Differs(const char* what, double project, double peer) {
  if (std::fabs(peer - project) <= kTolerance * project) return std::string();
  char b[160];
  snprintf(b, sizeof(b), "%s: project %.1f, peer %.1f (%+.0f %%)", what, project, peer,
           100 * (peer - project) / project);
  return b;
}

int Main() {
  const char* rounds_env = std::getenv("PEER_ROUNDS");
  const char* run_env = std::getenv("LOOPBACK_CALL_RUN");
  const int rounds = std::max(3, rounds_env ? atoi(rounds_env) : 3);
  const long run = run_env ? strtol(run_env, nullptr, 10) : 20;
  const int seconds = run > 5 && run <= 600 ? static_cast<int>(run) : 20;

  char dir[] = "/tmp/loopback_call_peers_XXXXXX";
  if (!mkdtemp(dir)) {
    fprintf(stderr, "cannot make a folder under /tmp\n");
    return 1;
  }
  const std::string folder = dir;
  const std::string source = folder + "/source.i420";
  const Sequence video = LoadTestsrc2(kSourceFrames, source);
  if (!video.from_ffmpeg) {
    fprintf(stderr, "ffmpeg could not make the camera file\n");
    return 1;
  }
  printf("loopback call against a GStreamer peer and the bare codecs: %d rounds of %d s of media; files in %s\n",
         rounds, seconds, folder.c_str());
  printf("load %s at the start\n\n", LoadAvg().c_str());
  printf("%-5s %-22s %9s %9s %8s %8s %6s %8s  %s\n", "round", "side", "cpu_s/s", "vcsw/s", "v_kbps", "a_kbps", "fps",
         "size", "load");
  std::vector<double> peer_ratios, bare_ratios, switches;
  double gain[2] = {1.0, 1.0};  // each party's vp8enc target over the rate wanted, learnt round by round
  for (int r = 0; r < rounds; ++r) {
    std::string error;
    ProjectCall project;
    const std::string round_dir = folder + "/round" + std::to_string(r + 1);
    fs::create_directories(round_dir);
    if (!RunProject(seconds, round_dir + "/call", &project, &error)) {
      printf("%-5d project call failed: %s\n", r + 1, error.c_str());
      continue;
    }
    // The call's rates: the mean of its two directions.
    const double kbps = (project.sent["initiator"].video_kbps + project.sent["responder"].video_kbps) / 2;
    const double fps_call = (project.received["initiator"].fps + project.received["responder"].fps) / 2;
    const unsigned fps = static_cast<unsigned>(std::lround(fps_call));
    PeerCall peer;
    // Each party's vp8enc aims at its client's measured rate.
    double target_bps[2];
    for (int p = 0; p < 2; ++p) target_bps[p] = project.sent[kRoles[p]].video_kbps * 1000 * gain[p];
    const bool peer_ok = RunPeer(round_dir, source, project.out, seconds, fps, target_bps, &peer, &error);
    Vp8Pair vp8;
    OpusPair opus;
    Bare bare;
    const char* codec_error = nullptr;
    if (!vp8.Open(static_cast<unsigned>(std::lround(kbps)), fps) || !opus.Open())
      codec_error = "cannot open the codecs";
    for (int s = 0; !codec_error && s < seconds; ++s) BareSecond(video, &vp8, &opus, &bare, &codec_error);
    const std::string load = LoadAvg();

    const ClientCpu* worst = nullptr;
    for (const ClientCpu& c : project.clients) {
      const Media& s = project.sent[c.name];
      const Media& rx = project.received[c.name];
      printf("%-5d %-22s %9.3f %9.0f %8.1f %8.1f %6.1f %8s  %s\n", r + 1, ("client " + c.name).c_str(), c.sdk_s_per_s(),
             c.sdk_switches_per_s(), s.video_kbps, s.audio_kbps, rx.fps, rx.size.c_str(), load.c_str());
      if (!worst || c.sdk_s_per_s() > worst->sdk_s_per_s()) worst = &c;
      switches.push_back(c.sdk_switches_per_s());
    }
    printf("%-5d   (client figures without the test program's share; whole processes %.3f and %.3f cpu_s/s, "
           "%.0f and %.0f vcsw/s)\n",
           r + 1, project.clients[0].cpu_s_per_s, project.clients[1].cpu_s_per_s, project.clients[0].switches_per_s,
           project.clients[1].switches_per_s);
    if (!peer_ok) {
      printf("%-5d gstreamer call failed: %s\n", r + 1, error.c_str());
      continue;
    }
    double peer_worst = 0;
    for (int p = 0; p < 2; ++p) {
      printf("%-5d %-22s %9.3f %9.0f %8.1f %8.1f %6.1f %8s  %s\n", r + 1,
             (std::string("gstreamer ") + kRoles[p]).c_str(), peer.cpu_s_per_s[p], peer.switches_per_s[p],
             peer.sent[p].video_kbps, peer.sent[p].audio_kbps, peer.received[p].fps, peer.received[p].size.c_str(),
             load.c_str());
      peer_worst = std::max(peer_worst, peer.cpu_s_per_s[p]);
    }
    if (codec_error) {
      printf("%-5d bare codecs failed: %s\n", r + 1, codec_error);
      continue;
    }
    printf("%-5d %-22s %9.3f %9s %8.1f %8s %6u %8s  %s\n", r + 1, "bare codecs (1 client)", bare.per_s(), "-",
           vp8.kbps(), "-", fps, "640x480", load.c_str());
    // Correct the next round's target by what vp8enc made of this one.
    for (int p = 0; p < 2; ++p)
      if (peer.sent[p].video_kbps > 0)
        gain[p] = std::clamp(gain[p] * project.sent[kRoles[p]].video_kbps / peer.sent[p].video_kbps, 0.5, 2.0);

    std::vector<std::string> why;
    for (int p = 0; p < 2; ++p) {
      const std::string role = kRoles[p];
      for (const std::string& d :
           {Differs((role + " video kbit/s").c_str(), project.sent[role].video_kbps, peer.sent[p].video_kbps),
            Differs((role + " audio kbit/s").c_str(), project.sent[role].audio_kbps, peer.sent[p].audio_kbps),
            Differs((role + " received fps").c_str(), project.received[role].fps, peer.received[p].fps)})
        if (!d.empty()) why.push_back(d);
      if (project.received[role].size != "640x480" || peer.received[p].size != "640x480")
        why.push_back(role + " received size: project " + project.received[role].size + ", peer " +
                      peer.received[p].size);
    }
    const std::string bare_rate = Differs("bare VP8 kbit/s", kbps, vp8.kbps());
    if (!bare_rate.empty()) why.push_back(bare_rate);
    if (!why.empty()) {
      printf("%-5d no ratio: the calls differ beyond 10 %%:", r + 1);
      for (const std::string& w : why) printf(" [%s]", w.c_str());
      printf("\n");
      continue;
    }
    const double peer_ratio = worst->sdk_s_per_s() / peer_worst, bare_ratio = worst->sdk_s_per_s() / bare.per_s();
    peer_ratios.push_back(peer_ratio);
    bare_ratios.push_back(bare_ratio);
    printf("%-5d ratios (costlier client %s): %.2fx the GStreamer peer, %.2fx the bare codecs\n", r + 1,
           worst->name.c_str(), peer_ratio, bare_ratio);
  }
  printf("\nload %s at the end\n", LoadAvg().c_str());
  if (peer_ratios.empty()) {
    printf("no round compared: no ratio reported\n");
    return 1;
  }
  const double pr = Median(peer_ratios), br = Median(bare_ratios), sw = Median(switches);
  printf("median over %zu compared rounds: client / GStreamer peer %.2fx (target <= %.1f: %s), "
         "client / bare codecs %.2fx (target <= %.1f: %s)\n",
         peer_ratios.size(), pr, kTargetPeer, pr <= kTargetPeer ? "met" : "missed", br, kTargetBare,
         br <= kTargetBare ? "met" : "missed");
  printf("clients' voluntary context switches: median %.0f a second (target <= %.0f: %s)\n", sw, kTargetSwitches,
         sw <= kTargetSwitches ? "met" : "missed");
  return 0;
}

}  // namespace

int main() { return Main(); }
