// Gateway streams against standard RTP stacks: GStreamer (gst-launch-1.0) and
// ffmpeg send VP8, H.264 (parameter sets in packets of their own or bundled
// in STAP-A, large slices in FU-A) and Opus (20 and 40 ms packets) over UDP
// on 127.0.0.1 into a W2Q stream; its own-flavour output goes through a Q2W
// stream, whose standard RTP output GStreamer or ffmpeg receive over UDP and
// decode. Optionally the own flavour between the two streams is SRTP, which
// GStreamer's srtpdec takes off and its srtpenc puts on again with the same
// master key; optionally the test's own relay loses or reorders 5 % of the
// standard packets. The judges are the outside decoders: pictures decoded and
// their PSNR against the raw frames of the same deterministic source, and
// for audio the tone's frequency, level and duration.
//
// The streams run on the dispatch layer's manual clock: the captured packets
// are played into them at the source's pace in clock time, so that a run
// takes the time the tools take, not the media's.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_vid_bridge_int.h"
#include "media/streams/cir_stream_gw_audio.h"
#include "media/streams/cir_stream_gw_video.h"
#include "media/transport/tests/cir_ffmpeg_rtp.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::RunOn;
using Pkt = std::vector<uint8_t>;

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kOwnSsrc = 0x0A0B0C0D;
constexpr uint32_t kOutSsrc = 0x0E0F1011;
constexpr int kW = 320, kH = 240, kFrames = 60;
// The SRTP master key and salt (30 bytes) both sides share.
constexpr char kKeyHex[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D";

// ---- outside processes and sockets ---------------------------------------------------

pid_t Spawn(const std::string& cmd) {
  const std::string sh = "exec " + cmd;
  const char* argv[] = {"sh", "-c", sh.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  return pid;
}

// Waits up to `ms` for the process; ends it by its pid when it overstays.
int Reap(pid_t pid, int ms) {
  int st = 0;
  for (int t = 0; t < ms; t += 10) {
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -1;
}

int RunTool(const std::string& cmd) { return Reap(Spawn(cmd + " > /dev/null 2>&1"), 30000); }

// A free UDP port on 127.0.0.1 (bound and let go: the tool binds it next).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether some process has bound the UDP port (read from the kernel's table).
bool UdpBound(int port) {
  std::ifstream t("/proc/net/udp");
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  std::string line;
  while (std::getline(t, line))
    if (line.find(want) != std::string::npos && line.find(want) < 20) return true;
  return false;
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
  return s;
}

// A UDP socket on a free port of 127.0.0.1 with a large receive buffer (a
// tool sends faster than the test reads); -1 when it cannot be bound.
int ReceiveSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int rcv = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// The packets a tool sends to PORT (replaced in the command by the test's
// socket), until it has exited and the socket is drained.
std::vector<Pkt> Capture(const std::string& cmd) {
  std::vector<Pkt> pkts;
  int port = 0;
  const int fd = ReceiveSocket(&port);
  if (fd < 0) return pkts;
  const pid_t pid = Spawn(Replace(cmd, "PORT", std::to_string(port)) + " > /dev/null 2>&1");
  bool exited = pid < 0;
  for (int waits = 0; waits < 3000;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, exited ? 50 : 10) > 0) {
      uint8_t buf[2048];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n >= 12) pkts.emplace_back(buf, buf + n);
      continue;
    }
    if (exited) break;
    ++waits;
    int st = 0;
    exited = waitpid(pid, &st, WNOHANG) == pid;
  }
  if (!exited) Reap(pid, 0);
  close(fd);
  return pkts;
}

void SendTo(int fd, int port, const Pkt& p) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// A receiving tool started on a free port: the packets are sent to it once
// it listens, paced, and it is then told to finish (SIGINT: gst-launch -e
// and ffmpeg end their files cleanly).
bool Deliver(const std::function<std::string(int port)>& make_cmd, const std::vector<Pkt>& pkts) {
  const int port = FreePort();
  const pid_t pid = Spawn(make_cmd(port) + " > /dev/null 2>&1");
  if (pid < 0) return false;
  for (int t = 0; t < 500 && !UdpBound(port); ++t) usleep(10000);
  usleep(100000);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  for (const Pkt& p : pkts) {
    SendTo(fd, port, p);
    usleep(150);
  }
  close(fd);
  usleep(400000);
  kill(pid, SIGINT);
  return Reap(pid, 10000) >= 0;
}

