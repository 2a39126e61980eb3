#include "codecs/rvk3_mf_util.h"

#include <gtest/gtest.h>

#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "codecs/tests/rvk3_mf_fakes.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using namespace rvk3test;

int g_startups = 0;
HRESULT CountingStartup(ULONG version, DWORD flags) {
  ++g_startups;
  return version == MF_VERSION && flags == MFSTARTUP_LITE ? S_OK : E_INVALIDARG;
}

TEST(Rvk3MfStartup, MissingEntryPointsGiveOneAndKeepWhatWasFound) {
  LogCapture cap;
  {
    // A module without MFStartup: both creation entry points stay set.
    ModuleScope m("nostartup.dll", {{"MFCreateMemoryBuffer", AsProc(&MFCreateMemoryBuffer)},
                                    {"MFCreateSample", AsProc(&MFCreateSample)}});
    HMODULE h = LoadLibraryA("nostartup.dll");
    ASSERT_NE(h, nullptr);
    rvk3_mf_proc_addr_t pa{};
    EXPECT_EQ(rvk3_mf_startup(h, &pa), 1);
    EXPECT_EQ(pa.mf_create_memory_buffer, &MFCreateMemoryBuffer);
    EXPECT_EQ(pa.mf_create_sample, &MFCreateSample);
    EXPECT_TRUE(cap.Has("RVK3_MF_UTIL", "Failed to get MFStartup proc address"));
    FreeLibrary(h);
  }
  {
    ModuleScope m("nobuffer.dll", {{"MFCreateSample", AsProc(&MFCreateSample)}});
    HMODULE h = LoadLibraryA("nobuffer.dll");
    rvk3_mf_proc_addr_t pa{};
    EXPECT_EQ(rvk3_mf_startup(h, &pa), 1);
    EXPECT_TRUE(cap.Has("RVK3_MF_UTIL", "Failed to get MFCreateMemoryBuffer proc address."));
    FreeLibrary(h);
  }
  {
    ModuleScope m("full.dll", {{"MFCreateMemoryBuffer", AsProc(&MFCreateMemoryBuffer)},
                               {"MFCreateSample", AsProc(&MFCreateSample)},
                               {"MFStartup", AsProc(&CountingStartup)}});
    HMODULE h = LoadLibraryA("full.dll");
    rvk3_mf_proc_addr_t pa{};
    g_startups = 0;
    EXPECT_EQ(rvk3_mf_startup(h, &pa), S_OK);
    EXPECT_EQ(g_startups, 1);
    FreeLibrary(h);
  }
}

TEST(Rvk3MfStartup, CodecSetUpGoesOnWithoutMfStartup) {
  LogCapture cap;
  RegistryScope reg;
  HMODULE real = LoadLibraryA("mfplat.dll");  // registers the transforms first
  FreeLibrary(real);
  ModuleScope m("mfplat.dll", {{"MFCreateMemoryBuffer", AsProc(&MFCreateMemoryBuffer)},
                               {"MFCreateSample", AsProc(&MFCreateSample)},
                               {"MFCreateMediaType", AsProc(&MFCreateMediaType)},
                               {"MFTEnumEx", AsProc(&MFTEnumEx)}});
  rvk_codec_ctx_t ctx{};
  EXPECT_EQ(rvk_codec_dec_init(&ctx, &rvk3_avc_dx_iface, nullptr, 0), VPX_CODEC_OK);
  EXPECT_TRUE(cap.Has("RVK3_MF_UTIL", "Failed to get MFStartup proc address"));
  EXPECT_EQ(rvk_codec_destroy(&ctx), VPX_CODEC_OK);
  EXPECT_EQ(ModuleRefCount("mfplat.dll"), 0u);  // releasing frees the module reference
}

