#include "compat/win32/w32_mf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace w32;

TEST(W32Mf, AttributeStore) {
  ComPtr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.Put(), 0), S_OK);
  const GUID k1 = OwnGuid(9, 1), k2 = OwnGuid(9, 2), k3 = OwnGuid(9, 3), k4 = OwnGuid(9, 4), k5 = OwnGuid(9, 5);
  UINT32 u = 0;
  EXPECT_EQ(a->GetUINT32(k1, &u), MF_E_ATTRIBUTENOTFOUND);
  a->SetUINT32(k1, 5);
  a->SetUINT64(k2, PackUint32Pair(640, 480));
  a->SetGUID(k3, MFVideoFormat_NV12);
  a->SetString(k4, L"Intel name");
  const MFT_REGISTER_TYPE_INFO types[2] = {{MFMediaType_Video, MFVideoFormat_I420},
                                           {MFMediaType_Video, MFVideoFormat_NV12}};
  a->SetBlob(k5, reinterpret_cast<const UINT8*>(types), sizeof(types));
  EXPECT_EQ(a->GetUINT32(k1, &u), S_OK);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(a->GetUINT32(k2, &u), MF_E_INVALIDTYPE);
  UINT64 q = 0;
  EXPECT_EQ(a->GetUINT64(k2, &q), S_OK);
  EXPECT_EQ(HighHalf(q), 640u);
  EXPECT_EQ(LowHalf(q), 480u);
  MF_ATTRIBUTE_TYPE t;
  EXPECT_EQ(a->GetItemType(k5, &t), S_OK);
  EXPECT_EQ(t, MF_ATTRIBUTE_BLOB);
  LPWSTR s = nullptr;
  UINT32 len = 0;
  ASSERT_EQ(a->GetAllocatedString(k4, &s, &len), S_OK);
  EXPECT_EQ(std::wstring(s), L"Intel name");
  EXPECT_EQ(len, 10u);
  CoTaskMemFree(s);
  WCHAR small[4];
  EXPECT_EQ(a->GetString(k4, small, 4, &len), HresultFromWin32(ERROR_INSUFFICIENT_BUFFER));
  UINT8* blob = nullptr;
  ASSERT_EQ(a->GetAllocatedBlob(k5, &blob, &len), S_OK);
  EXPECT_EQ(len, sizeof(types));
  EXPECT_EQ(std::memcmp(blob, types, sizeof(types)), 0);
  CoTaskMemFree(blob);
  ComPtr<IMFAttributes> b;
  MFCreateAttributes(b.Put(), 0);
  EXPECT_EQ(a->CopyAllItems(b.Get()), S_OK);
  b->GetCount(&len);
  EXPECT_EQ(len, 5u);
  GUID g;
  EXPECT_EQ(b->GetGUID(k3, &g), S_OK);
  EXPECT_EQ(g, MFVideoFormat_NV12);
  a->DeleteItem(k1);
  a->GetCount(&len);
  EXPECT_EQ(len, 4u);
}

TEST(W32Mf, VideoFormatDescription) {
  ComPtr<IMFMediaType> t;
  ASSERT_EQ(MfCreateVideoType(MFVideoFormat_NV12, 1920, 1088, 30, 1, t.Put()), S_OK);
  void* rep = nullptr;
  ASSERT_EQ(t->GetRepresentation(FORMAT_MFVideoFormat, &rep), S_OK);
  auto* f = static_cast<MFVIDEOFORMAT*>(rep);
  EXPECT_EQ(f->videoInfo.dwWidth, 1920u);
  EXPECT_EQ(f->videoInfo.dwHeight, 1088u);
  EXPECT_EQ(f->videoInfo.GeometricAperture.Area.cx, 0);  // no aperture set
  EXPECT_EQ(f->guidFormat, MFVideoFormat_NV12);
  t->FreeRepresentation(FORMAT_MFVideoFormat, rep);
  MFVideoArea area{};
  area.Area = {1920, 1080};
  t->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
  ASSERT_EQ(t->GetRepresentation(FORMAT_MFVideoFormat, &rep), S_OK);
  f = static_cast<MFVIDEOFORMAT*>(rep);
  EXPECT_EQ(f->videoInfo.GeometricAperture.Area.cx, 1920);
  EXPECT_EQ(f->videoInfo.GeometricAperture.Area.cy, 1080);
  EXPECT_EQ(f->videoInfo.FramesPerSecond.Numerator, 30u);
  t->FreeRepresentation(FORMAT_MFVideoFormat, rep);
  EXPECT_EQ(t->GetRepresentation(OwnGuid(9, 9), &rep), MF_E_INVALIDREQUEST);
  GUID major;
  EXPECT_EQ(t->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);
  // A media type answers for the attribute interface too.
  ComPtr<IMFAttributes> attrs;
  EXPECT_EQ(t->QueryInterface(IMFAttributes::kIid, reinterpret_cast<void**>(attrs.Put())), S_OK);
}

