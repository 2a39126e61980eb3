/*
 * Drives a Core Audio render client from a pull loop. Start builds the stream in a fixed order,
 * ending with the thread, and the thread runs one _RenderPass for each buffer signal. A pass
 * collects mono float samples from the wav player or the delegates under m_mtxDelegate, then
 * converts and writes them outside that lock. PlayWavFile, StopWavFile and the delegate calls
 * change the source under the same mutex, so a switch takes effect between passes.
 */
#include "sonaviaudiooutputdevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sonavidefine.h"

namespace Sonavi {

// The delegates are plain pointers and are only forgotten here, while the wav player carries the
// reference that WavPlayer::Create gave this device and has to be released.
AudioOutputdevice::~AudioOutputdevice() {
  delete[] m_pfRenderBuffer;
  m_pfRenderBuffer = nullptr;
  {
    osm::RecursiveMutexLock lock(m_mtxDelegate);
    m_vecAudioOutputDelegate.clear();
    if (m_pWavPlayer != nullptr) m_pWavPlayer->Release();
    m_pWavPlayer = nullptr;
  }
  if (m_pIAudioRenderClient != nullptr) m_pIAudioRenderClient->Release();
  m_pIAudioRenderClient = nullptr;
}

bool AudioOutputdevice::IsStarted() { return m_bStarted.load(); }

// A step that fails returns at once and leaves what earlier steps made; the next Start, or the
// destructor, releases it. m_bStarted stays false until the thread runs, so a failed start can be
// tried again.
bool AudioOutputdevice::Start() {
  constexpr const char* kOrigin = "Sonavi::AudioOutputdevice::Start";
  SNV_LOG_ENTER(kOrigin);
  if (m_bStarted) {
    SNV_LOG_ERROR(kOrigin, "Device has already started");
    return false;
  }
  // What a failed attempt left goes before new ones are made.
  if (m_pIAudioRenderClient != nullptr) m_pIAudioRenderClient->Release();
  // Null again at once: if a later step fails before GetService, neither the next Start nor the
  // destructor may release the old client a second time.
  m_pIAudioRenderClient = nullptr;
  _ReleaseStreamResources();

  if (!_CreateEventHandles()) {
    SNV_LOG_ERROR(kOrigin, "Failed to create event handle");
    return false;
  }
  if (!_ActivateDevice()) {
    SNV_LOG_ERROR(kOrigin, "Failed to activate device");
    return false;
  }
  // The loop waits on this handle for room in the buffer, so the client has to know it before the
  // stream starts.
  w32::HRESULT hr = m_pIAudioClient->SetEventHandle(m_hAudioDeviceEvent);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to set event handle to AudioClient hr: " << hr);
    return false;
  }
  hr = m_pIAudioClient->GetService(w32::IAudioRenderClient::kIid, reinterpret_cast<void**>(&m_pIAudioRenderClient));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get IAudioRenderClient hr: " << hr);
    return false;
  }
  hr = m_pIAudioClient->Start();
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to start IAudioClient hr: " << hr);
    return false;
  }
  // No thread runs without a converter (the chooser has logged why).
  m_pBitConverter = AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono(m_pWaveFormat);
  if (m_pBitConverter == nullptr) return false;
  // The thread reads the client, the format and the converter without a lock, so they all have to
  // be in place before this point.
  if (!_StartThread()) {
    SNV_LOG_ERROR(kOrigin, "Audio output device thread creation failed");
    return false;
  }
  SNV_LOG_INFO(kOrigin, "Audio output device thread start");
  m_bStarted = true;
  return true;
}

// WaitForMultipleObjects reports the lowest signalled index, so a stop or a device change wins
// over a buffer signal that is pending at the same time.
bool AudioOutputdevice::_ThreadRun() {
  constexpr const char* kOrigin = "Sonavi::AudioOutputdevice::_ThreadRun";
  SNV_LOG_ENTER(kOrigin);
  const w32::HANDLE waits[3] = {m_hAudioDeviceStopEvent, m_hAudioDeviceChangedEvent, m_hAudioDeviceEvent};
  for (;;) {
    // A timeout after 500 ms matches neither test below and simply waits again.
    const w32::DWORD result = w32::WaitForMultipleObjects(3, waits, 0, 500);
    if (result == w32::WAIT_OBJECT_0 || result == w32::WAIT_OBJECT_0 + 1) break;
    if (result == w32::WAIT_OBJECT_0 + 2) _RenderPass();
  }
  SNV_LOG_INFO(kOrigin, "AudioOutputdevice thread exit");
  return true;
}

