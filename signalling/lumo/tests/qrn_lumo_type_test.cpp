/*
 * Calls the connection record, the address filter and the message printers directly, without a
 * queue or a network. The record tests share a zone that supplies the memory for the candidate
 * list and the bridge. The filter is checked twice, first against a table of chosen cases and then
 * against a model that runs as a script and prints one case per line. The print tests start from a
 * text that already holds ">", which shows that the printers append and do not overwrite.
 * Refusals, skipped duplicates and failed allocations are read from the captured log.
 */
#include "signalling/lumo/qrn_lumo_type.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/lumo/tests/qrn_lumo_test_util.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

class LumoConnInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("lumo-type-test");
    ASSERT_NE(zone_, nullptr);
    qrn_lumo_conn_info_init(&info_);
  }
  void TearDown() override {
    // The record's blocks come from the zone, so they have to be given back before the zone is
    // released.
    qrn_lumo_conn_info_clear(&info_);
    osm_obj_release_default(zone_);
  }
  LogCapture log_;
  osm_zone_t* zone_ = nullptr;
  qrn_lumo_conn_info_t info_{};
};

TEST_F(LumoConnInfo, SameSocketAddressIsKeptOnceWhateverTypeAndTransport) {
  const qrn_lumo_addr_t local = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4000);
  // Same address and port as `local`, but another type and TCP. Neither difference makes it a new
  // candidate, and the entry that came first keeps its type.
  const qrn_lumo_addr_t pub = Addr(QRN_LUMO_ADDR_PUBLIC, "10.0.0.5", 4000, 1);
  const qrn_lumo_addr_t other_port = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4001);
  qrn_lumo_conn_info_add_cand(&info_, &local, zone_);
  qrn_lumo_conn_info_add_cand(&info_, &pub, zone_);
  ASSERT_EQ(info_.count, 1u);
  EXPECT_EQ(info_.cands[0]->type, QRN_LUMO_ADDR_LOCAL);
  EXPECT_TRUE(log_.Has("QLMO_TYPE", "Skipped duplicated canidate, src=10.0.0.5:4000, dst=10.0.0.5:4000"));
  qrn_lumo_conn_info_add_cand(&info_, &other_port, zone_);
  ASSERT_EQ(info_.count, 2u);
  // Ports are stored in network byte order, so the value is converted before it is compared with
  // 4001.
  EXPECT_EQ(ntohs(info_.cands[1]->addr.addr.sin.sin_port), 4001);
  // Copies: the caller's record may change afterwards.
  EXPECT_NE(info_.cands[0], &local);
}

TEST_F(LumoConnInfo, IPv6DuplicatesComparePortAndAddressBytes) {
  qrn_lumo_addr_t a = Addr(QRN_LUMO_ADDR_PUBLIC, "2001:db8::1", 5000);
  qrn_lumo_addr_t b = a;
  b.addr.addr.sin6.sin6_flowinfo = 7;  // not part of the identity
  qrn_lumo_addr_t c = Addr(QRN_LUMO_ADDR_PUBLIC, "2001:db8::2", 5000);
  for (const qrn_lumo_addr_t* cand : {&a, &b, &c}) qrn_lumo_conn_info_add_cand(&info_, cand, zone_);
  // `a` and `b` count as one and `c` differs in the last address byte, which makes two entries out
  // of three.
  EXPECT_EQ(info_.count, 2u);
  EXPECT_TRUE(log_.Has("QLMO_TYPE", "Skipped duplicated canidate, src=[2001:db8::1]:5000, dst=[2001:db8::1]:5000"));
}

