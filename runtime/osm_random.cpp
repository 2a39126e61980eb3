#include "runtime/osm_random.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"

constexpr char kTag[] = "RANDOM";

namespace {

constexpr size_t kBufSize = 1024;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 8;
constexpr size_t kSeedSize = kKeySize + kNonceSize;  // 40
constexpr size_t kSeedBudget = 1600000;

// The generator. Every field is guarded by `lock`, held for a whole request
// (seeding and rekeying included); holders never block on anything but the
// system random source and never allocate.
struct RandomState {
  int32_t lock;
  osm_chacha20_ctx_t chacha;
  uint8_t buf[kBufSize];
  size_t available;  // unused bytes, always the last `available` bytes of buf
  size_t budget;     // bytes that may still be handed out before the next seeding
  pid_t pid;         // process id at the last seeding
  bool initialised;
  bool clock_seeded;  // the last seeding fell back to the clock; logged after unlock
};

RandomState g_rs;

inline uint32_t load32_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32_le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl32(x[b] ^ x[c], 7);
}

void chacha20_core(const uint32_t* input, uint8_t* out) {
  uint32_t x[16];
  memcpy(x, input, sizeof(x));
  for (int i = 0; i < 10; ++i) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) store32_le(out + 4 * i, x[i] + input[i]);
}

// The process id, read with getpid() once and again in every child that
// fork() makes: a per-request system call would cost more than the request.
std::atomic<pid_t> g_pid_cache{0};

pid_t current_pid() {
  pid_t pid = g_pid_cache.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    g_pid_cache.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// The generator's lock is taken across fork() and released on both sides, so
// a child forked while another thread was drawing does not spin forever; the
// child also learns its new process id, which makes its first request seed.
void random_atfork_prepare() { osm_spin_lock(&g_rs.lock); }
void random_atfork_parent() { osm_spin_unlock(&g_rs.lock); }
void random_atfork_child() {
  g_pid_cache.store(getpid(), std::memory_order_relaxed);
  osm_spin_unlock(&g_rs.lock);
}
[[maybe_unused]] const int g_atfork_registered =
    pthread_atfork(random_atfork_prepare, random_atfork_parent, random_atfork_child);

// One 32-bit seed word from the system source. getrandom is retried when a
// signal interrupts it; only when the source is missing (or refuses for
// another reason) does the monotonic clock stand in, and the caller logs that
// at CRIT once the lock is released.
uint32_t random_seed_word(bool* clock_used) {
  uint32_t w = 0;
  for (;;) {
    ssize_t r = getrandom(&w, sizeof(w), 0);
    if (r == ssize_t(sizeof(w))) return w;
    if (r >= 0 || errno == EINTR || errno == EAGAIN) continue;
    break;
  }
  *clock_used = true;
  uint64_t ns = uint64_t(osm_time_get_mono_ns());
  return uint32_t(ns >> 32) ^ uint32_t(ns);
}

// Transforms the whole buffer in place (consumed bytes are zero, so this is
// fresh key stream), mixes in `data`, and takes the first 40 bytes as the
// next key and nonce; those bytes are wiped and never handed out.
void osm_random_rekey(const uint8_t* data, size_t len) {
  osm_chacha20_block(&g_rs.chacha, g_rs.buf, g_rs.buf, kBufSize);
  if (data) {
    size_t m = len < kSeedSize ? len : kSeedSize;
    for (size_t i = 0; i < m; ++i) g_rs.buf[i] ^= data[i];
  }
  osm_chacha20_keysetup(&g_rs.chacha, g_rs.buf, kKeySize * 8);
  osm_chacha20_ivsetup(&g_rs.chacha, g_rs.buf + kKeySize);
  memset(g_rs.buf, 0, kSeedSize);
  g_rs.available = kBufSize - kSeedSize;
}

void osm_random_stir() {
  uint8_t seed[kSeedSize];
  bool clock_used = false;
  for (size_t i = 0; i < kSeedSize; i += 4) {
    uint32_t w = random_seed_word(&clock_used);
    seed[i] = uint8_t(w >> 24);
    seed[i + 1] = uint8_t(w >> 16);
    seed[i + 2] = uint8_t(w >> 8);
    seed[i + 3] = uint8_t(w);
  }
  if (!g_rs.initialised) {
    osm_chacha20_keysetup(&g_rs.chacha, seed, kKeySize * 8);
    osm_chacha20_ivsetup(&g_rs.chacha, seed + kKeySize);
    g_rs.initialised = true;
  } else {
    osm_random_rekey(seed, sizeof(seed));
  }
  explicit_bzero(seed, sizeof(seed));
  g_rs.clock_seeded = clock_used;
  g_rs.available = 0;
  memset(g_rs.buf, 0, sizeof(g_rs.buf));
  g_rs.budget = kSeedBudget;
}

// Charges `n` bytes against the seeding budget, or seeds afresh (without
// charging) when the budget is spent, on the first request, or in a new process.
void random_check_seed(size_t n) {
  pid_t pid = current_pid();
  if (n < g_rs.budget && g_rs.initialised && pid == g_rs.pid) {
    g_rs.budget -= n;
    return;
  }
  g_rs.pid = pid;
  osm_random_stir();
}

void osm_random_fill(uint8_t* out, size_t n) {
  random_check_seed(n);
  while (n > 0) {
    if (g_rs.available == 0) {
      osm_random_rekey(nullptr, 0);
      continue;
    }
    size_t m = n < g_rs.available ? n : g_rs.available;
    uint8_t* src = g_rs.buf + kBufSize - g_rs.available;
    memcpy(out, src, m);
    memset(src, 0, m);
    out += m;
    n -= m;
    g_rs.available -= m;
    if (g_rs.available == 0) osm_random_rekey(nullptr, 0);
  }
}

uint32_t osm_random_take_u32() {
  random_check_seed(sizeof(uint32_t));
  if (g_rs.available < sizeof(uint32_t)) osm_random_rekey(nullptr, 0);
  uint8_t* src = g_rs.buf + kBufSize - g_rs.available;
  uint32_t v = load32_le(src);
  memset(src, 0, sizeof(uint32_t));
  g_rs.available -= sizeof(uint32_t);
  return v;
}

void random_report_clock_seed(bool clock_seeded) {
  if (clock_seeded)
    OSM_LOG(OSM_LOG_CRIT, kTag, "system random source unavailable, generator seeded from the clock");
}

}  // namespace

