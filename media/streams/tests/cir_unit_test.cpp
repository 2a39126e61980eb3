// Units, sources and targets, with the interface delivery they stand on.
#include "media/streams/cir_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/core/cir_mediaprobe.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// A null sender is recorded as kind 0. The callback returns `result`, so a test can set it and
// check that the same value comes back from the send call. Targets hold a plain pointer to this
// record, so it is declared in the test that uses them.
struct Seen {
  int count = 0;
  std::vector<int32_t> origin_kinds;
  int32_t result = CIR_OK;
  static int32_t OnMedia(void* user, const cir_origin_t* sender, cir_frame_t* /*frame*/) {
    auto* s = static_cast<Seen*>(user);
    ++s->count;
    s->origin_kinds.push_back(sender ? sender->kind : 0);
    return s->result;
  }
};

// Before a test body runs, the zone has two references: its creation and `frame_`. The zone counts
// checked below build on that base of two.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "unit_zone", 3, 0, 2);
    frame_ = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "frame");
  }
  void TearDown() override {
    // The frame goes first, because the live count must then be 0. A test that makes frames of its
    // own has to release them before it ends.
    cir_frame_release(frame_, nullptr, "test");
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }

  // A unit in its own block, as the engine's owners make them.
  cir_unit_t* MakeUnit(const char* type, const char* name, cir_unit_release_fn release = nullptr) {
    // The block is zeroed before init, and the creation reference belongs to the test, which ends
    // the unit with osm_obj_release_default.
    auto* u = static_cast<cir_unit_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_unit_t)));
    cir_unit_init(u, type, name, release, nullptr, nullptr, nullptr);
    return u;
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_frame_t* frame_ = nullptr;
};

TEST_F(UnitTest, NamesAreCutAndTheSignalFlagStartsClear) {
  cir_unit_t* u = MakeUnit("LN", "a-rather-long-line-name");
  // Type, dot and name together are cut to 15 characters: "LN." takes 3 and leaves 12 for
  // "a-rather-lon".
  EXPECT_STREQ("LN.a-rather-lon", cir_unit_get_name(u));
  EXPECT_EQ(0, u->iface.accept_signal);
  EXPECT_EQ(1, osm_obj_get_refcnt(u));
  osm_obj_release_default(u);
  // Without a type the name stands alone with no dot put before it; its 14 characters fit uncut.
  cir_unit_t* v = MakeUnit(nullptr, "N.opus_encoder");
  EXPECT_STREQ("N.opus_encoder", cir_unit_get_name(v));
  osm_obj_release_default(v);
}

