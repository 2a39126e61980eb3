// The log facility: callers fill a pooled message record on their own thread;
// lines are formatted and handed to the writers only by tasks on the serial
// work queue "log_queue". Synchronous writers are written while the caller
// waits (osm_workqueue_sync); asynchronous writers get the message later from
// the pending list, which is the one structure shared with callers.
#include "runtime/osm_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/osm_file.h"
#include "runtime/osm_list.h"
#include "runtime/osm_log_int.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

constexpr char kTag[] = "LOG";
constexpr char kAssertTag[] = "ASSERT";

const char osm_log_level_names[33] = "ZEROCRIT MAJ MININFO DBGTRACDUMP";
std::atomic<int32_t> osm_log_level{0};
std::atomic<bool> osm_log_trace_switch{false};

namespace {

constexpr int kLineMax = 32768;
constexpr int kMsgExtra = 192;     // message block = lmax + 192 bytes
constexpr int kWriterBlock = 584;  // writer block size
constexpr int kMaxFilters = 16;

enum { kWriterFile = 0, kWriterStd = 1, kWriterUser = 2 };

// One message or one piece of a multi-part message.
struct osm_log_msg_t {
  osm_list_t node;  // owner = the record
  int64_t time;     // wall clock ns; 0 marks a continuation piece
  int32_t line;
  uint64_t thread;  // 0 in continuation pieces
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
static_assert(offsetof(osm_log_msg_t, text) + 1 <= kMsgExtra, "message header fits the block's extra bytes");

// A file writer's data block (in the log zone, owned by the writer). The
// rotation fields are touched only on the log queue.
struct file_data {
  osm_file_t* file;
  osm_iov_t* iov;      // the facility's one I/O vector
  char* path;          // in the log zone, owned by the block
  uint64_t max_bytes;  // 0: the file is never rotated
  uint64_t size;       // bytes in the file as far as this writer knows
  int32_t keep;        // rotated files kept: path.1 (newest) .. path.keep
};

// Runtime file flags: write, append, create, and truncate when asked.
constexpr int32_t kFileFlags = OSM_FILE_WRONLY | OSM_FILE_APPEND | OSM_FILE_CREATE;  // 0x19
constexpr int32_t kFileMode = 438;                                                 // 0666

}  // namespace

struct osm_log_writer {
  osm_list_t node;
  int32_t seq;               // the writer's own line counter, 0..9999
  uint32_t lmask;            // bit n: level n is written
  int32_t kind;              // kWriter*
  int32_t filter_count;      // at most 16
  int32_t filter_kind;       // OSM_LOG_FILTER_*
  uint8_t owns_data;         // data is freed with the writer
  uint8_t pass;              // 1 "Pass", 0 "RuleOut"
  uint8_t removed;           // deleted while a write pass runs; freed when it ends
  osm_log_output_fn output;
  void* data;
  struct osm_log_writer* next_dead;  // link in the list of such writers
  char filters[kMaxFilters][32];
};
static_assert(sizeof(osm_log_writer) <= kWriterBlock, "writer fits its pool block");

namespace {

struct log_state {
  std::atomic<bool> initialised{false};
  int32_t lmax = 0;
  int32_t options = 0;
  osm_zone_t* zone = nullptr;
  osm_iov_t* iov = nullptr;  // file writers' I/O vector (log queue only)
  osm_mempool_t* msg_pool = nullptr;
  osm_mempool_t* out_pool = nullptr;
  osm_workqueue_t* queue = nullptr;

  // Writer lists: changed and walked only on the log queue. The counts
  // mirror them for callers on other threads.
  osm_list_t sync_writers;
  osm_list_t async_writers;
  std::atomic<int32_t> sync_count{0};
  std::atomic<int32_t> async_count{0};

  // Messages waiting for the asynchronous writers; pending_lock (spin) is
  // held only to link or unlink nodes.
  osm_list_t pending;
  int32_t pending_lock = 0;

