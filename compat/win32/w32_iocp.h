// An I/O completion port for sockets, built on epoll.
//
// The contract is the completion model: a caller starts a receive-from or a
// connect with an Overlapped record of its own; the operation either fails at
// once, or completes later, and every completion (success, failure or
// cancellation) comes back exactly once as a packet from Get() carrying the
// caller's record, the bytes transferred and a status. Receives are performed
// on readiness by the thread that waits in Get(); a receive that finds data at
// once completes at once, and its packet is still delivered through Get()
// unless the descriptor skips the port on success.
//
// Statuses are errno values of this platform: 0 for success, kStatusAborted
// (ECANCELED) for an operation ended by Cancel() or Close().
//
// At most one receive and one connect may be pending per socket. The entries
// of a receive's vector are copied when it is started; the buffers they point
// at must stay valid until its packet has been taken. Any thread may call any
// function; Get() is normally called by one loop thread.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>

namespace w32 {

// The record that identifies one operation; callers put it first in their own
// per-operation record and find that record again from the packet.
struct Overlapped {
  uintptr_t internal = 0;  // the port's own use
};

enum class IoResult {
  kFailed,     // failed at once: no packet will come; *err holds the errno value
  kCompleted,  // done at once: its packet is queued
  kPending,    // started: its packet comes on completion
};

inline constexpr int kStatusAborted = 125;  // ECANCELED, checked in the .cpp

struct CompletionPacket {
  uint32_t bytes = 0;
  uintptr_t key = 0;
  Overlapped* overlapped = nullptr;  // null for a failed wait
  int status = 0;                    // 0 or an errno value
};

class CompletionPort {
 public:
  // Null on failure with *err (when given) set.
  static std::unique_ptr<CompletionPort> Create(int* err);
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // Links a descriptor to the port with a completion key. Descriptors that
  // cannot be polled (regular files) are accepted; operations on them fail.
  bool Associate(int fd, uintptr_t key, int* err);

  // With skip on, an operation of the descriptor that completes at once
  // queues no packet: its caller takes the result from the call itself (the
  // platform's "skip completion port on success" mode).
  bool SetSkipOnSuccess(int fd, bool skip, int* err);

  // Starts an overlapped receive-from into the vector; `from` and `fromlen`
  // (both or neither) receive the source address on completion. For
  // kCompleted in skip mode, *done (when given) holds the record, the bytes
  // and the status; it is left untouched when a packet was queued.
  IoResult RecvFrom(int fd, const struct iovec* iov, int iovcnt, struct sockaddr* from, socklen_t* fromlen,
                    Overlapped* ov, int* err, CompletionPacket* done = nullptr);
  // Starts a non-blocking connect; the socket keeps its blocking mode. The
  // packet's status is the connect's outcome; *done as for RecvFrom.
  IoResult Connect(int fd, const struct sockaddr* to, socklen_t tolen, Overlapped* ov, int* err,
                   CompletionPacket* done = nullptr);

  // Ends every pending operation of the descriptor with kStatusAborted.
  // Nothing pending is not a failure. False for a descriptor never associated.
  bool Cancel(int fd, int* err);
  // Cancels like Cancel(), forgets the descriptor and closes it; the only safe
  // way to close an associated descriptor.
  bool Close(int fd, int* err);

  // Queues a packet of the caller's own.
  bool Post(const CompletionPacket& packet);

  // Takes the next packet, waiting up to timeout_ms (negative: no limit).
  // False on time-out. A failed wait gives true with a packet that has no
  // record and the errno value as status.
  bool Get(CompletionPacket* out, int timeout_ms);

 private:
  struct State;
  explicit CompletionPort(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace w32