// Packets through a tool that reads them on PORT and sends its output to
// OUT (both replaced), as the test's socket receives them.
std::vector<Pkt> Through(const std::string& cmd, const std::vector<Pkt>& pkts) {
  std::vector<Pkt> got;
  int out_port = 0;
  const int rx = ReceiveSocket(&out_port);
  if (rx < 0) return got;
  const int port = FreePort();
  const pid_t pid = Spawn(
      Replace(Replace(cmd, "PORT", std::to_string(port)), "OUT", std::to_string(out_port)) + " > /dev/null 2>&1");
  for (int t = 0; t < 500 && !UdpBound(port); ++t) usleep(10000);
  usleep(100000);
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  auto drain = [&](int wait_ms) {
    pollfd p{rx, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      uint8_t buf[2048];
      const ssize_t n = recv(rx, buf, sizeof buf, 0);
      if (n >= 12) got.emplace_back(buf, buf + n);
    }
  };
  for (const Pkt& p : pkts) {
    SendTo(tx, port, p);
    usleep(150);
    drain(0);
  }
  drain(300);
  close(tx);
  close(rx);
  kill(pid, SIGINT);
  Reap(pid, 5000);
  return got;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(f ? static_cast<size_t>(f.tellg()) : 0);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// ---- the test's own relay ------------------------------------------------------------

// Loses (or, with `reorder`, swaps with the next packet) about `percent` of
// the packets, the same ones on every run.
std::vector<Pkt> Relay(const std::vector<Pkt>& in, int percent, bool reorder, int* hit) {
  std::vector<Pkt> out = in;
  uint32_t x = 12345;
  *hit = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    x = x * 1103515245u + 12345u;
    if (static_cast<int>((x >> 16) % 100) >= percent) continue;
    ++*hit;
    if (!reorder) {
      out.erase(out.begin() + static_cast<long>(i));
      --i;
    } else if (i + 1 < out.size()) {
      std::swap(out[i], out[i + 1]);
      ++i;
    }
  }
  return out;
}

uint32_t Ts(const Pkt& p) { return static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]; }
uint16_t Seq(const Pkt& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }

// Where an RTP packet's payload starts (past the CSRCs and any extension).
size_t PayloadAt(const Pkt& p) {
  size_t at = 12 + 4 * static_cast<size_t>(p[0] & 0x0F);
  if ((p[0] & 0x10) && p.size() >= at + 4) at += 4 + 4 * static_cast<size_t>(p[at + 2] << 8 | p[at + 3]);
  return at;
}

// The H.264 pictures of a standard stream (as the relay let them through, in
// order) that a receiver can decode when nothing is repaired: from each key
// picture that arrived whole up to the first picture that lost a packet. A
// picture arrived whole when no sequence number is missing from the packet
// after the previous picture's last to its own marker packet.
int DecodablePictures(const std::vector<Pkt>& in) {
  int count = 0;
  bool held = true;
  size_t i = 0;
  int32_t next_seq = -1;
  while (i < in.size()) {
    const uint32_t ts = Ts(in[i]);
    bool whole = true, key = false, marker = false;
    for (; i < in.size() && Ts(in[i]) == ts; ++i) {
      const Pkt& p = in[i];
      whole = whole && (next_seq < 0 || Seq(p) == next_seq);
      next_seq = static_cast<uint16_t>(Seq(p) + 1);
      marker = (p[1] & 0x80) != 0;
      const size_t at = PayloadAt(p);
      if (at + 1 >= p.size()) continue;
      const int type = p[at] & 0x1F;
      key = key || type == 5 || (type == 28 && (p[at + 1] & 0x1F) == 5);
    }
    whole = whole && marker;
    if (!whole) {
      held = true;
    } else if (key || !held) {
      held = false;
      ++count;
    }
  }
  return count;
}

