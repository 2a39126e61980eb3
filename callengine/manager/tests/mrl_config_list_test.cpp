/*
 * Checks the built-in table of configuration keys against fixed expectations. The table is one
 * flat array reached through the shared config's context: the common keys come first, then the
 * per-network keys. Each entry owns an array of name pairs holding a file name, an alias and a
 * default, with one pair for a common key and eight for a per-network key. Some tests walk the
 * whole table for totals, name clashes and label agreement, while others pin single rows letter by
 * letter. They only read the table, so their order does not matter; the last test fills a
 * descriptor of its own.
 */
#include "callengine/manager/mrl_config_list.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

mrl_config_shared_context_t* Ctx() { return mrl_config_get_shared()->shared_context; }

const mrl_config_desc_t& Common(int32_t i) { return Ctx()->descs[i]; }
// Per-network indexes start again at 0, so they are shifted past the common block: index 0 is
// found at descs[MRL_CONFIG_COMMON_COUNT].
const mrl_config_desc_t& Net(int32_t i) { return Ctx()->descs[MRL_CONFIG_COMMON_COUNT + i]; }

// The array hands back untyped objects, hence the cast. The callers here read the pair in place
// and never release it. For a per-network key, k selects the network kind, 0 to 7; a common key
// has k = 0 only.
mrl_config_name_pair_t* Pair(const mrl_config_desc_t& d, int32_t k) {
  return static_cast<mrl_config_name_pair_t*>(osm_array_obj_get(d.name_pairs, k));
}

std::string Text(osm_ostr_t* s) {
  const char* t = s ? osm_ostr_get_str(s) : nullptr;
  return t ? t : "<none>";
}

// Reads default_value only when has_default is exactly 1, so whatever the field holds otherwise
// does not reach a comparison.
std::string Default(mrl_config_name_pair_t* p) { return p->has_default == 1 ? Text(p->default_value) : "<none>"; }

// Gives the word that a label carries after its colon. An unknown type yields "?", which differs
// from INT, STR and BOOL and so fails the label comparison instead of passing unnoticed.
const char* TypeWord(int32_t type) {
  switch (type) {
    case MRL_CONFIG_TYPE_INT:
      return "INT";
    case MRL_CONFIG_TYPE_STR:
      return "STR";
    case MRL_CONFIG_TYPE_BOOL:
      return "BOOL";
  }
  return "?";
}

// Totals over the common block. The figures tie together: 18 keys with both limits, 2 with a
// minimum only and 1 with a maximum only make the 21 bounded ones. Adding or dropping a table row
// means adjusting the totals it touches.
TEST(MrlConfigList, CommonKeysMatchTheTableCounts) {
  int files = 0, aliases = 0, int_defaults = 0, bool_defaults = 0, other_defaults = 0, bounded = 0;
  int both = 0, min_only = 0, max_only = 0, deprecated = 0;
  for (int32_t i = 0; i < MRL_CONFIG_COMMON_COUNT; ++i) {
    const mrl_config_desc_t& d = Common(i);
    // Fatal on purpose of safety for the next line: pair 0 is dereferenced at once, so a wrong
    // count has to end the test here.
    ASSERT_EQ(osm_array_get_count(d.name_pairs), 1u) << i;
    mrl_config_name_pair_t* p = Pair(d, 0);
    // The comparison adds 1 when a name is present and 0 when it is not.
    files += p->file_name != nullptr;
    aliases += p->short_name != nullptr;
    if (p->has_default == 1) {
      if (d.type == MRL_CONFIG_TYPE_INT) ++int_defaults;
      else if (d.type == MRL_CONFIG_TYPE_BOOL) ++bool_defaults;
      else ++other_defaults;
    }
    const bool has_min = d.min_present == MRL_CONFIG_LIMIT_SET, has_max = d.max_present == MRL_CONFIG_LIMIT_SET;
    if (has_min || has_max) {
      ++bounded;
      // Limits belong to INT keys; a bounded STR or BOOL key fails here with its index.
      EXPECT_EQ(d.type, MRL_CONFIG_TYPE_INT) << i;
    }
    both += has_min && has_max;
    min_only += has_min && !has_max;
    max_only += has_max && !has_min;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    if (std::string(mrl_config_common_label(i)).rfind("DEPRECATED_CONFIG_", 0) == 0) {
      ++deprecated;
      // A retired key keeps its alias but has no file name, so a settings file has no name for it.
      // That fits the totals: 261 named keys and 18 retired ones cover the indexes 0 to 278.
      EXPECT_EQ(p->file_name, nullptr) << i;
      EXPECT_NE(p->short_name, nullptr) << i;
    }
  }
  EXPECT_EQ(files, 261);
  EXPECT_EQ(aliases, 159);
  EXPECT_EQ(int_defaults, 51);
  EXPECT_EQ(bool_defaults, 18);
  EXPECT_EQ(other_defaults, 0);
  EXPECT_EQ(bounded, 21);
  EXPECT_EQ(both, 18);
  EXPECT_EQ(min_only, 2);
  EXPECT_EQ(max_only, 1);
  EXPECT_EQ(deprecated, 18);
}