// Example for 16-bit stereo with a buffer of 480 frames and 96 still queued: nFree is 384, nBytes
// is 16 * 2 * 384 / 8 = 1536, and 384 floats also need 1536. In 16-bit mono nBytes is only 768, so
// the float size of 1536 decides.
void AudioOutputdevice::_RenderPass() {
  constexpr const char* kOrigin = "Sonavi::AudioOutputdevice::_ThreadRun";
  uint32_t nPadding = 0;
  w32::HRESULT hr = m_pIAudioClient->GetCurrentPadding(&nPadding);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get current padding");
    return;
  }
  // The min keeps the unsigned subtraction from wrapping should the padding exceed the buffer
  // size.
  const uint32_t nFree = m_nBufferFrameCount - std::min(nPadding, m_nBufferFrameCount);
  const uint32_t nBytes = m_pWaveFormat->wBitsPerSample * m_pWaveFormat->nChannels * nFree / 8;
  if (nBytes == 0) return;
  // The producers write nFree floats: the buffer holds at least those, even
  // where the stream format has fewer than 4 bytes a frame.
  const uint32_t nNeeded = std::max(nBytes, nFree * 4);
  // The buffer grows but never shrinks, so later passes of the same size allocate nothing. A
  // failed allocation sets the size to 0, which makes the next pass try again.
  if (nNeeded > m_unRenderBufferSize) {
    delete[] m_pfRenderBuffer;
    m_pfRenderBuffer = new (std::nothrow) uint8_t[nNeeded];
    m_unRenderBufferSize = m_pfRenderBuffer != nullptr ? nNeeded : 0;
    if (m_pfRenderBuffer == nullptr) return;
  }
  SAudioFrame frame{m_pWaveFormat->nSamplesPerSec, nFree, 0, reinterpret_cast<float*>(m_pfRenderBuffer),
                    m_unRenderBufferSize};
  // Producers may write nothing at all; the cleared buffer then plays as silence instead of
  // repeating the last pass.
  std::memset(m_pfRenderBuffer, 0, m_unRenderBufferSize);
  {
    osm::RecursiveMutexLock lock(m_mtxDelegate);
    if (m_bPlayWav) {
      // With a repeat count of 2 the tone plays on while the player reports 0 or 1 wraps. At 2
      // this pass ends the tone, and the next one serves the delegates.
      if (m_pWavPlayer == nullptr || m_pWavPlayer->m_nLoopCount.load() == m_nWavRepeatCount) {
        m_bPlayWav = false;
        return;  // this pass writes nothing
      }
      m_pWavPlayer->GetAudioData(&frame);
    } else {
      // The mutex is recursive, so a delegate may deregister from inside WillPlay; reading the
      // size before each step keeps the index within the list. All delegates get the same frame,
      // one after another.
      for (size_t i = 0; i < m_vecAudioOutputDelegate.size(); ++i) m_vecAudioOutputDelegate[i]->WillPlay(&frame);
    }
  }
  w32::BYTE* pData = nullptr;
  // The producers were handed the frame by pointer, so its own count is used here, and
  // ReleaseBuffer below must be given the same one.
  hr = m_pIAudioRenderClient->GetBuffer(frame.unFrameCount, &pData);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Fail to get buffer");
    return;
  }
  m_pBitConverter(frame.pData, frame.unFrameCount, 1, pData, m_pWaveFormat->nChannels);
  m_pIAudioRenderClient->ReleaseBuffer(frame.unFrameCount, 0);
}

// The file is opened before the lock is taken, so the render thread never waits for it, and a file
// that cannot be opened leaves the current tone playing.
bool AudioOutputdevice::PlayWavFile(const char* szPath, int32_t nRepeatCount) {
  WavPlayer* pPlayer = WavPlayer::Create(szPath);
  if (pPlayer == nullptr) return false;
  WavPlayer* pPrevious = nullptr;
  {
    osm::RecursiveMutexLock lock(m_mtxDelegate);
    pPrevious = m_pWavPlayer;
    m_pWavPlayer = pPlayer;
    m_nWavRepeatCount = nRepeatCount;
    m_bPlayWav = true;
  }
  // A pass uses the player only under the mutex, so once the pointer is swapped no pass can still
  // be reading the old one.
  if (pPrevious != nullptr) pPrevious->Release();
  Start();
  return true;
}

bool AudioOutputdevice::StopWavFile() {
  if (!m_bStarted) return false;
  WavPlayer* pPlayer = nullptr;
  {
    osm::RecursiveMutexLock lock(m_mtxDelegate);
    m_bPlayWav = false;
    pPlayer = m_pWavPlayer;
    m_pWavPlayer = nullptr;
  }
  if (pPlayer != nullptr) pPlayer->Release();
  return true;
}

// The pointer is kept without a reference, so the delegate must stay alive until it is
// deregistered. Registering it twice makes it run twice in each pass.
bool AudioOutputdevice::RegisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pAudioDeviceOutputDelegate) {
  constexpr const char* kOrigin = "Sonavi::AudioOutputdevice::RegisterAudioDeviceDelegate";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("pAudioDeviceOutputDelegate", static_cast<const void*>(pAudioDeviceOutputDelegate)));
  osm::RecursiveMutexLock lock(m_mtxDelegate);
  if (pAudioDeviceOutputDelegate == nullptr) {
    SNV_LOG_ERROR(kOrigin, "pAudioDeviceOutputDelegate is null");
    return false;
  }
  m_vecAudioOutputDelegate.push_back(pAudioDeviceOutputDelegate);
  SNV_LOG_INFO(kOrigin, "Audio delegate set ptr: " << static_cast<const void*>(pAudioDeviceOutputDelegate));
  return true;
}

bool AudioOutputdevice::DeregisterAudioDeviceDelegate(IAudioDeviceOutputDelegate* pAudioDeviceOutputDelegate) {
  constexpr const char* kOrigin = "Sonavi::AudioOutputdevice::DeregisterAudioDeviceDelegate";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("pAudioDeviceOutputDelegate", static_cast<const void*>(pAudioDeviceOutputDelegate)));
  osm::RecursiveMutexLock lock(m_mtxDelegate);
  // Only the first match is removed. WillPlay runs under this mutex, so when the call returns on
  // another thread no pass is still inside the delegate for that entry.
  auto it = std::find(m_vecAudioOutputDelegate.begin(), m_vecAudioOutputDelegate.end(), pAudioDeviceOutputDelegate);
  if (pAudioDeviceOutputDelegate == nullptr || it == m_vecAudioOutputDelegate.end()) {
    SNV_LOG_ERROR(kOrigin, "Audio delegate remove failed");
    return false;
  }
  m_vecAudioOutputDelegate.erase(it);
  SNV_LOG_INFO(kOrigin, "Audio delegate removed ptr:" << static_cast<const void*>(pAudioDeviceOutputDelegate));
  return true;
}

}  // namespace Sonavi
