// The log facility's entry points. Lines are formatted and handed to the
// writers on the caller's thread under one lock, which keeps them serial.
#include "runtime/osm_log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/osm_list.h"
#include "runtime/osm_time.h"

const char osm_log_level_names[33] = "ZEROCRIT MAJ MININFO DBGTRACDUMP";
std::atomic<int32_t> osm_log_level{0};
std::atomic<bool> osm_log_trace_switch{false};

namespace {

constexpr int kLineMax = 32768;

struct log_msg {
  osm_list_t node;
  int64_t time;  // 0 marks a continuation piece
  int32_t line;
  uint64_t thread;
  char tag[32];
  char qlabel[32];
  char filecol[13];
  char qcol[13];
  char tagcol[19];
  char funccol[17];
  uint32_t lbit;
  int32_t level;
  char text[1];  // lmax + 1 bytes
};

enum { kWriterFile = 0, kWriterStd = 1, kWriterUser = 2 };

struct file_data {
  int fd;
};

}  // namespace

struct osm_log_writer {
  osm_list_t node;
  int32_t seq;
  uint32_t lmask;
  osm_log_output_fn output;
  int32_t kind;
  void* data;
  uint8_t owns_data;
  char filters[16][32];
  int32_t filter_count;
  int32_t filter_kind;
  uint8_t pass;
};

