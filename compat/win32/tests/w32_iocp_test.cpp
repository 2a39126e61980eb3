#include "w32_iocp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using w32::CompletionPacket;
using w32::CompletionPort;
using w32::IoResult;
using w32::Overlapped;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int udp_bound(sockaddr_in* out) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(*out);
  getsockname(fd, reinterpret_cast<sockaddr*>(out), &len);
  return fd;
}

void send_to(int fd, const sockaddr_in& to, const std::string& data) {
  ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(data.size()));
}

// A UDP socket associated with a port, a peer to send from, and one
// receive's buffers.
class IocpUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = 0;
    port_ = CompletionPort::Create(&err);
    ASSERT_TRUE(port_) << err;
    fd_ = udp_bound(&addr_);
    peer_ = udp_bound(&peer_addr_);
    ASSERT_TRUE(port_->Associate(fd_, 7, &err)) << err;
    iov_ = {buf_, sizeof(buf_)};
  }
  void TearDown() override {
    if (fd_ >= 0) port_->Close(fd_, nullptr);
    close(peer_);
  }
  IoResult PostRecv(Overlapped* ov, int* err) {
    fromlen_ = sizeof(from_);
    return port_->RecvFrom(fd_, &iov_, 1, reinterpret_cast<sockaddr*>(&from_), &fromlen_, ov, err);
  }

  std::unique_ptr<CompletionPort> port_;
  int fd_ = -1, peer_ = -1;
  sockaddr_in addr_{}, peer_addr_{}, from_{};
  socklen_t fromlen_ = 0;
  char buf_[64];
  iovec iov_{};
};

TEST_F(IocpUdp, PendingReceiveCompletesOnReadiness) {
  Overlapped ov;
  int err = 0;
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kPending);
  CompletionPacket p;
  EXPECT_FALSE(port_->Get(&p, 20));  // nothing yet

  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send_to(peer_, addr_, "hello");
  });
  ASSERT_TRUE(port_->Get(&p, 5000));
  sender.join();
  EXPECT_EQ(p.overlapped, &ov);
  EXPECT_EQ(p.key, 7u);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.bytes, 5u);
  EXPECT_EQ(std::string(buf_, 5), "hello");
  EXPECT_EQ(fromlen_, sizeof(sockaddr_in));
  EXPECT_EQ(from_.sin_port, peer_addr_.sin_port);
}

TEST_F(IocpUdp, DataAlreadyThereCompletesAtOnceThroughThePort) {
  send_to(peer_, addr_, "ready");
  usleep(10000);
  Overlapped ov;
  int err = 0;
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kCompleted);
  CompletionPacket p;
  ASSERT_TRUE(port_->Get(&p, 1000));
  EXPECT_EQ(p.overlapped, &ov);
  EXPECT_EQ(p.bytes, 5u);
  EXPECT_FALSE(port_->Get(&p, 10));  // exactly one packet
}

TEST_F(IocpUdp, SkipModeLeavesImmediateCompletionsToTheCaller) {
  int err = 0;
  ASSERT_TRUE(port_->SetSkipOnSuccess(fd_, true, &err));
  send_to(peer_, addr_, "now");
  usleep(10000);
  Overlapped ov;
  CompletionPacket done;
  fromlen_ = sizeof(from_);
  ASSERT_EQ(port_->RecvFrom(fd_, &iov_, 1, reinterpret_cast<sockaddr*>(&from_), &fromlen_, &ov, &err, &done),
            IoResult::kCompleted);
  EXPECT_EQ(done.overlapped, &ov);
  EXPECT_EQ(done.bytes, 3u);
  EXPECT_EQ(done.status, 0);
  CompletionPacket p;
  EXPECT_FALSE(port_->Get(&p, 20));  // nothing through the port
  // A receive that has to wait still completes through the port.
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kPending);
  send_to(peer_, addr_, "later");
  ASSERT_TRUE(port_->Get(&p, 5000));
  EXPECT_EQ(p.bytes, 5u);
  EXPECT_FALSE(port_->SetSkipOnSuccess(peer_, true, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(IocpUdp, OneReceiveAtATime) {
  Overlapped a, b;
  int err = 0;
  ASSERT_EQ(PostRecv(&a, &err), IoResult::kPending);
  EXPECT_EQ(PostRecv(&b, &err), IoResult::kFailed);
  EXPECT_EQ(err, EALREADY);
  send_to(peer_, addr_, "x");
  CompletionPacket p;
  ASSERT_TRUE(port_->Get(&p, 5000));
  EXPECT_EQ(p.overlapped, &a);
}

TEST_F(IocpUdp, CancelAndCloseAbortPendingReceives) {
  Overlapped ov;
  int err = 0;
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kPending);
  ASSERT_TRUE(port_->Cancel(fd_, &err));
  CompletionPacket p;
  ASSERT_TRUE(port_->Get(&p, 1000));
  EXPECT_EQ(p.overlapped, &ov);
  EXPECT_EQ(p.status, w32::kStatusAborted);
  EXPECT_EQ(p.status, ECANCELED);
  EXPECT_EQ(p.bytes, 0u);
  // Data that arrives after the cancel goes nowhere.
  send_to(peer_, addr_, "late");
  EXPECT_FALSE(port_->Get(&p, 30));
  EXPECT_TRUE(port_->Cancel(fd_, &err));  // nothing pending is no failure

  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kCompleted);  // "late" is still queued
  ASSERT_TRUE(port_->Get(&p, 1000));
  EXPECT_EQ(p.bytes, 4u);
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kPending);
  ASSERT_TRUE(port_->Close(fd_, &err));
  ASSERT_TRUE(port_->Get(&p, 1000));
  EXPECT_EQ(p.status, ECANCELED);
  EXPECT_FALSE(port_->Cancel(fd_, &err));  // forgotten
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(fcntl(fd_, F_GETFD), -1);  // closed
  fd_ = -1;
}