void osm_chacha20_block(osm_chacha20_ctx_t* ctx, const uint8_t* in, uint8_t* out, size_t len) {
  uint8_t ks[64];
  while (len > 0) {
    chacha20_core(ctx->input, ks);
    if (++ctx->input[12] == 0) ++ctx->input[13];
    size_t m = len < sizeof(ks) ? len : sizeof(ks);
    for (size_t i = 0; i < m; ++i) out[i] = in[i] ^ ks[i];
    in += m;
    out += m;
    len -= m;
  }
  explicit_bzero(ks, sizeof(ks));
}

void osm_chacha20_ivsetup(osm_chacha20_ctx_t* ctx, const uint8_t* iv) {
  ctx->input[12] = 0;
  ctx->input[13] = 0;
  ctx->input[14] = load32_le(iv);
  ctx->input[15] = load32_le(iv + 4);
}

void osm_chacha20_keysetup(osm_chacha20_ctx_t* ctx, const uint8_t* key, uint32_t key_bits) {
  static const char kSigma[] = "expand 32-byte k";
  static const char kTau[] = "expand 16-byte k";
  const char* constants = kTau;
  for (int i = 0; i < 4; ++i) ctx->input[4 + i] = load32_le(key + 4 * i);
  if (key_bits == 256) {
    key += 16;
    constants = kSigma;
  }
  for (int i = 0; i < 4; ++i) ctx->input[8 + i] = load32_le(key + 4 * i);
  for (int i = 0; i < 4; ++i) ctx->input[i] = load32_le(reinterpret_cast<const uint8_t*>(constants) + 4 * i);
}

void osm_random_buf(void* buf, size_t len) {
  if (!buf && len > 0) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  bool clock_seeded;
  osm_spin_lock(&g_rs.lock);
  g_rs.clock_seeded = false;
  osm_random_fill(static_cast<uint8_t*>(buf), len);
  clock_seeded = g_rs.clock_seeded;
  osm_spin_unlock(&g_rs.lock);
  random_report_clock_seed(clock_seeded);
}

uint32_t osm_random_u32(void) {
  bool clock_seeded;
  osm_spin_lock(&g_rs.lock);
  g_rs.clock_seeded = false;
  uint32_t v = osm_random_take_u32();
  clock_seeded = g_rs.clock_seeded;
  osm_spin_unlock(&g_rs.lock);
  random_report_clock_seed(clock_seeded);
  return v;
}
