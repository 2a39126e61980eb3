// The loopback call's lossy link program, run as a process on 127.0.0.1:
// a client socket on one side, upstream sockets on the other, datagrams
// numbered and stamped with the monotonic clock, and the statistics file
// checked against what arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kMagic = 0x4c4b4c54;

int64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Payload {
  uint32_t magic;
  uint32_t stream;
  uint64_t seq;
  int64_t sent_ns;
  uint8_t fill[160];
};

struct Arrival {
  uint32_t stream;
  uint64_t seq;
  int64_t transit_ns;
  uint16_t from_port;
};

sockaddr_in Loopback(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  return a;
}

// A UDP socket on 127.0.0.x whose arrivals a thread of its own records as
// they come (so that bursts never overflow its buffer and arrival times are
// taken at once).
class Endpoint {
 public:
  explicit Endpoint(uint32_t host = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 1 << 21;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a = Loopback(0, host);
    socklen_t len = sizeof(a);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_EQ(0, getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len));
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Receive(); });
  }
  ~Endpoint() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

  void Send(const sockaddr_in& to, uint32_t stream, uint64_t seq) {
    Payload p{};
    p.magic = kMagic;
    p.stream = stream;
    p.seq = seq;
    p.sent_ns = MonoNs();
    ASSERT_EQ(static_cast<ssize_t>(sizeof(p)),
              sendto(fd_, &p, sizeof(p), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
  }
  void SendTo(uint16_t port, uint32_t stream, uint64_t seq) { Send(Loopback(port), stream, seq); }

  std::vector<Arrival> Got() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }
  sockaddr_in LastFrom() {
    std::lock_guard<std::mutex> g(mu_);
    return last_from_;
  }
  // Waits until nothing has arrived for idle_ms (at most timeout_ms in all).
  void WaitIdle(int idle_ms, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t seen = SIZE_MAX;
    while (std::chrono::steady_clock::now() < end) {
      const size_t now = Got().size();
      if (now == seen) return;
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
    }
  }

 private:
  void Receive() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      Payload d{};
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t r = recvfrom(fd_, &d, sizeof(d), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      const int64_t now = MonoNs();
      if (r != static_cast<ssize_t>(sizeof(d)) || d.magic != kMagic) continue;
      std::lock_guard<std::mutex> g(mu_);
      got_.push_back({d.stream, d.seq, now - d.sent_ns, ntohs(from.sin_port)});
      last_from_ = from;
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Arrival> got_;
  sockaddr_in last_from_{};
};

struct DirStats {
  long long in = -1, out = -1, dropped = -1, duplicated = -1, reordered = -1, outage = -1;
};

long long JsonNumber(const std::string& text, size_t from, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = text.find(k, from);
  if (at == std::string::npos) return -1;
  return atoll(text.c_str() + at + k.size());
}

DirStats ParseDir(const std::string& text, const char* dir) {
  DirStats s;
  const size_t at = text.find(std::string("\"") + dir + "\":");
  if (at == std::string::npos) return s;
  s.in = JsonNumber(text, at, "in");
  s.out = JsonNumber(text, at, "out");
  s.dropped = JsonNumber(text, at, "dropped");
  s.duplicated = JsonNumber(text, at, "duplicated");
  s.reordered = JsonNumber(text, at, "reordered");
  s.outage = JsonNumber(text, at, "outage");
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a direction's receivers saw: copies, first arrivals, late ones.
struct Seen {
  long long received = 0;
  long long distinct = 0;
  long long reordered = 0;
  std::map<uint32_t, std::vector<uint64_t>> order;  // per stream, arrival order
};

Seen Summarise(const std::vector<Arrival>& got) {
  Seen s;
  std::map<uint32_t, std::set<uint64_t>> firsts;
  std::map<uint32_t, uint64_t> highest;
  for (const Arrival& a : got) {
    ++s.received;
    s.order[a.stream].push_back(a.seq);
    if (!firsts[a.stream].insert(a.seq).second) continue;
    ++s.distinct;
    auto h = highest.find(a.stream);
    if (h != highest.end() && a.seq < h->second) {
      ++s.reordered;
    } else {
      highest[a.stream] = a.seq;
    }
  }
  return s;
}

// One run of the program in a folder of its own.
class LinkProcess {
 public:
  ~LinkProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink(ready_.c_str());
      unlink(stats_.c_str());
      rmdir(dir_.c_str());
    }
  }

  // Starts the program and waits for its ready file; the listening ports.
  std::vector<uint16_t> Start(const std::vector<uint16_t>& upstream, const std::vector<std::string>& extra) {
    std::string tmpl = ::testing::TempDir() + "loopback_link_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      ADD_FAILURE() << "mkdtemp";
      return {};
    }
    dir_ = buf.data();
    ready_ = dir_ + "/ready.json";
    stats_ = dir_ + "/stats.json";
    std::vector<std::string> args = {LOOPBACK_LINK, "--ready", ready_, "--stats", stats_};
    for (uint16_t p : upstream) {
      args.push_back("--upstream");
      args.push_back(std::to_string(p));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args);
    if (pid_ <= 0) return {};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (access(ready_.c_str(), F_OK) == 0) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "loopback_link exited before it was ready, status " << status;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = ReadFile(ready_);
    std::vector<uint16_t> ports;
    const size_t open = text.find('[');
    if (text.find("\"ports\"") == std::string::npos || open == std::string::npos) {
      ADD_FAILURE() << "no ready file: " << text;
      return {};
    }
    const char* p = text.c_str() + open + 1;
    while (*p && *p != ']') {
      char* end_num = nullptr;
      const long v = strtol(p, &end_num, 10);
      if (end_num == p) {
        ++p;
        continue;
      }
      ports.push_back(static_cast<uint16_t>(v));
      p = end_num;
    }
    EXPECT_EQ(upstream.size(), ports.size()) << text;
    return ports;
  }

  // Ends the program with SIGTERM; its exit status (-1 when it did not end).
  int Stop() { return SignalAndWait(SIGTERM, 20000); }
  int SignalAndWait(int sig, int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (sig) kill(pid_, sig);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string Stats() const { return ReadFile(stats_); }

  static pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    return pid;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_, ready_, stats_;
};