  // Log queue only: the line buffer and the state of the running write pass.
  char linebuf[kLineMax];
  int32_t linelen = 0;
  const char* textpos = nullptr;
  const char* last_colour = nullptr;
  // 0: no pass; 1: writing; 2: writing lines that writers logged. A message
  // logged from inside an output function is written once the current line
  // is done; what is logged while writing those is dropped, so an output
  // function that logs can neither recurse nor loop without end.
  int pass = 0;
  osm_list_t deferred;
  osm_log_writer* graveyard = nullptr;  // removed during a pass, via next_dead
};

log_state g_log;
osm_once_t g_init_once;
osm_once_t g_std_once;

bool log_ready() { return g_log.initialised.load(std::memory_order_acquire); }

bool log_has_writers() {
  return g_log.sync_count.load(std::memory_order_acquire) > 0 ||
         g_log.async_count.load(std::memory_order_acquire) > 0;
}

void copy_cut(char* dst, size_t cap, const char* src) {
  if (!src) src = "";
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

uint64_t current_thread_id() {
  thread_local uint64_t tid = static_cast<uint64_t>(syscall(SYS_gettid));
  return tid;
}

osm_log_msg_t* msg_take() {
  auto* m = static_cast<osm_log_msg_t*>(_osm_mempool_malloc(g_log.msg_pool));
  if (m) osm_list_init(&m->node, m);
  return m;
}

void msg_give_back(osm_log_msg_t* m) { osm_mempool_free(m); }

osm_log_msg_t* msg_of(osm_list_t* n) { return static_cast<osm_log_msg_t*>(n->owner); }

void free_list(osm_list_t* head) {
  while (!osm_list_is_empty(head)) {
    osm_list_t* n = head->next;
    osm_list_unlink(n);
    msg_give_back(msg_of(n));
  }
}

// "[" tag "]" cut to 18 characters.
void make_tagcol(char (&col)[19], const char* tag) {
  char full[40];
  const size_t n = strnlen(tag, 31);
  full[0] = '[';
  memcpy(full + 1, tag, n);
  full[n + 1] = ']';
  full[n + 2] = '\0';
  copy_cut(col, sizeof(col), full);
}

// Level, level bit, tag and tag column: all a continuation piece carries.
void osm_log_piece_header(osm_log_msg_t* m, int32_t level, const char* tag) {
  m->time = 0;
  m->line = 0;
  m->thread = 0;
  m->qlabel[0] = '\0';
  m->qcol[0] = '\0';
  m->filecol[0] = '\0';
  m->funccol[0] = '\0';
  m->level = level;
  m->lbit = (level >= 0 && level < 32) ? (1u << level) : 0;
  copy_cut(m->tag, sizeof(m->tag), tag);
  make_tagcol(m->tagcol, m->tag);
}

// `cur` is the work queue running the caller (or null).
void msg_full_header(osm_log_msg_t* m, osm_workqueue_t* cur, int32_t level, const char* tag, const char* file,
                     const char* func, int32_t line) {
  osm_log_piece_header(m, level, tag);
  m->time = osm_time_get_ns();
  m->line = line;
  m->thread = current_thread_id();
  copy_cut(m->qlabel, sizeof(m->qlabel), osm_workqueue_get_label(cur));
  const size_t ql = strlen(m->qlabel);
  if (ql <= 12)
    memcpy(m->qcol, m->qlabel, ql + 1);
  else
    snprintf(m->qcol, sizeof(m->qcol), "~%s", m->qlabel + ql - 11);
  const char* f = file ? file : "";
  if (const char* bs = strrchr(f, '\\')) f = bs + 1;
  copy_cut(m->filecol, sizeof(m->filecol), f);
  copy_cut(m->funccol, sizeof(m->funccol), func);
}

// ---- message text (caller's thread) -------------------------------------
//
// The format is the engine's own and is written as it stands. Text arguments
// come from anywhere (the application, a peer, a server) and are escaped
// (osm_str_escape_utf8), line breaks and tabs included: a text stays on its
// line, no control sequence reaches a terminal, no ill-formed UTF-8 reaches
// the file. A text the engine built itself over several lines (a message, a
// media description, a hex dump) goes through osm_log_print_lines instead,
// which writes each of its lines as a line of the entry.

// Bounded output into the message text; `full` once something was cut.
struct text_out {
  char* buf;
  size_t cap;  // bytes including the terminator
  size_t len = 0;
  bool full = false;
};

void text_raw(text_out& o, const char* s, size_t n) {
  const size_t room = o.cap - 1 - o.len;
  if (n > room) {
    n = room;
    o.full = true;
  }
  memcpy(o.buf + o.len, s, n);
  o.len += n;
}

void text_pad(text_out& o, size_t n) {
  while (n-- > 0 && !o.full) text_raw(o, " ", 1);
}

void text_escaped(text_out& o, const char* s, size_t n, uint32_t flags) {
  const size_t took = osm_str_escape_utf8(o.buf + o.len, o.cap - o.len, s, n, flags);
  o.len += strlen(o.buf + o.len);
  if (took < n) o.full = true;
}

// On a line of its own (after a break of the format) a text that would pass
// for an entry is moved off the line's start.
void text_off_entry_start(text_out& o, const char* s, size_t n) {
  if (o.len > 0 && (o.buf[o.len - 1] == '\n' || o.buf[o.len - 1] == '\r') && osm_str_looks_like_log_entry(s, n))
    text_raw(o, " ", 1);
}

// A text conversion (%s, %c, with their width, precision and '-' flag).
void text_arg(text_out& o, const char* s, size_t n, bool left, int width) {
  const size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
  if (!left) text_pad(o, pad);
  text_off_entry_start(o, s, n);
  text_escaped(o, s, n, 0);
  if (left) text_pad(o, pad);
}

// Formats one non-text conversion `spec` (with '*' already replaced by
// numbers) with the platform's formatter.
template <typename T>
void text_num(text_out& o, const char* spec, T value) {
  const size_t room = o.cap - o.len;
  const int n = snprintf(o.buf + o.len, room, spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= room) {
    o.len = o.cap - 1;
    o.full = true;
  } else {
    o.len += static_cast<size_t>(n);
  }
}

// Formats the conversion that begins at fmt[0] == '%' and returns the
// format's position after it.
const char* text_conversion(text_out& o, const char* fmt, va_list* ap) {
  const char* p = fmt + 1;
  char spec[64];
  size_t sl = 0;
  spec[sl++] = '%';
  bool left = false;
  while (*p && strchr("-+ #0'", *p)) {
    left |= *p == '-';
    if (sl < 20) spec[sl++] = *p;
    ++p;
  }
  int width = -1;
  if (*p == '*') {
    width = va_arg(*ap, int);
    if (width < 0) {
      left = true;
      width = -width;
    }
    ++p;
  } else if (isdigit(static_cast<unsigned char>(*p))) {
    width = static_cast<int>(strtol(p, const_cast<char**>(&p), 10));
  }
  int prec = -1;
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      prec = va_arg(*ap, int);
      ++p;
    } else {
      prec = static_cast<int>(strtol(p, const_cast<char**>(&p), 10));
    }
  }
  if (left && sl == 1) spec[sl++] = '-';
  if (width >= 0) sl += static_cast<size_t>(snprintf(spec + sl, sizeof(spec) - sl, "%d", width));
  if (prec >= 0) sl += static_cast<size_t>(snprintf(spec + sl, sizeof(spec) - sl, ".%d", prec));
  const char* lenmod = p;
  while (*p && strchr("hlLqjzt", *p)) ++p;
  const size_t ll = static_cast<size_t>(p - lenmod);
  if (ll > 2 || !*p) {  // not a conversion: written as it stands
    text_raw(o, fmt, static_cast<size_t>(p - fmt));
    return p;
  }
  memcpy(spec + sl, lenmod, ll);
  sl += ll;
  const char conv = *p++;
  spec[sl++] = conv;
  spec[sl] = '\0';
  const bool l1 = ll == 1 && lenmod[0] == 'l';
  // "ll" or "q": a long long; "hh" and "h" take the promoted int as a
  // plain int does.
  const bool l2 = (ll == 2 && lenmod[0] == 'l') || (ll == 1 && lenmod[0] == 'q');
  const char lm = ll ? lenmod[0] : '\0';
  switch (conv) {
    case '%':
      text_raw(o, "%", 1);
      break;
    case 's':
      if (l1) {
        // A wide text: converted by the platform, then escaped like any text.
        char wide[1024];
        const int n = snprintf(wide, sizeof(wide), "%.*ls", prec >= 0 ? prec : 1023, va_arg(*ap, wchar_t*));
        if (n >= 0) text_arg(o, wide, strnlen(wide, sizeof(wide)), left, width);
      } else {
        const char* s = va_arg(*ap, const char*);
        if (!s) s = "(null)";
        const size_t n = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : strlen(s);
        text_arg(o, s, n, left, width);
      }
      break;
    case 'c': {
      const char c = static_cast<char>(va_arg(*ap, int));
      text_arg(o, &c, 1, left, width);
      break;
    }
    case 'd':
    case 'i':
      if (l2) text_num(o, spec, va_arg(*ap, long long));
      else if (l1) text_num(o, spec, va_arg(*ap, long));
      else if (lm == 'j') text_num(o, spec, va_arg(*ap, intmax_t));
      else if (lm == 'z') text_num(o, spec, va_arg(*ap, ssize_t));
      else if (lm == 't') text_num(o, spec, va_arg(*ap, ptrdiff_t));
      else text_num(o, spec, va_arg(*ap, int));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (l2) text_num(o, spec, va_arg(*ap, unsigned long long));
      else if (l1) text_num(o, spec, va_arg(*ap, unsigned long));
      else if (lm == 'j') text_num(o, spec, va_arg(*ap, uintmax_t));
      else if (lm == 'z') text_num(o, spec, va_arg(*ap, size_t));
      else if (lm == 't') text_num(o, spec, va_arg(*ap, ptrdiff_t));
      else text_num(o, spec, va_arg(*ap, unsigned int));
      break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      if (lm == 'L') text_num(o, spec, va_arg(*ap, long double));
      else text_num(o, spec, va_arg(*ap, double));
      break;
    case 'p':
      text_num(o, spec, va_arg(*ap, void*));
      break;
    case 'n':
      (void)va_arg(*ap, void*);  // nothing is written back
      break;
    default:  // not a conversion: written as it stands
      text_raw(o, fmt, static_cast<size_t>(p - fmt));
  }
  return p;
}

// The message text, cut to lmax characters; a cut never splits an escape or
// a character of a text argument.
void format_text(osm_log_msg_t* m, const char* fmt, va_list ap) {
  text_out o{m->text, static_cast<size_t>(g_log.lmax) + 1};
  va_list args;
  va_copy(args, ap);
  for (const char* p = fmt ? fmt : ""; *p && !o.full;) {
    const char* pct = strchr(p, '%');
    const size_t lit = pct ? static_cast<size_t>(pct - p) : strlen(p);
    text_raw(o, p, lit);
    if (!pct || o.full) break;
    p = text_conversion(o, pct, &args);
  }
  va_end(args);
  o.buf[o.len] = '\0';
}

// ---- line formatting (log queue) ---------------------------------------

// Appends at the end of the line buffer; false once it is full.
__attribute__((format(printf, 1, 2))) bool line_add(const char* fmt, ...) {
  if (g_log.linelen >= kLineMax) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(g_log.linebuf + g_log.linelen, static_cast<size_t>(kLineMax - g_log.linelen), fmt, ap);
  va_end(ap);
  if (n < 0) return false;
  if (g_log.linelen + n >= kLineMax) {
    g_log.linelen = kLineMax;
    return false;
  }
  g_log.linelen += n;
  return true;
}

void osm_log_format_line(const osm_log_msg_t* m) {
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
    char tt[24];
    snprintf(tt, sizeof(tt), "t%llx", static_cast<unsigned long long>(m->thread));
    const bool ok =
        (opt & OSM_LOG_OPT_QUEUE) ? line_add("%*s:%-*s ", 12, m->qcol, 16, tt) : line_add("%*s ", 16, tt);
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
  const int32_t textoff = g_log.linelen + indent < kLineMax ? g_log.linelen + indent : kLineMax;
  g_log.textpos = g_log.linebuf + textoff;
  if (!line_add("%*s%s\n", indent, "", m->text) && g_log.linelen == kLineMax) {
    // Cut at the buffer's end: the line still ends with its newline, and the
    // cut does not split a character.
    int32_t end = kLineMax - 1;  // the terminator's place
    int32_t lead = end - 1;
    while (lead > textoff && (static_cast<unsigned char>(g_log.linebuf[lead]) & 0xc0) == 0x80) --lead;
    const auto c = static_cast<unsigned char>(g_log.linebuf[lead]);
    const int32_t need = c >= 0xf0 ? 4 : (c >= 0xe0 ? 3 : (c >= 0xc0 ? 2 : 1));
    if (lead + need > end) end = lead;
    g_log.linebuf[end] = '\n';
    g_log.linelen = end + 1;
  }
}

bool writer_admits(const osm_log_writer* w, const osm_log_msg_t* m) {
  if (w->filter_kind != OSM_LOG_FILTER_NONE && w->filter_count > 0) {
    const char* subject = w->filter_kind == OSM_LOG_FILTER_MODULE ? m->tag : m->qlabel;
    bool matched = false;
    for (int i = 0; i < w->filter_count; ++i) {
      if (strncmp(subject, w->filters[i], sizeof(w->filters[i])) == 0) {
        matched = true;
        break;
      }
    }
    if (matched != (w->pass != 0)) return false;
  }
  return (w->lmask & m->lbit) != 0;
}

void osm_log_write_to_writers(osm_list_t* list, const osm_log_msg_t* m) {
  if (g_log.linelen <= 0) return;
  for (osm_list_t* n = list->next; n != list;) {
    osm_list_t* next = n->next;  // an output function may remove its own writer
    auto* w = static_cast<osm_log_writer*>(n->owner);
    n = next;
    if (w->removed || !writer_admits(w, m)) continue;
    w->seq = (w->seq + 1) % 10000;
    char seq[8];
    snprintf(seq, sizeof(seq), "%04d", w->seq);
    memcpy(g_log.linebuf, seq, 4);
    osm_log_out_t out{g_log.linebuf, g_log.linelen, m->level, g_log.textpos, m->tag, m->qcol};
    w->output(w->data, &out);
  }
}

void writer_free(osm_log_writer* w) {
  if (w->kind == kWriterFile && w->data) {
    osm_file_release(static_cast<file_data*>(w->data)->file);
    osm_mem_release(static_cast<file_data*>(w->data)->path);
  }
  if (w->owns_data) osm_mem_release(w->data);
  osm_mempool_free(w);
}

// Writes what output functions logged during the pass, then ends the pass.
void pass_end() {
  g_log.pass = 2;
  while (!osm_list_is_empty(&g_log.deferred)) {
    osm_list_t* n = g_log.deferred.next;
    osm_list_unlink(n);
    osm_log_msg_t* m = msg_of(n);
    osm_log_format_line(m);
    osm_log_write_to_writers(&g_log.sync_writers, m);
    osm_log_write_to_writers(&g_log.async_writers, m);
    msg_give_back(m);
  }
  g_log.pass = 0;
  while (osm_log_writer* w = g_log.graveyard) {
    g_log.graveyard = w->next_dead;
    osm_list_unlink(&w->node);
    writer_free(w);
  }
}

// A message (or a chain of pieces) logged by code that runs on the log queue:
// written to every writer now, or after the line being written, or dropped.
void log_on_queue(osm_list_t* chain) {
  if (g_log.pass == 0) {
    g_log.pass = 1;
    osm_list_move_all(chain, &g_log.deferred);
    pass_end();
  } else if (g_log.pass == 1) {
    while (!osm_list_is_empty(chain)) {
      osm_list_t* n = chain->next;
      osm_list_unlink(n);
      osm_list_insert_before(&g_log.deferred, n);
    }
  } else {
    free_list(chain);
  }
}

// ---- log queue tasks ---------------------------------------------------

// Formats each message of the chain (one message, or the pieces of a
// multi-part message) and writes it to the synchronous writers.
void osm_log_mmsg_write_task(void* arg) {
  auto* chain = static_cast<osm_list_t*>(arg);
  // Reached again through a chain of synchronous calls from an output
  // function: the line buffer is in use, so these lines are left out.
  if (g_log.pass != 0) return;
  g_log.pass = 1;
  for (osm_list_t* n = chain->next; n != chain; n = n->next) {
    osm_log_format_line(msg_of(n));
    osm_log_write_to_writers(&g_log.sync_writers, msg_of(n));
  }
  pass_end();
}

void osm_log_flush_pending() {
  osm_list_t local;
  osm_list_init(&local, nullptr);
  {
    osm_spin_guard g(&g_log.pending_lock);
    osm_list_move_all(&g_log.pending, &local);
  }
  if (osm_list_is_empty(&local)) return;
  g_log.pass = 1;
  while (!osm_list_is_empty(&local)) {
    osm_list_t* n = local.next;
    osm_list_unlink(n);
    osm_log_msg_t* m = msg_of(n);
    osm_log_format_line(m);
    osm_log_write_to_writers(&g_log.async_writers, m);
    msg_give_back(m);
  }
  pass_end();
}

void osm_log_flush_task(void*) { osm_log_flush_pending(); }

// Links a chain at the tail of the pending list and asks the log queue to
// write it out.
void post_pending(osm_list_t* chain) {
  {
    osm_spin_guard g(&g_log.pending_lock);
    while (!osm_list_is_empty(chain)) {
      osm_list_t* n = chain->next;
      osm_list_unlink(n);
      osm_list_insert_before(&g_log.pending, n);
    }
  }
  osm_workqueue_async(g_log.queue, osm_log_flush_task, nullptr);
}

// Hands a complete message or multi-part chain to the writers.
void log_emit(osm_list_t* chain, osm_workqueue_t* cur) {
  if (cur == g_log.queue) {
    // A synchronous call onto the log queue from itself would log its own
    // warning through here again: write directly instead.
    log_on_queue(chain);
    return;
  }
  if (g_log.sync_count.load(std::memory_order_acquire) > 0)
    osm_workqueue_sync(g_log.queue, osm_log_mmsg_write_task, chain);
  if (g_log.async_count.load(std::memory_order_acquire) > 0 && !osm_list_is_empty(chain)) post_pending(chain);
  free_list(chain);
}

struct writer_add_arg {
  osm_log_writer* w;
  bool sync;
};

void osm_log_writer_add_task(void* arg) {
  auto* a = static_cast<writer_add_arg*>(arg);
  if (a->sync) {
    osm_list_insert_before(&g_log.sync_writers, &a->w->node);
    g_log.sync_count.fetch_add(1, std::memory_order_release);
  } else {
    osm_list_insert_before(&g_log.async_writers, &a->w->node);
    g_log.async_count.fetch_add(1, std::memory_order_release);
  }
}

void osm_log_writer_del_task(void* arg) {
  auto* w = static_cast<osm_log_writer*>(arg);
  if (w->removed) return;
  // Which list holds it: walk the synchronous one.
  bool in_sync = false;
  for (osm_list_t* n = g_log.sync_writers.next; n != &g_log.sync_writers; n = n->next) in_sync |= n == &w->node;
  (in_sync ? g_log.sync_count : g_log.async_count).fetch_sub(1, std::memory_order_release);
  if (g_log.pass != 0) {
    // A pass is walking the lists: unlink once it is done.
    w->removed = 1;
    w->next_dead = g_log.graveyard;
    g_log.graveyard = w;
    return;
  }
  osm_list_unlink(&w->node);
  writer_free(w);
}

// ---- output functions --------------------------------------------------

// Moves path.(keep-1) .. path.1 one up (the oldest beyond `keep` is
// replaced), the file itself to path.1, and goes on in a fresh file at path.
// When the file cannot be moved or the fresh one cannot be made, writing
// goes on in the file it has (nothing is lost or emptied) and the next try
// comes after another max_bytes.
void rotate_file(file_data* fd) {
  fd->size = 0;
  const std::string base(fd->path);
  auto name = [&base](int32_t k) { return base + "." + std::to_string(k); };
  for (int32_t k = fd->keep - 1; k >= 1; --k) rename(name(k).c_str(), name(k + 1).c_str());
  if (rename(base.c_str(), name(1).c_str()) != 0) return;
  osm_sys_err_t err{};
  osm_file_t* fresh =
      osm_file_create_with_zone(g_log.zone, fd->path, nullptr, kFileFlags | OSM_FILE_TRUNCATE, kFileMode, &err);
  if (!fresh) return;
  osm_file_release(fd->file);
  fd->file = fresh;
}

void osm_log_file_output(void* data, const osm_log_out_t* out) {
  file_data* fd = static_cast<file_data*>(data);
  const auto len = static_cast<uint64_t>(out->length);
  // A line goes whole into one file: the file is rotated before a line that
  // would take it past its bound.
  if (fd->max_bytes > 0 && fd->size > 0 && fd->size + len > fd->max_bytes) rotate_file(fd);
  osm_iov_set_buffer(fd->iov, 0, const_cast<char*>(out->line), static_cast<size_t>(out->length));
  osm_sys_err_t err{};
  const int64_t n = osm_file_write_sync(fd->file, fd->iov, &err);  // a failed line is lost, nothing else
  if (n > 0) fd->size += static_cast<uint64_t>(n);
}

struct rotation_arg {
  osm_log_writer* w;
  uint64_t max_bytes;
  int32_t keep;
};

void osm_log_writer_rotation_task(void* arg) {
  auto* a = static_cast<rotation_arg*>(arg);
  auto* fd = static_cast<file_data*>(a->w->data);
  osm_sys_err_t err{};
  const int64_t end = osm_file_seek_end(fd->file, &err);
  fd->size = end > 0 ? static_cast<uint64_t>(end) : 0;
  fd->max_bytes = a->max_bytes;
  fd->keep = a->keep;
}

void osm_log_std_output(void*, const osm_log_out_t* out) {
  FILE* s = out->level <= 1 ? stderr : stdout;
  const char* colour = out->level <= 1 ? "\033[0;31m" : (out->level <= 3 ? "\033[0;33m" : "\033[0m");
  if (colour != g_log.last_colour) {
    fputs(colour, s);
    g_log.last_colour = colour;
  }
  fwrite(out->line, 1, static_cast<size_t>(out->length), s);
  fflush(s);
}

// ---- writers -----------------------------------------------------------

osm_log_writer* writer_new(const osm_log_writer_cfg_t* cfg, osm_log_output_fn output, int32_t kind, void* data,
                           bool owns) {
  auto* w = static_cast<osm_log_writer*>(_osm_mempool_calloc(g_log.out_pool));
  if (!w) return nullptr;
  osm_list_init(&w->node, w);
  uint32_t mask = cfg ? static_cast<uint32_t>(cfg->lmask) : 0;
  if (mask == 0) {
    int32_t level = osm_log_level.load(std::memory_order_relaxed);
    mask = level >= 31 ? 0xffffffffu : (level < 0 ? 1u : (1u << (level + 1)) - 1);
  }
  w->lmask = mask;
  w->seq = 0;
  w->output = output;
  w->kind = kind;
  w->data = data;
  w->owns_data = owns ? 1 : 0;
  if (cfg && cfg->filter_kind != OSM_LOG_FILTER_NONE) {
    w->filter_kind = cfg->filter_kind;
    w->pass = cfg->pass;
    // The table holds 16 strings: a larger count is cut to what fits.
    int32_t count = cfg->filter_count;
    if (count > kMaxFilters) count = kMaxFilters;
    if (count < 0) count = 0;
    w->filter_count = count;
    memcpy(w->filters, cfg->filters, static_cast<size_t>(count) * sizeof(w->filters[0]));
    for (int i = 0; i < count; ++i) w->filters[i][sizeof(w->filters[i]) - 1] = '\0';
  }
  writer_add_arg a{w, cfg && cfg->sync};
  osm_workqueue_sync(g_log.queue, osm_log_writer_add_task, &a);
  return w;
}

void log_writer_filter_report(osm_log_mmsg_t* mm, const osm_log_writer* w) {
  if (w->filter_kind == OSM_LOG_FILTER_NONE) return;
  osm_log_msg_add(mm, "Filter: %s %s count=%d", w->filter_kind == OSM_LOG_FILTER_MODULE ? "MODULE" : "QUEUE",
                  w->pass ? "Pass" : "RuleOut", w->filter_count);
  for (int i = 0; i < w->filter_count; ++i) osm_log_msg_add(mm, "filter string[%d]:%s", i, w->filters[i]);
}

void osm_log_add_writer_std_task(void* arg) {
  auto* cfg = static_cast<const osm_log_writer_cfg_t*>(arg);
  osm_log_writer* w = writer_new(cfg, osm_log_std_output, kWriterStd, nullptr, false);
  if (w && osm_log_level.load(std::memory_order_relaxed) > 3) {
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, 4, "LOG");
    osm_log_msg_add(&mm, "stdio output is added.");
    osm_log_msg_add(&mm, "sync:%d  lflag:0x%x\n", cfg ? cfg->sync : 0, w->lmask);
    osm_log_msg_end(&mm, "--", "osm_log_add_writer_std_task", __LINE__);
  }
}