namespace {

struct log_state {
  std::atomic<bool> initialised{false};
  int32_t lmax = 0;
  int32_t options = 0;
  std::mutex lock;  // guards everything below and serialises writing
  osm_list_t sync_writers;
  osm_list_t async_writers;
  std::atomic<int> writer_count{0};
  char linebuf[kLineMax];
  int32_t linelen = 0;
  const char* textpos = nullptr;
  const char* last_colour = nullptr;
};

log_state g_log;
std::once_flag g_init_once;
std::once_flag g_std_once;

void copy_cut(char* dst, size_t cap, const char* src) {
  if (!src) src = "";
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

uint64_t current_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

bool log_has_writers() { return g_log.writer_count.load(std::memory_order_acquire) > 0; }

log_msg* msg_alloc() {
  size_t sz = offsetof(log_msg, text) + static_cast<size_t>(g_log.lmax) + 1;
  log_msg* m = static_cast<log_msg*>(calloc(1, sz));
  if (m) m->node.owner = m;
  return m;
}

void msg_piece_header(log_msg* m, int32_t level, const char* tag) {
  m->level = level;
  m->lbit = (level >= 0 && level < 32) ? (1u << level) : 0;
  copy_cut(m->tag, sizeof(m->tag), tag);
  // "[" tag "]" cut to 18 characters.
  char col[sizeof(m->tag) + 2];
  size_t n = strlen(m->tag);
  col[0] = '[';
  memcpy(col + 1, m->tag, n);
  col[n + 1] = ']';
  col[n + 2] = '\0';
  copy_cut(m->tagcol, sizeof(m->tagcol), col);
}

void msg_full_header(log_msg* m, int32_t level, const char* tag, const char* file, const char* func,
                     int32_t line) {
  msg_piece_header(m, level, tag);
  m->time = osm_time_get_ns();
  m->line = line;
  m->thread = current_thread_id();
  // The queue label comes from the work queue that runs the caller; none yet.
  copy_cut(m->qlabel, sizeof(m->qlabel), "");
  size_t ql = strlen(m->qlabel);
  if (ql <= 12)
    memcpy(m->qcol, m->qlabel, ql + 1);
  else
    snprintf(m->qcol, sizeof(m->qcol), "~%s", m->qlabel + ql - 11);
  const char* f = file ? file : "";
  if (const char* bs = strrchr(f, '\\')) f = bs + 1;
  copy_cut(m->filecol, sizeof(m->filecol), f);
  copy_cut(m->funccol, sizeof(m->funccol), func);
}

// Appends formatted text at the end of the line buffer; false once it is full.
__attribute__((format(printf, 1, 2))) bool line_add(const char* fmt, ...) {
  if (g_log.linelen >= kLineMax) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(g_log.linebuf + g_log.linelen, kLineMax - g_log.linelen, fmt, ap);
  va_end(ap);
  if (n < 0) return false;
  if (g_log.linelen + n >= kLineMax) {
    g_log.linelen = kLineMax;
    return false;
  }
  g_log.linelen += n;
  return true;
}

void format_line(const log_msg* m) {
  g_log.linelen = 0;
  g_log.textpos = g_log.linebuf;
  const int opt = g_log.options;
  bool cont = false;
  int indent = 0;
  if (m->time) {
    osm_time_fields_t tf;
    osm_time_to_local(m->time, &tf);
    if (!line_add("%*s %02d%02d%02d %02d:%02d:%02d.%03d %.*s ", 4, "1234", tf.year % 100, tf.mon, tf.mday,
                  tf.hour, tf.min, tf.sec, tf.nsec / 1000000, 4, osm_log_level_name(m->level)))
      return;
  } else {
    if (!line_add("%*s %*s ", 4, "1234", 24, "")) return;
    cont = true;
  }
  if (m->thread) {
    char tt[32];
    snprintf(tt, sizeof(tt), "t%llx", static_cast<unsigned long long>(m->thread));
    bool ok = (opt & OSM_LOG_OPT_QUEUE) ? line_add("%*s:%-*s ", 12, m->qcol, 16, tt) : line_add("%*s ", 16, tt);
    if (!ok) return;
  } else {
    indent = (opt & OSM_LOG_OPT_QUEUE) ? 30 : 17;
  }
  if (cont) {
    if (opt & OSM_LOG_OPT_TAG) indent += 18;
    if (opt & OSM_LOG_OPT_FILE) indent += 29;
    indent += 6;
  } else {
    if ((opt & OSM_LOG_OPT_TAG) && !line_add("%*s", 18, m->tagcol)) return;
    if ((opt & OSM_LOG_OPT_FILE) && !line_add("%*s:%*s", 12, m->filecol, 16, m->funccol)) return;
    if (!line_add(":%04d ", m->line)) return;
  }
  g_log.textpos = g_log.linebuf + g_log.linelen + indent;
  line_add("%*s%s\n", indent, "", m->text);
  if (g_log.textpos > g_log.linebuf + g_log.linelen) g_log.textpos = g_log.linebuf + g_log.linelen;
}

bool writer_admits(const osm_log_writer* w, const log_msg* m) {
  if (w->filter_kind != OSM_LOG_FILTER_NONE && w->filter_count > 0) {
    const char* subject = w->filter_kind == OSM_LOG_FILTER_MODULE ? m->tag : m->qlabel;
    bool matched = false;
    for (int i = 0; i < w->filter_count && i < 16; ++i) {
      if (strcmp(subject, w->filters[i]) == 0) {
        matched = true;
        break;
      }
    }
    if (matched != (w->pass != 0)) return false;
  }
  return (w->lmask & m->lbit) != 0;
}

// Caller holds g_log.lock.
void write_to_writers(osm_list_t* list, const log_msg* m) {
  if (g_log.linelen <= 0) return;
  for (osm_list_t* n = list->next; n != list; n = n->next) {
    osm_log_writer* w = static_cast<osm_log_writer*>(n->owner);
    if (!writer_admits(w, m)) continue;
    w->seq = (w->seq + 1) % 10000;
    char seq[8];
    snprintf(seq, sizeof(seq), "%04d", w->seq);
    memcpy(g_log.linebuf, seq, 4);
    osm_log_out_t out{g_log.linebuf, g_log.linelen, m->level, g_log.textpos, m->tag, m->qcol};
    w->output(w->data, &out);
  }
}

// Caller holds g_log.lock.
void emit(const log_msg* m) {
  format_line(m);
  write_to_writers(&g_log.sync_writers, m);
  write_to_writers(&g_log.async_writers, m);
}

void file_output(void* data, const osm_log_out_t* out) {
  const file_data* fd = static_cast<const file_data*>(data);
  const char* p = out->line;
  size_t left = static_cast<size_t>(out->length);
  while (left > 0) {
    ssize_t n = write(fd->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void std_output(void*, const osm_log_out_t* out) {
  FILE* s = out->level <= 1 ? stderr : stdout;
  const char* colour = out->level <= 1 ? "\033[0;31m" : (out->level <= 3 ? "\033[0;33m" : "\033[0m");
  if (colour != g_log.last_colour) {
    fputs(colour, s);
    g_log.last_colour = colour;
  }
  fwrite(out->line, 1, static_cast<size_t>(out->length), s);
  fflush(s);
}

osm_log_writer* writer_new(const osm_log_writer_cfg_t* cfg, osm_log_output_fn output, int32_t kind, void* data,
                           bool owns) {
  osm_log_writer* w = static_cast<osm_log_writer*>(calloc(1, sizeof(osm_log_writer)));
  if (!w) return nullptr;
  w->node.owner = w;
  int32_t level = osm_log_level.load();
  uint32_t mask = cfg ? static_cast<uint32_t>(cfg->lmask) : 0;
  if (mask == 0) mask = level >= 31 ? 0xffffffffu : ((1u << (level + 1)) - 1);
  w->lmask = mask;
  w->output = output;
  w->kind = kind;
  w->data = data;
  w->owns_data = owns;
  if (cfg && cfg->filter_kind != OSM_LOG_FILTER_NONE) {
    w->filter_kind = cfg->filter_kind;
    w->pass = cfg->pass;
    w->filter_count = cfg->filter_count;
    memcpy(w->filters, cfg->filters, sizeof(w->filters));
  }
  std::lock_guard<std::mutex> g(g_log.lock);
  osm_list_insert_before((cfg && cfg->sync) ? &g_log.sync_writers : &g_log.async_writers, &w->node);
  g_log.writer_count.fetch_add(1);
  return w;
}

void log_writer_filter_report(osm_log_mmsg_t* mm, const osm_log_writer_cfg_t* cfg) {
  if (!cfg || cfg->filter_kind == OSM_LOG_FILTER_NONE) return;
  osm_log_msg_add(mm, "Filter: %s %s count=%d", cfg->filter_kind == OSM_LOG_FILTER_MODULE ? "MODULE" : "QUEUE",
                  cfg->pass ? "Pass" : "RuleOut", cfg->filter_count);
  for (int i = 0; i < cfg->filter_count && i < 16; ++i) {
    char s[33];
    copy_cut(s, sizeof(s), cfg->filters[i]);
    osm_log_msg_add(mm, "filter string[%d]:%s", i, s);
  }
}

int _log_init(const osm_log_param_t* param) {
  g_log.lmax = param->lmax;
  osm_list_init(&g_log.sync_writers, nullptr);
  osm_list_init(&g_log.async_writers, nullptr);
  osm_log_level.store(param->level);
  g_log.options = param->options;
  g_log.initialised.store(true, std::memory_order_release);
  return 0;
}

}  // namespace

osm_log_writer_t* _osm_log_add_writer_ftype(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg,
                                            osm_log_output_fn output) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !path) return nullptr;
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    OSM_LOG(2, "LOG", "cannot open log file at (%s) err (%d, %d)", path, 1, errno);
    return nullptr;
  }
  file_data* data = static_cast<file_data*>(malloc(sizeof(file_data)));
  if (!data) {
    close(fd);
    return nullptr;
  }
  data->fd = fd;
  osm_log_writer* w = writer_new(cfg, output, kWriterFile, data, true);
  if (!w) {
    close(fd);
    free(data);
    return nullptr;
  }
  if (osm_log_level.load() > 3) {
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, 4, "LOG");
    osm_log_msg_add(&mm, "File type output is added.");
    osm_log_msg_add(&mm, "%s  trunc:%d  sync:%d  lflag:0x%x\n", path, truncate ? 1 : 0, cfg ? cfg->sync : 0,
                    w->lmask);
    log_writer_filter_report(&mm, cfg);
    osm_log_msg_end(&mm, "--", "_osm_log_add_writer_ftype", __LINE__);
  }
  return w;
}

