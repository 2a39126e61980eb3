#include "media/util/cir_audio_sample_buff.h"

#include <atomic>
#include <cstring>

#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/util/cir_audio_sample_buff_int.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "ASB";
const char kOwner[] = "ASB";
const char kUser[] = "dflt-user";

// The buffer's spin lock for the length of a scope, taken only when the
// buffer was created with the lock.
class AsbGuard {
 public:
  explicit AsbGuard(cir_audio_sample_buff_t* b) : b_(b) {
    if (b_->use_lock) osm_spin_lock(&b_->lock);
  }
  ~AsbGuard() { unlock(); }
  void unlock() {
    if (b_ && b_->use_lock) osm_spin_unlock(&b_->lock);
    b_ = nullptr;
  }
  AsbGuard(const AsbGuard&) = delete;
  AsbGuard& operator=(const AsbGuard&) = delete;

 private:
  cir_audio_sample_buff_t* b_;
};

// The format fields are read on callers' threads without lock or queue (the
// byte count of a posted write or a read, the format getters) while a reset
// posted to the queue stores them on the queue's thread: every access is
// atomic.
uint32_t load_field(const uint32_t& field) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_relaxed);
}

void store_field(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_relaxed);
}

size_t instant_bytes(const cir_audio_sample_buff_t* b) {
  return static_cast<size_t>(load_field(b->channels)) * load_field(b->bytes_per_sample);
}

void release_store_task(void* sb) { osm_stream_buffer_release(static_cast<osm_stream_buffer_t*>(sb)); }

// Appends `bytes` bytes holding `count` sample instants and replaces the
// stored contributors. A buffer without a byte store refuses the write.
void write_bytes(cir_audio_sample_buff_t* b, size_t bytes, uint32_t count, const void* samples,
                 cir_audio_contributors_t* contributors) {
  AsbGuard guard(b);
  if (!b->sbuf) {
    guard.unlock();
    OSM_LOG_ASSERT("asb has no stream buffer, write refused");
    return;
  }
  if (bytes) osm_stream_buffer_write(b->sbuf, samples, bytes);
  b->total_bytes = b->sbuf->total;
  if (contributors && !osm_obj_retain(contributors, kUser, "--", __LINE__)) contributors = nullptr;
  cir_audio_contributors_t* old = b->contributors;
  b->contributors = contributors;
  const size_t total = b->total_bytes;
  guard.unlock();
  if (old) osm_obj_release(old, kUser, "--", __LINE__);
  OSM_LOG(OSM_LOG_DBG, kTag, "Wrote data size is %zu(%u samples), total=%zu", bytes, count, total);
}

// ---- tasks run on the buffer's queue ----------------------------------------

void write_task(cir_task_ctx_t* ctx) {
  auto* b = static_cast<cir_audio_sample_buff_t*>(ctx->obj);
  void* block = osm_ova_next_as<void*>(ctx->args);
  const auto count = osm_ova_next_as<uint32_t>(ctx->args);
  const auto bytes = osm_ova_next_as<size_t>(ctx->args);
  auto* contributors = osm_ova_next_as<cir_audio_contributors_t*>(ctx->args);
  write_bytes(b, bytes, count, block, contributors);
  osm_mem_release(block);
}

void read_task(cir_task_ctx_t* ctx) {
  auto* b = static_cast<cir_audio_sample_buff_t*>(ctx->obj);
  const auto count = osm_ova_next_as<uint32_t>(ctx->args);
  const auto needed = osm_ova_next_as<size_t>(ctx->args);
  void* dst = osm_ova_next_as<void*>(ctx->args);
  auto** out = osm_ova_next_as<cir_audio_contributors_t**>(ctx->args);
  *static_cast<uint32_t*>(ctx->out) = _audio_sample_buff_read(b, count, needed, dst, out);
}

void reset_task(cir_task_ctx_t* ctx) {
  auto* b = static_cast<cir_audio_sample_buff_t*>(ctx->obj);
  const auto channels = osm_ova_next_as<uint32_t>(ctx->args);
  const auto type = osm_ova_next_as<uint32_t>(ctx->args);
  const auto rate = osm_ova_next_as<uint32_t>(ctx->args);
  _cir_audio_sample_buff_init(b, channels, type, rate);
}

void set_level(cir_audio_sample_buff_t* b, float db) {
  AsbGuard guard(b);
  b->last_audio_level = db;
}

void set_level_task(cir_task_ctx_t* ctx) {
  set_level(static_cast<cir_audio_sample_buff_t*>(ctx->obj),
            static_cast<float>(osm_ova_next_as<double>(ctx->args)));
}

enum Getter : uintptr_t { kSampleCount, kRemainMs, kSize, kLevel };