// The three type counts, 110 + 11 + 3, give 124 keys. With eight file names each that is 992. The
// aliases come to 984, eight fewer, because the end-net-config key has none.
TEST(MrlConfigList, PerNetworkKeysMatchTheTableCounts) {
  std::map<int32_t, int> types;
  int files = 0, aliases = 0, with_defaults = 0;
  for (int32_t i = 0; i < MRL_CONFIG_NET_COUNT; ++i) {
    const mrl_config_desc_t& d = Net(i);
    ++types[d.type];
    EXPECT_EQ(d.min_present, MRL_CONFIG_LIMIT_NONE) << i;
    EXPECT_EQ(d.max_present, MRL_CONFIG_LIMIT_NONE) << i;
    ASSERT_EQ(osm_array_get_count(d.name_pairs), 8u) << i;
    bool any_default = false;
    for (int32_t k = 0; k < 8; ++k) {
      mrl_config_name_pair_t* p = Pair(d, k);
      files += p->file_name != nullptr;
      aliases += p->short_name != nullptr;
      // Collected over the eight kinds, so a key with several defaults still adds just 1 to
      // with_defaults.
      any_default |= p->has_default == 1;
    }
    with_defaults += any_default;
  }
  EXPECT_EQ(types[MRL_CONFIG_TYPE_INT], 110);
  EXPECT_EQ(types[MRL_CONFIG_TYPE_BOOL], 11);
  EXPECT_EQ(types[MRL_CONFIG_TYPE_STR], 3);
  EXPECT_EQ(files, 992);
  EXPECT_EQ(aliases, 984);
  EXPECT_EQ(with_defaults, 70);
}

// File names must be unique over both blocks, since a name has to lead to one key. Aliases may be
// shared, but only by the three listed pairs of per-network keys.
TEST(MrlConfigList, FileNamesAreUniqueAndOnlyThreeAliasPairsAreShared) {
  std::set<std::string> file_names;
  std::map<std::string, std::vector<int32_t>> alias_owners;  // alias -> table positions
  for (int32_t i = 0; i < MRL_CONFIG_DESC_COUNT; ++i) {
    const mrl_config_desc_t& d = Ctx()->descs[i];
    for (uint64_t k = 0; k < osm_array_get_count(d.name_pairs); ++k) {
      mrl_config_name_pair_t* p = Pair(d, static_cast<int32_t>(k));
      if (p->file_name) {
        // The second member of insert's result is false when the name was already there, so a
        // duplicate is reported with its text.
        EXPECT_TRUE(file_names.insert(Text(p->file_name)).second) << Text(p->file_name);
      }
      if (p->short_name) alias_owners[Text(p->short_name)].push_back(i);
    }
  }
  EXPECT_EQ(file_names.size(), 261u + 992u);
  // A shared pair turns up once for each kind whose alias clashes. Keeping index pairs in a set
  // folds those repeats into one entry.
  std::set<std::pair<int32_t, int32_t>> shared;
  for (const auto& [alias, owners] : alias_owners) {
    if (owners.size() == 1) continue;
    ASSERT_EQ(owners.size(), 2u) << alias;
    // The outer walk goes upwards, so owners[0] is never above owners[1]. Subtracting the common
    // count gives per-network indexes; a common key among the owners would show as a negative
    // number and break the comparison.
    shared.insert({owners[0] - MRL_CONFIG_COMMON_COUNT, owners[1] - MRL_CONFIG_COMMON_COUNT});
  }
  const std::set<std::pair<int32_t, int32_t>> expected = {
      {MRL_NCFG_AUD_PERI_RETX_TX_ENABLE, MRL_NCFG_AUD_REQD_RETX_ENABLE},
      {MRL_NCFG_AUD_PERI_RETX_TX_INTV_MS, MRL_NCFG_AUD_REQD_RETX_RTT_THRE_MS},
      {MRL_NCFG_CNF_VTX_MLV_MAX_LOW_ET_SEC, MRL_NCFG_CNF_VTX_MLV_REQD_BR_F_KR},
  };
  EXPECT_EQ(shared, expected);
  // These fail at compile time if one of the six keys moves. The order inside each pair matters
  // too: a server value for a shared alias is validated against the key with the lower index.
  static_assert(MRL_NCFG_AUD_PERI_RETX_TX_ENABLE == 3 && MRL_NCFG_AUD_REQD_RETX_ENABLE == 9);
  static_assert(MRL_NCFG_AUD_PERI_RETX_TX_INTV_MS == 4 && MRL_NCFG_AUD_REQD_RETX_RTT_THRE_MS == 10);
  static_assert(MRL_NCFG_CNF_VTX_MLV_MAX_LOW_ET_SEC == 107 && MRL_NCFG_CNF_VTX_MLV_REQD_BR_F_KR == 108);
}

