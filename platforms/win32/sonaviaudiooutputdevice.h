// The render side of an audio device: a thread that, whenever the endpoint
// has room, lets the producers (a playing tone, or else the registered
// output delegates) fill a float mono buffer for the free frames, converts
// it to the stream format and writes it.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <vector>

#include "sonaviaudiodevice.h"
#include "sonaviwavplayer.h"

namespace Sonavi {

class AudioOutputdevice final : public AudioDeviceImpl {
 public:
  // One reference for the creator; Initialize binds it to its endpoint.
  AudioOutputdevice() = default;

  bool Start() override;
  bool IsStarted() override;
  bool RegisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pAudioDeviceOutputDelegate) override;
  bool RegisterAudioDeviceDelegate(IAudioDeviceInputDelegate*) override { return false; }
  bool DeregisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pAudioDeviceOutputDelegate) override;
  bool DeregisterAudioDeviceDelegate(IAudioDeviceInputDelegate*) override { return false; }
  // Plays the file until the player has wrapped nRepeatCount times (never
  // ending for a negative count); starts an idle device.
  bool PlayWavFile(const char* szPath, int32_t nRepeatCount) override;
  // Ends the tone on a started device: the delegates are served again.
  bool StopWavFile() override;

 private:
  ~AudioOutputdevice() override;
  bool _ThreadRun() override;
  void _RenderPass();

  std::atomic<bool> m_bStarted{false};
  w32::IAudioRenderClient* m_pIAudioRenderClient = nullptr;
  std::vector<IAudioDeviceOutputDelegate*> m_vecAudioOutputDelegate OSM_GUARDED_BY(m_mtxDelegate);
  WavPlayer* m_pWavPlayer OSM_GUARDED_BY(m_mtxDelegate) = nullptr;
  bool m_bPlayWav OSM_GUARDED_BY(m_mtxDelegate) = false;
  int32_t m_nWavRepeatCount OSM_GUARDED_BY(m_mtxDelegate) = 0;
  uint32_t m_unRenderBufferSize = 0;
  uint8_t* m_pfRenderBuffer = nullptr;  // float samples
};

}  // namespace Sonavi
