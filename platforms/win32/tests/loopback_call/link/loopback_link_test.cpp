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

// Any datagram as it came: its size, its source port, its first bytes.
struct RawArrival {
  size_t len;
  uint16_t from_port;
  std::vector<uint8_t> head;  // up to 16 bytes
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
  void SendRaw(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
  }
  std::vector<RawArrival> Raw() {
    std::lock_guard<std::mutex> g(mu_);
    return raw_;
  }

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
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t r = recvfrom(fd_, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      const int64_t now = MonoNs();
      if (r < 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      raw_.push_back({static_cast<size_t>(r), ntohs(from.sin_port),
                      std::vector<uint8_t>(buf, buf + std::min<ssize_t>(r, 16))});
      Payload d{};
      if (r != static_cast<ssize_t>(sizeof(d))) continue;
      memcpy(&d, buf, sizeof(d));
      if (d.magic != kMagic) continue;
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
  std::vector<RawArrival> raw_;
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

// The first number of the first list under key, -1 without one.
double FirstOfList(const std::string& text, const char* key) {
  const size_t at = text.find(std::string("\"") + key + "\": [");
  if (at == std::string::npos) return -1;
  return strtod(text.c_str() + text.find('[', at) + 1, nullptr);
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

// One link of one port pair whose client has sent once (the link knows its
// address), run with a schedule: the setting of the schedule's cases.
class LoopbackLinkSchedule : public ::testing::Test {
 protected:
  void Open(const std::vector<std::string>& extra) {
    ports_ = link_.Start({upstream_.port()}, extra);
    ASSERT_EQ(1u, ports_.size());
    t0_ = MonoNs();
    client_.SendTo(ports_[0], 0, 0);  // lets the link learn the client's address
    upstream_.WaitIdle(50);
    ASSERT_FALSE(upstream_.Got().empty());
    back_ = upstream_.LastFrom();
  }

  Endpoint client_, upstream_;
  LinkProcess link_;
  std::vector<uint16_t> ports_;
  sockaddr_in back_{};  // the link's socket towards the upstream
  int64_t t0_ = 0;      // just after the link was ready
};

// A scheduled outage drops every datagram arriving in its window, both
// directions, and nothing outside it: one datagram every 10 ms each way for
// 1.2 s around an outage from 0.4 to 0.8 s. The send times are taken after
// the ports are bound, so a margin of 60 ms at each edge absorbs the start
// and the scheduler's delays.
TEST_F(LoopbackLinkSchedule, ScheduledOutageDropsItsWindowOnly) {
  ASSERT_NO_FATAL_FAILURE(Open({"--schedule", "0.4:outage:0.8"}));
  std::vector<int64_t> sent_at;  // by sequence number, from t0_
  for (uint64_t seq = 1; MonoNs() - t0_ < 1200 * 1000000ll; ++seq) {
    sent_at.push_back(MonoNs() - t0_);
    client_.SendTo(ports_[0], 0, seq);
    upstream_.Send(back_, 1, seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  upstream_.WaitIdle(100);
  client_.WaitIdle(100);
  ASSERT_EQ(0, link_.Stop());
  const int64_t margin = 60 * 1000000ll;
  const struct {
    const char* dir;
    std::vector<Arrival> got;
  } dirs[] = {{"up", upstream_.Got()}, {"down", client_.Got()}};
  const std::string stats = link_.Stats();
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

// ---- attacks ---------------------------------------------------------------------

long long AttackCount(const std::string& stats, const char* key) {
  const size_t at = stats.find("\"attacks\":");
  return at == std::string::npos ? -1 : JsonNumber(stats, at, key);
}

std::vector<uint8_t> RtpPacket(uint32_t ssrc, uint16_t seq) {
  std::vector<uint8_t> p(60, 0xab);
  p[0] = 0x80;
  p[1] = 111;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

// A flood of 0.5 s at 2,000/s: every datagram reaches the client from a
// port that is none of the link's pairs', random in size within 1-1500
// bytes, and the statistics count what came.
TEST_F(LoopbackLinkSchedule, FloodComesFromAStrangerAtItsRate) {
  ASSERT_NO_FATAL_FAILURE(Open({"--schedule", "0.2:flood:0.7", "--flood-rate", "2000"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  upstream_.Send(back_, 1, 1);  // the link's own traffic goes on beside it
  client_.WaitIdle(100);
  ASSERT_EQ(0, link_.Stop());
  const std::string stats = link_.Stats();
  size_t flood = 0, smallest = SIZE_MAX, largest = 0;
  std::set<size_t> sizes;
  std::set<uint16_t> sources;
  for (const RawArrival& r : client_.Raw()) {
    if (r.from_port == ports_[0]) continue;
    ++flood;
    sources.insert(r.from_port);
    sizes.insert(r.len);
    smallest = std::min(smallest, r.len);
    largest = std::max(largest, r.len);
  }
  EXPECT_EQ(1000, AttackCount(stats, "flood")) << stats;
  EXPECT_EQ(0, AttackCount(stats, "errors")) << stats;
  EXPECT_EQ(static_cast<size_t>(AttackCount(stats, "flood")), flood);
  ASSERT_EQ(1u, sources.size());
  EXPECT_NE(upstream_.port(), *sources.begin());
  EXPECT_GE(smallest, 1u);
  EXPECT_LE(largest, 1500u);
  EXPECT_GT(sizes.size(), 300u) << "sizes are drawn, not fixed";
  EXPECT_EQ(1u, client_.Got().size()) << "the upstream's datagram passed too";
}

// Forgeries copy the stream seen going down (one SSRC, numbers 1000-1039)
// and come out of the listening port with numbers just ahead (1040-1043)
// or 30,000 ahead, both kinds counted; nothing before a stream was seen.
TEST_F(LoopbackLinkSchedule, ForgeCopiesTheLiveStreamWithNumbersAhead) {
  ASSERT_NO_FATAL_FAILURE(Open({"--schedule", "0.4:forge:0.9"}));
  for (uint16_t seq = 1000; seq < 1040; ++seq) {
    upstream_.SendRaw(back_, RtpPacket(102, seq));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  client_.WaitIdle(100);
  ASSERT_EQ(0, link_.Stop());
  const std::string stats = link_.Stats();
  long long near = 0, far = 0, live = 0, other = 0;
  for (const RawArrival& r : client_.Raw()) {
    if (r.head.size() < 12 || r.head[0] != 0x80) continue;
    const uint32_t ssrc = static_cast<uint32_t>(r.head[8]) << 24 | r.head[9] << 16 | r.head[10] << 8 | r.head[11];
    const uint16_t seq = static_cast<uint16_t>(r.head[2] << 8 | r.head[3]);
    EXPECT_EQ(ports_[0], r.from_port);
    EXPECT_EQ(102u, ssrc);
    EXPECT_EQ(111, r.head[1]) << "the stream's payload type";
    if (seq < 1040) {
      ++live;
    } else if (seq <= 1043) {
      ++near;
    } else if (seq == static_cast<uint16_t>(1039 + 30000)) {
      ++far;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(40, live);
  EXPECT_EQ(0, other);
  EXPECT_GT(near, 40);
  EXPECT_GT(far, 40);
  EXPECT_EQ(near, AttackCount(stats, "forge_near")) << stats;
  EXPECT_EQ(far, AttackCount(stats, "forge_far")) << stats;
  EXPECT_EQ(1, AttackCount(stats, "forge_ssrcs")) << stats;
  EXPECT_LE(near + far, 101) << "200 a second for half a second";
}

// The second before a replay is recorded as it went down and sent once
// more, in its order, out of the listening port, within the replay's window.
TEST_F(LoopbackLinkSchedule, ReplaySendsTheRecordedSecondAgain) {
  ASSERT_NO_FATAL_FAILURE(Open({"--schedule", "1.0:replay:1.9"}));
  uint64_t sent = 0;
  // 40 datagrams from 0.1 to 0.7 s: inside the recorded second however the
  // start is delayed, and replayed before the window ends.
  while (MonoNs() - t0_ < 100 * 1000000ll) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (; sent < 40; ++sent) {
    upstream_.Send(back_, 1, sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  client_.WaitIdle(100);
  ASSERT_EQ(0, link_.Stop());
  const std::string stats = link_.Stats();
  std::map<uint64_t, int> copies;
  std::vector<uint64_t> second_order;
  for (const Arrival& a : client_.Got()) {
    EXPECT_EQ(ports_[0], a.from_port);
    if (++copies[a.seq] == 2) second_order.push_back(a.seq);
  }
  ASSERT_EQ(40u, copies.size());
  for (const auto& c : copies) EXPECT_EQ(2, c.second) << "seq " << c.first;
  EXPECT_TRUE(std::is_sorted(second_order.begin(), second_order.end()));
  EXPECT_EQ(40, AttackCount(stats, "replay_recorded")) << stats;
  EXPECT_EQ(40, AttackCount(stats, "replay")) << stats;
  EXPECT_EQ(0, AttackCount(stats, "replay_feedback")) << "none of them looks like RTCP";
}

// Sends bursts of `per_burst` datagrams every 10 ms for `seconds` through a
// fresh link with `options`; each datagram's send time (from the start of
// the sending) by its number, what arrived and the up direction's counts.
struct CapRun {
  std::vector<int64_t> sent_at;
  std::vector<Arrival> got;
  DirStats stats;
  std::string stats_text;
};

CapRun BurstRun(const std::vector<std::string>& options, int per_burst, double seconds) {
  CapRun run;
  Endpoint client, upstream;
  LinkProcess link;
  const std::vector<uint16_t> ports = link.Start({upstream.port()}, options);
  EXPECT_EQ(1u, ports.size());
  if (ports.size() != 1) return run;
  const int64_t t0 = MonoNs();
  uint64_t seq = 0;
  for (int64_t next = t0; MonoNs() - t0 < static_cast<int64_t>(seconds * 1e9); next += 10 * 1000000ll) {
    for (int i = 0; i < per_burst; ++i) {
      run.sent_at.push_back(MonoNs() - t0);
      client.SendTo(ports[0], 0, seq++);
    }
    const int64_t wait = next + 10 * 1000000ll - MonoNs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
  upstream.WaitIdle(300);
  EXPECT_EQ(0, link.Stop());
  run.got = upstream.Got();
  run.stats_text = link.Stats();
  run.stats = ParseDir(run.stats_text, "up");
  return run;
}

// Bits of one test datagram on the wire: payload, UDP and IPv4 headers.
constexpr double kDatagramBits = (sizeof(Payload) + 28) * 8.0;

// Twice the cap offered for 1.5 s: the link passes the cap's worth (plus at
// most its queue) and drops the rest at the tail, hardly any datagram waits
// longer than the queue plus the scheduling slack measured without a cap,
// and the statistics count the offered and the passed rate per second.
TEST(LoopbackLink, CapPassesItsRateAndDropsAtTheTail) {
  constexpr double kCapKbps = 400, kQueueMs = 100, kSeconds = 1.5;
  const int64_t slack = MeasureSlack();
  // 5 datagrams of 1,696 bits every 10 ms: 848 kbit/s.
  const CapRun run = BurstRun({"--rate-kbps", "400", "--queue-ms", "100"}, 5, kSeconds);
  ASSERT_FALSE(run.sent_at.empty());
  const double span_s = static_cast<double>(run.sent_at.back()) / 1e9;
  const double passed_bits = static_cast<double>(run.got.size()) * kDatagramBits;
  const double queue_bits = kCapKbps * kQueueMs;
  EXPECT_LE(passed_bits, kCapKbps * 1000 * span_s + queue_bits + 2 * kDatagramBits) << run.stats_text;
  // The offered rate keeps the link busy from the first datagram on.
  EXPECT_GE(passed_bits, 0.9 * kCapKbps * 1000 * span_s) << run.stats_text;
  EXPECT_GT(run.stats.dropped, 0);
  EXPECT_EQ(run.stats.in - run.stats.out, run.stats.dropped);
  EXPECT_EQ(run.stats.out, static_cast<long long>(run.got.size()));
  // Offered twice the cap, the queue stays full and nearly every datagram
  // waits the whole queue: a queue held longer than set would put most of
  // them past the bound, a moment of scheduler delay larger than any of the
  // plain run's only the few sent in it (on a loaded machine the longest of
  // the 375 passed it by 2.6 ms).
  const int64_t one_datagram = static_cast<int64_t>(kDatagramBits / (kCapKbps * 1000) * 1e9);
  const int64_t bound = static_cast<int64_t>(kQueueMs) * kMs + one_datagram + slack + kWakeNs;
  const auto beyond =
      std::count_if(run.got.begin(), run.got.end(), [&](const Arrival& a) { return a.transit_ns > bound; });
  EXPECT_LE(beyond, static_cast<long>(run.got.size() / 10)) << "slack without a cap " << slack;
  // Per second: the first full second offered about 848 kbit and passed at
  // most the cap and the queue.
  const double in0 = FirstOfList(run.stats_text, "in_kbit_s");
  const double out0 = FirstOfList(run.stats_text, "out_kbit_s");
  EXPECT_GE(in0, 0.8 * 848) << run.stats_text;
  EXPECT_LE(out0, kCapKbps + queue_bits / 1000 + 2) << run.stats_text;
}

// A scheduled cap narrows the link only in its window: 848 kbit/s offered
// through an uncapped link with a 200 kbit/s cap from 0.5 to 1.0 s. What
// arrives in the window is at most the cap's worth and its queue, and no
// datagram sent well before the window or after the queue drained is lost.
TEST(LoopbackLink, ScheduledCapNarrowsItsWindowOnly) {
  constexpr double kCapKbps = 200;
  const CapRun run = BurstRun({"--schedule", "0.5:cap=200:1.0"}, 5, 1.5);
  std::set<uint64_t> arrived;
  double window_bits = 0;
  for (const Arrival& a : run.got) {
    arrived.insert(a.seq);
    const int64_t at = run.sent_at[a.seq] + a.transit_ns;
    if (at >= 560 * kMs && at < 1000 * kMs) window_bits += kDatagramBits;
  }
  // The cap's queue is 200 ms at the cap: 40 kbit.
  EXPECT_LE(window_bits, kCapKbps * 1000 * 0.44 + kCapKbps * 200 + 2 * kDatagramBits);
  EXPECT_GT(run.stats.dropped, 0);
  const int64_t margin = 60 * kMs;
  long long lost_outside = 0;
  for (uint64_t seq = 0; seq < run.sent_at.size(); ++seq) {
    const int64_t t = run.sent_at[seq];
    if ((t < 500 * kMs - margin || t > 1000 * kMs + margin) && !arrived.count(seq)) ++lost_outside;
  }
  EXPECT_EQ(0, lost_outside) << run.stats_text;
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
      {with({"--upstream", "5000", "--schedule", "10:bogus:20"}), 2},
      {with({"--upstream", "5000", "--flood-rate", "0"}), 2},
      {with({"--upstream", "5000", "--flood-rate", "100001"}), 2},
      {with({"--upstream", "5000", "--schedule", "10:outage"}), 2},
      {with({"--upstream", "5000", "--schedule", "1:outage:2,x:outage:3"}), 2},
      {with({"--upstream", "5000", "--rate-kbps", "x"}), 2},
      {with({"--upstream", "5000", "--up-queue-ms", "0"}), 2},
      {with({"--upstream", "5000", "--schedule", "1:cap=0:2"}), 2},
      {with({"--upstream", "5000", "--schedule", "1:cap=:2"}), 2},
      {with({"--upstream", "5000", "--schedule", "1:cap=300:5,2:cap=100:3"}), 2},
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
