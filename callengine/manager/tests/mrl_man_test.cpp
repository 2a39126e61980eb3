// The engine manager over the real call object, with a double in front of
// the call's network-change entry (linker --wrap): life cycle, engine database
// and device key (checked with sqlite3, openssl, strings and python3), call
// list and hand-over, getters. Every case leaves the manager released, so
// the cases also run one after another in one process; what needs a new
// process runs the probe program.
#include "callengine/manager/mrl_man.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man_int.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Set only in a build with the address sanitizer on a compiler that has __has_feature. The test is
// nested because a preprocessor without that operator could not parse the call inside the outer
// condition.
#define MRL_TEST_LSAN 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_mrl_call_create) __wrap__mrl_call_create, __real__mrl_call_create;
// With --wrap the linker sends references to the plain name to the __wrap_ function, while the
// __real_ name reaches the real one. The manager under test therefore runs unchanged and calls the
// double.
extern "C" decltype(_mrl_call_set_network_changed) __wrap__mrl_call_set_network_changed;
extern "C" decltype(_mrl_call_set_network_changed) __real__mrl_call_set_network_changed;
extern "C" decltype(cir_create) __wrap_cir_create, __real_cir_create;

using crypto_test::Hex;
using crypto_test::RunTool;
using crypto_test::ScratchDir;

// The media-engine instance fails when a test asks for it.
namespace {
// A one-shot flag: the double swaps it back to 0 as it reads it, so any value other than 0 refuses
// just one creation.
std::atomic<int> g_fail_cir_create{0};
// A count, not a flag: N refuses the next N creations.
std::atomic<int> g_fail_call_create{0};
}  // namespace

// The next g_fail_call_create creations of a call are refused as the call
// object refuses a creation it cannot make.
extern "C" mrl_call_t* __wrap__mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst,
                                               osm_error_t* err) {
  // Claims one pending refusal. A failed exchange reloads pending, so two threads can't use up the
  // same one and the count never drops below 0. With a count of 1 and two racing creations, one
  // takes it from 1 to 0, while the other reads 0, leaves the loop and goes on to the real
  // function.
  int pending = g_fail_call_create.load();
  while (pending > 0 && !g_fail_call_create.compare_exchange_weak(pending, pending - 1)) {
  }
  // pending still holds the value from before the decrement, so above 0 means that this creation
  // is the one to refuse.
  if (pending > 0) {
    if (err) osm_error_set(err, 500, 1, "call creation refused");
    return nullptr;
  }
  return __real__mrl_call_create(zone, cb_q, inst, err);
}

// The call's network-change entry, recorded per call in front of the real
// one; a call told to refuse fills the error as the entry does and the real
// one is not reached.
namespace {
// What the double saw of one call, and what it is to answer. The difference between changes and
// real is the number of refusals.
struct NetChangeRecord {
  int32_t changes = 0;  // refused ones included
  int32_t real = 0;     // handed on to the real entry
  int32_t last_reason = -1;
  // 0 means no refusal, so a test can't ask for a refusal with subcode 0.
  int32_t refuse_subcode = 0;
  std::string refuse_text;
};
// Guards g_net. The entries are changed by the double on whichever thread calls it and read by the
// test.
std::mutex g_net_mu;
// The key is only an address and holds no reference to the call, so an entry has to be erased
// before its call goes. A later call at the same address would otherwise start with the old counts
// and refusal.
std::map<const mrl_call_t*, NetChangeRecord> g_net;

// Further network changes of `call` are refused with 500, `subcode` and
// `text`; a subcode of 0 hands them on again.
void RefuseNetworkChange(mrl_call_t* call, int32_t subcode, const char* text) {
  std::lock_guard<std::mutex> g(g_net_mu);
  g_net[call].refuse_subcode = subcode;
  g_net[call].refuse_text = text ? text : "";
}
// Returns a copy, so the caller can compare fields without the lock. A call with no record gives
// the default one (0 changes, last_reason -1), and asking does not add an entry.
NetChangeRecord NetChanges(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_net_mu);
  auto it = g_net.find(call);
  return it == g_net.end() ? NetChangeRecord{} : it->second;
}
// Before the call's address can be reused.
void ForgetNetChanges(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_net_mu);
  g_net.erase(call);
}
}  // namespace

// A null call is not recorded and goes straight to the real entry. For others the lock ends with
// the inner block, so the real entry runs without g_net_mu and cannot deadlock with a reader of
// the records. A refusal returns before real is counted.
extern "C" bool __wrap__mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err) {
  if (call) {
    std::unique_lock<std::mutex> g(g_net_mu);
    NetChangeRecord& r = g_net[call];
    ++r.changes;
    r.last_reason = reason;
    if (r.refuse_subcode != 0) {
      if (err) osm_error_set(err, 500, r.refuse_subcode, "%s", r.refuse_text.c_str());
      return false;
    }
    ++r.real;
  }
  return __real__mrl_call_set_network_changed(call, reason, err);
}

extern "C" cir_inst_t* __wrap_cir_create(osm_zone_t* zone, int32_t media_types) {
  if (g_fail_cir_create.exchange(0) != 0) return nullptr;
  return __real_cir_create(zone, media_types);
}

