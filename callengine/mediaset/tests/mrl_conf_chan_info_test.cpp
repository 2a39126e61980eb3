// Channel info over a real call: CHANNEL_INFO contents packed by protoc (and
// compressed by Python's zlib), room-driven and pending members, stream
// removal, and the subscription state machine with decoded responses.
#include "callengine/mediaset/mrl_conf_chan_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "callengine/mediaset/tests/mrl_conf_call_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "callengine/mediaset/tests/mrl_conf_test_util.h"
#include "cc_msg.pb.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"

namespace {

using mrl_conf_test::Encode;

// The test drives this object from its own thread, so each helper hops to the call queue and reads
// or changes the channel there. The lambdas borrow locals by reference, which works only because
// the hop returns after the lambda has run.
class Chan : public ConfCallFixture {
 public:
  Chan() {
    OnCallQueue([&] {
      chan_ = mrl_conf_chan_info_create(call_, "grp", OnParticipants, OnMedia, this, OnRemoved, OnLookup, this);
    });
  }
  ~Chan() override {
    // This destructor body runs before the base fixture is torn down, so the channel goes while
    // the call and its queue still exist.
    OnCallQueue([&] { mrl_conf_chan_info_release(chan_); });
  }

  void Contents(const std::string& text, uint32_t comp = QRN_COMP_TYPE_NONE, uint32_t type = QRN_CONTENT_TYPE_CHANNEL_INFO) {
    auto bytes = Encode("channel_info", text);
    // A failed ASSERT leaves only this helper, not the calling test. The test goes on with the old
    // contents and fails at its next expectation.
    ASSERT_FALSE(bytes.empty()) << text;
    if (comp == QRN_COMP_TYPE_ZLIB) bytes = Zlib(bytes);
    OnCallQueue([&] { mrl_conf_chan_info_set_contents(chan_, type, comp, bytes.data(), bytes.size()); });
  }
  // Compresses with Python's zlib instead of the library under test, passing the bytes through two
  // temporary files that are deleted before the result is returned.
  static std::vector<uint8_t> Zlib(const std::vector<uint8_t>& in) {
    const std::string a = mrl_conf_test::TempPath("in"), b = mrl_conf_test::TempPath("z");
    mrl_conf_test::WriteFile(a, in);
    mrl_conf_test::Run(std::string(MRL_TEST_PYTHON) + " -c \"import sys,zlib; open(sys.argv[2],'wb').write("
                       "zlib.compress(open(sys.argv[1],'rb').read()))\" " + a + " " + b);
    auto out = mrl_conf_test::ReadFile(b);
    unlink(a.c_str());
    unlink(b.c_str());
    return out;
  }

  // "a:1" for every member with its media bits.
  std::string Members() {
    // The pending count follows a space even when there are no members, so a channel with one
    // pending user reads " pending=1" with a leading blank.
    std::string s;
    OnCallQueue([&] {
      osm_array_t* a = mrl_conf_chan_info_get_members(chan_);
      for (uint64_t i = 0; i < osm_array_get_count(a); ++i) {
        auto* m = static_cast<mrl_conf_chan_member_t*>(osm_array_obj_get(a, static_cast<int32_t>(i)));
        s += (i ? " " : "") + std::string(mrl_conf_chan_member_get_id(m)->display) + ":" +
             std::to_string(mrl_conf_chan_member_get_media(m));
      }
      s += " pending=" + std::to_string(osm_array_get_count(mrl_conf_chan_info_get_pending(chan_)));
    });
    return s;
  }

  // Only OnLookup reads this set. Adding a name therefore changes nothing in the channel until
  // some call makes it look its users up again.
  std::set<std::string> room_;  // users the room knows
  std::vector<std::string> removed_;
  mrl_conf_chan_info_t* chan_ = nullptr;