int _log_init(const osm_log_param_t* param) {
  int32_t lmax = param->lmax == 0 ? 255 : param->lmax;
  // Lines are cut at the line buffer's size: a longer text could never show.
  if (lmax > kLineMax) lmax = kLineMax;
  g_log.lmax = lmax;
  g_log.zone = osm_zone_create("log_zone");
  if (!g_log.zone) return -1;
  g_log.msg_pool = _osm_mempool_pool_create("log_msg_pool", g_log.zone, 10, static_cast<uint64_t>(lmax) + kMsgExtra);
  if (!g_log.msg_pool) return -1;
  g_log.pending_lock = 0;
  osm_list_init(&g_log.pending, nullptr);
  osm_list_init(&g_log.deferred, nullptr);
  g_log.queue = _osm_workqueue_create(g_log.zone, "log_queue", OSM_WQ_PRIO_DEFAULT, "--", __LINE__);
  if (!g_log.queue) return -1;
  g_log.iov = _osm_iov_create(g_log.zone, 1);
  if (!g_log.iov) return -1;
  osm_log_level.store(param->level, std::memory_order_relaxed);
  g_log.out_pool = _osm_mempool_pool_create("log_out_pool", g_log.zone, 10, kWriterBlock);
  if (!g_log.out_pool) return -1;
  osm_list_init(&g_log.sync_writers, nullptr);
  osm_list_init(&g_log.async_writers, nullptr);
  g_log.options = param->options;
  g_log.initialised.store(true, std::memory_order_release);
  return 0;
}

