#include "callengine/call/mrl_call_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

// A stand-in for objects the helpers only retain: a bare runtime object.
struct Obj {
  osm_obj_t obj;
  int* destroyed;
};

void obj_destroy(void* arg) {
  auto* o = static_cast<Obj*>(arg);
  ++*o->destroyed;
  delete o;
}

Obj* NewObj(const char* label, int* destroyed) {
  auto* o = new Obj{};
  o->destroyed = destroyed;
  osm_obj_init(o, label, obj_destroy, o);
  return o;
}

std::string Str(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : "<none>"; }

}  // namespace

TEST(MrlCallArg, HoldsTheCallAndRefusesOneBeingReleased) {
  LogCapture cap(4);
  int destroyed = 0;
  Obj* call_obj = NewObj("#mrc", &destroyed);
  auto* call = reinterpret_cast<mrl_call_t*>(call_obj);

  std::vector<mrl_call_arg_t*> args;
  for (int i = 0; i < 40; ++i) {  // crosses chunk boundaries (16 per chunk)
    mrl_call_arg_t* a = mrl_call_arg_alloc(call);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->call, call);
    for (size_t k = 0; k < sizeof(a->scratch); k += 997) ASSERT_EQ(a->scratch[k], 0) << "zeroed";
    memset(a->scratch, 0x5a, sizeof(a->scratch));  // the next user must still get zeroes
    args.push_back(a);
  }
  EXPECT_EQ(osm_obj_get_refcnt(call_obj), 41);
  for (auto* a : args) mrl_call_arg_free(a);
  EXPECT_EQ(osm_obj_get_refcnt(call_obj), 1);
  mrl_call_arg_t* again = mrl_call_arg_alloc(call);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->scratch[0], 0);
  EXPECT_EQ(again->scratch[sizeof(again->scratch) - 1], 0);
  mrl_call_arg_free(again);

  // While the destroy function runs the call cannot be retained.
  struct Releasing {
    osm_obj_t obj;
    mrl_call_arg_t* got;
  };
  auto* rel = new Releasing{};
  osm_obj_init(
      rel, "#mrc",
      [](void* p) {
        auto* r = static_cast<Releasing*>(p);
        r->got = mrl_call_arg_alloc(reinterpret_cast<mrl_call_t*>(r));
      },
      rel);
  osm_obj_release(rel, "test", __FILE__, __LINE__);
  EXPECT_EQ(rel->got, nullptr);
  EXPECT_TRUE(cap.Has("mArgPool", "cannot alloc call arg, call is releasing"));
  delete rel;
  EXPECT_EQ(mrl_call_arg_alloc(nullptr), nullptr);

  osm_obj_release(call_obj, "test", __FILE__, __LINE__);
  EXPECT_EQ(destroyed, 1);
}

TEST(MrlPeerId, DisplayAndComparison) {
  mrl_peer_id_t* alone = mrl_peer_id_create_with_str("alice", "");
  mrl_peer_id_t* with = mrl_peer_id_create_with_str("alice", "svc9");
  mrl_peer_id_t* with2 = mrl_peer_id_create_with_str("alice", "svc9");
  mrl_peer_id_t* other = mrl_peer_id_create_with_str("alice", "svc8");
  ASSERT_TRUE(alone && with && with2 && other);
  EXPECT_STREQ(alone->display, "alice");
  EXPECT_STREQ(alone->obj.label, "alice");
  EXPECT_STREQ(with->display, "alice@svc9");
  EXPECT_EQ(alone->svc_id, nullptr);

  const struct {
    mrl_peer_id_t *a, *b;
    bool same;
  } pairs[] = {{alone, with, false}, {with, alone, false}, {with, with2, true}, {with, other, false}, {alone, alone, true}};
  for (const auto& p : pairs) EXPECT_EQ(mrl_peer_id_is_same(p.a, p.b), p.same) << p.a->display << " " << p.b->display;

  EXPECT_TRUE(mrl_peer_id_match(alone, "alice", nullptr));
  EXPECT_TRUE(mrl_peer_id_match(alone, "alice", ""));
  EXPECT_FALSE(mrl_peer_id_match(alone, "alice", "svc9"));
  EXPECT_TRUE(mrl_peer_id_match(with, "alice", "svc9"));
  EXPECT_FALSE(mrl_peer_id_match(with, "alice", nullptr));
  EXPECT_FALSE(mrl_peer_id_match(with, "bob", "svc9"));
  EXPECT_EQ(mrl_peer_id_create(nullptr, nullptr), nullptr);

  // The display text is cut at 127 characters; the ids keep their length.
  std::string longid(200, 'u');
  mrl_peer_id_t* big = mrl_peer_id_create_with_str(longid.c_str(), "s");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(strlen(big->display), 127u);
  EXPECT_TRUE(mrl_peer_id_match(big, longid.c_str(), "s"));
  for (auto* p : {alone, with, with2, other, big}) mrl_peer_id_release(p);
}