// ---- judging -------------------------------------------------------------------------

// PSNR of n bytes, from every `stride`-th byte (1: all).
double Psnr(const uint8_t* a, const uint8_t* b, size_t n, size_t stride = 1) {
  int64_t se = 0;
  size_t used = 0;
  for (size_t i = 0; i < n; i += stride, ++used) {
    const int d = a[i] - b[i];
    se += d * d;
  }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(used) / static_cast<double>(se));
}

struct VideoScore {
  int pictures = 0;    // decoded
  int good = 0;        // at or above the PSNR bound
  double worst = 99.0;  // PSNR of the worst picture
};

// Each decoded I420 picture against the reference picture it matches best,
// in order (a lost picture moves the match on).
VideoScore Score(const std::string& ref_path, const std::string& out_path, double bound) {
  const size_t frame = kW * kH * 3 / 2;
  const std::vector<uint8_t> ref = ReadFile(ref_path), out = ReadFile(out_path);
  VideoScore s;
  const size_t nref = ref.size() / frame;
  size_t j = 0;
  for (size_t i = 0; (i + 1) * frame <= out.size(); ++i) {
    double best = 0;
    size_t at = j;
    // The next few pictures first; a picture below the bound there is looked
    // for among all later ones: a receiver may start late (it decodes from
    // the first key picture it sees), and pictures held for a key picture
    // leave a gap.
    // The search reads every 7th byte (the program runs under the
    // sanitizers); the match found is then scored on all.
    const auto search = [&](size_t from, size_t to) {
      for (size_t k = from; k < std::min(to, nref); ++k) {
        const double p = Psnr(ref.data() + k * frame, out.data() + i * frame, frame, 7);
        if (p > best) best = p, at = k;
      }
    };
    search(j, j + 6);
    if (best < bound) search(j + 6, nref);
    if (at < nref) best = Psnr(ref.data() + at * frame, out.data() + i * frame, frame);
    j = at + 1;
    ++s.pictures;
    s.good += best >= bound;
    s.worst = std::min(s.worst, best);
  }
  return s;
}

struct Tone {
  double seconds = 0, hz = 0, rms_db = -200;
};

// Mono 16-bit samples at 48 kHz: length, frequency from the zero crossings
// of the part past the decoders' start-up, level of that part.
Tone Measure(const std::string& path) {
  const std::vector<uint8_t> raw = ReadFile(path);
  std::vector<double> x(raw.size() / 2);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8) / 32768.0;
  Tone t;
  t.seconds = static_cast<double>(x.size()) / 48000;
  const size_t a = 4800, b = x.size() > 9600 ? x.size() - 4800 : 0;
  if (b <= a) return t;
  int crossings = 0;
  double first = -1, last = -1, se = 0;
  for (size_t i = a; i < b; ++i) {
    se += x[i] * x[i];
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings > 1) t.hz = (crossings - 1) * 48000.0 / (last - first);
  t.rms_db = 10 * std::log10(se / static_cast<double>(b - a));
  return t;
}

// ---- the streams ---------------------------------------------------------------------

