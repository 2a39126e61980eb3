// The loopback call's signalling server: the scripted server's relay mode
// (mrl_testing::SigRelay) as a program on 127.0.0.1 that two clients in
// other processes reach, each through its own UDP forwarder. The server
// never assumes a client's address: it answers whatever source a datagram
// came from, and the configuration it hands out names no address at all
// (the clients reach the server at the proxy address of their call data, and
// the call's media rides the same participant sessions), so nothing needs
// pointing at the forwarders.
//
// Threads: the main thread waits for SIGTERM or SIGINT; the relay's sessions
// and far-end channels run on the server's queue, where the media tap writes
// the pcap and the records under one lock.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/testing/mrl_sig_relay.h"
#include "platforms/win32/tests/loopback_call/server/lc_pcap.h"
#include "platforms/win32/tests/loopback_call/server/lc_rtp_record.h"
#include "platforms/win32/tests/loopback_call/server/lc_server_program.h"
#include "platforms/win32/tests/loopback_call/server/lc_srtp_keys.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "LCSRV";

// Printed to stderr with exit code 2 when the arguments are rejected, and to stdout with exit code
// 0 for --help. It repeats by hand the option names and defaults of Args and ParseArgs and the
// port numbers of MediaRecorder::Record, so a change to those has to be made here too.
constexpr char kUsage[] =
    "usage: loopback_sig_server --key KEY.pem --ready READY.json --pcap OUT.pcap --records OUT.jsonl\n"
    "                           [--received OUT.jsonl] --log OUT.log\n"
    "                           [--crypto Normal_SRTP|E2EE_basic_crypto] [--setups FILE]\n"
    "                           [--video-hw-codec on|off]\n"
    "\n"
    "The scripted signalling server in relay mode on 127.0.0.1, for two calls in other\n"
    "processes: SETUP and VERIFY are answered with the call's server configuration, CONN\n"
    "and RELEASE relayed, the two calls' media bridged.\n"
    "\n"
    "  --key KEY.pem      the server's prime256v1 key pair (SEC1 \"EC PRIVATE KEY\" or\n"
    "                     PKCS#8 \"PRIVATE KEY\" PEM, e.g. from openssl ecparam -genkey)\n"
    "  --ready READY.json written once the server listens, one line:\n"
    "                     {\"ports\": [SIGNALLING_UDP], \"tcp_port\": N, \"pub_key\": \"...\"}\n"
    "                     ports: every UDP port a client must reach, in this order (one: the\n"
    "                     signalling port, which also carries the media); pub_key: the server\n"
    "                     public key as the call data carries it (\"mpkey\" of commParam,\n"
    "                     CONN_SVR_PUB_KEY): Base64 of the compressed point; then\n"
    "                     \"clock_ms\" and \"unix_ms\": the monotonic clock (CLOCK_MONOTONIC) and\n"
    "                     the wall clock in milliseconds at t_ms 0 of the records.\n"
    "  --pcap OUT.pcap    every media packet on both sides of the server: raw IPv4/UDP\n"
    "                     records 127.0.0.1 -> 127.0.0.1. As received: from source port\n"
    "                     15004 (initiator) or 25004 (responder) to 5004 for RTP, 15005 or\n"
    "                     25005 to 5005 for RTCP, timestamped on arrival; as forwarded: from\n"
    "                     5004 (5005) to the receiving party's port (15004 or 25004, 15005 or\n"
    "                     25005), timestamped when sent on\n"
    "  --records OUT.jsonl one line per forwarded media packet: {\"t_ms\":..., \"from\":\n"
    "                     \"initiator\"|\"responder\", \"kind\":\"rtp\"|\"rtcp\", \"ssrc\":...,\n"
    "                     \"pt\":..., \"seq\":... (null for RTCP), \"len\":...}; t_ms: monotonic\n"
    "                     milliseconds since the server started\n"
    "  --received OUT.jsonl  one line per media packet received for the other party, in the\n"
    "                     same form, t_ms its arrival (optional)\n"
    "  --log OUT.log      the server's log; beside it srtp_keys.txt (mode 0600): the SRTP key\n"
    "                     blocks of the offers and answers relayed, one Base64 block a line,\n"
    "                     for a search of the call's logs (never logged themselves)\n"
    "  --setups FILE      one line per SETUP received: the initiator's communication id, the\n"
    "                     \"sid\" the responder's push text must carry (the initiator's engine\n"
    "                     makes it, so only the server learns it); the same line goes to stdout\n"
    "                     as \"SETUP <id>\"\n"
    "  --crypto NAME      the media crypto suite the configuration asks for (default\n"
    "                     Normal_SRTP): Normal_SRTP turns media end-to-end encryption off\n"
    "                     (\"c2se\":true), E2EE_basic_crypto leaves it on (\"c2se\":false)\n"
    "  --video-hw-codec on|off  whether the configuration lets the clients use hardware video\n"
    "                     codecs (default off): on sends \"vhoff\":false with the H.264 send and\n"
    "                     receive switches \"vtavc\" and \"vravc\" on, so that clients with\n"
    "                     hardware codecs negotiate avc-video\n"
    "\n"
    "The configuration of SETUP and VERIFY answers: P2P path off (\"mppof\"), path selection\n"
    "off (\"mpsof\", MPD_PATH_SELECT_OFF), hardware video codecs off (\"vhoff\", so that\n"
    "normal-video is negotiated) unless --video-hw-codec on, and \"c2se\" as above. It names\n"
    "no address: clients need no control line to point it at their forwarders. The\n"
    "media-log keys (ATX_ML_PST_RTP,\n"
    "VTX_ML_PST_RTP, the _ADDR_CIR keys) have no server alias, so the clients' own\n"
    "configuration files switch them on.\n"
    "\n"
    "SIGTERM or SIGINT: the relay stops, the pcap and the records are flushed, exit 0.\n";