TEST(Rvk3MfCodecApi, SetsOneVariantOfTypeUi4) {
  auto* t = new FakeTransform();
  EXPECT_EQ(rvk3_mf_set_codec_api_u32(t, &CODECAPI_AVLowLatencyMode, 0xFFFFFFFFu), S_OK);
  ASSERT_EQ(t->values.size(), 1u);
  EXPECT_EQ(t->values[0].first, CODECAPI_AVLowLatencyMode);
  EXPECT_EQ(t->values[0].second, 0xFFFFFFFFu);
  t->Release();
}

TEST(Rvk3MfEvents, DrainCountsInputRequestsAndOutputs) {
  LogCapture cap(5);
  auto* t = new FakeTransform();
  uint32_t need = 0, have = 0;
  EXPECT_EQ(rvk3_mf_transform_is_available(t, &need, &have), S_OK);  // empty queue
  EXPECT_EQ(need, 0u);
  EXPECT_EQ(have, 0u);
  t->events.QueueEvent(METransformHaveOutput, S_OK);
  t->events.QueueEvent(METransformNeedInput, S_OK);
  t->events.QueueEvent(METransformMarker, S_OK);
  t->events.QueueEvent(METransformHaveOutput, S_OK);
  EXPECT_EQ(rvk3_mf_transform_is_available(t, &need, &have), S_OK);
  EXPECT_EQ(have, 2u);
  EXPECT_EQ(need, 1u);
  int unhandled = 0;
  for (const auto& l : cap.Lines()) unhandled += l.text == "Unhandled event 604" && l.level == 5;
  EXPECT_EQ(unhandled, 1);
  EXPECT_EQ(t->events.Size(), 0u);
  t->events.Shutdown();
  EXPECT_EQ(rvk3_mf_transform_is_available(t, &need, &have), MF_E_SHUTDOWN);
  t->Release();
}

class Rvk3MfOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    pa_.mf_create_memory_buffer = &MFCreateMemoryBuffer;
    pa_.mf_create_sample = &MFCreateSample;
    t_ = new FakeTransform();
  }
  void TearDown() override { t_->Release(); }
  LogCapture cap_;
  rvk3_mf_proc_addr_t pa_{};
  FakeTransform* t_ = nullptr;
};

TEST_F(Rvk3MfOutput, CallerSuppliesTheSampleUnlessTheStreamProvidesIt) {
  t_->outputs.push_back({S_OK, {1, 2, 3}, 7});
  IMFSample* s = nullptr;
  EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, nullptr), S_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(t_->created_samples_seen, 1);
  std::vector<uint8_t> bytes;
  MfSampleBytes(s, &bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  s->Release();

  for (DWORD flags : {MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES}) {
    t_->stream_flags = flags;
    t_->outputs.push_back({S_OK, {9}, 1});
    pa_.mf_create_memory_buffer = nullptr;  // never needed
    EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, nullptr), S_OK);
    ASSERT_NE(s, nullptr);
    s->Release();
  }
  EXPECT_EQ(t_->created_samples_seen, 1);
  EXPECT_EQ(t_->provided, 2);
}

TEST_F(Rvk3MfOutput, MissingEntryPointsGiveOneWithoutSample) {
  IMFSample* s = reinterpret_cast<IMFSample*>(1);
  pa_.mf_create_memory_buffer = nullptr;
  EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, nullptr), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(cap_.Has("RVK3_MF_UTIL", "proc_addr->mf_create_memory_buffer is NULL."));
  pa_.mf_create_memory_buffer = &MFCreateMemoryBuffer;
  pa_.mf_create_sample = nullptr;
  EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, nullptr), 1);
  EXPECT_TRUE(cap_.Has("RVK3_MF_UTIL", "proc_addr->mf_create_sample is NULL."));
}

