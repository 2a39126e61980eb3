// loopback_link: the lossy UDP link between one client of the loopback call
// and the signalling server, all on 127.0.0.1.
//
//   loopback_link --upstream PORT [--upstream PORT ...] --ready READY.json
//                 --stats OUT.json --seed N --loss P --jitter-ms J
//                 --reorder P --dup P [--max-seconds N]
//                 [--up-loss P] [--down-loss P] [--up-jitter-ms J]
//                 [--down-jitter-ms J] [--up-reorder P] [--down-reorder P]
//                 [--up-dup P] [--down-dup P] [--schedule LIST]
//                 [--rate-kbps K] [--up-rate-kbps K] [--down-rate-kbps K]
//                 [--queue-ms M] [--up-queue-ms M] [--down-queue-ms M]
//
// For each upstream port the program binds one listening port on 127.0.0.1,
// and, as a NAT does, one socket of its own connected to 127.0.0.1:PORT for
// each client address that sends to it (up to 16 per port; datagrams of
// further ones are counted as foreign and dropped): a client's second
// socket (a second session to the same server) reaches the upstream from a
// port of its own. A datagram from a client address to a listening port
// leaves through that address's socket towards the upstream port ("up"); a
// datagram the upstream sends to that socket goes back to that client
// address, out of the listening port ("down"). Both directions pass one link simulator (media/testing/
// cir_link_sim.h) in real time: each datagram is put with its receive time
// on the monotonic clock and sent on when it falls due; the program sleeps
// in epoll until the next datagram is due or a socket is readable. The
// --loss, --jitter-ms, --reorder and --dup values hold for both directions;
// the --up-* and --down-* options override one direction. --seed makes the
// run repeatable: the same datagrams in the same order see the same fate.
//
// --rate-kbps caps a direction's rate (kbit/s of IPv4 datagrams, their IP
// and UDP headers counted; 0, the default, leaves it uncapped) behind a
// drop-tail queue of --queue-ms milliseconds at that rate (default 200): a
// datagram that would wait longer is dropped.
//
// --schedule changes the link over time, measured from when the ports are
// bound: a comma-separated list of START:KIND:END entries in seconds
// (decimals allowed, START < END). KIND "outage" drops every datagram that
// arrives in [START, END), both directions, before the simulator sees it;
// such datagrams count as dropped and, apart, as "outage" in OUT.json.
// The attack kinds send datagrams of their own towards the clients (the
// addresses the link has seen sending on a port), only ever to 127.0.0.1,
// each bounded in count (kAttackMax per entry):
//   "flood"  random datagrams of 1-1500 bytes (seeded) at --flood-rate per
//            second (default 2000) from a socket of the link's own that no
//            port pair uses: a stranger's address;
//   "forge"  RTP packets with the SSRCs of the media seen passing towards
//            the client, their sequence numbers just ahead of the live ones
//            or about 30,000 ahead (alternately), random payload, out of the
//            listening port, as if the upstream had sent them (200/s);
//   "replay" what the link forwarded to the client in the second before
//            START (from 0 when START < 1), sent again out of the listening
//            ports at its own pace, over and over, during [START, END).
// OUT.json counts them under "attacks".
// KIND "cap=K" caps both directions at K kbit/s in [START, END) (the queue
// keeps its --queue-ms length at the new rate), then gives them back their
// own rates; cap windows do not overlap.
//
// READY.json is written (whole, by rename) once every port is bound:
// {"ports": [the listening port for each --upstream, in the same order]}.
// The program runs until SIGTERM or SIGINT, or until --max-seconds (default
// 600) have passed, then writes OUT.json and exits 0:
// {"up": {"in", "out", "dropped", "duplicated", "reordered", "outage",
// "in_kbit_s", "out_kbit_s"}, "down": {...}}
// with, per direction, the datagrams received, sent (copies included),
// dropped by the link, sent twice, and sent after a datagram of the same
// client address and direction that was received later; the two lists give the
// kbit received and sent in each second from the start (IPv4 datagram
// sizes, as the cap counts them). Datagrams still in flight
// at the end are neither out nor dropped. Nothing is ever sent to an address
// other than 127.0.0.1: datagrams from other sources are ignored.
//
// Exit status: 0 after writing the statistics, 2 for a usage error, 1 when a
// socket, the ready file or the statistics file cannot be made.
#include "media/testing/cir_link_sim.h"
#include "runtime/osm_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kUp = CIR_LINK_SIM_FWD;
constexpr int kDown = CIR_LINK_SIM_BWD;
// Each datagram enters the simulator behind a header naming its port pair and
// client address (the address's index in the pair's upper 16 bits) and its
// number in that address's direction, so that the send-out knows where it
// goes and which copies and late arrivals it is. The header is as long as
// the IPv4 and UDP headers it stands for, so that a rate cap counts each
// datagram as the wire does.
constexpr size_t kIpUdpHeader = 28;
constexpr size_t kHeader = kIpUdpHeader;
static_assert(kHeader >= sizeof(uint32_t) + sizeof(uint64_t), "the header holds the pair and the number");
constexpr size_t kMaxDatagram = 65535;
// Datagrams taken from one socket per wake-up: a busy socket cannot starve
// the others (level-triggered epoll comes back for the rest).
constexpr int kDrainBound = 256;
constexpr int kSocketBuffer = 4 << 20;
// Numbers remembered per direction to tell a second copy from a first.
constexpr size_t kSeenWindow = 4096;
constexpr uint64_t kSignalTag = UINT64_MAX;
// Bounds of the attack kinds: datagrams per schedule entry, datagrams sent
// per wake-up (the forwarding goes on between batches), the forgeries' rate,
// and what one replay records.
constexpr uint64_t kAttackMax = 200000;
constexpr uint64_t kAttackBatch = 64;
constexpr uint32_t kForgeRate = 200;
constexpr size_t kRecordMax = 8000;
constexpr size_t kRecordBytesMax = 16 << 20;
constexpr size_t kSsrcMax = 16;
// An SSRC counts as the media's once this many of its packets went by with
// sequence numbers close together (one signalling datagram that happens to
// look like RTP does not).
constexpr uint64_t kSsrcLive = 20;
constexpr int64_t kSecondNs = OSM_NS_PER_S;
// Client addresses mapped per listening port.
constexpr size_t kMaxMappings = 16;

