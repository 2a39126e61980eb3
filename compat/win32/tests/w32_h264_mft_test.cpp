#include "compat/win32/w32_h264_mft.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "w32_test_support.h"

namespace {

using namespace w32;
using Bytes = std::vector<uint8_t>;

constexpr UINT32 kW = 176, kH = 144;

Bytes Picture(unsigned f) {
  Bytes v(kW * kH * 3 / 2);
  for (unsigned r = 0; r < kH; ++r)
    for (unsigned c = 0; c < kW; ++c) v[r * kW + c] = static_cast<uint8_t>((c * 2 + 5 * f) ^ (r * 3 + f));
  for (size_t i = kW * kH; i < v.size(); ++i) v[i] = static_cast<uint8_t>(100 + (i % 40));
  return v;
}

HRESULT SetU32(ICodecAPI* api, const GUID& key, UINT32 value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return api->SetValue(&key, &v);
}

// Counts the events waiting on the generator.
void Drain(IMFMediaEventGenerator* g, int* need, int* have) {
  *need = *have = 0;
  ComPtr<IMFMediaEvent> e;
  while (g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.Put()) == S_OK) {
    MediaEventType t;
    e->GetType(&t);
    *need += t == METransformNeedInput;
    *have += t == METransformHaveOutput;
  }
}

struct Encoder {
  ComPtr<IMFTransform> t;
  ComPtr<IMFMediaEventGenerator> gen;
  ComPtr<ICodecAPI> api;

