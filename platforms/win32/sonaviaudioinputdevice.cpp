#include "sonaviaudioinputdevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sonavidefine.h"

namespace Sonavi {

AudioInputdevice::~AudioInputdevice() {
  delete[] m_pfCaptureBuffer;
  m_pfCaptureBuffer = nullptr;
  {
    osm::RecursiveMutexLock lock(m_mtxDelegate);
    m_vecAudioInputDelegate.clear();
  }
  if (m_pIAudioCaptureClient != nullptr) m_pIAudioCaptureClient->Release();
  m_pIAudioCaptureClient = nullptr;
}

bool AudioInputdevice::IsStarted() { return m_bStarted.load(); }

bool AudioInputdevice::Start() {
  constexpr const char* kOrigin = "Sonavi::AudioInputdevice::Start";
  SNV_LOG_ENTER(kOrigin);
  if (m_bStarted) {
    SNV_LOG_ERROR(kOrigin, "Device has already started");
    return false;
  }
  // What a failed attempt left goes before new ones are made.
  if (m_pIAudioCaptureClient != nullptr) m_pIAudioCaptureClient->Release();
  m_pIAudioCaptureClient = nullptr;
  _ReleaseStreamResources();

  if (!_CreateEventHandles() || !_ActivateDevice()) return false;
  w32::HRESULT hr = m_pIAudioClient->SetEventHandle(m_hAudioDeviceEvent);
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to set event handle to IAudioClient hr: " << hr);
    return false;
  }
  hr = m_pIAudioClient->GetService(w32::IAudioCaptureClient::kIid, reinterpret_cast<void**>(&m_pIAudioCaptureClient));
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to get IAudioCaptureClient hr: " << hr);
    return false;
  }
  hr = m_pIAudioClient->Start();
  if (w32::FAILED(hr)) {
    SNV_LOG_ERROR(kOrigin, "Failed to start IAudioClient hr: " << hr);
    return false;
  }
  // No thread runs without a converter (the chooser has logged why).
  m_pBitConverter = AudioFrameBitConverter::GetBitConverterTo32BitFloatMono(m_pWaveFormat);
  if (m_pBitConverter == nullptr) return false;
  if (!_StartThread()) {
    SNV_LOG_ERROR(kOrigin, "Audio input device thread creation failed");
    return false;
  }
  const w32::WAVEFORMATEX* f = m_pWaveFormat;
  SNV_LOG_INFO(kOrigin, "Audio input device thread start");
  SNV_LOG_INFO(kOrigin, "Audio input device Wave format selected:"
                            << f->nSamplesPerSec << '\n'
                            << "wFormatTag: " << f->wFormatTag << '\n'
                            << "cbSize: " << f->cbSize << '\n'
                            << "nSamplesPerSec : " << f->nSamplesPerSec << '\n'
                            << "channels : " << f->nChannels << '\n'
                            << "wBitsPerSample : " << f->wBitsPerSample << '\n'
                            << "blockAlign : " << f->nBlockAlign << '\n'
                            << "ptr:  " << Address32(this) << '\n'
                            << "direction : input");
  m_bStarted = true;
  return true;
}