struct OutPkts {
  std::mutex mu;
  std::vector<Pkt> pkts;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* o = static_cast<OutPkts*>(user);
    if ((f->desc.format & CIR_FRAME_FMT_SIGNAL) || f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    std::lock_guard<std::mutex> g(o->mu);
    o->pkts.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
  std::vector<Pkt> Get() {
    std::lock_guard<std::mutex> g(mu);
    return pkts;
  }
};

// Key-frame requests of the W2Q stream, with the clock time of each.
struct Requests {
  std::mutex mu;
  std::vector<int64_t> at_ns;
  static void On(osm_evtq_event_t* e) {
    auto* r = static_cast<Requests*>(e->user_data);
    std::lock_guard<std::mutex> g(r->mu);
    r->at_ns.push_back(osm_time_get_mono_ns());
  }
};

void SetKey(cir_media_attr_t* a) {
  a->rtp.crypto_type = CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80;
  a->rtp.key_len = 30;
  for (int i = 0; i < 30; ++i) a->rtp.key[i] = static_cast<uint8_t>(i);
}

class GwInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunTool("gst-launch-1.0 --version") != 0) GTEST_SKIP() << "gst-launch-1.0 not installed";
    cirtest::InitEngine();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "gwi_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone_ = cir_frame_zone_create(nullptr, "gwi_in", 3, 0, 4);
    deleg_ = osm_evtq_create(nullptr, "gwi_deleg");
    osm_evtq_regist_int(deleg_, nullptr, CIR_EVENT_STREAM_REQUEST_KEYFRAME, Requests::On, &requests_, nullptr);
    dir_ = ::testing::TempDir() + "/gwi_" + std::to_string(getpid()) + "_";
  }
  void TearDown() override {
    if (!q_) return;
    for (cir_stream_t* s : streams_) {
      cir_stream_stop(s, nullptr);
      cir_stream_close_with_completion(s);
      cir_stream_release(s);
    }
    osm_taskqueue_release(q_);
    osm_obj_release_default(zone_);
    osm_evtq_unregist_int(deleg_, nullptr, CIR_EVENT_STREAM_REQUEST_KEYFRAME, Requests::On);
    osm_evtq_release(deleg_);
    kdispatch_testclock_disable();
    for (const std::string& f : files_) unlink(f.c_str());
  }
  std::string Temp(const std::string& name) {
    files_.push_back(dir_ + name);
    return files_.back();
  }
  cir_stream_t* Make(cir_stream_t* (*create)(const char*, osm_zone_t*, cir_frame_zone_t*, osm_taskqueue_t*, osm_ova_t*),
                     OutPkts* sink) {
    cir_stream_t* s = create("gwi", nullptr, nullptr, q_, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    cir_stream_set_delegate_evtqueue_with_completion(s, deleg_);
    cir_target_t* t = cir_target_create("sink", sink, OutPkts::OnMedia, nullptr);
    cir_stream_attach_target(s, t);
    cir_target_release(t);
    return s;
  }
  static cir_media_attr_t Video(uint32_t codec, uint32_t ssrc, uint32_t pt) {
    cir_media_attr_t a{};
    a.ssrc = ssrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    a.rtp.enabled = 1;
    a.rtp.pt = pt;
    a.rtp.clock_rate = 90000;
    a.rtp.srtp_wnd_size = 1024;
    return a;
  }
  static cir_media_attr_t Audio(uint32_t codec, uint32_t ssrc) {
    cir_media_attr_t a{};
    a.ssrc = ssrc;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.codec_type = codec;
    a.u.audio.bps = 32000;
    a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    a.u.audio.channels = 1;
    a.rtp.enabled = 1;
    a.rtp.pt = 103;
    a.rtp.audio_tx_ptime = 20;
    a.rtp.clock_rate = 48000;
    a.rtp.srtp_wnd_size = 1024;
    return a;
  }
  bool Open(cir_stream_t* s, const cir_media_attr_t& src, const cir_media_attr_t& tgt) {
    return cir_stream_open(s, &src, &tgt) && cir_stream_start_with_completion(s);
  }
  void Put(cir_stream_t* s, const Pkt& pkt) {
    cir_frame_t* f = cir_frame_create(zone_, 0, 1600, "rx");
    memcpy(cir_frame_get_pkt(f), pkt.data(), pkt.size());
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(pkt.size()));
    f->desc.media_time = osm_time_get_mono_ns();
    cir_stream_put_frame(s, f);
    cir_frame_release(f, nullptr, "test");
  }
  // Packets into a stream at the pace of their RTP timestamps in clock time
  // (one step per newer timestamp, however far: a stream that held pictures
  // for a key picture has a gap in its output), then `tail_ms` more. An
  // older timestamp (a reordered packet) does not move the clock.
  void Play(cir_stream_t* s, const std::vector<Pkt>& in, uint32_t rate, int tail_ms) {
    uint32_t last = in.empty() ? 0 : Ts(in[0]);
    for (const Pkt& p : in) {
      const auto step = static_cast<int32_t>(Ts(p) - last);
      if (step > 0) {
        RunOn(q_, [] {});
        kdispatch_testclock_advance(static_cast<int64_t>(step) * 1000 / rate * kMs);
        last = Ts(p);
      }
      Put(s, p);
    }
    for (int t = 0; t < tail_ms; t += 10) {
      RunOn(q_, [] {});
      kdispatch_testclock_advance(10 * kMs);
    }
    RunOn(q_, [] {});
  }
  // Standard packets through W2Q, the own flavour (SRTP through GStreamer's
  // srtpdec and srtpenc when asked) through Q2W: Q2W's standard packets.
  std::vector<Pkt> Gateway(bool video, uint32_t codec, const std::vector<Pkt>& in, bool srtp,
                           size_t* own_count = nullptr, int* own_pictures = nullptr) {
    OutPkts own, std_out;
    cir_stream_t* w = Make(video ? cir_stream_w2q_video_create : cir_stream_w2q_audio_create, &own);
    cir_stream_t* q = Make(video ? cir_stream_q2w_video_create : cir_stream_q2w_audio_create, &std_out);
    if (!w || !q) return {};
    const uint32_t own_codec = !video ? CIR_AUDIO_CODEC_TYPE_TQA2
                               : codec == CIR_VIDEO_CODEC_TYPE_VP8 ? CIR_VIDEO_CODEC_TYPE_RVK3
                                                                   : codec;
    const uint32_t std_codec = video ? codec : CIR_AUDIO_CODEC_TYPE_OPUS;
    cir_media_attr_t w_src = video ? Video(std_codec, 0, 96) : Audio(std_codec, 0);
    cir_media_attr_t own_attr = video ? Video(own_codec, kOwnSsrc, 108) : Audio(own_codec, kOwnSsrc);
    cir_media_attr_t q_tgt = video ? Video(std_codec, kOutSsrc, 96) : Audio(std_codec, kOutSsrc);
    if (srtp) SetKey(&own_attr);
    if (!Open(w, w_src, own_attr) || !Open(q, own_attr, q_tgt)) return {};
    const uint32_t rate = video ? 90000 : 48000;
    Play(w, in, rate, 400);
    std::vector<Pkt> middle = own.Get();
    if (own_count) *own_count = middle.size();
    if (own_pictures) {
      *own_pictures = 0;
      for (const Pkt& p : middle) *own_pictures += (p[1] & 0x80) != 0;
    }
    if (srtp) {
      const std::string caps = std::string("application/x-srtp,payload=(int)") + (video ? "108" : "103") +
                               ",ssrc=(uint)" + std::to_string(kOwnSsrc) + ",srtp-key=(buffer)" + kKeyHex +
                               ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,"
                               "srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
      middle = Through("gst-launch-1.0 -q udpsrc address=127.0.0.1 port=PORT buffer-size=8000000 caps=\"" + caps +
                           "\" ! srtpdec ! srtpenc key=" + kKeyHex +
                           " ! udpsink host=127.0.0.1 port=OUT sync=false",
                       middle);
    }
    Play(q, middle, rate, 400);
    return std_out.Get();
  }

  LogCapture log_{4};
  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  osm_evtq_t* deleg_ = nullptr;
  Requests requests_;
  std::vector<cir_stream_t*> streams_;
  std::vector<std::string> files_;
  std::string dir_;
};

