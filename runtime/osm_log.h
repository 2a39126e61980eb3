// The runtime's log facility ("Osmer Log"): one process-wide logger.
//
// Call form: test the global level first, then call osm_log_print with the
// level, a short module tag, the file ("--"), the function and the line. The
// OSM_LOG macro does both. osm_log_print itself does not look at the level.
// Before osm_log_init every entry point is a no-op and the level is 0.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

// Levels: lower is more severe.
enum osm_log_lvl_t : int32_t {
  OSM_LOG_ZERO = 0,
  OSM_LOG_CRIT = 1,
  OSM_LOG_MAJ = 2,
  OSM_LOG_MIN = 3,
  OSM_LOG_INFO = 4,
  OSM_LOG_DBG = 5,
  OSM_LOG_TRAC = 6,
  OSM_LOG_DUMP = 7,
};

// The four-character level names, cut from one 32-character text.
extern const char osm_log_level_names[33];  // "ZEROCRIT MAJ MININFO DBGTRACDUMP"

// Level name as printed in a line ("ZERO", "CRIT", " MAJ", ...); "undef-level"
// for a value outside 0..7.
const char* osm_log_level_name(int32_t level);

// The global level gate, read by every caller before formatting anything.
extern std::atomic<int32_t> osm_log_level;

// Turned on by the embedding layer's log set-up; read by every TRACF emitter.
extern std::atomic<bool> osm_log_trace_switch;

// Option bits of osm_log_param_t::options.
enum : int32_t {
  OSM_LOG_OPT_QUEUE = 1 << 0,  // queue column
  OSM_LOG_OPT_FILE = 1 << 1,   // file:function column
  OSM_LOG_OPT_TAG = 1 << 2,    // tag column
};

typedef struct osm_log_param {
  int32_t lmax;     // longest message text in characters, must be > 0
  int32_t level;    // becomes the global level
  int32_t options;  // OSM_LOG_OPT_* bits
} osm_log_param_t;

// What a writer's output function receives; pointers are valid only during the call.
typedef struct osm_log_out {
  const char* line;   // the finished line, starting with the sequence field
  int32_t length;     // bytes in the line including the final newline
  int32_t level;
  const char* text;   // where the message text begins inside the line
  const char* tag;    // the message's tag (31 characters at most)
  const char* queue;  // the message's queue column
} osm_log_out_t;

typedef void (*osm_log_output_fn)(void* data, const osm_log_out_t* out);

enum : int32_t {
  OSM_LOG_FILTER_NONE = 0,
  OSM_LOG_FILTER_MODULE = 1,  // compare the message tag
  OSM_LOG_FILTER_QUEUE = 2,   // any other non-zero value: compare the queue label
};

// The caller's description of a writer.
typedef struct osm_log_writer_cfg {
  int32_t lmask;         // bit n writes level n; 0 = levels 0..global level at add time
  uint8_t sync;          // 1: written synchronously, the caller waits
  int32_t filter_kind;   // OSM_LOG_FILTER_*
  uint8_t pass;          // 1 "Pass" (only matches), 0 "RuleOut" (only non-matches)
  int32_t filter_count;  // at most 16
  char filters[16][32];
} osm_log_writer_cfg_t;

typedef struct osm_log_writer osm_log_writer_t;

// A multi-part message, held by the caller and zero-filled before use.
typedef struct osm_log_mmsg {
  int32_t level;
  struct {
    void* next;
    void* prev;
  } pieces;
  char tag[16];
} osm_log_mmsg_t;

void osm_log_init(const osm_log_param_t* param);