TEST_F(UnitTest, SendWithoutSourceOrTarget) {
  LogCapture cap(5);
  cir_unit_t* u = MakeUnit(nullptr, "N.x");
  // A unit with no source answers CIR_PASS, not an error, and the frame stays with the caller, as
  // TearDown still releases it.
  EXPECT_EQ(CIR_PASS, cir_unit_send_frame(u, frame_));
  // The lines are walked by hand because the level matters here too, and Has is given only tag and
  // text.
  bool info = false;
  for (const auto& l : cap.Lines())
    info |= l.tag == "UNIT" && l.level == OSM_LOG_INFO && l.text == "Unit[N.x] is not attached source";
  EXPECT_TRUE(info);
  EXPECT_FALSE(cir_unit_attach_target(u, nullptr));
  cir_target_t* t = cir_target_create("t", nullptr, Seen::OnMedia, nullptr);
  EXPECT_TRUE(cap.Has("TGT", "created new target interface name[TGT.t]"));
  // The target is kept by the unit's source, so attaching one before there is a source is refused.
  EXPECT_FALSE(cir_unit_attach_target(u, t));
  EXPECT_TRUE(cap.Has("UNIT", "Failed to attach target(TGT.t), because Not yes attached source"));

  // A source without a target: -97, and its probe still gets the frame.
  cir_source_t* src = cir_source_create(nullptr, "x", CIR_MEDIA_TYPE_ALL, u, nullptr, zone_);
  ASSERT_TRUE(cir_unit_attach_source(u, src));
  EXPECT_TRUE(cap.Has("UNIT", "Attached source[SRC.x]"));
  Seen probe_seen;
  cir_target_t* pt = cir_target_create("p", &probe_seen, Seen::OnMedia, nullptr);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("N.x O", CIR_MPROBE_PLACE_OUTPUT, "N.x", nullptr);
  // The probe gets its target before the send, since a probe without targets passes nothing on.
  cir_mediaprobe_add_target(probe, pt, nullptr);
  EXPECT_TRUE(cir_source_attach_mediaprobe(src, probe));
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_unit_send_frame(u, frame_));
  EXPECT_EQ(1, probe_seen.count);
  // The target behind a probe sees the probe as the sender, not the source or the unit that sent
  // the frame.
  EXPECT_EQ(std::vector<int32_t>{CIR_ORIGIN_PROBE}, probe_seen.origin_kinds);

  // One source per unit.
  cir_source_t* other = cir_source_create(nullptr, "y", CIR_MEDIA_TYPE_ALL, u, nullptr, nullptr);
  // A refused source gains no hold from the unit, so `other` is released right here, while the
  // first source stays attached.
  EXPECT_FALSE(cir_unit_attach_source(u, other));
  EXPECT_TRUE(cap.Has("UNIT", "Failed to attach source(SRC.y), [There is already attached source(SRC.x)]"));
  cir_source_release(other);

  cir_mediaprobe_release(probe);
  cir_source_release(src);
  cir_target_release(pt);
  cir_target_release(t);
  osm_obj_release_default(u);
}

TEST_F(UnitTest, OneTargetPerSourceAndItsResultComesBack) {
  LogCapture cap(4);
  cir_unit_t* u = MakeUnit(nullptr, "N.x");
  cir_source_t* src = cir_source_create(nullptr, "x", CIR_MEDIA_TYPE_AUDIO, u, nullptr, zone_);
  // The origin set here is what the target gets as `sender`; the kind and the object are both
  // checked below.
  cir_source_set_origin(src, CIR_ORIGIN_MODULE, u);
  cir_unit_attach_source(u, src);
  cir_source_release(src);  // the unit holds it now
  Seen first;
  Seen second;
  first.result = CIR_OK_NO_OUTPUT;
  cir_target_t* t1 = cir_target_create("1", &first, Seen::OnMedia, nullptr);
  cir_target_t* t2 = cir_target_create("2", &second, Seen::OnMedia, nullptr);
  EXPECT_TRUE(cir_unit_attach_target(u, t1));
  // One reference from creation and one from the source that now holds the target.
  EXPECT_EQ(2, osm_obj_get_refcnt(t1));
  // A second attach does not replace the first target: `t1` stays the unit's target and `second`
  // counts no frame.
  EXPECT_FALSE(cir_unit_attach_target(u, t2));
  EXPECT_TRUE(cap.Has("SRC", "Failed to attach target, already exist"));
  EXPECT_EQ(t1, cir_unit_get_target(u));
  // The callback's own result travels back through the source and the unit unchanged, so a value
  // other than CIR_OK is used to show it.
  EXPECT_EQ(CIR_OK_NO_OUTPUT, cir_unit_send_frame(u, frame_));
  EXPECT_EQ(1, first.count);
  EXPECT_EQ(0, second.count);
  EXPECT_EQ(std::vector<int32_t>{CIR_ORIGIN_MODULE}, first.origin_kinds);
  EXPECT_EQ(u, cir_source_get_origin(src)->obj);

  // A target without media callback answers -99.
  cir_unit_detach_target(u);
  // Detaching gives back the source's reference and leaves only the creation one. It also frees
  // the place, so the next attach succeeds.
  EXPECT_EQ(1, osm_obj_get_refcnt(t1));
  EXPECT_EQ(nullptr, cir_unit_get_target(u));
  cir_target_t* mute = cir_target_create("m", nullptr, nullptr, nullptr);
  EXPECT_TRUE(cir_unit_attach_target(u, mute));
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, cir_unit_send_frame(u, frame_));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_frame(nullptr, frame_));

  // The source still holds `mute` after this, so it lives until the unit goes.
  cir_target_release(mute);
  cir_target_release(t1);
  cir_target_release(t2);
  // The unit's release detaches the source, whose destroy releases the target.
  osm_obj_release_default(u);
}

