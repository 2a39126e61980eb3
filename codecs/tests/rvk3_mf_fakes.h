// Test doubles of the Media Foundation objects the H.264 codecs drive: a
// transform whose outputs and events a test scripts, an event generator, and
// helpers that register them (and modules) for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "compat/win32/w32_d3d9.h"
#include "compat/win32/w32_h264_mft.h"
#include "compat/win32/w32_loader.h"
#include "compat/win32/w32_mf.h"

namespace rvk3test {

using namespace w32;

// One scripted answer of ProcessOutput.
struct FakeOutput {
  HRESULT hr = S_OK;
  std::vector<uint8_t> data;  // written into the sample (provided or supplied)
  LONGLONG time = 0;
  bool has_time = true;
};

// A transform with one input and one output stream whose behaviour tests set.
class FakeTransform final : public ComObject<IMFTransform, IMFMediaEventGenerator, IMFShutdown, ICodecAPI> {
 public:
  FakeTransform() {
    MFCreateAttributes(attributes_.Put(), 1);
    MfCreateVideoType(MFVideoFormat_NV12, 0, 0, 0, 0, next_type_.Put());
  }

  // Script.
  DWORD stream_flags = 0;  // MFT_OUTPUT_STREAM_* of the output stream
  DWORD cb_size = 64;
  std::deque<FakeOutput> outputs;
  std::vector<GUID> input_subtypes{MFVideoFormat_H264, MFVideoFormat_I420, MFVideoFormat_NV12};
  std::vector<GUID> output_subtypes{MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_H264};
  ComPtr<IMFMediaType> next_type_;  // offered as available output type 0 after a stream change
  MfEventQueue events;

  // Record.
  int created_samples_seen = 0;  // ProcessOutput calls that got a caller's sample
  int provided = 0;              // samples this transform handed out
  std::vector<std::vector<uint8_t>> inputs;
  ComPtr<IMFMediaType> output_type;
  std::vector<std::pair<GUID, UINT32>> values;

  HRESULT GetStreamCount(DWORD* i, DWORD* o) override {
    *i = *o = 1;
    return S_OK;
  }
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO* info) override {
    std::memset(info, 0, sizeof(*info));
    return S_OK;
  }
  HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    info->dwFlags = stream_flags;
    info->cbSize = cb_size;
    info->cbAlignment = 0;
    return S_OK;
  }
  HRESULT GetAttributes(IMFAttributes** a) override {
    *a = ComPtr<IMFAttributes>::Share(attributes_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetInputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    if (index >= input_subtypes.size()) return MF_E_NO_MORE_TYPES;
    return MfCreateVideoType(input_subtypes[index], 0, 0, 0, 0, type);
  }
  HRESULT GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    if (changed_ && index == 0) {
      *type = ComPtr<IMFMediaType>::Share(next_type_.Get()).Detach();
      return S_OK;
    }
    if (index >= output_subtypes.size()) return MF_E_NO_MORE_TYPES;
    return MfCreateVideoType(output_subtypes[index], 0, 0, 0, 0, type);
  }
  HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override { return S_OK; }
  HRESULT SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    output_type = ComPtr<IMFMediaType>::Share(type);
    return S_OK;
  }
  HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return MF_E_TRANSFORM_TYPE_NOT_SET; }
  HRESULT GetOutputCurrentType(DWORD, IMFMediaType** type) override {
    if (!output_type) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = ComPtr<IMFMediaType>::Share(output_type.Get()).Detach();
    return S_OK;
  }
  HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
  HRESULT ProcessInput(DWORD, IMFSample* sample, DWORD) override {
    std::vector<uint8_t> bytes;
    MfSampleBytes(sample, &bytes);
    inputs.push_back(bytes);
    return S_OK;
  }
  HRESULT GetInputStatus(DWORD, DWORD* flags) override {
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* b, DWORD* status) override {
    *status = 0;
    if (b->pSample) ++created_samples_seen;
    if (outputs.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    FakeOutput o = outputs.front();
    outputs.pop_front();
    if (o.hr == MF_E_TRANSFORM_STREAM_CHANGE) changed_ = true;
    if (FAILED(o.hr)) return o.hr;
    IMFSample* s = b->pSample;
    if (!s) {
      MfCreateSampleWithData(o.data.data(), o.data.size(), &s);
      b->pSample = s;
      ++provided;
    } else {
      ComPtr<IMFMediaBuffer> buf;
      s->GetBufferByIndex(0, buf.Put());
      BYTE* p = nullptr;
      DWORD max = 0;
      buf->Lock(&p, &max, nullptr);
      size_t n = o.data.size() < max ? o.data.size() : max;
      if (n) std::memcpy(p, o.data.data(), n);
      buf->Unlock();
      buf->SetCurrentLength(static_cast<DWORD>(n));
    }
    if (o.has_time) s->SetSampleTime(o.time);
    return S_OK;
  }
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** e) override { return events.GetEvent(flags, e); }
  HRESULT QueueEvent(MediaEventType type, HRESULT status) override { return events.QueueEvent(type, status); }
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return events.BeginGetEvent(callback, state);
  }
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return MfEventQueue::EndGetEvent(result, event);
  }
  HRESULT Shutdown() override {
    shut_ = true;
    return S_OK;
  }
  HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* s) override {
    if (!shut_) return MF_E_INVALIDREQUEST;
    *s = MFSHUTDOWN_COMPLETED;
    return S_OK;
  }
  HRESULT IsSupported(const GUID*) override { return S_OK; }
  HRESULT GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT SetValue(const GUID* api, VARIANT* v) override {
    values.push_back({*api, v->ulVal});
    return S_OK;
  }

 private:
  ComPtr<IMFAttributes> attributes_;
  bool changed_ = false;
  bool shut_ = false;
};

// A registration of the platform's transforms restored when the test ends.
class RegistryScope {
 public:
  RegistryScope() {
    // Loading the platform module once registers the platform's transforms.
    HMODULE m = LoadLibraryA("mfplat.dll");
    if (m) FreeLibrary(m);
    saved_ = MftRegistryList();
  }
  ~RegistryScope() {
    MftRegistryClear();
    for (const auto& r : saved_) MftRegistryAdd(r);
    MftRegistrySetEnumResult(S_OK);
    D3D9SetAdapter(D3D9DefaultAdapter());
  }

 private:
  std::vector<MftRegistration> saved_;
};

// An in-process module registered for the length of a test.
class ModuleScope {
 public:
  ModuleScope(const char* name, std::vector<ModuleExport> exports) : name_(name), exports_(std::move(exports)) {
    RegisterModule({name_.c_str(), exports_.data(), exports_.size(), nullptr});
  }
  ~ModuleScope() { UnregisterModule(name_.c_str()); }

 private:
  std::string name_;
  std::vector<ModuleExport> exports_;
};

template <class Fn>
FARPROC AsProc(Fn fn) {
  return reinterpret_cast<FARPROC>(fn);
}

}  // namespace rvk3test