namespace {

constexpr const char* kTag = "mMAN";
constexpr const char* kOsName = "TestOS";
constexpr const char* kOsVer = "10.0.19045";
constexpr const char* kDevName = "TEST-PC";
constexpr const char* kDevKeyRow = "Lm1ybC1kZXZpY2Uta2V5";  // base64 of ".mrl-device-key"
// 32 printable key bytes, so that a leak would show in any log text.
constexpr const char* kDbKey = "K3y-M4terial-0f-the-engine-db-32";

// Nanoseconds, handed out until a test stores another value. The key derivation takes the time in,
// so a fixed clock makes the device key predictable. It is global because the hook is a plain
// function without a context argument, and atomic because init may run on several threads.
std::atomic<int64_t> g_clock{1700000000123456789LL};
int64_t TestClock() { return g_clock.load(); }

// A file that can't be opened gives an empty string, so a check for some text in it fails instead
// of crashing.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Drops only line ends at the back. The command-line tools close their output with a newline,
// which would spoil an exact comparison.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every test starts with an empty configuration file, the fixed clock and the call entry points
// registered, but with the manager not yet initialised. Calls made through NewCall belong to the
// fixture, which releases whatever a test leaves over, also after a failed assertion.
class ManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    config_ = dir_.file("engine.cfg");
    WriteConfig("");
    _mrl_man_set_dev_key_clock(TestClock);
    // Done for each test, since FailedCreateLeavesNoNode takes the entry points away for a while.
    mrl_call_register_man_ops();
  }

  // The order matters. Calls go first, because the manager refuses its release while one is
  // listed; the wait covers calls still held by queued tasks; then the manager is released and the
  // clock hook cleared. For a test that has already released the manager, the extra release only
  // logs a refusal.
  void TearDown() override {
    for (mrl_call_t* c : calls_) {
      ForgetNetChanges(c);
      mrl_man_release_call(c, nullptr);
    }
    calls_.clear();
    g_fail_call_create.store(0);
    // A call goes when the tasks still queued for it have run: the next
    // test starts from a released manager.
    EXPECT_TRUE(WaitFor([] { return mrl_man_get_call_count() == 0; }));
    mrl_man_release();
    _mrl_man_set_dev_key_clock(nullptr);
    osm_log_trace_switch.store(false);
  }

  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // text is on disk before a following init loads it. An engine already running is not changed by
  // it.
  void WriteConfig(const std::string& lines) { std::ofstream(config_) << lines; }

  // The host set logging up (mlog_result 4): the manager only loads the file.
  mrl_man_init_param_t Param(const std::string& db_dir = "") {
    // The text members are bare pointers, here to constants that outlive the record. An empty
    // db_dir makes the engine run without a database.
    mrl_man_init_param_t p{};
    snprintf(p.full_path_of_config, sizeof(p.full_path_of_config), "%s", config_.c_str());
    // The base path carries its closing slash, and GettersReturnWhatInitCopied expects it back in
    // just that form.
    snprintf(p.base_path, sizeof(p.base_path), "%s/", dir_.path().c_str());
    snprintf(p.db_storage_path, sizeof(p.db_storage_path), "%s", db_dir.c_str());
    p.audio_tq_rx_param = {0, 1};
    p.mlog_result = MRL_MAN_MLOG_INITIALIZED;
    p.os_name = kOsName;
    p.os_ver = kOsVer;
    p.dev_name = kDevName;
    p.kit_ver = "3.1.4";
    return p;
  }

  // Copies the full key size whatever len says, so key must point to at least that many bytes.
  // Keeping len apart lets a test give a length shorter or longer than the key field.
  static void SetKey(mrl_man_init_param_t* p, const char* key, uint64_t len) {
    memcpy(p->db_encryption_key.key, key, MRL_MAN_DB_KEY_SIZE);
    p->db_encryption_key.len = len;
  }

  // The fixture keeps the one reference the creation returns. A test that wants to drop it early
  // must use ReleaseCall, or TearDown would release it a second time. Returns null when the
  // creation fails.
  mrl_call_t* NewCall() {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    EXPECT_TRUE(mrl_man_create_call(&call, &err)) << err.text;
    if (call) calls_.push_back(call);
    return call;
  }

  // Takes the call out of calls_ before releasing it, so TearDown won't touch it again. The return
  // after the erase is needed because the loop's iterator is no longer valid. A call that is not
  // in calls_ is left alone.
  void ReleaseCall(mrl_call_t* call) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (*it != call) continue;
      calls_.erase(it);
      ForgetNetChanges(call);
      EXPECT_TRUE(mrl_man_release_call(call, nullptr));
      return;
    }
  }

  std::string DbPath() const { return dir_.file(".mrl_storage.db"); }
  // The statement travels through the shell inside double quotes, so its text must use single
  // quotes only.
  std::string Sql(const std::string& sql) { return Trim(RunTool("sqlite3 " + DbPath() + " \"" + sql + "\"")); }
  // Works for a plain store only, where row name and value are just Base64. In a secure store the
  // name is encrypted, no row matches and the result is empty; DecryptDevKey is for that case.
  std::string StoredDevKey() {
    const std::string b64 = Sql(std::string("SELECT VALUE FROM KEY_VALUE_MAP WHERE KEY='") + kDevKeyRow + "'");
    if (b64.empty()) return "";
    return Trim(RunTool("printf '%s' '" + b64 + "' | base64 -d"));
  }

  // The key openssl derives: SHA-256 over device name, OS name, OS version,
  // engine version and the clock as 8 little-endian bytes, in Base64.
  static std::string OpensslDevKey(int64_t clock) {
    // The braces join both outputs into one stream for the digest, and printf '%s' adds no
    // newline. The clock needs python because a shell argument can't carry zero bytes: 1111 is
    // 0x457, so its bytes are 57 04 and six zeros. The 32-byte digest becomes 44 Base64
    // characters, the last of them '='.
    const std::string text = std::string(kDevName) + kOsName + kOsVer + mrl_man_get_version();
    const std::string cmd = "{ printf '%s' '" + text + "'; " + crypto_test::Python() +
                            " -c 'import struct,sys; sys.stdout.buffer.write(struct.pack(\"<Q\", " +
                            std::to_string(clock) + "))'; } | openssl dgst -sha256 -binary | base64";
    return Trim(RunTool(cmd));
  }

  // The device key an engine started in a new process reads or makes.
  std::string ProbeDevKey(const std::string& key_hex, int64_t clock, int* status) {
    // The 4 makes the probe start the logger itself and the dash keeps it from copying lines. A
    // caller passes a clock value different from the one the key was made with: an equal key then
    // proves that the probe read it from the store.
    const std::string out = RunTool(std::string(MRL_MAN_PROBE) + " man '" + config_ + "' '" + dir_.path() + "/' '" +
                                        dir_.path() + "' " + key_hex + " " + std::to_string(clock) + " 4 -",
                                    status);
    std::smatch m;
    static const std::regex kLine("init=1 db=1 devkey=(\\S+)");
    // On failure the whole output is returned behind a text that can't equal a key, so the
    // caller's comparison fails and shows what the probe printed.
    return std::regex_search(out, m, kLine) ? m[1].str() : "no key in: " + out;
  }

  // The device key's stored value decrypted as the store's file format
  // defines it, with the key field = the 32 key bytes and the length as
  // 8 little-endian bytes (salt = field[0..8), passphrase = field[8..8+len)).
  std::string DecryptDevKey(const std::string& key, uint64_t len) {
    // Builds the 40-byte field in hex: 32 key bytes, then the length from its lowest byte up, so
    // 20 gives 14 and seven zero bytes.
    std::string field_hex = Hex(reinterpret_cast<const uint8_t*>(key.data()), 32);
    for (int i = 0; i < 8; ++i) {
      const uint8_t b = static_cast<uint8_t>(len >> (8 * i));
      field_hex += Hex(&b, 1);
    }
    // Written without the engine's own code, so an error in the store's cipher can't cancel itself
    // out. The passphrase starts at byte 8 of the field: with length 32 it covers key bytes 8 to
    // 31 and all 8 length bytes, with length 20 key bytes 8 to 27. The row name is encrypted with
    // a fixed IV, so it comes out the same each time and can be looked up; the value carries its
    // own IV in its first 16 bytes.
    const std::string script =
        "import base64, hashlib, sqlite3, sys\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "def ctr(k, iv, d):\n"
        "    e = Cipher(algorithms.AES(k), modes.CTR(iv)).encryptor()\n"
        "    return e.update(d) + e.finalize()\n"
        "field = bytes.fromhex(sys.argv[2]); n = int(sys.argv[3])\n"
        "t = hashlib.sha1(hashlib.sha1(field[8:8 + n] + field[0:8]).digest()).digest()[:16]\n"
        "name = base64.b64encode(ctr(t, bytes(16), b'.mrl-device-key')).decode()\n"
        "row = sqlite3.connect(sys.argv[1]).execute('SELECT VALUE FROM KEY_VALUE_MAP WHERE KEY = ?', "
        "(name,)).fetchone()\n"
        "raw = base64.b64decode(row[0])\n"
        "print(ctr(t, raw[:16], raw[16:]).decode())\n";
    std::ofstream(dir_.file("decrypt.py")) << script;
    // Error output is merged in, so a python exception appears in the failed comparison instead of
    // an empty text.
    return Trim(RunTool(std::string(MRL_TEST_PYTHON) + " " + dir_.file("decrypt.py") + " " + DbPath() + " " +
                        field_hex + " " + std::to_string(len) + " 2>&1"));
  }

  // Declared first, so it is built before the other members and destroyed after them. It keeps
  // lines up to INFO; a test that needs the more detailed levels sets up a capture of its own.
  LogCapture log_{OSM_LOG_INFO};
  ScratchDir dir_;
  std::string config_;
  std::vector<mrl_call_t*> calls_;
};