// An empty string means the option was not given. The two defaults have to stay among the values
// ParseArgs accepts, since the final check runs on them as well.
struct Args {
  std::string key, ready, pcap, records, received, log, setups, crypto = "Normal_SRTP", video_hw_codec = "off";
};

// Fills `a` from option and value pairs. False means the usage error path in main. Options may
// come in any order, and a repeated one keeps its last value.
bool ParseArgs(int argc, char** argv, Args* a, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    // Help returns at once with success, before the required options are checked, so main has to
    // test `help` before it uses any path in Args.
    if (k == "--help" || k == "-h") {
      *help = true;
      return true;
    }
    // Past this point an option takes the next argument as its value, whatever that looks like:
    // "--key --pcap" makes "--pcap" the key path. An option at the very end has no value and is
    // refused.
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (k == "--key") a->key = v;
    else if (k == "--ready") a->ready = v;
    else if (k == "--pcap") a->pcap = v;
    else if (k == "--records") a->records = v;
    else if (k == "--received") a->received = v;
    else if (k == "--log") a->log = v;
    else if (k == "--crypto") a->crypto = v;
    else if (k == "--setups") a->setups = v;
    else if (k == "--video-hw-codec") a->video_hw_codec = v;
    else return false;
  }
  // --received and --setups are absent here because they are optional. The two choices are held to
  // exact spellings, which lets main compare with one of them and treat the rest as the other.
  return !a->key.empty() && !a->ready.empty() && !a->pcap.empty() && !a->records.empty() && !a->log.empty() &&
         (a->crypto == "Normal_SRTP" || a->crypto == "E2EE_basic_crypto") &&
         (a->video_hw_codec == "off" || a->video_hw_codec == "on");
}

// The pcap of both sides of the server and the records of the media it
// received and forwarded, under one lock.
class MediaRecorder {
 public:
  using Side = mrl_testing::SigRelay::Side;
  // One relayed packet can pass through Record twice, once per hop: as it arrives at the server
  // and as it is sent on.
  enum class Hop { kReceived, kForwarded };

