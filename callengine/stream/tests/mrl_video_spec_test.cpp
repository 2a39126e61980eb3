/*
 * Checks the resolution and frame rate limits that the video spec functions give for a source
 * type, direction and hardware codec use, and the layers that change them: device strength, server
 * configuration, the configuration DB and the caller's preferences. Tests that depend on the
 * device call StartWith first, because the score follows the CPU list handed to the engine
 * manager. Expected values sit in tables that the tests loop over, with a trace naming the failing
 * row. Config and Db build objects that the fixture keeps and TearDown releases, so tests only
 * borrow them.
 */
#include "callengine/stream/mrl_video_spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_perm_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_db.h"
#include "runtime/tests/osm_crypto_test_tools.h"

namespace {

using crypto_test::ScratchDir;

enum : int32_t {
  CALL = MRL_VIDEO_SRC_TYPE_CALL_CAMERA,
  CONF = MRL_VIDEO_SRC_TYPE_CONFERENCE_CAMERA,
  SCREEN = MRL_VIDEO_SRC_TYPE_SCREEN_SHARING,
  QVGA = MRL_VIDEO_SPEC_RES_QVGA,
  VGA = MRL_VIDEO_SPEC_RES_VGA,
  HD = MRL_VIDEO_SPEC_RES_HD,
  FHD = MRL_VIDEO_SPEC_RES_FHD,
  UHD = MRL_VIDEO_SPEC_RES_UHD,
};

// The engine manager started with a device record of the given CPUs.
class VideoSpec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // The wrapper made over the database goes before the database itself. The null checks cover
  // tests that called neither Config nor Db.
  void TearDown() override {
    mrl_man_release();
    if (config_) mrl_config_release(config_);
    if (cdb_) mrl_config_db_release(cdb_);
    if (db_) osm_db_release(db_);
  }
  // Releases the manager first, so one test can restart it with another CPU list, as the attribute
  // test does. The list must fit the cpu_info array.
  void StartWith(std::initializer_list<mrl_man_cpu_info_t> cpus) {
    mrl_man_release();
    const std::string cfg = dir_.file("engine.cfg");
    // The temporary stream creates an empty file and closes it at the end of the statement, so the
    // file exists before the manager starts.
    std::ofstream(cfg) << "";
    mrl_man_init_param_t p{};
    snprintf(p.full_path_of_config, sizeof(p.full_path_of_config), "%s", cfg.c_str());
    snprintf(p.base_path, sizeof(p.base_path), "%s/", dir_.path().c_str());
    p.audio_tq_rx_param = {0, 1};
    p.mlog_result = MRL_MAN_MLOG_INITIALIZED;
    p.os_name = "linux";
    p.os_ver = "6";
    p.dev_name = "test";
    p.kit_ver = "1.0";
    p.use_dev_spec = true;
    // cpu_cnt serves as the write index and ends as the number of entries; an empty list leaves it
    // at 0.
    for (const mrl_man_cpu_info_t& c : cpus) p.dev_spec.cpu_info[p.dev_spec.cpu_cnt++] = c;
    mrl_call_register_man_ops();
    mrl_man_init(&p);
    // A failed ASSERT here leaves only this helper; the calling test still runs on.
    ASSERT_EQ(mrl_man_get_dev_spec()->cpu_cnt, cpus.size());
  }
  // Creates the configuration on the first call and applies later JSON to the same object, so
  // pointers from earlier calls see the new values.
  mrl_config_t* Config(const std::string& json) {
    if (!config_) config_ = mrl_config_create("vspec-test");
    EXPECT_TRUE(mrl_config_apply_server_config(config_, json.data(), json.size()));
    return config_;
  }
  // Meant for one call per test, since each call overwrites the two pointers that TearDown
  // releases.
  mrl_config_db_t* Db() {
    db_ = osm_db_create(nullptr);
    EXPECT_TRUE(_osm_db_open(db_, dir_.file("cfg.db").c_str(), dir_.path().c_str(), nullptr, 0, 0));
    EXPECT_TRUE(osm_db_set_info(db_, "mrl-db", "1.0"));
    cdb_ = mrl_config_db_create(nullptr, db_);
    return cdb_;
  }

  ScratchDir dir_;
  mrl_config_t* config_ = nullptr;
  osm_db_t* db_ = nullptr;
  mrl_config_db_t* cdb_ = nullptr;
};

// Lies just under the 6.0 core-GHz that the strong device below meets exactly.
const mrl_man_cpu_info_t kWeak[] = {{1.4f, 4}};  // 5.6 core-GHz

