// The conference call's signalling server: lcall::ConfServer as a program on
// 127.0.0.1 that SDK instances in other processes join. Like the 1:1
// server it never assumes a client's address: it answers whatever source a
// datagram came from, and the configuration it hands out names no address.
//
// The media relay (lcall::ConfRelay) is always on: it mixes the audio of a
// default room and forwards it as XRTP in a sub-group room, forwards video
// per stream request, and with --pcap writes both of its sides.
//
// Threads: the main thread waits for SIGTERM or SIGINT; the server's
// sessions, far-end channels and room run on the server's queue, which
// writes the records; the relay runs on a thread of its own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"
#include "platforms/win32/tests/loopback_call/server/lc_conf_server.h"
#include "platforms/win32/tests/loopback_call/server/lc_keyfile.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "LCCONFSRV";

constexpr char kUsage[] =
    "usage: loopback_conf_server --key KEY.pem --ready READY.json --records OUT.jsonl --log OUT.log\n"
    "                            [--room-type default|subgroup] [--pcap MEDIA.pcap]\n"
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
    "  --log OUT.log       the server's log\n"
    "  --room-type TYPE    default (a group room without channels, the default) or subgroup\n"
    "                      (channels, streams received in a channel)\n"
    "  --pcap MEDIA.pcap   the media relay's both sides as UDP on 127.0.0.1: what each\n"
    "                      member sent (from its port, 30000 + 2 x n in order of first\n"
    "                      packet, to 5004) and what the relay sent it (from 5004)\n"
    "\n"
    "SIGTERM or SIGINT: the server stops, the records are flushed, exit 0.\n";

struct Args {
  std::string key, ready, records, log, room_type = "default", pcap;
};

bool ParseArgs(int argc, char** argv, Args* a, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      *help = true;
      return true;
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
    else
      return false;
  }
  return !a->key.empty() && !a->ready.empty() && !a->records.empty() && !a->log.empty() &&
         (a->room_type == "default" || a->room_type == "subgroup");
}

bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Written whole, then renamed: a reader never sees half a line.
bool WriteReady(const std::string& path, const std::string& line) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fputs(line.c_str(), f) >= 0 && std::fputc('\n', f) != EOF;
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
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
  // only sigwait below.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTERM);
  sigaddset(&stop_set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);

  const osm_log_param_t lp{4096, OSM_LOG_INFO, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&lp);
  osm_log_writer_cfg_t wc{};
  wc.sync = 1;
  osm_log_writer_t* writer = osm_log_add_writer_file(args.log.c_str(), true, &wc);
  if (!writer) {
    std::fprintf(stderr, "cannot write the log %s\n", args.log.c_str());
    return 1;
  }
  std::string pem;
  std::vector<uint8_t> priv;
  if (!ReadAll(args.key, &pem) || !lcall::PrivateScalarFromPem(pem, &priv)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot read a prime256v1 private key from %s", args.key.c_str());
    std::fprintf(stderr, "cannot read a prime256v1 private key from %s\n", args.key.c_str());
    osm_log_del_writer(writer);
    return 1;
  }
  osm_crypto_ecc_t* key = osm_crypto_ecc_create_from_private(OSM_ECC_SECP256R1, priv.data(), priv.size());
  std::fill(priv.begin(), priv.end(), 0);

  int rc = 0;
  {
    lcall::ConfServer server(args.room_type == "subgroup" ? lcall::RoomType::kSubGroup : lcall::RoomType::kDefault);
    // The wall clock at the records' t_ms 0.
    const auto start_mono = server.start();
    const auto start_unix = std::chrono::system_clock::now() - (std::chrono::steady_clock::now() - start_mono);
    if (!key || !server.server().UseKey(key)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "the key of %s is not a usable prime256v1 key", args.key.c_str());
      rc = 1;
    } else if (!server.OpenRecords(args.records)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", args.records.c_str());
      rc = 1;
    }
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
      std::ostringstream ready;
      ready << "{\"ports\": [" << server.server().port() << "], \"tcp_port\": " << server.server().tcp_port()
            << ", \"pub_key\": \"" << server.PubKeyBase64() << "\", \"clock_ms\": " << std::fixed
            << std::setprecision(3) << Ms(start_mono.time_since_epoch())
            << ", \"unix_ms\": " << Ms(start_unix.time_since_epoch()) << "}";
      OSM_LOG(OSM_LOG_INFO, kTag, "listening: %s, room type %s, configuration %s", ready.str().c_str(),
              args.room_type.c_str(), server.Config().c_str());
      if (!WriteReady(args.ready, ready.str())) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot write %s", args.ready.c_str());
        rc = 1;
      }
    }
    if (rc == 0) {
      int sig = 0;
      while (sigwait(&stop_set, &sig) != 0) {
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "signal %d: stopping", sig);
    }
    relay.Stop();
    const lcall::RelayCounters c = relay.Counters();
    OSM_LOG(OSM_LOG_INFO, kTag,
            "relay: in %llu, auth failures %llu, unknown sources %llu, not relayed %llu, undecodable %llu, "
            "xrtp out %llu, video out %llu, mixed out %llu, send failures %llu",
            static_cast<unsigned long long>(c.in_packets), static_cast<unsigned long long>(c.auth_failures),
            static_cast<unsigned long long>(c.unknown_source), static_cast<unsigned long long>(c.not_relayed),
            static_cast<unsigned long long>(c.undecodable), static_cast<unsigned long long>(c.xrtp_out),
            static_cast<unsigned long long>(c.video_out), static_cast<unsigned long long>(c.mixed_out),
            static_cast<unsigned long long>(c.send_failures));
    server.Stop();
    server.CloseRecords();
    OSM_LOG(OSM_LOG_INFO, kTag, "stopped, %zu records", server.Records().size());
  }
  osm_log_del_writer(writer);
  return rc;
}
