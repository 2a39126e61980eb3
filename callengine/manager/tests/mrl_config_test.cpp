/*
 * Drives the configuration through its calls and checks both the values read and the log lines
 * written. Values come from three sources: a settings file loaded into process-wide storage,
 * server JSON applied to one config object, and the defaults of the key table. The getters merge
 * them, with the file ahead of the server and the server ahead of the defaults. Per-network
 * getters also depend on the current access network, which is process-wide as well. The fixture
 * therefore clears the file values before each of its tests and resets the network after it.
 */
#include "callengine/manager/mrl_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// Engine network types.
constexpr int32_t kUndefined = 0, kEthernet = 1, kWifi = 2, k2G = 3, k3G = 4, k4G = 5, k5G = 6;

// The process id and a running number keep the names apart, both between test processes running
// side by side and between calls in one process. The caller removes the file.
std::string WriteFile(const std::string& content) {
  static int serial = 0;
  const std::string path =
      testing::TempDir() + "mrl_config_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".cfg";
  FILE* f = fopen(path.c_str(), "wb");
  // A failed expectation does not stop the function, so the check below still has to keep a null
  // handle away from fwrite and fclose.
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  return path;
}

// The file is deleted as soon as it has been loaded, so later reads can only be answered from
// memory. A successful load replaces the earlier file values as a whole; a key absent from the new
// content loses its file value.
bool LoadText(const std::string& content) {
  const std::string path = WriteFile(content);
  const bool ok = mrl_config_load_shared_file(path.c_str());
  unlink(path.c_str());
  return ok;
}

