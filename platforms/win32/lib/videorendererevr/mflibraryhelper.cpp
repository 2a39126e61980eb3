#include "lib/videorendererevr/mflibraryhelper.h"

#include "sonavidefine.h"

w32::HMODULE MFLibraryHelper::s_hMFPlat = nullptr;
w32::HMODULE MFLibraryHelper::s_hMF = nullptr;
std::atomic<bool> MFLibraryHelper::s_bLoaded{false};
std::atomic<int32_t> MFLibraryHelper::s_nLoadCount{0};

w32::PFN_MFTRegisterLocalByCLSID MFLibraryHelper::pfnMFTRegisterLocalByCLSID = nullptr;
w32::PFN_MFTUnregisterLocalByCLSID MFLibraryHelper::pfnMFTUnregisterLocalByCLSID = nullptr;
w32::PFN_MFStartup MFLibraryHelper::pfnMFStartup = nullptr;
w32::PFN_MFStartupShutdown MFLibraryHelper::pfnMFShutdown = nullptr;
w32::PFN_MFCreateSystemTimeSource MFLibraryHelper::pfnMFCreateSystemTimeSource = nullptr;
w32::PFN_MFCreateSample MFLibraryHelper::pfnMFCreateSample = nullptr;
w32::PFN_MFCreateMemoryBuffer MFLibraryHelper::pfnMFCreateMemoryBuffer = nullptr;
w32::PFN_MFCreateMediaType MFLibraryHelper::pfnMFCreateMediaType = nullptr;
w32::PFN_MFGetService MFLibraryHelper::pfnMFGetService = nullptr;
w32::PFN_MFCreatePresentationClock MFLibraryHelper::pfnMFCreatePresentationClock = nullptr;
w32::PFN_MFCreateVideoRendererActivate MFLibraryHelper::pfnMFCreateVideoRendererActivate = nullptr;

namespace {

constexpr const char kOrigin[] = "MFLibraryHelper::Load";

// Looks one entry point up; logs its name when it is missing.
template <class Fn>
bool Take(w32::HMODULE module, const char* name, Fn* slot) {
  *slot = w32::ProcAs<Fn>(w32::GetProcAddress(module, name));
  if (*slot != nullptr) return true;
  SNV_LOG_ERROR(kOrigin, "dll load fail. name: " << name);
  return false;
}

}  // namespace

bool MFLibraryHelper::Load() {
  if (s_nLoadCount.fetch_add(1) + 1 != 1) return s_bLoaded.load();

  s_hMFPlat = w32::LoadLibraryA("mfplat.dll");
  if (s_hMFPlat == nullptr) {
    SNV_LOG_ERROR(kOrigin, "dll load fail. name: " << "s_hMFPlat");
    return s_bLoaded.load();
  }
  s_hMF = w32::LoadLibraryA("mf.dll");
  if (s_hMF == nullptr) {
    SNV_LOG_ERROR(kOrigin, "dll load fail. name: " << "s_hMF");
    return s_bLoaded.load();
  }
  const bool all = Take(s_hMFPlat, "MFTRegisterLocalByCLSID", &pfnMFTRegisterLocalByCLSID) &&
                   Take(s_hMFPlat, "MFTUnregisterLocalByCLSID", &pfnMFTUnregisterLocalByCLSID) &&
                   Take(s_hMFPlat, "MFStartup", &pfnMFStartup) && Take(s_hMFPlat, "MFShutdown", &pfnMFShutdown) &&
                   Take(s_hMFPlat, "MFCreateSystemTimeSource", &pfnMFCreateSystemTimeSource) &&
                   Take(s_hMFPlat, "MFCreateSample", &pfnMFCreateSample) &&
                   Take(s_hMFPlat, "MFCreateMemoryBuffer", &pfnMFCreateMemoryBuffer) &&
                   Take(s_hMFPlat, "MFCreateMediaType", &pfnMFCreateMediaType) &&
                   Take(s_hMF, "MFGetService", &pfnMFGetService) &&
                   Take(s_hMF, "MFCreatePresentationClock", &pfnMFCreatePresentationClock) &&
                   Take(s_hMF, "MFCreateVideoRendererActivate", &pfnMFCreateVideoRendererActivate);
  if (all) s_bLoaded.store(true);
  return s_bLoaded.load();
}

bool MFLibraryHelper::Unload() {
  if (!s_bLoaded.load()) return false;
  w32::FreeLibrary(s_hMFPlat);
  w32::FreeLibrary(s_hMF);
  s_bLoaded.store(false);
  s_nLoadCount.store(0);
  return true;
}
