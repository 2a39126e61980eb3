/*
 * Serves library loading from tables of in-process functions, keyed by lower-case name.
 * LoadLibraryA looks among the loaded modules, then the registrations, then the built-in table,
 * and copies the exports it finds into a counted module whose address is the handle.
 * GetProcAddress and FreeLibrary accept a handle only while its module is in the loaded table. One
 * mutex guards the state they share.
 */
#include "compat/win32/w32_loader.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

struct LoadedModule {
  std::string name;  // lower case
  std::vector<ModuleExport> exports;
  uint32_t refs = 0;
};

namespace {

// mu also guards each loaded module's refs; those are reached through a
// module handle, which the analysis cannot tie to the loader, so they carry
// no annotation.
struct Loader {
  kestov::Mutex mu;
  std::map<std::string, InProcessModule> registered KESTOV_GUARDED_BY(mu);  // by lower-case name
  std::map<std::string, std::unique_ptr<LoadedModule>> loaded KESTOV_GUARDED_BY(mu);
  // Entries outlast the loaded module, so loading, freeing and loading a name again runs its
  // attach function once.
  std::map<std::string, bool> attached KESTOV_GUARDED_BY(mu);
};

Loader& TheLoader() {
  static Loader* l = new Loader();  // lives as long as the process
  return *l;
}

// Changes ASCII letters only, whatever the locale: "MFPlat.DLL" becomes "mfplat.dll".
std::string Lower(const char* s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Compares addresses without reading through the handle, so a handle whose module is gone can be
// tested without touching freed memory.
bool IsLoaded(Loader& l, HMODULE m) KESTOV_REQUIRES(l.mu) {
  for (auto& [name, mod] : l.loaded)
    if (mod.get() == m) return true;
  return false;
}

}  // namespace

HMODULE LoadLibraryA(const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = Lower(name);
  Loader& l = TheLoader();
  void (*attach)() = nullptr;
  HMODULE handle = nullptr;
  {
    kestov::MutexLock g(l.mu);
    auto it = l.loaded.find(key);
    if (it != l.loaded.end()) {
      ++it->second->refs;
      return it->second.get();
    }
    // Points into a registration or the built-in table, so it is used only while the lock is held.
    // A registration under this name hides the built-in module, even when it has no exports.
    const InProcessModule* found = nullptr;
    auto reg = l.registered.find(key);
    if (reg != l.registered.end()) {
      // A registration without exports stands for a library that is absent.
      if (reg->second.exports != nullptr) found = &reg->second;
    } else {
      size_t n = 0;
      const InProcessModule* table = BuiltinModules(&n);
      for (size_t i = 0; i < n && !found; ++i)
        if (Lower(table[i].name) == key) found = &table[i];
    }
    if (!found) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    auto mod = std::make_unique<LoadedModule>();
    mod->name = key;
    // A copy, so a later RegisterModule or UnregisterModule does not change a module that is
    // already loaded.
    mod->exports.assign(found->exports, found->exports + found->export_count);
    mod->refs = 1;
    handle = mod.get();
    l.loaded[key] = std::move(mod);
    if (found->attach && !l.attached[key]) {
      l.attached[key] = true;
      attach = found->attach;
    }
  }
  // Runs after the lock is released, so that the attach function can call the loader, whose
  // functions take the same mutex.
  if (attach) attach();
  return handle;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  Loader& l = TheLoader();
  kestov::MutexLock g(l.mu);
  if (module == nullptr || !IsLoaded(l, module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name != nullptr) {
    for (const ModuleExport& e : module->exports)
      if (std::strcmp(e.name, name) == 0 && e.proc) return e.proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  Loader& l = TheLoader();
  kestov::MutexLock g(l.mu);
  if (module == nullptr || !IsLoaded(l, module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Each successful load needs its own free: after two loads the first call leaves one reference,
  // and the second destroys the module and ends the handle.
  if (--module->refs == 0) l.loaded.erase(module->name);
  return 1;
}

void RegisterModule(const InProcessModule& module) {
  Loader& l = TheLoader();
  kestov::MutexLock g(l.mu);
  l.registered[Lower(module.name)] = module;
}

bool UnregisterModule(const char* name) {
  Loader& l = TheLoader();
  kestov::MutexLock g(l.mu);
  return l.registered.erase(Lower(name)) > 0;
}

// Gives 0 for a name that is registered but not loaded.
uint32_t ModuleRefCount(const char* name) {
  Loader& l = TheLoader();
  kestov::MutexLock g(l.mu);
  auto it = l.loaded.find(Lower(name));
  return it == l.loaded.end() ? 0 : it->second->refs;
}

}  // namespace w32