const std::string kSource = "videotestsrc num-buffers=" + std::to_string(kFrames) +
                            " pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=30/1";

std::string Gst(const std::string& pipeline) { return "gst-launch-1.0 -q " + pipeline; }

// A receiving tool's command for its port.
std::function<std::string(int)> GstVideoReceiver(const char* depay_decode, const char* encoding,
                                                 const std::string& out) {
  const std::string cmd =
      Gst(std::string("-e udpsrc address=127.0.0.1 port=PORT buffer-size=8000000 caps=\"application/x-rtp,") +
          "media=video,clock-rate=90000,encoding-name=" + encoding + ",payload=96\" ! " + depay_decode +
          " ! videoconvert ! video/x-raw,format=I420 ! filesink location=" + out);
  return [cmd](int port) { return Replace(cmd, "PORT", std::to_string(port)); };
}

// ffmpeg reads the stream's description from an SDP file naming the port.
// It decodes on one thread (a frame-threaded decoder holds a picture per
// thread, and those still inside when the tool is told to finish are lost),
// stops reading 2 s after the last packet (its default waits 10 s for more
// before it acts on the signal), and writes each picture with its own time
// (on the 30 Hz grid of its rate guess, two pictures that the gateway
// re-timed in 10 ms steps could fall on one tick, and one would be dropped).
std::function<std::string(int)> FfmpegVideoReceiver(const std::string& sdp, const char* encoding,
                                                    const std::string& out) {
  return [=](int port) {
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=gw\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 " << encoding << "/90000\r\n";
    return std::string(CIR_TEST_FFMPEG) + " -nostdin -v error -threads 1 -listen_timeout 2 " +
           "-protocol_whitelist file,udp,rtp -i " + sdp +
           " -fps_mode passthrough -enc_time_base -1 -f rawvideo -pix_fmt yuv420p -y " + out;
  };
}