TEST_F(Rvk3MfOutput, FormatChangeSetsTheNewTypeAndHandsItOutOnlyWhenAsked) {
  t_->next_type_->SetUINT64(MF_MT_FRAME_SIZE, PackUint32Pair(320, 240));
  for (bool ask : {false, true}) {
    t_->outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, 0});
    IMFSample* s = nullptr;
    IMFMediaType* type = nullptr;
    EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, ask ? &type : nullptr),
              MF_E_TRANSFORM_STREAM_CHANGE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(t_->output_type.Get(), t_->next_type_.Get());
    EXPECT_TRUE(cap_.Has("RVK3_MF_UTIL", "Output format changed."));
    if (ask) {
      EXPECT_EQ(type, t_->next_type_.Get());
      type->Release();
    } else {
      EXPECT_EQ(type, nullptr);
    }
  }
}

TEST_F(Rvk3MfOutput, NeedMoreInputIsLoggedWithItsCode) {
  IMFSample* s = nullptr;
  EXPECT_EQ(rvk3_mf_transform_get_output_sample(&pa_, t_, 0, &s, nullptr), MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(cap_.Has("RVK3_MF_UTIL",
                       "Failed to process output. [hr:0xC00D6D72] The transform needs more input before it can "
                       "produce output."));
}

TEST(Rvk3MfMessages, ResultCodeFormAndErrorRecord) {
  LogCapture cap;
  rvk3_mf_error_t err{};
  rvk3_mf_fail(&err, "TAGX", "func", 1, 17, "Failed to create MFMediaBuffer", E_OUTOFMEMORY);
  EXPECT_TRUE(cap.Has("TAGX",
                      "Failed to create MFMediaBuffer. [hr:0x8007000E] There is not enough memory to complete the "
                      "operation."));
  rvk3_mf_log_hr("TAGX", "func", 1, "Odd.", static_cast<HRESULT>(0x80041234));
  EXPECT_TRUE(cap.Has("TAGX", "Odd. [hr:0x80041234] IDispatch error #4148"));
  rvk3_mf_log_hr("TAGX", "func", 1, "Odd.", static_cast<HRESULT>(0x87654321));
  EXPECT_TRUE(cap.Has("TAGX", "Odd. [hr:0x87654321] Unknown error 0x87654321"));

  char buf[32];
  int64_t code = 0;
  rvk3_mf_get_last_error(&err, buf, sizeof(buf), &code);
  EXPECT_STREQ(buf, "TAGX:17");
  EXPECT_EQ(code, static_cast<int64_t>(static_cast<int32_t>(0x8007000E)));  // widened with its sign
  EXPECT_LT(code, 0);
  char small[4];
  rvk3_mf_get_last_error(&err, small, sizeof(small), &code);
  EXPECT_STREQ(small, "TAG");
  rvk3_mf_get_last_error(&err, nullptr, 0, &code);  // nothing copied, no fault
}

TEST(Rvk3MfCom, SetUpInitialisesAndUndoesOnlyOnSuccess) {
  LogCapture cap;
  ASSERT_EQ(CoInitializeCount(), 0u);
  {
    rvk3_mf_com_scope com("TAGC", "probe");
    EXPECT_EQ(CoInitializeCount(), 1u);
  }
  EXPECT_EQ(CoInitializeCount(), 0u);
  EXPECT_TRUE(cap.Has("TAGC", "Success to CoInitializeEx."));

  // Already initialised (same model): S_FALSE, neither logged nor undone,
  // so the thread's count stays one higher.
  cap.Clear();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  avc_codec_rvk3_dx_support();
  EXPECT_EQ(CoInitializeCount(), 2u);
  EXPECT_FALSE(cap.HasPart("Success to CoInitializeEx."));
  CoUninitialize();
  CoUninitialize();

  // Another apartment model: RPC_E_CHANGED_MODE, left alone.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  avc_codec_rvk3_cx_support();
  EXPECT_EQ(CoInitializeCount(), 1u);
  EXPECT_FALSE(cap.HasPart("Success to CoInitializeEx."));
  CoUninitialize();
  EXPECT_EQ(CoInitializeCount(), 0u);
}

}  // namespace