  // Takes no lock, so it has to finish before the taps can call Record; main opens the recorder
  // before it starts the relay. With `received` empty that slot stays null, and Record then writes
  // arrivals to the pcap alone.
  bool Open(const std::string& pcap, const std::string& forwarded, const std::string& received) {
    files_[Idx(Hop::kForwarded)] = std::fopen(forwarded.c_str(), "w");
    if (!received.empty()) {
      files_[Idx(Hop::kReceived)] = std::fopen(received.c_str(), "w");
      if (!files_[Idx(Hop::kReceived)]) return false;
    }
    return pcap_.Open(pcap) && files_[Idx(Hop::kForwarded)];
  }
  // `to`: the party the packet is for.
  void Record(Hop hop, Side to, const uint8_t* data, size_t size) {
    // The clocks are read before the lock is taken, so time spent waiting for it does not shift a
    // packet's timestamp. The records use the monotonic time since start_, the pcap the wall
    // clock.
    const auto mono = std::chrono::steady_clock::now() - start_;
    const int64_t unix_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The taps name the party a packet is for; with two parties the sender is the other one.
    const bool from_initiator = to == Side::kResponder;
    // Parsed first because the kind picks the port pair: RTCP goes on 5005, anything else on 5004.
    const lcall::RtpRecord r = lcall::ParseRtpRecord(data, size);
    // The server's port, and each party's: 10000 above it for the initiator,
    // 20000 for the responder.
    const uint16_t server = r.kind == lcall::RtpKind::kRtcp ? 5005 : 5004;
    // These ports are made up for the capture, not read from a socket. An RTCP packet for the
    // responder gives server 5005, sender 15005 and receiver 25005, so it is written as 15005 to
    // 5005 on arrival and as 5005 to 25005 when forwarded.
    const uint16_t sender = static_cast<uint16_t>(server + (from_initiator ? 10000 : 20000));
    const uint16_t receiver = static_cast<uint16_t>(server + (from_initiator ? 20000 : 10000));
    // Counting whole microseconds and dividing by 1000.0 keeps the fraction: 1234567 microseconds
    // become 1234.567 ms.
    const std::string line = lcall::RecordLine(
        std::chrono::duration_cast<std::chrono::microseconds>(mono).count() / 1000.0,
        from_initiator ? "initiator" : "responder", r, size);
    // The line is already formatted, so the lock covers just the writes. Holding it over both
    // keeps the pcap and the JSON lines in the same order.
    std::lock_guard<std::mutex> g(mu_);
    // A packet that comes after Close is dropped here rather than written to closed files.
    if (closed_) return;
    if (hop == Hop::kReceived)
      pcap_.WriteUdp(unix_ns, sender, server, data, size);
    else
      pcap_.WriteUdp(unix_ns, server, receiver, data, size);
    // Null for arrivals when no --received file was asked for.
    if (std::FILE* f = files_[Idx(hop)]) {
      std::fputs(line.c_str(), f);
      std::fputc('\n', f);
    }
  }
  // Setting closed_ under the same lock that Record takes means a write in progress finishes first
  // and later ones are turned away.
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    pcap_.Close();
    // Iterates by reference so that the member itself becomes null; a repeated call then has no
    // file left to close. fclose also flushes what stdio still buffers.
    for (std::FILE*& f : files_) {
      if (f) std::fclose(f);
      f = nullptr;
    }
  }
  // Both hops write to the pcap, so a packet that was received and then forwarded adds two.
  uint64_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    return pcap_.records();
  }
  // The monotonic clock and the wall clock at t_ms 0 of the records, in
  // milliseconds.
  double StartClockMs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(start_.time_since_epoch()).count() / 1000.0;
  }
  double StartUnixMs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(start_unix_.time_since_epoch()).count() / 1000.0;
  }

 private:
  static size_t Idx(Hop hop) { return hop == Hop::kReceived ? 0 : 1; }

  // Time zero of the records is the construction of the recorder, which main does before it
  // creates the relay. The two clocks are read one right after the other so that a reader can turn
  // t_ms into wall time; elapsed time itself comes from the steady clock, which does not jump when
  // the wall clock is set.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const std::chrono::system_clock::time_point start_unix_ = std::chrono::system_clock::now();
  std::mutex mu_;  // guards the files and closed_
  lcall::PcapWriter pcap_;
  std::FILE* files_[2] = {nullptr, nullptr};  // by Hop
  bool closed_ = false;
};

}  // namespace