struct VideoCase {
  const char* name;
  const char* encoding;  // H264 or VP8
  std::string sender;    // to udpsink port PORT
  bool srtp;
  int loss, reorder;  // percent, in the relay before W2Q
  bool ffmpeg_rx;     // ffmpeg receives Q2W's output (else GStreamer)
  int min_good;       // pictures at 40 dB or more
  std::string reference = Gst(kSource + " ! filesink location=OUT");  // the sender's raw pictures
};

// The standard senders: GStreamer's H.264 with its default packetization
// (SPS and PPS in packets of their own before the IDR slices, FU-A for the
// large slices) or STAP-A bundles, VP8 with 15-bit picture ids, and ffmpeg.
const std::string kX264 = " ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=1500 key-int-max=30 ! ";
const std::string kGstH264 = Gst(kSource + kX264 + "rtph264pay config-interval=-1 mtu=1200 pt=96 ! udpsink " +
                                 "host=127.0.0.1 port=PORT sync=false");
// Key pictures three times a second, so that a lossy run sees several.
const std::string kGstH264Keys = Gst(kSource + Replace(kX264, "key-int-max=30", "key-int-max=10") +
                                     "rtph264pay config-interval=-1 mtu=1200 pt=96 ! udpsink host=127.0.0.1 "
                                     "port=PORT sync=false");
// One slice a picture (x264 on one thread), for ffmpeg's decoder: with
// several slices the packetizer's SPS and PPS before every IDR slice start,
// by H.264's access-unit rules, a new access unit after the first slice, and
// ffmpeg decodes each part as a picture of its own (GStreamer's
// depacketizer joins what the marker closes).
const std::string kGstH264OneSlice = Gst(kSource + Replace(kX264, "key-int-max=30", "threads=1 key-int-max=30") +
                                         "rtph264pay config-interval=-1 mtu=1200 pt=96 ! udpsink host=127.0.0.1 "
                                         "port=PORT sync=false");
const std::string kGstH264Stap = Gst(kSource + kX264 +
                                     "rtph264pay config-interval=-1 aggregate-mode=zero-latency mtu=1200 pt=96 ! "
                                     "udpsink host=127.0.0.1 port=PORT sync=false");
const std::string kGstVp8 = Gst(kSource +
                                " ! vp8enc deadline=1 target-bitrate=1500000 keyframe-max-dist=30 ! rtpvp8pay "
                                "picture-id-mode=15-bit mtu=1200 pt=96 ! udpsink host=127.0.0.1 port=PORT sync=false");

