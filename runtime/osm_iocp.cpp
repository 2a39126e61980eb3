#include "runtime/osm_iocp.h"

#include <dispatch/kdispatch_inline.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

namespace {

osm_once_t g_setup_once;
// Written once under g_setup_once; never destroyed (the loop runs for the
// rest of the process).
std::atomic<w32::CompletionPort*> g_port{nullptr};

void setup_once(void*) {
  int code = 0;
  std::unique_ptr<w32::CompletionPort> port = w32::CompletionPort::Create(&code);
  if (!port) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_zone_t* zone = osm_zone_create("iocp-zone");
  osm_workqueue_t* queue = osm_workqueue_create(zone, "iocp-setup", OSM_WQ_PRIO_DEFAULT);
  if (!queue) {
    OSM_LOG_ASSERT_EMPTY();
    osm_obj_release_default(zone);
    return;
  }
  w32::CompletionPort* p = port.release();
  g_port.store(p, std::memory_order_release);
  osm_workqueue_async(queue, osm_iocp_runloop, p);
  // The loop's task keeps the queue alive, and the queue its zone.
  osm_workqueue_release(queue);
  osm_obj_release_default(zone);
}

void ensure_setup() { osm_once(&g_setup_once, setup_once, nullptr); }

}  // namespace

bool osm_iocp_associate(int handle, osm_sys_err_t* err) {
  if (handle < 0) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  w32::CompletionPort* port = osm_iocp_get_port();
  if (!port) {
    if (err) *err = {OSM_SYS_ERR_SYSTEM, ENOMEM};
    return false;
  }
  int code = 0;
  if (!port->Associate(handle, 0, &code)) {
    if (err) *err = {OSM_SYS_ERR_SYSTEM, code};
    return false;
  }
  return true;
}

bool osm_iocp_close_handle(int handle, osm_sys_err_t* err) {
  if (handle < 0) return true;
  int code = 0;
  bool ok;
  if (w32::CompletionPort* port = g_port.load(std::memory_order_acquire)) {
    ok = port->Close(handle, &code);
  } else {
    ok = close(handle) == 0 || errno == EINTR;
    code = errno;
  }
  if (!ok && err) *err = {OSM_SYS_ERR_SYSTEM, code};
  return ok;
}

w32::CompletionPort* osm_iocp_get_port(void) {
  ensure_setup();
  return g_port.load(std::memory_order_acquire);
}

void osm_iocp_runloop(void* port) {
  auto* p = static_cast<w32::CompletionPort*>(port);
  for (;;) {
    w32::CompletionPacket pkt;
    if (!p->Get(&pkt, -1)) continue;
    if (pkt.overlapped) {
      auto* rec = reinterpret_cast<osm_sock_ovl_t*>(pkt.overlapped);
      rec->bytes = pkt.bytes;
      rec->status = pkt.status;
      if (pkt.status == OSM_IOCP_STATUS_ABORTED) {
        rec->handler(rec);
      } else {
        // On the socket's queue: here and now when that queue is idle (no
        // second thread woken for the completion), else behind its work.
        kdispatch_async_or_run_f(osm_workqueue_get_dq(rec->queue), rec, rec->handler);
      }
    } else if (pkt.status != 0) {
      fprintf(stderr, "%s: GetQueuedCompletionStatus error=%lu\n", "osm_iocp_runloop",
              static_cast<unsigned long>(pkt.status));
    }
  }
}

void osm_iocp_setup(void) { ensure_setup(); }
