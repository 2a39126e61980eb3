// The capture side of an audio device: a thread that, whenever the
// endpoint signals captured data, drains every pending packet, turns it
// into float mono at the stream's rate and hands it to the registered
// input delegates.
#pragma once

#include <vector>

#include "sonaviaudiodevice.h"

namespace Sonavi {

class AudioInputdevice final : public AudioDeviceImpl {
 public:
  // One reference for the creator; Initialize binds it to its endpoint.
  AudioInputdevice() = default;

  bool Start() override;
  bool IsStarted() override;
  bool RegisterAudioDeviceDelegate(IAudioDeviceOutputDelegate*) override { return false; }
  bool RegisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pAudioInputDelegate) override;
  bool DeregisterAudioDeviceDelegate(IAudioDeviceOutputDelegate*) override { return false; }
  bool DeregisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pAudioInputDelegate) override;
  bool PlayWavFile(const char*, int32_t) override { return false; }
  bool StopWavFile() override { return false; }

 private:
  ~AudioInputdevice() override;
  bool _ThreadRun() override;

  std::atomic<bool> m_bStarted{false};
  w32::IAudioCaptureClient* m_pIAudioCaptureClient = nullptr;
  std::vector<IAudioDeviceInputDelegate*> m_vecAudioInputDelegate OSM_GUARDED_BY(m_mtxDelegate);
  uint32_t m_unCaptureBufferSize = 0;
  float* m_pfCaptureBuffer = nullptr;
};

}  // namespace Sonavi