// Matches the function name and the start of the reason, so a longer reason also passes. Only
// RefusalsBeforeInit turns the trace switch on, yet other tests find these failure lines too.
bool HasTrace(LogCapture& log, const std::string& func, const std::string& reason) {
  for (const CapturedLine& l : log.Lines())
    if (l.tag == "TRACF" && l.level == 1 &&
        l.text.find("- Fail and return " + func + ":" + reason) != std::string::npos)
      return true;
  return false;
}

TEST_F(ManTest, RefusalsBeforeInit) {
  osm_log_trace_switch.store(true);
  mrl_call_t* call = nullptr;
  osm_error_t err{};
  EXPECT_FALSE(mrl_man_create_call(&call, &err));
  EXPECT_EQ(call, nullptr);
  EXPECT_EQ(err.code, 500);
  EXPECT_EQ(err.subcode, 1);
  EXPECT_STREQ(err.text, "[E-ERR 500::1] not initialized");
  EXPECT_TRUE(HasTrace(log_, "mrl_man_create_call", "not initialized"));
  EXPECT_TRUE(log_.HasPart("mrl_man_create_call() BEGIN"));
  EXPECT_TRUE(log_.HasPart("mrl_man_create_call() END"));
  EXPECT_FALSE(mrl_man_create_call(&call, nullptr));

  // The hand-over leaves the caller's error as it was when the manager is not initialised, unlike
  // the call creation above, which fills it. The preset text makes that visible.
  osm_error_t untouched{};
  osm_error_set(&untouched, 7, 7, "untouched");
  EXPECT_FALSE(mrl_man_handover(MRL_NET_TYPE_WIFI, &untouched));
  EXPECT_STREQ(untouched.text, "[E-ERR 7::7] untouched");
  EXPECT_TRUE(HasTrace(log_, "mrl_man_handover", "not initialized"));

  // Not a call at all, just a non-null address. It may be passed only because the manager refuses
  // before it looks at the pointer.
  auto* fake = reinterpret_cast<mrl_call_t*>(&untouched);
  EXPECT_FALSE(mrl_man_retain_call(fake));
  EXPECT_FALSE(mrl_man_release_call(fake, &untouched));
  EXPECT_TRUE(HasTrace(log_, "mrl_man_retain_call", "not initialized"));
  EXPECT_TRUE(HasTrace(log_, "mrl_man_release_call", "not initialized"));
  mrl_man_release();
  EXPECT_TRUE(HasTrace(log_, "mrl_man_release", "not initialized"));
  // Here the null check comes before the check for an initialised manager, so the reason names the
  // missing call.
  _mrl_man_remove_call_node(nullptr);
  EXPECT_TRUE(HasTrace(log_, "_mrl_man_remove_call_node", "need call instance"));

  EXPECT_EQ(_mrl_man_get_dev_key(), nullptr);
  EXPECT_TRUE(log_.Has(kTag, "cannot get device-key. mrl_man is not initialized"));
  EXPECT_FALSE(_mrl_man_get_support_aec3());
  EXPECT_TRUE(log_.Has(kTag, "cannot get support_aec3. mrl_man is not initialized"));
  EXPECT_NE(mrl_man_get_env(), nullptr);

  EXPECT_FALSE(mrl_man_init(nullptr));
  EXPECT_TRUE(HasAssert(log_, "mrl_man_init", "Need param to init man"));
}