struct dir_params {
  double loss = 0;
  uint32_t jitter_ms = 0;
  double reorder = 0;
  double dup = 0;
  uint32_t rate_kbps = 0;  // 0: no cap
  uint32_t queue_ms = 200;
};

// One entry of --schedule; the kind names what happens between the times.
struct schedule_entry {
  enum kind_t { kOutage, kCap, kFlood, kForge, kReplay } kind;
  int64_t start_ns;
  int64_t end_ns;
  uint32_t cap_kbps;  // kCap
};

struct options {
  std::vector<schedule_entry> schedule;
  std::vector<uint16_t> upstream;
  std::string ready;
  std::string stats;
  uint64_t seed = 1;
  dir_params dirs[2];
  uint32_t max_seconds = 600;
  uint32_t flood_rate = 2000;
};

struct dir_stats {
  uint64_t in = 0;
  uint64_t out = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t outage = 0;
  std::vector<uint64_t> in_bits;   // per second from the start
  std::vector<uint64_t> out_bits;
};

// Departure order of one direction of one client address of a port pair.
struct flow {
  uint64_t next_seq = 0;
  bool any_sent = false;
  uint64_t highest = 0;
  std::array<uint64_t, kSeenWindow> seen{};  // seq + 1 at seq % window; 0 = empty
};

// One client address of a port pair and the upstream socket it has.
struct mapping {
  sockaddr_in client{};
  int up_fd = -1;
  flow flows[2];
};

struct pair {
  int listen_fd = -1;
  uint16_t listen_port = 0;
  uint16_t upstream = 0;
  std::vector<mapping> maps;
};

// An RTP stream seen going down to a client: what a forgery copies.
struct seen_ssrc {
  uint32_t pair = 0;
  uint32_t ssrc = 0;
  uint8_t pt = 0;
  uint16_t last_seq = 0;
  uint32_t last_ts = 0;
  uint64_t count = 0;
};

// One datagram a replay sends again: its pair, its time within the
// recorded second.
struct recorded {
  uint32_t pair;
  int64_t offset_ns;
  std::vector<uint8_t> data;
};

struct attack_stats {
  uint64_t flood = 0;
  uint64_t forge_near = 0;
  uint64_t forge_far = 0;
  uint64_t replay_recorded = 0;
  uint64_t replay_feedback = 0;  // of those recorded: RTCP-shaped (feedback, RTT responses)
  uint64_t replay = 0;
  uint64_t errors = 0;  // sends that failed (a full buffer)
};

// What the attack kinds keep: progress per schedule entry (indexed as the
// schedule), the streams seen, the recordings.
struct attacks {
  int stranger_fd = -1;
  uint32_t flood_rate = 0;
  std::mt19937_64 rng;
  std::vector<uint64_t> sent;
  std::vector<std::vector<recorded>> recordings;
  std::vector<size_t> recorded_bytes;
  std::vector<seen_ssrc> ssrcs;
  uint64_t forge_turn = 0;
  uint64_t flood_turn = 0;
  attack_stats stats;
};

struct link {
  int ep = -1;
  const std::vector<schedule_entry>* schedule = nullptr;
  int64_t start_ns = 0;
  std::vector<pair> pairs;
  dir_stats stats[2];
  uint64_t send_errors = 0;
  uint64_t unroutable = 0;
  uint64_t foreign = 0;
  attacks atk;
};

const char kUsage[] =
    "usage: loopback_link --upstream PORT [--upstream PORT ...] --ready READY.json --stats OUT.json\n"
    "                     [--seed N] [--loss P] [--jitter-ms J] [--reorder P] [--dup P] [--max-seconds N]\n"
    "                     [--up-loss P] [--down-loss P] [--up-jitter-ms J] [--down-jitter-ms J]\n"
    "                     [--up-reorder P] [--down-reorder P] [--up-dup P] [--down-dup P]\n"
    "                     [--schedule START:KIND:END[,...]] [--rate-kbps K] [--up-rate-kbps K]\n"
    "                     [--down-rate-kbps K] [--queue-ms M] [--up-queue-ms M] [--down-queue-ms M]\n"
    "                     [--flood-rate N]\n"
    "A lossy UDP forwarder on 127.0.0.1: one listening port per upstream port; datagrams to a\n"
    "listening port go to 127.0.0.1:PORT (up) from a link socket of each client source address\n"
    "(as through a NAT), answers to that socket go back to that address (down), both through\n"
    "a seeded link simulator in real time (loss and reorder and\n"
    "dup are probabilities 0..1; jitter adds 0..J ms without reordering; a reordered datagram\n"
    "is held a further 2J+5 ms). READY.json: {\"ports\": [listening ports, in --upstream order]}. On SIGTERM or\n"
    "SIGINT, or after --max-seconds (default 600), OUT.json gets per direction (up, down) the\n"
    "counts in, out, dropped, duplicated, reordered, outage and the kbit in and out per second,\n"
    "and the program exits 0. --rate-kbps caps a direction (IPv4 datagram sizes; 0: no cap) behind\n"
    "a drop-tail queue of --queue-ms at that rate (default 200).\n"
    "--schedule: seconds from the start; KIND \"outage\" drops every datagram arriving in\n"
    "[START, END); \"cap=K\" caps both directions at K kbit/s in [START, END);\n"
    "\"flood\" sends random datagrams to the client from a stranger's port (--flood-rate per second,\n"
    "default 2000); \"forge\" sends RTP with the SSRCs seen going down, sequence numbers ahead of the\n"
    "live ones; \"replay\" sends again what went down in the second before START. All only to\n"
    "127.0.0.1, bounded in count; OUT.json counts them under \"attacks\".\n";