TEST_F(IocpUdp, DatagramLargerThanTheBufferIsCut) {
  send_to(peer_, addr_, std::string(100, 'z'));
  Overlapped ov;
  int err = 0;
  ASSERT_EQ(PostRecv(&ov, &err), IoResult::kCompleted);
  CompletionPacket p;
  ASSERT_TRUE(port_->Get(&p, 1000));
  EXPECT_EQ(p.bytes, sizeof(buf_));
  EXPECT_EQ(p.status, EMSGSIZE);
}

TEST_F(IocpUdp, ArgumentFaults) {
  Overlapped ov;
  int err = 0;
  EXPECT_EQ(port_->RecvFrom(fd_, &iov_, 0, nullptr, nullptr, &ov, &err), IoResult::kFailed);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(port_->RecvFrom(fd_, &iov_, 1, reinterpret_cast<sockaddr*>(&from_), nullptr, &ov, &err),
            IoResult::kFailed);
  EXPECT_EQ(err, EFAULT);
  EXPECT_EQ(port_->RecvFrom(peer_, &iov_, 1, nullptr, nullptr, &ov, &err), IoResult::kFailed);  // not associated
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(port_->Associate(fd_, 0, &err));  // twice
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(port_->Associate(-1, 0, &err));
  EXPECT_EQ(err, EBADF);
}

TEST_F(IocpUdp, PostedPacketsWakeAWaiter) {
  CompletionPacket got;
  std::thread waiter([&] { ASSERT_TRUE(port_->Get(&got, 5000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Overlapped ov;
  port_->Post(CompletionPacket{3, 9, &ov, 0});
  waiter.join();
  EXPECT_EQ(got.overlapped, &ov);
  EXPECT_EQ(got.bytes, 3u);
  EXPECT_EQ(got.key, 9u);
}

TEST(IocpTcp, ConnectReceiveAndEndOfStream) {
  int err = 0;
  auto port = CompletionPort::Create(&err);
  ASSERT_TRUE(port);
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(lst, 4), 0);
  socklen_t len = sizeof(a);
  getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(port->Associate(fd, 0, &err));
  Overlapped conn;
  IoResult r = port->Connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a), &conn, &err);
  ASSERT_NE(r, IoResult::kFailed) << err;
  CompletionPacket p;
  ASSERT_TRUE(port->Get(&p, 5000));
  EXPECT_EQ(p.overlapped, &conn);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking mode kept

  int srv = accept(lst, nullptr, nullptr);
  ASSERT_GE(srv, 0);
  char buf[16];
  iovec iov{buf, sizeof(buf)};
  Overlapped rx;
  ASSERT_EQ(port->RecvFrom(fd, &iov, 1, nullptr, nullptr, &rx, &err), IoResult::kPending);
  ASSERT_EQ(write(srv, "abc", 3), 3);
  ASSERT_TRUE(port->Get(&p, 5000));
  EXPECT_EQ(p.bytes, 3u);
  ASSERT_EQ(port->RecvFrom(fd, &iov, 1, nullptr, nullptr, &rx, &err), IoResult::kPending);
  close(srv);
  ASSERT_TRUE(port->Get(&p, 5000));
  EXPECT_EQ(p.overlapped, &rx);
  EXPECT_EQ(p.bytes, 0u);  // end of stream
  EXPECT_EQ(p.status, 0);
  port->Close(fd, nullptr);

  // Nobody listens any more: the connect fails, at once or through a packet.
  close(lst);
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(port->Associate(fd, 0, &err));
  r = port->Connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a), &conn, &err);
  if (r == IoResult::kFailed) {
    EXPECT_EQ(err, ECONNREFUSED);
  } else {
    ASSERT_TRUE(port->Get(&p, 5000));
    EXPECT_EQ(p.status, ECONNREFUSED);
  }
  port->Close(fd, nullptr);
}

TEST(IocpFile, RegularFilesAssociateButTakeNoSocketOperations) {
  int err = 0;
  auto port = CompletionPort::Create(&err);
  char path[] = "/tmp/w32iocpXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_TRUE(port->Associate(fd, 0, &err)) << err;
  char buf[4];
  iovec iov{buf, sizeof(buf)};
  Overlapped ov;
  EXPECT_EQ(port->RecvFrom(fd, &iov, 1, nullptr, nullptr, &ov, &err), IoResult::kFailed);
  EXPECT_EQ(err, ENOTSOCK);
  EXPECT_TRUE(port->Close(fd, &err));
}

}  // namespace
