// The session-media helper under the two profiles the sessions give it: the
// lines a device switch logs (origins made from the class prefix, helper
// entries only where the profile traces them), the core's audio route, and
// an origin longer than its buffer.
#include "sonavisessionmedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_media_fakes.h"

namespace Sonavi {
namespace {

using media_fakes::FakeDevice;

// A session with nothing of its own but the delegates the helper hands
// to the devices and a core it can take away.
class Owner final : public IAudioDeviceInputDelegate,
                    public IAudioDeviceOutputDelegate,
                    public IVideoCaptureDelegate,
                    public IAudioDeviceVolumeChangedEvent {
 public:
  bool DidCapture(SAudioFrame*) override { return true; }
  bool WillPlay(SAudioFrame*) override { return true; }
  void onCapture(VideoCapturer*, SVideoFrame*) override {}
  void OnNotify(AudioDevice*, const SAudioDeviceVolumeInfo*) override {}

  void* core = nullptr;
  osm::RecursiveMutex devices, capturer, screen;
  AudioDevice* input = nullptr;
  AudioDevice* output = nullptr;
  VideoCapturer* camera = nullptr;
  VideoCapturer* screenCapturer = nullptr;
};

std::vector<void*> g_routes;

SessionMedia MakeMedia(Owner* owner, const char* szClass, bool bTrace) {
  return SessionMedia(
      SessionMediaProfile{szClass, bTrace, "core is null",
                          [](void* pOwner) -> void* { return static_cast<Owner*>(pOwner)->core; },
                          [](void* pCore) { g_routes.push_back(pCore); }},
      SessionMediaMembers{owner, owner, owner, owner, owner, owner->devices, owner->capturer, owner->screen,
                          owner->input, owner->output, owner->camera, owner->screenCapturer});
}

// The texts logged under the class prefix, in order.
std::vector<std::string> LinesOf(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.text.find(prefix) != std::string::npos) lines.push_back(log.text);
  }
  return lines;
}

TEST(SessionMediaTest, DeviceSwitchLogsUnderTheProfile) {
  struct Row {
    const char* szClass;
    bool bTrace;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"Test::Call::",
       false,
       {"[ERROR] Test::Call::_IagcInformHwLevel(): Core instance is null",
        "[ERROR] Test::Call::_SetAudioRoute(): Core instance is null"}},
      {"Test::Conf::",
       true,
       {"[INFO] Test::Conf::_AddAudioDeviceVolumeChangedEvent():  in ",
        "[INFO] Test::Conf::_IagcInformHwLevel():  in ",
        "[ERROR] Test::Conf::_IagcInformHwLevel(): Core instance is null",
        "[INFO] Test::Conf::_SetAudioRoute():  in ", "[ERROR] Test::Conf::_SetAudioRoute(): Core instance is null"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.szClass);
    sonavi_fake::Reset();
    g_routes.clear();
    Owner owner;
    SessionMedia media = MakeMedia(&owner, row.szClass, row.bTrace);
    FakeDevice mic(1);
    mic.started = true;
    ASSERT_TRUE(media.SetAudioDevice(&mic, true));
    EXPECT_EQ(LinesOf(row.szClass), row.lines);
    EXPECT_EQ(owner.input, &mic);
    EXPECT_EQ(mic.in, static_cast<IAudioDeviceInputDelegate*>(&owner));
    EXPECT_EQ(mic.sink, static_cast<IAudioDeviceVolumeChangedEvent*>(&owner));
    EXPECT_EQ(mic.refs, 2);
    EXPECT_TRUE(g_routes.empty());

    // With a core, the switch tells it the level and sets its route once.
    int core = 0;
    owner.core = &core;
    ASSERT_TRUE(media.SetAudioDevice(&mic, true));
    EXPECT_EQ(g_routes, std::vector<void*>{&core});
    EXPECT_EQ(mic.refs, 2);  // the same device, held once

    media.ReleaseAudioDevices();
    EXPECT_EQ(owner.input, nullptr);
    EXPECT_EQ(mic.in, nullptr);
    EXPECT_EQ(mic.sink, nullptr);
    EXPECT_EQ(mic.refs, 1);
  }
}

TEST(SessionMediaTest, AnOriginLongerThanItsBufferIsCutAndTerminated) {
  const std::string longClass(200, 'c');
  const SessionOrigin origin(longClass.c_str(), "Method");
  EXPECT_EQ(strlen(origin.c_str()), 127u);
  EXPECT_EQ(std::string(origin.c_str()), longClass.substr(0, 127));
  const SessionOrigin joined("Sonavi::SonaviCallImpl::", "MakeCall");
  EXPECT_STREQ(joined.c_str(), "Sonavi::SonaviCallImpl::MakeCall");
}

}  // namespace
}  // namespace Sonavi
