#include "media/core/cir_mediaprobe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/streams/cir_target.h"
#include "runtime/tests/osm_test_log.h"

namespace {

TEST(MediaProbe, PlaceFlagsOfAddresses) {
  const struct {
    const char* spec;
    int32_t flags;
  } kCases[] = {
      {"S.A:F.B IO", 3},       {"S.A:F.B", 3},     {"S.A:F.B O<abc>", 2},  {"S.A:F.B N<I>", 4},
      {"S.A:F.B N<a<I>O>", 4},  // nested groups are skipped whole
      {"S.A:F.B N<x>I", 5},     // a letter right after '>' is read
      {"S.A:F.B ", 0},          // an empty second word means none
      {"S.A:F.B xyz", 0},      {"S.A:F.B ION", 7}, {"S.A:F.B I third", 1}, {"S.A:F.B <O>", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.flags, cir_mediaprobe_parse_flags(c.spec)) << c.spec;
  EXPECT_EQ(0, cir_mediaprobe_parse_flags(nullptr));
}

TEST(MediaProbe, MatchRules) {
  const char* spec = "S.A:F.B:N.X IO";
  const struct {
    const char* name;
    int32_t rule;
    bool match;
  } kCases[] = {
      {"F.B", CIR_MPROBE_MATCH_ANY, true},
      {"F.B", CIR_MPROBE_MATCH_FIRST, false},
      {"F.B", CIR_MPROBE_MATCH_LAST, false},
      {"F.B", CIR_MPROBE_MATCH_EXACT, false},
      {"S.A", CIR_MPROBE_MATCH_FIRST, true},
      {"S.A", CIR_MPROBE_MATCH_LAST, false},
      {"N.X", CIR_MPROBE_MATCH_LAST, true},
      {"N.X", CIR_MPROBE_MATCH_ANY, true},
      {"N.Y", CIR_MPROBE_MATCH_ANY, false},
      {"S.A:F.B:N.X", CIR_MPROBE_MATCH_EXACT, true},
      {"F", CIR_MPROBE_MATCH_ANY, false},
      {"S.A", 2, false},
      {"S.A", 5, false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.match, cir_mediaprobe_match_name(spec, c.name, c.rule)) << c.name << " rule " << c.rule;
  // A name that occurs twice is judged by its last position.
  EXPECT_FALSE(cir_mediaprobe_match_name("N.X:F.B:N.X", "N.X", CIR_MPROBE_MATCH_FIRST));
  EXPECT_TRUE(cir_mediaprobe_match_name("N.X:F.B:N.X", "N.X", CIR_MPROBE_MATCH_LAST));
  EXPECT_TRUE(cir_mediaprobe_match_name("N.X", "N.X", CIR_MPROBE_MATCH_EXACT));
  EXPECT_TRUE(cir_mediaprobe_match_name("N.X O", "N.X", CIR_MPROBE_MATCH_EXACT));
}

TEST(MediaProbe, ArgumentsTagsAndTargetNames) {
  EXPECT_STREQ("N.X IO", cir_mediaprobe_find_arg("S.A:F.B:N.X IO", "F.B"));
  EXPECT_STREQ(" IO", cir_mediaprobe_find_arg("S.A:F.B:N.X IO", "N.X"));
  EXPECT_EQ(nullptr, cir_mediaprobe_find_arg("S.A:F.B IO", "F.C"));

  LogCapture cap(4);
  char tag[16];
  EXPECT_EQ(3u, cir_mediaprobe_get_internal_tag("S.A:N.X N<abc>", tag, sizeof(tag)));
  EXPECT_STREQ("abc", tag);
  EXPECT_EQ(4u, cir_mediaprobe_get_internal_tag("S.A N<a<b>>", tag, sizeof(tag)));  // cut at the last '>'
  EXPECT_STREQ("a<b>", tag);
  for (const char* bad : {"S.A N<abc", "S.A I<abc>", "S.A", "S.A N", "S.A N<0123456789abcdef>"}) {
    cap.Clear();
    EXPECT_EQ(0u, cir_mediaprobe_get_internal_tag(bad, tag, sizeof(tag))) << bad;
    EXPECT_STREQ("", tag);
    EXPECT_TRUE(cap.Has("MEDIAPROBE", std::string("Invalid format ") + bad)) << bad;
  }

  char name[32];
  EXPECT_STREQ("N.X.I", cir_mediaprobe_get_target_name("N.X.I@S.A:N.X IO", name, sizeof(name)));
  EXPECT_STREQ("", cir_mediaprobe_get_target_name("no-at-sign", name, sizeof(name)));
  EXPECT_STREQ("N.", cir_mediaprobe_get_target_name("N.X.I@spec", name, 3));  // cut to the buffer

  for (int p : {1, 2, 4}) EXPECT_NE('X', cir_mediaprobe_place_char(p));
  EXPECT_EQ('I', cir_mediaprobe_place_char(1));
  EXPECT_EQ('O', cir_mediaprobe_place_char(2));
  EXPECT_EQ('N', cir_mediaprobe_place_char(4));
  EXPECT_EQ('X', cir_mediaprobe_place_char(3));
}

struct Seen {
  std::vector<std::string> keys;
  std::vector<cir_frame_t*> frames;
  static int32_t OnMedia(void* user, const cir_origin_t* sender, cir_frame_t* frame) {
    auto* s = static_cast<Seen*>(user);
    EXPECT_EQ(CIR_ORIGIN_PROBE, sender->kind);
    s->keys.emplace_back(static_cast<const char*>(sender->obj));
    s->frames.push_back(frame);
    return CIR_OK;
  }
};

TEST(MediaProbe, TargetsGetTheFrameWithTheirKeys) {
  LogCapture cap(4);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("S.A:N.X IO", CIR_MPROBE_PLACE_INPUT, "N.X", nullptr);
  ASSERT_NE(nullptr, probe);
  EXPECT_STREQ("N.X.I@S.A:N.X IO", cir_mediaprobe_get_tag(probe));
  EXPECT_STREQ("S.A:N.X", cir_mediaprobe_get_spec_path(probe));
  cir_mediaprobe_t* sub = cir_mediaprobe_create("S.A:N.X N<t>", 7, "N.X", "probe");
  EXPECT_STREQ("N.X. _probe_@S.A:N.X N<t>", cir_mediaprobe_get_tag(sub));  // other places print a blank
  cir_mediaprobe_release(sub);

  Seen a;
  Seen b;
  cir_target_t* ta = cir_target_create("a", &a, Seen::OnMedia, nullptr);
  cir_target_t* tb = cir_target_create("b", &b, Seen::OnMedia, nullptr);
  EXPECT_TRUE(cir_mediaprobe_add_target(probe, ta, nullptr));
  EXPECT_TRUE(cir_mediaprobe_add_target(probe, tb, "log-b"));
  EXPECT_EQ(2, osm_obj_get_refcnt(ta));
  EXPECT_TRUE(cap.HasPart("Add target[TGT.b:"));
  EXPECT_TRUE(cap.HasPart("] to mediaprobe[key:log-b,N.X.I@S.A:N.X IO]"));
  EXPECT_FALSE(cir_mediaprobe_add_target(probe, nullptr, nullptr));
  EXPECT_FALSE(cir_mediaprobe_add_target(nullptr, ta, nullptr));

  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "probe_zone", 3, 0, 2);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 8, "frame");
  EXPECT_TRUE(cir_mediaprobe_notify_targets(probe, f));
  EXPECT_FALSE(cir_mediaprobe_notify_targets(nullptr, f));
  ASSERT_EQ(1u, a.keys.size());
  EXPECT_EQ("N.X.I@S.A:N.X IO", a.keys[0]);  // no key: the probe's tag
  ASSERT_EQ(1u, b.keys.size());
  EXPECT_EQ("log-b", b.keys[0]);
  EXPECT_EQ(f, a.frames[0]);  // lent, not copied
  EXPECT_EQ(1, osm_obj_get_refcnt(f));

  // Removing a target that was never added changes nothing.
  cir_target_t* tc = cir_target_create("c", nullptr, Seen::OnMedia, nullptr);
  cap.Clear();
  EXPECT_FALSE(cir_mediaprobe_remove_target(probe, tc));
  EXPECT_TRUE(cap.HasPart("Failed to remove target[TGT.c:"));
  EXPECT_EQ(2, cir_mediaprobe_get_target_count(probe));
  EXPECT_TRUE(cir_mediaprobe_remove_target(probe, ta));
  EXPECT_EQ(1, osm_obj_get_refcnt(ta));
  EXPECT_FALSE(cir_mediaprobe_remove_target(probe, ta));
  cir_mediaprobe_notify_targets(probe, f);
  EXPECT_EQ(1u, a.keys.size());
  EXPECT_EQ(2u, b.keys.size());

  // The last release releases the remaining targets.
  cir_mediaprobe_release(probe);
  EXPECT_EQ(1, osm_obj_get_refcnt(tb));
  cir_target_release(ta);
  cir_target_release(tb);
  cir_target_release(tc);
  cir_frame_release(f, nullptr, "test");
  osm_obj_release_default(zone);
}

}  // namespace