TEST_F(ManTest, InitFailsAtTheInstanceStepAndARetryLeaksNothing) {
  // The flag may still be set by an earlier test in the same process; without clearing it the
  // check after the failed init would prove nothing.
  mrl_man_clear_init_stat_flag();
  g_fail_cir_create.store(1);
  mrl_man_init_param_t p = Param(dir_.path());
  EXPECT_FALSE(mrl_man_init(&p));
  EXPECT_TRUE(log_.HasPart("] cir instance creation fail"));
  // The completion line and the statistics flag come also after a failure.
  EXPECT_TRUE(log_.HasPart("mrl-man is initialized. version="));
  EXPECT_TRUE(mrl_man_get_init_stat_flag());
  mrl_call_t* call = nullptr;
  osm_error_t err{};
  // A failed init leaves the manager in the not-initialised state: no calls, no database, and the
  // same record can be used for another try.
  EXPECT_FALSE(mrl_man_create_call(&call, &err));
  EXPECT_STREQ(err.text, "[E-ERR 500::1] not initialized");
  EXPECT_EQ(mrl_man_get_db(), nullptr);

  EXPECT_TRUE(mrl_man_init(&p));
  EXPECT_NE(mrl_man_get_db(), nullptr);
  // Kept to show that the next init, which also returns true, does not run the start-up again: the
  // completion line is absent and the duration stays the same.
  const int64_t duration = mrl_man_get_init_duration();
  EXPECT_GT(duration, 0);
  log_.Clear();
  EXPECT_TRUE(mrl_man_init(&p));
  EXPECT_TRUE(log_.Has(kTag, "mrl-man is already initialized"));
  EXPECT_FALSE(log_.HasPart("mrl-man is initialized. version="));
  EXPECT_EQ(mrl_man_get_init_duration(), duration);
  EXPECT_GE(mrl_man_get_elapsed_since_init(), duration);
  mrl_man_release();
  EXPECT_TRUE(log_.Has(kTag, "mrl-man is released"));
#ifdef MRL_TEST_LSAN
  // Runs after the release, when nothing of the engine should be held, so anything the failed
  // first init had left behind would count here. 0 means no leaks.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(ManTest, DeviceKeyWithoutDatabaseFollowsTheDerivation) {
  mrl_man_init_param_t p = Param();
  // Set again although it equals the initial value, because other tests in the same process move
  // the clock.
  g_clock.store(1700000000123456789LL);
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_EQ(mrl_man_get_db(), nullptr);
  EXPECT_TRUE(log_.Has(kTag, "marlo runs without DB"));
  EXPECT_TRUE(log_.Has(kTag, "no db is available. using device-key for one time only."));
  EXPECT_TRUE(log_.Has(kTag, "device-key is generated : len=44"));
  // Copied into a string, since the manager is released before the value is used again.
  const std::string first = _mrl_man_get_dev_key();
  EXPECT_EQ(first, OpensslDevKey(1700000000123456789LL));
  EXPECT_EQ(first.size(), 44u);
  EXPECT_EQ(first.back(), '=');
  mrl_man_release();

  // Without a database every init makes a new key.
  g_clock.store(1700000000123456790LL);
  ASSERT_TRUE(mrl_man_init(&p));
  // The clock moved by a single nanosecond, which is enough for another key: the full resolution
  // enters the derivation.
  EXPECT_NE(std::string(_mrl_man_get_dev_key()), first);
  EXPECT_EQ(std::string(_mrl_man_get_dev_key()), OpensslDevKey(1700000000123456790LL));
}

TEST_F(ManTest, PlainDatabaseKeepsTheDeviceKey) {
  g_clock.store(1111);
  mrl_man_init_param_t p = Param(dir_.path());
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_NE(mrl_man_get_db(), nullptr);
  EXPECT_TRUE(log_.Has(kTag, "marlo now has DB(mrl-db-1.0,path:" + DbPath() + ",enc:0)"));
  EXPECT_EQ(Sql("SELECT VALUE FROM DB_INFO WHERE KEY='LABEL'"), "mrl-db");
  EXPECT_EQ(Sql("SELECT VALUE FROM DB_INFO WHERE KEY='VERSION'"), "1.0");
  const std::string key = _mrl_man_get_dev_key();
  EXPECT_EQ(key, OpensslDevKey(1111));
  EXPECT_EQ(StoredDevKey(), key);
  mrl_man_release();

  // Read back in this process and in a new one.
  g_clock.store(2222);
  // With the clock now at 2222, a newly made key would differ from the one of 1111. Equality means
  // it came from the database.
  log_.Clear();
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_EQ(std::string(_mrl_man_get_dev_key()), key);
  EXPECT_TRUE(log_.Has(kTag, "mrl_man device-key is set: len=44"));
  mrl_man_release();
  int status = -1;
  EXPECT_EQ(ProbeDevKey("-", 3333, &status), key);
  EXPECT_EQ(status, 0);

  // Another label resets the store once and makes a new key.
  Sql("UPDATE DB_INFO SET VALUE='other-db' WHERE KEY='LABEL'");
  // The label was changed while the manager was released. The new clock value tells a renewed key
  // from the old one.
  g_clock.store(4444);
  log_.Clear();
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_TRUE(log_.Has(
      kTag, "resetting DB since DB already exists but version mismatches(curr=other-db-1.0/should.be=mrl-db-1.0)"));
  const std::string renewed = _mrl_man_get_dev_key();
  EXPECT_EQ(renewed, OpensslDevKey(4444));
  EXPECT_EQ(Sql("SELECT VALUE FROM DB_INFO WHERE KEY='LABEL'"), "mrl-db");
  // Only the new device key is left, so the reset also removed the old row.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM KEY_VALUE_MAP"), "1");
  EXPECT_EQ(StoredDevKey(), renewed);
  mrl_man_release();
  // A second start on the renewed store shows that the reset wrote the right label: no further
  // reset, and the key stays.
  log_.Clear();
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_FALSE(log_.HasPart("resetting DB"));
  EXPECT_EQ(std::string(_mrl_man_get_dev_key()), renewed);
}

// A key of 8 bytes or less opens the store in plain mode.
TEST_F(ManTest, ShortKeyOpensThePlainStore) {
  mrl_man_init_param_t p = Param(dir_.path());
  // All 32 key bytes are filled in; the length alone decides the mode. StoredDevKey can read the
  // value back only because the store is plain.
  SetKey(&p, kDbKey, 8);
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_TRUE(log_.HasPart("opening with un-secure-db mode"));
  EXPECT_EQ(StoredDevKey(), _mrl_man_get_dev_key());
}