struct GetterOut {
  uint32_t sample_count;
  double remain_ms;
  int32_t size;
  float level;
};

void get_direct(cir_audio_sample_buff_t* b, Getter which, GetterOut* out) {
  AsbGuard guard(b);
  const uint32_t count =
      static_cast<uint32_t>(b->total_bytes / load_field(b->channels) / load_field(b->bytes_per_sample));
  switch (which) {
    case kSampleCount:
      out->sample_count = count;
      break;
    case kRemainMs:
      out->remain_ms = count / (load_field(b->sample_rate) / 1000.0);
      break;
    case kSize:
      out->size = static_cast<int32_t>(b->total_bytes);
      break;
    case kLevel:
      out->level = b->last_audio_level;
      break;
  }
}

void get_task(cir_task_ctx_t* ctx) {
  get_direct(static_cast<cir_audio_sample_buff_t*>(ctx->obj),
             static_cast<Getter>(reinterpret_cast<uintptr_t>(ctx->data)), static_cast<GetterOut*>(ctx->out));
}

// A content getter: on the buffer's queue when it has one, else here.
GetterOut get(cir_audio_sample_buff_t* b, Getter which) {
  GetterOut out{};
  if (!b->taskq) {
    get_direct(b, which, &out);
    return out;
  }
  cir_taskqueue_run(b->taskq, get_task, b, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(which)), &out, b,
                    nullptr, nullptr);
  return out;
}

void destroy_direct(cir_audio_sample_buff_t* b) {
  AsbGuard guard(b);
  osm_stream_buffer_t* sb = b->sbuf;
  b->sbuf = nullptr;
  guard.unlock();
  osm_stream_buffer_release(sb);
  if (b->ova_pool) osm_mempool_release(b->ova_pool);
  if (b->contributors) osm_obj_release(b->contributors, kUser, "--", __LINE__);
  osm_zone_t* zone = b->zone;
  osm_mem_release(b);
  if (zone) osm_obj_release(zone, kOwner, "--", __LINE__);
}

void destroy_task(cir_task_ctx_t* ctx) { destroy_direct(static_cast<cir_audio_sample_buff_t*>(ctx->obj)); }

bool valid(cir_audio_sample_buff_t* b) {
  if (b) return true;
  OSM_LOG_ASSERT("asb is null");
  return false;
}

}  // namespace

cir_audio_sample_buff_t* _audio_sample_buff_create_impl(osm_zone_t* zone, osm_mempool_t* ova_pool, const char* name,
                                                        uint32_t channels, uint32_t sample_type,
                                                        uint32_t sample_rate, osm_taskqueue_t* taskq, bool use_lock) {
  if (channels == 0) {
    OSM_LOG_ASSERT("Need channel count");
    return nullptr;
  }
  // Sizes exist for the three known types only; any other would leave the
  // bytes per sample at 0.
  if (sample_type < CIR_AUDIO_SAMPLE_TYPE_SHORT || sample_type > CIR_AUDIO_SAMPLE_TYPE_FLOATS16) {
    OSM_LOG_ASSERT("Unknown sample_type");
    return nullptr;
  }
  auto* b = static_cast<cir_audio_sample_buff_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_audio_sample_buff_t)));
  if (!b) {
    OSM_LOG_ASSERT("asb malloc fail");
    return nullptr;
  }
  if (zone && !osm_obj_retain(zone, kOwner, "--", __LINE__)) {
    OSM_LOG_ASSERT("asb malloc fail");
    osm_mem_release(b);
    return nullptr;
  }
  b->zone = zone;
  if (ova_pool && osm_mempool_retain(ova_pool)) b->ova_pool = ova_pool;
  if (taskq && osm_taskqueue_retain(taskq)) b->taskq = taskq;
  if (name) strncpy(b->name, name, sizeof(b->name) - 1);
  b->use_lock = use_lock;
  b->lock = 0;
  _cir_audio_sample_buff_init(b, channels, sample_type, sample_rate);
  osm_obj_init(b, b->name, cir_audio_sample_buff_obj_release, b);
  return b;
}

