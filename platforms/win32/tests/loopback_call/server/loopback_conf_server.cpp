// The conference call's signalling server: lcall::ConfServer as a program on
// 127.0.0.1 that SDK instances in other processes join. Like the 1:1
// server it never assumes a client's address: it answers whatever source a
// datagram came from, and the configuration it hands out names no address.
//
// The media relay (lcall::ConfRelay) is always on: it mixes the audio of a
// default room and forwards it as XRTP in a sub-group room, forwards video
// per stream request, and with --pcap writes both of its sides. With
// --synth-tones it carries synthetic talkers too: each a one-second sine
// looped, added once the relay runs.
//
// With --control it takes the driver's commands on its standard input, one
// a line, and answers each with one line on its standard output:
//   pause-video USER | resume-video USER
//       NOTIFY_STRM with PAUSE or RESUME of USER's video to every member
//       receiving it: "CONTROL ok pause-video USER srcid=N told=M", or
//       "CONTROL error <command>: <why>" (no such member, no video).
//
// Threads: the main thread waits for SIGTERM or SIGINT; the server's
// sessions, far-end channels and room run on the server's queue, which
// writes the records; the relay runs on a thread of its own, and a service
// thread drops silent members and reads the control commands.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"
#include "platforms/win32/tests/loopback_call/server/lc_conf_server.h"
#include "platforms/win32/tests/loopback_call/server/lc_server_program.h"
#include "platforms/win32/tests/loopback_call/server/lc_srtp_keys.h"
#include "platforms/win32/tests/loopback_call/server/lc_synth_tone.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "LCCONFSRV";

// The synthetic talkers' tones: at most kMaxTones, each a whole frequency
// within [kMinToneHz, kMaxToneHz], one second of a -30 dBFS sine looped (a
// whole number of periods, so the loop has no seam). Ten dB under the
// members' -20 dBFS tones: eleven of them and four members sum to at most
// three quarters of full scale, so the mix does not clip.
constexpr size_t kMaxTones = 11;
constexpr int kMinToneHz = 100;
constexpr int kMaxToneHz = 7000;
constexpr double kToneDbfs = -30;
constexpr int kToneMs = 1000;

// A member silent this long has left: well over the 6 s cut (two keep-alive
// periods of 3 s) the runs make and get over, and under the 15 s after
// which a client of the runs gives its connection up.
constexpr int kMemberTimeoutMs = 12000;