// The release callback gets only the unit and no user pointer, so the count is a global that the
// test resets before use.
int g_owner_released = 0;
void OwnerRelease(cir_unit_t* /*unit*/) { ++g_owner_released; }

int g_source_released = 0;
void SourceRelease(cir_source_t* /*source*/) { ++g_source_released; }

TEST_F(UnitTest, ReleasingTheLastReferencesReleasesWhatTheyHold) {
  LogCapture cap(4);
  g_owner_released = 0;
  cir_unit_t* u = MakeUnit(nullptr, "N.x", OwnerRelease);
  // The source takes a reference on the zone it is given, which raises the count from 2 to 3.
  cir_source_t* src = cir_source_create(nullptr, "x", CIR_MEDIA_TYPE_ALL, u, nullptr, zone_);
  EXPECT_EQ(3, osm_obj_get_refcnt(zone_));  // the fixture's frame and the source hold the zone
  cir_unit_attach_source(u, src);
  cir_target_t* t = cir_target_create("t", nullptr, Seen::OnMedia, nullptr);
  cir_unit_attach_target(u, t);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("N.x O", CIR_MPROBE_PLACE_OUTPUT, "N.x", nullptr);
  cir_source_attach_mediaprobe(src, probe);
  // Creation plus the source. The test keeps its own reference so that it can still read the count
  // after the source is gone.
  EXPECT_EQ(2, osm_obj_get_refcnt(probe));
  cir_mediaprobe_t* second = cir_mediaprobe_create("N.x O", CIR_MPROBE_PLACE_OUTPUT, "N.x", nullptr);
  // A source takes one probe; the second is refused with a log line, not an assert.
  EXPECT_FALSE(cir_source_attach_mediaprobe(src, second));
  EXPECT_TRUE(cap.Has("SRC", "Failed to attach mediaprobe"));
  cir_mediaprobe_t* input_place = cir_mediaprobe_create("N.x I", CIR_MPROBE_PLACE_INPUT, "N.x", nullptr);
  // The log is emptied first so that the count of one assert belongs to the next call alone.
  cap.Clear();
  EXPECT_FALSE(cir_source_attach_mediaprobe(src, input_place));  // not an output probe
  EXPECT_EQ(1, cap.Count("ASSERT"));

  // The unit holds the source; dropping the unit's last reference runs the
  // owner's release step, then the source's destroy, which releases the
  // target, the probe and the frame zone.
  cir_source_release(src);
  // The test gave up its source reference just before, so this single release brings down the unit
  // and the source with it.
  osm_obj_release_default(u);
  EXPECT_EQ(1, g_owner_released);
  EXPECT_EQ(1, osm_obj_get_refcnt(t));
  EXPECT_EQ(1, osm_obj_get_refcnt(probe));
  // Back to the creation reference and the fixture's frame.
  EXPECT_EQ(2, osm_obj_get_refcnt(zone_));
  EXPECT_TRUE(cap.HasPart("Detached mediaprobe[N.x.O@N.x O]"));

  // A bare source is freed the same way; its release callback runs first.
  g_source_released = 0;
  cir_source_t* bare = cir_source_create(nullptr, "bare", CIR_MEDIA_TYPE_ALL, nullptr, nullptr, nullptr);
  cir_source_set_release_cb(bare, SourceRelease);
  // No unit holds this source, so the creation reference is the last one and the release callback
  // runs within this call.
  cir_source_release(bare);
  EXPECT_EQ(1, g_source_released);

  cir_mediaprobe_release(input_place);
  cir_mediaprobe_release(second);
  cir_mediaprobe_release(probe);
  cir_target_release(t);
}