TEST_F(LumoConnInfo, CopyDropsDuplicatesAndCopiesTheBridge) {
  // A source list built by hand may hold a duplicate; copy goes through add.
  qrn_lumo_addr_t c0 = Addr(QRN_LUMO_ADDR_LOCAL, "192.168.1.10", 4000);
  qrn_lumo_addr_t c1 = Addr(QRN_LUMO_ADDR_PUBLIC, "203.0.113.1", 4000);
  // Repeats the socket address of c0 under another type, so the copy holds two of the three
  // entries, c0 and c1, in their source order.
  qrn_lumo_addr_t c2 = Addr(QRN_LUMO_ADDR_PEER, "192.168.1.10", 4000);
  qrn_lumo_addr_t* list[] = {&c0, &c1, &c2};
  qrn_lumo_bridge_info_t bridge{Addr(0, "198.51.100.1", 3478), 99};
  qrn_lumo_conn_info_t src{&bridge, list, 3};

  // Put into the destination beforehand to show that a copy replaces the old content. If it
  // merged, the count would be 3.
  const qrn_lumo_addr_t stale = Addr(QRN_LUMO_ADDR_LOCAL, "10.9.9.9", 1);
  qrn_lumo_conn_info_add_cand(&info_, &stale, zone_);
  qrn_lumo_conn_info_copy(&src, &info_, zone_);
  ASSERT_EQ(info_.count, 2u);
  EXPECT_TRUE(osm_sockaddr_is_same(&info_.cands[0]->addr, &c0.addr));
  EXPECT_TRUE(osm_sockaddr_is_same(&info_.cands[1]->addr, &c1.addr));
  ASSERT_NE(info_.bridge, nullptr);
  // The copy has a bridge block of its own, so it does not depend on the lifetime of the source,
  // which here lives on the stack.
  EXPECT_NE(info_.bridge, &bridge);
  EXPECT_EQ(info_.bridge->chan_id, 99u);
  EXPECT_TRUE(osm_sockaddr_is_same(&info_.bridge->addr.addr, &bridge.addr.addr));
}

TEST_F(LumoConnInfo, SetBridgeAllocatesOnceAndCopies) {
  // A null bridge is a valid request for an empty one: the block is allocated and its channel id
  // reads 0.
  qrn_lumo_conn_info_set_bridge(&info_, nullptr, zone_);
  ASSERT_NE(info_.bridge, nullptr);
  EXPECT_EQ(info_.bridge->chan_id, 0u);
  // The address is remembered to show that the second call fills the existing block and does not
  // replace it.
  qrn_lumo_bridge_info_t* block = info_.bridge;
  qrn_lumo_bridge_info_t bridge{Addr(0, "198.51.100.1", 3478), 5};
  qrn_lumo_conn_info_set_bridge(&info_, &bridge, zone_);
  EXPECT_EQ(info_.bridge, block);
  EXPECT_EQ(info_.bridge->chan_id, 5u);
}

TEST_F(LumoConnInfo, ClearLeavesTheRecordAsAfterInit) {
  const qrn_lumo_addr_t a = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4000);
  qrn_lumo_conn_info_add_cand(&info_, &a, zone_);
  qrn_lumo_conn_info_set_bridge(&info_, nullptr, zone_);
  qrn_lumo_conn_info_clear(&info_);
  EXPECT_EQ(info_.bridge, nullptr);
  EXPECT_EQ(info_.cands, nullptr);
  EXPECT_EQ(info_.count, 0u);
  // The cleared record takes a new candidate without another init.
  qrn_lumo_conn_info_add_cand(&info_, &a, zone_);
  EXPECT_EQ(info_.count, 1u);
}

TEST_F(LumoConnInfo, ArrayThatCannotGrowKeepsTheList) {
  const qrn_lumo_addr_t a = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.5", 4000);
  // A different address from `a`, so the second add gets past the duplicate check and really has
  // to grow the array.
  const qrn_lumo_addr_t b = Addr(QRN_LUMO_ADDR_LOCAL, "10.0.0.6", 4000);
  qrn_lumo_conn_info_add_cand(&info_, &a, zone_);
  // A second holder of the array block: the runtime never moves a shared block.
  ASSERT_TRUE(osm_mem_retain(info_.cands));
  // Needed twice: to check that the array did not move, and to give back the extra hold at the
  // end.
  qrn_lumo_addr_t** before = info_.cands;
  qrn_lumo_conn_info_add_cand(&info_, &b, zone_);
  EXPECT_EQ(info_.count, 1u);
  EXPECT_EQ(info_.cands, before);
  EXPECT_TRUE(osm_sockaddr_is_same(&info_.cands[0]->addr, &a.addr));
  EXPECT_TRUE(log_.Has("QLMO_TYPE", "cands alloc failed"));
  // Balances the retain above, so that the clear in TearDown drops the last hold on the array.
  osm_mem_release(before);
}

