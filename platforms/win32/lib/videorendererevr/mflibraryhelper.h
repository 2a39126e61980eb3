// Run-time loading of the Media Foundation libraries: "mfplat.dll" and
// "mf.dll" are loaded by name once per process and their eleven entry points
// kept here; video rendering calls Media Foundation only through them.
#pragma once

#include <atomic>

#include "compat/win32/w32_evr.h"
#include "compat/win32/w32_loader.h"

class MFLibraryHelper {
 public:
  MFLibraryHelper() = delete;

  // Loads both libraries and every entry point on the first call since the
  // last unload; true when all are available. Later calls answer the
  // outcome of that first one without loading again; a failed load stays
  // failed for the rest of the process.
  static bool Load();
  // Frees both libraries when loaded (true) and makes the next Load load
  // afresh; false, changing nothing, when they are not loaded.
  static bool Unload();

  // "mfplat.dll"
  static w32::PFN_MFTRegisterLocalByCLSID pfnMFTRegisterLocalByCLSID;
  static w32::PFN_MFTUnregisterLocalByCLSID pfnMFTUnregisterLocalByCLSID;
  static w32::PFN_MFStartup pfnMFStartup;
  static w32::PFN_MFStartupShutdown pfnMFShutdown;
  static w32::PFN_MFCreateSystemTimeSource pfnMFCreateSystemTimeSource;
  static w32::PFN_MFCreateSample pfnMFCreateSample;
  static w32::PFN_MFCreateMemoryBuffer pfnMFCreateMemoryBuffer;
  static w32::PFN_MFCreateMediaType pfnMFCreateMediaType;
  // "mf.dll"
  static w32::PFN_MFGetService pfnMFGetService;
  static w32::PFN_MFCreatePresentationClock pfnMFCreatePresentationClock;
  static w32::PFN_MFCreateVideoRendererActivate pfnMFCreateVideoRendererActivate;

  static bool IsLoaded() { return s_bLoaded.load(); }

 private:
  static w32::HMODULE s_hMFPlat;
  static w32::HMODULE s_hMF;
  static std::atomic<bool> s_bLoaded;
  static std::atomic<int32_t> s_nLoadCount;
};