void log_init_once(void* param) { _log_init(static_cast<const osm_log_param_t*>(param)); }

}  // namespace

// ---- public entry points -----------------------------------------------

osm_log_writer_t* _osm_log_add_writer_ftype(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg,
                                            osm_log_output_fn output) {
  if (!log_ready()) return nullptr;
  if (!path || !output) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  osm_sys_err_t err{};
  osm_file_t* file = osm_file_create_with_zone(g_log.zone, path, nullptr,
                                               kFileFlags | (truncate ? OSM_FILE_TRUNCATE : 0), kFileMode, &err);
  if (!file) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot open log file at (%s) err (%d, %d)", path, err.kind, err.code);
    return nullptr;
  }
  auto* data = static_cast<file_data*>(osm_mem_malloc(g_log.zone, 8, sizeof(file_data)));
  if (!data) {
    osm_file_release(file);
    return nullptr;
  }
  *data = file_data{};
  data->path = static_cast<char*>(osm_mem_malloc(g_log.zone, 1, strlen(path) + 1));
  if (!data->path) {
    osm_file_release(file);
    osm_mem_release(data);
    return nullptr;
  }
  memcpy(data->path, path, strlen(path) + 1);
  data->file = file;
  data->iov = g_log.iov;
  osm_log_writer* w = writer_new(cfg, output, kWriterFile, data, true);
  if (!w) {
    osm_file_release(file);
    osm_mem_release(data->path);
    osm_mem_release(data);
    return nullptr;
  }
  if (osm_log_level.load(std::memory_order_relaxed) > 3) {
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, 4, "LOG");
    osm_log_msg_add(&mm, "File type output is added.");
    osm_log_msg_add(&mm, "%s  trunc:%d  sync:%d  lflag:0x%x\n", path, truncate ? 1 : 0, cfg ? cfg->sync : 0,
                    w->lmask);
    log_writer_filter_report(&mm, w);
    osm_log_msg_end(&mm, "--", "_osm_log_add_writer_ftype", __LINE__);
  }
  return w;
}