TEST(LumoFilter, CasesOfTheRangesAndSubnets) {
  struct Case {
    const char* local;
    // As the rows show, 0x01, 0x02 and 0x04 refuse addresses in 10.x, 172.31.x and 192.168.x, and
    // 0x08 refuses the fd00 and fe80 ones. The subnet bits need a mask and a peer: 0x20 refuses a
    // peer in the same subnet, 0x10 one in a different subnet. Policy 0 lets the address through.
    uint32_t policy;
    const char* mask;  // null: none
    const char* peer;  // null: none
    bool allowed;
  };
  const Case cases[] = {
      {"10.1.2.3", 0x01, nullptr, nullptr, false},
      {"11.1.2.3", 0x01, nullptr, nullptr, true},
      {"172.31.0.1", 0x02, nullptr, nullptr, false},
      {"172.32.0.1", 0x02, nullptr, nullptr, true},
      {"192.168.1.1", 0x04, nullptr, nullptr, false},
      {"192.169.1.1", 0x04, nullptr, nullptr, true},
      {"fd00::1", 0x08, nullptr, nullptr, false},
      {"fe80::1", 0x08, nullptr, nullptr, false},
      {"2001:db8::1", 0x08, nullptr, nullptr, true},
      {"192.168.1.10", 0x20, "255.255.255.0", "192.168.1.20", false},
      {"192.168.1.10", 0x10, "255.255.255.0", "192.168.1.20", true},
      {"192.168.1.10", 0x10, "255.255.255.0", "192.168.2.20", false},
      {"10.1.2.3", 0x00, nullptr, nullptr, true},
      {"8.8.8.8", 0xFF, nullptr, nullptr, false},
      {"2001:db8::1", 0xFF, nullptr, nullptr, false},
      // Without netmask the subnet bits do not apply.
      {"192.168.1.10", 0x30, nullptr, "192.168.2.20", true},
      {"192.168.1.10", 0x10, nullptr, "10.0.0.1", true},
      // The peer passes the range test too.
      {"8.8.8.8", 0x01, nullptr, "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    // A row without a mask or peer leaves the address zeroed, and the call below then passes null.
    // The filter has to see it as absent, not as an address made of zeros.
    osm_sockaddr_t local = Sa(c.local), mask{}, peer{};
    if (c.mask) mask = Sa(c.mask);
    if (c.peer) peer = Sa(c.peer);
    EXPECT_EQ(qrn_lumo_private_ip_filter(&local, c.policy, c.mask ? &mask : nullptr, c.peer ? &peer : nullptr),
              c.allowed)
        << c.local << " policy " << c.policy << " mask " << (c.mask ? c.mask : "-") << " peer "
        << (c.peer ? c.peer : "-");
  }
}

TEST(LumoFilter, OtherFamiliesAndMissingLocalAddress) {
  LogCapture log;
  osm_sockaddr_t unix_like{};
  // A family that is neither IPv4 nor IPv6 cannot be matched to a range. It is refused as soon as
  // a policy bit is set and passes only under policy 0.
  unix_like.addr.sa.sa_family = AF_UNIX;
  EXPECT_FALSE(qrn_lumo_private_ip_filter(&unix_like, 0x01, nullptr, nullptr));
  EXPECT_TRUE(qrn_lumo_private_ip_filter(&unix_like, 0, nullptr, nullptr));
  osm_sockaddr_t local = Sa("8.8.8.8");
  // The same goes for the peer: its unknown family is enough to refuse a public local address.
  EXPECT_FALSE(qrn_lumo_private_ip_filter(&local, 0x01, nullptr, &unix_like));
  // A missing local address is refused even under policy 0, and it is logged as an assertion.
  EXPECT_FALSE(qrn_lumo_private_ip_filter(nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(log, "qrn_lumo_private_ip_filter", "addr is null"));
}

// The filter against a model written on Python's ipaddress module.
TEST(LumoFilter, AgreesWithTheIpaddressModel) {
  ToolResult r = RunTool(std::string(QRN_LUMO_PYTHON) + " " + QRN_LUMO_TEST_DIR + "/lumo_filter_model.py", "");
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.output);
  std::string local, mask, peer;
  uint32_t policy = 0;
  int want = 0, count = 0, wrong = 0;
  // A case has five fields separated by white space, with "-" for no mask or no peer. The loop
  // ends at the end of the output, but also at the first field that does not parse.
  while (in >> local >> policy >> mask >> peer >> want) {
    osm_sockaddr_t l = Sa(local), m{}, p{};
    if (mask != "-") m = Sa(mask);
    if (peer != "-") p = Sa(peer);
    bool got = qrn_lumo_private_ip_filter(&l, policy, mask != "-" ? &m : nullptr, peer != "-" ? &p : nullptr);
    // The counter goes up only on a mismatch, since && stops before it otherwise. All mismatches
    // are counted, but only the first ten are printed.
    if (got != (want == 1) && ++wrong <= 10) {
      ADD_FAILURE() << local << " " << policy << " " << mask << " " << peer << " want " << want;
    }
    ++count;
  }
  // Without this check a script that printed little or nothing would pass, as no case would have
  // gone wrong.
  EXPECT_GT(count, 2000);
  EXPECT_EQ(wrong, 0);
}

class LumoPrint : public ::testing::Test {
 protected:
  void SetUp() override { text_ = osm_ostr_create(nullptr); ASSERT_NE(text_, nullptr); osm_ostr_set(text_, ">"); }
  void TearDown() override { osm_ostr_release(text_); }
  std::string Text() { return osm_ostr_get_str(text_); }
  osm_ostr_t* text_ = nullptr;
};

TEST_F(LumoPrint, StrmReqTexts) {
  qrn_lumo_strm_req_t reqs[3]{};
  // The inner pairs are resolution and codec: {2, 0} prints as QVGA/VP8 and {5, 2} as UHD/AVC. The
  // number after them says how many pairs are in use.
  reqs[0] = {0, 100, 1, 1, 1, {{2, 0}, {5, 2}}, 2};
  reqs[1] = {1, 200, 2, 2, 2, {}, 0};
  // The layer count of 9 is larger than the six slots, so the printer has to stop at the end of
  // the array and not trust the count.
  reqs[2] = {7, 300, 3, 9, 9, {{0, 1}, {1, 1}, {3, 0}, {4, 2}, {6, 3}, {2, 0}}, 9};
  struct Case {
    uint32_t count;
    const char* text;
  };
  // With no requests only the sequence number is printed, without brackets or a newline.
  const Case cases[] = {
      {0, ">seq:42,"},
      {1,
       ">seq:42,[[type:STRM_REQ_START],[srcid:100],[chid:1],[start_type:STRM_START_NEW_STRM],"
       "[req_video_encode:VIDEO_ENCODE_SVC],[layer_info:(QVGA/VP8) (UHD/AVC) ]]\n"},
      {2,
       ">seq:42,[[type:STRM_REQ_START],[srcid:100],[chid:1],[start_type:STRM_START_NEW_STRM],"
       "[req_video_encode:VIDEO_ENCODE_SVC],[layer_info:(QVGA/VP8) (UHD/AVC) ]]\n"
       "[[type:STRM_REQ_STOP],[srcid:200],[chid:2],[start_type:STRM_START_NO_RESOLUTION],"
       "[req_video_encode:VIDEO_ENCODE_SIMULCAST],[layer_info:]]\n"},
  };
  for (const auto& c : cases) {
    // The printers append, so the text is reset for each case.
    osm_ostr_set(text_, ">");
    qrn_lumo_strm_req_list_t list{reqs, c.count, 42};
    qrn_lumo_msg_print_strm_req(text_, &list);
    EXPECT_EQ(Text(), c.text);
  }
  // Unknown names, and a layer count above the six slots prints six.
  osm_ostr_set(text_, ">");
  qrn_lumo_strm_req_list_t odd{&reqs[2], 1, 0};
  qrn_lumo_msg_print_strm_req(text_, &odd);
  EXPECT_EQ(Text(),
            ">seq:0,[[type:unknown-strm-req-type],[srcid:300],[chid:3],[start_type:unknown-strm-start-type],"
            "[req_video_encode:unknown-video-encode-type],[layer_info:(UNDEFINED/VP8A) (THUMBNAIL/VP8A) (VGA/VP8) "
            "(HD_FHD/AVC) (unknown-res-type/unknown-video-codec-type) (QVGA/VP8) ]]\n");
  EXPECT_STREQ(qrn_lumo_strm_req_type_get_name(0), "STRM_REQ_START");
  EXPECT_STREQ(qrn_lumo_strm_req_type_get_name(1), "STRM_REQ_STOP");
  EXPECT_STREQ(qrn_lumo_strm_req_type_get_name(2), "unknown-strm-req-type");
}

TEST_F(LumoPrint, StrmInfoTexts) {
  // The fields are state, source id, channel id and reason. State 3 is the first value without a
  // name.
  const qrn_lumo_strm_info_t infos[] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 7, 8, 9}, {3, 0, 0, 0}};
  qrn_lumo_msg_print_strm_info(text_, infos, 4);
  EXPECT_EQ(Text(),
            ">[[state:STRM_STATE_STOP],[srcid:1],[chid:2],[reason:3]]\n"
            "[[state:STRM_STATE_PAUSE],[srcid:4],[chid:5],[reason:6]]\n"
            "[[state:STRM_STATE_RESUME],[srcid:7],[chid:8],[reason:9]]\n"
            "[[state:unknown-strm-state],[srcid:0],[chid:0],[reason:0]]\n");
  osm_ostr_set(text_, ">");
  // With a count of 0 nothing is added, not even a heading, unlike the request list, which still
  // prints its sequence number.
  qrn_lumo_msg_print_strm_info(text_, infos, 0);
  EXPECT_EQ(Text(), ">");
}