void _cir_audio_sample_buff_init(cir_audio_sample_buff_t* asb, uint32_t channels, uint32_t sample_type,
                                 uint32_t sample_rate) {
  store_field(asb->sample_rate, sample_rate);
  store_field(asb->channels, channels);
  store_field(asb->sample_type, sample_type);
  store_field(asb->bytes_per_sample, cir_audio_sample_type_get_size(sample_type));
  // Made outside the spin lock; only the swap is guarded.
  osm_stream_buffer_t* fresh = osm_stream_buffer_create(asb->zone, asb->name, CIR_AUDIO_SAMPLE_BUFF_ENTRY_SIZE);
  osm_stream_buffer_t* old = nullptr;
  {
    AsbGuard guard(asb);
    asb->total_bytes = 0;
    old = asb->sbuf;
    asb->sbuf = fresh;
    asb->last_audio_level = CIR_AUDIO_UTIL_LEVEL_FLOOR_DB;
  }
  // The old store may be large: it is given back off the caller's thread.
  if (old) osm_workqueue_async(osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT), release_store_task, old);
  if (!fresh) {
    OSM_LOG_ASSERT("osm_stream_buffer_create fail");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Init Completed(%s:%p) channel = %u bytes/sample=%u %uhz", asb->name,
          static_cast<void*>(asb), channels, load_field(asb->bytes_per_sample), sample_rate);
}

void _audio_sample_buff_write(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples,
                              cir_audio_contributors_t* contributors) {
  write_bytes(asb, instant_bytes(asb) * count, count, samples, contributors);
}

uint32_t _audio_sample_buff_read(cir_audio_sample_buff_t* asb, uint32_t count, size_t needed, void* dst,
                                 cir_audio_contributors_t** contributors) {
  AsbGuard guard(asb);
  if (!asb->sbuf) {
    guard.unlock();
    OSM_LOG_ASSERT("asb has no stream buffer, read refused");
    return 0;
  }
  const size_t held = asb->total_bytes;
  if (held < needed) {
    guard.unlock();
    OSM_LOG(OSM_LOG_DBG, kTag, "Not enough data to read %zu/%zu", needed, held);
    return 0;
  }
  const size_t got = needed ? osm_stream_buffer_read(asb->sbuf, dst, needed) : 0;
  asb->total_bytes = asb->sbuf->total;
  if (contributors && asb->contributors) *contributors = asb->contributors;
  const size_t total = asb->total_bytes;
  const size_t per_instant = instant_bytes(asb);
  guard.unlock();
  if (got == needed) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Read data size is %zu(%u samples), total=%zu", got, count, total);
    return count;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Size to read is %zu buf read data size is %zu", needed, got);
  return static_cast<uint32_t>(got / per_instant);
}