// The max pair is expected when the first argument of the attribute function is true, the pref
// pair when it is false.
struct AttrCase {
  bool strong;
  int32_t src;
  bool hw;
  int32_t max_res, max_fps, pref_res, pref_fps;
};
// The two pairs differ only on strong devices: a conference camera with hardware allows HD but
// prefers VGA, and screen sharing allows 15 frames but prefers 10.
const AttrCase kAttrs[] = {
    {false, CALL, false, VGA, 30, VGA, 30},    {false, CALL, true, HD, 24, HD, 24},
    {true, CALL, false, HD, 24, HD, 24},       {true, CALL, true, FHD, 30, FHD, 30},
    {false, CONF, false, VGA, 15, VGA, 15},    {false, CONF, true, VGA, 15, VGA, 15},
    {true, CONF, false, VGA, 30, VGA, 30},     {true, CONF, true, HD, 30, VGA, 30},
    {false, SCREEN, false, HD, 5, HD, 5},      {false, SCREEN, true, HD, 5, HD, 5},
    {true, SCREEN, false, FHD, 15, FHD, 10},   {true, SCREEN, true, FHD, 15, FHD, 10},
};

TEST_F(VideoSpec, AttributeTableByDeviceStrengthAndDirection) {
  for (bool strong : {false, true}) {
    if (strong) {
      // 0.75 * 4 + 0.75 * 4 = 6.0, so this passes only if all entries are summed and the boundary
      // itself counts as strong. 0.75 is exact in binary, so no rounding blurs the comparison.
      StartWith({{0.75f, 4}, {0.75f, 4}});  // exactly 6.0 core-GHz
    } else {
      StartWith({kWeak[0]});
    }
    EXPECT_EQ(_mrl_video_spec_get_score_idx(), strong ? 1 : 0);
    for (const AttrCase& c : kAttrs) {
      // The manager is started once per strength, so rows for the other strength wait for their
      // own pass.
      if (c.strong != strong) continue;
      // Receiving answers as sending, whatever the direction value.
      for (int32_t dir : {int32_t{MRL_DIR_SEND}, int32_t{MRL_DIR_RECV}, int32_t{MRL_DIR_DUPLEX}}) {
        SCOPED_TRACE(testing::Message() << "strong " << strong << " src " << c.src << " hw " << c.hw << " dir "
                                        << dir);
        int32_t res = -1, fps = -1;
        ASSERT_TRUE(_mrl_video_spec_get_video_attribute(true, nullptr, nullptr, c.src, dir, c.hw, &res, &fps));
        EXPECT_EQ(res, c.max_res);
        EXPECT_EQ(fps, c.max_fps);
        ASSERT_TRUE(_mrl_video_spec_get_video_attribute(false, nullptr, nullptr, c.src, dir, c.hw, &res, &fps));
        EXPECT_EQ(res, c.pref_res);
        EXPECT_EQ(fps, c.pref_fps);
        // Nothing preferred above the device: the device maximum.
        ASSERT_TRUE(mrl_video_spec_determine_video_attribute(nullptr, nullptr, c.src, dir, c.hw, UHD, 60, &res, &fps));
        EXPECT_EQ(res, c.max_res);
        EXPECT_EQ(fps, c.max_fps);
      }
    }
  }
}

TEST_F(VideoSpec, NoCpuEntriesIsAWeakDevice) {
  StartWith({});
  EXPECT_EQ(_mrl_video_spec_get_score_idx(), 0);
}

TEST_F(VideoSpec, PreferredValuesCapTheResult) {
  // 2.0 * 4 = 8 core-GHz makes a strong device, whose hardware call camera row is FHD at 30.
  // Resolution and rate are capped separately: QVGA with 60 gives QVGA at 30, and UHD with 12
  // gives FHD at 12.
  StartWith({{2.0f, 4}});
  int32_t res = 0, fps = 0;
  ASSERT_TRUE(mrl_video_spec_determine_video_attribute(nullptr, nullptr, CALL, MRL_DIR_SEND, true, QVGA, 60, &res,
                                                       &fps));
  EXPECT_EQ(res, QVGA);
  EXPECT_EQ(fps, 30);
  ASSERT_TRUE(mrl_video_spec_determine_video_attribute(nullptr, nullptr, CALL, MRL_DIR_SEND, true, UHD, 12, &res,
                                                       &fps));
  EXPECT_EQ(res, FHD);
  EXPECT_EQ(fps, 12);
}

TEST_F(VideoSpec, SourceTypeOutsideTheTableLeavesOutputsUntouched) {
  StartWith({kWeak[0]});
  // Odd starting values show that a failed call writes neither output.
  int32_t res = 77, fps = 88;
  EXPECT_FALSE(mrl_video_spec_determine_video_attribute(nullptr, nullptr, 3, MRL_DIR_SEND, false, UHD, 60, &res,
                                                        &fps));
  EXPECT_FALSE(mrl_video_spec_determine_video_attribute(nullptr, nullptr, -1, MRL_DIR_SEND, false, UHD, 60, &res,
                                                        &fps));
  EXPECT_EQ(res, 77);
  EXPECT_EQ(fps, 88);
}

// VTX_CAP_RESID is a media-engine resolution: n becomes class n + 1.
struct CapCase {
  int64_t resid;
  int32_t res;
};
// 7 and -1 have no matching class and must give UNDEFINED, not the device's own value.
const CapCase kCaps[] = {
    {0, MRL_VIDEO_SPEC_RES_THUMBNAIL}, {1, QVGA}, {2, VGA}, {3, FHD}, {4, UHD},
    {7, MRL_VIDEO_SPEC_RES_UNDEFINED}, {-1, MRL_VIDEO_SPEC_RES_UNDEFINED},
};