  void Open(UINT32 bitrate) {
    ASSERT_EQ(CreateH264EncoderTransform(IMFTransform::kIid, reinterpret_cast<void**>(t.Put())), S_OK);
    ComPtr<IMFMediaType> out;
    MfCreateVideoType(MFVideoFormat_H264, kW, kH, 20, 1, out.Put());
    out->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
    out->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    // Locked until the caller unlocks it.
    EXPECT_EQ(t->SetOutputType(0, out.Get(), 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    ComPtr<IMFAttributes> a;
    t->GetAttributes(a.Put());
    UINT32 async = 0;
    a->GetUINT32(MF_TRANSFORM_ASYNC, &async);
    EXPECT_EQ(async, 1u);
    a->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    ComPtr<IMFMediaType> in;
    EXPECT_EQ(t->GetInputAvailableType(0, 0, in.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(t->SetOutputType(0, out.Get(), 0), S_OK);
    ASSERT_EQ(t->GetInputAvailableType(0, 0, in.Put()), S_OK);
    GUID sub;
    in->GetGUID(MF_MT_SUBTYPE, &sub);
    EXPECT_EQ(sub, MFVideoFormat_I420);
    EXPECT_EQ(t->GetInputAvailableType(0, 2, in.Put()), MF_E_NO_MORE_TYPES);
    ComPtr<IMFMediaType> odd;
    MfCreateVideoType(MFVideoFormat_I420, kW * 2, kH, 20, 1, odd.Put());
    EXPECT_EQ(t->SetInputType(0, odd.Get(), 0), MF_E_INVALIDMEDIATYPE);
    t->GetInputAvailableType(0, 0, in.Put());
    ASSERT_EQ(t->SetInputType(0, in.Get(), 0), S_OK);
    t->QueryInterface(IMFMediaEventGenerator::kIid, reinterpret_cast<void**>(gen.Put()));
    t->QueryInterface(ICodecAPI::kIid, reinterpret_cast<void**>(api.Put()));
    EXPECT_EQ(SetU32(api.Get(), CODECAPI_AVEncMPVDefaultBPictureCount, 2), E_INVALIDARG);  // no B pictures
    EXPECT_EQ(SetU32(api.Get(), OwnGuid(9, 1), 1), E_NOTIMPL);
  }
  // Feeds `frames` pictures; returns the coded bytes.
  size_t Run(unsigned frames, int* keys) {
    size_t bytes = 0;
    *keys = 0;
    t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    {
      // No input before the transform asks for it.
      const Bytes pic = Picture(0);
      IMFSample* s;
      MfCreateSampleWithData(pic.data(), pic.size(), &s);
      EXPECT_EQ(t->ProcessInput(0, s, 0), MF_E_NOTACCEPTING);
      s->Release();
    }
    t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    for (unsigned f = 0; f < frames; ++f) {
      int need, have;
      Drain(gen.Get(), &need, &have);
      EXPECT_EQ(need, 1);  // asked again after every frame
      EXPECT_EQ(have, f == 0 ? 0 : 1);
      if (have) {
        MFT_OUTPUT_DATA_BUFFER b{};
        DWORD st;
        EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), S_OK);
        UINT32 clean = 0;
        b.pSample->GetUINT32(MFSampleExtension_CleanPoint, &clean);
        *keys += clean;
        DWORD len;
        b.pSample->GetTotalLength(&len);
        bytes += len;
        b.pSample->Release();
      }
      const Bytes pic = Picture(f);
      IMFSample* s;
      MfCreateSampleWithData(pic.data(), pic.size(), &s);
      s->SetSampleTime(f * 500000);
      EXPECT_EQ(t->ProcessInput(0, s, 0), S_OK);
      s->Release();
    }
    return bytes;
  }
};

TEST(W32H264Mft, EncoderEventsAndBitrate) {
  Encoder low, high;
  low.Open(64000);
  high.Open(2000000);
  int keys = 0;
  const size_t small = low.Run(40, &keys);
  EXPECT_EQ(keys, 1);
  const size_t large = high.Run(40, &keys);
  EXPECT_GT(large, 3 * small);  // the bit rate steers the coded size
  // Quality mode forces nothing by itself; a forced key frame does.
  EXPECT_EQ(SetU32(high.api.Get(), CODECAPI_AVEncVideoForceKeyFrame, 1), S_OK);
  MFT_OUTPUT_DATA_BUFFER b{};
  DWORD st;
  EXPECT_EQ(high.t->ProcessOutput(0, 1, &b, &st), S_OK);  // the last frame of Run
  b.pSample->Release();
  b.pSample = nullptr;
  EXPECT_EQ(high.t->ProcessOutput(0, 1, &b, &st), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ComPtr<IMFShutdown> shut;
  high.t->QueryInterface(IMFShutdown::kIid, reinterpret_cast<void**>(shut.Put()));
  MFSHUTDOWN_STATUS status;
  EXPECT_EQ(shut->GetShutdownStatus(&status), MF_E_INVALIDREQUEST);
  EXPECT_EQ(shut->Shutdown(), S_OK);
  EXPECT_EQ(shut->GetShutdownStatus(&status), S_OK);
  EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);
  EXPECT_EQ(high.t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), MF_E_SHUTDOWN);
}

TEST(W32H264Mft, DecoderAnnouncesFormatsAndPadsNv12) {
  // Coded 176x144 by our encoder, then decoded: NV12 without padding here.
  Encoder enc;
  enc.Open(500000);
  std::vector<Bytes> coded;
  enc.t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  for (unsigned f = 0; f < 3; ++f) {
    int need, have;
    Drain(enc.gen.Get(), &need, &have);
    const Bytes pic = Picture(f);
    IMFSample* s;
    MfCreateSampleWithData(pic.data(), pic.size(), &s);
    enc.t->ProcessInput(0, s, 0);
    s->Release();
    MFT_OUTPUT_DATA_BUFFER b{};
    DWORD st;
    ASSERT_EQ(enc.t->ProcessOutput(0, 1, &b, &st), S_OK);
    coded.emplace_back();
    MfSampleBytes(b.pSample, &coded.back());
    b.pSample->Release();
  }

  ComPtr<IMFTransform> t;
  ASSERT_EQ(CreateH264DecoderTransform(IMFTransform::kIid, reinterpret_cast<void**>(t.Put())), S_OK);
  DWORD in_id, out_id;
  EXPECT_EQ(t->GetStreamIDs(1, &in_id, 1, &out_id), E_NOTIMPL);
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(t->GetOutputAvailableType(0, 0, type.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  t->GetInputAvailableType(0, 0, type.Put());
  ASSERT_EQ(t->SetInputType(0, type.Get(), 0), S_OK);
  t->GetOutputAvailableType(0, 0, type.Put());
  ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
  MFT_OUTPUT_DATA_BUFFER b{};
  DWORD st;
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), MF_E_TRANSFORM_NEED_MORE_INPUT);

  IMFSample* s;
  MfCreateSampleWithData(coded[0].data(), coded[0].size(), &s);
  ASSERT_EQ(t->ProcessInput(0, s, 0), S_OK);
  s->Release();
  // The first picture announces its format.
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), MF_E_TRANSFORM_STREAM_CHANGE);
  EXPECT_EQ(b.dwStatus, MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE);
  ASSERT_EQ(t->GetOutputAvailableType(0, 0, type.Put()), S_OK);
  UINT64 size = 0;
  type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  EXPECT_EQ(size, PackUint32Pair(176, 144));
  ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
  MFT_OUTPUT_STREAM_INFO info;
  t->GetOutputStreamInfo(0, &info);
  EXPECT_EQ(info.cbSize, 176u * 144 * 3 / 2);
  EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
  // A buffer too small is refused; the picture stays.
  ComPtr<IMFMediaBuffer> buf;
  ComPtr<IMFSample> out;
  MFCreateSample(out.Put());
  MFCreateMemoryBuffer(100, buf.Put());
  out->AddBuffer(buf.Get());
  b = {};
  b.pSample = out.Get();
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), MF_E_BUFFERTOOSMALL);
  out->RemoveAllBuffers();
  MFCreateMemoryBuffer(info.cbSize, buf.Put());
  out->AddBuffer(buf.Get());
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), S_OK);
  DWORD len;
  buf->GetCurrentLength(&len);
  EXPECT_EQ(len, info.cbSize);
  // Flush drops what the decoder holds.
  MfCreateSampleWithData(coded[1].data(), coded[1].size(), &s);
  t->ProcessInput(0, s, 0);
  s->Release();
  t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), MF_E_TRANSFORM_NEED_MORE_INPUT);

  // I420 output: the block the decoder wrote (wider and taller than the
  // picture, the aperture naming the picture); a new type announces again.
  ComPtr<IMFMediaType> i420;
  t->GetOutputAvailableType(0, 1, i420.Put());
  GUID sub;
  i420->GetGUID(MF_MT_SUBTYPE, &sub);
  EXPECT_EQ(sub, MFVideoFormat_I420);
  i420->GetUINT64(MF_MT_FRAME_SIZE, &size);
  EXPECT_GE(HighHalf(size), 176u);
  EXPECT_GE(LowHalf(size), 144u);
  ASSERT_EQ(t->SetOutputType(0, i420.Get(), 0), S_OK);
  t->GetOutputStreamInfo(0, &info);
  EXPECT_EQ(info.cbSize, HighHalf(size) * LowHalf(size) * 3 / 2);
  MfCreateSampleWithData(coded[0].data(), coded[0].size(), &s);  // an IDR frame again
  t->ProcessInput(0, s, 0);
  s->Release();
  out->RemoveAllBuffers();
  MFCreateMemoryBuffer(info.cbSize, buf.Put());
  out->AddBuffer(buf.Get());
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), S_OK);  // the I420 type names the size already
}

