// The call statistics over the real engine manager (started once for this
// program: its state is process-wide) on the dispatch layer's test clock.
// The document is read by jq and python3 where its text matters (key order,
// sizes, time texts) and from the finished object where full-precision
// reals matter (the printer keeps three significant digits).
#include "callengine/mediaset/mrl_stat.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent_ccfs.h"
#include "runtime/osm_json.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_entity.h"

namespace {

// Nanoseconds per millisecond as an unsigned 64-bit value, so products such as 5000 * kMs or ms *
// kMs are computed in 64 bits and match the unsigned duration fields without sign conversions.
constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

// Scratch directory shared by the environment, Shell and the model test. It is empty until
// ManagerEnv::SetUp has run, so nothing may build a path from it during static initialization.
std::string g_dir;

// Starts the manager once, on manual time, for the whole program.
class ManagerEnv : public ::testing::Environment {
 public:
  // The steps run in a fixed order: manual time is enabled before the manager starts, so that its
  // start already lies on the test clock, and the call operations are registered before
  // mrl_man_init. A failed ASSERT returns at once and leaves the later steps undone.
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a string literal.
    char tmpl[] = "/tmp/mrl_stat_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    const std::string cfg = g_dir + "/engine.cfg";
    // The temporary stream creates an empty file and closes it at the end of the statement, so the
    // file is there when the manager is given its path.
    std::ofstream(cfg) << "";
    mrl_man_init_param_t p{};
    snprintf(p.full_path_of_config, sizeof(p.full_path_of_config), "%s", cfg.c_str());
    snprintf(p.base_path, sizeof(p.base_path), "%s/", g_dir.c_str());
    p.audio_tq_rx_param = {0, 1};
    p.mlog_result = MRL_MAN_MLOG_INITIALIZED;
    // These texts come back in the encoded document: the key order test expects "TestOS" under
    // .en.os, and the model test copies them from mrl_man_get_env into its trace. Change the
    // literal and that expectation together.
    p.os_name = "TestOS";
    p.os_ver = "10.0";
    p.dev_name = "TEST-PC";
    p.kit_ver = "3.1.4";
    mrl_call_register_man_ops();
    ASSERT_TRUE(mrl_man_init(&p));
  }
  // Undoes SetUp in reverse: the manager is released while the test clock is still active, and the
  // directory goes last. A failed removal is only printed and does not fail the run.
  void TearDown() override {
    mrl_man_release();
    kdispatch_testclock_disable();
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) printf("cannot remove %s\n", g_dir.c_str());
  }
};
// The initializer registers the environment during static initialization, before the tests run.
// GoogleTest takes ownership of the pointer and deletes it, so it must not be deleted here; the
// variable exists only to give the call a place at namespace scope.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ManagerEnv);

// The tests move time through this function instead of sleeping, so measured periods are exact:
// Advance(250) between two stamps makes them differ by 250 ms.
void Advance(uint64_t ms) { kdispatch_testclock_advance(ms * kMs); }

// Returns a copy, because the characters belong to the text object that is released before the
// return. A refused encoding becomes an empty string. Encoding also has an effect beyond the
// object: the first document of the program reports the start-up, so a test that compares sizes or
// keys must know whether one was made earlier.
std::string Encode(mrl_stat_t* stat, uint32_t call_ms = 0) {
  osm_ostr_t* text = mrl_stat_encode_stat(stat, call_ms, MRL_STAT_ENCODE_JSON);
  if (!text) return "";
  std::string s = osm_ostr_get_str(text);
  osm_ostr_release(text);
  return s;
}

// Output of a shell command run over `doc` written without a newline.
std::string Shell(const std::string& tool_and_args, const std::string& doc) {
  // The same file is rewritten by each call, so two calls must not overlap. The path stays valid
  // for a later command only until the next call.
  const std::string path = g_dir + "/doc.json";
  {
    // The inner scope closes the stream, which flushes the text to disk before the command opens
    // the file as its standard input.
    std::ofstream f(path, std::ios::binary);
    f << doc;
  }
  // Error output is merged into the result. A tool that fails therefore shows its message in the
  // failed comparison instead of giving an unexplained empty string.
  std::string cmd = tool_and_args + " < '" + path + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing newlines are gone by now, since jq, wc and python3 end their output with one;
  // expected texts are written without it.
  return out;
}

// With -c the result is on one line and with -r a string loses its quotes, which is the form the
// expected texts use. The filter is placed between single quotes for the shell, so it must not
// contain a single quote itself.
std::string Jq(const std::string& filter, const std::string& doc) {
  return Shell(std::string(MRL_TEST_JQ) + " -c -r '" + filter + "'", doc);
}

// The finished object (full-precision reals), released by the holder.
struct Doc {
  explicit Doc(mrl_stat_t* stat) : json(_mrl_stat_build_json(stat, false)) {}
  ~Doc() { osm_json_release(json); }
  // Copying is disabled because two holders of the same json pointer would both release it in
  // their destructors.
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  // The value at a path of keys, or none.
  const osm_json_value_t* At(std::initializer_list<const char*> path) const {
    // Walks one object level per key. A value that is not an object sets cur to null, so a further
    // key below it yields nullptr, and so does an empty path. The pointer returned leads into
    // json, so use it only while this Doc lives.
    osm_json_t* cur = json;
    const osm_json_value_t* v = nullptr;
    for (const char* key : path) {
      if (!cur) return nullptr;
      v = osm_json_get_value(cur, key);
      if (!v) return nullptr;
      cur = v->type == OSM_JSON_OBJECT ? v->u.obj : nullptr;
    }
    return v;
  }
  bool Has(std::initializer_list<const char*> path) const { return At(path) != nullptr; }
  // A missing value and one of another type both give INT64_MIN, which no test expects. A
  // comparison through Int thus also checks that the value was stored as an integer and not as a
  // real.
  int64_t Int(std::initializer_list<const char*> path) const {
    const osm_json_value_t* v = At(path);
    return v && v->type == OSM_JSON_INTEGER ? v->u.i : INT64_MIN;
  }
  // NAN stands for a missing value or one that is not a real. It compares unequal to everything,
  // so EXPECT_NEAR and EXPECT_DOUBLE_EQ fail on it.
  double Real(std::initializer_list<const char*> path) const {
    const osm_json_value_t* v = At(path);
    return v && v->type == OSM_JSON_REAL ? v->u.d : NAN;
  }
  osm_json_t* json;
};

// Ties one reference to the scope of a test, so the object is released even when a failed ASSERT
// leaves the test early.
struct StatHolder {
  StatHolder() : stat(mrl_stat_create()) {}
  ~StatHolder() { mrl_stat_release(stat); }
  mrl_stat_t* stat;
};

// Fills both the peer and the room id, so which of them reaches the document depends on comm_type
// alone. The two service ids stay empty, and a test that wants their keys sets them itself.
mrl_stat_call_info_t CallInfo(int32_t comm_type) {
  mrl_stat_call_info_t i{};
  i.role = MRL_CALL_ROLE_INITIATOR;
  snprintf(i.user_id, sizeof(i.user_id), "alice");
  snprintf(i.peer_id, sizeof(i.peer_id), "bob");
  snprintf(i.room_id, sizeof(i.room_id), "room-1");
  snprintf(i.call_id, sizeof(i.call_id), "call-1");
  snprintf(i.version, sizeof(i.version), "9.9.9");
  i.media_types = 3;
  i.comm_type = comm_type;
  return i;
}

// Wraps a plain record the way the engine hands over its reports. The buffer is allocated with the
// true sizeof(R), and only the size field takes the argument, so a test can announce a wrong
// length without shrinking the memory behind it. R must be trivially copyable because of the
// memcpy, and the caller releases the result.
template <typename R>
cir_stat_t* Report(const R& rec, uint32_t size = sizeof(R)) {
  cir_stat_t* s = cir_stat_create(nullptr, "test_stat", sizeof(R));
  memcpy(s->data, &rec, sizeof(R));
  s->size = size;
  return s;
}

// Rates are given in units of 1024 bit/s: 300 becomes 307200. The bucket tests depend on this
// factor. With 1000 instead, 2000 would become 2000000, which is only 1953 units of 1024 and would
// miss the "2000~" bucket.
cir_ccfs_status_t Ccfs(int32_t qdelay_ms, uint32_t target_kbps, uint32_t est_kbps = 100, double loss = 0) {
  cir_ccfs_status_t s{};
  s.target_bps = target_kbps << 10;
  s.est_bps = est_kbps << 10;
  s.qdelay_ms = qdelay_ms;
  s.loss_ratio = loss;
  return s;
}

// ---- the call-level document ----------------------------------------------------