void cir_audio_sample_buff_obj_release(void* p) {
  auto* b = static_cast<cir_audio_sample_buff_t*>(p);
  osm_taskqueue_t* q = b->taskq;
  // No owner: the buffer's count is already 0. A queue that no longer runs
  // leaves the work to this thread; nothing else can reach the buffer now.
  if (!q || !cir_taskqueue_run(q, destroy_task, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    destroy_direct(b);
  if (q) osm_taskqueue_release(q);
}

cir_audio_sample_buff_t* cir_audio_sample_buff_create(osm_zone_t* zone, osm_mempool_t* ova_pool, const char* name,
                                                      uint32_t channels, uint32_t sample_type, uint32_t sample_rate,
                                                      osm_taskqueue_t* taskq) {
  return _audio_sample_buff_create_impl(zone, ova_pool, name, channels, sample_type, sample_rate, taskq, false);
}

cir_audio_sample_buff_t* cir_audio_sample_buff_create_with_lock(osm_zone_t* zone, osm_mempool_t* ova_pool,
                                                                const char* name, uint32_t channels,
                                                                uint32_t sample_type, uint32_t sample_rate,
                                                                osm_taskqueue_t* taskq) {
  return _audio_sample_buff_create_impl(zone, ova_pool, name, channels, sample_type, sample_rate, taskq, true);
}

bool cir_audio_sample_buff_retain(cir_audio_sample_buff_t* asb) {
  return osm_obj_retain(asb, kUser, "--", __LINE__);
}

void cir_audio_sample_buff_release(cir_audio_sample_buff_t* asb) { osm_obj_release(asb, kUser, "--", __LINE__); }

void cir_audio_sample_buff_write_with_contributors(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples,
                                                   cir_audio_contributors_t* contributors) {
  if (!valid(asb)) return;
  const size_t bytes = instant_bytes(asb) * count;
  if (bytes && !samples) {
    OSM_LOG_ASSERT("samples is null");
    return;
  }
  if (!asb->taskq) {
    write_bytes(asb, bytes, count, samples, contributors);
    return;
  }
  // The caller may reuse its memory at once: the samples travel as a copy,
  // and the task appends exactly the bytes copied here.
  void* block = nullptr;
  if (bytes) {
    block = osm_mem_malloc(asb->zone, 8, bytes);
    if (!block) {
      OSM_LOG_ASSERT("asb malloc fail");
      return;
    }
    memcpy(block, samples, bytes);
  }
  osm_ova_t* pack = osm_ova_create(asb->ova_pool, 1, "media_line");
  if (!pack) {
    osm_mem_release(block);
    return;
  }
  osm_ova_put(pack, block);
  osm_ova_put(pack, count);
  osm_ova_put(pack, bytes);
  osm_ova_put_obj(pack, contributors);
  if (!cir_taskqueue_async(asb->taskq, write_task, asb, pack, nullptr, asb, nullptr, nullptr))
    osm_mem_release(block);
  osm_ova_release(pack);
}

void cir_audio_sample_buff_write(cir_audio_sample_buff_t* asb, uint32_t count, const void* samples) {
  cir_audio_sample_buff_write_with_contributors(asb, count, samples, nullptr);
}

uint32_t cir_audio_sample_buff_read_with_contributors(cir_audio_sample_buff_t* asb, uint32_t count,
                                                      uint32_t dst_size, void* dst,
                                                      cir_audio_contributors_t** contributors) {
  if (!valid(asb)) return 0;
  const size_t needed = instant_bytes(asb) * count;
  if (static_cast<size_t>(dst_size) < needed) {
    OSM_LOG_ASSERT("buff_size is too small");
    return 0;
  }
  if (needed && !dst) {
    OSM_LOG_ASSERT("dst is null");
    return 0;
  }
  if (!asb->taskq) return _audio_sample_buff_read(asb, count, needed, dst, contributors);
  osm_ova_t* pack = osm_ova_create(osm_taskqueue_get_ova_pool(asb->taskq), 1, "asb_read");
  if (!pack) return 0;
  osm_ova_put(pack, count);
  osm_ova_put(pack, needed);
  osm_ova_put(pack, dst);
  osm_ova_put(pack, contributors);
  uint32_t result = 0;
  cir_taskqueue_run(asb->taskq, read_task, asb, pack, nullptr, &result, asb, nullptr, nullptr);
  osm_ova_release(pack);
  return result;
}

uint32_t cir_audio_sample_buff_read(cir_audio_sample_buff_t* asb, uint32_t count, uint32_t dst_size, void* dst) {
  return cir_audio_sample_buff_read_with_contributors(asb, count, dst_size, dst, nullptr);
}

void cir_audio_sample_buff_reset(cir_audio_sample_buff_t* asb, uint32_t channels, uint32_t sample_type,
                                 uint32_t sample_rate) {
  if (!valid(asb)) return;
  if (channels == 0) {
    OSM_LOG_ASSERT("invalid channel");
    return;
  }
  if (sample_type < CIR_AUDIO_SAMPLE_TYPE_SHORT || sample_type > CIR_AUDIO_SAMPLE_TYPE_FLOATS16) {
    OSM_LOG_ASSERT("invalid sample type");
    return;
  }
  if (sample_rate == 0) {
    OSM_LOG_ASSERT("invalid sampling_rate");
    return;
  }
  if (!asb->taskq) {
    _cir_audio_sample_buff_init(asb, channels, sample_type, sample_rate);
    return;
  }
  osm_ova_t* pack = osm_ova_create(asb->ova_pool, 1, "media_line");
  if (!pack) return;
  osm_ova_put(pack, channels);
  osm_ova_put(pack, sample_type);
  osm_ova_put(pack, sample_rate);
  cir_taskqueue_async(asb->taskq, reset_task, asb, pack, nullptr, asb, nullptr, nullptr);
  osm_ova_release(pack);
}

void cir_audio_sample_buff_set_last_audio_level(cir_audio_sample_buff_t* asb, float db) {
  if (!valid(asb)) return;
  if (!asb->taskq) {
    set_level(asb, db);
    return;
  }
  osm_ova_t* pack = osm_ova_create(asb->ova_pool, 1, "media_line");
  if (!pack) return;
  osm_ova_put(pack, static_cast<double>(db));
  cir_taskqueue_async(asb->taskq, set_level_task, asb, pack, nullptr, asb, nullptr, nullptr);
  osm_ova_release(pack);
}

float cir_audio_sample_buff_get_last_audio_level(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? get(asb, kLevel).level : 0.f;
}

uint32_t cir_audio_sample_buff_get_sample_count(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? get(asb, kSampleCount).sample_count : 0;
}

double cir_audio_sample_buff_get_remain_length_ms(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? get(asb, kRemainMs).remain_ms : 0.0;
}

int32_t cir_audio_sample_buff_get_size(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? get(asb, kSize).size : 0;
}

uint32_t cir_audio_sample_buff_get_channel_count(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? load_field(asb->channels) : 0;
}

uint32_t cir_audio_sample_buff_get_sample_type(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? load_field(asb->sample_type) : 0;
}

uint32_t cir_audio_sample_buff_get_sample_rate(cir_audio_sample_buff_t* asb) {
  return valid(asb) ? load_field(asb->sample_rate) : 0;
}