TEST_F(ManTest, SecureDatabaseHidesTheKeyAndReadsItBack) {
  // Each case gives the length put into the record and the length expected to reach the cipher: 40
  // is cut to 32, while 20 stays 20.
  struct Case {
    const char* name;
    uint64_t len;      // in the record
    uint64_t derived;  // the length the store's cipher is derived with
  };
  const Case cases[] = {{"key of 32 bytes", 32, 32}, {"length over 32 is cut", 40, 32}, {"key of 20 bytes", 20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new file, as the one from the case before was written with another key
    // length.
    std::remove(DbPath().c_str());
    // Gives 5032, 5040 and 5020, so each case has a device key of its own and a leftover from
    // another case can't pass.
    g_clock.store(static_cast<int64_t>(5000 + c.len));
    mrl_man_init_param_t p = Param(dir_.path());
    SetKey(&p, kDbKey, c.len);
    log_.Clear();
    ASSERT_TRUE(mrl_man_init(&p));
    EXPECT_TRUE(log_.HasPart("opening with secure-db mode"));
    // The warning must appear for the over-long length and must be absent for the others, which is
    // why the result is compared with a condition. The 40 in the text is the only over-long length
    // in the table.
    EXPECT_EQ(log_.HasPart("db_encryption_key.len(40) exceeds 32; 32 is used"), c.len > 32);
    const std::string key = _mrl_man_get_dev_key();
    ASSERT_EQ(key.size(), 44u);
    mrl_man_release();

    // Lists printable runs of 4 characters or more. Neither the row name, plain or in Base64, nor
    // the device key may be among them.
    const std::string strings = RunTool("strings -n 4 " + DbPath());
    EXPECT_EQ(strings.find(kDevKeyRow), std::string::npos);
    EXPECT_EQ(strings.find(".mrl-device-key"), std::string::npos);
    EXPECT_EQ(strings.find(key), std::string::npos);
    EXPECT_NE(strings.find("mrl-db"), std::string::npos) << "the label stays plain";
    EXPECT_EQ(DecryptDevKey(kDbKey, c.derived), key);

    int status = -1;
    // Passes the length from the record, not the derived one, so the new process has to cut 40 to
    // 32 itself to find the same key.
    const std::string key_arg = Hex(reinterpret_cast<const uint8_t*>(kDbKey), 32) + ":" + std::to_string(c.len);
    EXPECT_EQ(ProbeDevKey(key_arg, 99, &status), key);
  }
}

TEST_F(ManTest, NoKeyMaterialInAnyLogLine) {
  // The fixture's capture stops at INFO; this one takes every level down to DUMP, where parameters
  // would be printed.
  LogCapture all(OSM_LOG_DUMP);
  mrl_man_init_param_t p = Param(dir_.path());
  SetKey(&p, kDbKey, 32);
  ASSERT_TRUE(mrl_man_init(&p));
  const std::string key = _mrl_man_get_dev_key();
  mrl_man_release();
  // The first init makes the device key and this one reads it back, so the log lines of both paths
  // are searched.
  ASSERT_TRUE(mrl_man_init(&p));
  const std::string hex = Hex(reinterpret_cast<const uint8_t*>(kDbKey), 32);
  const std::vector<CapturedLine> lines = all.Lines();
  // Guards against an empty capture, with which the loop below would pass without checking
  // anything.
  ASSERT_GT(lines.size(), 10u);
  for (const CapturedLine& l : lines) {
    EXPECT_EQ(l.line.find(key), std::string::npos) << l.line;
    // Searches for pieces, so a partly printed key is found as well: the first 12 and the last 12
    // characters, then the first 8 bytes in hex.
    EXPECT_EQ(l.line.find(std::string(kDbKey).substr(0, 12)), std::string::npos) << l.line;
    EXPECT_EQ(l.line.find(std::string(kDbKey).substr(20)), std::string::npos) << l.line;
    EXPECT_EQ(l.line.find(hex.substr(0, 16)), std::string::npos) << l.line;
  }
  EXPECT_TRUE(all.HasPart("device-key is generated : len=44"));
  EXPECT_TRUE(all.HasPart("mrl_man device-key is set: len=44"));
  EXPECT_TRUE(all.HasPart("db_encryption_key.len: 32"));
}

TEST_F(ManTest, HandoverTellsEveryCallAndKeepsTheLastRefusal) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  mrl_call_t* a = NewCall();
  mrl_call_t* b = NewCall();
  mrl_call_t* c = NewCall();
  ASSERT_TRUE(a && b && c);
  for (mrl_call_t* call : {a, b, c}) {
    // Calls share the manager's callback queue, while each has a work queue of its own.
    EXPECT_EQ(_mrl_call_get_cbq(call), mrl_man_get_cbq());
    EXPECT_NE(_mrl_call_get_cir_inst(call), nullptr);
  }

  osm_error_t err{};
  EXPECT_TRUE(mrl_man_handover(MRL_NET_TYPE_WIFI, &err));
  EXPECT_EQ(err.subcode, 0);
  EXPECT_EQ(mrl_man_get_access_net_type(), MRL_NET_TYPE_WIFI);
  for (mrl_call_t* call : {a, b, c}) {
    EXPECT_EQ(NetChanges(call).changes, 1);
    EXPECT_EQ(NetChanges(call).real, 1);
    EXPECT_EQ(NetChanges(call).last_reason, MRL_CALL_NET_RECONN_NET_CHANGED);
  }
  // The real entry posted each call its network-change task, which ran on
  // the call's own queue (a call not started yet has nothing to change).
  for (mrl_call_t* call : {a, b, c}) {
    // The empty task queues up behind the network-change task, so when the sync returns that task
    // has run and its log line can be checked.
    osm_workqueue_sync(_mrl_call_get_wq(call), [](void*) {}, nullptr);
    char line[256];
    snprintf(line, sizeof(line), "mrc_task_net_changed() [%p:%s] reason=NET_CHANGED", static_cast<void*>(call),
             mrl_call_get_name(call));
    EXPECT_TRUE(log_.Has("mCALL", line)) << line;
  }
  EXPECT_TRUE(log_.Has("mCALL", "Unexpected state on net change (UNDEF:IDLE)"));

  // The first call refuses: all three are told, its error stays.
  RefuseNetworkChange(a, 2, "call-arg alloc failed");
  log_.Clear();
  EXPECT_FALSE(mrl_man_handover(MRL_NET_TYPE_4G, &err));
  EXPECT_EQ(err.code, 500);
  EXPECT_EQ(err.subcode, 2);
  EXPECT_STREQ(err.text, "[E-ERR 500::2] call-arg alloc failed");
  EXPECT_TRUE(log_.Has(kTag, "mrl_nam_task_network_change failed. err:[E-ERR 500::2] call-arg alloc failed"));
  // A refusal does not stop the round: all three calls are at 2 changes, but only b and c passed
  // the second one on, which leaves a with 1 real change.
  for (mrl_call_t* call : {a, b, c}) EXPECT_EQ(NetChanges(call).changes, 2);
  EXPECT_EQ(NetChanges(a).real, 1) << "a refused change never reaches the call";
  EXPECT_EQ(NetChanges(b).real, 2);
  EXPECT_EQ(mrl_man_get_access_net_type(), MRL_NET_TYPE_4G) << "the type is changed anyway";

  // Two refuse: the later one's error stays.
  RefuseNetworkChange(c, 1, "third refuses");
  // Calls are told in the order they were made, so the error of c replaces the one of a. The next
  // hand-over shows that a null error buffer is accepted.
  EXPECT_FALSE(mrl_man_handover(MRL_NET_TYPE_5G, &err));
  EXPECT_STREQ(err.text, "[E-ERR 500::1] third refuses");
  EXPECT_FALSE(mrl_man_handover(MRL_NET_TYPE_5G, nullptr));
  // One change each for WIFI and 4G, two for 5G.
  for (mrl_call_t* call : {a, b, c}) EXPECT_EQ(NetChanges(call).changes, 4);

  RefuseNetworkChange(a, 0, "");
  RefuseNetworkChange(c, 0, "");
  EXPECT_TRUE(mrl_man_handover(MRL_NET_TYPE_ETHERNET, &err));
  // A successful hand-over also clears the error left by the refused one.
  EXPECT_STREQ(err.text, "");
}