osm_log_writer_t* osm_log_add_writer_file(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg) {
  return _osm_log_add_writer_ftype(path, truncate, cfg, osm_log_file_output);
}

void osm_log_add_writer_std(const osm_log_writer_cfg_t* cfg) {
  if (!log_ready()) return;
  osm_once(&g_std_once, osm_log_add_writer_std_task, const_cast<osm_log_writer_cfg_t*>(cfg));
}

osm_log_writer_t* osm_log_add_writer_user(osm_log_output_fn output, void* data, const osm_log_writer_cfg_t* cfg) {
  if (!log_ready()) return nullptr;
  if (!output) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  osm_log_writer* w = writer_new(cfg, output, kWriterUser, data, false);
  if (w && osm_log_level.load(std::memory_order_relaxed) > 3) {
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
  osm_log_print(OSM_LOG_CRIT, kAssertTag, "--", func, line, "[Critical Error, File:%s Func:%s Line:%d] %s", "--",
                func ? func : "", line, msg);
}

void osm_log_del_writer(osm_log_writer_t* writer) {
  if (!log_ready() || !writer) return;
  osm_workqueue_sync(g_log.queue, osm_log_writer_del_task, writer);
}

int osm_log_get_header_len(void) {
  const int opt = g_log.options;
  const int n =
      (opt & OSM_LOG_OPT_TAG) ? ((opt & OSM_LOG_OPT_QUEUE) ? 79 : 66) : ((opt & OSM_LOG_OPT_QUEUE) ? 60 : 47);
  return n + ((opt & OSM_LOG_OPT_FILE) ? 39 : 5);
}

bool osm_log_writer_set_rotation(osm_log_writer_t* writer, uint64_t max_bytes, int32_t keep) {
  if (!log_ready()) return false;
  if (!writer || writer->kind != kWriterFile || keep < 1 || keep > OSM_LOG_ROTATE_KEEP_MAX) {
    OSM_LOG_ASSERT("not a file writer or keep %d outside 1..%d", keep, OSM_LOG_ROTATE_KEEP_MAX);
    return false;
  }
  rotation_arg a{writer, max_bytes, keep};
  osm_workqueue_sync(g_log.queue, osm_log_writer_rotation_task, &a);
  return true;
}

osm_workqueue_t* osm_log_get_queue(void) { return log_ready() ? g_log.queue : nullptr; }

void osm_log_init(const osm_log_param_t* param) {
  if (!param || param->lmax <= 0) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_once(&g_init_once, log_init_once, const_cast<osm_log_param_t*>(param));
  if (log_ready()) osm_log_level.store(param->level, std::memory_order_relaxed);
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

// The handle's piece list runs from pieces.next through each record's
// node.next to pieces.prev; a zero-filled handle has none.
void osm_log_msg_begin(osm_log_mmsg_t* msg, int32_t level, const char* tag) {
  if (!log_ready() || !log_has_writers() || !msg) return;
  msg->level = level;
  msg->pieces.next = nullptr;
  msg->pieces.prev = nullptr;
  snprintf(msg->tag, sizeof(msg->tag), "%s", tag ? tag : "");
}

void osm_log_msg_end(osm_log_mmsg_t* msg, const char* file, const char* func, int32_t line) {
  if (!log_ready() || !log_has_writers() || !msg || !msg->pieces.next) return;
  osm_list_t chain;
  osm_list_init(&chain, nullptr);
  for (auto* m = static_cast<osm_log_msg_t*>(msg->pieces.next); m;) {
    auto* next = m != msg->pieces.prev ? static_cast<osm_log_msg_t*>(m->node.next->owner) : nullptr;
    osm_list_init(&m->node, m);
    osm_list_insert_before(&chain, &m->node);
    m = next;
  }
  msg->pieces.next = nullptr;
  msg->pieces.prev = nullptr;
  osm_log_msg_t* first = msg_of(chain.next);
  osm_workqueue_t* cur = osm_workqueue_get_current();
  msg_full_header(first, cur, msg->level, msg->tag, file, func, line);
  for (osm_list_t* n = chain.next; n != &chain; n = n->next) {
    copy_cut(msg_of(n)->tag, sizeof(msg_of(n)->tag), msg->tag);
    make_tagcol(msg_of(n)->tagcol, msg_of(n)->tag);
  }
  log_emit(&chain, cur);
}

void osm_log_msg_vadd(osm_log_mmsg_t* msg, const char* fmt, va_list ap) {
  if (!log_ready() || !log_has_writers() || !msg) return;
  osm_log_msg_t* m = msg_take();
  if (!m) return;
  osm_log_piece_header(m, msg->level, msg->tag);
  format_text(m, fmt, ap);
  if (msg->pieces.prev)
    static_cast<osm_log_msg_t*>(msg->pieces.prev)->node.next = &m->node;
  else
    msg->pieces.next = m;
  msg->pieces.prev = m;
}

void osm_log_msg_vadd_lines(osm_log_mmsg_t* msg, const char* text, const char* fmt, va_list ap) {
  if (!log_ready() || !log_has_writers() || !msg) return;
  void* const before = msg->pieces.prev;
  osm_log_msg_vadd(msg, fmt, ap);
  if (msg->pieces.prev == before) return;  // no record for the head
  auto* head = static_cast<osm_log_msg_t*>(msg->pieces.prev);
  const char* p = text ? text : "";
  // The text goes on where the head ends, or on a continuation line of its
  // own when the head ends with a line break; each of its line breaks (LF,
  // or CR LF) starts another. Within a line every byte is escaped as in a
  // text argument, except the tabs the engine indents with.
  bool first = true;
  const size_t hl = strlen(head->text);
  if (hl > 0 && head->text[hl - 1] == '\n') {
    head->text[hl - 1] = '\0';
    first = false;
  }
  for (;; first = false) {
    const char* lf = strchr(p, '\n');
    const size_t seg = lf ? static_cast<size_t>(lf - p) : strlen(p);
    const size_t n = seg > 0 && p[seg - 1] == '\r' ? seg - 1 : seg;
    if (!first) {
      osm_log_msg_add(msg, "%s", "");
      auto* piece = static_cast<osm_log_msg_t*>(msg->pieces.prev);
      if (piece == head) break;  // no record for the line: the entry ends here
      head = piece;
    }
    text_out o{head->text, static_cast<size_t>(g_log.lmax) + 1, strlen(head->text)};
    text_off_entry_start(o, p, n);
    text_escaped(o, p, n, OSM_STR_ESC_TABS);
    o.buf[o.len] = '\0';
    if (!lf) break;
    p += seg + 1;
  }
}

void osm_log_msg_add_lines(osm_log_mmsg_t* msg, const char* text, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  osm_log_msg_vadd_lines(msg, text, fmt, ap);
  va_end(ap);
}

void osm_log_print_lines(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                         const char* text, const char* fmt, ...) {
  if (!log_ready() || !log_has_writers()) return;
  osm_log_mmsg_t mm{};
  osm_log_msg_begin(&mm, level, tag);
  va_list ap;
  va_start(ap, fmt);
  osm_log_msg_vadd_lines(&mm, text, fmt, ap);
  va_end(ap);
  osm_log_msg_end(&mm, file, func, line);
}

void osm_log_print(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                   const char* fmt, ...) {
  if (!log_ready()) return;
  va_list ap;
  va_start(ap, fmt);
  osm_log_vprint(level, tag, file, func, line, fmt, ap);
  va_end(ap);
}

void osm_log_vprint(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                    const char* fmt, va_list ap) {
  if (!log_ready() || !log_has_writers()) return;
  osm_log_msg_t* m = msg_take();
  if (!m) return;
  osm_workqueue_t* cur = osm_workqueue_get_current();
  msg_full_header(m, cur, level, tag, file, func, line);
  format_text(m, fmt, ap);
  osm_list_t chain;
  osm_list_init(&chain, nullptr);
  osm_list_insert_before(&chain, &m->node);
  log_emit(&chain, cur);
}
