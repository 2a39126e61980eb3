// What the H.264 encoder and decoder of the RVK3 family share on Media
// Foundation: the entry points taken from "mfplat.dll" and its start-up,
// setting a 32-bit codec property, draining a transform's events into
// counts, fetching one output sample (with the output-format change), the
// set-up-time COM scope, the error record read by RVK_GET_LAST_ERROR, and
// the "%s. [hr:0x%X] %s" form of failures that carry a result code.
//
// No state of its own; the functions run on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/win32/w32_loader.h"
#include "compat/win32/w32_mf.h"

// Entry points a codec instance keeps for its encode and decode loops.
typedef struct rvk3_mf_proc_addr {
  w32::PFN_MFCreateMemoryBuffer mf_create_memory_buffer;
  w32::PFN_MFCreateSample mf_create_sample;
} rvk3_mf_proc_addr_t;

// Last failure with a result code: "%s:%u" of the codec's tag and the number
// of the failing step, and the code widened with its sign.
#define RVK3_MF_ERROR_LOCATION_SIZE 32
typedef struct rvk3_mf_error {
  char location[RVK3_MF_ERROR_LOCATION_SIZE];
  int64_t code;
} rvk3_mf_error_t;

// Takes MFCreateMemoryBuffer, MFCreateSample and MFStartup from the module
// and starts Media Foundation (MF_VERSION, MFSTARTUP_LITE). The result of
// MFStartup, or 1 when an entry point is missing; only a negative result is
// a failure.
int32_t rvk3_mf_startup(w32::HMODULE module, rvk3_mf_proc_addr_t* proc_addr);

// ICodecAPI::SetValue with a VT_UI4 variant (booleans: 0xFFFFFFFF / 0).
w32::HRESULT rvk3_mf_set_codec_api_u32(w32::ICodecAPI* codec_api, const w32::GUID* api, uint32_t value);

// Drains the generator's events without waiting: adds the input requests and
// the output notifications to the two counts (the caller zeroes them).
w32::HRESULT rvk3_mf_transform_is_available(w32::IMFMediaEventGenerator* generator, uint32_t* need_input_cnt,
                                            uint32_t* have_output_cnt);

// Fetches one output sample of the stream, supplying the sample when the
// stream does not provide its own. On an output-format change the new type
// is set and MF_E_TRANSFORM_STREAM_CHANGE returned; the type goes to the
// caller when `new_type` is given. 1 when an entry point needed for the
// sample is missing. Every failure releases what this call created.
int32_t rvk3_mf_transform_get_output_sample(rvk3_mf_proc_addr_t* proc_addr, w32::IMFTransform* transform,
                                            w32::DWORD stream_id, w32::IMFSample** sample,
                                            w32::IMFMediaType** new_type);

// The set-up-time COM scope: CoInitializeEx for the multithreaded apartment;
// only an S_OK is logged ("Success to CoInitializeEx." at INFO under `tag`)
// and undone when the scope ends.
class rvk3_mf_com_scope {
 public:
  rvk3_mf_com_scope(const char* tag, const char* func);
  ~rvk3_mf_com_scope();
  rvk3_mf_com_scope(const rvk3_mf_com_scope&) = delete;
  rvk3_mf_com_scope& operator=(const rvk3_mf_com_scope&) = delete;

 private:
  bool undo_;
};

// Logs `text` with the code in the form "%s. [hr:0x%X] %s" (the text's own
// final period is not doubled) at MIN under `tag`, as function `func`.
void rvk3_mf_log_hr(const char* tag, const char* func, int32_t line, const char* text, w32::HRESULT hr);

// Logs as rvk3_mf_log_hr and writes the error record.
void rvk3_mf_fail(rvk3_mf_error_t* err, const char* tag, const char* func, int32_t line, uint32_t step,
                  const char* text, w32::HRESULT hr);

// Writes the error record only.
void rvk3_mf_set_error(rvk3_mf_error_t* err, const char* tag, uint32_t step, w32::HRESULT hr);

// RVK_GET_LAST_ERROR: copies the location cut to `size` and terminated
// (nothing for a null buffer or size 0) and writes the code to `code` when given.
void rvk3_mf_get_last_error(const rvk3_mf_error_t* err, char* buf, size_t size, int64_t* code);

#define RVK3_MF_LOG_HR(tag, text, hr) rvk3_mf_log_hr((tag), __func__, __LINE__, (text), (hr))
#define RVK3_MF_FAIL(err, tag, step, text, hr) rvk3_mf_fail((err), (tag), __func__, __LINE__, (step), (text), (hr))
