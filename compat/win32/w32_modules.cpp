// The built-in in-process modules: the platform libraries this layer
// provides, with their exports. Loading "mfplat.dll" the first time registers
// the platform's H.264 transforms.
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
};

void AttachMfplat() { H264TransformsRegister(H264TransformDefaults()); }

const InProcessModule kModules[] = {
    {"mfplat.dll", kMfplatExports, sizeof(kMfplatExports) / sizeof(kMfplatExports[0]), &AttachMfplat},
};

}  // namespace

const InProcessModule* BuiltinModules(size_t* count) {
  *count = sizeof(kModules) / sizeof(kModules[0]);
  return kModules;
}

}  // namespace w32
