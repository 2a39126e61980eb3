#include "signalling/qrn_sess_tap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/osm_sockaddr.h"
#include "runtime/tests/osm_test_log.h"

namespace {

std::vector<uint8_t> Pack(qrn_msg_t* m) {
  std::vector<uint8_t> buf(4096);
  buf.resize(qrn_msg_pack(m, buf.data(), buf.size()));
  return buf;
}

int LoopbackUdp(sockaddr_in* bound) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof *bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
  return fd;
}

// One datagram within a second, or an empty buffer.
std::vector<uint8_t> Receive(int fd, sockaddr_in* from) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return {};
  std::vector<uint8_t> buf(4096);
  socklen_t len = sizeof *from;
  ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(from), &len);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

qrn_msg_t* TapResponse(uint32_t id, bool nok, qrn_addr_t* addr) {
  qrn_scmsg_tap_rsp_t* rsp = qrn_scmsg_tap_rsp_create();
  qrn_msg_t* m = qrn_scmsg_tap_rsp_get_msg(rsp);
  qrn_msg_set_msg_id(m, id);
  qrn_scmsg_tap_rsp_set_result(rsp, nok ? 1 : 0);
  if (addr != nullptr) qrn_scmsg_tap_rsp_set_public_addr(rsp, addr);
  qrn_msg_retain(m);
  qrn_scmsg_tap_rsp_release(rsp);
  return m;
}

}  // namespace

// A TAP request over loopback is answered with the address it came from:
// 127.0.0.1 and the client's source port, with the request's ts echoed.
TEST(QrnSessTap, ServerAnswersWithTheSourceAddress) {
  sockaddr_in srv_addr{}, cli_addr{};
  int srv = LoopbackUdp(&srv_addr);
  int cli = LoopbackUdp(&cli_addr);
  ASSERT_GE(srv, 0);
  ASSERT_GE(cli, 0);

  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  qrn_msg_set_msg_id(qrn_scmsg_tap_req_get_msg(req), QRN_MSGID_SC_TAP_REQ);
  qrn_scmsg_tap_req_set_ts_now(req);
  int64_t ts = qrn_scmsg_tap_req_get_ts(req);
  std::vector<uint8_t> out = Pack(qrn_scmsg_tap_req_get_msg(req));
  ASSERT_EQ(sendto(cli, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&srv_addr), sizeof srv_addr),
            static_cast<ssize_t>(out.size()));

  // Server: read the request and answer it with its source address.
  sockaddr_in from{};
  std::vector<uint8_t> in = Receive(srv, &from);
  ASSERT_FALSE(in.empty());
  qrn_msg_t* got = qrn_msg_create_from_packed(in.data(), in.size());
  ASSERT_NE(got, nullptr);
  osm_sockaddr_t sa{};
  memcpy(&sa.addr.sin, &from, sizeof from);
  sa.len = sizeof from;
  qrn_addr_t* remote = qrn_addr_create_from_sockaddr(&sa);
  ASSERT_NE(remote, nullptr);
  qrn_scmsg_tap_rsp_t* rsp = qrn_sess_tap_make_rsp(got, remote);
  ASSERT_NE(rsp, nullptr);
  qrn_msg_set_msg_id(qrn_scmsg_tap_rsp_get_msg(rsp), QRN_MSGID_SC_TAP_FRSP);
  std::vector<uint8_t> answer = Pack(qrn_scmsg_tap_rsp_get_msg(rsp));
  ASSERT_EQ(sendto(srv, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from),
            static_cast<ssize_t>(answer.size()));

  // Client: the answer names 127.0.0.1 and its own port.
  sockaddr_in back{};
  std::vector<uint8_t> reply = Receive(cli, &back);
  ASSERT_FALSE(reply.empty());
  qrn_msg_t* rm = qrn_msg_create_from_packed(reply.data(), reply.size());
  ASSERT_NE(rm, nullptr);
  qrn_addr_t* pub = nullptr;
  EXPECT_EQ(qrn_sess_tap_read_result(rm, &pub), 0u);
  ASSERT_NE(pub, nullptr);
  EXPECT_STREQ(qrn_addr_get_address(pub), "127.0.0.1");
  const osm_sockaddr_t* pub_sa = qrn_addr_get_sockaddr(pub);
  ASSERT_NE(pub_sa, nullptr);
  EXPECT_EQ(pub_sa->addr.sin.sin_port, cli_addr.sin_port);
  qrn_scmsg_tap_rsp_t* echoed = qrn_scmsg_tap_rsp_create_from_msg(rm);
  ASSERT_NE(echoed, nullptr);
  EXPECT_EQ(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->ts, ts);
  EXPECT_FALSE(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->has_rel_code);
  EXPECT_EQ(qrn_msg_get_msg(rm)->sc_msg->tap_rsp->rel_phrase, nullptr);

  qrn_scmsg_tap_rsp_release(echoed);
  qrn_addr_release(pub);
  qrn_msg_release(rm);
  qrn_scmsg_tap_rsp_release(rsp);
  qrn_addr_release(remote);
  qrn_msg_release(got);
  qrn_scmsg_tap_req_release(req);
  close(cli);
  close(srv);
}

TEST(QrnSessTap, RequestWithoutTsIsAnsweredWithoutTs) {
  qrn_scmsg_tap_req_t* req = qrn_scmsg_tap_req_create();
  qrn_msg_set_msg_id(qrn_scmsg_tap_req_get_msg(req), QRN_MSGID_SC_TAP_REQ);
  qrn_scmsg_tap_rsp_t* rsp = qrn_sess_tap_make_rsp(qrn_scmsg_tap_req_get_msg(req), nullptr);
  ASSERT_NE(rsp, nullptr);
  MsgScTapRsp* b = qrn_msg_get_msg(qrn_scmsg_tap_rsp_get_msg(rsp))->sc_msg->tap_rsp;
  EXPECT_FALSE(b->has_ts);
  EXPECT_TRUE(b->has_result);
  EXPECT_EQ(b->result, QUARN_RESULT__OK);
  qrn_scmsg_tap_rsp_release(rsp);
  qrn_scmsg_tap_req_release(req);
}

TEST(QrnSessTap, ReadingAnswers) {
  LogCapture log;
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.10", 5000);
  ASSERT_NE(a, nullptr);
  struct Case {
    const char* what;
    qrn_msg_t* msg;
    uint32_t result;
    bool has_addr;
  };
  qrn_msg_t* nok = TapResponse(QRN_MSGID_SC_TAP_FRSP, true, a);
  qrn_msg_t* bare = TapResponse(QRN_MSGID_SC_TAP_FRSP, false, nullptr);
  qrn_msg_t* wrong = TapResponse(QRN_MSGID_SC_KEEPALIVE_FRSP, false, a);  // not a TAP answer
  const Case cases[] = {
      {"NOK with an address", nok, 1, true},
      {"OK without an address", bare, 0, false},
      {"unreadable", wrong, 1, false},
      {"no answer", nullptr, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qrn_addr_t* pub = a;  // must be overwritten, never left as it was
    EXPECT_EQ(qrn_sess_tap_read_result(c.msg, &pub), c.result);
    ASSERT_NE(pub, a);
    EXPECT_EQ(pub != nullptr, c.has_addr);
    if (pub != nullptr) {
      EXPECT_STREQ(qrn_addr_get_address(pub), "192.0.2.10");
      qrn_addr_release(pub);
    }
  }
  qrn_msg_release(nok);
  qrn_msg_release(bare);
  qrn_msg_release(wrong);
  qrn_addr_release(a);
}
