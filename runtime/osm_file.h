// Files and I/O vectors.
//
// A file object opens a path with the runtime's own open flags and is read,
// written and seeked synchronously through I/O vectors. An I/O vector is the
// runtime's scatter-gather list; its entries have the layout of the
// platform's own record (struct iovec) so they go unchanged to the file and
// socket calls. Failures come back through an osm_sys_err_t out-parameter:
// kind 1 and the platform's errno value.
//
// A file has no lock: its owner uses it from one queue at a time. A file
// opened with a completion queue cannot be read or written synchronously.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

struct osm_workqueue;

// Error value of file, socket and completion-port calls.
typedef struct osm_sys_err {
  int32_t kind;  // OSM_SYS_ERR_SYSTEM, or 0 for no error
  int32_t code;  // the platform's errno value, or one of the codes below
} osm_sys_err_t;

enum : int32_t {
  OSM_SYS_ERR_SYSTEM = 1,
  // A write to a file opened read-only that was not empty at open.
  OSM_FILE_ERR_WRITE_REFUSED = 129,
};

// Open flags of the runtime.
enum : int32_t {
  OSM_FILE_RDONLY = 0x0,         // no access bit: read only
  OSM_FILE_WRONLY = 0x1,
  OSM_FILE_RDWR = 0x2,
  OSM_FILE_APPEND = 0x8,         // to the end at open and before every synchronous write
  OSM_FILE_CREATE = 0x10,        // create when missing
  OSM_FILE_TRUNCATE = 0x20,      // empty the file
  OSM_FILE_EXCLUSIVE = 0x40,     // with CREATE: fail when the file exists
  OSM_FILE_WRITE_THROUGH = 0x100,
};

typedef struct osm_file osm_file_t;

typedef struct iovec osm_iov_buf_t;

typedef struct osm_iov {
  osm_obj_t obj;             // label "iov"; no parent
  int32_t count;             // at least 1
  osm_iov_buf_t* entries;    // count entries, right behind this record
} osm_iov_t;

// Opens `path` with `flags`. `mode` is accepted and not used (created files
// get 0666 less the umask). With a completion queue the queue is retained and
// the file associated with the completion port. Null on failure, with *err
// (when given) set.
osm_file_t* osm_file_create(const char* path, struct osm_workqueue* queue, int32_t flags, int32_t mode,
                            osm_sys_err_t* err);
osm_file_t* osm_file_create_with_zone(osm_zone_t* zone, const char* path, struct osm_workqueue* queue,
                                      int32_t flags, int32_t mode, osm_sys_err_t* err);

// Reads each non-empty entry once, in order. Bytes read (0 at the end of the
// file), or -1 when the first read failed. 0 with an assertion for a file
// opened with a completion queue.
int64_t osm_file_read_sync(osm_file_t* file, osm_iov_t* iov, osm_sys_err_t* err);
// Writes each non-empty entry once, in order (an append file moves to the end
// first). Bytes written, or -1: code OSM_FILE_ERR_WRITE_REFUSED for a
// read-only file that was not empty at open, or the platform's code.
int64_t osm_file_write_sync(osm_file_t* file, osm_iov_t* iov, osm_sys_err_t* err);

int64_t osm_file_get_offset(osm_file_t* file, osm_sys_err_t* err);
int64_t osm_file_seek_set(osm_file_t* file, int64_t offset, osm_sys_err_t* err);
int64_t osm_file_seek_cur(osm_file_t* file, int64_t offset, osm_sys_err_t* err);
int64_t osm_file_seek_end(osm_file_t* file, osm_sys_err_t* err);

// "_nopath" when empty, null for a null file.
const char* osm_file_get_path(osm_file_t* file);

bool osm_file_retain(osm_file_t* file);
// The last release closes the file and releases its completion queue.
void osm_file_release(osm_file_t* file);

// A zero-filled vector of `count` entries (at least 1) in zone; null on failure.
osm_iov_t* _osm_iov_create(osm_zone_t* zone, int32_t count);
// The entry at index; an index outside 0..count-1 is an assertion and gives
// an empty entry.
osm_iov_buf_t osm_iov_get_buffer(const osm_iov_t* iov, int32_t index);
// Sets the entry; an index outside 0..count-1 is an assertion and changes nothing.
void osm_iov_set_buffer(osm_iov_t* iov, int32_t index, void* ptr, size_t length);
bool osm_iov_retain(osm_iov_t* iov);
void osm_iov_release(osm_iov_t* iov);
void osm_iov_obj_release(void* iov);