TEST(MrlCallUtil, ConfStreamRequestsPrint) {
  osm_array_t* reqs = osm_array_create(nullptr);
  mrl_call_vid_strm_req_t* v = mrl_call_vid_strm_req_create(nullptr, "bob", "s1", "grp", MRL_VIDEO_RES_HD_FHD);
  mrl_call_vid_strm_req_t* stop = mrl_call_vid_strm_req_create(nullptr, "carol", nullptr, nullptr, MRL_VIDEO_RES_VGA);
  mrl_call_vid_strm_req_t* audio = mrl_call_vid_strm_req_create(nullptr, "dan", "", "", 0);
  ASSERT_TRUE(v && stop && audio);
  EXPECT_EQ(v->type, REQ_START);
  EXPECT_EQ(v->media, MRL_MEDIA_VIDEO);
  mrl_call_vid_strm_req_set_type(stop, REQ_STOP);
  mrl_call_vid_strm_req_set_media(audio, MRL_MEDIA_AUDIO);
  EXPECT_EQ(mrl_call_vid_strm_req_array_add(reqs, v), 1);
  EXPECT_EQ(mrl_call_vid_strm_req_array_add(reqs, stop), 2);
  EXPECT_EQ(mrl_call_vid_strm_req_array_add(reqs, audio), 3);
  EXPECT_EQ(mrl_call_vid_strm_req_create(nullptr, nullptr, "s", nullptr, 1), nullptr);
  for (auto* r : {v, stop, audio}) mrl_call_vid_strm_req_release(r);  // the array holds them

  osm_ostr_t* out = osm_ostr_create(nullptr);
  mrc_priv_print_conf_strm_reqs(out, reqs);
  EXPECT_EQ(Str(out),
            "req-cnt:3\n"
            "[[req-type:REQ_START],[userid:bob@s1],[ch:grp],[media:VIDEO],[resolution:HD_FHD]]\n"
            "[[req-type:REQ_STOP],[userid:carol@],[ch:],[media:VIDEO],[resolution:na]]\n"
            "[[req-type:REQ_START],[userid:dan@],[ch:],[media:AUDIO],[resolution:na]]\n");
  osm_ostr_release(out);
  osm_array_release(reqs);
}

TEST(MrlCallUtil, ParticipantRecordsHoldTheirTexts) {
  LogCapture cap(4);
  osm_ostr_t* user = osm_ostr_create_with_str(nullptr, "erin-with-a-long-user-id");
  osm_ostr_t* svc = osm_ostr_create_with_str(nullptr, "svc");
  osm_ostr_t* reason = osm_ostr_create_with_str(nullptr, "kicked");

  mrl_call_conf_parti_disconn_param_t* d = _mrl_call_conf_parti_disconn_param_create(nullptr, user, svc, reason);
  mrl_call_conf_parti_disconn_param_t* dn = _mrl_call_conf_parti_disconn_param_create(nullptr, user, nullptr, nullptr);
  ASSERT_TRUE(d && dn);
  EXPECT_EQ(Str(d->reason), "kicked");
  EXPECT_EQ(Str(dn->reason), "normal");
  EXPECT_STREQ(d->obj.label, "erin-with-a-lon");
  EXPECT_EQ(_mrl_call_conf_parti_disconn_param_create(nullptr, nullptr, svc, reason), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_mrl_call_conf_parti_disconn_param_create",
                        "cannot create disconn param, userid must be set"));

  mrl_call_conf_parti_info_t* info = _mrl_call_conf_parti_info_create(nullptr, user, svc);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->feat_cnt, 0u);
  EXPECT_EQ(_mrl_call_conf_parti_info_create(nullptr, nullptr, svc), nullptr);

  // Each record holds its own references: the caller's can go first.
  osm_ostr_release(user);
  osm_ostr_release(svc);
  osm_ostr_release(reason);
  EXPECT_EQ(Str(info->userid), "erin-with-a-long-user-id");
  EXPECT_EQ(Str(d->svc_id), "svc");
  _mrl_call_conf_parti_disconn_param_release(d);
  _mrl_call_conf_parti_disconn_param_release(dn);
  _mrl_call_conf_parti_info_release(info);
}

TEST(MrlCallUtil, SmallObjects) {
  int destroyed = 0;
  Obj* member = NewObj("member-7", &destroyed);
  mrl_conf_member_media_t* mm = mrl_conf_member_media_create(member, MRL_MEDIA_VIDEO, 3);
  ASSERT_NE(mm, nullptr);
  EXPECT_STREQ(mm->obj.label, "member-7");
  osm_obj_release(member, "test", __FILE__, __LINE__);
  EXPECT_EQ(destroyed, 0) << "the media record keeps the member";
  mrl_conf_member_media_release(mm);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mrl_conf_member_media_create(nullptr, 1, 0), nullptr);

  mrl_call_app_data_tgt_t* tgt = mrl_call_app_data_tgt_create("frank", nullptr);
  ASSERT_NE(tgt, nullptr);
  EXPECT_STREQ(tgt->obj.label, "ad-tgt");
  EXPECT_EQ(tgt->svc_id, nullptr);
  mrl_call_app_data_tgt_release(tgt);

  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("sess-inactivated");
  ASSERT_NE(ea, nullptr);
  EXPECT_STREQ(ea->obj.label, "sess-inactivate");  // 15 characters kept
  osm_ova_put<int32_t>(ea->ova, 42);
  mrl_call_evt_arg_release(ea);

  mrl_str_view_t view;
  mrl_util_str_view(&view, "abc");
  EXPECT_EQ(view.len, 3u);
  EXPECT_EQ(memcmp(view.data, "abc", 3), 0);
}