 private:
  static void OnRemoved(mrl_conf_chan_info_t*, mrl_peer_id_t* id, uint32_t srcid, void* ctx) {
    static_cast<Chan*>(ctx)->removed_.push_back(std::string(id->display) + "/" + std::to_string(srcid));
  }
  // A non-null answer means that the room knows the user. The fixture returns itself merely as a
  // handy non-null pointer.
  static void* OnLookup(mrl_conf_chan_info_t*, mrl_peer_id_t* id, void* ctx) {
    auto* self = static_cast<Chan*>(ctx);
    return self->room_.count(id->display) ? self : nullptr;
  }
};

// The state goes in without quotes because it is an enum name in protobuf text format. With empty
// srcs the member lists no sources at all.
std::string Mm(const char* uid, const char* state, const std::string& srcs = "") {
  return std::string("members { uid: \"") + uid + "\" member_state: " + state + " " + srcs + " } ";
}
std::string Src(const char* name, uint32_t id) {
  return std::string("src_list { m_name: \"") + name + "\" src_id: " + std::to_string(id) + " } ";
}

TEST(ConfChanInfo, ChannelInfoVersionsAndMembers) {
  Chan c;
  c.room_ = {"a", "b"};
  c.Contents("ver: 0 " + Mm("a", "SUBS", Src("A", 11) + Src("V", 12)) + Mm("b", "SUBS") + Mm("p", "SUBS"));
  // Source "A" counts as bit 1 and "V" as bit 2, so a has 3. Member b lists no source and still
  // gets 1, while p is unknown to room_ and has to wait.
  EXPECT_EQ(c.Members(), "a:3 b:1 pending=1");
  // A member joins with audio first and its listed media follow as a change, hence a's separate
  // 1>3. Member b stays at 1 and gets no media line.
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti grp +a +b", "media grp a 1>3"}));
  c.Forget();
  c.Contents("ver: 0 " + Mm("b", "UNSUBS"));
  EXPECT_EQ(c.Members(), "a:3 b:1 pending=1") << "version 0 is applied once";
  // The pending member joins once the room knows it.
  c.room_.insert("p");
  // Inserting p into room_ is not enough. This notice is what makes the channel look its pending
  // members up again.
  c.OnCallQueue([&] { mrl_conf_chan_info_notify_room_member_update(c.chan_); });
  EXPECT_EQ(c.Members(), "a:3 b:1 p:1 pending=0");
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti grp +p"}));
  c.Forget();
  // Media change, removal, and an invalid state.
  c.Contents("ver: 1 " + Mm("a", "MSCHG", Src("A", 11)) + Mm("b", "UNSUBS") + Mm("zz", "UNSUBS"));
  EXPECT_EQ(c.Members(), "a:1 p:1 pending=0");
  // The new list for a keeps source 11 and lacks 12, so 12 is reported as removed and the media
  // fall from 3 to 1. Dropping the unknown zz reports nothing.
  EXPECT_EQ(c.removed_, (std::vector<std::string>{"a/12"}));
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti grp -b", "media grp a 3>1"}));
  c.Forget();
  // A stream the relay stopped leaves the member's media.
  c.Contents("ver: 2 " + Mm("a", "MSCHG", Src("A", 11) + Src("V", 13)), QRN_COMP_TYPE_ZLIB);
  // Version 2 gave a the video source 13, raising its media to 3. Removing that one id brings them
  // back to 1 without a new document.
  c.OnCallQueue([&] { mrl_conf_chan_info_remove_stream(c.chan_, 13); });
  EXPECT_EQ(c.Members(), "a:1 p:1 pending=0");
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"media grp a 1>3", "media grp a 3>1"}));
  c.Forget();
  // Refused contents change nothing.
  c.Contents("ver: 9 " + Mm("q", "SUBS"), QRN_COMP_TYPE_NONE, QRN_CONTENT_TYPE_CONFERENCE_INFO);
  // These bytes cannot start a zlib stream: the low four bits of the first byte must be 8 for
  // deflate, and here they are 1.
  const std::vector<uint8_t> junk = {1, 2, 3};
  c.OnCallQueue([&] {
    mrl_conf_chan_info_set_contents(c.chan_, QRN_CONTENT_TYPE_CHANNEL_INFO, QRN_COMP_TYPE_ZLIB, junk.data(), junk.size());
  });
  // The room does not know q, so had version 9 been taken, q would show up as pending and not as
  // an event. The count of 0 is what rules that out.
  EXPECT_EQ(c.Members(), "a:1 p:1 pending=0");
  EXPECT_TRUE(c.Seen().empty());
}