TEST(StatDocument, KeyOrderOfACallReleasedBeforeAnyMedia) {
  StatHolder h;
  // The start-up is reported once per program, so this test has to run before any other test
  // encodes a document. It is defined first for that, and GoogleTest keeps the order of definition
  // unless told to shuffle.
  ASSERT_TRUE(mrl_man_get_init_stat_flag()) << "no document since the manager started";
  mrl_stat_set_timestamp(h.stat, MRL_STAT_CALL_EVT_DID_MAN_INIT);
  const mrl_stat_call_info_t info = CallInfo(MRL_CALL_COMM_TYPE_CALL);
  mrl_stat_set_call_info(h.stat, &info);
  mrl_stat_set_timestamp(h.stat, MRL_STAT_CALL_EVT_WILL_SETUP);
  mrl_stat_set_rel_info(h.stat, 200, "peer");
  const std::string first = Encode(h.stat, 1234);
  const std::string second = Encode(h.stat, 1234);
  // The expected order is written out in full, since jq's keys_unsorted keeps the order of the
  // text where keys would sort it. "sz" closes both documents, and "dm" stands directly before it
  // in the first one only.
  const std::string keys = "en,ca,eg,ui,ci,cr,cot,cs,rc,rlr,cm,fk,apv,pi,cf,hdn,ws,ds,wv,dv,wc,do,dc,wp,dp,wr,wt";
  EXPECT_EQ(Jq("keys_unsorted | join(\",\")", first), keys + ",dm,sz") << first;
  EXPECT_EQ(Jq("keys_unsorted | join(\",\")", second), keys + ",sz") << "only the first document reports the start-up";
  EXPECT_FALSE(mrl_man_get_init_stat_flag());
  // "cf" and "hdn" are written even when nothing was recorded, as empty objects. The 1234 ms
  // passed to Encode appear as "1.234", and the release text "peer" is passed through unchanged.
  EXPECT_EQ(Jq("[.cf, .hdn, .ds, .cs, .eg, .rlr, .en.os, .en.rm]", first),
            "[{},{},\"0.000\",\"1.234\",\"qrn\",\"peer\",\"TestOS\",false]");
}

TEST(StatDocument, CommunicationTypeChoosesPeerOrRoomKeys) {
  struct Case {
    int32_t comm_type;
    const char* svc;  // the peer and room service ids
    const char* want;
  };
  // Both service ids are set to svc, and both plain ids are filled by CallInfo. A key that is
  // missing from the result was therefore left out either because of the communication type or
  // because its service id is empty. Types other than call and conference write none of the four
  // keys.
  const Case kCases[] = {
      {MRL_CALL_COMM_TYPE_CALL, "", "pi"},
      {MRL_CALL_COMM_TYPE_CALL, "svc-b", "pi,psi"},
      {MRL_CALL_COMM_TYPE_CONF, "", "ri"},
      {MRL_CALL_COMM_TYPE_CONF, "svc-r", "ri,rsi"},
      {MRL_CALL_COMM_TYPE_UNDEF, "svc", ""},
      {7, "svc", ""},
  };
  for (const Case& c : kCases) {
    StatHolder h;
    mrl_stat_call_info_t info = CallInfo(c.comm_type);
    snprintf(info.peer_svc_id, sizeof(info.peer_svc_id), "%s", c.svc);
    snprintf(info.room_svc_id, sizeof(info.room_svc_id), "%s", c.svc);
    mrl_stat_set_call_info(h.stat, &info);
    // The filter keeps just the four identity keys in document order, so a wrong extra key, a
    // missing one and a swapped pair all show up.
    EXPECT_EQ(Jq("[keys_unsorted[] | select(IN(\"pi\",\"psi\",\"ri\",\"rsi\"))] | join(\",\")", Encode(h.stat)), c.want)
        << "communication type " << c.comm_type;
  }
}

// "sz" counts its own digits: documents around 1000 and 10000 bytes, checked
// against the byte count of wc.
TEST(StatDocument, SizeIsTheTextLengthPlusOneAcrossPowersOfTen) {
  // One bit mask per bound: 1 means a document shorter than the bound was checked, 2 means one of
  // at least that length. The final value 3 proves that the padding really crossed the bound, so
  // the loop cannot pass by skipping every document.
  int crossed[2] = {0, 0};
  const size_t kBounds[2] = {1000, 10000};
  // Builds a document from a fresh object with `fixed` equal entries and one closing entry of free
  // text. The text "-" means no closing entry, while an empty string still adds one; that
  // difference matters for the two measurements below.
  auto doc_of = [](size_t fixed, const std::string& desc) {
    StatHolder h;
    for (size_t i = 0; i < fixed; ++i) mrl_stat_add_media_channel_histroy(h.stat, "relay_chan", "127.0.0.1:9");
    if (desc != "-") mrl_stat_add_media_channel_histroy(h.stat, desc.c_str(), "");
    return Encode(h.stat);
  };
  doc_of(0, "-");  // the first document of the program reports the start-up
  // The cost of one more fixed entry, its separator included, is measured instead of written down,
  // so the test follows a change in the entry's layout.
  const size_t entry = doc_of(2, "-").size() - doc_of(1, "-").size();
  const size_t start = doc_of(1, "").size();
  for (int b = 0; b < 2; ++b) {
    // Fixed entries bring the document just below the bound; the last
    // entry's text walks it across one byte at a time.
    const size_t fixed = 1 + (kBounds[b] - 40 - start) / entry;
    // With pad 0 the length is at most 40 bytes below the bound. If start were 600 and entry 50,
    // fixed would be 1 + 360 / 50 = 8 and the first document 950 bytes long. The subtraction is
    // unsigned, so start must not exceed the bound less 40, and an entry must be short enough for
    // 119 bytes of padding to cross.
    for (size_t pad = 0; pad < 120; ++pad) {
      const std::string doc = doc_of(fixed, std::string(pad, 'x'));
      ASSERT_FALSE(doc.empty());
      const size_t len = doc.size();
      // Only lengths within 6 bytes of the bound are checked, which saves a wc and a jq process
      // for each of the others. Adding 6 to len avoids an unsigned subtraction that could wrap.
      if (len + 6 < kBounds[b] || len > kBounds[b] + 6) continue;
      crossed[b] |= len < kBounds[b] ? 1 : 2;
      const std::string wc = Shell("wc -c", doc);
      // std::stoul skips the blanks some versions of wc print before the number. The expected
      // value is one more than the byte count, so a text of 1000 bytes must state 1001.
      EXPECT_EQ(Jq(".sz", doc), std::to_string(std::stoul(wc) + 1)) << "length " << len;
    }
  }
  EXPECT_EQ(crossed[0], 3) << "documents on both sides of 1000 bytes";
  EXPECT_EQ(crossed[1], 3) << "documents on both sides of 10000 bytes";
}

TEST(StatDocument, EveryTimeIsSecondsAndThreeDigits) {
  StatHolder h;
  // Moves the clock past 1234 seconds, so the stamps below have several digits before the point as
  // well as a fractional part.
  Advance(1234567);
  // Stamps the events by index, which relies on their constants being the numbers from 0 up to
  // MRL_STAT_CALL_EVT_COUNT. The count itself is the first value refused, as the argument test
  // shows.
  for (int32_t e = 0; e < MRL_STAT_CALL_EVT_COUNT; ++e) mrl_stat_set_timestamp(h.stat, e);
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, true);
  Advance(5);
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, false);
  mrl_stat_add_media_channel_histroy(h.stat, "relay_chan", "10.0.0.1:5000");
  mrl_stat_set_media_duration(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, 61001);
  cir_stream_video_tx_stat_t vt{};
  vt.common.duration_ms = 7;
  vt.vid.res[0] = cir_stat_vid_resolution_t{640, 360, 2, 0, 1999, 4096, 30, {}, {}};
  cir_stat_t* r = Report(vt);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_SEND, r, 0, 7);
  cir_stat_release(r);
  const std::string doc = Encode(h.stat, 999);
  // The filter descends through the whole document and collects the values of the listed keys at
  // any depth. The minimum of 20 matters because all() is true for an empty list. The four
  // backslashes become two in the shell text and one in the regular expression, where they make
  // the dot literal.
  const char* kFilter =
      "[.. | objects | to_entries[] | select(.key | IN(\"ws\",\"ds\",\"wv\",\"dv\",\"wc\",\"do\",\"dc\",\"wp\",\"dp\","
      "\"wr\",\"wt\",\"dm\",\"cs\",\"st\",\"ed\",\"tm\",\"du\",\"ctm\",\"atm\",\"ftm\",\"zstm\",\"tstm\",\"mnzstm\","
      "\"mntstm\",\"mfzstm\",\"mftstm\")) | .value] | (length >= 20) and all(type == \"string\" and "
      "test(\"^[0-9]+\\\\.[0-9]{3}$\"))";
  EXPECT_EQ(Shell(std::string(MRL_TEST_JQ) + " -e '" + kFilter + "'", doc), "true") << doc;
  // Checks the split into seconds and milliseconds with known numbers: 61001 ms gives "61.001",
  // 999 ms has a zero before the point, and 7 ms must be padded to "0.007".
  EXPECT_EQ(Jq("[.cs, .md[0].du, .vt.vit.vrs[0].du, .vt.du]", doc), "[\"0.999\",\"61.001\",\"1.999\",\"0.007\"]");
}

// ---- summaries -------------------------------------------------------------------

