// Run-time loading by name over a table of in-process modules: LoadLibraryA,
// GetProcAddress and FreeLibrary as callers of platform libraries expect
// them. The built-in modules (w32_modules.cpp) are the platform libraries
// this layer provides; a module registered at run time under the same name
// takes their place for later loads, so tests can offer a library that lacks
// an entry point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/win32/w32_error.h"

namespace w32 {

struct LoadedModule;
using HMODULE = LoadedModule*;
using FARPROC = void (*)();

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

struct ModuleExport {
  const char* name;
  FARPROC proc;
};

// One module: its file name, its exports, and a routine run once per process
// when the module is first loaded (may be null).
struct InProcessModule {
  const char* name;
  const ModuleExport* exports;
  size_t export_count;
  void (*attach)();
};

// A handle to the module named (compared without regard to case), with one
// more reference; null with ERROR_MOD_NOT_FOUND when there is no such module.
HMODULE LoadLibraryA(const char* name);
// The export's address; null with ERROR_PROC_NOT_FOUND (ERROR_INVALID_HANDLE
// for a handle that is not loaded).
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one reference; the handle stays valid while references remain.
BOOL FreeLibrary(HMODULE module);

// Registers a module at run time; the texts and export table must outlive
// the registration. Replaces an earlier run-time registration of that name.
// A registration with a null export table makes the module absent: loads of
// that name fail with ERROR_MOD_NOT_FOUND.
void RegisterModule(const InProcessModule& module);
bool UnregisterModule(const char* name);
// References held on the loaded module of that name (0 when not loaded).
uint32_t ModuleRefCount(const char* name);

// The built-in table (w32_modules.cpp).
const InProcessModule* BuiltinModules(size_t* count);

// Casts an export back to its function type.
template <class Fn>
Fn ProcAs(FARPROC proc) {
  return reinterpret_cast<Fn>(proc);
}

}  // namespace w32