TEST(ConfChanInfo, RoomDrivenMembers) {
  Chan c;
  // Builds an array that the caller must release. Each peer id is released right after it is
  // added, so from then on the array's own reference keeps it alive.
  auto ids = [](std::initializer_list<const char*> users) {
    osm_array_t* a = osm_array_create(nullptr);
    for (const char* u : users) {
      mrl_peer_id_t* p = mrl_peer_id_create_with_str(u, nullptr);
      osm_array_obj_add(a, p);
      mrl_peer_id_release(p);
    }
    return a;
  };
  c.Contents("ver: 1 " + Mm("w", "SUBS", Src("A", 5)));
  EXPECT_EQ(c.Members(), " pending=1");
  osm_array_t* joined = ids({"a", "w"});
  osm_array_t* left = ids({"x"});
  // Nobody is in room_, yet both users join: names given here are not looked up. It also settles
  // w's pending entry, and x, who was never a member, leaves without a report.
  c.OnCallQueue([&] { mrl_conf_chan_info_update_members(c.chan_, joined, left); });
  EXPECT_EQ(c.Members(), "a:1 w:1 pending=0") << "room-driven members get audio only";
  osm_array_release(joined);
  osm_array_release(left);
  joined = ids({"a"});
  left = ids({"w"});
  c.OnCallQueue([&] { mrl_conf_chan_info_update_members(c.chan_, joined, left); });
  EXPECT_EQ(c.Members(), "a:1 pending=0");
  // The second update names a as joined again, but a is already a member, so only w's departure is
  // added.
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"parti grp +a +w", "parti grp -w"}));
  osm_array_release(joined);
  osm_array_release(left);
}

// A decoded SUBSCRIBE response; the response object takes over the message *msg.
qrn_umbel_subscribe_rsp_t* Rsp(qrn_umbel_msg_t** msg, int result, uint32_t code, int64_t chan_id,
                               const std::vector<uint8_t>& contents = {}) {
  qrn_umbel_msg_t* m = qrn_umbel_msg_create(0x2257);
  *msg = m;
  auto* b = static_cast<CcSubscribeRsp*>(qrn_pb_allocator.alloc(nullptr, sizeof(CcSubscribeRsp)));
  cc_subscribe_rsp__init(b);
  // Optional fields in protobuf-c count only when their has_ flag is set, so a value without its
  // flag would be treated as absent.
  b->has_result = 1;
  b->result = static_cast<QuarnResult>(result);
  if (code) {
    b->has_rel_code = 1;
    b->rel_code = code;
  }
  // A negative id leaves the field out of the response, which keeps 0 usable as a real channel id.
  if (chan_id >= 0) {
    b->has_chan_id = 1;
    b->chan_id = static_cast<uint32_t>(chan_id);
  }
  if (!contents.empty()) {
    b->has_contents_type = 1;
    b->contents_type = static_cast<QuarnContentType>(21);  // CHANNEL_INFO on the wire
    b->has_contents = 1;
    // The message gets its own copy because it may outlive the caller's vector.
    b->contents.data = qrn_pb_memdup(contents.data(), contents.size());
    b->contents.len = contents.size();
  }
  m->body->body_case = CC_MSG__BODY_SUBSCRIBE_RSP;
  m->body->subscribe_rsp = b;
  return qrn_umbel_subscribe_rsp_create_from_cmsg(m, true);
}

// One request and what completing it must give: the state afterwards, the two output flags and the
// line the completion records. A null done means that the completion must not be called.
struct ReqCase {
  const char* name;
  bool subscribing;  // else unsubscribing
  int result;        // -1: no response (time-out)
  uint32_t code;
  int32_t state;
  bool failed, timed_out;
  const char* done;
};
// The failed flag is no plain error flag: it is also set for both answered unsubscriptions, which
// report "done OK 1" even when refused. A NOK carrying REQ_TIMEOUT counts as a time-out, just like
// no response.
const ReqCase kReqCases[] = {
    {"subscribe OK", true, 0, 0, MRL_CONF_CHAN_STATE_SUBSCRIBED, false, false, "done OK 1"},
    {"subscribe refused", true, 1, 404, MRL_CONF_CHAN_STATE_SUBSCRIBING, true, false, "done NOK 404"},
    {"subscribe NOK time-out", true, 1, QUARN_REL_CODE_REQ_TIMEOUT, MRL_CONF_CHAN_STATE_SUBSCRIBING, false, true,
     "done NOK 115"},
    {"subscribe without response", true, -1, 0, MRL_CONF_CHAN_STATE_SUBSCRIBING, false, true, "done NOK 115"},
    {"unsubscribe OK", false, 0, 0, MRL_CONF_CHAN_STATE_UNSUBSCRIBING, true, false, "done OK 1"},
    {"unsubscribe refused", false, 1, 404, MRL_CONF_CHAN_STATE_UNSUBSCRIBING, true, false, "done OK 1"},
    {"unsubscribe without response", false, -1, 0, MRL_CONF_CHAN_STATE_UNSUBSCRIBING, false, true, nullptr},
};