TEST_F(VideoSpec, ConfigurationOverridesTheDeviceMaximum) {
  StartWith({kWeak[0]});
  for (const CapCase& c : kCaps) {
    SCOPED_TRACE(c.resid);
    // The weak software row is VGA at 30, so FHD and UHD results show that the configuration
    // replaces the device maximum and does not merely lower it.
    mrl_config_t* cfg = Config("{\"vtrsid\": " + std::to_string(c.resid) + ", \"vtfps\": 12}");
    int32_t res = 0, fps = 0;
    ASSERT_TRUE(_mrl_video_spec_get_video_attribute(true, cfg, nullptr, CALL, MRL_DIR_SEND, false, &res, &fps));
    EXPECT_EQ(res, c.res);
    EXPECT_EQ(fps, 12);
    // The receive keys are separate.
    ASSERT_TRUE(_mrl_video_spec_get_video_attribute(true, cfg, nullptr, CALL, MRL_DIR_RECV, false, &res, &fps));
    // The JSON sets only the send values, so receiving keeps the weak device's row.
    EXPECT_EQ(res, VGA);
    EXPECT_EQ(fps, 30);
  }
}

TEST_F(VideoSpec, ConfigurationDbHoldsOverTheConfiguration) {
  StartWith({kWeak[0]});
  mrl_config_t* cfg = Config(R"({"vtrsid": 3})");
  mrl_config_db_t* cdb = Db();
  ASSERT_NE(cdb, nullptr);
  int32_t res = 0, fps = 0;
  // Nothing stored: the configuration's value.
  ASSERT_TRUE(_mrl_video_spec_get_video_attribute(true, cfg, cdb, CALL, MRL_DIR_SEND, false, &res, &fps));
  EXPECT_EQ(res, FHD);
  // The DB's value wins over a later configuration change.
  mrl_config_db_store_int(cdb, cfg, MRL_CFG_VTX_CAP_RESID, true);
  // The configuration now says 1, which alone would give QVGA; FHD can only come from the stored
  // 3.
  Config(R"({"vtrsid": 1})");
  ASSERT_TRUE(_mrl_video_spec_get_video_attribute(true, cfg, cdb, CALL, MRL_DIR_SEND, false, &res, &fps));
  EXPECT_EQ(res, FHD);
  int64_t v = 0;
  EXPECT_TRUE(mrl_call_load_perm_config_int(cfg, cdb, MRL_CFG_VTX_CAP_RESID, &v));
  EXPECT_EQ(v, 3);
  // The receive key was not stored, and with a DB given the load reports that as failure.
  EXPECT_FALSE(mrl_call_load_perm_config_int(cfg, cdb, MRL_CFG_VRX_CAP_RESID, &v)) << "missing in the DB";
  // With a null DB the load reads the configuration, which holds 1 by now.
  EXPECT_TRUE(mrl_call_load_perm_config_int(cfg, nullptr, MRL_CFG_VTX_CAP_RESID, &v));
  EXPECT_EQ(v, 1);
}

struct CplxCase {
  int32_t cplx, svc;
  bool ok;
  int32_t res, fps;
};
// Complexity runs from 0 to 9, with 10 and -1 as the first values outside; those rows expect the
// -1 start values back. SVC lowers the rate at 3 from 30 to 10 and at 6 from 30 to 15, yet 9 with
// SVC stays at 30.
const CplxCase kCplx[] = {
    {3, 0, true, 1, 30}, {3, 1, true, 1, 10}, {6, 0, true, 2, 30}, {6, 1, true, 2, 15}, {0, 0, true, 3, 24},
    {9, 1, true, 3, 30}, {3, 2, true, 1, 30},  // only exactly 1 asks for SVC
    {10, 0, false, -1, -1}, {-1, 0, false, -1, -1},
};

TEST_F(VideoSpec, ComplexityTable) {
  for (const CplxCase& c : kCplx) {
    SCOPED_TRACE(testing::Message() << c.cplx << " svc " << c.svc);
    int32_t res = -1, fps = -1;
    EXPECT_EQ(mrl_video_spec_get_parameters_by_complexity(c.cplx, &res, &fps, c.svc), c.ok);
    EXPECT_EQ(res, c.res);
    EXPECT_EQ(fps, c.fps);
  }
}

TEST_F(VideoSpec, HardwareSupportFollowsTheMediaEngine) {
  // The platform's probes: no hardware H.264 encoder without its setting,
  // and the software decoder transform that is always there.
  EXPECT_FALSE(mrl_video_spec_is_hw_enc_supported(3));
  EXPECT_TRUE(mrl_video_spec_is_hw_dec_supported(3));
  // The hook takes the encoder answer first and the decoder answer second. Both are flipped from
  // the probes' answers, so a result that ignored the engine would fail.
  cir_test_set_hw_video_support(true, false);
  EXPECT_TRUE(mrl_video_spec_is_hw_enc_supported(3));
  EXPECT_FALSE(mrl_video_spec_is_hw_dec_supported(3));
  cir_test_set_hw_video_support(false, false);
}

}  // namespace