TEST_F(UnitTest, InterfaceDeliveryAndProbes) {
  LogCapture cap(4);
  Seen seen;
  cir_target_t* t = cir_target_create("t", &seen, Seen::OnMedia, nullptr);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("T I", CIR_MPROBE_PLACE_INPUT, "T", nullptr);
  // The interface takes its own reference on the probe, which is counted further down.
  ASSERT_TRUE(cir_iface_attach_mediaprobe(t, probe));
  cir_mediaprobe_t* second = cir_mediaprobe_create("T I", CIR_MPROBE_PLACE_INPUT, "T", nullptr);
  EXPECT_FALSE(cir_iface_attach_mediaprobe(t, second));
  EXPECT_TRUE(
      cap.Has("IFACE", "Failed to attach mediaprobe(T.I@T I), because there is already attached source(T.I@T I)"));
  EXPECT_FALSE(cir_iface_attach_mediaprobe(t, nullptr));

  // A probe without targets sees nothing; a SIGNAL frame sent directly is
  // delivered whatever the accept-signal flag says.
  cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
  EXPECT_EQ(0, t->accept_signal);
  // The sender may be null. The probe has no target yet, so only the interface's own callback
  // counts this frame.
  EXPECT_EQ(CIR_OK, cir_iface_on_media(t, nullptr, sig));
  EXPECT_EQ(1, seen.count);

  // An interface without media callback answers -99 and still feeds its probe.
  Seen tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Seen::OnMedia, nullptr);
  // From here on the probe passes frames to `tap`, whichever interface feeds it.
  cir_mediaprobe_add_target(probe, tap, "k");
  auto* bare = static_cast<cir_iface_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_iface_t)));
  cir_iface_init(bare, nullptr, "bare", nullptr, nullptr, nullptr, nullptr);
  // One probe may sit on two interfaces at once; each holds a reference.
  cir_iface_attach_mediaprobe(bare, probe);
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, cir_iface_on_media(bare, nullptr, frame_));
  EXPECT_EQ(1, tapped.count);
  EXPECT_EQ(CIR_OK, cir_iface_on_media(t, nullptr, frame_));
  EXPECT_EQ(2, tapped.count);
  // The signal frame and the audio frame; the send to `bare` did not come here.
  EXPECT_EQ(2, seen.count);

  // cir_iface_clear empties the interface and drops its probe.
  EXPECT_EQ(3, osm_obj_get_refcnt(probe));  // creation, t and bare
  cir_iface_clear(bare);
  EXPECT_EQ(2, osm_obj_get_refcnt(probe));
  EXPECT_EQ(nullptr, bare->probe);
  // Clearing does not free the block: the interface still has its creation reference, dropped
  // here.
  osm_obj_release_default(bare);

  // This frame came from `zone_`, so it must go back before TearDown expects no live frames.
  cir_frame_release(sig, nullptr, "test");
  cir_mediaprobe_release(second);
  cir_mediaprobe_release(probe);
  cir_target_release(tap);
  cir_target_release(t);  // its destroy releases the probe it holds
}

// The interface must stay the first member, because the destroy handler casts the pointer it is
// given to the whole record.
struct HandlerOwned {
  cir_iface_t iface;
  int* destroyed;
};

// The count lives outside the record, as the record is freed here. The interface is cleared before
// the memory goes, otherwise its probe reference would never be given back.
void HandlerDestroy(void* p) {
  auto* h = static_cast<HandlerOwned*>(p);
  ++*h->destroyed;
  cir_iface_clear(&h->iface);
  osm_mem_release(h);
}

TEST_F(UnitTest, InterfaceWithItsOwnDestroy) {
  int destroyed = 0;
  auto* h = static_cast<HandlerOwned*>(osm_mem_calloc(nullptr, 8, 1, sizeof(HandlerOwned)));
  h->destroyed = &destroyed;
  cir_iface_init_with_handler(&h->iface, "S", "stream", HandlerDestroy, nullptr, Seen::OnMedia, nullptr);
  EXPECT_STREQ("S.stream", cir_iface_get_name(&h->iface));
  // With a destroy handler there is no separate release callback; the handler does the whole
  // teardown.
  EXPECT_EQ(nullptr, h->iface.release);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("S I", CIR_MPROBE_PLACE_INPUT, "S", nullptr);
  cir_iface_attach_mediaprobe(&h->iface, probe);
  osm_obj_release_default(&h->iface);
  EXPECT_EQ(1, destroyed);
  // The clear inside the handler dropped the interface's reference, leaving the test's own.
  EXPECT_EQ(1, osm_obj_get_refcnt(probe));
  cir_mediaprobe_release(probe);
}