bool AudioInputdevice::_ThreadRun() {
  constexpr const char* kOrigin = "Sonavi::AudioInputdevice::_ThreadRun";
  SNV_LOG_ENTER(kOrigin);
  const w32::HANDLE waits[3] = {m_hAudioDeviceStopEvent, m_hAudioDeviceChangedEvent, m_hAudioDeviceEvent};
  const int32_t nChannels = m_pWaveFormat->nChannels;
  const uint32_t nSampleRate = m_pWaveFormat->nSamplesPerSec;
  for (;;) {
    const w32::DWORD result = w32::WaitForMultipleObjects(3, waits, 0, 500);
    if (result == w32::WAIT_OBJECT_0 || result == w32::WAIT_OBJECT_0 + 1) break;
    if (result != w32::WAIT_OBJECT_0 + 2) continue;
    for (;;) {
      uint32_t nPacket = 0;
      w32::HRESULT hr = m_pIAudioCaptureClient->GetNextPacketSize(&nPacket);
      if (w32::FAILED(hr)) {
        SNV_LOG_ERROR(kOrigin, "Fail to get next packet size");
        break;
      }
      if (nPacket == 0) break;
      w32::BYTE* pData = nullptr;
      uint32_t nFrames = 0;
      w32::DWORD dwFlags = 0;
      hr = m_pIAudioCaptureClient->GetBuffer(&pData, &nFrames, &dwFlags, nullptr, nullptr);
      if (w32::FAILED(hr)) {
        SNV_LOG_ERROR(kOrigin, "Fail to GetBuffer");
        break;
      }
      const uint32_t nNeeded = nFrames * 4;
      if (nNeeded > m_unCaptureBufferSize) {
        delete[] m_pfCaptureBuffer;
        m_pfCaptureBuffer = new (std::nothrow) float[nFrames];
        m_unCaptureBufferSize = m_pfCaptureBuffer != nullptr ? nNeeded : 0;
        if (m_pfCaptureBuffer == nullptr) {
          m_pIAudioCaptureClient->ReleaseBuffer(nFrames);
          break;
        }
      }
      if (dwFlags & w32::AUDCLNT_BUFFERFLAGS_SILENT) {
        std::memset(m_pfCaptureBuffer, 0, m_unCaptureBufferSize);
      } else {
        m_pBitConverter(pData, nFrames, nChannels, m_pfCaptureBuffer, 1);
      }
      m_pIAudioCaptureClient->ReleaseBuffer(nFrames);
      SAudioFrame frame{nSampleRate, nFrames, 0, m_pfCaptureBuffer, nFrames * 4};
      {
        osm::RecursiveMutexLock lock(m_mtxDelegate);
        for (size_t i = 0; i < m_vecAudioInputDelegate.size(); ++i) m_vecAudioInputDelegate[i]->DidCapture(&frame);
      }
      if (nFrames == 0) break;
    }
  }
  SNV_LOG_INFO(kOrigin, "AudioInputdevice thread exit");
  return true;
}

bool AudioInputdevice::RegisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pAudioInputDelegate) {
  constexpr const char* kOrigin = "Sonavi::AudioInputdevice::RegisterAudioDeviceDelegate";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("pAudioInputDelegate", static_cast<const void*>(pAudioInputDelegate)));
  osm::RecursiveMutexLock lock(m_mtxDelegate);
  if (pAudioInputDelegate == nullptr) {
    SNV_LOG_ERROR(kOrigin, "pAudioInputDelegate is null");
    return false;
  }
  m_vecAudioInputDelegate.push_back(pAudioInputDelegate);
  SNV_LOG_INFO(kOrigin, "Audio delegate set. ptr: " << static_cast<const void*>(pAudioInputDelegate));
  return true;
}

bool AudioInputdevice::DeregisterAudioDeviceDelegate(IAudioDeviceInputDelegate* pAudioInputDelegate) {
  constexpr const char* kOrigin = "Sonavi::AudioInputdevice::DeregisterAudioDeviceDelegate";
  SNV_LOG_ENTER(kOrigin);
  SNV_LOG_INFO(kOrigin, ArgText("pAudioInputDelegate", static_cast<const void*>(pAudioInputDelegate)));
  osm::RecursiveMutexLock lock(m_mtxDelegate);
  auto it = std::find(m_vecAudioInputDelegate.begin(), m_vecAudioInputDelegate.end(), pAudioInputDelegate);
  if (pAudioInputDelegate == nullptr || it == m_vecAudioInputDelegate.end()) {
    SNV_LOG_ERROR(kOrigin, "Audio delegate remove failed");
    return false;
  }
  m_vecAudioInputDelegate.erase(it);
  SNV_LOG_INFO(kOrigin, "Audio delegate removed");
  return true;
}

}  // namespace Sonavi