// Compact JSON made by jq from a jq expression.
std::string Jq(const std::string& expr) {
  // The expression goes to the shell inside single quotes. It may hold double quotes and braces,
  // but a single quote would end it early.
  const std::string cmd = "jq -n -c '" + expr + "'";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // popen succeeds once the shell starts, even when jq is not installed. Only the exit status from
  // pclose tells that the command failed.
  EXPECT_EQ(pclose(p), 0) << "jq is needed for these tests: " << cmd;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool Apply(mrl_config_t* config, const std::string& json) {
  return mrl_config_apply_server_config(config, json.data(), json.size());
}

// Turns the flag and out-parameter into one optional. The odd start value serves as a marker:
// after a failed read it must still be there, which proves that the getter leaves the output
// alone.
std::optional<int64_t> Int(mrl_config_t* c, int32_t index) {
  int64_t v = -777;
  if (!mrl_config_get_int_config(c, index, &v)) {
    EXPECT_EQ(v, -777) << "out changed on failure";
    return std::nullopt;
  }
  return v;
}

std::optional<int> Bool(mrl_config_t* c, int32_t index) {
  // 77 is neither 0 nor 1, so an output written on failure cannot pass for an untouched one.
  uint8_t v = 77;
  if (!mrl_config_get_bool_config(c, index, &v)) {
    EXPECT_EQ(v, 77) << "out changed on failure";
    return std::nullopt;
  }
  return v;
}

// The getter fills a string object that the caller creates and releases. The text is copied into
// the result before the release, since the pointer belongs to that object.
std::optional<std::string> Str(mrl_config_t* c, int32_t index) {
  osm_ostr_t* s = osm_ostr_create(nullptr);
  std::optional<std::string> r;
  if (mrl_config_get_str_config(c, index, s)) r = osm_ostr_get_str(s);
  osm_ostr_release(s);
  return r;
}

// The answer depends on the access network set at the time of the call. Unlike the common variant,
// this helper does not check that the output is untouched after a failure.
std::optional<int64_t> NetInt(mrl_config_t* c, int32_t index) {
  int64_t v = -777;
  if (!mrl_config_get_net_int_config(c, index, &v)) return std::nullopt;
  return v;
}

std::optional<int> NetBool(mrl_config_t* c, int32_t index) {
  uint8_t v = 77;
  if (!mrl_config_get_net_bool_config(c, index, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> NetStr(mrl_config_t* c, int32_t index) {
  osm_ostr_t* s = osm_ostr_create(nullptr);
  std::optional<std::string> r;
  if (mrl_config_get_net_str_config(c, index, s)) r = osm_ostr_get_str(s);
  osm_ostr_release(s);
  return r;
}

// Server values live in config_, which is new for each test, while file values and the access
// network outlive it. Hence the two resets around each test.
class MrlConfig : public testing::Test {
 protected:
  void SetUp() override {
    // Loading an empty file succeeds and leaves no file values behind.
    ASSERT_TRUE(LoadText(""));  // no file values from an earlier test
    config_ = mrl_config_create("cfg-test");
    ASSERT_NE(config_, nullptr);
  }
  void TearDown() override {
    // Done through the shared object, though any config would serve, as the setting is common to
    // all of them.
    mrl_config_set_accnet(mrl_config_get_shared(), kUndefined);
    mrl_config_release(config_);
  }
  // Stays null if the first assertion in SetUp fails. TearDown still runs then, and releasing null
  // is accepted.
  mrl_config_t* config_ = nullptr;
};

// CRLF line ends, tabs, comments, one and three hyphens, a blank before '=',
// a key given twice, a 600-character line and a long comment whose tail
// looks like a setting.
std::string FixtureFile() {
  // Values here end up as follows: 12abc is read as 12, 500 is raised to the minimum 1000, 9 is
  // lowered to the maximum 4, and an empty value counts as 0. Blanks and tabs around an entry are
  // dropped, but a blank before the equals sign becomes part of the name, which then matches no
  // key.
  std::string f;
  f += "# engine configuration\r\n";
  f += "\t--elog-level=12abc\t\r\n";
  f += "--conn-ka-intv-ms=500\r\n";
  f += "--conn-ipv6-policy=9\r\n";
  f += "--conn-tcp-ms=\r\n";
  f += "  --conn-off-e2ee=1  \r\n";
  // This line and the next are refused and must not disturb the 1 taken just before.
  f += "--conn-off-e2ee=2\r\n";
  f += "--conn-off-e2ee=-1\r\n";
  f += "-vtx-cplx=3\r\n";
  f += "---vrx-cplx=4\r\n";
  f += "--arx-stop-fo-ms =300\r\n";
  f += "--ELOG_FILE_ENABLE=1\r\n";
  f += "\r\n";
  f += "--atx-taskq-prio=1\r\n";
  f += "--atx-taskq-prio=2\r\n";
  f += "--vid-high-mode=01\r\n";
  f += "--elog-std-enable=abc\r\n";
  // The name part is 10 characters, so with 590 more the line reaches 600, over the limit of 511.
  f += "--user-id=" + std::string(590, 'u') + "\r\n";               // 600 characters
  // The hash and 510 letters make exactly 511 characters. A reader that worked in pieces of that
  // size would find the tail at the start of a fresh piece and take it for a setting.
  f += "#" + std::string(510, 'c') + "--vtx-cap-fps=50\r\n";        // a long comment
  // The name part with its equals sign is 17 characters, so the filler brings the line to exactly
  // 511, the longest one accepted. The line end is not counted.
  f += "--elog-file-path=" + std::string(511 - 17, 'p') + "\r\n";  // exactly 511: taken
  f += "--conf-mds-hn=mds.example.org";                              // no line end at all
  return f;
}

TEST_F(MrlConfig, FixtureFileGivesTheDocumentedValues) {
  LogCapture cap(5);
  ASSERT_TRUE(LoadText(FixtureFile()));
  EXPECT_EQ(Int(config_, MRL_CFG_ELOG_LEVEL), 12);
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 1000);
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_IPV6_POLICY), 4);
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_TCP_DELAY_MS), 0);
  EXPECT_EQ(Bool(config_, MRL_CFG_CONN_DISABLE_MEDIA_E2EE), 1);  // 2 and -1 refused
  // One hyphen or three do not introduce a setting, so this key and the next stay unset. Neither
  // has a default.
  EXPECT_EQ(Int(config_, MRL_CFG_VTX_COMPLEXITY), std::nullopt);
  EXPECT_EQ(Int(config_, MRL_CFG_VRX_COMPLEXITY), std::nullopt);
  EXPECT_EQ(Int(config_, MRL_CFG_ARX_STOP_FADEOUT_MS), std::nullopt);
  EXPECT_EQ(Bool(config_, MRL_CFG_ELOG_FILE_ENABLE), std::nullopt);
  EXPECT_EQ(Int(config_, MRL_CFG_ATX_TASKQ_PRIO), 2);  // the later line wins
  EXPECT_EQ(Bool(config_, MRL_CFG_VID_HIGH_MODE), 1);
  EXPECT_EQ(Bool(config_, MRL_CFG_ELOG_STD_ENABLE), std::nullopt);
  EXPECT_EQ(Str(config_, MRL_CFG_UNF_ID), std::nullopt);
  EXPECT_EQ(Int(config_, MRL_CFG_VTX_CAP_FPS), std::nullopt);
  EXPECT_EQ(Str(config_, MRL_CFG_ELOG_FILE_PATH), std::string(511 - 17, 'p'));
  EXPECT_EQ(Str(config_, MRL_CFG_CONF_MDS_HOSTNAME), "mds.example.org");

  // Values are stored in canonical form; clamping logs nothing.
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : conn-ka-intv-ms,      config-value : 1000"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : conn-ipv6-policy,      config-value : 4"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : elog-level,      config-value : 12"));
  // The stored text is the converted number written out again: 01 went in and 1 is what the log
  // and later reads see.
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : vid-high-mode,      config-value : 1"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid bool config value, only 0 or 1. config_name(conn-off-e2ee), value(2)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid bool config value, only 0 or 1. config_name(conn-off-e2ee), value(-1)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid config value, not int. config_name(elog-std-enable), value(abc)"));
  // The long lines are refused whole, and never quoted.
  EXPECT_TRUE(cap.HasPart("Config line(18) is longer than 511 characters"));
  // The counter starts at 1 and includes blank lines and comments, so it matches what an editor
  // shows. The overlong comment is reported like any other overlong line.
  EXPECT_TRUE(cap.HasPart("Config line(19) is longer than 511 characters"));
  EXPECT_FALSE(cap.HasPart("uuuuuuuuuu"));
  EXPECT_FALSE(cap.HasPart("cccccccccc"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Complete load"));
}

// The name must match exactly after exactly two hyphens: case, hyphen count and a blank before the
// equals sign all matter. An entry that misses is dropped without failing the load.
TEST_F(MrlConfig, EntriesThatNameNoKeyChangeAndLogNothing) {
  LogCapture cap(5);
  ASSERT_TRUE(LoadText("--ELOG_LEVEL=7\n-elog-level=7\n---elog-level=7\n--elog-level =7\n--no-such-key=1\n"));
  // 4 is the default of the key, so none of the near misses has set it to 7.
  EXPECT_EQ(Int(config_, MRL_CFG_ELOG_LEVEL), 4);
  for (const auto& l : cap.Lines())
    EXPECT_EQ(l.text.find("=7"), std::string::npos) << l.text;

  cap.Clear();
  // Here the name is known but the equals sign is missing. That is logged, unlike an unknown name,
  // and differs from an empty value, which would give 0.
  ASSERT_TRUE(LoadText("--elog-level\n"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid config line, config_name=elog-level"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to parse config value. config_name=elog-level"));
  EXPECT_EQ(Int(config_, MRL_CFG_ELOG_LEVEL), 4);
}

// The expected value is optional to match the getter helpers, so the two can be compared directly.
struct ValueCase {
  const char* line;
  int32_t index;
  std::optional<int64_t> expected;  // what the getter reads afterwards (the default when refused)
};

// The cases show three outcomes. Leading digits are taken, so 12abc gives 12. A text that would
// come to 0 with something left over, like abc or 0x10, is refused and the default 4 shows. A
// number beyond 32 bits stops at the nearest end of that range. Key limits are applied after
// conversion and clamp instead of refusing, so 90000 becomes 20000.
TEST_F(MrlConfig, IntAndBoolValuesFollowTheConversionRule) {
  static const ValueCase kCases[] = {
      {"--elog-level=12abc", MRL_CFG_ELOG_LEVEL, 12},
      {"--elog-level=", MRL_CFG_ELOG_LEVEL, 0},
      {"--elog-level=abc", MRL_CFG_ELOG_LEVEL, 4},
      {"--elog-level=0x10", MRL_CFG_ELOG_LEVEL, 4},
      {"--elog-level= 7", MRL_CFG_ELOG_LEVEL, 7},
      {"--elog-level=+5", MRL_CFG_ELOG_LEVEL, 5},
      {"--elog-level=-3", MRL_CFG_ELOG_LEVEL, -3},
      {"--elog-level=-0", MRL_CFG_ELOG_LEVEL, 0},
      {"--elog-level=99999999999", MRL_CFG_ELOG_LEVEL, 2147483647},
      {"--elog-level=-99999999999", MRL_CFG_ELOG_LEVEL, -2147483648LL},
      {"--conn-ka-intv-ms=500", MRL_CFG_CONN_KEEPALIVE_INTV_MS, 1000},
      {"--conn-ka-intv-ms=60000", MRL_CFG_CONN_KEEPALIVE_INTV_MS, 60000},
      {"--conn-ka-to-ms=90000", MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS, 20000},
      {"--conn-ipv6-policy=-1", MRL_CFG_CONN_IPV6_POLICY, 0},
      {"--atx-max-bandwidth=3", MRL_CFG_ATX_MAX_BANDWIDTH, 1},
      {"--arx-max-bandwidth=0", MRL_CFG_ARX_MAX_BANDWIDTH, 1},
      {"--arx-max-bandwidth=9", MRL_CFG_ARX_MAX_BANDWIDTH, 3},
      {"--vid-vp8-ver=7", MRL_CFG_VID_VP8_VER, 1},
  };
  // Each load replaces the one before, so every row starts from the defaults and no value leaks
  // into the next.
  for (const auto& c : kCases) {
    ASSERT_TRUE(LoadText(std::string(c.line) + "\n"));
    EXPECT_EQ(Int(config_, c.index), c.expected) << c.line;
  }
  // A BOOL is converted like a number and must then be 0 or 1. Out of range it is refused, not
  // clamped: 2 leaves the default 0. The last row sets 0 over a default of 1, which shows that a 0
  // from the file counts as a value.
  static const ValueCase kBool[] = {
      {"--vid-high-mode=01", MRL_CFG_VID_HIGH_MODE, 1},
      {"--vid-high-mode=1x", MRL_CFG_VID_HIGH_MODE, 1},
      {"--vid-high-mode=2", MRL_CFG_VID_HIGH_MODE, 0},
      {"--vid-high-mode=-1", MRL_CFG_VID_HIGH_MODE, 0},
      {"--rct-ccfs-txer=0", MRL_CFG_RCT_CCFS_TXER, 0},
  };
  for (const auto& c : kBool) {
    ASSERT_TRUE(LoadText(std::string(c.line) + "\n"));
    EXPECT_EQ(Bool(config_, c.index), c.expected) << c.line;
  }
}

TEST_F(MrlConfig, FileBeatsServerBeatsDefault) {
  LogCapture cap(4);
  const std::string json = Jq("{kai:5000}");
  ASSERT_EQ(json, "{\"kai\":5000}");
  ASSERT_TRUE(LoadText("--conn-ka-intv-ms=20000\n"));
  ASSERT_TRUE(Apply(config_, json));
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 20000);
  ASSERT_TRUE(LoadText("--elog-level=5\n"));  // the reload drops the line
  // The server value was kept underneath while the file value hid it, so it comes back without
  // being applied again.
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 5000);

  mrl_config_t* other = mrl_config_create("other");
  // Server values belong to the object they were applied to. A second config sees the table
  // default, 10000.
  EXPECT_EQ(Int(other, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 10000);
  mrl_config_release(other);
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to create config(other) Completed"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to set server config, key:kai, value:5000"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : kai,      config-value : 5000"));
}