int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool parse_u64(const char* s, uint64_t max, uint64_t* out) {
  if (!s || !*s || *s == '-' || *s == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool parse_prob(const char* s, double* out) {
  if (!s || !*s) return false;
  errno = 0;
  char* end = nullptr;
  const double v = strtod(s, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > 1) return false;
  *out = v;
  return true;
}

// The per-direction options: which field, and which directions it sets.
struct dir_option {
  const char* name;
  int first_dir;
  int last_dir;
  int field;  // 0 loss, 1 jitter, 2 reorder, 3 dup, 4 rate, 5 queue
};

const dir_option kDirOptions[] = {
    {"--loss", kUp, kDown, 0},          {"--jitter-ms", kUp, kDown, 1},   {"--reorder", kUp, kDown, 2},
    {"--dup", kUp, kDown, 3},           {"--up-loss", kUp, kUp, 0},       {"--down-loss", kDown, kDown, 0},
    {"--up-jitter-ms", kUp, kUp, 1},    {"--down-jitter-ms", kDown, kDown, 1},
    {"--up-reorder", kUp, kUp, 2},      {"--down-reorder", kDown, kDown, 2},
    {"--up-dup", kUp, kUp, 3},          {"--down-dup", kDown, kDown, 3},
    {"--rate-kbps", kUp, kDown, 4},     {"--up-rate-kbps", kUp, kUp, 4},  {"--down-rate-kbps", kDown, kDown, 4},
    {"--queue-ms", kUp, kDown, 5},      {"--up-queue-ms", kUp, kUp, 5},   {"--down-queue-ms", kDown, kDown, 5},
};

bool set_dir_field(dir_params* p, int field, const char* value) {
  if (field == 1 || field == 4 || field == 5) {
    // A rate up to 10 Gbit/s; a queue of 1 ms up to 10 s.
    const uint64_t max = field == 1 ? 60000 : field == 4 ? 10000000 : 10000;
    uint64_t v = 0;
    if (!parse_u64(value, max, &v) || (field == 5 && v == 0)) return false;
    (field == 1 ? p->jitter_ms : field == 4 ? p->rate_kbps : p->queue_ms) = static_cast<uint32_t>(v);
    return true;
  }
  double* target = field == 0 ? &p->loss : field == 2 ? &p->reorder : &p->dup;
  return parse_prob(value, target);
}

// 0 on success, 2 on a usage error (said on stderr), -1 for --help.
// Seconds with an optional fraction, as nanoseconds; at most a day.
bool parse_seconds(const std::string& s, int64_t* ns) {
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double v = strtod(s.c_str(), &end);
  if (!end || *end != '\0' || v < 0 || v > 86400) return false;
  *ns = static_cast<int64_t>(v * 1e9 + 0.5);
  return true;
}

bool parse_kind(const std::string& name, schedule_entry::kind_t* kind) {
  static const struct {
    const char* name;
    schedule_entry::kind_t kind;
  } kKinds[] = {{"outage", schedule_entry::kOutage},
                {"flood", schedule_entry::kFlood},
                {"forge", schedule_entry::kForge},
                {"replay", schedule_entry::kReplay}};
  for (const auto& k : kKinds)
    if (name == k.name) {
      *kind = k.kind;
      return true;
    }
  return false;
}

// "cap=K": K kbit/s, 1 up to 10 Gbit/s.
bool parse_cap_kind(const std::string& kind, schedule_entry* e) {
  const std::string prefix = "cap=";
  uint64_t kbps = 0;
  if (kind.compare(0, prefix.size(), prefix) != 0 || !parse_u64(kind.c_str() + prefix.size(), 10000000, &kbps) ||
      kbps == 0)
    return false;
  e->kind = schedule_entry::kCap;
  e->cap_kbps = static_cast<uint32_t>(kbps);
  return true;
}

// Cap windows one after the other: each gives the rates back at its end.
bool caps_apart(const std::vector<schedule_entry>& all) {
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j)
      if (all[i].kind == schedule_entry::kCap && all[j].kind == schedule_entry::kCap &&
          all[i].start_ns < all[j].end_ns && all[j].start_ns < all[i].end_ns)
        return false;
  return true;
}

// START:KIND:END[,START:KIND:END...]
bool parse_schedule(const char* text, std::vector<schedule_entry>* out) {
  if (!text || !*text) return false;
  std::string all = text;
  size_t pos = 0;
  while (pos <= all.size()) {
    const size_t comma = all.find(',', pos);
    const std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const size_t c1 = item.find(':');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : item.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    schedule_entry e{};
    const std::string kind = item.substr(c1 + 1, c2 - c1 - 1);
    if (!parse_kind(kind, &e.kind) && !parse_cap_kind(kind, &e)) return false;
    if (!parse_seconds(item.substr(0, c1), &e.start_ns) || !parse_seconds(item.substr(c2 + 1), &e.end_ns) ||
        e.start_ns >= e.end_ns)
      return false;
    out->push_back(e);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return caps_apart(*out);
}

bool in_outage(const link& l, int64_t now) {
  if (!l.schedule) return false;
  const int64_t t = now - l.start_ns;
  for (const schedule_entry& e : *l.schedule)
    if (e.kind == schedule_entry::kOutage && t >= e.start_ns && t < e.end_ns) return true;
  return false;
}

int parse_args(int argc, char** argv, options* o) {
  // Options for both directions first, then the one-direction overrides,
  // whatever their order on the command line.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--help" || a == "-h") return -1;
      const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
      const dir_option* d = nullptr;
      for (const dir_option& c : kDirOptions)
        if (a == c.name) d = &c;
      if (d) {
        const bool both = d->first_dir != d->last_dir;
        if (both == (pass == 0)) {
          for (int dir = d->first_dir; dir <= d->last_dir; ++dir) {
            if (!set_dir_field(&o->dirs[dir], d->field, v)) {
              fprintf(stderr, "loopback_link: bad value for %s: %s\n", a.c_str(), v ? v : "(none)");
              return 2;
            }
          }
        }
        ++i;
        continue;
      }
      if (a != "--upstream" && a != "--ready" && a != "--stats" && a != "--seed" && a != "--max-seconds" &&
          a != "--schedule" && a != "--flood-rate") {
        fprintf(stderr, "loopback_link: unknown option %s\n", a.c_str());
        return 2;
      }
      if (!v) {
        fprintf(stderr, "loopback_link: %s needs a value\n", a.c_str());
        return 2;
      }
      ++i;
      if (pass == 1) continue;
      uint64_t n = 0;
      if (a == "--upstream") {
        if (!parse_u64(v, 65535, &n) || n == 0) {
          fprintf(stderr, "loopback_link: bad port for --upstream: %s\n", v);
          return 2;
        }
        o->upstream.push_back(static_cast<uint16_t>(n));
      } else if (a == "--schedule") {
        if (!parse_schedule(v, &o->schedule)) {
          fprintf(stderr, "loopback_link: bad value for --schedule: %s\n", v);
          return 2;
        }
      } else if (a == "--flood-rate") {
        if (!parse_u64(v, 100000, &n) || n == 0) {
          fprintf(stderr, "loopback_link: bad value for --flood-rate: %s\n", v);
          return 2;
        }
        o->flood_rate = static_cast<uint32_t>(n);
      } else if (a == "--ready") {
        o->ready = v;
      } else if (a == "--stats") {
        o->stats = v;
      } else if (a == "--seed") {
        if (!parse_u64(v, UINT64_MAX, &n)) {
          fprintf(stderr, "loopback_link: bad value for --seed: %s\n", v);
          return 2;
        }
        o->seed = n;
      } else {
        if (!parse_u64(v, 86400, &n) || n == 0) {
          fprintf(stderr, "loopback_link: bad value for --max-seconds: %s\n", v);
          return 2;
        }
        o->max_seconds = static_cast<uint32_t>(n);
      }
    }
  }
  if (o->upstream.empty() || o->ready.empty() || o->stats.empty()) {
    fprintf(stderr, "loopback_link: --upstream, --ready and --stats are needed\n");
    return 2;
  }
  return 0;
}

