// WAV files: the writer's header checked with soxi, the reader on files that
// ffmpeg, sox and hand-made RIFF layouts give, and its refusals.
#include "media/format/cir_fmt_wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/core/cir_types.h"
#include "media/format/tests/cir_format_test_util.h"
#include "runtime/osm_byteio.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  return osm_le_read16(b.data(), off) | static_cast<uint32_t>(osm_le_read16(b.data(), off + 2)) << 16;
}

void PutLe32(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>* b, const char* tag) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(tag[i]));
}

// A 16-bit PCM WAV file made by hand: fmt chunk of fmt_size bytes (extra
// bytes zero), then the extra chunks, then data.
std::vector<uint8_t> HandWav(uint32_t rate, uint16_t channels, const std::vector<uint8_t>& samples,
                             uint32_t fmt_size, const std::vector<uint8_t>& extra_chunks) {
  std::vector<uint8_t> b;
  PutTag(&b, "RIFF");
  PutLe32(&b, 0);
  PutTag(&b, "WAVE");
  PutTag(&b, "fmt ");
  PutLe32(&b, fmt_size);
  b.push_back(1);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(channels));
  b.push_back(0);
  PutLe32(&b, rate);
  PutLe32(&b, rate * channels * 2);
  b.push_back(static_cast<uint8_t>(channels * 2));
  b.push_back(0);
  b.push_back(16);
  b.push_back(0);
  for (uint32_t i = 16; i < fmt_size; ++i) b.push_back(0);
  b.insert(b.end(), extra_chunks.begin(), extra_chunks.end());
  PutTag(&b, "data");
  PutLe32(&b, static_cast<uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return b;
}

class WavTest : public ZoneTest {
 protected:
  // Every sample byte of a reader, read 160 samples per channel at a time.
  std::vector<uint8_t> ReadSamples(const std::string& path, cir_audio_format_t* fmt = nullptr) {
    std::vector<uint8_t> out;
    cir_wav_t* w = cir_fmt_wav_create(path.c_str(), CIR_WAV_MODE_READ);
    EXPECT_NE(nullptr, w);
    if (!w) return out;
    if (fmt) *fmt = *cir_fmt_wav_get_desc(w);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 8192, "test");
    int32_t n;
    while ((n = cir_fmt_wav_read(w, f, 160)) > 0)
      out.insert(out.end(), cir_frame_get_payload(f), cir_frame_get_payload(f) + n);
    EXPECT_EQ(0, n);
    Release(f);
    cir_fmt_wav_release(w);
    return out;
  }
  // The samples sox reads from a file, as raw bytes.
  std::vector<uint8_t> SoxSamples(const std::string& path) {
    const std::string raw = path + ".sox.raw";
    int rc = 0;
    RunTool(std::string(CIR_TEST_SOX) + " '" + path + "' -t raw '" + raw + "' 2>&1", &rc);
    EXPECT_EQ(0, rc);
    return ReadAll(raw);
  }
  bool Refused(const std::string& path) {
    cir_wav_t* w = cir_fmt_wav_create(path.c_str(), CIR_WAV_MODE_READ);
    cir_fmt_wav_release(w);
    return w == nullptr;
  }
};

TEST_F(WavTest, WriterLeavesTheHeaderSoxiReads) {
  const std::string path = dir_.File("mono.wav");
  cir_wav_t* w = cir_fmt_wav_create(path.c_str(), CIR_WAV_MODE_WRITE);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(nullptr, cir_fmt_wav_get_desc(w));
  const std::vector<uint8_t> samples = Pattern(8000, 1);
  for (int i = 0; i < 25; ++i) {
    std::vector<uint8_t> part(samples.begin() + i * 320, samples.begin() + (i + 1) * 320);
    cir_frame_t* f = AudioFrame(part, 8000, 1);
    if (i == 0) cir_fmt_wav_set_desc(w, &f->desc.u.audio.format);
    EXPECT_TRUE(cir_fmt_wav_write(w, f));
    Release(f);
  }
  // A second format changes nothing.
  cir_audio_format_t other{48000, 960, 2, CIR_AUDIO_SAMPLE_TYPE_SHORT};
  cir_fmt_wav_set_desc(w, &other);
  EXPECT_TRUE(log_.HasPart("cannot set desc, desc is already set"));
  cir_fmt_wav_release(w);

  const std::vector<uint8_t> b = ReadAll(path);
  ASSERT_EQ(8044u, b.size());
  EXPECT_EQ(0, memcmp(b.data(), "RIFF", 4));
  EXPECT_EQ(8036u, Le32(b, 4));
  EXPECT_EQ(0, memcmp(b.data() + 8, "WAVEfmt ", 8));
  EXPECT_EQ(16u, Le32(b, 16));
  EXPECT_EQ(1, osm_le_read16(b.data(), 20));
  EXPECT_EQ(1, osm_le_read16(b.data(), 22));
  EXPECT_EQ(8000u, Le32(b, 24));
  EXPECT_EQ(16000u, Le32(b, 28));
  EXPECT_EQ(2, osm_le_read16(b.data(), 32));
  EXPECT_EQ(16, osm_le_read16(b.data(), 34));
  EXPECT_EQ(0, memcmp(b.data() + 36, "data", 4));
  EXPECT_EQ(8000u, Le32(b, 40));
  EXPECT_EQ(0, memcmp(b.data() + 44, samples.data(), samples.size()));

  const std::string soxi = std::string(CIR_TEST_SOXI) + " ";
  EXPECT_EQ("8000\n", RunTool(soxi + "-r '" + path + "'"));
  EXPECT_EQ("1\n", RunTool(soxi + "-c '" + path + "'"));
  EXPECT_EQ("16\n", RunTool(soxi + "-b '" + path + "'"));
  EXPECT_EQ("0.500000\n", RunTool(soxi + "-D '" + path + "'"));
  EXPECT_EQ(samples, SoxSamples(path));
}