// n datagrams to each address (stream first_stream + its index), streams
// interleaved, in bursts small enough for the sockets' buffers.
void SendBursts(Endpoint* from, const std::vector<sockaddr_in>& to, uint64_t n, uint32_t first_stream = 0) {
  for (uint64_t seq = 0; seq < n; ++seq) {
    for (size_t s = 0; s < to.size(); ++s) from->Send(to[s], first_stream + static_cast<uint32_t>(s), seq);
    if (seq % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double FiveSigma(double n, double p) { return 5.0 * std::sqrt(n * p * (1.0 - p)) + 1.0; }

struct CountCase {
  const char* name;
  double loss;
  double dup;
  uint64_t per_stream;  // datagrams per port pair and direction
};

const CountCase kCountCases[] = {
    {"clean", 0.0, 0.0, 300},
    {"loss5", 0.05, 0.0, 1000},
    {"dup10", 0.0, 0.10, 600},
    {"loss5_dup5", 0.05, 0.05, 600},
};

// Two upstream ports, datagrams both ways through each: what arrives agrees
// with the statistics file, losses and copies stay within their binomial
// spread, and without loss every datagram arrives once and in order, up out
// of the paired socket and down out of the listening port.
TEST(LoopbackLink, CountsAgreeWithWhatArrives) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.name);
    Endpoint client, up_a, up_b;
    Endpoint foreign(INADDR_LOOPBACK + 1);  // 127.0.0.2: never forwarded
    LinkProcess link;
    const std::vector<uint16_t> ports = link.Start(
        {up_a.port(), up_b.port()},
        {"--seed", "7", "--loss", std::to_string(c.loss), "--dup", std::to_string(c.dup), "--jitter-ms", "0"});
    ASSERT_EQ(2u, ports.size());
    ASSERT_NE(ports[0], ports[1]);

    foreign.SendTo(ports[0], 9, 0);
    SendBursts(&client, {Loopback(ports[0]), Loopback(ports[1])}, c.per_stream);
    up_a.WaitIdle(150);
    up_b.WaitIdle(50);
    // The upstream ends answer the socket the datagrams came from.
    const std::vector<Arrival> at_a = up_a.Got(), at_b = up_b.Got();
    ASSERT_FALSE(at_a.empty());
    ASSERT_FALSE(at_b.empty());
    const sockaddr_in link_a = up_a.LastFrom(), link_b = up_b.LastFrom();
    SendBursts(&up_a, {link_a}, c.per_stream);
    SendBursts(&up_b, {link_b}, c.per_stream, 1);
    client.WaitIdle(150);
    ASSERT_EQ(0, link.Stop());

    // Each upstream got only its own port's stream (stream 0 to A, 1 to B).
    for (const Arrival& a : at_a) ASSERT_EQ(0u, a.stream);
    for (const Arrival& a : at_b) ASSERT_EQ(1u, a.stream);
    std::vector<Arrival> up_all = at_a;
    up_all.insert(up_all.end(), at_b.begin(), at_b.end());
    // Down: stream 0 from A and 1 from B; each comes out of its listening port.
    const std::vector<Arrival> down_all = client.Got();
    int wrong_port = 0;
    for (const Arrival& a : down_all) {
      ASSERT_LT(a.stream, 2u);
      if (ports[a.stream] != a.from_port) ++wrong_port;
    }
    EXPECT_EQ(0, wrong_port);
    const Seen seen[2] = {Summarise(up_all), Summarise(down_all)};
    const std::string stats_text = link.Stats();
    const DirStats stats[2] = {ParseDir(stats_text, "up"), ParseDir(stats_text, "down")};
    const long long sent = static_cast<long long>(2 * c.per_stream);
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(d == 0 ? "up" : "down");
      const Seen& s = seen[d];
      const DirStats& t = stats[d];
      EXPECT_EQ(sent, t.in) << stats_text;
      EXPECT_EQ(s.received, t.out) << stats_text;
      EXPECT_EQ(sent - s.distinct, t.dropped) << stats_text;
      EXPECT_EQ(s.received - s.distinct, t.duplicated) << stats_text;
      EXPECT_EQ(s.reordered, t.reordered) << stats_text;
      EXPECT_EQ(0, s.reordered);  // no jitter, no reordering: copies follow their first
      EXPECT_LE(std::abs(static_cast<double>(t.dropped) - static_cast<double>(sent) * c.loss),
                FiveSigma(static_cast<double>(sent), c.loss));
      EXPECT_LE(std::abs(static_cast<double>(t.duplicated) - static_cast<double>(s.distinct) * c.dup),
                FiveSigma(static_cast<double>(s.distinct), c.dup));
      if (c.loss == 0 && c.dup == 0) {
        for (uint32_t stream = 0; stream < 2; ++stream) {
          std::vector<uint64_t> want(c.per_stream);
          for (uint64_t i = 0; i < c.per_stream; ++i) want[i] = i;
          EXPECT_EQ(want, s.order.at(stream)) << "stream " << stream;
        }
      }
    }
  }
}

