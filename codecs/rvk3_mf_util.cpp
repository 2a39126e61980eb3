#include "codecs/rvk3_mf_util.h"

#include <cstring>
#include <string>

#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

using namespace w32;

static const char kTag[] = "RVK3_MF_UTIL";

void rvk3_mf_log_hr(const char* tag, const char* func, int32_t line, const char* text, HRESULT hr) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_MIN) return;
  // The step texts carry their own final period; the form adds one.
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '.') --n;
  const std::string message = ComErrorMessage(hr);
  osm_log_print(OSM_LOG_MIN, tag, "--", func, line, "%.*s. [hr:0x%X] %s", static_cast<int>(n), text,
                static_cast<unsigned>(hr), message.c_str());
}

void rvk3_mf_set_error(rvk3_mf_error_t* err, const char* tag, uint32_t step, HRESULT hr) {
  if (!err) return;
  osm_snprintf(err->location, sizeof(err->location), "%s:%u", tag, step);
  err->code = static_cast<int64_t>(hr);
}

void rvk3_mf_fail(rvk3_mf_error_t* err, const char* tag, const char* func, int32_t line, uint32_t step,
                  const char* text, HRESULT hr) {
  rvk3_mf_log_hr(tag, func, line, text, hr);
  rvk3_mf_set_error(err, tag, step, hr);
}

void rvk3_mf_get_last_error(const rvk3_mf_error_t* err, char* buf, size_t size, int64_t* code) {
  if (!err) return;
  if (buf && size > 0) osm_strlcpy(buf, size, err->location);
  if (code) *code = err->code;
}

rvk3_mf_com_scope::rvk3_mf_com_scope(const char* tag, const char* func) {
  undo_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK;
  if (undo_ && osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO)
    osm_log_print(OSM_LOG_INFO, tag, "--", func, __LINE__, "Success to CoInitializeEx.");
}

rvk3_mf_com_scope::~rvk3_mf_com_scope() {
  if (undo_) CoUninitialize();
}

int32_t rvk3_mf_startup(HMODULE module, rvk3_mf_proc_addr_t* proc_addr) {
  proc_addr->mf_create_memory_buffer =
      ProcAs<PFN_MFCreateMemoryBuffer>(GetProcAddress(module, "MFCreateMemoryBuffer"));
  if (!proc_addr->mf_create_memory_buffer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get MFCreateMemoryBuffer proc address.");
    return 1;
  }
  proc_addr->mf_create_sample = ProcAs<PFN_MFCreateSample>(GetProcAddress(module, "MFCreateSample"));
  if (!proc_addr->mf_create_sample) return 1;
  auto startup = ProcAs<PFN_MFStartup>(GetProcAddress(module, "MFStartup"));
  if (!startup) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get MFStartup proc address");
    return 1;
  }
  return startup(MF_VERSION, MFSTARTUP_LITE);
}

HRESULT rvk3_mf_set_codec_api_u32(ICodecAPI* codec_api, const GUID* api, uint32_t value) {
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_UI4;
  var.ulVal = value;
  HRESULT hr = codec_api->SetValue(api, &var);
  VariantClear(&var);
  return hr;
}

HRESULT rvk3_mf_transform_is_available(IMFMediaEventGenerator* generator, uint32_t* need_input_cnt,
                                       uint32_t* have_output_cnt) {
  for (;;) {
    IMFMediaEvent* event = nullptr;
    HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) return S_OK;
    if (FAILED(hr)) return hr;
    MediaEventType type = MEUnknown;
    hr = event->GetType(&type);
    if (FAILED(hr)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get type of event.");
      event->Release();
      return hr;
    }
    if (type == METransformHaveOutput)
      ++*have_output_cnt;
    else if (type == METransformNeedInput)
      ++*need_input_cnt;
    else
      OSM_LOG(OSM_LOG_DBG, kTag, "Unhandled event %d", static_cast<int>(type));
    event->Release();
  }
}

int32_t rvk3_mf_transform_get_output_sample(rvk3_mf_proc_addr_t* proc_addr, IMFTransform* transform,
                                            DWORD stream_id, IMFSample** sample, IMFMediaType** new_type) {
  *sample = nullptr;
  MFT_OUTPUT_STREAM_INFO info{};
  HRESULT hr = transform->GetOutputStreamInfo(stream_id, &info);
  if (FAILED(hr)) {
    RVK3_MF_LOG_HR(kTag, "Failed to get output stream information.", hr);
    return hr;
  }
  IMFSample* supplied = nullptr;
  if (!(info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES))) {
    if (!proc_addr->mf_create_memory_buffer) {
      OSM_LOG(OSM_LOG_MIN, kTag, "proc_addr->mf_create_memory_buffer is NULL.");
      return 1;
    }
    IMFMediaBuffer* buffer = nullptr;
    hr = proc_addr->mf_create_memory_buffer(info.cbSize, &buffer);
    if (FAILED(hr)) {
      RVK3_MF_LOG_HR(kTag, "Failed to create MFMemoryBuffer.", hr);
      return hr;
    }
    if (!proc_addr->mf_create_sample) {
      OSM_LOG(OSM_LOG_MIN, kTag, "proc_addr->mf_create_sample is NULL.");
      buffer->Release();
      return 1;
    }
    hr = proc_addr->mf_create_sample(&supplied);
    if (FAILED(hr)) {
      RVK3_MF_LOG_HR(kTag, "Failed to create MFSample", hr);
      buffer->Release();
      return hr;
    }
    hr = supplied->AddBuffer(buffer);
    buffer->Release();  // the sample holds it, or it goes
    if (FAILED(hr)) {
      RVK3_MF_LOG_HR(kTag, "Failed to add MFMemoryBuffer to MFSample", hr);
      supplied->Release();
      return hr;
    }
  }
  MFT_OUTPUT_DATA_BUFFER out{};
  out.dwStreamID = stream_id;
  out.pSample = supplied;
  DWORD status = 0;
  hr = transform->ProcessOutput(0, 1, &out, &status);
  if (out.pEvents) out.pEvents->Release();
  if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Output format changed.");
    if (supplied) supplied->Release();
    IMFMediaType* type = nullptr;
    hr = transform->GetOutputAvailableType(stream_id, 0, &type);
    if (FAILED(hr)) {
      RVK3_MF_LOG_HR(kTag, "Failed to get available type.", hr);
      return hr;
    }
    hr = transform->SetOutputType(stream_id, type, 0);
    if (FAILED(hr)) {
      RVK3_MF_LOG_HR(kTag, "Failed to set output type.", hr);
      type->Release();
      return hr;
    }
    if (new_type)
      *new_type = type;
    else
      type->Release();
    return MF_E_TRANSFORM_STREAM_CHANGE;
  }
  if (FAILED(hr)) {
    RVK3_MF_LOG_HR(kTag, "Failed to process output.", hr);
    // The supplied sample, or one the transform put in its place.
    if (out.pSample && out.pSample != supplied) out.pSample->Release();
    if (supplied) supplied->Release();
    return hr;
  }
  *sample = out.pSample;
  return hr;
}
