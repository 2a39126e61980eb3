// Feature sharing: the wire format (checked with protoc --decode_raw and
// python3's zlib), the sending path with its pending, retry and size rules,
// the multi-setter versions, reception in order with hold-back, reconnect
// and leave handling, refusals, query answers, and every request answered
// exactly once.
#include "callengine/mediaset/mrl_feat_share.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <dispatch/kdispatch_testclock.h>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/mediaset/tests/mrl_feat_share_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "feature_share.pb.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/proto/sonavi_util.h"

namespace {

// popen gives a pipe in one direction only, so the input goes through a temporary file that the
// shell redirects into the command. The output is collected with fread and counted lengths, which
// keeps zero bytes, as the zlib results need. A temporary file that cannot be made gives an empty
// string.
std::string RunTool(const std::string& cmd, const std::string& input) {
  char in_path[] = "/tmp/fs-test-XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return "";
  FILE* f = fdopen(fd, "wb");
  fwrite(input.data(), 1, input.size(), f);
  // fclose flushes the buffered bytes and closes the descriptor. It has to come before popen, or
  // the command could read a short file.
  fclose(f);
  std::string out;
  FILE* p = popen((cmd + " < " + in_path).c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  remove(in_path);
  return out;
}

std::string DecodeRaw(const std::string& bytes) { return RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw", bytes); }

// One entry of a feature_set as a peer sends it; negative numbers leave a field out.
struct Entry {
  // The numbers are 64 bits wide and signed, so that -1 can mean absent while every uint32 value,
  // also one the enum does not define, can still be sent.
  int64_t op = 1;
  const char* source = "alice";
  const char* svc = nullptr;
  int64_t elapse = -1;
  std::string data;
  // Presence is kept apart from the content, because a data field of length zero on the wire is
  // not the same as no data field.
  bool has_data = false;
  int64_t comp = -1;
};

// Builds one packed feature_set. The message structs only borrow the strings and bytes of entries,
// so nothing is freed here and entries must outlive the call, which they do as a reference
// parameter. A seqno or ver of -1 leaves that field out.
std::string Pack(uint32_t fid, int64_t seqno, const std::vector<Entry>& entries, int64_t ver = -1) {
  // Sized once and never grown: ptrs holds addresses of these elements, and a reallocation would
  // leave them dangling.
  std::vector<FeatureInfo> infos(entries.size());
  std::vector<FeatureInfo*> ptrs;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    FeatureInfo& fi = infos[i];
    feature_info__init(&fi);
    if (e.op >= 0) {
      fi.has_op = 1;
      uint32_t v = static_cast<uint32_t>(e.op);
      // Copying the bytes puts the number into the enum field without going through an enum value.
      // The reception cases send op 5 and comp_type 9 this way.
      memcpy(&fi.op, &v, sizeof v);
    }
    fi.source = const_cast<char*>(e.source);
    fi.source_svc_id = const_cast<char*>(e.svc);
    if (e.elapse >= 0) {
      fi.has_elapse = 1;
      fi.elapse = static_cast<uint64_t>(e.elapse);
    }
    if (e.has_data) {
      fi.has_data = 1;
      fi.data.data = reinterpret_cast<uint8_t*>(const_cast<char*>(e.data.data()));
      fi.data.len = e.data.size();
    }
    if (e.comp >= 0) {
      fi.has_comp_type = 1;
      uint32_t v = static_cast<uint32_t>(e.comp);
      memcpy(&fi.comp_type, &v, sizeof v);
    }
    ptrs.push_back(&fi);
  }
  FeatureSet fs = FEATURE_SET__INIT;
  fs.has_fid = 1;
  fs.fid = fid;
  if (seqno >= 0) {
    fs.has_seqno = 1;
    fs.seqno = static_cast<uint64_t>(seqno);
  }
  fs.n_feat_data = ptrs.size();
  fs.feat_data = ptrs.data();
  if (ver >= 0) {
    fs.has_ver = 1;
    fs.ver = static_cast<uint32_t>(ver);
  }
  // The packer writes without a bound, so the buffer gets its exact size first, and that size is
  // right only once every field above has been filled in.
  std::string out(feature_set__get_packed_size(&fs), '\0');
  feature_set__pack(&fs, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

Entry Set(const char* source, const std::string& data, int64_t elapse = -1) {
  Entry e;
  e.source = source;
  e.data = data;
  e.has_data = true;
  e.elapse = elapse;
  return e;
}
// Carries no data field and no elapse; op 0 is the unset operation.
Entry Unset(const char* source) {
  Entry e;
  e.op = 0;
  e.source = source;
  return e;
}

// The caller owns the result and frees it with feature_set__free_unpacked and the same allocator.
// Bytes that do not parse give null, so callers assert before they read a field.
FeatureSet* Unpack(const std::string& b) {
  return feature_set__unpack(&qrn_pb_allocator, b.size(), reinterpret_cast<const uint8_t*>(b.data()));
}

// The schema's field numbers and types are those of the wire tables.
TEST(FeatShareWire, SchemaFieldsMatchTheWireTables) {
  struct Want {
    const ProtobufCMessageDescriptor* desc;
    const char* name;
    uint32_t number;
    ProtobufCType type;
    ProtobufCLabel label;
  };
  const Want wants[] = {
      {&feature_set__descriptor, "fid", 1, PROTOBUF_C_TYPE_UINT32, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_set__descriptor, "seqno", 2, PROTOBUF_C_TYPE_UINT64, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_set__descriptor, "feat_data", 3, PROTOBUF_C_TYPE_MESSAGE, PROTOBUF_C_LABEL_REPEATED},
      {&feature_set__descriptor, "ver", 4, PROTOBUF_C_TYPE_UINT32, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "op", 1, PROTOBUF_C_TYPE_ENUM, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "source", 2, PROTOBUF_C_TYPE_STRING, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "elapse", 3, PROTOBUF_C_TYPE_UINT64, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "data", 4, PROTOBUF_C_TYPE_BYTES, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "comp_type", 5, PROTOBUF_C_TYPE_ENUM, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_info__descriptor, "source_svc_id", 6, PROTOBUF_C_TYPE_STRING, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_query__descriptor, "fid", 1, PROTOBUF_C_TYPE_UINT32, PROTOBUF_C_LABEL_OPTIONAL},
      {&feature_query__descriptor, "tdlt", 2, PROTOBUF_C_TYPE_BOOL, PROTOBUF_C_LABEL_OPTIONAL},
  };
  // The lookup goes by name, so a renamed field fails as missing and a renumbered one as a wrong
  // id. The ASSERT stops before a null descriptor would be read.
  for (const Want& w : wants) {
    const ProtobufCFieldDescriptor* f = protobuf_c_message_descriptor_get_field_by_name(w.desc, w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->id, w.number) << w.name;
    EXPECT_EQ(f->type, w.type) << w.name;
    EXPECT_EQ(f->label, w.label) << w.name;
  }
  // The helpers above write these values as bare numbers (op 1 for set, op 0 for unset, comp 1 for
  // zlib), so they are pinned here too.
  EXPECT_EQ(FEATURE_INFO__OP_TYPE__UNSET, 0);
  EXPECT_EQ(FEATURE_INFO__OP_TYPE__SET, 1);
  EXPECT_EQ(QUARN_COMP_TYPE__ZLIB, 1);
}

TEST(FeatShareNames, ModesAndReceiveTypes) {
  EXPECT_STREQ(mrl_feat_share_mode_str(0), "FEAT_SHARE_MODE_INDIVIDUAL");
  EXPECT_STREQ(mrl_feat_share_mode_str(1), "FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER");
  EXPECT_STREQ(mrl_feat_share_mode_str(2), "FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER");
  EXPECT_STREQ(mrl_feat_share_mode_str(3), "undef-feat-share-mode");
  EXPECT_STREQ(mrl_feat_share_recv_type_str(0), "FEAT_SHARE_RECV_SET");
  EXPECT_STREQ(mrl_feat_share_recv_type_str(1), "FEAT_SHARE_RECV_UNSET");
  EXPECT_STREQ(mrl_feat_share_recv_type_str(7), "unknown-feat-share-recv-type");
}

// The rows sit on both sides of each limit: fid 31 is accepted and 32 refused, and mode 3 is the
// first number past the known modes. Fid 5 with mode 2 appears twice, refused in a 1:1 call and
// accepted in a conference, so the call type alone decides there.
TEST(FeatShareCreate, Refusals) {
  LogCapture cap(4);
  FsFixture one(MRL_CALL_COMM_TYPE_CALL);
  FsFixture conf(MRL_CALL_COMM_TYPE_CONF);
  const struct {
    FsFixture* fx;
    uint32_t fid, mode;
    bool ok;
    const char* line;
  } cases[] = {
      {&one, 32, 0, false, "fid is too big (32)"},
      {&one, 3, 3, false, "undef-feat-share-mode"},
      {&one, 5, 2, false, "multi-setter mode is not supported for 1:1 call"},
      {&conf, 5, 2, true, "feature-share is created"},
      {&one, 31, 1, true, "feature-share is created"},
  };
  for (const auto& c : cases) {
    mrl_feat_share_t* fs = c.fx->Create(c.fid, c.mode);
    EXPECT_EQ(fs != nullptr, c.ok) << c.line;
    EXPECT_TRUE(cap.HasPart(c.line)) << c.line;
    // Refused rows reach this line with a null share, so the release is also run on null.
    mrl_feat_share_release(fs);
  }
  EXPECT_EQ(mrl_feat_share_create_generic(one.call(), nullptr), nullptr);
  EXPECT_TRUE(cap.HasPart("no create param"));
  mrl_feat_share_param_t p{0, 0, nullptr, nullptr};
  EXPECT_EQ(mrl_feat_share_create_generic(nullptr, &p), nullptr);
  EXPECT_TRUE(cap.HasPart("call is not available"));
}

TEST(FeatShareCreate, CapabilityAndFinalizer) {
  FsFixture fx(MRL_CALL_COMM_TYPE_CONF);
  osm_array_t* capa = osm_array_create(nullptr);
  int finalized = 0;
  // Makes shares with fids 3, 4 and 5 in modes 0, 1 and 2. Each adds one entry to capa, and these
  // entries are read after the shares have been released, so they must not depend on the share.
  for (uint32_t mode = 0; mode < 3; ++mode) {
    mrl_feat_share_t* fs = fx.Create(3 + mode, mode);
    ASSERT_NE(fs, nullptr);
    mrl_feat_share_append_capa(fs, capa);
    mrl_feat_share_set_finalizer(fs, [](void* u) { ++*static_cast<int*>(u); }, &finalized);
    mrl_feat_share_release(fs);
  }
  ASSERT_EQ(osm_array_get_count(capa), 3u);
  for (uint32_t mode = 0; mode < 3; ++mode) {
    auto* reg = static_cast<qrn_feat_register_t*>(osm_array_obj_get(capa, static_cast<int32_t>(mode)));
    uint8_t buf[32];
    const size_t n = qrn_feat_register_pack(reg, buf, sizeof buf);
    const std::string raw = DecodeRaw(std::string(reinterpret_cast<char*>(buf), n));
    // In the decoded entry, field 1 is the fid, field 2 is 1 for both shared modes, and field 3 is
    // 1 for the multi-setter mode only. Mode 1 with fid 4 therefore gives 4, 1, 0.
    EXPECT_NE(raw.find("1: " + std::to_string(3 + mode)), std::string::npos) << raw;
    EXPECT_NE(raw.find(std::string("2: ") + (mode ? "1" : "0")), std::string::npos) << raw;
    EXPECT_NE(raw.find(std::string("3: ") + (mode == 2 ? "1" : "0")), std::string::npos) << raw;
  }
  osm_obj_release(capa, "test", __FILE__, __LINE__);
  fx.Released();
  fx.Drain();
  // Three shares, three calls: each finalizer has run once by the time the call is released and
  // its queues are drained.
  EXPECT_EQ(finalized, 3);
}

// ---- sending -------------------------------------------------------------------

class FeatShareSend : public ::testing::Test {
 protected:
  // Leaves the medium inactive. A test that wants messages to go out calls Activate afterwards;
  // one that wants them to stay pending does not. An ASSERT in here returns from this helper only,
  // not from the test that called it.
  void Make(int32_t comm, uint32_t mode, uint32_t fid = 3) {
    fx_ = std::make_unique<FsFixture>(comm);
    ASSERT_NE(fx_->call(), nullptr);
    fs_ = fx_->Create(fid, mode);
    ASSERT_NE(fs_, nullptr);
    ASSERT_TRUE(fx_->MakeMedium());
  }
  // The share is released before the fixture that holds its call. fs_ can be null already, when a
  // test has dropped the share itself.
  void TearDown() override {
    if (fs_) mrl_feat_share_release(fs_);
    fx_.reset();
  }
  // The fixture is the user pointer that OnResult receives. The value changes with each Make, so
  // it is fetched anew for each request.
  void* U() { return fx_.get(); }
  std::unique_ptr<FsFixture> fx_;
  mrl_feat_share_t* fs_ = nullptr;
};

TEST_F(FeatShareSend, FirstSetDecodesAndSequenceCountsAcrossSetUnsetAndRetry) {
  Make(MRL_CALL_COMM_TYPE_CALL, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  fx_->Activate();
  ASSERT_TRUE(mrl_feat_share_set(fs_, "hello", 5, FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitServerRx(1));
  ASSERT_TRUE(fx_->WaitResults(1));
  const std::string raw = DecodeRaw(fx_->ServerRx()[0]);
  EXPECT_NE(raw.find("1: 3\n2: 0\n3 {\n  1: 1\n  2: \"me\"\n  3: 0\n  4: \"hello\"\n  6: \"svc-me\"\n}"),
            std::string::npos)
      << raw;
  EXPECT_EQ(raw.find("4: "), raw.find("  4: \"hello\"") + 2) << "no ver outside multi-setter mode";
  // The unset times out: the share answers with an unset of its own.
  fx_->SetServerRefusal(QUARN_REL_CODE_REQ_TIMEOUT);
  ASSERT_TRUE(mrl_feat_share_unset(fs_, FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitServerRx(3));
  ASSERT_TRUE(fx_->WaitResults(2));
  fx_->Drain();
  // Set, unset and retry make three messages. The drain before this gives a fourth one time to
  // show up, so the check also proves that the retry does not start another retry.
  EXPECT_EQ(fx_->ServerRx().size(), 3u) << "the retry was taken";
  std::vector<uint64_t> seqs;
  for (const std::string& m : fx_->ServerRx()) {
    FeatureSet* s = Unpack(m);
    ASSERT_NE(s, nullptr);
    seqs.push_back(s->seqno);
    feature_set__free_unpacked(s, &qrn_pb_allocator);
  }
  // One counter runs over all messages of the share. The retry takes 2 and does not repeat the 1
  // of the unset it follows.
  EXPECT_EQ(seqs, (std::vector<uint64_t>{0, 1, 2}));
  const auto r = fx_->Results();
  EXPECT_EQ(r[0].result, MRL_RESULT_OK);
  EXPECT_EQ(r[1].result, MRL_RESULT_NOK);
  EXPECT_EQ(r.size(), 2u) << "the retry has no completion";
}

TEST_F(FeatShareSend, MultiSetterCarriesVersions) {
  Make(MRL_CALL_COMM_TYPE_CONF, MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER, 5);
  fx_->Activate();
  // The first set times out: the retry unset takes a version of its own.
  fx_->SetServerRefusal(QUARN_REL_CODE_REQ_TIMEOUT);
  ASSERT_TRUE(mrl_feat_share_set(fs_, "a", 1, FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitServerRx(2));
  // The retry has no completion, so Results cannot show that it has ended. This wait counts the
  // set results of both the first set and its retry, so that the next set starts after them.
  ASSERT_TRUE(fx_->WaitSetResults(2));
  ASSERT_TRUE(mrl_feat_share_set(fs_, "b", 1, FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitServerRx(3));
  ASSERT_TRUE(fx_->WaitResults(2));
  const char* ops[] = {"1: 1", "1: 0", "1: 1"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string raw = DecodeRaw(fx_->ServerRx()[i]);
    // The version is searched for at the start of a line, because the data field inside the entry
    // also has number 4 but is printed indented. The versions are 0 for the set, 1 for the retry
    // unset and 2 for the second set.
    EXPECT_NE(raw.find("\n4: " + std::to_string(i) + "\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find(std::string("3 {\n  ") + ops[i]), std::string::npos) << raw;
  }
  EXPECT_EQ(fx_->Results()[0].result, MRL_RESULT_NOK);
  // The refusal set above does not reach this third message, so its completion is OK.
  EXPECT_EQ(fx_->Results()[1].result, MRL_RESULT_OK);
}

TEST_F(FeatShareSend, OneMebibyteOfZerosGoesOutCompressed) {
  Make(MRL_CALL_COMM_TYPE_CALL, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  fx_->Activate();
  LogCapture cap(1);
  std::string zeros(MRL_FEAT_SHARE_MAX_DATA, '\0');
  // The limit applies to the size before compression: these 1048577 bytes would shrink to very
  // little and are still refused. The refusal is the false return value and brings no completion,
  // so the first result read below belongs to the set of exactly 1048576 bytes.
  EXPECT_FALSE(mrl_feat_share_set(fs_, (zeros + "x").data(), zeros.size() + 1, FsFixture::OnResult, U()));
  EXPECT_TRUE(cap.HasPart("too big data size(1048577) cannot exceed 1048576"));
  ASSERT_TRUE(mrl_feat_share_set(fs_, zeros.data(), zeros.size(), FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitServerRx(1));
  FeatureSet* s = Unpack(fx_->ServerRx()[0]);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_feat_data, 1u);
  FeatureInfo* fi = s->feat_data[0];
  EXPECT_TRUE(fi->has_comp_type);
  EXPECT_EQ(qrn_pb_enum_value(fi->comp_type), uint32_t{QUARN_COMP_TYPE__ZLIB});
  // The compressed bytes belong to the unpacked message, so they are copied out before it is
  // freed.
  const std::string comp(reinterpret_cast<char*>(fi->data.data), fi->data.len);
  feature_set__free_unpacked(s, &qrn_pb_allocator);
  // Python's zlib serves as a second implementation: it prints the inflated length and the number
  // of zero bytes, and both have to be 1048576.
  const std::string out = RunTool(std::string(MRL_TEST_PYTHON) +
                                      " -c \"import sys,zlib; d=zlib.decompress(sys.stdin.buffer.read()); "
                                      "print(len(d), d.count(0))\"",
                                  comp);
  EXPECT_EQ(out, "1048576 1048576\n");
  ASSERT_TRUE(fx_->WaitResults(1));
  EXPECT_EQ(fx_->Results()[0].result, MRL_RESULT_OK);
  EXPECT_EQ(fx_->ServerRx().size(), 1u);
}

TEST_F(FeatShareSend, RandomMebibyteIsRefusedByTheTransfer) {
  Make(MRL_CALL_COMM_TYPE_CALL, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  fx_->Activate();
  LogCapture cap(1);
  std::string rnd(MRL_FEAT_SHARE_MAX_DATA, '\0');
  // A fixed seed gives the same bytes on every run. Random bytes do not shrink under zlib, so
  // unlike the zeros above this message stays at about 1 MiB.
  std::mt19937 gen(7);
  for (char& c : rnd) c = static_cast<char>(gen());
  // The call returns true because the raw size is within the limit. The failure is found only when
  // the message is handed to the transfer, so it arrives through the completion.
  ASSERT_TRUE(mrl_feat_share_set(fs_, rnd.data(), rnd.size(), FsFixture::OnResult, U()));
  ASSERT_TRUE(fx_->WaitResults(1));
  EXPECT_EQ(fx_->Results()[0].result, MRL_RESULT_NOK);
  EXPECT_EQ(fx_->Results()[0].desc, "send-set failed");
  EXPECT_TRUE(cap.HasPart("send set failed. err="));
}

TEST_F(FeatShareSend, PendingWithoutMediumOnlyTheNewestGoesOut) {
  Make(MRL_CALL_COMM_TYPE_CALL, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  ASSERT_TRUE(mrl_feat_share_set(fs_, "A", 1, FsFixture::OnResult, U()));
  ASSERT_TRUE(mrl_feat_share_set(fs_, "B", 1, FsFixture::OnResult, U()));
  ASSERT_TRUE(mrl_feat_share_query(fs_, 0, FsFixture::OnResult, U()));
  fx_->Drain();
  // Of three requests one is answered: A, replaced by B, completes with OK although it never went
  // out. B and the query are still waiting for the medium.
  ASSERT_EQ(fx_->Results().size(), 1u);
  EXPECT_EQ(fx_->Results()[0].result, MRL_RESULT_OK);
  EXPECT_EQ(fx_->Results()[0].desc, "clear-pended-tx");
  fx_->Activate();
  ASSERT_TRUE(fx_->WaitServerRx(1));
  ASSERT_TRUE(fx_->WaitResults(2));
  FeatureSet* s = Unpack(fx_->ServerRx()[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->feat_data[0]->data.data), s->feat_data[0]->data.len), "B");
  // A was dropped without using up a number, so B goes out as 0 and the receiver sees no gap.
  EXPECT_EQ(s->seqno, 0u) << "a pending message takes its number when sent";
  feature_set__free_unpacked(s, &qrn_pb_allocator);
  EXPECT_EQ(fx_->ServerRx().size(), 1u);
}

// Every request with a completion is answered exactly once, whatever ends it.
TEST_F(FeatShareSend, EachRequestAnsweredExactlyOnce) {
  // Steps 3 and 4 are a superseded set followed by a release, and a set that times out. In want, a
  // desc of * stands for a text that is not compared.
  const struct {
    const char* name;
    int step;  // 0 unset with nothing stored, 1 release with pending set and query, 2 destroy
    std::vector<std::pair<int32_t, std::string>> want;
  } cases[] = {
      {"nothing stored", 0, {{MRL_RESULT_OK, "nothing-stored"}}},
      {"release", 1, {{MRL_RESULT_NOK, "feat-share is releasing"}, {MRL_RESULT_NOK, "feat-share is releasing"}}},
      {"destroy", 2, {{MRL_RESULT_NOK, "feat-share is releasing"}, {MRL_RESULT_NOK, "feat-share is releasing"}}},
      {"supersede then release", 3, {{MRL_RESULT_OK, "clear-pended-tx"}, {MRL_RESULT_NOK, "feat-share is releasing"}}},
      {"time-out", 4, {{MRL_RESULT_NOK, "*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new call and share, so results and sent messages do not carry over. The
    // share goes before its fixture, as in TearDown.
    if (fs_) mrl_feat_share_release(fs_);
    fs_ = nullptr;
    fx_.reset();
    Make(MRL_CALL_COMM_TYPE_CALL, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
    if (c.step == 0) {
      // With no value stored there is nothing to take back, so the unset completes with OK at
      // once, without a message and without an active medium.
      ASSERT_TRUE(mrl_feat_share_unset(fs_, FsFixture::OnResult, U()));
    } else if (c.step == 1) {
      ASSERT_TRUE(mrl_feat_share_set(fs_, "v", 1, FsFixture::OnResult, U()));
      ASSERT_TRUE(mrl_feat_share_query(fs_, 1, FsFixture::OnResult, U()));
      fx_->Drain();
      // The call ends while the test still holds the share, so it is the call's release that
      // answers the pending set and the query.
      fx_->Released();
    } else if (c.step == 3) {
      ASSERT_TRUE(mrl_feat_share_set(fs_, "A", 1, FsFixture::OnResult, U()));
      ASSERT_TRUE(mrl_feat_share_set(fs_, "B", 1, FsFixture::OnResult, U()));
      fx_->Drain();
      fx_->Released();
    } else if (c.step == 4) {
      fx_->Activate();
      fx_->SetServerRefusal(QUARN_REL_CODE_REQ_TIMEOUT);
      ASSERT_TRUE(mrl_feat_share_set(fs_, "v", 1, FsFixture::OnResult, U()));
      ASSERT_TRUE(fx_->WaitServerRx(2));  // the set and its retry unset
      ASSERT_TRUE(fx_->WaitSetResults(2));
      // The set has been answered by its time-out. The release that follows must not answer it a
      // second time.
      fx_->Released();
    } else {
      // Requests made after the release wait in the share until its owner
      // drops it; the destroy answers them.
      fx_->Released();
      ASSERT_TRUE(mrl_feat_share_set(fs_, "v", 1, FsFixture::OnResult, U()));
      ASSERT_TRUE(mrl_feat_share_query(fs_, 1, FsFixture::OnResult, U()));
      fx_->Drain();
      EXPECT_TRUE(fx_->Results().empty());
      mrl_feat_share_release(fs_);
      // Cleared so that neither the next case nor TearDown releases the share again.
      fs_ = nullptr;
    }
    fx_->Drain();
    fx_->Drain();
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& r : fx_->Results()) got.emplace_back(r.result, c.step == 4 ? "*" : r.desc);
    EXPECT_EQ(got, c.want);
    // The time-out case is the only one that activates the medium; in the others no message may
    // reach the server.
    if (c.step != 4) {
      EXPECT_TRUE(fx_->ServerRx().empty());
    }
  }
}

// A query answer queued behind an own set of another length sends the
// stored bytes as they were when the query came; answers never reset the
// value's age.
TEST_F(FeatShareSend, QueryAnswerIsASnapshot) {
  Make(MRL_CALL_COMM_TYPE_CONF, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  // With the test clock, time moves only by the advances below, so the elapse values can be
  // compared exactly.
  kdispatch_testclock_enable();
  fx_->Activate();
  ASSERT_TRUE(mrl_feat_share_set(fs_, "first-value", 11, nullptr, nullptr));
  ASSERT_TRUE(fx_->WaitServerRx(1));
  kdispatch_testclock_advance(2000 * 1000000ULL);
  // An own set is queued, then the query arrives: its answer runs after the set.
  fx_->OnCallQueue([&] {
    ASSERT_TRUE(mrl_feat_share_set(fs_, "x", 1, nullptr, nullptr));
    mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("feat-query");
    osm_ova_put<uint32_t>(ea->ova, 3);
    osm_ova_put<uint8_t>(ea->ova, 1);
    // The event is delivered inside this block, while the own set is still queued behind it. The
    // stored value is therefore still first-value, aged 2000 ms. The set goes out first as x with
    // elapse 0, then the answer with the 11 old bytes and 2000.
    osm_evtq_dispatch_int_sync(_mrl_call_get_evtq(fx_->call()), MRL_FEAT_SHARE_EVT_FEAT_QUERY_RECV, ea);
    mrl_call_evt_arg_release(ea);
  });
  ASSERT_TRUE(fx_->WaitServerRx(3));
  kdispatch_testclock_advance(1000 * 1000000ULL);
  fx_->QueryRecv(3, 1);
  ASSERT_TRUE(fx_->WaitServerRx(4));
  kdispatch_testclock_advance(500 * 1000000ULL);
  fx_->QueryRecv(3, 1);
  // A query with 0 as its second argument is answered with elapse 0, where the same query with 1 a
  // line earlier reports 1500, which is 1000 + 500 ms since x was set.
  fx_->QueryRecv(3, 0);
  fx_->QueryRecv(4, 1);  // another fid: no answer
  ASSERT_TRUE(fx_->WaitServerRx(6));
  fx_->Drain();
  kdispatch_testclock_disable();
  const auto rx = fx_->ServerRx();
  ASSERT_EQ(rx.size(), 6u);
  const struct {
    const char* data;
    uint64_t elapse;
  } want[] = {{"first-value", 0}, {"x", 0}, {"first-value", 2000}, {"x", 1000}, {"x", 1500}, {"x", 0}};
  for (size_t i = 0; i < rx.size(); ++i) {
    FeatureSet* m = Unpack(rx[i]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->feat_data[0]->data.data), m->feat_data[0]->data.len),
              want[i].data)
        << i;
    EXPECT_EQ(m->feat_data[0]->elapse, want[i].elapse) << i;
    EXPECT_EQ(m->seqno, i) << "answers take sequence numbers too";
    feature_set__free_unpacked(m, &qrn_pb_allocator);
  }
}

TEST_F(FeatShareSend, QueryGoesOutAsPullAndCompletesWithItsAnswer) {
  Make(MRL_CALL_COMM_TYPE_CONF, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  fx_->Activate();
  ASSERT_TRUE(mrl_feat_share_query(fs_, 1, FsFixture::OnResult, U()));
  fx_->Drain();
  int32_t req_id = 0;
  // The request list is read on the call's own queue, where the share changes it. An ASSERT in the
  // block leaves only the block, so req_id starts at 0 and the check after it catches that case.
  fx_->OnCallQueue([&] {
    ASSERT_FALSE(osm_list_is_empty(&fs_->reqs));
    req_id = static_cast<mrl_feat_share_req_t*>(fs_->reqs.next->owner)->req_id;
  });
  ASSERT_GT(req_id, 0);
  qrn_result_t* nok = qrn_result_create_nok(504, "pull-req-timeout");
  // A result for an id that no request has is ignored. The first result with the right id
  // completes the request and removes it, so the repeat below finds nothing and the count stays at
  // one.
  fx_->QueryResult(req_id + 1000, nok);
  EXPECT_TRUE(fx_->Results().empty());
  fx_->QueryResult(req_id, nok);
  fx_->QueryResult(req_id, nok);
  qrn_result_release(nok);
  ASSERT_EQ(fx_->Results().size(), 1u);
  EXPECT_EQ(fx_->Results()[0].desc, "pull-req-timeout");
}

// ---- receiving ------------------------------------------------------------------

TEST(FeatShareRx, ReceptionCases) {
  LogCapture cap(5);
  // The input inflates to 1048577 zeros, one byte over the limit, while its compressed form is
  // tiny. Only a check during or after inflation can refuse it.
  const std::string zbomb = RunTool(std::string(MRL_TEST_PYTHON) +
                                        " -c \"import sys,zlib; sys.stdout.buffer.write(zlib.compress(bytes(1048577)))\"",
                                    "");
  const std::string zok =
      RunTool(std::string(MRL_TEST_PYTHON) + " -c \"import sys,zlib; sys.stdout.buffer.write(zlib.compress(b'z'*100))\"",
              "");
  ASSERT_FALSE(zbomb.empty());
  struct Msg {
    int64_t seq;
    std::vector<Entry> entries;
    int64_t ver = -1;
  };
  Entry no_src = Set("", "v");
  Entry bad_op = Set("bob", "v");
  // An op number outside 0 and 1 and an op left out altogether (-1 below) are separate cases, and
  // both are refused with the same release code.
  bad_op.op = 5;
  Entry no_op = Set("bob", "v");
  no_op.op = -1;
  Entry bomb = Set("bob", zbomb);
  bomb.comp = 1;
  Entry inflate = Set("bob", zok);
  inflate.comp = 1;
  Entry other_comp = Set("bob", "v");
  other_comp.comp = 9;
  // A message is dropped silently or refused. In the order case 5 is delivered, the second 5 and
  // the 4 are not above the last number of bob and vanish with code 0, and 6 is delivered. Refusal
  // works per entry, but its code answers the whole message: carl's entry still arrives beside a
  // bad one. No entries, no seqno and another fid deliver nothing and are not refused.
  const struct {
    const char* name;
    std::vector<Msg> msgs;
    std::vector<std::string> want;  // "S:<src>:<data>" or "U:<src>"
    int32_t refusal;  // release code of the last message's answer, 0 none
  } cases[] = {
      {"order 5 5 4 6",
       {{5, {Set("bob", "a")}}, {5, {Set("bob", "b")}}, {4, {Set("bob", "c")}}, {6, {Set("bob", "d")}}},
       {"S:bob:a", "S:bob:d"},
       0},
      {"sources count apart", {{5, {Set("bob", "a")}}, {1, {Set("carl", "b")}}}, {"S:bob:a", "S:carl:b"}, 0},
      {"unset", {{1, {Set("bob", "a")}}, {2, {Unset("bob")}}}, {"S:bob:a", "U:bob"}, 0},
      {"no source", {{1, {no_src}}}, {}, QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"unknown op", {{1, {bad_op}}}, {}, QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"no op", {{1, {no_op}}}, {}, QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"inflates past 1 MiB", {{1, {bomb}}}, {}, QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"unknown compression", {{1, {other_comp}}}, {}, QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"compressed", {{1, {inflate}}}, {"S:bob:" + std::string(100, 'z')}, 0},
      {"refusal keeps the other entries", {{1, {no_src, Set("carl", "c")}}}, {"S:carl:c"},
       QUARN_REL_CODE_INVALID_FEATURE_SET},
      {"no entries", {{1, {}}}, {}, 0},
      {"no seqno", {{-1, {Set("bob", "a")}}}, {}, 0},
      {"other fid", {{1, {Set("bob", "a")}}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The share remembers the last sequence number of each source, so every case needs a new one;
    // otherwise the 5 and 6 of the first case would hide the 1 of a later one.
    FsFixture fx(MRL_CALL_COMM_TYPE_CALL, "bob");
    mrl_feat_share_t* fs = fx.Create(3, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
    ASSERT_NE(fs, nullptr);
    // Every message of a case writes to the same pair, so the checks after the loop see the answer
    // to the last one.
    int32_t result = 0, code = 0;
    for (const Msg& m : c.msgs)
      ASSERT_TRUE(fx.RxFeatSet(Pack(std::string(c.name) == "other fid" ? 4 : 3, m.seq, m.entries, m.ver), &result,
                               &code));
    fx.Drain();
    std::vector<std::string> got;
    for (const FsRx& r : fx.Rx())
      got.push_back(r.type == MRL_FEAT_SHARE_RECV_SET ? "S:" + r.userid + ":" + r.data : "U:" + r.userid);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(code, c.refusal);
    EXPECT_EQ(result, c.refusal ? MRL_RESULT_NOK : 0);
    mrl_feat_share_release(fs);
  }
}

TEST(FeatShareRx, ConferenceHoldBackReconnectAndLeave) {
  kdispatch_testclock_enable();
  FsFixture fx(MRL_CALL_COMM_TYPE_CONF);
  mrl_feat_share_t* fs = fx.Create(3, MRL_FEAT_SHARE_MODE_INDIVIDUAL);
  ASSERT_NE(fs, nullptr);
  int32_t result, code;
  // The three lists are the current members, those who reconnected and those who left.
  fx.ParticipantsUpdate({"bob"}, {}, {});
  // bob is a member; carl and dave are not yet.
  ASSERT_TRUE(fx.RxFeatSet(Pack(3, 1, {Set("bob", "b", 10)}), &result, &code));
  ASSERT_TRUE(fx.RxFeatSet(Pack(3, 1, {Set("carl", "c", 40)}), &result, &code));
  ASSERT_TRUE(fx.RxFeatSet(Pack(3, 1, {Set("dave", "d", 0)}), &result, &code));
  Entry mine = Set("me", "mine");
  mine.svc = FsFixture::kMySvc;
  ASSERT_TRUE(fx.RxFeatSet(Pack(3, 1, {mine}), &result, &code));
  Entry me_elsewhere = Set("me", "other-device");
  ASSERT_TRUE(fx.RxFeatSet(Pack(3, 1, {me_elsewhere}), &result, &code));
  // Two of the five values are delivered at once. Those of carl and dave are held until they are
  // members, and one of the two from me is filtered out. The user name alone does not decide that;
  // the entries differ in the service id.
  ASSERT_EQ(fx.Rx().size(), 2u);
  EXPECT_EQ(fx.Rx()[0].userid, "bob");
  EXPECT_EQ(fx.Rx()[0].age_ms, 10u);
  fx.ClearRx();
  kdispatch_testclock_advance(250 * 1000000ULL);
  // carl joins: its value comes, older by the wait; dave reconnects: its
  // stored value goes and the held one is dropped.
  fx.ParticipantsUpdate({"bob", "carl"}, {"dave"}, {});
  auto rx = fx.Rx();
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[0].userid, "carl");
  EXPECT_EQ(rx[0].type, MRL_FEAT_SHARE_RECV_SET);
  // The age goes on counting while a value is held: 40 ms on arrival plus 250 ms of waiting make
  // 290.
  EXPECT_EQ(rx[0].age_ms, 290u);
  EXPECT_EQ(rx[1].userid, "dave");
  EXPECT_EQ(rx[1].type, MRL_FEAT_SHARE_RECV_UNSET);
  fx.ClearRx();
  // bob leaves: an unset for his value; a second update changes nothing.
  fx.ParticipantsUpdate({"carl"}, {}, {"bob"});
  fx.ParticipantsUpdate({"carl"}, {}, {"bob"});
  rx = fx.Rx();
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].userid, "bob");
  EXPECT_EQ(rx[0].type, MRL_FEAT_SHARE_RECV_UNSET);
  kdispatch_testclock_disable();
  mrl_feat_share_release(fs);
}

TEST(FeatShareRx, MultiSetterVersionsAndQueuedOwnSets) {
  FsFixture fx(MRL_CALL_COMM_TYPE_CONF);
  mrl_feat_share_t* fs = fx.Create(5, MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER);
  ASSERT_NE(fs, nullptr);
  int32_t result, code;
  ASSERT_TRUE(fx.RxFeatSet(Pack(5, 1, {Set("bob", "v5")}, 5), &result, &code));
  // In this mode the version decides: sequence number 2 is newer than 1, but version 3 is below
  // the stored 5, so the value is dropped. That is no error for the sender, hence code 0.
  ASSERT_TRUE(fx.RxFeatSet(Pack(5, 2, {Set("bob", "v3")}, 3), &result, &code));
  EXPECT_EQ(code, 0);
  Entry empty = Set("bob", "");
  ASSERT_TRUE(fx.RxFeatSet(Pack(5, 3, {empty}, 6), &result, &code));
  ASSERT_EQ(fx.Rx().size(), 2u);
  EXPECT_EQ(fx.Rx()[0].data, "v5");
  EXPECT_EQ(fx.Rx()[1].type, MRL_FEAT_SHARE_RECV_UNSET);
  // Three own sets queued when a relayed value arrives are all dropped; the
  // value is delivered (as call control does) from the call's own queue.
  const std::string v7 = Pack(5, 4, {Set("bob", "v7")}, 7);
  mrl_feat_set_msg_container_t* con =
      mrl_feat_set_msg_container_create(reinterpret_cast<const uint8_t*>(v7.data()), v7.size());
  ASSERT_NE(con, nullptr);
  fx.OnCallQueue([&] {
    // The completions of these sets cannot run yet, because this block occupies the call's queue
    // until the relayed value has been handled.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mrl_feat_share_set(fs, "own", 3, FsFixture::OnResult, &fx));
    mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("rx-feat-set");
    osm_ova_put<uint32_t>(ea->ova, 9);
    osm_ova_put_obj(ea->ova, con);
    osm_ova_put(ea->ova, &result);
    osm_ova_put(ea->ova, &code);
    // The event carries the addresses of result and code, so it is dispatched synchronously while
    // both are alive.
    osm_evtq_dispatch_int_sync(_mrl_call_get_evtq(fx.call()), MRL_FEAT_SHARE_EVT_RX_FEAT_SET, ea);
    mrl_call_evt_arg_release(ea);
  });
  mrl_feat_set_msg_container_release(con);
  fx.Drain();
  auto res = fx.Results();
  ASSERT_EQ(res.size(), 3u);
  for (const auto& r : res) {
    EXPECT_EQ(r.result, MRL_RESULT_NOK);
    EXPECT_EQ(r.desc, "received-data-before-sending");
  }
  // A set after that takes a version above the relayed one and is kept.
  ASSERT_TRUE(mrl_feat_share_set(fs, "own", 3, FsFixture::OnResult, &fx));
  fx.Drain();
  EXPECT_EQ(fx.Results().size(), 3u) << "pending, not refused";
  // Read on the call's queue, where the share's state is changed. The next version has to pass the
  // highest one seen, here the relayed 7, or the other members would drop the value as old.
  fx.OnCallQueue([&] { EXPECT_GT(fs->pend_tx.ver, 7); });
  // Members that leave or reconnect do not take the one shared value away.
  const size_t seen = fx.Rx().size();
  fx.ParticipantsUpdate({}, {"bob"}, {"bob"});
  EXPECT_EQ(fx.Rx().size(), seen);
  mrl_feat_share_release(fs);
}

TEST(FeatShareRx, ExclusiveOneToOne) {
  FsFixture fx(MRL_CALL_COMM_TYPE_CALL, "bob");
  mrl_feat_share_t* fs = fx.Create(4, MRL_FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER);
  ASSERT_NE(fs, nullptr);
  int32_t result, code;
  ASSERT_TRUE(fx.RxFeatSet(Pack(4, 1, {Set("bob", "peer")}), &result, &code));
  // In single-setter mode the value belongs to whoever set it. While the peer's value stands the
  // own set fails, and after the peer's unset it is accepted.
  ASSERT_TRUE(mrl_feat_share_set(fs, "mine", 4, FsFixture::OnResult, &fx));
  fx.Drain();
  ASSERT_EQ(fx.Results().size(), 1u);
  EXPECT_EQ(fx.Results()[0].desc, "exclusive-fail");
  ASSERT_TRUE(fx.RxFeatSet(Pack(4, 2, {Unset("bob")}), &result, &code));
  ASSERT_TRUE(mrl_feat_share_set(fs, "mine", 4, FsFixture::OnResult, &fx));
  fx.Drain();
  EXPECT_EQ(fx.Results().size(), 1u) << "pending until a medium comes; no refusal";
  // The own set is only pending and has not been sent, yet it already holds the feature, so the
  // peer's set is refused with an invalid state.
  ASSERT_TRUE(fx.RxFeatSet(Pack(4, 3, {Set("bob", "again")}), &result, &code));
  EXPECT_EQ(result, MRL_RESULT_NOK);
  EXPECT_EQ(code, QUARN_REL_CODE_INVALID_STATE);
  // For the same reason a query is pointless: while the own value holds the feature the peer can
  // have none, so it is answered with a failure and not sent.
  ASSERT_TRUE(mrl_feat_share_query(fs, 0, FsFixture::OnResult, &fx));
  fx.Drain();
  ASSERT_EQ(fx.Results().size(), 2u);
  EXPECT_EQ(fx.Results()[1].desc, "invalid-op, in exclusive mode, remote cannot do set");
  fx.Released();
  fx.Drain();
  mrl_feat_share_release(fs);
}

TEST(FeatShareRx, DataAccessorsRefuseNone) {
  LogCapture cap(1);
  // 32 is one above the highest fid a share can have, so it cannot be mistaken for a real feature,
  // as 0 could.
  EXPECT_EQ(mrl_feat_share_data_get_fid(nullptr), 32u);
  EXPECT_EQ(mrl_feat_share_data_get_ptr(nullptr), nullptr);
  EXPECT_EQ(mrl_feat_share_data_get_len(nullptr), 0u);
  EXPECT_EQ(mrl_feat_share_data_get_src_userid(nullptr), nullptr);
  EXPECT_EQ(mrl_feat_share_data_get_age_msec(nullptr), 0u);
  EXPECT_TRUE(cap.HasPart("data is null"));
}

}  // namespace
