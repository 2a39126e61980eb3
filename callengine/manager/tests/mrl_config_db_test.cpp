#include "callengine/manager/mrl_config_db.h"

#include <gtest/gtest.h>

#include <string>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"

using crypto_test::RunTool;
using crypto_test::ScratchDir;

namespace {

// A plain-mode engine database in a scratch folder, labelled as the manager
// labels it, and a configuration object whose server values the tests set.
class ConfigDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.file(".mrl_storage.db");
    db_ = osm_db_create(nullptr);
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(_osm_db_open(db_, path_.c_str(), dir_.path().c_str(), nullptr, 0, 0));
    ASSERT_TRUE(osm_db_set_info(db_, "mrl-db", "1.0"));
    config_ = mrl_config_create("cfg-db-test");
    ASSERT_NE(config_, nullptr);
  }
  void TearDown() override {
    mrl_config_release(config_);
    osm_db_release(db_);
  }

  bool Apply(const std::string& json) { return mrl_config_apply_server_config(config_, json.data(), json.size()); }

  // "KEY|VALUE" rows of the key-value table, as sqlite3 prints them.
  std::string Rows() { return RunTool("sqlite3 " + path_ + " 'SELECT KEY, VALUE FROM KEY_VALUE_MAP ORDER BY KEY'"); }
  void Sql(const std::string& sql) {
    int status = 0;
    RunTool("sqlite3 " + path_ + " \"" + sql + "\"", &status);
    ASSERT_EQ(status, 0) << sql;
  }

  LogCapture log_{5};
  ScratchDir dir_;
  std::string path_;
  osm_db_t* db_ = nullptr;
  mrl_config_t* config_ = nullptr;
};

TEST_F(ConfigDbTest, IntAndBoolEntriesAsStored) {
  mrl_config_db_t* cdb = mrl_config_db_create(nullptr, db_);
  ASSERT_NE(cdb, nullptr);
  EXPECT_STREQ(cdb->obj.label, "cfg-db");
  ASSERT_TRUE(Apply(R"({"vtcplx": 7, "vtavc": 1})"));
  mrl_config_db_store_int(cdb, config_, MRL_CFG_VTX_COMPLEXITY, true);
  mrl_config_db_store_bool(cdb, config_, MRL_CFG_VTX_AVC_CODEC_ENABLE, true);
  // Base64 of "intconfig::179" / 7 as 8 little-endian bytes, of
  // "boolconfig::156" / one byte 1.
  EXPECT_EQ(Rows(), "Ym9vbGNvbmZpZzo6MTU2|AQ==\naW50Y29uZmlnOjoxNzk=|BwAAAAAAAAA=\n");

  int64_t v = 0;
  EXPECT_TRUE(mrl_config_db_load_int(cdb, MRL_CFG_VTX_COMPLEXITY, &v));
  EXPECT_EQ(v, 7);
  uint8_t b = 0;
  EXPECT_TRUE(mrl_config_db_load_bool(cdb, MRL_CFG_VTX_AVC_CODEC_ENABLE, &b));
  EXPECT_EQ(b, 1);
  mrl_config_db_release(cdb);
}

TEST_F(ConfigDbTest, BoolFalseIsOneZeroByteAndNegativeIntsRoundTrip) {
  mrl_config_db_t* cdb = mrl_config_db_create(nullptr, db_);
  ASSERT_NE(cdb, nullptr);
  // VRX_AVC_CODEC_ENABLE has the default 0; CONF_MAX_CHAN_COUNT the default 30.
  mrl_config_db_store_bool(cdb, config_, MRL_CFG_VRX_AVC_CODEC_ENABLE, false);
  mrl_config_db_store_int(cdb, config_, MRL_CFG_CONF_MAX_CHAN_COUNT, false);
  EXPECT_NE(Rows().find("|AA==\n"), std::string::npos) << Rows();
  uint8_t b = 9;
  EXPECT_TRUE(mrl_config_db_load_bool(cdb, MRL_CFG_VRX_AVC_CODEC_ENABLE, &b));
  EXPECT_EQ(b, 0);
  int64_t v = 0;
  EXPECT_TRUE(mrl_config_db_load_int(cdb, MRL_CFG_CONF_MAX_CHAN_COUNT, &v));
  EXPECT_EQ(v, 30);
  // A negative value: all 8 bytes little-endian (python's struct agrees).
  ASSERT_TRUE(Apply(R"({"cmxch": -2})"));
  mrl_config_db_store_int(cdb, config_, MRL_CFG_CONF_MAX_CHAN_COUNT, false);
  EXPECT_TRUE(mrl_config_db_load_int(cdb, MRL_CFG_CONF_MAX_CHAN_COUNT, &v));
  EXPECT_EQ(v, -2);
  const std::string key =
      RunTool("printf 'intconfig::" + std::to_string(MRL_CFG_CONF_MAX_CHAN_COUNT) + "' | base64 | tr -d '\\n'");
  const std::string value =
      RunTool("sqlite3 " + path_ + " \"SELECT VALUE FROM KEY_VALUE_MAP WHERE KEY='" + key + "'\"");
  const std::string expected = RunTool(
      crypto_test::Python() + " -c 'import base64,struct; print(base64.b64encode(struct.pack(\"<q\", -2)).decode())'");
  EXPECT_EQ(value, expected);
  mrl_config_db_release(cdb);
}

