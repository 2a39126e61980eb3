// The built-in in-process modules: the platform libraries this layer
// provides, with their exports. Loading "mfplat.dll" the first time registers
// the platform's H.264 transforms; "mf.dll" holds the video renderer and the
// presentation clock.
#include "compat/win32/w32_evr.h"
#include "compat/win32/w32_h264_mft.h"
#include "compat/win32/w32_loader.h"
#include "compat/win32/w32_mf.h"

namespace w32 {

namespace {

template <class Fn>
FARPROC Export(Fn fn) {
  return reinterpret_cast<FARPROC>(fn);
}

const ModuleExport kMfplatExports[] = {
    {"MFStartup", Export(&MFStartup)},
    {"MFShutdown", Export(&MFShutdown)},
    {"MFCreateMemoryBuffer", Export(&MFCreateMemoryBuffer)},
    {"MFCreateSample", Export(&MFCreateSample)},
    {"MFCreateMediaType", Export(&MFCreateMediaType)},
    {"MFCreateAttributes", Export(&MFCreateAttributes)},
    {"MFTEnumEx", Export(&MFTEnumEx)},
    {"MFTRegisterLocalByCLSID", Export(&MFTRegisterLocalByCLSID)},
    {"MFTUnregisterLocalByCLSID", Export(&MFTUnregisterLocalByCLSID)},
    {"MFCreateSystemTimeSource", Export(&MFCreateSystemTimeSource)},
};

const ModuleExport kMfExports[] = {
    {"MFGetService", Export(&MFGetService)},
    {"MFCreatePresentationClock", Export(&MFCreatePresentationClock)},
    {"MFCreateVideoRendererActivate", Export(&MFCreateVideoRendererActivate)},
};

void AttachMfplat() { H264TransformsRegister(H264TransformDefaults()); }

const InProcessModule kModules[] = {
    {"mfplat.dll", kMfplatExports, sizeof(kMfplatExports) / sizeof(kMfplatExports[0]), &AttachMfplat},
    {"mf.dll", kMfExports, sizeof(kMfExports) / sizeof(kMfExports[0]), nullptr},
};

}  // namespace

const InProcessModule* BuiltinModules(size_t* count) {
  *count = sizeof(kModules) / sizeof(kModules[0]);
  return kModules;
}

}  // namespace w32