TEST_F(LumoPrint, ChanStateTexts) {
  // State 0 prints as undefined and OFF is 1, so a zeroed record is not mistaken for a channel
  // that is switched off.
  qrn_lumo_chan_state_t states[] = {{10, 1, 0}, {20, 2, 1}, {30, 3, 2}};
  qrn_lumo_ch_chg_req_t req{states, 3};
  qrn_lumo_msg_print_chan_state(text_, &req);
  EXPECT_EQ(Text(),
            ">[srcid:10  chid:1  state:undefined]\n"
            "[srcid:20  chid:2  state:OFF]\n"
            "[srcid:30  chid:3  state:ON]\n");
}

TEST_F(LumoPrint, NullArgumentsAreAssertions) {
  LogCapture log;
  qrn_lumo_strm_req_list_t list{};
  qrn_lumo_msg_print_strm_req(nullptr, &list);
  qrn_lumo_msg_print_strm_req(text_, nullptr);
  qrn_lumo_msg_print_chan_state(text_, nullptr);
  // The refused calls must not have written part of a message before they gave up.
  EXPECT_EQ(Text(), ">");
  EXPECT_TRUE(HasAssert(log, "qrn_lumo_msg_print_strm_req", "argument text is null"));
  EXPECT_TRUE(HasAssert(log, "qrn_lumo_msg_print_chan_state", "argument req is null"));
}

}  // namespace