osm_log_writer_t* osm_log_add_writer_file(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg) {
  return _osm_log_add_writer_ftype(path, truncate, cfg, file_output);
}

void osm_log_add_writer_std(const osm_log_writer_cfg_t* cfg) {
  if (!g_log.initialised.load(std::memory_order_acquire)) return;
  std::call_once(g_std_once, [cfg] {
    osm_log_writer* w = writer_new(cfg, std_output, kWriterStd, nullptr, false);
    if (w && osm_log_level.load() > 3) {
      osm_log_mmsg_t mm{};
      osm_log_msg_begin(&mm, 4, "LOG");
      osm_log_msg_add(&mm, "stdio output is added.");
      osm_log_msg_add(&mm, "sync:%d  lflag:0x%x\n", cfg ? cfg->sync : 0, w->lmask);
      osm_log_msg_end(&mm, "--", "osm_log_add_writer_std_task", __LINE__);
    }
  });
}

osm_log_writer_t* osm_log_add_writer_user(osm_log_output_fn output, void* data, const osm_log_writer_cfg_t* cfg) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !output) return nullptr;
  osm_log_writer* w = writer_new(cfg, output, kWriterUser, data, false);
  if (w && osm_log_level.load() > 3) {
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, 4, "LOG");
    osm_log_msg_add(&mm, "User output is added.");
    osm_log_msg_add(&mm, "data:%p  sync:%d  lflag:0x%x", data, cfg ? cfg->sync : 0, w->lmask);
    osm_log_msg_end(&mm, "--", "osm_log_add_writer_user", __LINE__);
  }
  return w;
}