// Replacement happens only when a load succeeds. A missing path, a null path and a directory all
// return false, and the 20000 from the last good load stays readable.
TEST_F(MrlConfig, UnreadableFileKeepsTheFileValues) {
  LogCapture cap(4);
  ASSERT_TRUE(LoadText("--conn-ka-intv-ms=20000\n"));
  EXPECT_FALSE(mrl_config_load_shared_file("/nonexistent/dir/mrl.cfg"));
  EXPECT_FALSE(mrl_config_load_shared_file(nullptr));
  EXPECT_FALSE(mrl_config_load_shared_file(testing::TempDir().c_str()));  // a directory
  EXPECT_TRUE(cap.Has("mCONFIG", "There is no data"));
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 20000);
}

TEST_F(MrlConfig, ServerJsonValuesAreCheckedAgainstTheKeyType) {
  LogCapture cap(4);
  // Each member tests one rule through its alias: a plain number for an INT, 2 for a BOOL, digits
  // in quotes for an INT, a number for a STR, and a JSON boolean for a BOOL. The second and fourth
  // are refused, while the call as a whole still succeeds.
  const std::string json = Jq("{kai:5000, vreuo:2, cv6b:\"3\", mpkey:7, c2se:false}");
  ASSERT_TRUE(Apply(config_, json));
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 5000);
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_IPV6_POLICY), 3);
  EXPECT_EQ(Bool(config_, MRL_CFG_DEPRECATED_CONFIG_5), std::nullopt);
  EXPECT_EQ(Str(config_, MRL_CFG_CONN_SVR_PUB_KEY), std::nullopt);
  // false is stored as the text 0, so the key now has a value and does not merely lack one.
  EXPECT_EQ(Bool(config_, MRL_CFG_CONN_DISABLE_MEDIA_E2EE), 0);
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid bool config value, only 0 or 1. config_name(vreuo), value(2)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to set server config value, invalid value type, key:mpkey"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : cv6b,      config-value : 3"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : c2se,      config-value : 0"));

  cap.Clear();
  // A fraction, a null, an object and an array give no usable value, so each adds one "value is
  // null" line, four in all. The two sound members in the same text are applied regardless.
  ASSERT_TRUE(Apply(config_, Jq("{kato:1.5, katoc:null, ctm:{}, cum:[1], vreuo:1, mpkey:\"k1\"}")));
  int nulls = 0;
  for (const auto& l : cap.Lines()) nulls += l.text == "Fail to set config value, value is null.";
  EXPECT_EQ(nulls, 4);
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to set server config value, key:kato, value:(null)"));
  // The refused 1.5 is not cut to 1; the default of 10000 still answers.
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS), 10000);
  EXPECT_EQ(Bool(config_, MRL_CFG_DEPRECATED_CONFIG_5), 1);
  EXPECT_EQ(Str(config_, MRL_CFG_CONN_SVR_PUB_KEY), "k1");

  // Later values replace earlier ones key by key; other objects keep their own.
  ASSERT_TRUE(Apply(config_, Jq("{kai:7000, unknownkey:1}")));
  // The unknown member beside it did not make the call fail.
  EXPECT_EQ(Int(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 7000);
  // Survives from the call before, as a new JSON text adds to the server values and does not start
  // them over. A file load behaves the other way.
  EXPECT_EQ(Str(config_, MRL_CFG_CONN_SVR_PUB_KEY), "k1");
  mrl_config_t* other = mrl_config_create("other");
  EXPECT_EQ(Int(other, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 10000);
  mrl_config_release(other);

  // A file entry of the long name or a retired key's alias sets nothing.
  ASSERT_TRUE(LoadText("--vreuo=0\n"));
  EXPECT_EQ(Bool(config_, MRL_CFG_DEPRECATED_CONFIG_5), 1);
}

// Text that does not parse is refused as a whole, whereas a refused member only loses itself.
// Valid JSON without members, such as an array, counts as success and sets nothing.
TEST_F(MrlConfig, TextThatIsNotJsonIsRefused) {
  LogCapture cap(3);
  static const char* const kBad[] = {"", "{", "kai=5", "{\"kai\":}"};
  for (const char* text : kBad) {
    // The length is passed along, so the first case arrives as a valid pointer with length 0.
    EXPECT_FALSE(mrl_config_apply_server_config(config_, text, strlen(text))) << text;
    EXPECT_TRUE(cap.Has("mCONFIG", "Fail to apply server config, it is failed to parse config(config name:cfg-test)"));
  }
  EXPECT_FALSE(mrl_config_apply_server_config(config_, nullptr, 3));
  EXPECT_FALSE(mrl_config_apply_server_config(nullptr, "{}", 2));
  EXPECT_TRUE(Apply(config_, "[1,2]"));  // JSON, but no members
  // The table, its size, the alias and an integer value are all supplied, so the null config is
  // what makes the call fail.
  osm_json_value_t v{};
  v.type = OSM_JSON_INTEGER;
  EXPECT_FALSE(mrl_config_find_and_set_server_config(nullptr, mrl_config_get_shared()->shared_context->descs,
                                                     MRL_CONFIG_COMMON_COUNT, "kai", &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to set server config value, config is null"));
}

// Engine network types and table slots are different numberings. Undefined, ethernet and wifi, 0
// to 2, use slots 0 to 2; the mobile types 3 to 6 use slots 4 to 7, so slot 3, plain wifi, is
// skipped. Type 3, for 2G, thus reads slot 4 with the default 16.
TEST_F(MrlConfig, PerNetworkValuesFollowTheCurrentKind) {
  mrl_config_t* shared = mrl_config_get_shared();
  struct Case {
    int32_t net_type;
    int64_t tx_kbps;
  };
  static const Case kCases[] = {{k2G, 16}, {kEthernet, 32}, {kUndefined, 0}, {k3G, 24}, {k4G, 24}, {k5G, 32}};
  for (const auto& c : kCases) {
    // Set on the shared object but effective for config_, as the network is common to the whole
    // process.
    mrl_config_set_accnet(shared, c.net_type);
    EXPECT_EQ(NetInt(config_, MRL_NCFG_AUD_BR_TX_KBPS), c.tx_kbps) << c.net_type;
  }

  // WIFI reads the "-wifi-dt" names, never the "-wifi" ones.
  mrl_config_set_accnet(shared, kWifi);
  ASSERT_TRUE(LoadText("--aud-br-tx-kbps-wifi=111\n"));
  // 32 is the default of the wifi-dt slot; the 111 was loaded under a name this network does not
  // read.
  EXPECT_EQ(NetInt(config_, MRL_NCFG_AUD_BR_TX_KBPS), 32);
  ASSERT_TRUE(LoadText("--aud-br-tx-kbps-wifi=111\n--aud-br-tx-kbps-wifi-dt=222\n"));
  EXPECT_EQ(NetInt(config_, MRL_NCFG_AUD_BR_TX_KBPS), 222);
  EXPECT_EQ(NetStr(config_, MRL_NCFG_TEST_NET_STR_CFG), "wifi-dt");

  // The loss lists have defaults for kinds 1, 2, 6, 7 (and 3) only.
  struct StrCase {
    int32_t net_type;
    std::optional<std::string> value;
  };
  static const StrCase kLoss[] = {{kUndefined, std::nullopt}, {kEthernet, "0;0;20"}, {kWifi, "0;0;20"},
                                  {k2G, std::nullopt},        {k3G, std::nullopt},    {k4G, "0;0;20"},
                                  {k5G, "0;0;20"}};
  for (const auto& c : kLoss) {
    mrl_config_set_accnet(shared, c.net_type);
    EXPECT_EQ(NetStr(config_, MRL_NCFG_AUD_PERI_RETX_TX_LOSSKR), c.value) << c.net_type;
  }
  mrl_config_set_accnet(shared, kUndefined);
  // With no known network only the generic slot is read, and this key has no default there.
  EXPECT_EQ(NetStr(config_, MRL_NCFG_TEST_NET_STR_CFG), std::nullopt);
  // This key has no default for any kind, so it fails even though the index is valid. The next one
  // has 0 for all kinds, which is a value and succeeds.
  EXPECT_EQ(NetInt(config_, MRL_NCFG_DAT_MAX_ACK_DELAY_MS), std::nullopt);
  EXPECT_EQ(NetInt(config_, MRL_NCFG_END_NET_CONFIG), 0);
}

// The source outranks the kind. The full order is file with the kind's ending, file generic,
// server with the kind's ending, server generic, then the default. At the fourth step the generic
// file value 9 therefore beats the server's 8, although 8 was meant for ethernet.
TEST_F(MrlConfig, PerNetworkLookupOrder) {
  mrl_config_set_accnet(mrl_config_get_shared(), kEthernet);
  // Each step adds a source that outranks the ones before.
  EXPECT_EQ(NetInt(config_, MRL_NCFG_VID_BR_TX_MIN_KBPS), 400);  // default of kind 1
  ASSERT_TRUE(Apply(config_, "{\"vmtk\":7}"));
  EXPECT_EQ(NetInt(config_, MRL_NCFG_VID_BR_TX_MIN_KBPS), 7);  // server, generic
  ASSERT_TRUE(Apply(config_, "{\"vmtke\":8}"));
  EXPECT_EQ(NetInt(config_, MRL_NCFG_VID_BR_TX_MIN_KBPS), 8);  // server, kind 1
  ASSERT_TRUE(LoadText("--vid-br-tx-min-kbps=9\n"));
  EXPECT_EQ(NetInt(config_, MRL_NCFG_VID_BR_TX_MIN_KBPS), 9);  // file, generic
  ASSERT_TRUE(LoadText("--vid-br-tx-min-kbps=9\n--vid-br-tx-min-kbps-ether=10\n"));
  EXPECT_EQ(NetInt(config_, MRL_NCFG_VID_BR_TX_MIN_KBPS), 10);  // file, kind 1

  // A kind-specific value of another kind is never read.
  ASSERT_TRUE(LoadText("--link-init-tx-bw-kbps-2g=5\n"));
  // The 2G entry is loaded but ethernet is current, so the ethernet default answers.
  EXPECT_EQ(NetInt(config_, MRL_NCFG_LINK_INIT_TX_BW_KBPS), 1500);
}

TEST_F(MrlConfig, SharedAliasIsReadByBothKeys) {
  // The aliases below end in 2, the ending for 2G, so they are read only while this network is
  // set.
  mrl_config_set_accnet(mrl_config_get_shared(), k2G);
  EXPECT_EQ(NetBool(config_, MRL_NCFG_AUD_PERI_RETX_TX_ENABLE), 0);
  EXPECT_EQ(NetBool(config_, MRL_NCFG_AUD_REQD_RETX_ENABLE), 0);
  // Server values are found by alias, so one member serves both keys that share it.
  ASSERT_TRUE(Apply(config_, "{\"aprte2\":1, \"aprti2\":250}"));
  EXPECT_EQ(NetBool(config_, MRL_NCFG_AUD_PERI_RETX_TX_ENABLE), 1);
  EXPECT_EQ(NetBool(config_, MRL_NCFG_AUD_REQD_RETX_ENABLE), 1);
  EXPECT_EQ(NetInt(config_, MRL_NCFG_AUD_PERI_RETX_TX_INTV_MS), 250);
  EXPECT_EQ(NetInt(config_, MRL_NCFG_AUD_REQD_RETX_RTT_THRE_MS), 250);
  // Validated against the lower-indexed key: 2 is no BOOL.
  ASSERT_TRUE(Apply(config_, "{\"aprte2\":2}"));
  // The refused 2 leaves the earlier 1 in place instead of clearing it.
  EXPECT_EQ(NetBool(config_, MRL_NCFG_AUD_REQD_RETX_ENABLE), 1);
}

// Walks through the ways a read can fail: null config, null output, index out of range, wrong
// type, no value from any source, and text that does not convert. Each must return false; most are
// also matched with their log line, whose wording is compared in full.
TEST_F(MrlConfig, GetterFailuresAndTheirLogLines) {
  LogCapture cap(5);
  int64_t v = 0;
  uint8_t b = 0;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  EXPECT_FALSE(mrl_config_get_int_config(nullptr, MRL_CFG_ELOG_LEVEL, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get int config, mrl_config is null"));
  EXPECT_FALSE(mrl_config_get_int_config(config_, MRL_CFG_ELOG_LEVEL, nullptr));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get int config, value is null"));
  EXPECT_FALSE(mrl_config_get_bool_config(config_, MRL_CFG_ELOG_FILE_ENABLE, nullptr));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get bool config, value is null"));
  EXPECT_FALSE(mrl_config_get_str_config(nullptr, MRL_CFG_UNF_ID, s));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get str config, mrl_config is null"));
  EXPECT_FALSE(mrl_config_get_net_int_config(nullptr, MRL_NCFG_AUD_BR_TX_KBPS, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get net int config(AUD_BR_TX_KBPS:INT), mrl_config is null"));
  EXPECT_FALSE(mrl_config_get_net_bool_config(config_, MRL_NCFG_RCT_FB_ENABLE, nullptr));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get net bool config, value is null"));
  EXPECT_FALSE(mrl_config_get_net_str_config(config_, MRL_NCFG_TEST_NET_STR_CFG, nullptr));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get net str config, value is null"));

  // The count itself is the first index past the end. Two lines appear, one for the bad id and one
  // from the getter that got nothing back.
  EXPECT_FALSE(mrl_config_get_int_config(config_, MRL_CONFIG_COMMON_COUNT, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid config id(undefined-config-name)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Int config(undefined-config-name) does not exist in normal config"));
  EXPECT_FALSE(mrl_config_get_int_config(config_, -1, &v));
  // Common keys are checked for type before a value is looked up. The log gives the type codes, 1
  // for STR and 0 for INT.
  EXPECT_FALSE(mrl_config_get_int_config(config_, MRL_CFG_ELOG_FILE_PATH, &v));
  EXPECT_TRUE(
      cap.Has("mCONFIG", "Invalid config type(config_id:ELOG_FILE_PATH:STR, value type=1, trying value type=0)"));
  EXPECT_FALSE(mrl_config_get_net_int_config(config_, MRL_CONFIG_NET_COUNT, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid config net id(124)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Net int config does not exist. config_net_id(undefined-net-config-name)"));

  // The arguments are fine here, but the key has neither a value nor a default, which also counts
  // as failure. Callers cannot tell this apart from misuse by the return value alone.
  EXPECT_FALSE(mrl_config_get_bool_config(config_, MRL_CFG_ELOG_FILE_ENABLE, &b));
  EXPECT_TRUE(cap.Has("mCONFIG", "Bool config(ELOG_FILE_ENABLE:BOOL) does not exist in normal config"));
  EXPECT_FALSE(mrl_config_get_str_config(config_, MRL_CFG_CONN_SVR_PUB_KEY, s));
  EXPECT_TRUE(cap.Has("mCONFIG", "String config(CONN_SVR_PUB_KEY:STR) does not exist in normal config"));
  EXPECT_FALSE(mrl_config_get_int_config(config_, MRL_CFG_END_CONFIGURATION, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Config(end-configuration) does not exist in config map(marlo-file-conf)"));
  EXPECT_FALSE(mrl_config_get_str_config(config_, MRL_CONFIG_COMMON_COUNT, s));
  EXPECT_FALSE(mrl_config_get_net_int_config(config_, MRL_CONFIG_NET_COUNT, &v));

  EXPECT_TRUE(mrl_config_get_int_config(config_, MRL_CFG_ELOG_LEVEL, &v));
  EXPECT_EQ(v, 4);
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to get int config, config_id=ELOG_LEVEL:INT, config_value=4"));
  EXPECT_TRUE(mrl_config_get_bool_config(config_, MRL_CFG_RCT_CCFS_TXER, &b));
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to get bool config, config_id=RCT_CCFS_TXER:BOOL, config_value=1"));

  // A per-network reader has no type check; a list text does not convert.
  mrl_config_set_accnet(mrl_config_get_shared(), kEthernet);
  // Though 0;0;20 starts with a digit, it is refused: it would come to 0 with text left over. The
  // same key reads well as a string below.
  EXPECT_FALSE(mrl_config_get_net_int_config(config_, MRL_NCFG_AUD_PERI_RETX_TX_LOSSKR, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to get net int config, converting config value to int is failed("
                                 "config_id:AUD_PERI_RETX_TX_LOSSKR:STR, config_value:0;0;20)"));
  EXPECT_TRUE(mrl_config_get_net_str_config(config_, MRL_NCFG_AUD_PERI_RETX_TX_LOSSKR, s));
  EXPECT_TRUE(cap.Has("mCONFIG",
                      "Success to get net str config, config_net_id=AUD_PERI_RETX_TX_LOSSKR:STR, config_value=0;0;20"));
  EXPECT_TRUE(mrl_config_get_net_int_config(config_, MRL_NCFG_AUD_BR_TX_KBPS, &v));
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to get net int config, config_net_id=AUD_BR_TX_KBPS:INT, config_value=32"));
  osm_ostr_release(s);

  // A server text for an INT key is stored in canonical form.
  cap.Clear();
  ASSERT_TRUE(Apply(config_, "{\"cmxch\":\"12abc\"}"));
  EXPECT_EQ(Int(config_, MRL_CFG_CONF_MAX_CHAN_COUNT), 12);
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : cmxch,      config-value : 12"));
}

// Covers the ways the token passes near the log: loading the file, reading the key, printing the
// file values and creating a user.
TEST_F(MrlConfig, ClientTokenNeverReachesTheLog) {
  const std::string secret = "S3cr3t-T0ken-5f2a9c";
  LogCapture cap(7);
  ASSERT_TRUE(LoadText("--user-ctoken=" + secret + "\n--user-id=alice\n--user-zone=example.org\n"));
  // Masking concerns the log alone; the getter must still deliver the real text.
  EXPECT_EQ(Str(config_, MRL_CFG_UNF_CTOKEN), secret);
  mrl_config_print_shared_file_config(config_);

  mrl_user_param_t param{};
  snprintf(param.userid, sizeof(param.userid), "bob");
  snprintf(param.ctoken, sizeof(param.ctoken), "%s", "record-token-77aa");
  snprintf(param.zone, sizeof(param.zone), "zone");
  // Created here and released only after both users are gone, because the record refers to it for
  // both calls.
  param.proxies = osm_array_create(nullptr);
  mrl_user_t* user = mrl_user_create(&param, config_);
  ASSERT_NE(user, nullptr);
  // The record carries a different token, so this shows that the value from the config wins over
  // it.
  EXPECT_EQ(std::string(mrl_user_get_ctoken(user)), secret);
  mrl_user_release(user);
  // The same record without a config. Its token must stay out of the log on this path too.
  user = mrl_user_create(&param, nullptr);
  ASSERT_NE(user, nullptr);
  mrl_user_release(user);
  osm_array_release(param.proxies);

  // Searches the whole log line, not just the message text, for either token.
  for (const auto& l : cap.Lines()) {
    EXPECT_EQ(l.line.find(secret), std::string::npos) << l.line;
    EXPECT_EQ(l.line.find("record-token-77aa"), std::string::npos) << l.line;
  }
  // The masked lines must be present. Otherwise the search above would also pass if nothing had
  // been logged.
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to set config value. config_name(user-ctoken), value(****)"));
  EXPECT_TRUE(cap.Has("mCONFIG", "config-name : user-ctoken,      config-value : ****"));
  EXPECT_TRUE(cap.Has("mCONFIG", "Success to get str config, config_id=UNF_CTOKEN:STR, config_value=****"));
  EXPECT_TRUE(cap.HasPart(" - pd: ****"));
}

// An unknown number is not ignored: 7 follows a valid 5G in the table, yet reads back as undefined
// and not as the previous value.
TEST_F(MrlConfig, AccessNetworkKindMapsBothWays) {
  struct Case {
    int32_t set;
    int32_t get;
  };
  static const Case kCases[] = {{kUndefined, kUndefined}, {kEthernet, kEthernet}, {kWifi, kWifi}, {k2G, k2G},
                                {k3G, k3G},               {k4G, k4G},             {k5G, k5G},     {7, kUndefined},
                                {-1, kUndefined},         {99, kUndefined}};
  mrl_config_t* shared = mrl_config_get_shared();
  for (const auto& c : kCases) {
    mrl_config_set_accnet(config_, c.set);
    EXPECT_EQ(mrl_config_get_accnet(shared), c.get) << c.set;  // process-wide
  }
  mrl_config_set_accnet(shared, k4G);
  // A null config, by contrast, changes nothing, so the 4G set just before remains.
  mrl_config_set_accnet(nullptr, kEthernet);  // ignored
  EXPECT_EQ(mrl_config_get_accnet(config_), k4G);

  LogCapture cap(3);
  // The fallback of 0 equals the undefined type, so the assert line in the log is what marks the
  // failure.
  EXPECT_EQ(mrl_config_get_accnet(nullptr), 0);
  EXPECT_TRUE(HasAssert(cap, "mrl_config_get_accnet", "Fail to get access network, config is null"));
}

// The shared object takes no part in counting. Retaining reports success, and one retain against
// three releases leaves the count where it was, so no caller can destroy it by mistake.
TEST_F(MrlConfig, ReferenceCountingExemptsTheSharedObject) {
  mrl_config_t* shared = mrl_config_get_shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared, mrl_config_get_shared());
  EXPECT_STREQ(shared->obj.label, "shared_config");
  const int32_t count = osm_obj_get_refcnt(shared);
  EXPECT_TRUE(mrl_config_retain(shared));
  mrl_config_release(shared);
  mrl_config_release(shared);
  mrl_config_release(shared);
  EXPECT_EQ(osm_obj_get_refcnt(shared), count);
  // Still readable after the surplus releases.
  EXPECT_EQ(Int(shared, MRL_CFG_ELOG_LEVEL), 4);

  EXPECT_FALSE(mrl_config_retain(nullptr));
  mrl_config_release(nullptr);
  mrl_config_t* c = mrl_config_create("counted");
  EXPECT_EQ(osm_obj_get_refcnt(c), 1);
  EXPECT_TRUE(mrl_config_retain(c));
  EXPECT_EQ(osm_obj_get_refcnt(c), 2);
  mrl_config_release(c);
  mrl_config_release(c);  // destroyed here; the sanitizer reports a leak otherwise

  osm_zone_t* zone = osm_zone_create("cfg-test-zone");
  mrl_config_t* z = mrl_config_create_with_zone(zone, "zoned-config-with-a-long-name");
  ASSERT_NE(z, nullptr);
  // Labels keep 15 characters; the rest of the name is cut off without failing the creation.
  EXPECT_STREQ(z->obj.label, "zoned-config-wi");
  ASSERT_TRUE(Apply(z, "{\"kai\":4000}"));
  EXPECT_EQ(Int(z, MRL_CFG_CONN_KEEPALIVE_INTV_MS), 4000);
  mrl_config_release(z);
  // The zone goes last, after the config that was created in it has been released.
  osm_obj_release_default(zone);
}

TEST_F(MrlConfig, PrintingTheFileMap) {
  LogCapture cap(4);
  ASSERT_TRUE(LoadText("--elog-level=6\n"));
  // Drops the lines written by the load, so that exactly the three printed ones remain.
  cap.Clear();
  mrl_config_print_shared_file_config(config_);
  const auto lines = cap.Lines();
  // Fatal, because the lines are indexed right after.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "----Marlo Config list(FILE) start----");
  EXPECT_EQ(lines[1].text, "config-name : elog-level,      config-value : 6");
  EXPECT_EQ(lines[2].text, "----Marlo Config list(FILE) end----");
  mrl_config_print_shared_file_config(nullptr);
  EXPECT_TRUE(
      HasAssert(cap, "mrl_config_print_shared_file_config", "Fail to print shared file config, config is null"));
}

// The two result lists may differ in length, as a piece can be valid text without being a number.
struct SplitCase {
  const char* text;
  char separator;
  std::vector<int64_t> numbers;
  std::vector<std::string> texts;
};

// A separator ends a piece, so a trailing one adds nothing: 1;;2; gives three pieces, not four. An
// empty piece between separators counts as 0 or as empty text. A lone separator makes one empty
// piece, while an empty value makes none.
TEST(MrlConfigUtil, ListValuesSplitAtTheSeparator) {
  static const SplitCase kCases[] = {
      {"1;;2;", ';', {1, 0, 2}, {"1", "", "2"}},
      {"2;6", ';', {2, 6}, {"2", "6"}},
      {"", ';', {}, {}},
      {";", ';', {0}, {""}},
      {"640x480", 'x', {640, 480}, {"640", "480"}},
      {"7", ';', {7}, {"7"}},
      {"1;x;3", ';', {1, 3}, {"1", "x", "3"}},  // a piece that does not convert is left out
  };
  for (const auto& c : kCases) {
    osm_ostr_t* value = osm_ostr_create_with_str(nullptr, c.text);
    osm_array_t* numbers = osm_array_create(nullptr);
    osm_array_t* texts = osm_array_create(nullptr);
    // The same value object is parsed twice, so the first pass must leave its text intact for the
    // second. Both calls report success even when a piece had to be left out.
    EXPECT_TRUE(mrl_config_util_parse_config_value_with_separator(value, numbers, MRL_CONFIG_TYPE_INT, c.separator));
    EXPECT_TRUE(mrl_config_util_parse_config_value_with_separator(value, texts, MRL_CONFIG_TYPE_STR, c.separator));
    std::vector<int64_t> got_numbers;
    for (uint64_t i = 0; i < osm_array_get_count(numbers); ++i)
      got_numbers.push_back(osm_array_val_get(numbers, static_cast<int32_t>(i)));
    std::vector<std::string> got_texts;
    for (uint64_t i = 0; i < osm_array_get_count(texts); ++i) {
      auto* piece = static_cast<osm_ostr_t*>(osm_array_obj_get(texts, static_cast<int32_t>(i)));
      // Copies the text while the array is still alive; the pieces are read in place and not
      // released one by one.
      got_texts.push_back(osm_ostr_get_str(piece));
    }
    EXPECT_EQ(got_numbers, c.numbers) << c.text;
    EXPECT_EQ(got_texts, c.texts) << c.text;
    osm_array_release(numbers);
    osm_array_release(texts);
    osm_ostr_release(value);
  }
}

TEST(MrlConfigUtil, ListArgumentFaults) {
  LogCapture cap(3);
  osm_ostr_t* value = osm_ostr_create_with_str(nullptr, "1;2");
  osm_array_t* array = osm_array_create(nullptr);
  // No separator is given, and the semicolon splits the text. The BOOL type is accepted for lists,
  // and its 2 is stored too, so the 0 or 1 rule of single values does not apply here.
  EXPECT_TRUE(mrl_config_util_parse_config_value(value, array, MRL_CONFIG_TYPE_BOOL));
  EXPECT_EQ(osm_array_get_count(array), 2u);
  EXPECT_FALSE(mrl_config_util_parse_config_value(nullptr, array, MRL_CONFIG_TYPE_INT));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to parse config value, config_value is null"));
  EXPECT_FALSE(mrl_config_util_parse_config_value(value, nullptr, MRL_CONFIG_TYPE_INT));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to parse config value, separated_array is null"));
  EXPECT_FALSE(mrl_config_util_parse_config_value(value, array, 3));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to parse config value, invalid value type(3)"));
  EXPECT_FALSE(mrl_config_util_add_separated_config_to_array("1", nullptr, MRL_CONFIG_TYPE_INT));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to add separated config to array, config_array is null"));
  // The add function has its own null checks, with wording that differs from the parse function's.
  EXPECT_FALSE(mrl_config_util_add_separated_config_to_array(nullptr, array, MRL_CONFIG_TYPE_INT));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to add separated config to array, value_ptr is null"));
  // Called directly, a piece that does not convert is a failure; within a list the same piece is
  // merely skipped.
  EXPECT_FALSE(mrl_config_util_add_separated_config_to_array("abc", array, MRL_CONFIG_TYPE_INT));
  EXPECT_TRUE(cap.Has("mCONFIG", "Fail to add separated config to array. Invalid config value, not int. value(abc)"));
  // Still the two numbers from the first call: none of the failed calls has appended anything.
  EXPECT_EQ(osm_array_get_count(array), 2u);
  osm_array_release(array);
  osm_ostr_release(value);
}

// Readers on eight threads while another thread applies server values: each
// read value is one of those written, and the sanitizers stay quiet.
TEST_F(MrlConfig, ConcurrentReadersSeeOnlyWrittenValues) {
  LogCapture cap(2);
  // The lengths differ widely, 300 against 40, so a text mixed from both values equals neither and
  // is counted as bad.
  const std::string long_a(300, 'a'), long_b(40, 'b');
  const std::string json_a = "{\"kai\":5000,\"mpkey\":\"" + long_a + "\",\"atk\":11}";
  const std::string json_b = "{\"kai\":6000,\"mpkey\":\"" + long_b + "\",\"atk\":22}";
  // Applied before the threads start. Otherwise an early reader would see the default or no value
  // and count it as an error.
  ASSERT_TRUE(Apply(config_, json_a));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      // One output string per thread, so the only shared data under test is the config.
      osm_ostr_t* s = osm_ostr_create(nullptr);
      while (!done.load()) {
        int64_t v = 0;
        if (!mrl_config_get_int_config(config_, MRL_CFG_CONN_KEEPALIVE_INTV_MS, &v) || (v != 5000 && v != 6000)) ++bad;
        if (!mrl_config_get_str_config(config_, MRL_CFG_CONN_SVR_PUB_KEY, s) ||
            (osm_ostr_get_str(s) != long_a && osm_ostr_get_str(s) != long_b))
          ++bad;
        // The fixture leaves the network undefined, so the generic alias atk is the one read.
        if (!mrl_config_get_net_int_config(config_, MRL_NCFG_AUD_BR_TX_KBPS, &v) || (v != 11 && v != 22)) ++bad;
        ++reads;
      }
      osm_ostr_release(s);
    });
  }
  // Starts with json_b, since json_a is already in place, and alternates from there, so each call
  // changes all three values.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Apply(config_, i % 2 ? json_a : json_b));
  // Must come before the joins, as the readers loop until they see it.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // Without this the test would also pass if no reader had completed a round.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