constexpr char kUsage[] =
    "usage: loopback_conf_server --key KEY.pem --ready READY.json --records OUT.jsonl --log OUT.log\n"
    "                            [--room-type default|subgroup] [--pcap MEDIA.pcap]\n"
    "                            [--synth-tones HZ[,HZ...]] [--control] [--member-timeout-ms MS]\n"
    "\n"
    "The conference signalling server on 127.0.0.1: one room that call engines join with\n"
    "PARTICIPATE, its member and channel documents, feature sets, stream requests and\n"
    "releases served.\n"
    "\n"
    "  --key KEY.pem       the server's prime256v1 key pair (SEC1 \"EC PRIVATE KEY\" or\n"
    "                      PKCS#8 \"PRIVATE KEY\" PEM)\n"
    "  --ready READY.json  written once the server listens, one line:\n"
    "                      {\"ports\": [SIGNALLING_UDP], \"tcp_port\": N, \"pub_key\": \"...\",\n"
    "                      \"clock_ms\": ..., \"unix_ms\": ...}: the UDP port clients reach, the\n"
    "                      TCP listener, the server public key as the call data carries it\n"
    "                      (Base64 of the compressed point), and the monotonic and wall clocks\n"
    "                      in milliseconds at t_ms 0 of the records\n"
    "  --records OUT.jsonl one line per request received and per document or request sent:\n"
    "                      {\"t_ms\":..., \"dir\":\"in\"|\"out\"|\"answer\", \"kind\":..., \"member\":...,\n"
    "                      \"version\":N|null, \"result\":...}\n"
    "  --log OUT.log       the server's log; beside it srtp_keys.txt (mode 0600): the SRTP key\n"
    "                      blocks of the members' offers and the answers, one Base64 block a\n"
    "                      line, for the secret scan of the logs\n"
    "  --room-type TYPE    default (a group room without channels, the default) or subgroup\n"
    "                      (channels, streams received in a channel)\n"
    "  --pcap MEDIA.pcap   the media relay's both sides as UDP on 127.0.0.1: what each\n"
    "                      member sent (from its port, 30000 + 2 x n in order of first\n"
    "                      packet, to 5004) and what the relay sent it (from 5004)\n"
    "  --synth-tones HZ[,HZ...]\n"
    "                      synthetic talkers of the room, one per tone in this order:\n"
    "                      1 to 11 whole frequencies of 100 to 7000 Hz, comma-separated,\n"
    "                      each one second of a -30 dBFS sine (peak 32768 x 10^(-30/20))\n"
    "                      encoded by libopus (48 kHz mono, 20 ms frames) and looped; the\n"
    "                      log names each talker's source id and frequency\n"
    "  --member-timeout-ms MS\n"
    "                      a member whose session sent no keep-alive or request for MS\n"
    "                      (100 to 600000; 12000 by default) leaves with the phrase \"timeout\"\n"
    "  --control           commands on standard input, one a line, each answered by one\n"
    "                      line on standard output: pause-video USER, resume-video USER\n"
    "                      (\"CONTROL ok ...\" or \"CONTROL error ...\")\n"
    "\n"
    "SIGTERM or SIGINT: the server stops, the records are flushed, exit 0.\n";

struct Args {
  std::string key, ready, records, log, room_type = "default", pcap;
  std::vector<int> tones;
  bool control = false;
  int member_timeout_ms = kMemberTimeoutMs;
};

// "HZ[,HZ...]": 1 to kMaxTones decimal whole numbers, each within
// [kMinToneHz, kMaxToneHz]; no sign, space, fraction or empty item.
bool ParseTones(const std::string& v, std::vector<int>* out) {
  std::vector<int> tones;
  size_t at = 0;
  while (true) {
    const size_t end = std::min(v.find(',', at), v.size());
    const std::string item = v.substr(at, end - at);
    // Five digits already exceed kMaxToneHz: longer items are refused
    // before they could overflow.
    if (item.empty() || item.size() > 5 ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const int hz = std::stoi(item);
    if (hz < kMinToneHz || hz > kMaxToneHz || tones.size() == kMaxTones) return false;
    tones.push_back(hz);
    if (end == v.size()) break;
    at = end + 1;
  }
  *out = std::move(tones);
  return true;
}

bool ParseArgs(int argc, char** argv, Args* a, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      *help = true;
      return true;
    }
    if (k == "--control") {
      a->control = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (k == "--key")
      a->key = v;
    else if (k == "--ready")
      a->ready = v;
    else if (k == "--records")
      a->records = v;
    else if (k == "--log")
      a->log = v;
    else if (k == "--room-type")
      a->room_type = v;
    else if (k == "--pcap")
      a->pcap = v;
    else if (k == "--member-timeout-ms") {
      char* end = nullptr;
      const long ms = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || ms < 100 || ms > 600000) return false;
      a->member_timeout_ms = static_cast<int>(ms);
    } else if (k == "--synth-tones") {
      if (!ParseTones(v, &a->tones)) return false;
    } else
      return false;
  }
  return !a->key.empty() && !a->ready.empty() && !a->records.empty() && !a->log.empty() &&
         (a->room_type == "default" || a->room_type == "subgroup");
}