void osm_log_assert(const char* func, int32_t line, const char* fmt, ...) {
  if (osm_log_level.load(std::memory_order_relaxed) < 1) return;
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  osm_log_print(1, "ASSERT", "--", func, line, "[Critical Error, File:%s Func:%s Line:%d] %s", "--",
                func ? func : "", line, msg);
}

void osm_log_del_writer(osm_log_writer_t* w) {
  if (!w || !g_log.initialised.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> g(g_log.lock);
    osm_list_unlink(&w->node);
    g_log.writer_count.fetch_sub(1);
  }
  if (w->kind == kWriterFile && w->data) close(static_cast<file_data*>(w->data)->fd);
  if (w->owns_data) free(w->data);
  free(w);
}

int osm_log_get_header_len(void) {
  int opt = g_log.options;
  int n = (opt & OSM_LOG_OPT_TAG) ? ((opt & OSM_LOG_OPT_QUEUE) ? 79 : 66) : ((opt & OSM_LOG_OPT_QUEUE) ? 60 : 47);
  return n + ((opt & OSM_LOG_OPT_FILE) ? 39 : 5);
}

void osm_log_init(const osm_log_param_t* param) {
  if (!param || param->lmax <= 0) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  std::call_once(g_init_once, [param] { _log_init(param); });
  osm_log_level.store(param->level);
}

const char* osm_log_level_name(int32_t level) {
  static const char* const kNames[8] = {"ZERO", "CRIT", " MAJ", " MIN", "INFO", " DBG", "TRAC", "DUMP"};
  return (level >= 0 && level < 8) ? kNames[level] : "undef-level";
}

void osm_log_msg_add(osm_log_mmsg_t* msg, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  osm_log_msg_vadd(msg, fmt, ap);
  va_end(ap);
}

void osm_log_msg_begin(osm_log_mmsg_t* msg, int32_t level, const char* tag) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !log_has_writers() || !msg) return;
  msg->level = level;
  msg->pieces.next = nullptr;
  msg->pieces.prev = nullptr;
  snprintf(msg->tag, sizeof(msg->tag), "%s", tag ? tag : "");
}

void osm_log_msg_end(osm_log_mmsg_t* msg, const char* file, const char* func, int32_t line) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !log_has_writers() || !msg || !msg->pieces.next)
    return;
  log_msg* first = static_cast<log_msg*>(msg->pieces.next);
  msg_full_header(first, msg->level, msg->tag, file, func, line);
  {
    std::lock_guard<std::mutex> g(g_log.lock);
    for (log_msg* m = first; m; m = static_cast<log_msg*>(static_cast<void*>(m->node.next))) {
      copy_cut(m->tag, sizeof(m->tag), msg->tag);
      emit(m);
    }
  }
  for (log_msg* m = first; m;) {
    log_msg* next = static_cast<log_msg*>(static_cast<void*>(m->node.next));
    free(m);
    m = next;
  }
  msg->pieces.next = nullptr;
  msg->pieces.prev = nullptr;
}

void osm_log_msg_vadd(osm_log_mmsg_t* msg, const char* fmt, va_list ap) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !log_has_writers() || !msg) return;
  log_msg* m = msg_alloc();
  if (!m) return;
  msg_piece_header(m, msg->level, msg->tag);
  vsnprintf(m->text, static_cast<size_t>(g_log.lmax) + 1, fmt ? fmt : "", ap);
  m->node.next = nullptr;
  if (msg->pieces.prev)
    static_cast<log_msg*>(msg->pieces.prev)->node.next = &m->node;
  else
    msg->pieces.next = m;
  msg->pieces.prev = m;
}

void osm_log_print(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                   const char* fmt, ...) {
  if (!g_log.initialised.load(std::memory_order_acquire)) return;
  va_list ap;
  va_start(ap, fmt);
  osm_log_vprint(level, tag, file, func, line, fmt, ap);
  va_end(ap);
}

void osm_log_vprint(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                    const char* fmt, va_list ap) {
  if (!g_log.initialised.load(std::memory_order_acquire) || !log_has_writers()) return;
  log_msg* m = msg_alloc();
  if (!m) return;
  msg_full_header(m, level, tag, file, func, line);
  vsnprintf(m->text, static_cast<size_t>(g_log.lmax) + 1, fmt ? fmt : "", ap);
  {
    std::lock_guard<std::mutex> g(g_log.lock);
    emit(m);
  }
  free(m);
}

// ---- call tracer -------------------------------------------------------
// The per-queue call tracer belongs with the work queues; until tracing is
// initialised there, enter and leave do nothing and the depth is -1.

int osm_workqueue_tracer_get_depth(void) { return -1; }

void osm_workqueue_tracer_enter(const char* /*fmt*/, ...) {}

void osm_workqueue_tracer_leave(void) {}
