#include "sonaviwavplayer.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "compat/win32/w32_file.h"
#include "sonavidefine.h"

namespace Sonavi {

static_assert(std::endian::native == std::endian::little, "samples are read as little-endian 16-bit integers");

namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr int kResamplerQuality = 3;
// The sample rates a tone file may have.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 384000;

uint32_t ReadLe32(std::ifstream& file) {
  unsigned char b[4] = {};
  file.read(reinterpret_cast<char*>(b), 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint16_t ReadLe16At(std::ifstream& file, std::streamoff offset) {
  unsigned char b[2] = {};
  file.seekg(offset, std::ios::beg);
  file.read(reinterpret_cast<char*>(b), 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

// ---- ToneEndSignal ------------------------------------------------------

void ToneEndSignal::lock() {
  osm::MutexLock held(m_mtx);
  while (m_bHeld) m_cv.wait(m_mtx);
  m_bHeld = true;
}

bool ToneEndSignal::try_lock_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  osm::MutexLock held(m_mtx);
  while (m_bHeld)
    if (m_cv.wait_until(m_mtx, deadline) == std::cv_status::timeout && m_bHeld) return false;
  m_bHeld = true;
  return true;
}

void ToneEndSignal::unlock() {
  {
    osm::MutexLock guard(m_mtx);
    m_bHeld = false;
  }
  m_cv.notify_one();
}

// ---- WavPlayer ----------------------------------------------------------

WavPlayer* WavPlayer::Create(const char* szPath) {
  WavPlayer* pPlayer = new (std::nothrow) WavPlayer();
  if (pPlayer == nullptr) return nullptr;
  pPlayer->Initialize(szPath);
  if (!pPlayer->m_bInitialized) {
    pPlayer->Release();
    return nullptr;
  }
  return pPlayer;
}

WavPlayer::~WavPlayer() {
  m_file.close();
  delete[] m_pInBuffer;
  delete[] m_pOutBuffer;
  if (m_pResampler != nullptr) speex_resampler_destroy(m_pResampler);
  m_mtxToneEnd.unlock();  // a waiter is never left hanging
}

uint32_t WavPlayer::AddRef() { return m_ulRef.fetch_add(1) + 1; }

uint32_t WavPlayer::Release() {
  const uint32_t count = m_ulRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

void WavPlayer::Initialize(const char* szPath) {
  constexpr const char* kOrigin = "Sonavi::WavPlayer::Initialize";
  const size_t length = szPath ? std::strlen(szPath) : 0;
  if (szPath == nullptr || !w32::PathFileExistsA(szPath)) {
    SNV_LOG_ERROR(kOrigin, "Wav file does not exist");
  } else if (length < 5 || std::strcmp(szPath + length - 4, ".wav") != 0) {
    SNV_LOG_ERROR(kOrigin, "File extension is not .wav");
  } else {
    m_file.open(szPath, std::ios::in | std::ios::binary);
    if (!m_file.is_open()) {
      SNV_LOG_ERROR(kOrigin, "Stream open failed");
    } else {
      m_file.seekg(12, std::ios::beg);
      char id[4] = {};
      m_file.read(id, 4);
      const uint32_t fmtSize = ReadLe32(m_file);
      if (!m_file || id[0] != 'f' || id[1] != 'm' || id[2] != 't') {
        SNV_LOG_ERROR(kOrigin, "Format chunk not found ");
      } else {
        m_nChannels = ReadLe16At(m_file, 22);
        m_file.seekg(24, std::ios::beg);
        m_nSampleRate = ReadLe32(m_file);
        m_nBitsPerSample = ReadLe16At(m_file, 34);
        bool bUsable = static_cast<bool>(m_file);
        if (m_nBitsPerSample != 16) {
          // Other sample sizes would be read as 16-bit samples and play as
          // noise: the file is refused.
          SNV_LOG_ERROR(kOrigin, "bits per sample is not rate not supported. File sampling rate: " << m_nBitsPerSample);
          bUsable = false;
        }
        if (bUsable && m_nSampleRate != 16000) {
          SNV_LOG_ERROR(kOrigin, "Sampling rate not supported. File sampling rate: " << m_nSampleRate);
        }
        // A rate no audio file has would make each request resample
        // millions of samples: refused, like a missing file.
        if (bUsable && (m_nSampleRate < kMinSampleRate || m_nSampleRate > kMaxSampleRate)) bUsable = false;
        if (bUsable) {
          m_file.seekg(static_cast<std::streamoff>(20) + static_cast<std::streamoff>(fmtSize), std::ios::beg);
          bool bFound = false;
          while (m_file && !m_file.eof()) {
            m_file.read(id, 4);
            m_nDataSize = ReadLe32(m_file);
            if (!m_file) break;
            if (std::memcmp(id, "data", 4) == 0) {
              m_nDataStart = static_cast<int32_t>(m_file.tellg());
              bFound = true;
              break;
            }
            m_file.seekg(static_cast<std::streamoff>(m_nDataSize), std::ios::cur);
          }
          // A data chunk without one whole sample has nothing to loop over.
          if (bFound && m_nDataSize >= 2 && m_nDataStart > 0) {
            m_file.clear();
            m_file.seekg(m_nDataStart, std::ios::beg);
            m_bInitialized = true;
            m_mtxToneEnd.lock();  // free at this point: never waits
          }
        }
      }
    }
  }
  if (!m_bInitialized) SNV_LOG_ERROR(kOrigin, "Initialization failed");
}

void WavPlayer::_Wrap() {
  m_nReadPos = 0;
  m_file.clear();
  m_file.seekg(m_nDataStart, std::ios::beg);
  m_nLoopCount.fetch_add(1);
  m_mtxToneEnd.unlock();
}

void WavPlayer::_ReadSamples(int16_t* dst, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    if (m_file.eof() || m_nReadPos >= m_nDataSize) _Wrap();
    // As many whole samples as the data chunk still holds, in one read (in
    // 64 bits: a stated size near 4 GiB must not wrap around to nothing).
    const uint64_t left = (static_cast<uint64_t>(m_nDataSize) - m_nReadPos + 1) / 2;
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, count - done));
    m_file.read(reinterpret_cast<char*>(dst + done), static_cast<std::streamsize>(chunk) * 2);
    const uint32_t got = static_cast<uint32_t>(m_file.gcount()) / 2;
    done += got;
    const uint64_t readPos = static_cast<uint64_t>(m_nReadPos) + static_cast<uint64_t>(got) * 2;
    m_nReadPos = static_cast<uint32_t>(std::min<uint64_t>(readPos, m_nDataSize));
    if (got < chunk) {
      // The file ended before the data chunk's stated size: the sample
      // whose read found no data is silence, and the data starts again.
      dst[done++] = 0;
      _Wrap();
    } else if (readPos >= m_nDataSize) {
      // The wrap comes with the last sample, not with the next read: a tone
      // has ended, and is counted, as soon as its last sample is out.
      _Wrap();
    }
  }
}

bool WavPlayer::_Grow(int16_t** ppBuffer, uint32_t* pCapacity, uint32_t nNeeded, uint32_t nKeep) {
  if (*pCapacity >= nNeeded) return true;
  int16_t* pNew = new (std::nothrow) int16_t[nNeeded];
  if (pNew == nullptr) return false;
  if (nKeep != 0) std::memcpy(pNew, *ppBuffer, nKeep * sizeof(int16_t));
  delete[] *ppBuffer;
  *ppBuffer = pNew;
  *pCapacity = nNeeded;
  return true;
}

void WavPlayer::GetAudioData(SAudioFrame* pFrame) {
  if (pFrame == nullptr) return;
  osm::RecursiveMutexLock lock(m_mtxRead);
  const uint32_t n = pFrame->unFrameCount;
  const uint32_t rate = pFrame->unSampleRate;
  if (!m_bInitialized || n == 0 || pFrame->pData == nullptr || rate == 0) return;
  float* out = pFrame->pData;

  if (rate == m_nSampleRate) {
    // Samples the resampler was given but did not use come first.
    if (!_Grow(&m_pInBuffer, &m_nInCapacity, n, m_nInPending)) return;
    const uint32_t fromPending = m_nInPending < n ? m_nInPending : n;
    _ReadSamples(m_pInBuffer + m_nInPending, n - fromPending);
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(m_pInBuffer[i]) * kSampleScale;
    m_nInPending -= fromPending;
    if (m_nInPending != 0) std::memmove(m_pInBuffer, m_pInBuffer + n, m_nInPending * sizeof(int16_t));
    return;
  }

  if (m_pResampler == nullptr) {
    int err = 0;
    m_pResampler = speex_resampler_init(1, m_nSampleRate, rate, kResamplerQuality, &err);
    if (m_pResampler == nullptr) {
      SNV_LOG_ERROR("Sonavi::WavPlayer::GetAudioData", "Failed to create audio resampler");
      return;
    }
    speex_resampler_skip_zeros(m_pResampler);
    m_nResamplerOutRate = rate;
  } else if (m_nResamplerOutRate != rate) {
    // Follow the request's rate: the same input then plays at its pitch.
    if (speex_resampler_set_rate(m_pResampler, m_nSampleRate, rate) != RESAMPLER_ERR_SUCCESS) return;
    m_nResamplerOutRate = rate;
  }
  if (!_Grow(&m_pOutBuffer, &m_nOutCapacity, n, 0)) return;

  uint32_t produced = 0;
  // Each round tops the pending input up to what the missing output needs
  // (from the two rates, plus one for the filter's phase) and resamples
  // it; what is not consumed stays for the next request.
  for (int round = 0; round < 4 && produced < n; ++round) {
    const uint64_t needed64 = (static_cast<uint64_t>(n - produced) * m_nSampleRate + rate - 1) / rate + 1;
    const uint32_t needed = needed64 > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(needed64);
    if (m_nInPending < needed) {
      if (!_Grow(&m_pInBuffer, &m_nInCapacity, needed, m_nInPending)) break;
      _ReadSamples(m_pInBuffer + m_nInPending, needed - m_nInPending);
      m_nInPending = needed;
    }
    spx_uint32_t inLen = m_nInPending;
    spx_uint32_t outLen = n - produced;
    speex_resampler_process_int(m_pResampler, 0, m_pInBuffer, &inLen, m_pOutBuffer + produced, &outLen);
    m_nInPending -= inLen;
    if (m_nInPending != 0) std::memmove(m_pInBuffer, m_pInBuffer + inLen, m_nInPending * sizeof(int16_t));
    produced += outLen;
    if (inLen == 0 && outLen == 0) break;
  }
  for (uint32_t i = 0; i < produced; ++i) out[i] = static_cast<float>(m_pOutBuffer[i]) * kSampleScale;
  for (uint32_t i = produced; i < n; ++i) out[i] = 0.0f;
}

void WavPlayer::Rewind() {
  osm::RecursiveMutexLock lock(m_mtxRead);
  if (!m_bInitialized) return;
  m_file.clear();
  m_file.seekg(m_nDataStart, std::ios::beg);
  m_nReadPos = 0;
  m_nInPending = 0;
  if (m_pResampler != nullptr) speex_resampler_reset_mem(m_pResampler);
}

}  // namespace Sonavi
