// Tone files through the WAV tone player: any file is either refused or
// played, every request filling exactly its samples at its own rate, with
// finite values in range.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sonaviwavplayer.h"

// The entries of the Windows interface go nowhere here.
void sonavi_log(int32_t, const char*, const char*, int32_t, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/platforms_win32_wav_fuzz_" + std::to_string(getpid()) + ".wav";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  Sonavi::WavPlayer* player = Sonavi::WavPlayer::Create(path.c_str());
  std::remove(path.c_str());  // an accepted player keeps the file open
  if (player == nullptr) return 0;
  const uint32_t requests[][2] = {{16000, 480}, {48000, 480}, {44100, 441}, {16000, 7}, {8000, 9000}};
  std::vector<float> out;
  for (const auto& r : requests) {
    out.assign(r[1] + 1, NAN);
    Sonavi::SAudioFrame frame{r[0], r[1], 0, out.data(), r[1] * 4};
    player->GetAudioData(&frame);
    for (uint32_t i = 0; i < r[1]; ++i) {
      if (!(out[i] >= -1.0f && out[i] < 1.0f)) abort();
    }
    if (!std::isnan(out[r[1]])) abort();
  }
  player->Release();
  return 0;
}
