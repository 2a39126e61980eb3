#include "runtime/osm_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/osm_file_int.h"
#include "runtime/osm_iocp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

constexpr char kTag[] = "FILE";
constexpr char kIovTag[] = "IOV";

namespace {

void set_err(osm_sys_err_t* err, int32_t code) {
  if (err) *err = {OSM_SYS_ERR_SYSTEM, code};
}

// The open(2) flags for the runtime's flags, or -1 with *code set when the
// combination asks for nothing the platform can do.
int open_flags(int32_t flags, int* code) {
  int f = O_CLOEXEC;
  if (flags & OSM_FILE_RDWR)
    f |= O_RDWR;
  else if (flags & OSM_FILE_WRONLY)
    f |= O_WRONLY;
  else
    f |= O_RDONLY;
  const bool create = flags & OSM_FILE_CREATE, excl = flags & OSM_FILE_EXCLUSIVE, trunc = flags & OSM_FILE_TRUNCATE;
  if (create) {
    if (excl)
      f |= O_CREAT | O_EXCL;  // a new file, failing when it exists
    else if (trunc)
      f |= O_CREAT | O_TRUNC;  // always created anew
    else
      f |= O_CREAT;  // opened or created
  } else if (excl) {
    *code = EINVAL;  // exclusive means nothing without create
    return -1;
  } else if (trunc) {
    // Emptying needs write access; open(2) leaves O_TRUNC on a read-only
    // descriptor undefined, so refuse it here.
    if (!(flags & (OSM_FILE_RDWR | OSM_FILE_WRONLY))) {
      *code = EINVAL;
      return -1;
    }
    f |= O_TRUNC;
  }
  if (flags & OSM_FILE_WRITE_THROUGH) f |= O_DSYNC;
  return f;
}

int64_t seek(osm_file_t* file, int64_t offset, int whence, osm_sys_err_t* err) {
  if (!file) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  off_t pos = lseek(file->fd, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    set_err(err, errno);
    return -1;
  }
  return pos;
}

void close_fd(int fd, bool associated) {
  if (associated)
    osm_iocp_close_handle(fd, nullptr);
  else
    close(fd);  // never retried: the descriptor is gone even on EINTR
}

}  // namespace

osm_file_t* _osm_file_create_with_zone(osm_zone_t* zone, const char* path, const void* /*desc*/,
                                       osm_workqueue_t* queue, int32_t flags, int32_t /*mode*/,
                                       osm_sys_err_t* err) {
  if (!path) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (queue && !osm_workqueue_retain(queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "file creation failure. workqueue-retain failure. queue=%p", static_cast<void*>(queue));
    return nullptr;
  }

  int code = 0;
  int oflags = open_flags(flags, &code);
  int fd = -1;
  if (oflags >= 0) {
    do {
      fd = open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) code = errno;
  }
  if (fd < 0) {
    set_err(err, code);
    if (queue) osm_workqueue_release(queue);
    return nullptr;
  }

  if (queue) {
    osm_sys_err_t assoc{};
    if (!osm_iocp_associate(fd, &assoc)) {
      OSM_LOG_ASSERT_EMPTY();
      set_err(err, assoc.code);
      close(fd);
      osm_workqueue_release(queue);
      return nullptr;
    }
  }

  size_t path_len = strlen(path);
  auto* file = static_cast<osm_file_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_file_t) + path_len));
  if (!file) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "memory allocation failed, could not create file(fd=%d).", fd);
    set_err(err, ENOMEM);
    close_fd(fd, queue != nullptr);
    if (queue) osm_workqueue_release(queue);
    return nullptr;
  }
  file->fd = fd;
  file->queue = queue;

  auto fail = [&](void) -> osm_file_t* {
    close_fd(fd, queue != nullptr);
    if (queue) osm_workqueue_release(queue);
    osm_mem_release(file);
    return nullptr;
  };

  if (flags == 0) {
    // Only a plain read-only open remembers its size: a write to such a file
    // that was not empty is refused.
    int64_t end = seek(file, 0, SEEK_END, err);
    if (end < 0 || seek(file, 0, SEEK_SET, err) < 0) return fail();
    file->size_at_open = static_cast<uint64_t>(end);
  }
  file->append = (flags & OSM_FILE_APPEND) ? 1 : 0;
  if (file->append && seek(file, 0, SEEK_END, err) < 0) return fail();

  memcpy(file->path, path, path_len + 1);
  if (!osm_obj_init_with_zone(file, zone, "file", osm_file_obj_release, file)) return fail();
  return file;
}