TEST_F(ConfigDbTest, RemoveFlagDeletesAnEntryWithoutValue) {
  mrl_config_db_t* cdb = mrl_config_db_create(nullptr, db_);
  ASSERT_NE(cdb, nullptr);
  ASSERT_TRUE(Apply(R"({"vtcplx": 7})"));
  mrl_config_db_store_int(cdb, config_, MRL_CFG_VTX_COMPLEXITY, true);
  ASSERT_NE(Rows(), "");

  // A configuration without a value for the key (no default, no file, no server).
  mrl_config_t* empty = mrl_config_create("cfg-db-empty");
  ASSERT_NE(empty, nullptr);
  log_.Clear();
  mrl_config_db_store_int(cdb, empty, MRL_CFG_VTX_COMPLEXITY, false);
  EXPECT_NE(Rows(), "") << "without the flag the entry stays";
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot store config VTX_COMPLEXITY:INT, config cannot be obtained"));
  mrl_config_db_store_int(cdb, empty, MRL_CFG_VTX_COMPLEXITY, true);
  EXPECT_EQ(Rows(), "");
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "config VTX_COMPLEXITY:INT is removed from DB, config cannot be obtained"));
  int64_t v = 99;
  EXPECT_FALSE(mrl_config_db_load_int(cdb, MRL_CFG_VTX_COMPLEXITY, &v));
  EXPECT_EQ(v, 99);
  mrl_config_release(empty);
  mrl_config_db_release(cdb);
}

// Values of another length than the type's are not taken: the output stays.
TEST_F(ConfigDbTest, PlantedValuesOfTheWrongLengthLoadAsFalse) {
  mrl_config_db_t* cdb = mrl_config_db_create(nullptr, db_);
  ASSERT_NE(cdb, nullptr);
  struct Case {
    const char* key;
    const char* value;  // base64
  };
  // intconfig::179 with 3 bytes, with 9 bytes; boolconfig::156 with 2 bytes.
  const Case cases[] = {
      {"aW50Y29uZmlnOjoxNzk=", "AQID"},
      {"aW50Y29uZmlnOjoxNzk=", "AQIDBAUGBwgJ"},
      {"Ym9vbGNvbmZpZzo6MTU2", "AQE="},
  };
  for (const Case& c : cases) {
    Sql(std::string("INSERT OR REPLACE INTO KEY_VALUE_MAP VALUES('") + c.key + "', '" + c.value + "')");
    int64_t v = 55;
    uint8_t b = 55;
    EXPECT_FALSE(mrl_config_db_load_int(cdb, MRL_CFG_VTX_COMPLEXITY, &v)) << c.value;
    EXPECT_FALSE(mrl_config_db_load_bool(cdb, MRL_CFG_VTX_AVC_CODEC_ENABLE, &b)) << c.value;
    EXPECT_EQ(v, 55);
    EXPECT_EQ(b, 55);
  }
  mrl_config_db_release(cdb);
}

TEST_F(ConfigDbTest, ViewHoldsZoneAndDatabase) {
  osm_zone_t* zone = osm_zone_create("cfg-db-zone");
  ASSERT_NE(zone, nullptr);
  const int32_t zone_refs = osm_obj_get_refcnt(zone);
  const int32_t db_refs = osm_obj_get_refcnt(db_);
  mrl_config_db_t* cdb = mrl_config_db_create(zone, db_);
  ASSERT_NE(cdb, nullptr);
  EXPECT_EQ(cdb->zone, zone);
  EXPECT_EQ(osm_obj_get_refcnt(zone), zone_refs + 1);
  EXPECT_EQ(osm_obj_get_refcnt(db_), db_refs + 1);
  mrl_config_db_release(cdb);
  EXPECT_EQ(osm_obj_get_refcnt(zone), zone_refs);
  EXPECT_EQ(osm_obj_get_refcnt(db_), db_refs);
  osm_obj_release_default(zone);
}

TEST_F(ConfigDbTest, RefusalsAndMissingDatabase) {
  EXPECT_EQ(mrl_config_db_create(nullptr, nullptr), nullptr);
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot create config-db, db is null"));

  // A view whose database is gone (only the field is tested by the operations).
  mrl_config_db_t* cdb = mrl_config_db_create(nullptr, db_);
  ASSERT_NE(cdb, nullptr);
  osm_db_t* db = cdb->db;
  cdb->db = nullptr;
  log_.Clear();
  int64_t v = 1;
  uint8_t b = 1;
  EXPECT_FALSE(mrl_config_db_load_int(cdb, MRL_CFG_VTX_COMPLEXITY, &v));
  EXPECT_FALSE(mrl_config_db_load_bool(cdb, MRL_CFG_VTX_AVC_CODEC_ENABLE, &b));
  mrl_config_db_store_int(cdb, config_, MRL_CFG_VTX_COMPLEXITY, true);
  mrl_config_db_store_bool(cdb, config_, MRL_CFG_VTX_AVC_CODEC_ENABLE, true);
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot load int config(VTX_COMPLEXITY:INT) from DB. no DB"));
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot load bool config(VTX_AVC_CODEC_ENABLE:BOOL) from DB. no DB"));
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot store integer config(VTX_COMPLEXITY:INT) into DB. no DB"));
  EXPECT_TRUE(log_.Has("mCONFIG_DB", "cannot store boolean config(VTX_AVC_CODEC_ENABLE:BOOL) into DB. no DB"));
  cdb->db = db;
  mrl_config_db_release(cdb);
}

}  // namespace