TEST_F(ManTest, ConfiguredLocalNetworkTypeWins) {
  WriteConfig("--net-type-local=4\n");
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  // With no call in the list the hand-over succeeds and only the type is set. ETHERNET is passed
  // in, but the configured 4, which is 3G, is stored.
  EXPECT_TRUE(mrl_man_handover(MRL_NET_TYPE_ETHERNET, nullptr));
  EXPECT_EQ(mrl_man_get_access_net_type(), MRL_NET_TYPE_3G);
  EXPECT_TRUE(log_.Has(kTag, "Local network type is congifured, config value:3G, origin value:ETHERNET"));
  EXPECT_TRUE(log_.HasPart("Marlo netwok type is set, before:"));
  EXPECT_TRUE(log_.HasPart("-> after:3G"));
  mrl_man_release();

  // A file without the key: the handed-over type is stored.
  WriteConfig("# no override\n");
  // The file is loaded again at this init, so the override from the first one is gone.
  ASSERT_TRUE(mrl_man_init(&p));
  _mrl_man_set_network_type(MRL_NET_TYPE_WIFI);
  EXPECT_EQ(mrl_man_get_access_net_type(), MRL_NET_TYPE_WIFI);
  EXPECT_TRUE(mrl_man_handover(MRL_NET_TYPE_ETHERNET, nullptr));
  EXPECT_EQ(mrl_man_get_access_net_type(), MRL_NET_TYPE_ETHERNET);
}

TEST_F(ManTest, ReleaseIsRefusedWhileCallsLive) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  // The release returns nothing, so the refusal shows only in the log and in the device key that
  // can still be read.
  mrl_man_release();
  EXPECT_TRUE(log_.Has(kTag, "cannot release mrl-man, 1 calls are still alive"));
  EXPECT_TRUE(HasTrace(log_, "mrl_man_release", "calls are alive"));
  EXPECT_NE(_mrl_man_get_dev_key(), nullptr) << "still initialised";

  // The call's last reference takes its node out of the list.
  bool destroyed = false;
  // The flag is a local variable, which works because the event arrives before ReleaseCall
  // returns: the test holds the only reference and nothing is queued for the call.
  mrl_call_set_evt_cb(call, [](mrl_call_t*, void* flag) { *static_cast<bool*>(flag) = true; }, &destroyed);
  ReleaseCall(call);
  EXPECT_TRUE(destroyed);
  log_.Clear();
  mrl_man_release();
  EXPECT_TRUE(log_.Has(kTag, "mrl-man is released"));
  EXPECT_EQ(_mrl_man_get_dev_key(), nullptr);
}

TEST_F(ManTest, FailedCreateLeavesNoNode) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  // A non-null start value, so the null found after a failed creation proves that the manager
  // cleared the pointer itself.
  mrl_call_t* call = reinterpret_cast<mrl_call_t*>(&p);
  osm_error_t err{};
  EXPECT_FALSE(mrl_man_create_call(nullptr, &err));
  EXPECT_STREQ(err.text, "[E-ERR 500::1] need call pointer buffer");
  EXPECT_TRUE(HasTrace(log_, "mrl_man_create_call", "need call pointer buffer"));

  g_fail_call_create.store(1);
  EXPECT_FALSE(mrl_man_create_call(&call, &err));
  EXPECT_EQ(call, nullptr);
  EXPECT_STREQ(err.text, "[E-ERR 500::1] call creation refused");
  // Without the call library's entry points no call is made either.
  mrl_man_set_call_ops(nullptr);
  call = reinterpret_cast<mrl_call_t*>(&p);
  EXPECT_FALSE(mrl_man_create_call(&call, &err));
  EXPECT_EQ(call, nullptr);
  EXPECT_STREQ(err.text, "[E-ERR 500::1] no call entry points");
  // A node left behind by a failed creation would be counted here and would also block the release
  // below.
  EXPECT_EQ(mrl_man_get_call_count(), 0u);
  mrl_call_register_man_ops();
  // An empty list lets the release through.
  log_.Clear();
  mrl_man_release();
  EXPECT_TRUE(log_.Has(kTag, "mrl-man is released"));
}

// Calls made and released through the manager while their events are still
// on the way: every call leaves the list (the release goes through) and
// nothing leaks.
TEST_F(ManTest, CallCyclesWithEventsInFlight) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  // Static because the callbacks are lambdas without captures. It is set to 0 at the start, since
  // a repeated run in the same process would go on from the old sum.
  static std::atomic<int> delivered{0};
  delivered.store(0);
  for (int round = 0; round < 20; ++round) {
    // Calls made while the start-up is still to be reported carry it in
    // their statistics; once the statistics cleared the flag, none does.
    if (round == 10) mrl_man_clear_init_stat_flag();
    mrl_call_t* call = NewCall();
    ASSERT_NE(call, nullptr);
    // The start-up time is copied into the statistics when the call is made, which is why it is
    // read before any event. Rounds 0 to 9 expect the init duration, rounds 10 to 19 zeros.
    const mrl_stat_time_t got = _mrl_call_get_stat(call)->timestamps[MRL_STAT_CALL_EVT_DID_MAN_INIT];
    const mrl_stat_time_t want =
        round < 10 ? mrl_stat_time_from_ns(mrl_man_get_init_duration()) : mrl_stat_time_t{0, 0};
    EXPECT_EQ(got.sec, want.sec);
    EXPECT_EQ(got.msec, want.msec);
    // The callbacks have to be in place before the first event is raised on the call's queue.
    mrl_call_param_t* cp = _mrl_call_get_call_param(call);
    cp->cb.cst = [](mrl_call_cst_t*) { delivered.fetch_add(1); };
    cp->cb.evt = [](mrl_call_evt_data_t*) { delivered.fetch_add(1); };
    osm_workqueue_sync(
        _mrl_call_get_wq(call),
        [](void* c) {
          auto* call = static_cast<mrl_call_t*>(c);
          mrl_call_event_state_change(call, MRL_CALL_STATE_I_SETUP, nullptr, __LINE__);
          const int32_t v = 5;
          for (int i = 0; i < 10; ++i)
            _mrl_call_event_release_event(call, MRL_CALL_EVT_BAD_NETWORK_DETECTED, &v, sizeof(v), nullptr, __LINE__);
          mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
        },
        call);
    // Drops the test's only reference right after the events were raised, whether or not they have
    // been delivered.
    ReleaseCall(call);  // the queued events hold the call until they have run
  }
  // Events are delivered on the callback queue, so this empty task runs behind them and the count
  // is final. Each round gives 12: the change to setup, 10 network events and the change to
  // released, so 240 in all.
  osm_workqueue_sync(
      mrl_man_get_cbq(), [](void*) {}, nullptr);
  EXPECT_EQ(delivered.load(), 20 * 12);
  log_.Clear();
  mrl_man_release();
  EXPECT_TRUE(log_.Has(kTag, "mrl-man is released")) << "no call is left in the list";
}