// The same seed gives the same losses for the same datagrams; another seed
// other losses.
TEST(LoopbackLink, SeedMakesLossesRepeatable) {
  auto run = [](const char* seed) {
    Endpoint client, upstream;
    LinkProcess link;
    const std::vector<uint16_t> ports = link.Start({upstream.port()}, {"--seed", seed, "--loss", "0.2"});
    EXPECT_EQ(1u, ports.size());
    if (ports.size() != 1) return std::set<uint64_t>{};
    SendBursts(&client, {Loopback(ports[0])}, 400);
    upstream.WaitIdle(150);
    EXPECT_EQ(0, link.Stop());
    std::set<uint64_t> got;
    for (const Arrival& a : upstream.Got()) got.insert(a.seq);
    return got;
  };
  const std::set<uint64_t> first = run("11"), again = run("11"), other = run("12");
  EXPECT_GT(first.size(), 250u);
  EXPECT_LT(first.size(), 390u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

// One run up through one port pair: count datagrams paced 0.5 ms apart,
// what arrived and the direction's statistics.
void PacedRun(const std::vector<std::string>& options, uint64_t count, std::vector<Arrival>* got,
              DirStats* stats) {
  Endpoint client, upstream;
  LinkProcess link;
  const std::vector<uint16_t> ports = link.Start({upstream.port()}, options);
  ASSERT_EQ(1u, ports.size());
  for (uint64_t i = 0; i < count; ++i) {
    client.SendTo(ports[0], 0, i);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  upstream.WaitIdle(200);
  ASSERT_EQ(0, link.Stop());
  *got = upstream.Got();
  *stats = ParseDir(link.Stats(), "up");
}

constexpr int64_t kMs = 1000000;
constexpr uint64_t kPaced = 300;
// A datagram that waits in the link is sent when the link's wait ends: the
// kernel's timer slack (50 us by default) comes on top of the slack measured
// without jitter, where nothing waits.
constexpr int64_t kWakeNs = 1 * kMs;

// The longest transit without jitter: the scheduler's share of the delays.
int64_t MeasureSlack() {
  std::vector<Arrival> plain;
  DirStats stats;
  PacedRun({"--seed", "3"}, kPaced, &plain, &stats);
  EXPECT_EQ(kPaced, plain.size());
  EXPECT_EQ(0, stats.reordered);
  int64_t slack = 0;
  for (const Arrival& a : plain) slack = std::max(slack, a.transit_ns);
  return slack;
}

// With jitter J each datagram's extra delay lies within [0, J + the delay
// measured without jitter in the same test + the wake-up's slack], the
// delays reach the upper half of it, and jitter alone keeps the order.
TEST(LoopbackLink, JitterDelaysWithinBounds) {
  constexpr int kJitterMs = 20;
  const int64_t slack = MeasureSlack();
  std::vector<Arrival> jittered;
  DirStats stats;
  // A second of datagrams: twenty periods of the wandering delay.
  constexpr uint64_t kCount = 2000;
  PacedRun({"--seed", "3", "--jitter-ms", std::to_string(kJitterMs)}, kCount, &jittered, &stats);
  ASSERT_EQ(kCount, jittered.size());
  int64_t lo = INT64_MAX, hi = 0, sum = 0;
  for (const Arrival& a : jittered) {
    lo = std::min(lo, a.transit_ns);
    hi = std::max(hi, a.transit_ns);
    sum += a.transit_ns;
  }
  EXPECT_GE(lo, 0);
  // A moment of scheduler delay larger than any of the short plain run's
  // puts a datagram past the bound: a few may pass it (119 of the 2,000
  // beside sixty test processes and fourteen busy loops on fifteen cores),
  // a delay beyond the jitter would put most of them there.
  const int64_t bound = kJitterMs * kMs + slack + kWakeNs;
  const auto beyond = std::count_if(jittered.begin(), jittered.end(),
                                    [&](const Arrival& a) { return a.transit_ns > bound; });
  EXPECT_LE(beyond, static_cast<long>(kCount / 10)) << "slack without jitter " << slack;
  // Wandering over [0, J] and never earlier than the datagram before: a
  // mean between J/4 and J, reaching the upper half of the range.
  const int64_t mean = sum / static_cast<int64_t>(kCount);
  EXPECT_GE(mean, kJitterMs * kMs / 4);
  EXPECT_LE(mean, kJitterMs * kMs + slack);
  EXPECT_GE(hi, kJitterMs * kMs / 2);
  const Seen seen = Summarise(jittered);
  EXPECT_EQ(0, seen.reordered);
  EXPECT_EQ(0, stats.reordered);
}

// Reordering (set for the up direction alone) holds a datagram a further
// 2J + 5 ms: at least the binomial lower bound of them arrive that late, and
// hardly any later than 3J + 5 ms plus the measured slack and the wake-up's.
TEST(LoopbackLink, ReorderHoldsDatagramsBeyondTheJitter) {
  constexpr int kJitterMs = 10;
  constexpr double kReorder = 0.2;
  const int64_t slack = MeasureSlack();
  std::vector<Arrival> got;
  DirStats stats;
  PacedRun({"--seed", "5", "--jitter-ms", std::to_string(kJitterMs), "--up-reorder", std::to_string(kReorder)},
           kPaced, &got, &stats);
  ASSERT_EQ(kPaced, got.size());
  // The held datagrams' delays reach the top of their range, where a moment
  // of scheduler delay larger than any of the plain run's puts a datagram
  // past the bound: a few may pass it (20 of the 300 beside sixty test
  // processes and fourteen busy loops on fifteen cores), a hold too long
  // would put a fifth of them there.
  long long held = 0, beyond = 0;
  for (const Arrival& a : got) {
    if (a.transit_ns >= (2 * kJitterMs + 5) * kMs) ++held;
    if (a.transit_ns > (3 * kJitterMs + 5) * kMs + slack + kWakeNs) ++beyond;
  }
  EXPECT_GE(static_cast<double>(held), kPaced * kReorder - FiveSigma(kPaced, kReorder));
  EXPECT_LE(beyond, static_cast<long long>(kPaced / 10)) << "slack without jitter " << slack;
  EXPECT_EQ(Summarise(got).reordered, stats.reordered);
}

// Without a signal the program ends by itself after --max-seconds, with its
// statistics written.
TEST(LoopbackLink, MaxSecondsEndsTheRun) {
  Endpoint upstream;
  LinkProcess link;
  ASSERT_EQ(1u, link.Start({upstream.port()}, {"--max-seconds", "1"}).size());
  EXPECT_EQ(0, link.SignalAndWait(0, 20000));
  EXPECT_EQ(0, ParseDir(link.Stats(), "down").in);
}

// A scheduled outage drops every datagram arriving in its window, both
// directions, and nothing outside it: one datagram every 10 ms each way for
// 1.2 s around an outage from 0.4 to 0.8 s. The send times are taken after
// the ports are bound, so a margin of 60 ms at each edge absorbs the start
// and the scheduler's delays.
TEST(LoopbackLink, ScheduledOutageDropsItsWindowOnly) {
  Endpoint client, upstream;
  LinkProcess link;
  const std::vector<uint16_t> ports = link.Start({upstream.port()}, {"--schedule", "0.4:outage:0.8"});
  ASSERT_EQ(1u, ports.size());
  const int64_t t0 = MonoNs();
  client.SendTo(ports[0], 0, 0);  // lets the link learn the client's address
  upstream.WaitIdle(50);
  ASSERT_FALSE(upstream.Got().empty());
  const sockaddr_in back = upstream.LastFrom();
  std::vector<int64_t> sent_at;  // by sequence number, from t0
  for (uint64_t seq = 1; MonoNs() - t0 < 1200 * 1000000ll; ++seq) {
    sent_at.push_back(MonoNs() - t0);
    client.SendTo(ports[0], 0, seq);
    upstream.Send(back, 1, seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  upstream.WaitIdle(100);
  client.WaitIdle(100);
  ASSERT_EQ(0, link.Stop());
  const int64_t margin = 60 * 1000000ll;
  const struct {
    const char* dir;
    std::vector<Arrival> got;
  } dirs[] = {{"up", upstream.Got()}, {"down", client.Got()}};
  const std::string stats = link.Stats();
  for (const auto& d : dirs) {
    SCOPED_TRACE(d.dir);
    std::set<uint64_t> arrived;
    for (const Arrival& a : d.got) arrived.insert(a.seq);
    int inside = 0, outside_lost = 0, in_window = 0;
    for (uint64_t seq = 1; seq <= sent_at.size(); ++seq) {
      const int64_t t = sent_at[seq - 1];
      if (t > 400 * 1000000ll + margin && t < 800 * 1000000ll - margin) {
        ++in_window;
        if (arrived.count(seq)) ++inside;
      } else if (t < 400 * 1000000ll - margin || t > 800 * 1000000ll + margin) {
        if (!arrived.count(seq)) ++outside_lost;
      }
    }
    EXPECT_GT(in_window, 10);
    EXPECT_EQ(0, inside) << "datagrams passed during the outage";
    EXPECT_EQ(0, outside_lost) << "datagrams lost outside the outage";
    const DirStats t = ParseDir(stats, d.dir);
    EXPECT_GE(t.outage, in_window) << stats;
    EXPECT_EQ(t.dropped, t.outage) << stats;
    EXPECT_EQ(t.in - t.out, t.dropped) << stats;
  }
}

// Two sockets of one client (a call's session and its health check's second
// session to the same server) reach the upstream from two ports of the
// link, as through a NAT, and each gets back only what the upstream sends
// to its own port.
TEST(LoopbackLink, EachClientSocketHasAnUpstreamPortOfItsOwn) {
  Endpoint first, second, upstream;
  LinkProcess link;
  const std::vector<uint16_t> ports = link.Start({upstream.port()}, {});
  ASSERT_EQ(1u, ports.size());
  first.SendTo(ports[0], 0, 0);
  upstream.WaitIdle(50);
  ASSERT_EQ(1u, upstream.Got().size());
  const sockaddr_in to_first = upstream.LastFrom();
  second.SendTo(ports[0], 1, 0);
  upstream.WaitIdle(50);
  ASSERT_EQ(2u, upstream.Got().size());
  const sockaddr_in to_second = upstream.LastFrom();
  EXPECT_NE(ntohs(to_first.sin_port), ntohs(to_second.sin_port));
  // The first socket again, after the second: its own port still.
  first.SendTo(ports[0], 0, 1);
  upstream.WaitIdle(50);
  ASSERT_EQ(3u, upstream.Got().size());
  EXPECT_EQ(ntohs(to_first.sin_port), upstream.Got()[2].from_port);
  for (uint64_t seq = 0; seq < 3; ++seq) {
    upstream.Send(to_first, 0, seq);
    upstream.Send(to_second, 1, seq);
  }
  first.WaitIdle(100);
  second.WaitIdle(50);
  ASSERT_EQ(0, link.Stop());
  for (const auto& [got, stream] : {std::make_pair(first.Got(), 0u), std::make_pair(second.Got(), 1u)}) {
    SCOPED_TRACE(stream);
    ASSERT_EQ(3u, got.size());
    for (const Arrival& a : got) {
      EXPECT_EQ(stream, a.stream);
      EXPECT_EQ(ports[0], a.from_port);
    }
  }
}

struct ArgCase {
  std::vector<std::string> args;
  int status;
};

// Usage errors exit 2 without starting, --help exits 0, an unwritable ready
// file exits 1.
TEST(LoopbackLink, CommandLineErrors) {
  const std::string tmp = ::testing::TempDir();
  const std::string ok_files[] = {"--ready", tmp + "/ll_r.json", "--stats", tmp + "/ll_s.json"};
  auto with = [&](std::vector<std::string> a, bool files = true) {
    std::vector<std::string> all = {LOOPBACK_LINK};
    if (files) all.insert(all.end(), std::begin(ok_files), std::end(ok_files));
    all.insert(all.end(), a.begin(), a.end());
    return all;
  };
  const ArgCase cases[] = {
      {with({"--help"}, false), 0},
      {with({"--upstream", "5000", "--loss", "1.5"}), 2},
      {with({"--upstream", "5000", "--dup", "-0.1"}), 2},
      {with({"--upstream", "5000", "--up-reorder", "x"}), 2},
      {with({"--upstream", "0"}), 2},
      {with({"--upstream", "70000"}), 2},
      {with({"--upstream", "5000", "--jitter-ms", "-3"}), 2},
      {with({"--upstream", "5000", "--seed", "abc"}), 2},
      {with({"--upstream", "5000", "--max-seconds", "0"}), 2},
      {with({"--upstream", "5000", "--loss"}), 2},
      {with({"--upstream", "5000", "--bogus", "1"}), 2},
      {with({"--upstream", "5000", "--schedule", "20:outage:10"}), 2},
      {with({"--upstream", "5000", "--schedule", "10:flood:20"}), 2},
      {with({"--upstream", "5000", "--schedule", "10:outage"}), 2},
      {with({"--upstream", "5000", "--schedule", "1:outage:2,x:outage:3"}), 2},
      {with({}), 2},
      {with({"--upstream", "5000"}, false), 2},
      {{LOOPBACK_LINK, "--upstream", "5000", "--ready", tmp + "/no/such/dir/r.json", "--stats", tmp + "/s.json"}, 1},
  };
  for (const ArgCase& c : cases) {
    std::string line;
    for (size_t i = 1; i < c.args.size(); ++i) line += c.args[i] + " ";
    SCOPED_TRACE(line);
    const pid_t pid = LinkProcess::Spawn(c.args);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(c.status, WEXITSTATUS(status));
  }
}

}  // namespace
