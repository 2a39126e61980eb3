// The tone player: a ".wav" file of 16-bit PCM samples played in an endless
// loop as 32-bit float mono samples at the rate each request asks for
// (resampled with speexdsp when it differs from the file's). Every wrap to
// the start of the data counts in m_nLoopCount and frees m_mtxToneEnd, so
// that users can stop after some repetitions or wait for a tone's end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>

#include "runtime/osm_thread_annotations.h"
#include "sonavi_classes.h"

struct SpeexResamplerState_;

namespace Sonavi {

// A two-state signal used as a lock: held or free. unlock frees it (freeing a
// free one changes nothing) from any thread; try_lock_for waits, at most the
// time given, until it is free and takes it again.
class ToneEndSignal {
 public:
  void lock();
  bool try_lock_for(std::chrono::milliseconds timeout);
  void unlock();

 private:
  osm::Mutex m_mtx;
  osm::CondVar m_cv;
  bool m_bHeld OSM_GUARDED_BY(m_mtx) = false;
};

class WavPlayer final : public Base {
 public:
  // A player of the file with one reference, or null when the file is
  // refused (logged).
  static WavPlayer* Create(const char* szPath);

  uint32_t AddRef() override;
  uint32_t Release() override;

  // Writes exactly unFrameCount float samples at pData at unSampleRate;
  // changes no field of the frame. Nothing for a zero count.
  void GetAudioData(SAudioFrame* pFrame);
  // The next request starts again from the first sample of the data.
  void Rewind();

  // Wraps to the start of the data since the load.
  std::atomic<int32_t> m_nLoopCount{0};
  // Held from the load until the first wrap; freed at every wrap and when
  // the player goes.
  ToneEndSignal m_mtxToneEnd;

 private:
  WavPlayer() = default;
  ~WavPlayer();
  void Initialize(const char* szPath);
  // Reads `count` samples from the data into `dst`, wrapping at its end.
  void _ReadSamples(int16_t* dst, uint32_t count) OSM_REQUIRES(m_mtxRead);
  void _Wrap() OSM_REQUIRES(m_mtxRead);
  // Grow-only sample buffers; false when the memory is not there.
  static bool _Grow(int16_t** ppBuffer, uint32_t* pCapacity, uint32_t nNeeded, uint32_t nKeep);

  uint16_t m_nChannels = 0;
  uint32_t m_nSampleRate = 0;
  uint16_t m_nBitsPerSample = 0;
  int32_t m_nDataStart = 0;
  uint32_t m_nDataSize = 0;
  uint32_t m_nReadPos OSM_GUARDED_BY(m_mtxRead) = 0;
  bool m_bInitialized = false;
  // Read under m_mtxRead; it carries no annotation because Initialize reads
  // the header through it before the player is handed out, without the lock.
  std::ifstream m_file;
  int16_t* m_pInBuffer OSM_GUARDED_BY(m_mtxRead) = nullptr;  // samples read and not yet resampled
  uint32_t m_nInCapacity OSM_GUARDED_BY(m_mtxRead) = 0;
  uint32_t m_nInPending OSM_GUARDED_BY(m_mtxRead) = 0;
  int16_t* m_pOutBuffer OSM_GUARDED_BY(m_mtxRead) = nullptr;  // resampled samples of one request
  uint32_t m_nOutCapacity OSM_GUARDED_BY(m_mtxRead) = 0;
  SpeexResamplerState_* m_pResampler OSM_GUARDED_BY(m_mtxRead) = nullptr;
  uint32_t m_nResamplerOutRate OSM_GUARDED_BY(m_mtxRead) = 0;
  osm::RecursiveMutex m_mtxRead;
  std::atomic<uint32_t> m_ulRef{1};
};

}  // namespace Sonavi