// One control command; its answer line.
std::string RunControl(lcall::ConfServer* server, const std::string& line) {
  std::istringstream in(line);
  std::string op, uid, extra;
  in >> op >> uid >> extra;
  if ((op != "pause-video" && op != "resume-video") || uid.empty() || !extra.empty())
    return "CONTROL error " + line + ": unknown command";
  uint32_t srcid = 0;
  for (const auto& m : server->Members())
    if (m.uid == uid) srcid = m.video_srcid;
  if (srcid == 0) return "CONTROL error " + line + ": no member " + uid + " with video";
  const size_t told = op == "pause-video" ? server->Pause(srcid) : server->Resume(srcid);
  return "CONTROL ok " + op + " " + uid + " srcid=" + std::to_string(srcid) + " told=" + std::to_string(told);
}

// Every 100 ms until `stop` is set: members silent for longer than
// `silent_limit` leave, and with `control` the commands read from standard
// input so far run (until it ends).
void ServiceLoop(lcall::ConfServer* server, const std::atomic<bool>* stop, bool control,
                 std::chrono::milliseconds silent_limit) {
  std::string pending;
  char buf[512];
  while (!stop->load()) {
    for (const std::string& uid : server->DropSilent(silent_limit))
      OSM_LOG(OSM_LOG_INFO, kTag, "%s sent nothing for %lld ms: it left", uid.c_str(),
              static_cast<long long>(silent_limit.count()));
    if (!control) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) control = false;
      continue;
    }
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n <= 0) {
      control = false;
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::string answer = RunControl(server, line);
      OSM_LOG(OSM_LOG_INFO, kTag, "control: %s", answer.c_str());
      std::printf("%s\n", answer.c_str());
      std::fflush(stdout);
    }
    // A line longer than any command is refused, not kept growing.
    if (pending.size() > 4096) pending.clear();
  }
}