TEST(W32Mf, BuffersAndSamples) {
  ComPtr<IMFMediaBuffer> b;
  ASSERT_EQ(MFCreateMemoryBuffer(100, b.Put()), S_OK);
  BYTE* p = nullptr;
  DWORD max = 0, cur = 1;
  ASSERT_EQ(b->Lock(&p, &max, &cur), S_OK);
  EXPECT_EQ(max, 100u);
  EXPECT_EQ(cur, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 7, 100);
  EXPECT_EQ(b->Unlock(), S_OK);
  EXPECT_EQ(b->Unlock(), MF_E_INVALIDREQUEST);
  EXPECT_EQ(b->SetCurrentLength(101), E_INVALIDARG);
  EXPECT_EQ(b->SetCurrentLength(60), S_OK);
  ComPtr<IMFSample> s;
  ASSERT_EQ(MFCreateSample(s.Put()), S_OK);
  LONGLONG time = 0;
  EXPECT_EQ(s->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
  s->SetSampleTime(1234);
  EXPECT_EQ(s->GetSampleTime(&time), S_OK);
  EXPECT_EQ(time, 1234);
  s->AddBuffer(b.Get());
  s->AddBuffer(b.Get());
  DWORD n = 0;
  s->GetBufferCount(&n);
  EXPECT_EQ(n, 2u);
  s->GetTotalLength(&n);
  EXPECT_EQ(n, 120u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(MfSampleBytes(s.Get(), &bytes), S_OK);
  EXPECT_EQ(bytes, std::vector<uint8_t>(120, 7));
  ComPtr<IMFMediaBuffer> got;
  EXPECT_EQ(s->GetBufferByIndex(2, got.Put()), E_INVALIDARG);
}

TEST(W32Mf, EventQueue) {
  MfEventQueue q;
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(q.GetEvent(MF_EVENT_FLAG_NO_WAIT, e.Put()), MF_E_NO_EVENTS_AVAILABLE);
  q.QueueEvent(METransformNeedInput, S_OK);
  q.QueueEvent(METransformHaveOutput, E_FAIL);
  MediaEventType type;
  HRESULT status;
  ASSERT_EQ(q.GetEvent(MF_EVENT_FLAG_NO_WAIT, e.Put()), S_OK);
  e->GetType(&type);
  EXPECT_EQ(type, METransformNeedInput);
  ASSERT_EQ(q.GetEvent(0, e.Put()), S_OK);
  e->GetType(&type);
  e->GetStatus(&status);
  EXPECT_EQ(type, METransformHaveOutput);
  EXPECT_EQ(status, E_FAIL);
  // A waiting caller wakes up for an event queued by another thread.
  std::thread t([&] { q.QueueEvent(METransformMarker, S_OK); });
  ASSERT_EQ(q.GetEvent(0, e.Put()), S_OK);
  t.join();
  q.Shutdown();
  EXPECT_EQ(q.GetEvent(0, e.Put()), MF_E_SHUTDOWN);
  EXPECT_EQ(q.QueueEvent(METransformMarker, S_OK), MF_E_SHUTDOWN);
}

int g_created = 0;
class Nothing final : public ComObject<IMFShutdown> {
 public:
  HRESULT Shutdown() override { return S_OK; }
  HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS*) override { return S_OK; }
};
HRESULT CreateNothing(REFIID riid, void** object) {
  ++g_created;
  auto* n = new Nothing();
  HRESULT hr = n->QueryInterface(riid, object);
  n->Release();
  return hr;
}

TEST(W32Mf, EnumerationByCategoryKindAndType) {
  const auto saved = MftRegistryList();
  MftRegistryClear();
  const MFT_REGISTER_TYPE_INFO h264 = {MFMediaType_Video, MFVideoFormat_H264};
  const MFT_REGISTER_TYPE_INFO i420 = {MFMediaType_Video, MFVideoFormat_I420};
  MftRegistryAdd({OwnGuid(9, 10), MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT, L"hw",
                  {i420}, {h264}, &CreateNothing});
  MftRegistryAdd({OwnGuid(9, 11), MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT, L"sw", {i420}, {h264},
                  &CreateNothing});
  MftRegistryAdd({OwnGuid(9, 12), MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT, L"dec", {h264}, {i420},
                  &CreateNothing});
  struct Case {
    GUID category;
    UINT32 flags;
    const MFT_REGISTER_TYPE_INFO* in;
    const MFT_REGISTER_TYPE_INFO* out;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {MFT_CATEGORY_VIDEO_ENCODER, 0xC6, nullptr, &h264, {L"hw"}},
      {MFT_CATEGORY_VIDEO_ENCODER, 0xC1, nullptr, &h264, {L"sw"}},
      {MFT_CATEGORY_VIDEO_ENCODER, 0x07, &i420, nullptr, {L"hw", L"sw"}},
      {MFT_CATEGORY_VIDEO_ENCODER, 0, nullptr, nullptr, {L"sw"}},  // no kind flag: synchronous
      {MFT_CATEGORY_VIDEO_ENCODER, 0xC6, &h264, nullptr, {}},
      {MFT_CATEGORY_VIDEO_DECODER, 0xC1, &h264, nullptr, {L"dec"}},
  };
  for (const Case& c : cases) {
    IMFActivate** a = nullptr;
    UINT32 n = 99;
    ASSERT_EQ(MFTEnumEx(c.category, c.flags, c.in, c.out, &a, &n), S_OK);
    ASSERT_EQ(n, c.names.size());
    if (n == 0) {
      EXPECT_EQ(a, nullptr);
    }
    for (UINT32 i = 0; i < n; ++i) {
      LPWSTR name;
      UINT32 len;
      ASSERT_EQ(a[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &len), S_OK);
      EXPECT_EQ(std::wstring(name), c.names[i]);
      CoTaskMemFree(name);
      a[i]->Release();
    }
    CoTaskMemFree(a);
  }
  // Activation creates once and hands out the same object.
  IMFActivate** a = nullptr;
  UINT32 n = 0;
  MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0xC1, nullptr, nullptr, &a, &n);
  ASSERT_EQ(n, 1u);
  g_created = 0;
  void *o1 = nullptr, *o2 = nullptr;
  EXPECT_EQ(a[0]->ActivateObject(IMFShutdown::kIid, &o1), S_OK);
  EXPECT_EQ(a[0]->ActivateObject(IMFShutdown::kIid, &o2), S_OK);
  EXPECT_EQ(o1, o2);
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(a[0]->ActivateObject(IMFTransform::kIid, &o2), E_NOINTERFACE);
  static_cast<IUnknown*>(o1)->Release();
  static_cast<IUnknown*>(o1)->Release();
  UINT8* blob;
  UINT32 size;
  ASSERT_EQ(a[0]->GetAllocatedBlob(MFT_OUTPUT_TYPES_Attributes, &blob, &size), S_OK);
  EXPECT_EQ(size, sizeof(MFT_REGISTER_TYPE_INFO));
  CoTaskMemFree(blob);
  a[0]->Release();
  CoTaskMemFree(a);

  MftRegistrySetEnumResult(E_OUTOFMEMORY);
  EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0xC1, nullptr, nullptr, &a, &n), E_OUTOFMEMORY);
  MftRegistrySetEnumResult(S_OK);
  EXPECT_TRUE(MftRegistryRemove(OwnGuid(9, 12)));
  EXPECT_FALSE(MftRegistryRemove(OwnGuid(9, 12)));
  MftRegistryClear();
  for (const auto& r : saved) MftRegistryAdd(r);
}

}  // namespace