// A gone call's work queue still runs what was queued on it (its streams
// close there); the queue count says so until the queue has ended, so that
// a host about to exit can wait for it.
TEST_F(ManTest, CallQueueCountsUntilTheQueueEnds) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  // The count is compared with this value and not with 0, so the test depends only on its own
  // call's queue.
  const size_t before = mrl_man_get_call_queue_count();
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(mrl_man_get_call_queue_count(), before + 1);
  static std::atomic<bool> go{false};
  go.store(false);
  osm_workqueue_t* wq = _mrl_call_get_wq(call);
  // The task needs the queue after the call has gone, so it gets a reference of its own, which it
  // gives back as its last act. Without it the queue could end while the test still relies on it.
  osm_workqueue_retain(wq);
  osm_workqueue_async(
      wq,
      [](void* q) {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        osm_workqueue_release(static_cast<osm_workqueue_t*>(q));
      },
      wq);
  ReleaseCall(call);
  EXPECT_TRUE(WaitFor([] { return mrl_man_get_call_count() == 0; }));
  // The two counts part here: the call has left the list, but its queue is held by the waiting
  // task. A host that looked at the call count alone would exit too early.
  EXPECT_EQ(mrl_man_get_call_queue_count(), before + 1) << "the queue still runs a task";
  go.store(true);
  EXPECT_TRUE(WaitFor([before] { return mrl_man_get_call_queue_count() == before; }));
}

TEST_F(ManTest, RetainAndReleaseCalls) {
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  // The list adds no reference of its own: a new call has just the one its creator holds, so the
  // creator's release can end it.
  EXPECT_EQ(osm_obj_get_refcnt(call), 1);
  EXPECT_TRUE(mrl_man_retain_call(call));
  EXPECT_EQ(osm_obj_get_refcnt(call), 2);
  osm_error_t err{};
  // A stale error shows that a successful release of a reference clears the buffer.
  osm_error_set(&err, 1, 1, "stale");
  EXPECT_TRUE(mrl_man_release_call(call, &err));
  EXPECT_EQ(err.code, 0);
  EXPECT_STREQ(err.text, "");
  EXPECT_EQ(osm_obj_get_refcnt(call), 1);
  EXPECT_FALSE(mrl_man_retain_call(nullptr));
  EXPECT_FALSE(mrl_man_release_call(nullptr, nullptr));
  EXPECT_TRUE(HasTrace(log_, "mrl_man_retain_call", "need call instance"));
  EXPECT_TRUE(HasTrace(log_, "mrl_man_release_call", "need call instance"));
  // A call that is not listed changes nothing.
  _mrl_man_remove_call_node(reinterpret_cast<mrl_call_t*>(&err));
  // This release must be refused. That it is shows the removal of the unlisted address left the
  // real call's node in place.
  mrl_man_release();
  EXPECT_NE(_mrl_man_get_dev_key(), nullptr) << "the call is still listed";
}

TEST_F(ManTest, CallbackQueueOutlivesRelease) {
  // Fetched before any init, so the queue does not depend on the manager's state. The same pointer
  // after a release and a second init shows that it is kept, not made again.
  osm_workqueue_t* q = mrl_man_get_cbq();
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(osm_workqueue_get_label(q), "mrl-cbq");
  mrl_man_init_param_t p = Param();
  ASSERT_TRUE(mrl_man_init(&p));
  mrl_man_release();
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_EQ(mrl_man_get_cbq(), q);
}

TEST_F(ManTest, GettersReturnWhatInitCopied) {
  mrl_man_init_param_t p = Param();
  // Type 1 with priority 2 differs from the values expected for the other directions, so a mix-up
  // between them would show.
  p.audio_tq_rx_param = {1, 2};
  p.support_aec3 = true;
  p.roaming = true;
  p.use_dev_spec = true;
  p.dev_spec.mem_sz = 16;
  // One count above the room in the record: cpu_info has 4 entries, so 9 is cut to 4 and a reader
  // that loops up to cpu_cnt stays inside the array. The core numbers run from 8 to 11, so the
  // last entry must read 11.
  p.dev_spec.cpu_cnt = 9;
  for (int i = 0; i < 4; ++i) p.dev_spec.cpu_info[i] = {3.2f, 8 + i};
  // Longer than the field it is copied to: 127 characters remain, with the terminating zero behind
  // them.
  const std::string long_text(300, 'w');
  p.manufacturer = long_text.c_str();
  p.mcc = "450";
  p.mnc = nullptr;
  mrl_man_clear_init_stat_flag();
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_TRUE(mrl_man_get_init_stat_flag());
  mrl_man_clear_init_stat_flag();
  EXPECT_FALSE(mrl_man_get_init_stat_flag());

  struct Dir {
    int32_t direction;
    int32_t type;
    int32_t priority;
  };
  // Direction 1 is sending and 2 receiving. 0 and 3 are neither and get the fallback of type 1
  // with priority 1.
  for (const Dir& d : {Dir{1, 0, 1}, Dir{2, 1, 2}, Dir{0, 1, 1}, Dir{3, 1, 1}}) {
    const mrl_man_taskq_param_t q = mrl_man_get_audio_taskq_param(d.direction);
    EXPECT_EQ(q.type, d.type) << d.direction;
    EXPECT_EQ(q.priority, d.priority) << d.direction;
  }
  EXPECT_TRUE(log_.Has(kTag, "marlo audio taskqueue param : TX(THREAD::1) RX(WORKQUEUE::2)"));
  EXPECT_TRUE(_mrl_man_get_support_aec3());
  EXPECT_TRUE(mrl_man_get_use_dev_spec());
  EXPECT_TRUE(log_.Has(kTag, "Use dev spec is true"));
  EXPECT_TRUE(log_.Has(kTag, "dev_spec.cpu_cnt(9) exceeds 4; 4 is used"));
  const mrl_man_dev_spec_t* spec = mrl_man_get_dev_spec();
  EXPECT_EQ(spec->cpu_cnt, 4u);
  EXPECT_EQ(spec->mem_sz, 16);
  EXPECT_EQ(spec->cpu_info[3].core_num, 11);

  const mrl_man_env_t* env = mrl_man_get_env();
  EXPECT_STREQ(env->os_name, kOsName);
  EXPECT_STREQ(env->dev_name, kDevName);
  EXPECT_STREQ(env->kit_ver, "3.1.4");
  EXPECT_EQ(std::string(env->manufacturer), long_text.substr(0, 127));
  EXPECT_STREQ(env->mcc, "450");
  // A null text gives a field of zeros throughout, not just an empty string with old bytes behind
  // it.
  for (char ch : env->mnc) EXPECT_EQ(ch, '\0');
  EXPECT_TRUE(env->roaming);

  osm_ostr_t* base = mrl_man_get_base_path();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::string(osm_ostr_get_str(base)), dir_.path() + "/");
  mrl_man_release();
  EXPECT_EQ(mrl_man_get_base_path(), nullptr);
  p.base_path[0] = '\0';
  // An empty base path makes no string object, so the getter returns null although the manager is
  // initialised.
  ASSERT_TRUE(mrl_man_init(&p));
  EXPECT_EQ(mrl_man_get_base_path(), nullptr);
}