struct LabelCase {
  int32_t index;
  const char* label;
};

// Both tables probe the edges. Index 278 is the last common label and 279 already gives the
// undefined text; for the network labels the edge lies between 123 and 124. Negative indexes must
// give the same text instead of reading before the array.
TEST(MrlConfigList, LabelsNameTheKeyAndType) {
  static const LabelCase kCommon[] = {
      {0, "ELOG_FILE_ENABLE:BOOL"},       {3, "ELOG_LEVEL:INT"},
      {13, "UNF_CTOKEN:STR"},             {30, "CONN_SVR_PUB_KEY:STR"},
      {260, "END_CONFIGURATION:INT"},     {265, "DEPRECATED_CONFIG_5:BOOL"},
      {278, "DEPRECATED_CONFIG_18:INT"},  {279, "undefined-config-name"},
      {-1, "undefined-config-name"},      {INT32_MIN, "undefined-config-name"},
  };
  for (const auto& c : kCommon) EXPECT_STREQ(mrl_config_common_label(c.index), c.label) << c.index;
  static const LabelCase kNet[] = {
      {0, "AUD_BR_TX_KBPS:INT"},          {5, "AUD_PERI_RETX_TX_LOSSKR:STR"},
      {122, "TEST_NET_STR_CFG:STR"},      {123, "END_NET_CONFIG:INT"},
      {124, "undefined-net-config-name"}, {-1, "undefined-net-config-name"},
  };
  for (const auto& c : kNet) EXPECT_STREQ(mrl_config_net_label(c.index), c.label) << c.index;
}

// Compares two separately reached sources, the label functions and the descriptors, so a row that
// is shifted in one but not in the other shows up.
TEST(MrlConfigList, EveryLabelAgreesWithItsDescriptor) {
  for (int32_t i = 0; i < MRL_CONFIG_DESC_COUNT; ++i) {
    const bool net = i >= MRL_CONFIG_COMMON_COUNT;
    const std::string label =
        net ? mrl_config_net_label(i - MRL_CONFIG_COMMON_COUNT) : mrl_config_common_label(i);
    const mrl_config_desc_t& d = Ctx()->descs[i];
    const size_t colon = label.find(':');
    // The undefined labels contain no colon, so an index the label function does not know stops
    // here, before substr would work with npos.
    ASSERT_NE(colon, std::string::npos) << label;
    EXPECT_EQ(label.substr(colon + 1), TypeWord(d.type)) << label;
    const std::string long_name = label.substr(0, colon);
    // Each pair object carries the first 15 characters of the long name: AUD_PERI_RETX_TX_LOSSKR
    // becomes AUD_PERI_RETX_T.
    for (uint64_t k = 0; k < osm_array_get_count(d.name_pairs); ++k)
      EXPECT_EQ(Pair(d, static_cast<int32_t>(k))->obj.label, long_name.substr(0, 15)) << label;
  }
}

// The number beside a false flag is a filler and is not compared.
struct BoundsCase {
  int32_t index;
  bool has_min;
  int64_t min;
  bool has_max;
  int64_t max;
};