TEST_F(WavTest, WriterReleasedBeforeAnyFrameLeavesAnEmptyFile) {
  const std::string path = dir_.File("empty.wav");
  cir_wav_t* w = cir_fmt_wav_create(path.c_str(), CIR_WAV_MODE_WRITE);
  ASSERT_NE(nullptr, w);
  cir_fmt_wav_release(w);
  EXPECT_EQ(0, FileSize(path));
  EXPECT_TRUE(log_.HasPart("desc is not set"));
}

TEST_F(WavTest, NamesOtherThanWavAreRefused) {
  EXPECT_EQ(nullptr, cir_fmt_wav_create(dir_.File("noext").c_str(), CIR_WAV_MODE_WRITE));
  EXPECT_TRUE(log_.HasPart("invalid extension"));
  EXPECT_EQ(nullptr, cir_fmt_wav_create(dir_.File("a.raw").c_str(), CIR_WAV_MODE_WRITE));
  EXPECT_TRUE(log_.HasPart("is not .wav"));
  EXPECT_EQ(nullptr, cir_fmt_wav_create(nullptr, CIR_WAV_MODE_READ));
  EXPECT_TRUE(log_.HasPart("cannot open file. no file_path & fd"));
  // A dotted folder is not an extension; an upper-case extension is one.
  EXPECT_EQ(nullptr, cir_fmt_wav_create((dir_.path() + "/x.wav/none").c_str(), CIR_WAV_MODE_WRITE));
  cir_wav_t* w = cir_fmt_wav_create(dir_.File("UP.WAV").c_str(), CIR_WAV_MODE_WRITE);
  EXPECT_NE(nullptr, w);
  cir_fmt_wav_release(w);
  EXPECT_EQ(nullptr, cir_fmt_wav_create(dir_.File("missing.wav").c_str(), CIR_WAV_MODE_READ));
}

TEST_F(WavTest, ReaderStartsAtTheFirstSampleOfFfmpegAndHandMadeFiles) {
  // ffmpeg puts a LIST chunk between "fmt " and "data".
  const std::string ff = dir_.File("ff.wav");
  int rc = 0;
  RunTool(std::string(CIR_TEST_FFMPEG) + " -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.3 " +
          "-c:a pcm_s16le '" + ff + "'",
      &rc);
  ASSERT_EQ(0, rc);
  const std::vector<uint8_t> ffb = ReadAll(ff);
  ASSERT_GT(ffb.size(), 44u);
  EXPECT_EQ(0, memcmp(ffb.data() + 36, "LIST", 4));
  cir_audio_format_t fmt{};
  EXPECT_EQ(SoxSamples(ff), ReadSamples(ff, &fmt));
  EXPECT_EQ(16000u, fmt.sample_rate);
  EXPECT_EQ(1u, fmt.channels);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_SHORT), fmt.sample_type);

  const std::vector<uint8_t> samples = Pattern(3200, 7);
  struct Case {
    const char* name;
    uint32_t fmt_size;
    std::vector<uint8_t> extra;
  };
  std::vector<uint8_t> odd;  // a chunk of 3 bytes and its pad byte
  PutTag(&odd, "junk");
  PutLe32(&odd, 3);
  odd.insert(odd.end(), {1, 2, 3, 0});
  const Case cases[] = {{"fmt18.wav", 18, {}}, {"odd.wav", 16, odd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(c.name);
    WriteAll(path, HandWav(8000, 2, samples, c.fmt_size, c.extra));
    EXPECT_EQ(samples, SoxSamples(path));
    EXPECT_EQ(samples, ReadSamples(path));
  }
}