double Ms(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0; }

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
  // Every thread started from here on inherits the mask: the signals reach
  // only the wait below.
  const sigset_t stop_set = lcall::BlockStopSignals();
  lcall::ServerLog log;
  if (!log.Open(args.log)) {
    std::fprintf(stderr, "cannot write the log %s\n", args.log.c_str());
    return 1;
  }
  osm_crypto_ecc_t* key = lcall::LoadServerKey(args.key);
  if (!key) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot read a prime256v1 private key from %s", args.key.c_str());
    std::fprintf(stderr, "cannot read a prime256v1 private key from %s\n", args.key.c_str());
    return 1;
  }
  // The tones are encoded before anything listens: a failure ends the
  // program before the ready file.
  std::vector<std::vector<std::vector<uint8_t>>> tone_packets;
  for (int hz : args.tones) {
    tone_packets.push_back(lcall::SynthTonePackets(hz, kToneDbfs, kToneMs));
    if (tone_packets.back().empty()) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "libopus cannot encode the %d Hz tone", hz);
      std::fprintf(stderr, "libopus cannot encode the %d Hz tone\n", hz);
      osm_crypto_ecc_release(key);
      return 1;
    }
  }

  int rc = 0;
  const std::string keys_path = lcall::BesideLog(args.log, "srtp_keys.txt");
  // Outlives the server, whose queue calls the entity tap.
  lcall::KeyBlockFile keys;
  {
    lcall::ConfServer server(args.room_type == "subgroup" ? lcall::RoomType::kSubGroup : lcall::RoomType::kDefault);
    // The wall clock at the records' t_ms 0.
    const auto start_mono = server.start();
    const auto start_unix = std::chrono::system_clock::now() - (std::chrono::steady_clock::now() - start_mono);
    if (!server.server().UseKey(key)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "the key of %s is not a usable prime256v1 key", args.key.c_str());
      rc = 1;
    } else if (!server.OpenRecords(args.records)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", args.records.c_str());
      rc = 1;
    } else if (!keys.Open(keys_path)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", keys_path.c_str());
      rc = 1;
    }
    server.SetEntityTap([&keys](const std::string& uid, bool offer, const std::string& entity) {
      const std::vector<std::string> blocks = lcall::SrtpKeyBlocks(entity);
      const size_t added = keys.Add(blocks);
      // By count only: the blocks themselves never reach a log.
      OSM_LOG(OSM_LOG_INFO, kTag, "%s of %s (%zu bytes): %zu SRTP key block(s), %zu new", offer ? "offer" : "answer",
              uid.c_str(), entity.size(), blocks.size(), added);
    });
    osm_crypto_ecc_release(key);
    lcall::ConfRelay::Options ro;
    ro.mix = server.room_type() == lcall::RoomType::kDefault;
    ro.pcap_path = args.pcap;
    lcall::ConfRelay relay(lcall::ConfRelay::HostOf(&server), ro);
    if (rc == 0 && !relay.Start()) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot start the media relay (pcap %s)", args.pcap.c_str());
      rc = 1;
    }
    if (rc == 0) relay.Attach(&server);
    // The synthetic talkers, in the order given, once the relay runs.
    for (size_t i = 0; rc == 0 && i < tone_packets.size(); ++i) {
      const uint32_t id = relay.AddSynthTalker(std::move(tone_packets[i]));
      if (id == 0) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "the room has no source id left for the %d Hz synthetic talker", args.tones[i]);
        rc = 1;
      } else {
        OSM_LOG(OSM_LOG_INFO, kTag, "synthetic talker %u: %d Hz, %g dBFS sine, %d ms looped", id, args.tones[i],
                kToneDbfs, kToneMs);
      }
    }
    if (rc == 0) {
      // Path selection off, as for the 1:1 call: the media ride the
      // participant sessions.
      server.SetConfigMembers("\"mpsof\":true,\"vhoff\":true,\"c2se\":true");
      if (!server.Start()) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot listen on 127.0.0.1");
        rc = 1;
      }
    }
    if (rc == 0) {
      const std::string ready =
          lcall::ReadyLine(server.server().port(), server.server().tcp_port(), server.PubKeyBase64(),
                           Ms(start_mono.time_since_epoch()), Ms(start_unix.time_since_epoch()));
      OSM_LOG(OSM_LOG_INFO, kTag, "listening: %s, room type %s, configuration %s", ready.c_str(),
              args.room_type.c_str(), server.Config().c_str());
      if (!lcall::WriteWholeLine(args.ready, ready)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", args.ready.c_str());
        rc = 1;
      }
    }
    std::atomic<bool> service_stop{false};
    std::thread service;
    if (rc == 0)
      service = std::thread(ServiceLoop, &server, &service_stop, args.control,
                            std::chrono::milliseconds(args.member_timeout_ms));
    if (rc == 0) OSM_LOG(OSM_LOG_INFO, kTag, "signal %d: stopping", lcall::WaitStopSignal(stop_set));
    service_stop = true;
    if (service.joinable()) service.join();
    relay.Stop();
    const lcall::RelayCounters c = relay.Counters();
    OSM_LOG(OSM_LOG_INFO, kTag,
            "relay: in %llu, auth failures %llu, unknown sources %llu, not relayed %llu, undecodable %llu, "
            "xrtp out %llu, video out %llu, mixed out %llu, synth frames %llu, send failures %llu",
            static_cast<unsigned long long>(c.in_packets), static_cast<unsigned long long>(c.auth_failures),
            static_cast<unsigned long long>(c.unknown_source), static_cast<unsigned long long>(c.not_relayed),
            static_cast<unsigned long long>(c.undecodable), static_cast<unsigned long long>(c.xrtp_out),
            static_cast<unsigned long long>(c.video_out), static_cast<unsigned long long>(c.mixed_out),
            static_cast<unsigned long long>(c.synth_frames), static_cast<unsigned long long>(c.send_failures));
    server.Stop();
    server.CloseRecords();
    OSM_LOG(OSM_LOG_INFO, kTag, "stopped, %zu records", server.Records().size());
  }
  return rc;
}
