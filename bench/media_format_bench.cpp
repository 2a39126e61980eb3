// Media files on the engine's paths.
//
// - MJPEG reading: a file of 40 images of about 50 kB (random bytes between
//   the start and end markers, each FF stuffed with 00 as in entropy-coded
//   data) cut into frames, one pass per iteration; the rate is bytes per
//   second (target 20 MB/s or more).
// - CIR1: 20 ms audio records (48 kHz stereo 16-bit, 3840 bytes) written
//   through the formatter (a new file every 1000 records, so that the file
//   stays small), and the same file read back record by record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "media/format/cir_fmt.h"
#include "media/format/cir_fmt_cir1.h"
#include "media/format/cir_fmt_mjpeg.h"

namespace {

std::string TempPath(const char* name) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/bench_" + std::to_string(getpid()) + "_" + name;
}

cir_frame_zone_t* Zone() {
  static cir_frame_zone_t* z = cir_frame_zone_create(nullptr, "bench_fmt", 4, 0, 4);
  return z;
}

void BM_MjpegRead(benchmark::State& state) {
  const std::string path = TempPath("a.mjpeg");
  std::vector<uint8_t> file;
  uint32_t x = 12345;
  for (int i = 0; i < 40; ++i) {
    file.insert(file.end(), {0xFF, 0xD8});
    for (int k = 0; k < 50000; ++k) {
      x = x * 1103515245u + 12345u;
      const uint8_t b = static_cast<uint8_t>(x >> 16);
      file.push_back(b);
      if (b == 0xFF) file.push_back(0x00);  // stuffed, as in entropy-coded data
    }
    file.insert(file.end(), {0xFF, 0xD9});
  }
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  cir_frame_t* frame = cir_frame_create(Zone(), CIR_MEDIA_TYPE_VIDEO, 1048576, "bench");
  for (auto _ : state) {
    cir_mjpeg_t* r = cir_fmt_mjpeg_create(path.c_str());
    int images = 0;
    bool eof = false;
    while (cir_fmt_mjpeg_read(r, frame, &eof) > 0) ++images;
    benchmark::DoNotOptimize(images);
    cir_fmt_mjpeg_release(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  cir_frame_release(frame, nullptr, "bench");
  unlink(path.c_str());
}
BENCHMARK(BM_MjpegRead)->Unit(benchmark::kMillisecond);

void BM_Cir1WriteAudio(benchmark::State& state) {
  const std::string path = TempPath("w.cir1");
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), Zone());
  cir_frame_t* frame =
      cir_audio_frame_create(Zone(), 3840, 48000, 2, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
  memset(cir_frame_get_payload(frame), 0x33, 3840);
  cir_frame_set_payload_len(frame, 3840);
  int64_t t = 0;
  int records = 0;
  for (auto _ : state) {
    if (++records == 1000) {
      state.PauseTiming();
      cir_fmt_release(w);
      w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), Zone());
      records = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(cir_fmt_write_frame_with_time(w, frame, t += 20000000));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (3840 + 48));
  cir_frame_release(frame, nullptr, "bench");
  cir_fmt_release(w);
  unlink(path.c_str());
}
BENCHMARK(BM_Cir1WriteAudio);

void BM_Cir1ReadAudio(benchmark::State& state) {
  const std::string path = TempPath("r.cir1");
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, path.c_str(), Zone());
  cir_frame_t* frame =
      cir_audio_frame_create(Zone(), 3840, 48000, 2, 960, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__);
  cir_frame_set_payload_len(frame, 3840);
  for (int i = 0; i < 1000; ++i) cir_fmt_write_frame_with_time(w, frame, i * 20000000LL);
  cir_fmt_release(w);
  cir_fmt_t* r = cir_fmt_create_reader(CIR_FORMAT_TYPE_CIR1, path.c_str(), Zone());
  for (auto _ : state) {
    cir_fmt_cir1_frame_hdr_t hdr;
    if (cir_fmt_cir1_read_frame_one(r, frame, &hdr) <= 0) {
      state.PauseTiming();
      cir_fmt_seek(r, 0);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (3840 + 48));
  cir_frame_release(frame, nullptr, "bench");
  cir_fmt_release(r);
  unlink(path.c_str());
}
BENCHMARK(BM_Cir1ReadAudio);

}  // namespace