osm_iov_t* _osm_iov_create(osm_zone_t* zone, int32_t count) {
  if (count < 1) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  size_t bytes = sizeof(osm_iov_t) + static_cast<size_t>(count) * sizeof(osm_iov_buf_t);
  auto* iov = static_cast<osm_iov_t*>(osm_mem_calloc(zone, alignof(osm_iov_buf_t), 1, bytes));
  if (!iov) {
    OSM_LOG(OSM_LOG_CRIT, kIovTag, "memory allocation failed, could not create iov.");
    return nullptr;
  }
  osm_obj_init(iov, "iov", osm_iov_obj_release, iov);
  iov->count = count;
  iov->entries = reinterpret_cast<osm_iov_buf_t*>(iov + 1);
  return iov;
}

osm_file_t* osm_file_create(const char* path, osm_workqueue_t* queue, int32_t flags, int32_t mode,
                            osm_sys_err_t* err) {
  return _osm_file_create_with_zone(nullptr, path, nullptr, queue, flags, mode, err);
}

osm_file_t* osm_file_create_with_zone(osm_zone_t* zone, const char* path, osm_workqueue_t* queue, int32_t flags,
                                      int32_t mode, osm_sys_err_t* err) {
  return _osm_file_create_with_zone(zone, path, nullptr, queue, flags, mode, err);
}

int64_t osm_file_get_offset(osm_file_t* file, osm_sys_err_t* err) { return seek(file, 0, SEEK_CUR, err); }

const char* osm_file_get_path(osm_file_t* file) {
  if (!file) return nullptr;
  return file->path[0] ? file->path : "_nopath";
}

void osm_file_obj_release(void* obj) {
  auto* file = static_cast<osm_file_t*>(obj);
  close_fd(file->fd, file->queue != nullptr);
  file->fd = -1;
  if (file->queue) osm_workqueue_release(file->queue);
  osm_mem_release(file);
}

int64_t osm_file_read_sync(osm_file_t* file, osm_iov_t* iov, osm_sys_err_t* err) {
  if (!file || !iov) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (file->queue) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  int64_t total = 0;
  bool failed = false;
  for (int32_t i = 0; i < iov->count; ++i) {
    const osm_iov_buf_t& b = iov->entries[i];
    if (b.iov_len == 0) continue;
    ssize_t n;
    do {
      n = read(file->fd, b.iov_base, b.iov_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      set_err(err, errno);
      failed = true;
      break;
    }
    total += n;
  }
  return (!failed || total > 0) ? total : -1;
}

bool osm_file_retain(osm_file_t* file) { return osm_obj_retain_default(file); }

void osm_file_release(osm_file_t* file) { osm_obj_release_default(file); }

int64_t osm_file_seek_cur(osm_file_t* file, int64_t offset, osm_sys_err_t* err) {
  return seek(file, offset, SEEK_CUR, err);
}

int64_t osm_file_seek_end(osm_file_t* file, osm_sys_err_t* err) { return seek(file, 0, SEEK_END, err); }

int64_t osm_file_seek_set(osm_file_t* file, int64_t offset, osm_sys_err_t* err) {
  return seek(file, offset, SEEK_SET, err);
}

int64_t osm_file_write_sync(osm_file_t* file, osm_iov_t* iov, osm_sys_err_t* err) {
  if (!file || !iov) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (file->size_at_open > 0) {
    set_err(err, OSM_FILE_ERR_WRITE_REFUSED);
    return -1;
  }
  if (file->queue) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (file->append && seek(file, 0, SEEK_END, err) < 0) return -1;
  int64_t total = 0;
  bool failed = false;
  for (int32_t i = 0; i < iov->count; ++i) {
    const osm_iov_buf_t& b = iov->entries[i];
    if (b.iov_len == 0) continue;
    ssize_t n;
    do {
      n = write(file->fd, b.iov_base, b.iov_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      set_err(err, errno);
      failed = true;
      break;
    }
    total += n;
  }
  return (!failed || total > 0) ? total : -1;
}

osm_iov_buf_t osm_iov_get_buffer(const osm_iov_t* iov, int32_t index) {
  if (!iov || index < 0 || index >= iov->count) {
    OSM_LOG_ASSERT_EMPTY();
    return osm_iov_buf_t{nullptr, 0};
  }
  return iov->entries[index];
}

void osm_iov_obj_release(void* iov) { osm_mem_release(iov); }

void osm_iov_release(osm_iov_t* iov) { osm_obj_release_default(iov); }

bool osm_iov_retain(osm_iov_t* iov) { return osm_obj_retain_default(iov); }

void osm_iov_set_buffer(osm_iov_t* iov, int32_t index, void* ptr, size_t length) {
  if (!iov || index < 0 || index >= iov->count) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  iov->entries[index].iov_base = ptr;
  iov->entries[index].iov_len = length;
}