TEST(StatSummary, WelfordMatchesPythonsPopulationDeviation) {
  StatHolder h;
  // An empty send report creates the "at" block in which the summary is printed. No receive report
  // is stored, which is why "ar" has to be absent at the end.
  cir_stream_audio_tx_stat_t at{};
  cir_stat_t* r = Report(at);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, r, 0, 10);
  cir_stat_release(r);
  for (uint32_t v : {1u, 2u, 3u, 4u}) mrl_stat_update_audio_tx_no_src_dur(h.stat, v);
  const std::string py = Shell(std::string(MRL_TEST_PYTHON) +
                                 " -c \"import statistics as s; v=[1,2,3,4]; print(s.mean(v), s.pstdev(v))\"",
                             "");
  double mean = 0, sd = 0;
  // Both numbers must parse. If the interpreter prints an error instead, the assertion stops here
  // and shows that text.
  ASSERT_EQ(sscanf(py.c_str(), "%lf %lf", &mean, &sd), 2) << py;
  Doc d(h.stat);
  EXPECT_EQ(d.Int({"at", "nsrc", "n"}), 4);
  EXPECT_EQ(d.Int({"at", "nsrc", "mn"}), 1) << "an integer summary";
  EXPECT_EQ(d.Int({"at", "nsrc", "mx"}), 4);
  EXPECT_NEAR(d.Real({"at", "nsrc", "ag"}), mean, 1e-3);
  // For 1, 2, 3, 4 the squared distances from the mean 2.5 add up to 5, so the population
  // deviation is sqrt(5 / 4), about 1.118. Dividing by n - 1 would give about 1.291, far outside
  // the tolerance.
  EXPECT_NEAR(d.Real({"at", "nsrc", "sd"}), sd, 1e-3);
  EXPECT_FALSE(d.Has({"ar"})) << "a summary needs its block";
}

// ---- congestion control ---------------------------------------------------------

TEST(StatCcfs, SamplesAreHeldAndBookedToTheirBuckets) {
  struct Sample {
    int32_t net;
    int32_t qdelay_ms;
    uint32_t target_kbps;
    uint64_t hold_ms;  // until the next sample
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    const char* net;  // the block read, or none when "cf" must stay empty
    const char* qd_key;
    const char* bd_key;
    int64_t ms;
  };
  // Nothing is booked when a sample arrives; its values are booked by the next one, for the time
  // between them. Most cases therefore end with a sample of zeros that only closes the first: 60
  // ms delay and 300 kbit/s held for 1000 ms add 1000 to "50~99" and to "300~349". The values sit
  // on bucket edges, and a negative delay belongs to the lowest bucket.
  const Case kCases[] = {
      {"60 ms held for a second", {{MRL_NET_TYPE_WIFI, 60, 300, 1000}, {MRL_NET_TYPE_WIFI, 0, 0, 0}}, "WIFI", "50~99",
       "300~349", 1000},
      {"5000 ms opens the last bucket", {{MRL_NET_TYPE_4G, 5000, 100, 20}, {MRL_NET_TYPE_4G, 0, 0, 0}}, "4G", "5000~",
       "100~149", 20},
      {"beyond 5000 ms", {{MRL_NET_TYPE_4G, 99999, 100, 20}, {MRL_NET_TYPE_4G, 0, 0, 0}}, "4G", "5000~", "100~149", 20},
      {"negative delay", {{MRL_NET_TYPE_ETHERNET, -7, 49, 30}, {MRL_NET_TYPE_ETHERNET, 0, 0, 0}}, "ETHERNET", "0~49",
       "0~49", 30},
      {"2000 kbit/s", {{MRL_NET_TYPE_5G, 999, 2000, 40}, {MRL_NET_TYPE_5G, 0, 0, 0}}, "5G", "900~999", "2000~", 40},
      {"1999 kbit/s", {{MRL_NET_TYPE_5G, 1000, 1999, 40}, {MRL_NET_TYPE_5G, 0, 0, 0}}, "5G", "1000~1999", "1800~1999",
       40},
      {"undefined never counts", {{MRL_NET_TYPE_UNDEFINED, 60, 300, 500}, {MRL_NET_TYPE_UNDEFINED, 0, 0, 0}}, nullptr,
       nullptr, nullptr, 0},
      // The second sample is only held: its 600 ms and the last hold are not booked.
      {"time goes to the first sample",
       {{MRL_NET_TYPE_2G, 60, 300, 300}, {MRL_NET_TYPE_2G, 600, 900, 700}}, "2G", "50~99", "300~349", 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StatHolder h;
    for (const Sample& s : c.samples) {
      // The network type belongs to the process-wide manager, not to the statistics object, so it
      // is set before the update that is to be counted under it.
      _mrl_man_set_network_type(s.net);
      const cir_ccfs_status_t st = Ccfs(s.qdelay_ms, s.target_kbps);
      mrl_stat_update_ccfs_status(h.stat, &st);
      Advance(s.hold_ms);
    }
    Doc d(h.stat);
    const osm_json_value_t* cf = d.At({"cf"});
    ASSERT_NE(cf, nullptr);
    // For an undefined network the "cf" object still exists but has no member, which a null first
    // iterator shows.
    if (!c.net) {
      EXPECT_EQ(osm_json_get_iterator(cf->u.obj), nullptr) << "\"cf\" stays empty";
      continue;
    }
    // One hold is booked twice, once by delay and once by bitrate, so both buckets must show the
    // same milliseconds.
    EXPECT_EQ(d.Int({"cf", c.net, "qd", c.qd_key}), c.ms);
    EXPECT_EQ(d.Int({"cf", c.net, "bd", c.bd_key}), c.ms);
    int members = 0;
    for (osm_json_entry_t* e = osm_json_get_iterator(d.At({"cf", c.net, "qd"})->u.obj); e;
         e = osm_json_iterator_next(d.At({"cf", c.net, "qd"})->u.obj, e))
      ++members;
    EXPECT_EQ(members, 1) << "only buckets with time";
    // The estimated rate is summarized only when a sample is booked, so the last sample, which is
    // still held, is missing from the count.
    EXPECT_EQ(d.Int({"cf", c.net, "tsk", "n"}), static_cast<int64_t>(c.samples.size() - 1));
  }
  // Puts the process-wide type back, so that tests running later do not record under the network
  // of the last case.
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
}

TEST(StatCcfs, RatesLossAndRttSummaries) {
  StatHolder h;
  _mrl_man_set_network_type(MRL_NET_TYPE_WIFI);
  // The loss ratios 0.25 and 0.75 are exact in binary, so the maximum can be compared without
  // rounding noise. The estimates 400 and 600 differ from the target 500, which shows that the
  // summary follows the estimate.
  const cir_ccfs_status_t a = Ccfs(10, 500, 400, 0.25), b = Ccfs(10, 500, 600, 0.75);
  mrl_stat_update_ccfs_status(h.stat, &a);
  mrl_stat_update_ccfs_rtt(h.stat, 40);
  Advance(10);
  mrl_stat_update_ccfs_status(h.stat, &b);
  mrl_stat_update_ccfs_rtt(h.stat, 80);
  Advance(10);
  // This update closes the hold of b. Without it the maximum would stay at 400, and the delay
  // bucket would show 10 ms instead of 20.
  mrl_stat_update_ccfs_status(h.stat, &a);
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  Doc d(h.stat);
  EXPECT_EQ(d.Int({"cf", "WIFI", "tsk", "mn"}), 400);
  EXPECT_EQ(d.Int({"cf", "WIFI", "tsk", "mx"}), 600);
  EXPECT_DOUBLE_EQ(d.Real({"cf", "WIFI", "lr", "mx"}), 0.75) << "a real summary";
  EXPECT_EQ(d.Int({"cf", "WIFI", "rtt", "n"}), 2);
  // Two holds of 10 ms with a delay of 10 ms fall into the same bucket and are added up.
  EXPECT_EQ(d.Int({"cf", "WIFI", "qd", "0~49"}), 20);
}

// ---- hard network and mutes --------------------------------------------------------

TEST(StatHardnet, RunningPeriodShowsItsTimeOnceAndSecondStartIsIgnored) {
  LogCapture log(3);
  StatHolder h;
  _mrl_man_set_network_type(MRL_NET_TYPE_WIFI);
  mrl_stat_add_hardnet(h.stat, true);
  Advance(300);
  mrl_stat_add_hardnet(h.stat, false);
  mrl_stat_add_hardnet(h.stat, false);  // none running: nothing
  // This second period starts in WIFI and stays booked there although the type changes to 4G right
  // after. The refused start in 4G neither ends it nor opens another, so the document shows no 4G
  // member and a count of 2.
  mrl_stat_add_hardnet(h.stat, true);
  _mrl_man_set_network_type(MRL_NET_TYPE_4G);
  mrl_stat_add_hardnet(h.stat, true);
  EXPECT_TRUE(log.Has("mSTAT", "Already hardnet is started in WIFI"));
  Advance(200);
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  const std::string first = Encode(h.stat), second = Encode(h.stat);
  // The 500 ms are the finished 300 ms plus the 200 ms that the running period has lasted at the
  // time of encoding.
  EXPECT_EQ(Jq(".hdn", first), "{\"WIFI\":{\"hdr\":500,\"hdc\":2}}");
  EXPECT_EQ(Jq(".hdn", second), Jq(".hdn", first)) << "a running period is not stored by encoding";
  Advance(100);
  mrl_stat_add_hardnet(h.stat, false);
  // The finished period lasted 300 ms, so the total is 300 + 300. Had either encoding stored the
  // running 200 ms, the sum would be larger.
  EXPECT_EQ(Jq(".hdn.WIFI.hdr", Encode(h.stat)), "600");
}

TEST(StatMute, PeriodsPerDirectionAndRefusedSwitches) {
  LogCapture log(3);
  StatHolder h;
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_RECV, false);
  EXPECT_TRUE(log.Has("mSTAT", "Failed to add audio mute end, mute is not started yet."));
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, true);
  Advance(250);
  // The refused start must not move the stored start. If it did, the period would have length 0
  // and not the 250 ms checked below.
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, true);
  EXPECT_TRUE(log.Has("mSTAT", "Failed to add audio mute start, mute is not finished yet."));
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, false);
  mrl_stat_add_audio_mute(h.stat, MRL_DIR_SEND, true);  // still muted at encoding
  mrl_stat_add_audio_mute(h.stat, 3, true);
  EXPECT_TRUE(log.Has("mSTAT", "Fail to add audio mute, invalid dir(3)"));
  const std::string doc = Encode(h.stat);
  // The unfinished period is listed with its start only. Receiving saw nothing but a refused end,
  // so its list is left out altogether instead of being written empty.
  EXPECT_EQ(Jq("[(.tam | length), (.tam[0] | keys_unsorted), (.tam[1] | keys_unsorted), has(\"ram\")]", doc),
            "[2,[\"st\",\"ed\"],[\"st\"],false]")
      << doc;
  // The times are texts in seconds. Each is rounded to whole milliseconds before the subtraction,
  // so the floating-point error of the difference cannot disturb the comparison with 250.
  EXPECT_EQ(Shell(std::string(MRL_TEST_PYTHON) +
                    " -c \"import json,sys; m=json.load(sys.stdin)['tam'][0]; "
                    "f=lambda t: round(float(t)*1000); print(f(m['ed'])-f(m['st']))\"",
                doc),
            "250");
}