// ---- decoded pictures against ffmpeg's ----

struct Geometry {
  UINT32 w = 0, h = 0;  // stored size (the pitch is the width)
  MFVideoArea area{};   // displayed area
};

Geometry GeometryOf(IMFMediaType* type) {
  Geometry g;
  UINT64 size = 0;
  type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  g.w = HighHalf(size);
  g.h = LowHalf(size);
  UINT32 written = 0;
  type->GetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<UINT8*>(&g.area), sizeof(g.area), &written);
  EXPECT_EQ(written, sizeof(g.area));
  return g;
}

// The displayed area of a stored picture as packed I420.
Bytes Displayed(const BYTE* p, const Geometry& g, bool nv12) {
  const size_t x = static_cast<size_t>(g.area.OffsetX.value), y = static_cast<size_t>(g.area.OffsetY.value);
  const size_t cx = static_cast<size_t>(g.area.Area.cx), cy = static_cast<size_t>(g.area.Area.cy);
  Bytes out;
  for (size_t r = 0; r < cy; ++r) out.insert(out.end(), p + (y + r) * g.w + x, p + (y + r) * g.w + x + cx);
  const BYTE* c = p + static_cast<size_t>(g.w) * g.h;
  const size_t cw = g.w / 2;
  for (int plane = 0; plane < 2; ++plane)
    for (size_t r = 0; r < (cy + 1) / 2; ++r)
      for (size_t i = 0; i < (cx + 1) / 2; ++i)
        out.push_back(nv12 ? c[(y / 2 + r) * g.w + (x / 2 + i) * 2 + plane]
                           : c[plane * cw * (g.h / 2) + (y / 2 + r) * cw + x / 2 + i]);
  return out;
}

