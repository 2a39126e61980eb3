// loopback_link: the lossy UDP link between one client of the loopback call
// and the signalling server, all on 127.0.0.1.
//
//   loopback_link --upstream PORT [--upstream PORT ...] --ready READY.json
//                 --stats OUT.json --seed N --loss P --jitter-ms J
//                 --reorder P --dup P [--max-seconds N]
//                 [--up-loss P] [--down-loss P] [--up-jitter-ms J]
//                 [--down-jitter-ms J] [--up-reorder P] [--down-reorder P]
//                 [--up-dup P] [--down-dup P] [--schedule LIST]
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
// --schedule changes the link over time, measured from when the ports are
// bound: a comma-separated list of START:KIND:END entries in seconds
// (decimals allowed, START < END). KIND "outage" drops every datagram that
// arrives in [START, END), both directions, before the simulator sees it;
// such datagrams count as dropped and, apart, as "outage" in OUT.json.
//
// READY.json is written (whole, by rename) once every port is bound:
// {"ports": [the listening port for each --upstream, in the same order]}.
// The program runs until SIGTERM or SIGINT, or until --max-seconds (default
// 600) have passed, then writes OUT.json and exits 0:
// {"up": {"in", "out", "dropped", "duplicated", "reordered"}, "down": {...}}
// with, per direction, the datagrams received, sent (copies included),
// dropped by the link, sent twice, and sent after a datagram of the same
// client address and direction that was received later. Datagrams still in flight
// at the end are neither out nor dropped. Nothing is ever sent to an address
// other than 127.0.0.1: datagrams from other sources are ignored.
//
// Exit status: 0 after writing the statistics, 2 for a usage error, 1 when a
// socket, the ready file or the statistics file cannot be made.
#include "media/testing/cir_link_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kUp = CIR_LINK_SIM_FWD;
constexpr int kDown = CIR_LINK_SIM_BWD;
// Each datagram enters the simulator behind a header naming its port pair and
// client address (the address's index in the pair's upper 16 bits) and its
// number in that address's direction, so that the send-out knows where it
// goes and which copies and late arrivals it is.
constexpr size_t kHeader = sizeof(uint32_t) + sizeof(uint64_t);
constexpr size_t kMaxDatagram = 65535;
// Datagrams taken from one socket per wake-up: a busy socket cannot starve
// the others (level-triggered epoll comes back for the rest).
constexpr int kDrainBound = 256;
constexpr int kSocketBuffer = 4 << 20;
// Numbers remembered per direction to tell a second copy from a first.
constexpr size_t kSeenWindow = 4096;
constexpr uint64_t kSignalTag = UINT64_MAX;
// Client addresses mapped per listening port.
constexpr size_t kMaxMappings = 16;

struct dir_params {
  double loss = 0;
  uint32_t jitter_ms = 0;
  double reorder = 0;
  double dup = 0;
};

// One entry of --schedule; the kind names what happens between the times.
struct schedule_entry {
  enum kind_t { kOutage } kind;
  int64_t start_ns;
  int64_t end_ns;
};

struct options {
  std::vector<schedule_entry> schedule;
  std::vector<uint16_t> upstream;
  std::string ready;
  std::string stats;
  uint64_t seed = 1;
  dir_params dirs[2];
  uint32_t max_seconds = 600;
};