TEST(MrlCallUtil, FeatureSetContainer) {
  LogCapture cap(4);
  // feature_set {fid: 9, seqno: 4, feat_data {op: SET, source: "gina", data: "xy"}}
  FeatureInfo info = FEATURE_INFO__INIT;
  info.has_op = 1;
  info.op = FEATURE_INFO__OP_TYPE__SET;
  info.source = const_cast<char*>("gina");
  info.has_data = 1;
  info.data.data = reinterpret_cast<uint8_t*>(const_cast<char*>("xy"));
  info.data.len = 2;
  FeatureInfo* infos[] = {&info};
  FeatureSet set = FEATURE_SET__INIT;
  set.has_fid = 1;
  set.fid = 9;
  set.has_seqno = 1;
  set.seqno = 4;
  set.n_feat_data = 1;
  set.feat_data = infos;
  std::vector<uint8_t> bytes(feature_set__get_packed_size(&set));
  feature_set__pack(&set, bytes.data());
  // Field numbers and wire types as the schema fixes them.
  const std::vector<uint8_t> want = {0x08, 9, 0x10, 4, 0x1a, 12, 0x08, 1, 0x12, 4, 'g', 'i', 'n', 'a', 0x22, 2, 'x', 'y'};
  EXPECT_EQ(bytes, want);

  mrl_feat_set_msg_container_t* con = mrl_feat_set_msg_container_create(bytes.data(), bytes.size());
  ASSERT_NE(con, nullptr);
  EXPECT_STREQ(con->obj.label, "feat-set-con");
  ASSERT_EQ(con->msg->n_feat_data, 1u);
  EXPECT_STREQ(con->msg->feat_data[0]->source, "gina");
  mrl_feat_set_msg_container_release(con);

  const uint8_t junk[] = {0x1a, 0x7f, 0x00};
  EXPECT_EQ(mrl_feat_set_msg_container_create(junk, sizeof(junk)), nullptr);
  EXPECT_TRUE(cap.Has("mrlInternal", "cannot unpack feat-set msg"));
  EXPECT_EQ(mrl_pb_allocator()->alloc, &qrn_pb_allocator_alloc);
  EXPECT_EQ(mrl_pb_allocator()->free, &qrn_pb_allocator_free);
}

TEST(MrlCallUtil, ProxyAddress) {
  mrl_user_proxy_t v4{};
  snprintf(v4.address, sizeof(v4.address), "%s", "192.0.2.33");
  mrl_user_proxy_t v6{};
  snprintf(v6.address, sizeof(v6.address), "%s", "[2001:db8::5]");
  qrn_addr_t* r4 = qrn_addr_create_from_ip_str("192.0.2.33", 5000);
  qrn_addr_t* r4b = qrn_addr_create_from_ip_str("192.0.2.34", 5000);
  qrn_addr_t* r6 = qrn_addr_create_from_ip_str("2001:db8::5", 5000);
  uint8_t prefix[16] = {0x00, 0x64, 0xff, 0x9b};
  const uint8_t ip[4] = {192, 0, 2, 33};
  uint8_t synth[16];
  ASSERT_TRUE(qrn_addr_synthesize_nat64(prefix, 96, ip, synth));
  char text[64];
  inet_ntop(AF_INET6, synth, text, sizeof(text));
  qrn_addr_t* plain6 = qrn_addr_create_from_ip_str(text, 5000);  // not marked as synthesised
  ASSERT_TRUE(r4 && r4b && r6 && plain6);
  EXPECT_TRUE(mrl_util_is_proxy_addr(&v4, r4));
  EXPECT_FALSE(mrl_util_is_proxy_addr(&v4, r4b));
  EXPECT_FALSE(mrl_util_is_proxy_addr(&v4, r6));
  EXPECT_TRUE(mrl_util_is_proxy_addr(&v6, r6));
  EXPECT_FALSE(mrl_util_is_proxy_addr(&v6, r4));
  EXPECT_FALSE(mrl_util_is_proxy_addr(&v4, plain6));
  EXPECT_FALSE(mrl_util_is_proxy_addr(nullptr, r4));
  EXPECT_FALSE(mrl_util_is_proxy_addr(&v4, nullptr));
  for (auto* a : {r4, r4b, r6, plain6}) qrn_addr_release(a);
}