sockaddr_in loopback_addr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A non-blocking UDP socket bound to 127.0.0.1 on a port the system picks;
// connected to 127.0.0.1:connect_port when that is not 0. -1 on failure.
int open_socket(uint16_t connect_port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Bursts (a key frame) must not overflow the buffers between two wake-ups;
  // the system caps the sizes at its own limits.
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  sockaddr_in a = loopback_addr(0);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  if (connect_port != 0) {
    const sockaddr_in peer = loopback_addr(connect_port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
      close(fd);
      return -1;
    }
  }
  if (bound_port) *bound_port = ntohs(a.sin_port);
  return fd;
}

// Writes text to path through a temporary file and a rename, so that a
// reader never sees half of it.
bool write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !ok) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A JSON list of kbit, one per second (rounded to 0.1).
std::string kbit_list(const std::vector<uint64_t>& bits) {
  std::string s = "[";
  for (size_t i = 0; i < bits.size(); ++i) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%s%.1f", i ? ", " : "", static_cast<double>(bits[i]) / 1000.0);
    s += buf;
  }
  return s + "]";
}

std::string stats_json(const link& l) {
  std::string s = "{";
  const char* names[2] = {"up", "down"};
  for (int d = 0; d < 2; ++d) {
    const dir_stats& t = l.stats[d];
    char buf[256];
    snprintf(buf, sizeof(buf),
             "%s\"%s\": {\"in\": %llu, \"out\": %llu, \"dropped\": %llu, \"duplicated\": %llu, \"reordered\": %llu, "
             "\"outage\": %llu, ",
             d ? ", " : "", names[d], static_cast<unsigned long long>(t.in), static_cast<unsigned long long>(t.out),
             static_cast<unsigned long long>(t.dropped), static_cast<unsigned long long>(t.duplicated),
             static_cast<unsigned long long>(t.reordered), static_cast<unsigned long long>(t.outage));
    s += buf;
    s += "\"in_kbit_s\": " + kbit_list(t.in_bits) + ", \"out_kbit_s\": " + kbit_list(t.out_bits) + "}";
  }
  const attack_stats& a = l.atk.stats;
  char buf[320];
  snprintf(buf, sizeof(buf),
           ", \"attacks\": {\"flood\": %llu, \"forge_near\": %llu, \"forge_far\": %llu, \"forge_ssrcs\": %zu, "
           "\"replay_recorded\": %llu, \"replay_feedback\": %llu, \"replay\": %llu, \"errors\": %llu}",
           static_cast<unsigned long long>(a.flood), static_cast<unsigned long long>(a.forge_near),
           static_cast<unsigned long long>(a.forge_far),
           static_cast<size_t>(std::count_if(l.atk.ssrcs.begin(), l.atk.ssrcs.end(),
                                             [](const seen_ssrc& x) { return x.count >= kSsrcLive; })),
           static_cast<unsigned long long>(a.replay_recorded), static_cast<unsigned long long>(a.replay_feedback),
           static_cast<unsigned long long>(a.replay),
           static_cast<unsigned long long>(a.errors));
  s += buf;
  s += "}\n";
  return s;
}