class GwInteropVideoTest : public GwInteropTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(GwInteropVideoTest, StandardSenderThroughW2qAndQ2wIntoStandardReceiver) {
  const VideoCase& c = GetParam();
  const std::string ref = Temp("ref.yuv"), out = Temp("out.yuv"), sdp = Temp("rx.sdp");
  ASSERT_EQ(0, RunTool(Replace(c.reference, "OUT", ref)));
  std::vector<Pkt> in = Capture(c.sender);
  ASSERT_GE(in.size(), static_cast<size_t>(kFrames));
  int hit = 0;
  if (c.loss) in = Relay(in, c.loss, false, &hit);
  if (c.reorder) in = Relay(in, c.reorder, true, &hit);
  const bool h264 = strcmp(c.encoding, "H264") == 0;
  int own_pictures = 0;
  const std::vector<Pkt> std_out =
      Gateway(true, h264 ? CIR_VIDEO_CODEC_TYPE_AVC : CIR_VIDEO_CODEC_TYPE_VP8, in, c.srtp, nullptr, &own_pictures);
  if (!c.loss) {
    // Every picture passes W2Q, the newest too: its bridge sends it on its
    // schedule, not with the next packet.
    EXPECT_EQ(own_pictures, kFrames);
    ASSERT_GT(std_out.size(), 0u);
  }
  const char* depay = h264 ? "rtph264depay ! h264parse ! avdec_h264" : "rtpvp8depay ! vp8dec";
  const auto rx = c.ffmpeg_rx ? FfmpegVideoReceiver(sdp, c.encoding, out) : GstVideoReceiver(depay, c.encoding, out);
  if (!std_out.empty()) { ASSERT_TRUE(Deliver(rx, std_out)); }
  const VideoScore s = Score(ref, out, 40.0);
  RecordProperty("pictures", s.pictures);
  RecordProperty("good", s.good);
  printf("%s: %d packets in (%d hit), %d own pictures, %zu out; %d pictures decoded, %d at 40 dB or more, worst %.1f dB\n", c.name,
         static_cast<int>(in.size()), hit, own_pictures, std_out.size(), s.pictures, s.good, s.worst);
  EXPECT_GE(s.good, c.min_good);
  if (c.loss) {
    // Lost packets make pictures incomplete: they are not passed on, and the
    // pictures that are decode like the source's. Every picture from a whole
    // key picture up to the next loss comes through both streams.
    const int decodable = DecodablePictures(in);
    const auto out_pictures = std::count_if(std_out.begin(), std_out.end(), [](const Pkt& p) { return p[1] & 0x80; });
    printf("%s: %d pictures decodable after the relay, %d out of Q2W\n", c.name, decodable,
           static_cast<int>(out_pictures));
    EXPECT_GT(decodable, 0) << "the relay left no key picture whole";
    EXPECT_GE(own_pictures, decodable);
    EXPECT_EQ(own_pictures, out_pictures);
    EXPECT_GE(s.good, decodable);
    EXPECT_EQ(s.pictures, s.good) << "worst " << s.worst << " dB";
    // A held layer asks for a key frame at once and then at most once a second.
    std::lock_guard<std::mutex> g(requests_.mu);
    EXPECT_FALSE(requests_.at_ns.empty());
    for (size_t i = 1; i < requests_.at_ns.size(); ++i)
      EXPECT_GE(requests_.at_ns[i] - requests_.at_ns[i - 1], CIR_VID_BRIDGE_PEI_INTERVAL_MS * kMs) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, GwInteropVideoTest,
    ::testing::Values(VideoCase{"h264_gst_default", "H264", kGstH264, false, 0, 0, false, 59},
                      VideoCase{"h264_gst_stap_a", "H264", kGstH264Stap, false, 0, 0, false, 58},
                      VideoCase{"h264_gst_default_srtp", "H264", kGstH264, true, 0, 0, false, 58},
                      VideoCase{"h264_ffmpeg_sender",
                                "H264",
                                std::string(CIR_TEST_FFMPEG) + " -nostdin -v error -f lavfi -i testsrc=size=320x240:" +
                                    "rate=30 -frames:v 60 -c:v libx264 -preset ultrafast -tune zerolatency -g 30 " +
                                    "-b:v 1500k -bsf:v dump_extra -payload_type 96 -f rtp -rtpflags skip_rtcp " +
                                    "rtp://127.0.0.1:PORT?pkt_size=1200",
                                false, 0, 0, false, 58,
                                std::string(CIR_TEST_FFMPEG) + " -nostdin -v error -f lavfi -i testsrc=size=320x240:" +
                                    "rate=30 -frames:v 60 -pix_fmt yuv420p -f rawvideo -y OUT"},
                      VideoCase{"vp8_gst", "VP8", kGstVp8, false, 0, 0, false, 58},
                      VideoCase{"h264_gst_one_slice_to_ffmpeg", "H264", kGstH264OneSlice, false, 0, 0, true, 58},
                      VideoCase{"vp8_gst_srtp_to_ffmpeg", "VP8", kGstVp8, true, 0, 0, true, 58},
                      VideoCase{"h264_gst_reorder_5", "H264", kGstH264, false, 0, 5, false, 58},
                      VideoCase{"h264_gst_loss_5", "H264", kGstH264Keys, false, 5, 0, false, 0}),
    [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

struct AudioCase {
  const char* name;
  int frame_ms;
  bool srtp;
};

class GwInteropAudioTest : public GwInteropTest, public ::testing::WithParamInterface<AudioCase> {};

// A 440 Hz tone of 2 s at half scale from GStreamer's Opus encoder in 20 or
// 40 ms packets (two 20 ms frames each), through W2Q and Q2W into
// GStreamer's Opus decoder: the whole length, the frequency within 1 %, the
// level within 1 dB.
TEST_P(GwInteropAudioTest, ToneThroughW2qAndQ2w) {
  const AudioCase& c = GetParam();
  const std::string out = Temp("tone.raw");
  const std::vector<Pkt> in = Capture(
      Gst("audiotestsrc wave=sine freq=440 volume=0.5 num-buffers=100 samplesperbuffer=960 ! "
          "audio/x-raw,format=S16LE,rate=48000,channels=1 ! opusenc bitrate=64000 frame-size=" +
          std::to_string(c.frame_ms) + " ! rtpopuspay pt=103 ! udpsink host=127.0.0.1 port=PORT sync=false"));
  ASSERT_GE(in.size(), static_cast<size_t>(2000 / c.frame_ms - 1));
  if (c.frame_ms == 40) { ASSERT_NE(0, in[1][12] & 3) << "several frames in one packet"; }
  size_t own = 0;
  const std::vector<Pkt> std_out = Gateway(false, 0, in, c.srtp, &own);
  const std::string rx = Gst(
      "-e udpsrc address=127.0.0.1 port=PORT buffer-size=8000000 caps=\"application/x-rtp,media=audio,"
      "clock-rate=48000,encoding-name=OPUS,payload=103\" ! rtpopusdepay ! opusdec ! audioconvert ! "
      "audio/x-raw,format=S16LE,rate=48000,channels=1 ! filesink location=" + out);
  ASSERT_TRUE(Deliver([&](int port) { return Replace(rx, "PORT", std::to_string(port)); }, std_out));
  const Tone t = Measure(out);
  printf("%s: %zu packets in, %zu own, %zu out; %.3f s, %.2f Hz, %.2f dB\n", c.name, in.size(), own, std_out.size(),
         t.seconds, t.hz, t.rms_db);
  EXPECT_NEAR(2.0, t.seconds, 0.05);
  EXPECT_NEAR(440.0, t.hz, 4.4);
  EXPECT_NEAR(20 * std::log10(0.5 / std::sqrt(2.0)), t.rms_db, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, GwInteropAudioTest,
                         ::testing::Values(AudioCase{"opus_20ms", 20, false}, AudioCase{"opus_40ms", 40, false},
                                           AudioCase{"opus_40ms_srtp", 40, true}),
                         [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

}  // namespace