// Access units of an Annex-B stream that marks each with a delimiter.
std::vector<Bytes> AccessUnits(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 9) starts.push_back(i);
  starts.push_back(s.size());
  std::vector<Bytes> units;
  for (size_t k = 0; k + 1 < starts.size(); ++k)
    units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(starts[k + 1]));
  return units;
}

// Each way out of the decoder gives ffmpeg's pictures, with the displayed
// area at any crop origin: samples of the transform's own (I420 refers to
// the decoded frame itself), or samples of the caller's. The transform's
// samples are all held while decoding goes on (twice through the stream,
// with a flush between, so that the decoder reuses its blocks) and read only
// after the transform is gone, on another thread; the sanitizers see any
// picture used after free or never freed, the comparison any overwritten.
TEST(W32H264Mft, DecodedPicturesMatchFfmpegAndOutliveTheDecoder) {
  if (w32test::Run("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    const char* name;
    const char* size;
    const char* crop;
    bool nv12;
    bool own_samples;  // the caller's samples
  } const cases[] = {
      {"I420, transform's samples, bottom rows cropped", "176x120", "", false, false},
      {"I420, transform's samples, crop origin 16,8", "192x128", ":crop_left=16:crop_top=8:crop_right=0:crop_bottom=0",
       false, false},
      {"I420, caller's samples, crop origin 16,8", "192x128", ":crop_left=16:crop_top=8:crop_right=0:crop_bottom=0",
       false, true},
      {"NV12, transform's samples", "176x120", "", true, false},
  };
  constexpr int kFrames = 12;
  w32test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / "in.h264", ref = dir / "ref.yuv";
    ASSERT_EQ(w32test::Run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size + " -frames:v " +
                           std::to_string(kFrames) +
                           " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -bsf:v h264_metadata=aud=insert" +
                           c.crop + " -f h264 '" + in + "' 2>&1"),
              0);
    // Exact crops in ffmpeg's pictures too.
    ASSERT_EQ(w32test::Run("ffmpeg -v error -y -flags unaligned -i '" + in + "' -f rawvideo -pix_fmt yuv420p '" +
                           ref + "' 2>&1"),
              0);
    const std::string expected = w32test::ReadFile(ref);
    const std::vector<Bytes> units = AccessUnits(w32test::ReadFile(in));
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(expected.size() % kFrames, 0u);
    const size_t picture = expected.size() / kFrames;

    ComPtr<IMFTransform> t;
    ASSERT_EQ(CreateH264DecoderTransform(IMFTransform::kIid, reinterpret_cast<void**>(t.Put())), S_OK);
    ComPtr<IMFMediaType> type;
    t->GetInputAvailableType(0, 0, type.Put());
    ASSERT_EQ(t->SetInputType(0, type.Get(), 0), S_OK);
    t->GetOutputAvailableType(0, c.nv12 ? 0 : 1, type.Put());
    ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    t->GetOutputStreamInfo(0, &info);
    EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES, 0u);

    Geometry g;
    std::vector<ComPtr<IMFSample>> held;
    std::vector<Bytes> got;  // read at once from the caller's samples
    for (int pass = 0; pass < 2; ++pass) {
      for (const Bytes& u : units) {
        IMFSample* s;
        MfCreateSampleWithData(u.data(), u.size(), &s);
        ASSERT_EQ(t->ProcessInput(0, s, 0), S_OK);
        s->Release();
        for (;;) {
          MFT_OUTPUT_DATA_BUFFER b{};
          DWORD st = 0;
          ComPtr<IMFSample> mine;
          if (c.own_samples) {
            t->GetOutputStreamInfo(0, &info);
            ComPtr<IMFMediaBuffer> buf;
            MFCreateSample(mine.Put());
            MFCreateMemoryBuffer(info.cbSize, buf.Put());
            mine->AddBuffer(buf.Get());
            b.pSample = mine.Get();
          }
          const HRESULT hr = t->ProcessOutput(0, 1, &b, &st);
          if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) break;
          if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            ASSERT_EQ(t->GetOutputAvailableType(0, 0, type.Put()), S_OK);
            ASSERT_EQ(t->SetOutputType(0, type.Get(), 0), S_OK);
            g = GeometryOf(type.Get());
            continue;
          }
          ASSERT_EQ(hr, S_OK);
          if (c.own_samples) {
            ASSERT_EQ(b.pSample, mine.Get());
            Bytes bytes;
            MfSampleBytes(mine.Get(), &bytes);
            ASSERT_EQ(bytes.size(), static_cast<size_t>(g.w) * g.h * 3 / 2);
            got.push_back(Displayed(bytes.data(), g, c.nv12));
          } else {
            ASSERT_NE(b.pSample, nullptr);
            held.push_back(ComPtr<IMFSample>::Adopt(b.pSample));
          }
        }
      }
      t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    }
    t.Reset();  // the transform goes first

    // Read and let go on another thread, as a renderer would.
    std::thread reader([&] {
      for (const ComPtr<IMFSample>& s : held) {
        ComPtr<IMFMediaBuffer> buf;
        ASSERT_EQ(s->GetBufferByIndex(0, buf.Put()), S_OK);
        BYTE* p = nullptr;
        DWORD len = 0;
        ASSERT_EQ(buf->Lock(&p, nullptr, &len), S_OK);
        EXPECT_EQ(len, static_cast<DWORD>(g.w) * g.h * 3 / 2);
        got.push_back(Displayed(p, g, c.nv12));
        buf->Unlock();
      }
      held.clear();
    });
    reader.join();
    ASSERT_EQ(got.size(), 2u * kFrames);
    EXPECT_EQ(g.area.Area.cx, 176);
    EXPECT_EQ(g.area.Area.cy, 120);
    for (size_t i = 0; i < got.size(); ++i) {
      const size_t f = i % kFrames;
      EXPECT_TRUE(got[i].size() == picture &&
                  std::memcmp(got[i].data(), expected.data() + f * picture, picture) == 0)
          << "picture " << i;
    }
  }
}

}  // namespace