TEST(MrlConfigList, BoundsAsListed) {
  static const BoundsCase kCases[] = {
      {MRL_CFG_CONN_IPV6_POLICY, true, 0, true, 4},
      {MRL_CFG_CONN_KEEPALIVE_INTV_MS, true, 1000, false, 0},
      {MRL_CFG_CONN_KEEPALIVE_TIMEOUT_MS, false, 0, true, 20000},
      {MRL_CFG_DBG_MON_INTV_MS, true, 100, false, 0},
      {MRL_CFG_ATX_MAX_BANDWIDTH, true, 1, true, 1},
      {MRL_CFG_VID_VP8_VER, true, 1, true, 1},
      {MRL_CFG_VID_AVC_VER, true, 1, true, 1},
      {MRL_CFG_ARX_MAX_BANDWIDTH, true, 1, true, 3},
      {MRL_CFG_VRX_SRTP_WND_SIZE, true, 64, true, 32767},
      {MRL_CFG_ELOG_LEVEL, false, 0, false, 0},
  };
  for (const auto& c : kCases) {
    const mrl_config_desc_t& d = Common(c.index);
    EXPECT_EQ(d.min_present == MRL_CONFIG_LIMIT_SET, c.has_min) << c.index;
    EXPECT_EQ(d.max_present == MRL_CONFIG_LIMIT_SET, c.has_max) << c.index;
    if (c.has_min) {
      EXPECT_EQ(d.min, c.min) << c.index;
    }
    if (c.has_max) {
      EXPECT_EQ(d.max, c.max) << c.index;
    }
  }
}

struct CommonRowCase {
  int32_t index;
  const char* file;
  const char* alias;
  const char* dflt;
};

// Pins exact spellings, because a settings entry is matched letter by letter. The underscore in
// arx-oc-drop-thre_on, for instance, is part of the name.
TEST(MrlConfigList, CommonRowsCarryTheirNamesAndDefaults) {
  static const CommonRowCase kCases[] = {
      {MRL_CFG_ELOG_FILE_ENABLE, "elog-file-enable", "<none>", "<none>"},
      {MRL_CFG_ELOG_LEVEL, "elog-level", "<none>", "4"},
      {MRL_CFG_CONN_KEEPALIVE_INTV_MS, "conn-ka-intv-ms", "kai", "10000"},
      {MRL_CFG_CONN_SVR_PUB_KEY, "conn-svr-pub-key", "mpkey", "<none>"},
      {MRL_CFG_RCT_CCFS_TXER, "rct-ccfs-txer", "rctxr", "1"},
      {MRL_CFG_ARX_OC_DROP_THRE_TOON, "arx-oc-drop-thre_on", "arocdtn", "500"},
      {MRL_CFG_VID_HIGH_MODE, "vid-high-mode", "vhm", "0"},
      {MRL_CFG_END_CONFIGURATION, "end-configuration", "<none>", "<none>"},
      {MRL_CFG_DEPRECATED_CONFIG_5, "<none>", "vreuo", "<none>"},
  };
  for (const auto& c : kCases) {
    mrl_config_name_pair_t* p = Pair(Common(c.index), 0);
    EXPECT_EQ(Text(p->file_name), c.file) << c.index;
    EXPECT_EQ(Text(p->short_name), c.alias) << c.index;
    EXPECT_EQ(Default(p), c.dflt) << c.index;
  }
}

// Slot k stands for the same kind in all three tables: 0 is the generic name without an ending,
// then ether, wifi-dt, wifi, 2g, 3g, 4g and 5g. For k = 4 the names are aud-br-tx-kbps-2g and
// atk2, with the default 16.
TEST(MrlConfigList, PerNetworkNamesAppendTheKindEndings) {
  static const char* const kFiles[] = {"aud-br-tx-kbps",       "aud-br-tx-kbps-ether", "aud-br-tx-kbps-wifi-dt",
                                       "aud-br-tx-kbps-wifi",  "aud-br-tx-kbps-2g",    "aud-br-tx-kbps-3g",
                                       "aud-br-tx-kbps-4g",    "aud-br-tx-kbps-5g"};
  static const char* const kAliases[] = {"atk", "atke", "atkwd", "atkw", "atk2", "atk3", "atk4", "atk5"};
  static const char* const kDefaults[] = {"0", "32", "32", "32", "16", "24", "24", "32"};
  for (int32_t k = 0; k < 8; ++k) {
    mrl_config_name_pair_t* p = Pair(Net(MRL_NCFG_AUD_BR_TX_KBPS), k);
    EXPECT_EQ(Text(p->file_name), kFiles[k]);
    EXPECT_EQ(Text(p->short_name), kAliases[k]);
    EXPECT_EQ(Default(p), kDefaults[k]);
  }
  static const char* const kSuffix[] = {"", "-ether", "-wifi-dt", "-wifi", "-2g", "-3g", "-4g", "-5g"};
  for (int32_t k = 0; k < 8; ++k) {
    mrl_config_name_pair_t* p = Pair(Net(MRL_NCFG_END_NET_CONFIG), k);
    EXPECT_EQ(Text(p->file_name), std::string("end-net-config") + kSuffix[k]);
    // This key has file names for all kinds but no alias for any of them, which accounts for the
    // eight missing aliases in the totals.
    EXPECT_EQ(p->short_name, nullptr);
    EXPECT_EQ(Default(p), "0");
  }
}

