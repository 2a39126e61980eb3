#include "compat/win32/w32_h264_mft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

  // I420 output: the displayed area only; a new type announces again.
  ComPtr<IMFMediaType> i420;
  t->GetOutputAvailableType(0, 1, i420.Put());
  GUID sub;
  i420->GetGUID(MF_MT_SUBTYPE, &sub);
  EXPECT_EQ(sub, MFVideoFormat_I420);
  ASSERT_EQ(t->SetOutputType(0, i420.Get(), 0), S_OK);
  MfCreateSampleWithData(coded[0].data(), coded[0].size(), &s);  // an IDR frame again
  t->ProcessInput(0, s, 0);
  s->Release();
  EXPECT_EQ(t->ProcessOutput(0, 1, &b, &st), S_OK);  // the I420 type names the size already
}

}  // namespace