namespace {

// How many transforms of a category MFTEnumEx finds with the flags the H.264
// codecs enumerate with.
UINT32 Enumerated(const GUID& category, UINT32 flags) {
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  EXPECT_EQ(MFTEnumEx(category, flags, nullptr, nullptr, &activates, &count), S_OK);
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
  return count;
}

}  // namespace

// The decoder is always registered as a software transform; the encoder only
// with the setting, and then as a hardware encoder.
TEST(W32H264Mft, HardwareSettingRegistersTheEncoder) {
  struct Case {
    const char* value;  // null: the variable is not set
    bool hardware;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"true", false}, {"10", false}, {"1", true}};
  const char* before = std::getenv(kH264HardwareVariable);
  const std::string saved = before ? before : "";
  const std::vector<MftRegistration> registry = MftRegistryList();
  constexpr UINT32 kEncoderFlags = MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE;
  constexpr UINT32 kDecoderFlags = MFT_ENUM_FLAG_SYNCMFT;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv(kH264HardwareVariable, c.value, 1);
    else
      unsetenv(kH264HardwareVariable);
    MftRegistryClear();
    const H264TransformSetting setting = H264TransformDefaults();
    EXPECT_EQ(setting.hardware, c.hardware);
    H264TransformsRegister(setting);
    EXPECT_EQ(Enumerated(MFT_CATEGORY_VIDEO_ENCODER, kEncoderFlags), c.hardware ? 1u : 0u);
    // Not found as software either: without the setting there is no encoder.
    EXPECT_EQ(Enumerated(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT), 0u);
    EXPECT_EQ(Enumerated(MFT_CATEGORY_VIDEO_DECODER, kDecoderFlags), 1u);
    EXPECT_EQ(Enumerated(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_HARDWARE), 0u);
    // Registering again replaces.
    H264TransformsRegister(setting);
    EXPECT_EQ(MftRegistryList().size(), c.hardware ? 2u : 1u);
  }
  // Turning the setting off removes the encoder and keeps the decoder.
  H264TransformSetting off = H264TransformDefaults();
  off.hardware = false;
  H264TransformsRegister(off);
  ASSERT_EQ(MftRegistryList().size(), 1u);
  EXPECT_EQ(MftRegistryList()[0].clsid, CLSID_H264DecoderMft);
  if (before)
    setenv(kH264HardwareVariable, saved.c_str(), 1);
  else
    unsetenv(kH264HardwareVariable);
  MftRegistryClear();
  for (const MftRegistration& r : registry) MftRegistryAdd(r);
}
