#include "w32_random.h"

#include <cerrno>
#include <sys/random.h>

#include "compat/sync/kestov_thread_annotations.h"
#include "w32_error.h"

namespace w32 {

static kestov::Mutex g_source_lock;
// Empty means getrandom.
static std::function<bool(void*, size_t)> g_source KESTOV_GUARDED_BY(g_source_lock);

bool RtlGenRandom(void* buffer, size_t size) {
  {
    kestov::MutexLock guard(g_source_lock);
    if (g_source) return g_source(buffer, size);
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SetRandomSourceForTesting(std::function<bool(void*, size_t)> source) {
  kestov::MutexLock guard(g_source_lock);
  g_source = std::move(source);
}

}  // namespace w32