struct dir_stats {
  uint64_t in = 0;
  uint64_t out = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t outage = 0;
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

struct link {
  int ep = -1;
  const std::vector<schedule_entry>* schedule = nullptr;
  int64_t start_ns = 0;
  std::vector<pair> pairs;
  dir_stats stats[2];
  uint64_t send_errors = 0;
  uint64_t unroutable = 0;
  uint64_t foreign = 0;
};

const char kUsage[] =
    "usage: loopback_link --upstream PORT [--upstream PORT ...] --ready READY.json --stats OUT.json\n"
    "                     [--seed N] [--loss P] [--jitter-ms J] [--reorder P] [--dup P] [--max-seconds N]\n"
    "                     [--up-loss P] [--down-loss P] [--up-jitter-ms J] [--down-jitter-ms J]\n"
    "                     [--up-reorder P] [--down-reorder P] [--up-dup P] [--down-dup P]\n"
    "                     [--schedule START:outage:END[,...]]\n"
    "A lossy UDP forwarder on 127.0.0.1: one listening port per upstream port; datagrams to a\n"
    "listening port go to 127.0.0.1:PORT (up) from a link socket of each client source address\n"
    "(as through a NAT), answers to that socket go back to that address (down), both through\n"
    "a seeded link simulator in real time (loss and reorder and\n"
    "dup are probabilities 0..1; jitter adds 0..J ms without reordering; a reordered datagram\n"
    "is held a further 2J+5 ms). READY.json: {\"ports\": [listening ports, in --upstream order]}. On SIGTERM or\n"
    "SIGINT, or after --max-seconds (default 600), OUT.json gets per direction (up, down) the\n"
    "counts in, out, dropped, duplicated, reordered, outage, and the program exits 0.\n"
    "--schedule: seconds from the start; \"outage\" drops every datagram arriving in [START, END).\n";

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
  int field;  // 0 loss, 1 jitter, 2 reorder, 3 dup
};

const dir_option kDirOptions[] = {
    {"--loss", kUp, kDown, 0},          {"--jitter-ms", kUp, kDown, 1},   {"--reorder", kUp, kDown, 2},
    {"--dup", kUp, kDown, 3},           {"--up-loss", kUp, kUp, 0},       {"--down-loss", kDown, kDown, 0},
    {"--up-jitter-ms", kUp, kUp, 1},    {"--down-jitter-ms", kDown, kDown, 1},
    {"--up-reorder", kUp, kUp, 2},      {"--down-reorder", kDown, kDown, 2},
    {"--up-dup", kUp, kUp, 3},          {"--down-dup", kDown, kDown, 3},
};

bool set_dir_field(dir_params* p, int field, const char* value) {
  if (field == 1) {
    uint64_t j = 0;
    if (!parse_u64(value, 60000, &j)) return false;
    p->jitter_ms = static_cast<uint32_t>(j);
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
    if (item.substr(c1 + 1, c2 - c1 - 1) != "outage") return false;
    e.kind = schedule_entry::kOutage;
    if (!parse_seconds(item.substr(0, c1), &e.start_ns) || !parse_seconds(item.substr(c2 + 1), &e.end_ns) ||
        e.start_ns >= e.end_ns)
      return false;
    out->push_back(e);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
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
          a != "--schedule") {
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

std::string stats_json(const link& l) {
  std::string s = "{";
  const char* names[2] = {"up", "down"};
  for (int d = 0; d < 2; ++d) {
    const dir_stats& t = l.stats[d];
    char buf[256];
    snprintf(buf, sizeof(buf),
             "%s\"%s\": {\"in\": %llu, \"out\": %llu, \"dropped\": %llu, \"duplicated\": %llu, \"reordered\": %llu, "
             "\"outage\": %llu}",
             d ? ", " : "", names[d], static_cast<unsigned long long>(t.in), static_cast<unsigned long long>(t.out),
             static_cast<unsigned long long>(t.dropped), static_cast<unsigned long long>(t.duplicated),
             static_cast<unsigned long long>(t.reordered), static_cast<unsigned long long>(t.outage));
    s += buf;
  }
  s += "}\n";
  return s;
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

// The simulator hands over a datagram that falls due: it leaves now.
void on_due(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t) {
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
  note_departure(&m.flows[dir], seq, &t);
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
  return p;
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

  l.start_ns = mono_ns();
  const int64_t end = l.start_ns + static_cast<int64_t>(o.max_seconds) * 1000000000;
  std::vector<uint8_t> buf(kHeader + kMaxDatagram);
  const char* why = "max-seconds";
  bool stop = false;
  while (!stop) {
    const int64_t now = mono_ns();
    if (now >= end) break;
    epoll_event evs[64];
    const int n = wait_events(ep, evs, 64, now, cir_link_sim_next_due(sim), end);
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
  }
  cir_link_sim_release(sim);
  for (pair& p : l.pairs) {
    close(p.listen_fd);
    for (mapping& m : p.maps) close(m.up_fd);
  }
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