void osm_log_print(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                   const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void osm_log_vprint(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                    const char* fmt, va_list ap) __attribute__((format(printf, 6, 0)));
// One entry for a text the engine built itself over several lines (a dump, a
// description): the head formatted from `fmt` (its text arguments escaped as
// always), `text` going on right after it, and each line break of `text`
// starting a continuation line of the entry. Within a line, control bytes
// (but tabs) and ill-formed UTF-8 are escaped as in a text argument, so a
// dump of outside bytes stays readable and forges no entry. A null `text`
// is empty.
void osm_log_print_lines(int32_t level, const char* tag, const char* file, const char* func, int32_t line,
                         const char* text, const char* fmt, ...) __attribute__((format(printf, 7, 8)));

// Writers. The file writer appends to (or truncates) the file at `path`.
osm_log_writer_t* osm_log_add_writer_file(const char* path, bool truncate, const osm_log_writer_cfg_t* cfg);
// The standard-streams writer is added once per process.
void osm_log_add_writer_std(const osm_log_writer_cfg_t* cfg);
osm_log_writer_t* osm_log_add_writer_user(osm_log_output_fn output, void* data, const osm_log_writer_cfg_t* cfg);
void osm_log_del_writer(osm_log_writer_t* writer);

// Bounds a file writer's file: before a line that would take the file past
// `max_bytes` (and once it holds anything), the file becomes path.1, the
// older path.1 .. path.(keep-1) move one up (path.keep is replaced) and
// writing goes on in a fresh file at path. A line is never split across
// files. max_bytes 0 switches the bound off. False, with the assertion line,
// for a writer that is not a file writer or a `keep` outside 1..9.
enum : int32_t { OSM_LOG_ROTATE_KEEP_MAX = 9 };
bool osm_log_writer_set_rotation(osm_log_writer_t* writer, uint64_t max_bytes, int32_t keep);

// Multi-part messages: begin, add pieces, end (emits them as one full line
// followed by aligned continuation lines).
void osm_log_msg_begin(osm_log_mmsg_t* msg, int32_t level, const char* tag);
void osm_log_msg_add(osm_log_mmsg_t* msg, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void osm_log_msg_vadd(osm_log_mmsg_t* msg, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void osm_log_msg_end(osm_log_mmsg_t* msg, const char* file, const char* func, int32_t line);
// A piece from `fmt`, then `text` (the engine's own, over several lines) as
// osm_log_print_lines writes it: going on after the piece, one further
// piece per line.
void osm_log_msg_add_lines(osm_log_mmsg_t* msg, const char* text, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void osm_log_msg_vadd_lines(osm_log_mmsg_t* msg, const char* text, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

// Width of the fixed line header for the options in force.
int osm_log_get_header_len(void);

// The log work queue "log_queue" once the facility is initialised, else null.
struct osm_workqueue;
struct osm_workqueue* osm_log_get_queue(void);

// The assertion line: formats the message into 1,024 bytes and, when the
// global level is at least 1, logs at level 1 under "ASSERT"
// "[Critical Error, File:%s Func:%s Line:%d] %s". Never stops the process.
void osm_log_assert(const char* func, int32_t line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Per-queue call tracer behind the TRACF lines. Depth is -1 while tracing is off.
void osm_workqueue_tracer_enter(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void osm_workqueue_tracer_leave(void);
int osm_workqueue_tracer_get_depth(void);

// ---- call-form macros --------------------------------------------------

// Logs one line when the global level admits `lvl`; arguments are not
// evaluated otherwise.
#define OSM_LOG(lvl, tag, fmt, ...)                                                   \
  do {                                                                                \
    if (osm_log_level.load(std::memory_order_relaxed) >= (lvl))                       \
      osm_log_print((lvl), (tag), "--", __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// osm_log_print_lines under the same gate: `text` is the engine's own
// multi-line text, written after the head from `fmt`.
#define OSM_LOG_LINES(lvl, tag, text, fmt, ...)                                                        \
  do {                                                                                                 \
    if (osm_log_level.load(std::memory_order_relaxed) >= (lvl))                                        \
      osm_log_print_lines((lvl), (tag), "--", __func__, __LINE__, (text), fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// Assertion line for an argument or state fault; the caller then returns its failure value.
#define OSM_LOG_ASSERT(fmt, ...) osm_log_assert(__func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
// Assertion line with an empty message.
#define OSM_LOG_ASSERT_EMPTY() osm_log_assert(__func__, __LINE__, "%s", "")

// Function tracing under "TRACF": "%*s%s() BEGIN" / "%*s%s() END" indented by
// the current queue's call depth. The _FMT forms append details, e.g.
// OSM_TRACF_BEGIN_FMT("(NAME:%s)", name).
#define OSM_TRACF_BEGIN_FMT(xfmt, ...)                                                           \
  do {                                                                                           \
    osm_workqueue_tracer_enter("%s()", __func__);                                                \
    if (osm_log_trace_switch.load(std::memory_order_relaxed) &&                                  \
        osm_log_level.load(std::memory_order_relaxed) > 3)                                       \
      osm_log_print(4, "TRACF", "--", __func__, __LINE__, "%*s%s() BEGIN" xfmt,                  \
                    osm_workqueue_tracer_get_depth() + 1, "", __func__ __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define OSM_TRACF_BEGIN() OSM_TRACF_BEGIN_FMT("")

#define OSM_TRACF_END_FMT(xfmt, ...)                                                             \
  do {                                                                                           \
    if (osm_log_trace_switch.load(std::memory_order_relaxed) &&                                  \
        osm_log_level.load(std::memory_order_relaxed) > 3)                                       \
      osm_log_print(4, "TRACF", "--", __func__, __LINE__, "%*s%s() END" xfmt,                    \
                    osm_workqueue_tracer_get_depth() + 1, "", __func__ __VA_OPT__(, ) __VA_ARGS__); \
    osm_workqueue_tracer_leave();                                                                \
  } while (0)
#define OSM_TRACF_END() OSM_TRACF_END_FMT("")