TEST(ConfChanInfo, RequestCompletions) {
  for (const auto& rc : kReqCases) {
    SCOPED_TRACE(rc.name);
    Chan c;
    c.room_ = {"a"};
    const auto contents = Encode("channel_info", "ver: 3 " + Mm("a", "SUBS"));
    qrn_umbel_msg_t* msg = nullptr;
    // Every response carries channel id 77 and contents, refused ones too, so the checks below
    // show that only an accepted subscription takes them over.
    qrn_umbel_subscribe_rsp_t* rsp = rc.result < 0 ? nullptr : Rsp(&msg, rc.result, rc.code, 77, contents);
    // The flags start out true, so the rows expecting false prove that the call clears them.
    bool owned = false, failed = true, timed_out = true;
    c.OnCallQueue([&] {
      if (rc.subscribing)
        mrl_conf_chan_info_set_subscribing(c.chan_, 5, ConfCallFixture::OnDone, &c);
      else
        mrl_conf_chan_info_set_unsubscribing(c.chan_, 5, ConfCallFixture::OnDone, &c);
      // Request 6 was never made. The call must return false and leave request 5 open, or the next
      // line could not complete it.
      EXPECT_FALSE(mrl_conf_chan_info_complete_req(c.chan_, 6, rsp, &failed, &timed_out)) << "another request";
      owned = mrl_conf_chan_info_complete_req(c.chan_, 5, rsp, &failed, &timed_out);
    });
    EXPECT_TRUE(owned);
    EXPECT_EQ(failed, rc.failed);
    EXPECT_EQ(timed_out, rc.timed_out);
    std::vector<std::string> want;
    if (rc.done) want.push_back(rc.done);
    // The completion comes before the members from the response, so the requester learns of
    // success first.
    if (rc.state == MRL_CONF_CHAN_STATE_SUBSCRIBED) want.push_back("parti grp +a");
    EXPECT_EQ(c.Seen(), want);
    int32_t state = -1;
    int64_t id = 0;
    c.OnCallQueue([&] {
      state = mrl_conf_chan_info_get_state(c.chan_);
      id = mrl_conf_chan_info_get_chan_id(c.chan_);
    });
    EXPECT_EQ(state, rc.state);
    // The id is set only by an accepted subscription. Each other row starts from a new channel and
    // keeps -1.
    EXPECT_EQ(id, rc.state == MRL_CONF_CHAN_STATE_SUBSCRIBED ? 77 : -1);
    if (rsp) qrn_umbel_subscribe_rsp_release(rsp);
  }
}

TEST(ConfChanInfo, CancelAndAutoUnsubscribe) {
  Chan c;
  c.OnCallQueue([&] {
    mrl_conf_chan_info_set_subscribing(c.chan_, 5, ConfCallFixture::OnDone, &c);
    // The new request id 6 replaces 5, but the completion given with request 5 stays attached and
    // will report the outcome of 6.
    mrl_conf_chan_info_set_auto_unsubscribing(c.chan_, 6);
    EXPECT_TRUE(mrl_conf_chan_info_has_completion(c.chan_)) << "the subscriber's completion stays";
    EXPECT_EQ(mrl_conf_chan_info_get_req_id(c.chan_), 6);
    mrl_conf_chan_info_cancel_req(c.chan_);
    EXPECT_EQ(mrl_conf_chan_info_get_state(c.chan_), MRL_CONF_CHAN_STATE_IDLE);
  });
  // Cancelling reports success to the waiting subscriber and does not drop its completion
  // silently.
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"done OK 1"}));
  EXPECT_STREQ(mrl_conf_chan_info_state_str(3), "UNSUBSCRIBING");
  EXPECT_STREQ(mrl_conf_chan_info_state_str(9), "unknown-chan-state");
}

}  // namespace