// A default can exist for some kinds and be absent for others. Slot 0 is not copied into the rest,
// nor the other way round, so each of the eight is listed.
TEST(MrlConfigList, PerNetworkDefaultsPerKind) {
  struct Case {
    int32_t index;
    const char* defaults[8];
  };
  static const Case kCases[] = {
      {MRL_NCFG_AUD_PERI_RETX_TX_LOSSKR,
       {"<none>", "0;0;20", "0;0;20", "0;0;20", "<none>", "<none>", "0;0;20", "0;0;20"}},
      {MRL_NCFG_TEST_NET_STR_CFG, {"<none>", "ether", "wifi-dt", "wifi", "2g", "3g", "4g", "5g"}},
      {MRL_NCFG_DAT_MAX_ACK_DELAY_MS,
       {"<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>"}},
      {MRL_NCFG_RCT_CCFS_DFLT_QD_FR_HI,
       {"<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>"}},
      {MRL_NCFG_FEC_RX_BYPASS, {"0", "0", "0", "0", "1", "0", "0", "0"}},
      {MRL_NCFG_LINK_MAX_TX_BW_KBPS, {"0", "10000", "4000", "1600", "100", "700", "1600", "1600"}},
  };
  for (const auto& c : kCases)
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(Default(Pair(Net(c.index), k)), c.defaults[k]) << c.index << "/" << k;
  // The expected texts are the spellings a settings file has to use. They differ from the
  // constants: dlft stands where the constant has DFLT, and wmd where it has WND.
  EXPECT_EQ(Text(Pair(Net(MRL_NCFG_RCT_CCFS_DFLT_QD_FR_HI), 0)->file_name), "rct-ccfs-dlft-qd-fr-hi");
  EXPECT_EQ(Text(Pair(Net(MRL_NCFG_RCT_CCFS_LOSS_WND_TIME_MS), 0)->file_name), "rct-ccfs-loss-wmd-time-ms");
}

TEST(MrlConfigList, IntValueContextSetsLimitsByFlag) {
  LogCapture cap(5);
  mrl_config_desc_t d{};
  // With a minimum of 5 above a maximum of 1, both limits are still stored as given; the crossing
  // only produces a log line.
  const int32_t lo = 5, hi = 1;
  _mrl_config_set_int_value_context(&d, "SOME_KEY", MRL_CONFIG_FLAG_MIN | MRL_CONFIG_FLAG_MAX, &lo, &hi);
  EXPECT_EQ(d.min_present, MRL_CONFIG_LIMIT_SET);
  EXPECT_EQ(d.min, 5);
  EXPECT_EQ(d.max_present, MRL_CONFIG_LIMIT_SET);
  EXPECT_EQ(d.max, 1);
  EXPECT_TRUE(cap.Has("mCONFIG", "Invalid min/max config value. config id:SOME_KEY, min:5, max:1."));

  cap.Clear();
  // Reuses the descriptor that already has a minimum. Without the MIN flag the presence mark goes
  // back to NONE, although a pointer to lo is passed, so each call sets both marks afresh. With
  // one limit left there is nothing to cross and nothing is logged.
  _mrl_config_set_int_value_context(&d, "OTHER", MRL_CONFIG_FLAG_MAX | MRL_CONFIG_FLAG_DEFAULT, &lo, &hi);
  EXPECT_EQ(d.min_present, MRL_CONFIG_LIMIT_NONE);
  EXPECT_EQ(d.max_present, MRL_CONFIG_LIMIT_SET);
  EXPECT_EQ(d.max, 1);
  EXPECT_EQ(cap.Count("mCONFIG"), 0);
}

}  // namespace