// ---- negotiated data -------------------------------------------------------------------

TEST(StatNego, SessionsAndSuiteAndTheOnePayloadMapRule) {
  LogCapture log(3);
  StatHolder h;
  hld_entity_t* e = hld_entity_create(nullptr, "nego");
  const int a = hld_entity_add_named_session(e, "A", HLD_SEND_RECV);
  ASSERT_TRUE(hld_entity_sess_add_pmap(e, a, "TQA2/48000"));
  // The two directions get different rates, 32 and 64, so exchanging them would show in .tb and
  // .rb.
  hld_entity_sess_set_directional_br(e, a, 1, 32);
  hld_entity_sess_set_directional_br(e, a, 2, 64);
  hld_crypto_data_t crypto{};
  crypto.suite = "AES_CM_128";
  ASSERT_GE(hld_entity_add_crypto(e, -1, &crypto), 0);
  mrl_stat_set_negoed_halden_data(h.stat, e);
  const std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq(".hu | [keys_unsorted, (.se[0] | keys_unsorted | join(\",\")), .se[0].nm, .se[0].pm, .se[0].tb, "
               ".se[0].rb, .ct]",
               doc),
            "[[\"se\",\"ct\",\"tm\"],\"nm,dr,is,pm,tb,rb,tf,rf,tv,rv\",\"A\",\"TQA2/48000\",32,64,\"AES_CM_128\"]");

  // A second payload map stops the recording: no half record is left.
  ASSERT_TRUE(hld_entity_sess_add_pmap(e, a, "TQA2/16000"));
  mrl_stat_set_negoed_halden_data(h.stat, e);
  EXPECT_TRUE(log.HasPart("Fail to set negoed halden data, invalid pmap count"));
  // The earlier successful call had stored a record. Its absence shows that a refused call also
  // removes the old one instead of leaving outdated data in the document.
  EXPECT_EQ(Jq("has(\"hu\")", Encode(h.stat)), "false");
  hld_entity_release(e);

  // A negotiated entity without sessions or crypto.
  hld_entity_t* empty = hld_entity_create(nullptr, "empty");
  mrl_stat_set_negoed_halden_data(h.stat, empty);
  // An entity without sessions or crypto still counts as negotiated: the record is kept with its
  // time, and the empty lists are left out.
  EXPECT_EQ(Jq(".hu | keys_unsorted", Encode(h.stat)), "[\"tm\"]");
  hld_entity_release(empty);
  mrl_stat_set_negoed_halden_data(h.stat, nullptr);
  EXPECT_TRUE(log.HasPart("Fail to set negoed halden data, hld_entity is null"));
}

// ---- report blocks ------------------------------------------------------------------------

TEST(StatReport, LongestDurationKeepsTheBlockAndLoudnessReplacesOnEqual) {
  LogCapture log(4);
  StatHolder h;
  struct Step {
    uint32_t dur_ms;
    uint32_t packets;  // marks the report
    uint32_t want;     // packets in the block afterwards
  };
  // Only a strictly longer report replaces the block. After the first 100 ms, the reports of 50
  // and of 100 ms are dropped, and 101 ms wins. The packet count is different in each step and so
  // tells which report is stored.
  const Step kSteps[] = {{100, 1, 1}, {50, 2, 1}, {100, 3, 1}, {101, 4, 4}};
  for (const Step& s : kSteps) {
    cir_stream_audio_tx_stat_t at{};
    at.rtp.packets = s.packets;
    cir_stat_t* r = Report(at);
    mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, r, 0, s.dur_ms);
    cir_stat_release(r);
    // A temporary Doc is enough, because Int returns a plain number before the object is released
    // at the end of the statement.
    EXPECT_EQ(Doc(h.stat).Int({"at", "rpt", "sp"}), s.want) << "report of " << s.dur_ms << " ms";
  }
  EXPECT_TRUE(log.Has("mSTAT", "skip updating audio-tx stat. stored-dur:100ms  new-dur:100ms"));
  EXPECT_TRUE(log.Has("mSTAT", "can update audio-tx stat. stored-dur:100ms  new-dur:101ms"));

  // Loudness follows the other rule for ties: both records last 5000 ms, and the second one, with
  // loudness 4, is kept. The record of 4999 ms that follows is shorter and must change nothing, so
  // 9 never appears.
  for (uint32_t loudness : {3u, 4u}) {
    mrl_audio_loudness_stat_param_t l{};
    l.dir = MRL_DIR_SEND;
    l.loudness = loudness;
    l.stat.active_ns = 5000 * kMs;
    mrl_stat_update_audio_loudness(h.stat, &l);
  }
  mrl_audio_loudness_stat_param_t shorter{MRL_DIR_SEND, 9, {}};
  shorter.stat.active_ns = 4999 * kMs;
  mrl_stat_update_audio_loudness(h.stat, &shorter);
  const std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq(".at.lal | [.ldt, .tm]", doc), "[4,\"5.000\"]") << "an equal duration replaces";
  EXPECT_EQ(Jq(".at | keys_unsorted | join(\",\")", doc), "du,dp,rpt,fct,aut,vq,lal,ifc,zsrc")
      << "empty summaries and a zero drop count are left out";
}

TEST(StatReport, VoiceQualityByFrameCountIntoTheSendBlock) {
  StatHolder h;
  cir_stream_audio_tx_stat_t at{};
  cir_stat_t* r = Report(at);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, r, 0, 1);
  cir_stat_release(r);
  struct Vqe {
    int32_t frames;
    uint32_t loudness;
  };
  // An equal frame count replaces, a smaller one does not; the direction
  // does not matter.
  for (const Vqe& q : {Vqe{10, 5}, Vqe{10, 11}, Vqe{9, 7}}) {
    // The processed frame count decides about replacement here, not a duration. The single delay
    // sample makes one summary non-empty, which is why .syd is written while the empty summaries
    // are left out and five keys remain.
    cir_stat_aud_vqe_t v{};
    v.processed = q.frames;
    osm_math_stflt_update(&v.system_delay, static_cast<float>(q.frames));
    cir_stat_t* obj = Report(v);
    // The receive direction is passed on purpose: the result is still expected in the "at" block.
    mrl_audio_vqe_stat_param_t p{MRL_DIR_RECV, q.loudness, 1, 2, obj};
    mrl_stat_update_audio_vqe(h.stat, &p);
    cir_stat_release(obj);
  }
  EXPECT_EQ(Jq(".at.vq | [.ldt, .nst, .aect, .cnf, .syd.n, (keys_unsorted | length)]", Encode(h.stat)),
            "[11,1,2,10,1,5]");
}