// Returns 2 for bad arguments, 1 when something cannot be set up and 0 after a stop signal. Once
// the relay exists a failure sets rc instead of returning, so the later steps are skipped but the
// shutdown below still runs.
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
  // Opened before the key is loaded so that later failures can be logged. Up to the key they go to
  // stderr as well; after that only to the log.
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
  // The recorder and the key file are declared outside the relay's block because its taps hold
  // references to them: they have to outlive the relay.
  MediaRecorder recorder;
  lcall::KeyBlockFile keys;
  const std::string keys_path = lcall::BesideLog(args.log, "srtp_keys.txt");
  int rc = 0;
  {
    mrl_testing::SigRelay relay;
    // The chain stops at the first failure, so no output file is opened when the key is refused.
    if (!relay.server().UseKey(key)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "the key of %s is not a usable prime256v1 key", args.key.c_str());
      rc = 1;
    } else if (!recorder.Open(args.pcap, args.records, args.received)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s, %s or %s", args.pcap.c_str(), args.records.c_str(),
              args.received.c_str());
      rc = 1;
    } else if (!keys.Open(keys_path)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", keys_path.c_str());
      rc = 1;
    }
    // Runs whether or not the chain above succeeded, which makes it the one release of the key;
    // nothing below may use `key`.
    osm_crypto_ecc_release(key);
    if (rc == 0) {
      const bool e2ee = args.crypto == "E2EE_basic_crypto";
      // The round trip is measured every second (default 5 s, the first
      // after 5 s), by the streams and by the rate controller, which
      // measures it for them when it runs: the receive side's retransmission
      // timing follows the measured round trip from the call's first
      // seconds on.
      const std::string video_hw = args.video_hw_codec == "on" ? "\"vhoff\":false,\"vtavc\":true,\"vravc\":true"
                                                                  : "\"vhoff\":true";
      // A list of JSON members without the enclosing braces, so the commas have to be kept right
      // by hand. The defaults give
      // "mpsof":true,"vhoff":true,"amps":1,"vmps":1,"rcrtt":1,"c2se":true. Note that "c2se" is
      // inverted: it is false when end-to-end encryption is wanted.
      relay.SetConfigMembers("\"mpsof\":true," + video_hw + ",\"amps\":1,\"vmps\":1,\"rcrtt\":1,\"c2se\":" +
                             (e2ee ? "false" : "true"));
      // The taps are set before Start, so the first packet, offer or SETUP already finds them in
      // place.
      relay.SetMediaInTap([&recorder](mrl_testing::SigRelay::Side to, const uint8_t* d, size_t n) {
        recorder.Record(MediaRecorder::Hop::kReceived, to, d, n);
      });
      relay.SetMediaTap([&recorder](mrl_testing::SigRelay::Side to, const uint8_t* d, size_t n) {
        recorder.Record(MediaRecorder::Hop::kForwarded, to, d, n);
      });
      relay.SetEntityTap([&keys](mrl_testing::SigRelay::Side from, const std::string& entity) {
        const std::vector<std::string> blocks = lcall::SrtpKeyBlocks(entity);
        const size_t added = keys.Add(blocks);
        // By count only: the blocks themselves never reach a log.
        OSM_LOG(OSM_LOG_INFO, kTag, "%s of the %s (%zu bytes): %zu SRTP key block(s), %zu new",
                from == mrl_testing::SigRelay::Side::kInitiator ? "offer" : "answer",
                from == mrl_testing::SigRelay::Side::kInitiator ? "initiator" : "responder", entity.size(),
                blocks.size(), added);
      });
      const std::string setups = args.setups;
      // Captures its own copy of the path, so the callback does not depend on the lifetime of
      // args.
      relay.SetOnSetup([setups](const std::string& cid) {
        OSM_LOG(OSM_LOG_INFO, kTag, "SETUP of call %s", cid.c_str());
        std::printf("SETUP %s\n", cid.c_str());
        // Stdout is fully buffered when it is a pipe; without the flush a waiting parent process
        // would not see the id until much later.
        std::fflush(stdout);
        if (setups.empty()) return;
        // Opened for append and closed again per SETUP, so the line can be read at once and ids
        // from earlier calls stay in the file.
        if (std::FILE* f = std::fopen(setups.c_str(), "a")) {
          std::fprintf(f, "%s\n", cid.c_str());
          std::fclose(f);
        }
      });
      if (!relay.Start()) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot listen on 127.0.0.1");
        rc = 1;
      }
    }
    if (rc == 0) {
      // Built only after Start has succeeded, since the line carries the ports the server listens
      // on. The appearance of the file is what tells a client it may connect.
      const std::string ready = lcall::ReadyLine(relay.server().port(), relay.server().tcp_port(),
                                                 relay.PubKeyBase64(), recorder.StartClockMs(), recorder.StartUnixMs());
      OSM_LOG(OSM_LOG_INFO, kTag, "listening: %s, configuration %s", ready.c_str(), relay.Config().c_str());
      if (!lcall::WriteWholeLine(args.ready, ready)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", args.ready.c_str());
        rc = 1;
      }
    }
    // The main thread spends the call here: the wait for the signal is an argument of the log
    // line. After a failed start it is skipped and the shutdown follows directly.
    if (rc == 0) OSM_LOG(OSM_LOG_INFO, kTag, "signal %d: stopping", lcall::WaitStopSignal(stop_set));
    // The taps are removed before the relay stops, also when startup failed and they were never
    // set.
    relay.SetMediaInTap(nullptr);
    relay.SetMediaTap(nullptr);
    relay.SetEntityTap(nullptr);
    relay.Stop();
  }
  // The relay is gone by now, so the count is final; it is taken while the pcap is still open.
  const uint64_t packets = recorder.Count();
  recorder.Close();
  keys.Close();
  OSM_LOG(OSM_LOG_INFO, kTag, "stopped, %llu media packets recorded", static_cast<unsigned long long>(packets));
  return rc;
}