TEST_F(ManTest, ParameterDumpShowsTheKeyLengthOnly) {
  // The directory need not exist: the record is only printed and no init takes place.
  mrl_man_init_param_t p = Param("/some/db");
  SetKey(&p, kDbKey, 32);
  p.use_dev_spec = true;
  // Two entries are valid and two are decoys with core number 99, which would show if the dump ran
  // past cpu_cnt.
  p.dev_spec = {8, 2, {{3.2f, 8}, {2.5f, 4}, {9.0f, 99}, {9.0f, 99}}};
  osm_ostr_t* dump = mrl_man_print_init_param(&p);
  ASSERT_NE(dump, nullptr);
  const std::string text = osm_ostr_get_str(dump);
  // The caller owns the dump, so the text is copied out first and the object released before the
  // checks.
  osm_ostr_release(dump);
  // Every line of the dump is indented by the width of the log header, so that it lines up under a
  // log line. Each piece below is searched together with that indent.
  const std::string indent(static_cast<size_t>(osm_log_get_header_len()), ' ');
  EXPECT_EQ(text.rfind(indent + "[init param]:\n", 0), 0u) << text;
  const char* const expected[] = {
      "full_path_of_config: ",
      "db_storage_path: /some/db\n",
      "db_encryption_key.len: 32\n",
      "audio_tq_rx_param.type: THREAD\n",
      "audio_tq_rx_param.priority: DEFAULT\n",
      "mlog_result: 4\n",
      "os_name: TestOS\n",
      "mcc: \n",
      "roaming: 0\n",
      "use_dev_spec: 1\n",
      "dev_spec.mem_sz: 8 GByte\n",
      "dev_spec.cpu_cnt: 2\n",
      "dev_spec.cpu_info[i].core_num: 4\n",
      "dev_spec.cpu_info[i].clock_speed: 3.200000 Ghz\n",
  };
  for (const char* piece : expected) EXPECT_NE(text.find(indent + piece), std::string::npos) << piece;
  EXPECT_EQ(text.find("core_num: 99"), std::string::npos) << "only cpu_cnt entries";
  // Fields the dump leaves out are checked too, and the last search makes sure that no part of the
  // key comes with its length.
  EXPECT_EQ(text.find("kit_ver"), std::string::npos);
  EXPECT_EQ(text.find("support_aec3"), std::string::npos);
  EXPECT_EQ(text.find(std::string(kDbKey).substr(0, 8)), std::string::npos);
  EXPECT_EQ(mrl_man_print_init_param(nullptr), nullptr);
}

TEST_F(ManTest, VersionTexts) {
  const std::string version = mrl_man_get_version();
  EXPECT_TRUE(std::regex_match(version, std::regex("^[a-z]+/[0-9]+\\.[0-9]+\\.[0-9]+-[0-9a-f]{8}$"))) << version;
  EXPECT_TRUE(log_.Has("marlo", "marlo version : " + version));
  // Compares two pointers, not two texts: each call returns the same buffer.
  EXPECT_EQ(mrl_man_get_version(), mrl_man_get_version()) << "one buffer";
  const std::string msg = _mrl_man_get_msg_version();
  EXPECT_TRUE(std::regex_match(msg, std::regex("^[0-9]+\\.[0-9]+\\.[0-9]+-[0-9a-f]{7}$"))) << msg;
}

TEST_F(ManTest, RacingInitsRunTheTaskOnce) {
  mrl_man_init_param_t p = Param(dir_.path());
  // Holds the threads back until all four exist, so their inits overlap as far as possible.
  std::atomic<bool> go{false};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      ok += mrl_man_init(&p) ? 1 : 0;
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  int completions = 0;
  // Adds 1 for every line that begins with the completion text. All four inits return true, but
  // only one may have run the start-up.
  for (const CapturedLine& l : log_.Lines()) completions += l.text.rfind("mrl-man is initialized. version=", 0) == 0;
  EXPECT_EQ(completions, 1);
}

// With mlog_result 0 the manager runs the engine log set-up with its base path.
TEST_F(ManTest, EngineLogSetupInANewProcess) {
  // Switches the log file on. A new process is used because the log set-up works on state that
  // lasts as long as the process.
  WriteConfig("--elog-file-enable=1\n--elog-level=4\n");
  int status = -1;
  const std::string out =
      RunTool(std::string(MRL_MAN_PROBE) + " man '" + config_ + "' '" + dir_.path() + "/' '' - now 0 -", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("init=1 db=0 devkey="), std::string::npos) << out;
  std::string log_file;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (std::regex_match(e.path().filename().string(), std::regex("^mrl[0-9]{4}_[0-9]{6}\\.log$")))
      log_file = e.path().string();
  ASSERT_FALSE(log_file.empty());
  // Read after the probe has ended. The probe drains the log queue after releasing the engine, so
  // even the release line has reached the file.
  const std::string text = ReadFile(log_file);
  EXPECT_NE(text.find("mrl-man is initialized. version="), std::string::npos);
  EXPECT_NE(text.find("mrl-man is released"), std::string::npos);
}

}  // namespace