TEST(StatReport, AudioReceiveBlockByVariant) {
  StatHolder h;
  cir_stream_audio_rx_stat_t rx{};
  // The ratios divide discarded by received frames: 9 / 90 gives 0.1 for the normal ones, and both
  // kinds together give (9 + 1) / (90 + 0). The restored ratio would divide by zero and is
  // expected as 0.
  rx.aud_fsb.rx_normal = 90;
  rx.aud_fsb.discarded_late = 9;
  rx.aud_fsb.rx_restored = 0;  // no divisor: its ratio is 0
  rx.aud_fsb.discarded_restored = 1;
  // Bins without a count are left out, so only "40" remains of this histogram. A histogram whose
  // counts are all zero loses its key as well, which the check for "xoh" covers.
  snprintf(rx.delay_hist[0].label, sizeof(rx.delay_hist[0].label), "U");
  snprintf(rx.delay_hist[3].label, sizeof(rx.delay_hist[3].label), "40");
  rx.delay_hist[3].count = 5;
  snprintf(rx.rtp_rx.xod_hist[0].label, sizeof(rx.rtp_rx.xod_hist[0].label), "U");  // all counts 0
  // One byte short of 4 * 1024, so the expected 3 shows that the kilobyte figure is truncated and
  // not rounded.
  rx.rtp_rx.bytes = 4095;
  snprintf(rx.rtst, sizeof(rx.rtst), "V100Z3");
  cir_stat_t* r = Report(rx);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, r, 0, 10);
  cir_stat_release(r);
  std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq(".ar | [.rrt, .fxh, (.rpr | has(\"xoh\")), .rpr.rcb, .rtst, .afsb.dnr, .afsb.drr, "
               "(.afsb | keys_unsorted | join(\",\"))]",
               doc),
            "[0,{\"40\":5},false,3,\"V100Z3\",0.1,0,\"tdr,dnr,drr\"]")
        << doc;
  Doc d(h.stat);
  // Read from the finished object, because the printed text keeps too few digits of 0.111... for
  // this comparison.
  EXPECT_DOUBLE_EQ(d.Real({"ar", "afsb", "tdr"}), 10.0 / 90.0);

  // Variant 2 takes a record of another type. Its duration 11 exceeds the stored 10, so it
  // replaces the whole block, and the parts that only the plain variant has must disappear with
  // it.
  cir_stream_audio_rx_mix_stat_t mix{};
  osm_math_stflt_update(&mix.get_frame_ms, 2.5f);
  r = Report(mix);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, r, 2, 11);
  cir_stat_release(r);
  doc = Encode(h.stat);
  EXPECT_EQ(Jq(".ar | [.rrt, .odt.mn, has(\"td\"), has(\"fe\"), has(\"fxh\"), has(\"afsb\"), has(\"lal\")]", doc),
            "[2,2.5,false,false,false,false,true]");
}

TEST(StatReport, WrongLengthOrUnknownBlockCopiesNothing) {
  LogCapture log(3);
  StatHolder h;
  cir_stream_video_rx_stat_t vr{};
  // The report claims 8 bytes less than the record needs, so it has to be refused before anything
  // is copied out of it.
  cir_stat_t* r = Report(vr, sizeof(vr) - 8);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, r, 0, 10);
  EXPECT_TRUE(log.HasPart("Fail to set video-rx stat, invalid report size"));
  cir_stat_release(r);
  cir_stream_audio_rx_stat_t ar{};
  r = Report(ar);
  // The length is checked against the record the variant selects: this report is right for variant
  // 0 but does not fit variant 2. The two calls after it fail on an unknown media kind and an
  // unknown data service type, even though the report itself is well formed.
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, r, 2, 10);  // a mix report is smaller
  mrl_stat_set_media_stat(h.stat, 4, MRL_DIR_RECV, r, 0, 10);
  mrl_stat_set_data_svc_stat(h.stat, 0, MRL_DIR_RECV, r, 10);
  cir_stat_release(r);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, nullptr, 0, 10);
  EXPECT_TRUE(log.Has("mSTAT", "Fail to set media stat, media_stat is null"));
  EXPECT_EQ(Jq("[has(\"vr\"), has(\"ar\"), has(\"pr\")]", Encode(h.stat)), "[false,false,false]");
}

TEST(StatReport, VideoAndPresentationBlocks) {
  StatHolder h;
  cir_stream_video_rx_stat_t vr{};
  // Slot 1 is filled while slot 0 stays empty, yet the entry is expected as .vrs[0]: unused slots
  // are skipped and the list closes up. The 2048 is printed in units of 1024, as 2.
  vr.vid.res[1] = cir_stat_vid_resolution_t{320, 180, 1, 0, 500, 2048, 15, {}, {}};
  snprintf(vr.vid.decoder.codec, sizeof(vr.vid.decoder.codec), "VP8");
  snprintf(vr.initial_rtst, sizeof(vr.initial_rtst), "I3");
  cir_stat_t* r = Report(vr);
  mrl_stat_set_media_stat(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, r, 0, 10);
  cir_stat_release(r);
  cir_stream_presentation_tx_stat_t pt{};
  r = Report(pt);
  mrl_stat_set_data_svc_stat(h.stat, MRL_DATA_SVC_TYPE_PRESENTATION, MRL_DIR_SEND, r, 10);
  cir_stat_release(r);
  // Four different small numbers are used so that any exchange between the counters would change
  // the expected list.
  cir_stream_presentation_rx_stat_t pr{};
  pr.fsb.put = 1;
  pr.fsb.late = 2;
  pr.fsb.discarded = 3;
  pr.fsb.played = 4;
  r = Report(pr);
  mrl_stat_set_data_svc_stat(h.stat, MRL_DATA_SVC_TYPE_PRESENTATION, MRL_DIR_RECV, r, 10);
  cir_stat_release(r);
  const std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq("[(.vr | keys_unsorted | join(\",\")), (.vr.vir | keys_unsorted | join(\",\")), .vr.vir.vrs[0].wi, "
               ".vr.vir.vrs[0].bt, .vr.vir.vd.cty, .vr.irtst, (.pt | keys_unsorted | join(\",\")), "
               "(.pt.vit | has(\"vrs\")), [.pr.psb.cpc, .pr.psb.cpp, .pr.psb.cpi, .pr.psb.cpl]]",
               doc),
            "[\"du,dp,ntr,rpr,fcr,vir,rtst,irtst\",\"du,vrs,fsb,vd,crs\",320,2,\"VP8\",\"I3\","
            "\"du,dp,vit\",false,[1,2,3,4]]")
      << doc;
}

TEST(StatReport, DataTransportAndItsSessions) {
  StatHolder h;
  EXPECT_EQ(Jq("has(\"pds\")", Encode(h.stat)), "false");
  // The members are set by position, so their order in the structure matters here. Of 9000 ms the
  // session was active for 6500, and the document shows the remaining 2500 ms as "2.500".
  cir_mxtp_sess_tx_stat_t tx{1, 2, 3, 4, 5, 9000, 6500, 7, 0, 0};
  cir_mxtp_sess_rx_stat_t rx{11, 12, 13, 14, 15, 3000, 3000, 17, 0, 0, 0};
  // The plain unsigned difference 100 - 200 would wrap to a huge number; the expected text is
  // "0.000".
  cir_mxtp_sess_rx_stat_t odd{0, 0, 0, 0, 0, 100, 200, 0, 0, 0, 0};  // active beyond its duration
  mrl_stat_add_data_mxtp_sess(h.stat, nullptr, 3, MRL_DIR_SEND, &tx);
  mrl_stat_add_data_mxtp_sess(h.stat, "svc-data", 101, MRL_DIR_RECV, &rx);
  // A null service id leaves the "dvi" key out. Direction 0 is neither the send nor the receive
  // constant used above, and the entry is still expected in the receive list.
  mrl_stat_add_data_mxtp_sess(h.stat, nullptr, 102, 0, &odd);
  cir_mxtp_trans_stat_t trans{};
  trans.retx_pkt_count = 8;
  trans.repeat_late = 2;
  trans.rtp_tx.bytes = 10240;
  mrl_stat_set_data_mxtp_trans(h.stat, &trans);
  const std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq(".pds | [keys_unsorted, (.ptr | keys_unsorted | join(\",\")), .ptr.rpc, .ptr.rrc.cec, .ptr.rpt.sb, "
               ".tds[0], .rds[0], .rds[1].dp]",
               doc),
            "[[\"ptr\",\"tds\",\"rds\"],\"rpc,rpb,rfc,rrc,rpt,rpr\",8,2,10,"
            "{\"dsi\":3,\"du\":\"9.000\",\"dp\":\"2.500\",\"qdc\":1,\"qdb\":2,\"sdc\":3,\"sdb\":4,\"adb\":5,\"xtl\":7},"
            "{\"dvi\":\"svc-data\",\"dsi\":101,\"du\":\"3.000\",\"dp\":\"0.000\",\"rdc\":11,\"rdb\":12,\"vdc\":13,"
            "\"vdb\":14,\"ddb\":15,\"xor\":17},\"0.000\"]")
      << doc;
}

// The data transport reports from its own event queue, its last report also
// after the call was released, while the SDK encodes the document: the
// reports and the encoding never see each other half done (a race report
// of the thread sanitizer, or a read of a growing session list, otherwise).
TEST(StatReport, DataTransportReportsWhileTheDocumentIsEncoded) {
  StatHolder h;
  constexpr int kReports = 300;
  // The thread captures the holder by reference, so it has to be joined before the holder leaves
  // its scope.
  std::thread reporter([&] {
    cir_mxtp_trans_stat_t trans{};
    cir_mxtp_sess_tx_stat_t tx{1, 2, 3, 4, 5, 9000, 6500, 7, 0, 0};
    for (int i = 1; i <= kReports; ++i) {
      // The two calls accumulate differently: the transport report overwrites the previous one,
      // while each session is added to the list. After the last round the counter is therefore 300
      // and the list has 300 entries.
      trans.retx_pkt_count = static_cast<uint64_t>(i);
      mrl_stat_set_data_mxtp_trans(h.stat, &trans);
      mrl_stat_add_data_mxtp_sess(h.stat, nullptr, static_cast<uint32_t>(100 + i), MRL_DIR_SEND, &tx);
    }
  });
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(Encode(h.stat).empty());
  // Joining first makes the last encoding see all reports; the encodings in the loop may see any
  // number of them and are only checked for not being empty.
  reporter.join();
  EXPECT_EQ(Jq("[.pds.ptr.rpc, (.pds.tds | length)]", Encode(h.stat)), "[300,300]");
}