// Adds a datagram's IPv4 size to its second of the series.
void count_bits(std::vector<uint64_t>* series, int64_t since_start_ns, size_t body_len) {
  if (since_start_ns < 0) since_start_ns = 0;
  const size_t second = static_cast<size_t>(since_start_ns / 1000000000);
  if (series->size() <= second) series->resize(second + 1, 0);
  (*series)[second] += (body_len + kIpUdpHeader) * 8;
}

// Counts a departing datagram in its flow; false for a second copy.
bool note_departure(flow* f, uint64_t seq, dir_stats* t) {
  uint64_t& slot = f->seen[seq % kSeenWindow];
  if (slot == seq + 1) {
    ++t->duplicated;
    return false;
  }
  slot = seq + 1;
  if (f->any_sent && seq < f->highest) {
    ++t->reordered;
  } else {
    f->highest = seq;
    f->any_sent = true;
  }
  return true;
}

// ---- attacks -------------------------------------------------------------------

// Remembers the RTP streams going down to a client: a datagram with version
// 2 that is not RTCP or feedback (second byte 192-223).
void note_rtp_down(attacks* a, uint32_t index, const uint8_t* p, size_t len) {
  if (len < 12 || (p[0] >> 6) != 2 || (p[1] >= 192 && p[1] <= 223)) return;
  const uint32_t ssrc = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
                        static_cast<uint32_t>(p[10]) << 8 | p[11];
  const uint16_t seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
  const uint32_t ts = static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                      static_cast<uint32_t>(p[6]) << 8 | p[7];
  for (seen_ssrc& s : a->ssrcs) {
    if (s.ssrc != ssrc || s.pair != index) continue;
    const uint16_t step = static_cast<uint16_t>(seq - s.last_seq);
    if (step > 0 && step < 1000) {
      s.last_seq = seq;
      s.last_ts = ts;
      s.pt = p[1] & 0x7f;
      ++s.count;
    }
    return;
  }
  if (a->ssrcs.size() < kSsrcMax) a->ssrcs.push_back({index, ssrc, static_cast<uint8_t>(p[1] & 0x7f), seq, ts, 1});
}

// The second a replay entry records: [START - 1 s, START), from 0 at least.
int64_t record_from(const schedule_entry& e) { return std::max<int64_t>(0, e.start_ns - kSecondNs); }

// A datagram that went down to the client: seen for the forgeries, kept
// for the replays whose recording second it falls in.
void note_down(link* l, uint32_t index, const uint8_t* p, size_t len, int64_t now) {
  note_rtp_down(&l->atk, index, p, len);
  const int64_t t = now - l->start_ns;
  for (size_t i = 0; i < l->schedule->size(); ++i) {
    const schedule_entry& e = (*l->schedule)[i];
    if (e.kind != schedule_entry::kReplay || t < record_from(e) || t >= e.start_ns) continue;
    std::vector<recorded>& rec = l->atk.recordings[i];
    if (rec.size() >= kRecordMax || l->atk.recorded_bytes[i] + len > kRecordBytesMax) continue;
    rec.push_back({index, t - record_from(e), std::vector<uint8_t>(p, p + len)});
    l->atk.recorded_bytes[i] += len;
    ++l->atk.stats.replay_recorded;
    if (len >= 8 && (p[0] >> 6) == 2 && p[1] >= 192 && p[1] <= 223) ++l->atk.stats.replay_feedback;
  }
}

// The client address a simulator index names (pair in the low 16 bits, the
// pair's mapping above them); null when there is none.
const mapping* mapping_at(const link* l, uint32_t index) {
  const uint32_t pair_i = index & 0xffffu, map_i = index >> 16;
  if (pair_i >= l->pairs.size() || map_i >= l->pairs[pair_i].maps.size()) return nullptr;
  return &l->pairs[pair_i].maps[map_i];
}

bool send_to_client(link* l, int fd, const mapping& m, const uint8_t* data, size_t len) {
  ssize_t r = -1;
  do {
    r = sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&m.client), sizeof(m.client));
  } while (r < 0 && errno == EINTR);
  if (r < 0) ++l->atk.stats.errors;
  return r >= 0;
}

// Sends to the client address of a simulator index out of its listening
// port, as the upstream's answers go.
bool send_as_upstream(link* l, uint32_t index, const uint8_t* data, size_t len) {
  const mapping* m = mapping_at(l, index);
  return m && send_to_client(l, l->pairs[index & 0xffffu].listen_fd, *m, data, len);
}

// The n-th client address (in turn) the link knows; null when it knows none.
const mapping* client_mapping(const link* l, uint64_t turn) {
  std::vector<const mapping*> known;
  for (const pair& p : l->pairs)
    for (const mapping& m : p.maps) known.push_back(&m);
  return known.empty() ? nullptr : known[turn % known.size()];
}

// Random bytes eight to a draw: the flood's 2,000 datagrams a second, a
// draw per byte, took a fifth of a core in a sanitized build, processor time
// the clients under test then lacked on a small machine.
void fill_random(std::mt19937_64& rng, uint8_t* p, size_t len) {
  for (size_t i = 0; i < len; i += 8) {
    const uint64_t r = rng();
    memcpy(p + i, &r, std::min<size_t>(8, len - i));
  }
}