// A stream-like owner whose record begins with a super unit.
struct SuperOwned {
  // The unit has to come first for the same reason: SuperDestroy casts the object pointer to the
  // owner.
  cir_unit_t unit;
  int* destroyed;
};

void SuperDestroy(void* p) {
  auto* o = static_cast<SuperOwned*>(p);
  ++*o->destroyed;
  // This lets go of the source and the input probe, and must run while the record's memory still
  // exists.
  cir_unit_super_uninit(&o->unit);
  osm_mem_release(o);
}

TEST_F(UnitTest, SuperUnitHeadsItsOwnerAndIsEmptiedByItsDestroy) {
  LogCapture cap(4);
  int destroyed = 0;
  auto* o = static_cast<SuperOwned*>(osm_mem_calloc(nullptr, 8, 1, sizeof(SuperOwned)));
  o->destroyed = &destroyed;
  Seen seen;
  // `seen` serves the unit's own input here and the target further down, so its count shows every
  // delivery to either.
  cir_unit_super_init(&o->unit, "S", "stream", SuperDestroy, &seen, Seen::OnMedia, nullptr);
  EXPECT_STREQ("S.stream", cir_unit_get_name(&o->unit));
  EXPECT_EQ(nullptr, o->unit.iface.release);
  EXPECT_EQ(nullptr, o->unit.release);
  EXPECT_EQ(nullptr, cir_unit_get_source(&o->unit));

  cir_source_t* src = cir_source_create(nullptr, "stream", CIR_MEDIA_TYPE_AUDIO, o, nullptr, zone_);
  ASSERT_TRUE(cir_unit_attach_source(&o->unit, src));
  cir_source_release(src);  // the unit holds it
  cir_target_t* t = cir_target_create("t", &seen, Seen::OnMedia, nullptr);
  ASSERT_TRUE(cir_unit_attach_target(&o->unit, t));
  cir_mediaprobe_t* in_probe = cir_mediaprobe_create("S.stream I", CIR_MPROBE_PLACE_INPUT, "S", nullptr);
  ASSERT_TRUE(cir_iface_attach_mediaprobe(&o->unit.iface, in_probe));
  EXPECT_EQ(CIR_OK, cir_unit_send_frame(&o->unit, frame_));
  // A count of one shows that the sent frame reached the target only and did not loop back into
  // the unit's own input callback.
  EXPECT_EQ(1, seen.count);
  EXPECT_EQ(3, osm_obj_get_refcnt(zone_));

  // The owner's last reference: its destroy empties the unit, which lets go
  // of the source (and so of the target and the frame zone) and the probe.
  osm_obj_release_default(&o->unit);
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(1, osm_obj_get_refcnt(t));
  EXPECT_EQ(1, osm_obj_get_refcnt(in_probe));
  EXPECT_EQ(2, osm_obj_get_refcnt(zone_));
  EXPECT_TRUE(cap.Has("UNIT", "Detached source[SRC.stream]"));

  // A plain unit is not emptied this way.
  cir_unit_t* plain = MakeUnit(nullptr, "N.p");
  cap.Clear();
  // Emptying in place is for units set up with cir_unit_super_init. A plain unit trips an assert
  // and is still released in the normal way afterwards.
  cir_unit_super_uninit(plain);
  EXPECT_TRUE(HasAssert(cap, "cir_unit_super_uninit", "Invalid release process"));
  osm_obj_release_default(plain);

  cir_mediaprobe_release(in_probe);
  cir_target_release(t);
}

}  // namespace