// ---- lists and small figures -------------------------------------------------------------

TEST(StatLists, ProxySessionsMediaDurationsAndCounters) {
  LogCapture log(4);
  StatHolder h;
  mrl_psess_info_t info{};
  snprintf(info.local_addr, sizeof(info.local_addr), "127.0.0.1");
  info.local_port = 4000;
  info.local_af = 2;
  snprintf(info.server_addr, sizeof(info.server_addr), "127.0.0.2");
  info.server_port = 5000;
  info.tp_kind = 1;
  snprintf(info.name, sizeof(info.name), "make_call");
  // The two times differ so that their use can be told apart: both lists print the creation as
  // "ctm", but the failed list prints the second time, 1700 ms, as "ftm".
  info.created_ns = 1500 * static_cast<int64_t>(kMs);
  info.connected_ns = 1700 * static_cast<int64_t>(kMs);
  info.net_type = "WIFI";
  info.sent_sig_pkts = 12;
  info.sent_media_pkts = 34;
  mrl_stat_add_psess_info(h.stat, &info);
  // The same structure is changed between the two calls. The first list must still show "WIFI"
  // afterwards.
  info.net_type = nullptr;
  mrl_stat_add_psess_failed_info(h.stat, &info);
  mrl_stat_add_psess_info(h.stat, nullptr);
  EXPECT_TRUE(log.Has("mSTAT", "Fail to add psess info, psess_info is null"));
  // Durations are added up per media kind and direction: 1000 + 500 gives "1.500" in the first
  // entry. The audio call between them shows that the matching entry is searched for and not just
  // the last one extended, and that entries keep the order of their first use.
  mrl_stat_set_media_duration(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 1000);
  mrl_stat_set_media_duration(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, 10);
  mrl_stat_set_media_duration(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 500);
  EXPECT_TRUE(log.Has("mSTAT", "found already existing media duration entry. cumulating. "
                               "(kind=VIDEO,dir=RECV,dur=1000,add=500)"));
  // The larger count is kept, so 2 does not replace 3, and the audio figure of 9 must not reach
  // the video counter.
  mrl_stat_set_longest_concur_strm_cnt(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 3);
  mrl_stat_set_longest_concur_strm_cnt(h.stat, MRL_MEDIA_VIDEO, MRL_DIR_RECV, 2);
  mrl_stat_set_longest_concur_strm_cnt(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, 9);
  mrl_stat_inc_video_rx_drop_cnt(h.stat);
  // Seven different values in declaration order, so a counter printed under another key would be
  // noticed.
  const mrl_stat_call_stat_t counters{1, 2, 3, 4, 5, 6, 7};
  mrl_stat_set_call_stat(h.stat, &counters);
  const std::string doc = Encode(h.stat);
  EXPECT_EQ(Jq("[(.psh[0] | keys_unsorted | join(\",\")), .psh[0].tk, .psh[0].ant, .psh[0].ctm, .psh[0].ptc, "
               "(.psfh[0] | keys_unsorted | join(\",\")), .psfh[0].ftm]",
               doc),
            "[\"la,lp,lf,sva,svp,tk,pcr,ant,ctm,atm,ptc,mtc\",\"UDP\",\"WIFI\",\"1.500\",12,"
            "\"la,lp,lf,sva,svp,tk,pcr,ftm,ctm\",\"1.700\"]")
      << "a missing network name leaves \"ant\" out";
  EXPECT_EQ(Jq("[.md, .vcrsc, .vrd, .ca]", doc),
            "[[{\"tp\":2,\"dr\":2,\"du\":\"1.500\"},{\"tp\":1,\"dr\":1,\"du\":\"0.010\"}],3,1,"
            "{\"rmp\":1,\"rsp\":2,\"dsp\":3,\"dpp\":4,\"smf\":5,\"ssf\":6,\"sfp\":7}]");
}

TEST(StatArgs, MissingObjectsAreLoggedAndRecordNothing) {
  LogCapture log(3);
  // With both arguments null, the missing statistics object is the one reported, so it is checked
  // first. These calls must return without touching anything.
  mrl_stat_set_call_info(nullptr, nullptr);
  mrl_stat_set_timestamp(nullptr, 0);
  mrl_stat_update_ccfs_status(nullptr, nullptr);
  mrl_stat_add_media_channel_histroy(nullptr, nullptr, nullptr);
  EXPECT_EQ(mrl_stat_encode_stat(nullptr, 0, 0), nullptr);
  EXPECT_FALSE(mrl_stat_retain(nullptr));
  mrl_stat_release(nullptr);
  StatHolder h;
  // Type 1 is not a known encoding, so a valid object also yields no document here.
  EXPECT_EQ(mrl_stat_encode_stat(h.stat, 0, 1), nullptr);
  mrl_stat_add_media_channel_histroy(h.stat, nullptr, "x");
  mrl_stat_update_ccfs_status(h.stat, nullptr);
  // The count is one past the last valid event and serves as the nearest index that must be
  // refused.
  mrl_stat_set_timestamp(h.stat, MRL_STAT_CALL_EVT_COUNT);
  // The texts are compared as the code logs them, including the spelling "histroy", which is also
  // part of the function name.
  for (const char* text : {"Fail to set call info, stat is null", "Fail to set tmstmp, stat is null",
                           "Fail to update ccfs status, stat is null", "Fail to add media channel histroy, stat is null",
                           "Fail to encode stat, stat is null", "Fail to encode stat, invalid encoding type(1)",
                           "Fail to add media channel histroy, media_channel_desc is null",
                           "Fail to update ccfs status, ccfs_status is null"})
    EXPECT_TRUE(log.HasPart(text)) << text;
  EXPECT_EQ(Jq("has(\"mch\")", Encode(h.stat)), "false");
  EXPECT_STREQ(mrl_stat_call_evt_str(MRL_STAT_CALL_EVT_DID_RECEIVE_CONNECT_REQUEST), "DID_RECEIVE_CONNECT_REQUEST");
  EXPECT_STREQ(mrl_stat_call_evt_str(12), "undef");
}

}  // namespace

// ---- an independent model over random operations ----------------------------------------