void send_flood(link* l) {
  attacks& a = l->atk;
  const mapping* m = client_mapping(l, a.flood_turn++);
  if (!m) return;
  uint8_t buf[1500];
  const size_t len = 1 + a.rng() % sizeof(buf);
  fill_random(a.rng, buf, len);
  if (send_to_client(l, a.stranger_fd, *m, buf, len)) ++a.stats.flood;
}

// One forged packet of the streams seen, in turn; near and far numbers
// alternate per stream.
void send_forge(link* l) {
  attacks& a = l->atk;
  std::vector<seen_ssrc*> live;
  for (seen_ssrc& s : a.ssrcs)
    if (s.count >= kSsrcLive && mapping_at(l, s.pair)) live.push_back(&s);
  if (live.empty()) return;
  const uint64_t turn = a.forge_turn++;
  const seen_ssrc& s = *live[turn % live.size()];
  const bool far = (turn / live.size()) % 2 == 1;
  const uint16_t seq = static_cast<uint16_t>(s.last_seq + (far ? 30000 : 1 + (turn / live.size()) % 4));
  const uint32_t ts = s.last_ts + 960;
  uint8_t buf[12 + 200];
  const size_t len = 12 + 20 + a.rng() % 180;
  buf[0] = 0x80;
  buf[1] = s.pt;
  buf[2] = static_cast<uint8_t>(seq >> 8);
  buf[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    buf[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    buf[8 + i] = static_cast<uint8_t>(s.ssrc >> (24 - 8 * i));
  }
  fill_random(a.rng, buf + 12, len - 12);
  if (send_as_upstream(l, s.pair, buf, len)) ++(far ? a.stats.forge_far : a.stats.forge_near);
}

// When entry i sends its next datagram (link time), or -1 when it is done.
int64_t entry_next_ns(const link& l, size_t i) {
  const schedule_entry& e = (*l.schedule)[i];
  const uint64_t n = l.atk.sent[i];
  if (n >= kAttackMax) return -1;
  int64_t t = -1;
  switch (e.kind) {
    case schedule_entry::kOutage:
    case schedule_entry::kCap:
      return -1;
    case schedule_entry::kFlood:
      t = e.start_ns + static_cast<int64_t>(n * kSecondNs / l.atk.flood_rate);
      break;
    case schedule_entry::kForge:
      t = e.start_ns + static_cast<int64_t>(n * kSecondNs / kForgeRate);
      break;
    case schedule_entry::kReplay: {
      const std::vector<recorded>& rec = l.atk.recordings[i];
      if (rec.empty()) return -1;
      const int64_t span = e.start_ns - record_from(e);
      t = e.start_ns + static_cast<int64_t>(n / rec.size()) * span + rec[n % rec.size()].offset_ns;
      break;
    }
  }
  return t < e.end_ns ? t : -1;
}

// The monotonic time of the next attack datagram, or -1.
int64_t attacks_next_due(const link& l) {
  int64_t next = -1;
  for (size_t i = 0; i < l.schedule->size(); ++i) {
    const int64_t t = entry_next_ns(l, i);
    if (t >= 0 && (next < 0 || t + l.start_ns < next)) next = t + l.start_ns;
  }
  return next;
}

// Sends what the attack entries owe by now, at most a batch per entry.
void run_attacks(link* l, int64_t now) {
  for (size_t i = 0; i < l->schedule->size(); ++i) {
    const schedule_entry& e = (*l->schedule)[i];
    for (uint64_t k = 0; k < kAttackBatch; ++k) {
      const int64_t t = entry_next_ns(*l, i);
      if (t < 0 || t + l->start_ns > now) break;
      const uint64_t n = l->atk.sent[i]++;
      if (e.kind == schedule_entry::kFlood) {
        send_flood(l);
      } else if (e.kind == schedule_entry::kForge) {
        send_forge(l);
      } else {
        const recorded& r = l->atk.recordings[i][n % l->atk.recordings[i].size()];
        if (send_as_upstream(l, r.pair, r.data.data(), r.data.size())) ++l->atk.stats.replay;
      }
    }
  }
}

// The simulator hands over a datagram that falls due: it leaves now.
void on_due(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t due_ns) {
  auto* l = static_cast<link*>(user);
  if (len < kHeader || dir < 0 || dir > 1) return;
  uint32_t index = 0;
  uint64_t seq = 0;
  memcpy(&index, pkt, sizeof(index));
  memcpy(&seq, pkt + sizeof(index), sizeof(seq));
  const uint32_t pair_i = index & 0xffffu, map_i = index >> 16;
  if (pair_i >= l->pairs.size() || map_i >= l->pairs[pair_i].maps.size()) {
    ++l->unroutable;
    return;
  }
  pair& p = l->pairs[pair_i];
  mapping& m = p.maps[map_i];
  const uint8_t* body = pkt + kHeader;
  const size_t body_len = len - kHeader;
  ssize_t r = -1;
  if (dir == kUp) {
    do {
      r = send(m.up_fd, body, body_len, 0);
    } while (r < 0 && errno == EINTR);
  } else {
    do {
      r = sendto(p.listen_fd, body, body_len, 0, reinterpret_cast<const sockaddr*>(&m.client), sizeof(m.client));
    } while (r < 0 && errno == EINTR);
  }
  if (r < 0) {
    // A full buffer or an upstream that is not listening (yet): the datagram
    // is lost on the way, as it would be on a real link.
    ++l->send_errors;
    return;
  }
  dir_stats& t = l->stats[dir];
  ++t.out;
  count_bits(&t.out_bits, due_ns - l->start_ns, body_len);
  if (note_departure(&m.flows[dir], seq, &t) && dir == kDown) note_down(l, index, body, body_len, mono_ns());
}

uint64_t epoll_tag(uint32_t pair_i, uint32_t map_i, int dir) {
  return (static_cast<uint64_t>(pair_i) << 32) | (static_cast<uint64_t>(map_i) << 1) | static_cast<uint64_t>(dir);
}

// The mapping of a client address of the pair, made with its upstream
// socket on its first datagram; -1 when the pair has no room for another or
// the socket cannot be made.
int mapping_of(link* l, uint32_t pair_i, const sockaddr_in& from) {
  pair& p = l->pairs[pair_i];
  for (size_t i = 0; i < p.maps.size(); ++i)
    if (p.maps[i].client.sin_addr.s_addr == from.sin_addr.s_addr && p.maps[i].client.sin_port == from.sin_port)
      return static_cast<int>(i);
  if (p.maps.size() >= kMaxMappings) return -1;
  mapping m;
  m.client = from;
  m.up_fd = open_socket(p.upstream, nullptr);
  if (m.up_fd < 0) {
    fprintf(stderr, "loopback_link: cannot open an upstream socket for port %u: %s\n", p.upstream, strerror(errno));
    return -1;
  }
  const uint32_t map_i = static_cast<uint32_t>(p.maps.size());
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = epoll_tag(pair_i, map_i, kDown);
  if (epoll_ctl(l->ep, EPOLL_CTL_ADD, m.up_fd, &ev) != 0) {
    perror("loopback_link: epoll_ctl");
    close(m.up_fd);
    return -1;
  }
  p.maps.push_back(m);
  return static_cast<int>(map_i);
}

// Takes what one socket has received into the simulator.
void drain(link* l, cir_link_sim_t* sim, uint32_t pair_i, uint32_t map_i, int dir, std::vector<uint8_t>* buf) {
  if (pair_i >= l->pairs.size()) return;
  pair& p = l->pairs[pair_i];
  if (dir == kDown && map_i >= p.maps.size()) return;
  const int fd = dir == kUp ? p.listen_fd : p.maps[map_i].up_fd;
  for (int n = 0; n < kDrainBound; ++n) {
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    const ssize_t r = recvfrom(fd, buf->data() + kHeader, buf->size() - kHeader, 0,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    if (r < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;  // an earlier send met a closed port
      return;                                                 // EAGAIN: drained
    }
    const int64_t now = mono_ns();
    if (dir == kUp) {
      if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        ++l->foreign;
        continue;
      }
      const int m = mapping_of(l, pair_i, from);
      if (m < 0) {
        ++l->foreign;
        continue;
      }
      map_i = static_cast<uint32_t>(m);
    }
    flow& f = p.maps[map_i].flows[dir];
    const uint64_t seq = f.next_seq++;
    const uint32_t index = (map_i << 16) | pair_i;
    memcpy(buf->data(), &index, sizeof(index));
    memcpy(buf->data() + sizeof(index), &seq, sizeof(seq));
    ++l->stats[dir].in;
    count_bits(&l->stats[dir].in_bits, now - l->start_ns, static_cast<size_t>(r));
    if (in_outage(*l, now)) {
      ++l->stats[dir].dropped;
      ++l->stats[dir].outage;
      continue;
    }
    if (!cir_link_sim_put(sim, dir, buf->data(), kHeader + static_cast<size_t>(r), now)) ++l->stats[dir].dropped;
  }
}

cir_link_sim_params_t sim_params(const dir_params& d) {
  cir_link_sim_params_t p{};
  p.loss = d.loss;
  p.jitter_ms = d.jitter_ms;
  p.reorder = d.reorder;
  p.dup = d.dup;
  p.rate_bps = static_cast<uint64_t>(d.rate_kbps) * 1000;
  p.queue_bytes = static_cast<uint32_t>(static_cast<uint64_t>(d.rate_kbps) * d.queue_ms / 8);
  return p;
}

// The schedule's caps as parameter changes of both directions, from the
// link's start: the cap's rate at its start, the direction's own at its end.
void schedule_caps(cir_link_sim_t* sim, const options& o, int64_t start_ns) {
  for (const schedule_entry& e : o.schedule) {
    if (e.kind != schedule_entry::kCap) continue;
    for (int dir = kUp; dir <= kDown; ++dir) {
      dir_params capped = o.dirs[dir];
      capped.rate_kbps = e.cap_kbps;
      const cir_link_sim_params_t during = sim_params(capped), after = sim_params(o.dirs[dir]);
      cir_link_sim_change_at(sim, dir, start_ns + e.start_ns, &during);
      cir_link_sim_change_at(sim, dir, start_ns + e.end_ns, &after);
    }
  }
}

// Waits for the sockets until the earlier of the next due datagram and the
// end, to the nanosecond where the system has epoll_pwait2, else in
// milliseconds rounded up (a due datagram is never sent early).
int wait_events(int ep, epoll_event* evs, int max, int64_t now, int64_t next_due, int64_t end) {
  static bool fine_wait = true;
  int64_t until = end;
  if (next_due >= 0 && next_due < until) until = next_due;
  int64_t wait = until > now ? until - now : 0;
  if (wait > 60 * 1000000000LL) wait = 60 * 1000000000LL;
  if (fine_wait) {
    const timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    const int n = epoll_pwait2(ep, evs, max, &ts, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    fine_wait = false;
  }
  return epoll_wait(ep, evs, max, static_cast<int>((wait + 999999) / 1000000));
}

int run(const options& o) {
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  if (sigprocmask(SIG_BLOCK, &sigs, nullptr) != 0) return 1;
  const int sig_fd = signalfd(-1, &sigs, SFD_NONBLOCK | SFD_CLOEXEC);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (sig_fd < 0 || ep < 0) {
    perror("loopback_link: signalfd/epoll");
    return 1;
  }
  epoll_event sev{};
  sev.events = EPOLLIN;
  sev.data.u64 = kSignalTag;
  epoll_ctl(ep, EPOLL_CTL_ADD, sig_fd, &sev);

  link l;
  l.ep = ep;
  l.schedule = &o.schedule;
  l.pairs.resize(o.upstream.size());
  std::string ready = "{\"ports\": [";
  for (size_t i = 0; i < o.upstream.size(); ++i) {
    pair& p = l.pairs[i];
    p.upstream = o.upstream[i];
    p.listen_fd = open_socket(0, &p.listen_port);
    if (p.listen_fd < 0) {
      fprintf(stderr, "loopback_link: cannot open the listening socket for upstream port %u: %s\n", o.upstream[i],
              strerror(errno));
      return 1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = epoll_tag(static_cast<uint32_t>(i), 0, kUp);
    if (epoll_ctl(ep, EPOLL_CTL_ADD, p.listen_fd, &ev) != 0) {
      perror("loopback_link: epoll_ctl");
      return 1;
    }
    ready += (i ? ", " : "") + std::to_string(p.listen_port);
    fprintf(stderr, "loopback_link: 127.0.0.1:%u -> 127.0.0.1:%u\n", p.listen_port, o.upstream[i]);
  }
  ready += "]}\n";

  const cir_link_sim_params_t up = sim_params(o.dirs[kUp]);
  const cir_link_sim_params_t down = sim_params(o.dirs[kDown]);
  cir_link_sim_t* sim = cir_link_sim_create(&up, &down, o.seed);
  // Jitter as a path's wandering delay, which keeps the order: only the
  // reorder share overtakes.
  cir_link_sim_keep_order(sim, CIR_LINK_SIM_FWD, true);
  cir_link_sim_keep_order(sim, CIR_LINK_SIM_BWD, true);
  if (!write_whole(o.ready, ready)) {
    fprintf(stderr, "loopback_link: cannot write %s: %s\n", o.ready.c_str(), strerror(errno));
    cir_link_sim_release(sim);
    return 1;
  }

  l.atk.flood_rate = o.flood_rate;
  l.atk.rng.seed(o.seed ^ 0x6c696e6b61747461ULL);
  l.atk.sent.assign(o.schedule.size(), 0);
  l.atk.recordings.resize(o.schedule.size());
  l.atk.recorded_bytes.assign(o.schedule.size(), 0);
  if (std::any_of(o.schedule.begin(), o.schedule.end(),
                  [](const schedule_entry& e) { return e.kind == schedule_entry::kFlood; })) {
    l.atk.stranger_fd = open_socket(0, nullptr);
    if (l.atk.stranger_fd < 0) {
      fprintf(stderr, "loopback_link: cannot open the flood's socket: %s\n", strerror(errno));
      cir_link_sim_release(sim);
      return 1;
    }
  }
  l.start_ns = mono_ns();
  schedule_caps(sim, o, l.start_ns);
  const int64_t end = l.start_ns + static_cast<int64_t>(o.max_seconds) * 1000000000;
  std::vector<uint8_t> buf(kHeader + kMaxDatagram);
  const char* why = "max-seconds";
  bool stop = false;
  while (!stop) {
    const int64_t now = mono_ns();
    if (now >= end) break;
    epoll_event evs[64];
    int64_t next_due = cir_link_sim_next_due(sim);
    const int64_t attack_due = attacks_next_due(l);
    if (attack_due >= 0 && (next_due < 0 || attack_due < next_due)) next_due = attack_due;
    const int n = wait_events(ep, evs, 64, now, next_due, end);
    if (n < 0 && errno != EINTR) {
      perror("loopback_link: epoll_wait");
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (evs[k].data.u64 == kSignalTag) {
        signalfd_siginfo si{};
        const ssize_t r = read(sig_fd, &si, sizeof(si));
        why = r == static_cast<ssize_t>(sizeof(si)) && si.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        stop = true;
        continue;
      }
      const uint64_t tag = evs[k].data.u64;
      drain(&l, sim, static_cast<uint32_t>(tag >> 32), static_cast<uint32_t>(tag & 0xffffffffu) >> 1,
            static_cast<int>(tag & 1), &buf);
    }
    cir_link_sim_deliver(sim, mono_ns(), on_due, &l);
    run_attacks(&l, mono_ns());
  }
  cir_link_sim_release(sim);
  for (pair& p : l.pairs) {
    close(p.listen_fd);
    for (mapping& m : p.maps) close(m.up_fd);
  }
  if (l.atk.stranger_fd >= 0) close(l.atk.stranger_fd);
  close(ep);
  close(sig_fd);

  const std::string stats = stats_json(l);
  fprintf(stderr, "loopback_link: stopping (%s); send errors %llu, unroutable %llu, foreign %llu; %s", why,
          static_cast<unsigned long long>(l.send_errors), static_cast<unsigned long long>(l.unroutable),
          static_cast<unsigned long long>(l.foreign), stats.c_str());
  if (!write_whole(o.stats, stats)) {
    fprintf(stderr, "loopback_link: cannot write %s: %s\n", o.stats.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  const int r = parse_args(argc, argv, &o);
  if (r == -1) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (r != 0) {
    fputs(kUsage, stderr);
    return r;
  }
  return run(o);
}