TEST_F(WavTest, ReaderRefusesOtherLayoutsWithTheirLines) {
  const std::string base = dir_.File("base.wav");
  WriteAll(base, HandWav(8000, 1, Pattern(800, 3), 16, {}));
  ASSERT_FALSE(Refused(base));

  std::vector<uint8_t> off = ReadAll(base);
  off[4] += 1;
  WriteAll(dir_.File("off.wav"), off);
  log_.Clear();
  EXPECT_TRUE(Refused(dir_.File("off.wav")));
  EXPECT_TRUE(log_.HasPart("wav audio chunk size invalid. file_sz=844, chunk_size=837"));
  EXPECT_TRUE(log_.HasPart("header is not valid"));
  EXPECT_TRUE(log_.HasPart("open failed"));

  struct Tool {
    const char* name;
    std::string cmd;
    const char* line;
  };
  const std::string sox = std::string(CIR_TEST_SOX) + " -n -r 8000 -c 1 ";
  const std::string ff = std::string(CIR_TEST_FFMPEG) +
                         " -v error -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=0.1 ";
  const Tool tools[] = {
      {"u8.wav", sox + "-b 8 -e unsigned-integer -t wavpcm", "bits_per_sample=8  bytes_per_sample=2  mismatch"},
      {"s24.wav", sox + "-b 24 -t wavpcm", "bits_per_sample=24  bytes_per_sample=2  mismatch"},
      {"ext.wav", ff + "-ac 4 -c:a pcm_s16le", "wav audio format is not supported (fmt=65534)"},
      {"ext24.wav", sox + "-b 24", "wav audio format is not supported (fmt=65534)"},
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string path = dir_.File(t.name);
    int rc = 0;
    if (t.cmd.rfind(CIR_TEST_SOX, 0) == 0)
      RunTool(t.cmd + " '" + path + "' synth 0.1 sine 300 2>&1", &rc);
    else
      RunTool(t.cmd + " '" + path + "' 2>&1", &rc);
    ASSERT_EQ(0, rc);
    log_.Clear();
    EXPECT_TRUE(Refused(path));
    EXPECT_TRUE(log_.HasPart(t.line));
  }

  // Short files and files without a data chunk.
  WriteAll(dir_.File("short.wav"), std::vector<uint8_t>(off.begin(), off.begin() + 20));
  log_.Clear();
  EXPECT_TRUE(Refused(dir_.File("short.wav")));
  EXPECT_TRUE(log_.HasPart("header does not exist"));
  std::vector<uint8_t> nodata = HandWav(8000, 1, {}, 16, {});
  nodata.resize(36);
  nodata[4] = 28;
  WriteAll(dir_.File("nodata.wav"), nodata);
  log_.Clear();
  EXPECT_TRUE(Refused(dir_.File("nodata.wav")));
  EXPECT_TRUE(log_.HasPart("chunk2 read failed"));
}

TEST_F(WavTest, ReadsAskForWholeFramesThenAShortCountThenZero) {
  const std::vector<uint8_t> samples = Pattern(3840 * 2 + 1000, 5);
  const std::string path = dir_.File("stereo.wav");
  WriteAll(path, HandWav(48000, 2, samples, 16, {}));
  cir_wav_t* w = cir_fmt_wav_create(path.c_str(), CIR_WAV_MODE_READ);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(samples.size(), cir_fmt_wav_get_data_size(w));
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 3840, "test");
  EXPECT_EQ(3840, cir_fmt_wav_read(w, f, 960));
  EXPECT_EQ(960u, f->desc.u.audio.format.samples_per_ch);
  EXPECT_EQ(2u, f->desc.u.audio.format.channels);
  EXPECT_EQ(48000u, f->desc.u.audio.format.sample_rate);
  EXPECT_TRUE(f->desc.format & CIR_FRAME_FMT_AUDIO);
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), samples.data(), 3840));
  EXPECT_EQ(3840, cir_fmt_wav_read(w, f, 960));
  EXPECT_EQ(1000, cir_fmt_wav_read(w, f, 960));
  EXPECT_EQ(1000u, cir_frame_get_payload_len(f));
  EXPECT_EQ(0, cir_fmt_wav_read(w, f, 960));
  EXPECT_EQ(0u, cir_frame_get_payload_len(f));
  // Seek back into the data; a read larger than the frame's room is refused.
  EXPECT_EQ(4, cir_fmt_wav_seek(w, 4));
  EXPECT_EQ(40, cir_fmt_wav_read(w, f, 10));
  EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), samples.data() + 4, 40));
  EXPECT_EQ(-1, cir_fmt_wav_read(w, f, 100000));
  Release(f);
  cir_fmt_wav_release(w);
}

}  // namespace
