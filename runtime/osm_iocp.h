// The process-wide I/O completion port and its run loop.
//
// Sockets (and files opened with a completion queue) are associated with one
// port, created on first use. Its loop runs forever on the work queue
// "iocp-setup" (zone "iocp-zone"): every completed operation's record is
// posted to the record's completion queue, where its handler runs; aborted
// operations (status OSM_IOCP_STATUS_ABORTED) run their handler at once on
// the loop's thread, as they only drop references.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>

#include "runtime/osm_file.h"
#include "w32_iocp.h"

struct osm_workqueue;
struct osm_sock;

// The record whose address travels through the port; the platform record
// comes first so the loop finds the whole record from a packet.
typedef struct osm_sock_ovl {
  w32::Overlapped ov;
  uint32_t bytes;                      // bytes transferred
  int32_t status;                      // 0, an errno value, or OSM_IOCP_STATUS_ABORTED
  struct osm_workqueue* queue;         // where the handler runs
  void (*handler)(void* record);       // called with this record
  struct osm_sock* sock;
} osm_sock_ovl_t;

enum : int32_t { OSM_IOCP_STATUS_ABORTED = w32::kStatusAborted };

// Creates the port and starts its loop; runs once per process (later calls
// do nothing).
void osm_iocp_setup(void);
// Sets the port up on first use, then associates the descriptor (completion
// key 0). A negative descriptor is an assertion and false; failure: kind 1
// and the platform's code.
bool osm_iocp_associate(int handle, osm_sys_err_t* err);
// The loop: waits for completion packets forever. `port` is the port.
void osm_iocp_runloop(void* port);

// The port itself, for the socket layer that starts operations on it; sets
// it up on first use. Null only when the port could not be created.
w32::CompletionPort* osm_iocp_get_port(void);
// Closes an associated descriptor: its pending operations end aborted and the
// port forgets it. Descriptors that were never associated are just closed.
bool osm_iocp_close_handle(int handle, osm_sys_err_t* err);