namespace model {

// The finished object in full precision, in its own order: the printer of
// the document keeps three significant digits of a real.
void Dump(const osm_json_value_t* v, std::string* out);

// Dump and DumpObject call each other to walk nested values. Keys and strings are written without
// escaping, so the recorded texts must not contain quotes or backslashes, or the model could not
// parse the dump.
void DumpObject(osm_json_t* o, std::string* out) {
  out->push_back('{');
  bool first = true;
  for (osm_json_entry_t* e = osm_json_get_iterator(o); e; e = osm_json_iterator_next(o, e)) {
    const char* key = nullptr;
    const osm_json_value_t* v = osm_json_iterator_get_key_value(e, &key);
    if (!first) out->push_back(',');
    first = false;
    *out += "\"" + std::string(key) + "\":";
    Dump(v, out);
  }
  out->push_back('}');
}

void Dump(const osm_json_value_t* v, std::string* out) {
  char num[64];
  switch (v->type) {
    case OSM_JSON_OBJECT: DumpObject(v->u.obj, out); break;
    case OSM_JSON_ARRAY: {
      out->push_back('[');
      for (uint32_t i = 0; i < osm_json_array_get_size(v->u.arr); ++i) {
        if (i) out->push_back(',');
        Dump(osm_json_array_get(v->u.arr, i), out);
      }
      out->push_back(']');
      break;
    }
    case OSM_JSON_STRING: *out += "\"" + std::string(osm_ostr_get_str(v->u.str)) + "\""; break;
    case OSM_JSON_INTEGER: *out += std::to_string(v->u.i); break;
    case OSM_JSON_REAL:
      // Seventeen significant digits are enough to restore a double exactly, so the model compares
      // the stored value and not a rounded one.
      snprintf(num, sizeof(num), "%.17g", v->u.d);
      *out += num;
      // A whole real such as 3 would print like an integer. The added ".0" keeps the two types
      // apart for the reader. Texts with a point, an exponent, or the letter n of nan and inf are
      // left as they are.
      if (!strpbrk(num, ".en")) *out += ".0";
      break;
    case OSM_JSON_BOOLEAN: *out += v->u.b ? "true" : "false"; break;
    default: *out += "null"; break;
  }
}

// A trace line builder: "key":value pairs of one operation.
struct Line {
  // Starts with the opening brace, so a length above 1 in Put means that a pair is already there
  // and a comma is needed. Done adds the closing brace to a copy, and the builder itself stays
  // open.
  std::string s = "{";
  // The value is inserted as it is and must already be valid JSON. Text adds the quotes, and
  // nested objects are passed in as the result of another Line's Done.
  Line& Put(const char* key, const std::string& raw) {
    if (s.size() > 1) s += ",";
    s += "\"" + std::string(key) + "\":" + raw;
    return *this;
  }
  Line& Int(const char* key, int64_t v) { return Put(key, std::to_string(v)); }
  Line& Real(const char* key, double v) {
    char num[64];
    snprintf(num, sizeof(num), "%.17g", v);
    return Put(key, num);
  }
  Line& Text(const char* key, const char* v) { return Put(key, "\"" + std::string(v) + "\""); }
  template <typename S>
  Line& Sum(const char* key, const S& st) {
    Line l;
    // The summary's sum field is passed on under the name "m2", beside the count and running mean,
    // so the model gets the internal state of the summary and not just its printed figures.
    l.Int("n", st.count).Real("mean", st.mean).Real("m2", st.sum).Real("min", static_cast<double>(st.min));
    l.Real("max", static_cast<double>(st.max));
    return Put(key, l.Done());
  }
  std::string Done() const { return s + "}"; }
};

struct Rng {
  // The seed is fixed, so a failure can be repeated with the same standard library; the
  // distributions may draw other numbers with another one. Adding or removing a draw shifts all
  // later ones.
  std::mt19937_64 g{20261219};
  int64_t In(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
  // In(0, 99) has 100 equally likely results, so 30 succeeds for 0 to 29. A value of 0 never
  // succeeds and 100 always does.
  bool Coin(int percent) { return In(0, 99) < percent; }
};

template <typename S, typename F>
S Samples(Rng& r, F make) {
  S st{};
  // Zero to four samples: zero is included on purpose as a case of its own, because an empty
  // summary is left out of the document.
  const int n = static_cast<int>(r.In(0, 4));
  for (int i = 0; i < n; ++i) make(&st);
  return st;
}

osm_math_stu32_t U32s(Rng& r, uint32_t hi) {
  return Samples<osm_math_stu32_t>(r, [&](osm_math_stu32_t* s) { osm_math_stu32_update(s, static_cast<uint32_t>(r.In(0, hi))); });
}
osm_math_stflt_t Flts(Rng& r) {
  return Samples<osm_math_stflt_t>(r, [&](osm_math_stflt_t* s) { osm_math_stflt_update(s, static_cast<float>(r.Real(-50, 500))); });
}
osm_math_sti64_t I64s(Rng& r) {
  return Samples<osm_math_sti64_t>(r, [&](osm_math_sti64_t* s) { osm_math_sti64_update(s, r.In(-1000, 100000)); });
}

void RandomHist(Rng& r, cir_stat_hist_bin_t* bins, size_t count, Line* l, const char* key) {
  Line h;
  for (size_t i = 0; i < count; ++i) {
    // Labels run "b0", "b20", "b40" and so on, so they are distinct within a histogram. About 30
    // percent of the bins get a count; the trace lists the zero bins too.
    snprintf(bins[i].label, sizeof(bins[i].label), "b%zu", i * 20);
    bins[i].count = r.Coin(30) ? static_cast<uint32_t>(r.In(1, 500)) : 0;
    h.Int(bins[i].label, bins[i].count);
  }
  l->Put(key, h.Done());
}

// Each value is set in the record and then written to the trace from that same record. A field
// added to one side only would make the model and the engine work on different input.
void RandomRtpRx(Rng& r, cir_stat_rtp_rx_t* rtp, Line* l) {
  rtp->xod = U32s(r, 400);
  rtp->bytes = r.In(0, 50000000);
  rtp->packets = static_cast<uint32_t>(r.In(0, 100000));
  rtp->bitrate_total = static_cast<uint32_t>(r.In(0, 500000));
  rtp->loss_total = r.Real(0, 1);
  rtp->duplicated = static_cast<uint32_t>(r.In(0, 50));
  rtp->misordered = static_cast<uint32_t>(r.In(0, 50));
  l->Sum("xod", rtp->xod).Int("bytes", rtp->bytes).Int("packets", rtp->packets).Int("bitrate_total", rtp->bitrate_total);
  l->Real("loss_total", rtp->loss_total).Int("duplicated", rtp->duplicated).Int("misordered", rtp->misordered);
  RandomHist(r, rtp->xod_hist, CIR_STAT_HIST_BINS, l, "xod_hist");
}

}  // namespace model

TEST(StatModel, RandomOperationsMatchAnIndependentModel) {
  using namespace model;
  Rng r;
  StatHolder h;
  std::string trace;
  // One JSON object per line, in the order of the operations; the model replays them in this
  // order.
  auto emit = [&](const Line& l) { trace += l.Done() + "\n"; };
  Encode(h.stat);  // leaves the start-up report behind
  const mrl_man_env_t* env = mrl_man_get_env();
  emit(Line()
           .Text("op", "start")
           .Int("elapsed_ns", mrl_man_get_elapsed_since_init())
           .Text("os", env->os_name)
           .Text("ov", env->os_ver)
           .Text("dn", env->dev_name)
           .Text("jv", mrl_man_get_version())
           .Text("av", env->kit_ver));
  // The replacement is created after the start line was written, without any clock movement
  // between them, so both refer to the same moment. After the swap this pointer holds the old
  // object, which is released here, and the holder takes over the new one.
  mrl_stat_t* fresh = mrl_stat_create();  // the object the model follows from its start
  std::swap(fresh, h.stat);
  mrl_stat_release(fresh);
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  for (int op = 0; op < 1000; ++op) {
    // The ranges act as weights: 15 percent clock steps, 5 network changes, 20 congestion samples,
    // 8 each for round-trip times, hard network and mutes, 6 for the two duration summaries, 3 for
    // times, 7 for loudness, and 10 each for audio send and receive reports.
    const int64_t kind = r.In(0, 99);
    if (kind < 15) {
      const int64_t ms = r.In(0, 3000);
      Advance(static_cast<uint64_t>(ms));
      emit(Line().Text("op", "adv").Int("ms", ms));
    } else if (kind < 20) {
      const int64_t net = r.In(0, MRL_STAT_NET_TYPES - 1);
      _mrl_man_set_network_type(static_cast<int32_t>(net));
      emit(Line().Text("op", "net").Int("v", net));
    } else if (kind < 40) {
      cir_ccfs_status_t st{};
      // The ranges go past the bucket limits on purpose: rates reach beyond 2000 kbit/s, and
      // delays run from below zero to beyond 5000 ms, so the first and last buckets are used too.
      st.target_bps = static_cast<uint32_t>(r.In(0, 2600 * 1024));
      st.est_bps = static_cast<uint32_t>(r.In(0, 2600 * 1024));
      st.qdelay_ms = static_cast<int32_t>(r.In(-100, 7000));
      st.loss_ratio = r.Real(0, 1);
      mrl_stat_update_ccfs_status(h.stat, &st);
      emit(Line().Text("op", "ccfs").Int("target_bps", st.target_bps).Int("est_bps", st.est_bps).Int("qdelay_ms", st.qdelay_ms).Real("loss", st.loss_ratio));
    } else if (kind < 48) {
      const int64_t rtt = r.In(0, 900);
      mrl_stat_update_ccfs_rtt(h.stat, static_cast<uint32_t>(rtt));
      emit(Line().Text("op", "rtt").Int("v", rtt));
    } else if (kind < 56) {
      // The switch is drawn without regard to the current state, so repeated starts and ends
      // without a start occur often. The trace records them as well, and the model has to ignore
      // the same ones. The mutes below work the same way.
      const bool on = r.Coin(50);
      mrl_stat_add_hardnet(h.stat, on);
      emit(Line().Text("op", "hard").Int("on", on));
    } else if (kind < 64) {
      const int64_t dir = r.In(1, 2);
      const bool on = r.Coin(50);
      mrl_stat_add_audio_mute(h.stat, static_cast<int32_t>(dir), on);
      emit(Line().Text("op", "mute").Int("dir", dir).Int("on", on));
    } else if (kind < 70) {
      const int64_t ms = r.In(0, 20000);
      const bool tx = r.Coin(50);
      if (tx)
        mrl_stat_update_audio_tx_no_src_dur(h.stat, static_cast<uint32_t>(ms));
      else
        mrl_stat_update_audio_rx_no_pull_dur(h.stat, static_cast<uint32_t>(ms));
      emit(Line().Text("op", tx ? "nsrc" : "ndst").Int("v", ms));
    } else if (kind < 73) {
      uint32_t v[6];
      Line l;
      l.Text("op", "times");
      std::string arr = "[";
      for (int i = 0; i < 6; ++i) {
        v[i] = static_cast<uint32_t>(r.In(0, 100000));
        arr += (i ? "," : "") + std::to_string(v[i]);
      }
      mrl_stat_set_media_times(h.stat, v[0], v[1], v[2], v[3], v[4], v[5]);
      emit(l.Put("v", arr + "]"));
    } else if (kind < 80) {
      mrl_audio_loudness_stat_param_t p{};
      p.dir = static_cast<uint32_t>(r.In(1, 2));
      p.loudness = static_cast<uint32_t>(r.In(0, 5));
      // The coarse grid of 250 ms makes equal or nearly equal durations frequent, and the part
      // below one millisecond lets two records agree in milliseconds but differ in nanoseconds.
      // This exercises the replacement rule around ties.
      p.stat.active_ns = static_cast<uint64_t>(r.In(0, 20)) * 250 * kMs + static_cast<uint64_t>(r.In(0, 999999));
      p.stat.coverage = static_cast<float>(r.Real(0, 100));
      // The loudness record holds the summary figures as separate members. They are drawn as real
      // summaries first, so count, mean, spread and limits fit together, and are then copied over.
      const osm_math_stflt_t periods = Flts(r);
      const osm_math_stu32_t intv = U32s(r, 60);
      p.stat.mean_periods = periods.mean;
      p.stat.calls = periods.count;
      p.stat.periods_m2 = periods.sum;
      p.stat.min_periods = periods.min;
      p.stat.max_periods = periods.max;
      p.stat.mean_intv = intv.mean;
      p.stat.intvs = intv.count;
      p.stat.intv_m2 = intv.sum;
      p.stat.min_intv = intv.min;
      p.stat.max_intv = intv.max;
      mrl_stat_update_audio_loudness(h.stat, &p);
      emit(Line().Text("op", "lal").Int("dir", p.dir).Int("loudness", p.loudness).Int("active_ns", static_cast<int64_t>(p.stat.active_ns)).Real("coverage", p.stat.coverage).Sum("periods", periods).Sum("intv", intv));
    } else if (kind < 90) {
      cir_stream_audio_tx_stat_t at{};
      Line rec;
      at.common.duration_ms = static_cast<uint64_t>(r.In(0, 600000));
      at.common.paused_ms = static_cast<uint64_t>(r.In(0, 60000));
      at.common.queued_bytes = U32s(r, 100000);
      at.common.queued_frames = U32s(r, 100);
      // Half of the reports have no dropped frames, so both the written and the omitted drop count
      // occur.
      at.common.dropped_frames = r.Coin(50) ? 0 : static_cast<uint32_t>(r.In(1, 1000));
      at.rtp.bytes = r.In(0, 90000000);
      at.rtp.packets = static_cast<uint32_t>(r.In(0, 1000000));
      at.rtp.bitrate_total = static_cast<uint32_t>(r.In(0, 128000));
      at.fec.bitrate = static_cast<uint32_t>(r.In(0, 64000));
      at.aud.target_bitrate = static_cast<int32_t>(r.In(6000, 64000));
      at.aud.dtx = static_cast<uint8_t>(r.In(0, 1));
      at.aud.sid_count = static_cast<int32_t>(r.In(0, 500));
      at.invalid_frames = static_cast<uint32_t>(r.In(0, 30));
      rec.Int("duration_ms", static_cast<int64_t>(at.common.duration_ms)).Int("paused_ms", static_cast<int64_t>(at.common.paused_ms));
      rec.Sum("queued_bytes", at.common.queued_bytes).Sum("queued_frames", at.common.queued_frames).Int("dropped_frames", at.common.dropped_frames);
      rec.Int("rtp_bytes", at.rtp.bytes).Int("rtp_packets", at.rtp.packets).Int("rtp_bitrate_total", at.rtp.bitrate_total);
      rec.Int("fec_bitrate", at.fec.bitrate).Int("target_bitrate", at.aud.target_bitrate).Int("dtx", at.aud.dtx).Int("sid_count", at.aud.sid_count).Int("invalid_frames", at.invalid_frames);
      // Drawn apart from the record's own duration_ms. Only this argument decides whether the
      // block is replaced, and independent values reveal a mix-up of the two.
      const int64_t dur = r.In(0, 600000);
      cir_stat_t* s = Report(at);
      mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_SEND, s, 0, static_cast<uint32_t>(dur));
      cir_stat_release(s);
      emit(Line().Text("op", "at").Int("dur", dur).Put("rec", rec.Done()));
    } else {
      const bool mix = r.Coin(40);
      Line rec;
      // The parts common to both receive records are drawn and traced once here, then copied into
      // whichever variant was chosen.
      cir_stream_stat_t base{};
      base.duration_ms = static_cast<uint64_t>(r.In(0, 600000));
      base.paused_ms = static_cast<uint64_t>(r.In(0, 60000));
      base.rtt = U32s(r, 500);
      base.queued_bytes = U32s(r, 100000);
      base.queued_frames = U32s(r, 100);
      base.dropped_frames = r.Coin(50) ? 0 : static_cast<uint32_t>(r.In(1, 1000));
      rec.Int("duration_ms", static_cast<int64_t>(base.duration_ms)).Int("paused_ms", static_cast<int64_t>(base.paused_ms)).Sum("rtt", base.rtt);
      rec.Sum("queued_bytes", base.queued_bytes).Sum("queued_frames", base.queued_frames).Int("dropped_frames", base.dropped_frames);
      cir_stat_net_rx_t net{};
      net.xod_entire = U32s(r, 300);
      rec.Sum("xod_entire", net.xod_entire);
      cir_stat_rtp_rx_t rtp{};
      RandomRtpRx(r, &rtp, &rec);
      cir_stat_fec_rx_t fec{};
      fec.fec_bitrate = static_cast<uint32_t>(r.In(0, 64000));
      fec.restored_rate = static_cast<float>(r.Real(0, 1));
      rec.Int("fec_bitrate", fec.fec_bitrate).Real("restored_rate", fec.restored_rate);
      const osm_math_sti64_t sched = I64s(r);
      rec.Sum("abnormal_sched", sched);
      char rtst[32];
      snprintf(rtst, sizeof(rtst), "V%lldZ%lld", static_cast<long long>(r.In(0, 9999)), static_cast<long long>(r.In(0, 99)));
      rec.Text("rtst", rtst);
      const int64_t dur = r.In(0, 600000);
      cir_stat_t* s = nullptr;
      if (mix) {
        cir_stream_audio_rx_mix_stat_t m{};
        m.base = base;
        m.net_rx = net;
        m.rtp_rx = rtp;
        m.fec_rx = fec;
        m.abnormal_sched = sched;
        snprintf(m.rtst, sizeof(m.rtst), "%s", rtst);
        m.get_frame_ms = Flts(r);
        rec.Sum("get_frame_ms", m.get_frame_ms);
        s = Report(m);
      } else {
        cir_stream_audio_rx_stat_t a{};
        a.base = base;
        a.net_rx = net;
        a.rtp_rx = rtp;
        a.fec_rx = fec;
        a.abnormal_sched = sched;
        snprintf(a.rtst, sizeof(a.rtst), "%s", rtst);
        // From here on come the fields only the plain variant has. They are traced inside this
        // branch, so the line of a mix report does not contain them.
        a.target_fsd = U32s(r, 300);
        a.frame_play_delay = U32s(r, 300);
        RandomHist(r, a.delay_hist, CIR_STREAM_AUDIO_RX_DELAY_BINS, &rec, "delay_hist");
        a.aud_fsb.late_total = Flts(r);
        a.aud_fsb.late_normal = Flts(r);
        a.aud_fsb.late_restored = Flts(r);
        // One in five reports gets a zero here, which covers the ratio without a divisor.
        a.aud_fsb.rx_normal = r.Coin(20) ? 0 : r.In(1, 100000);
        a.aud_fsb.discarded_late = r.In(0, 500);
        a.aud_fsb.rx_restored = r.Coin(20) ? 0 : r.In(1, 1000);
        a.aud_fsb.discarded_restored = r.In(0, 50);
        rec.Sum("target_fsd", a.target_fsd).Sum("frame_play_delay", a.frame_play_delay);
        rec.Sum("late_total", a.aud_fsb.late_total).Sum("late_normal", a.aud_fsb.late_normal).Sum("late_restored", a.aud_fsb.late_restored);
        rec.Int("rx_normal", a.aud_fsb.rx_normal).Int("discarded_late", a.aud_fsb.discarded_late);
        rec.Int("rx_restored", a.aud_fsb.rx_restored).Int("discarded_restored", a.aud_fsb.discarded_restored);
        s = Report(a);
      }
      mrl_stat_set_media_stat(h.stat, MRL_MEDIA_AUDIO, MRL_DIR_RECV, s, mix ? 2 : 0, static_cast<uint32_t>(dur));
      cir_stat_release(s);
      emit(Line().Text("op", "ar").Int("dur", dur).Int("variant", mix ? 2 : 0).Put("rec", rec.Done()));
    }
  }
  _mrl_man_set_network_type(MRL_NET_TYPE_UNDEFINED);
  // The clock does not move between this encoding and the object built below, so mutes and network
  // periods that are still running have the same length in both.
  const std::string doc = Encode(h.stat);
  ASSERT_FALSE(doc.empty());
  std::string dump;
  {
    Doc d(h.stat);
    DumpObject(d.json, &dump);
  }
  // Written under names other than doc.json, since the Shell call below overwrites that file while
  // the model needs these two.
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"trace.jsonl", &trace},
                                   {"dump.json", &dump}}) {
    std::ofstream f(g_dir + "/" + name, std::ios::binary);
    f << *text;
  }
  // The script gets both paths and replays the trace against the dump. Anything but "ok",
  // including an interpreter error, becomes the text of the failure.
  EXPECT_EQ(Shell(std::string(MRL_TEST_PYTHON) + " " + MRL_STAT_MODEL + " " + g_dir + "/trace.jsonl " + g_dir +
                      "/dump.json",
                  doc),
            "ok");
}
