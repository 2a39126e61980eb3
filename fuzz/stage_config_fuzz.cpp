// The stage installer's run configuration from what it finds outside: its
// command line, the previous-version resource of its own program file and
// the clean-up preference in the user's registry. The input holds all three
// (a UTF-16 command line, a registry value of any type and bytes, a resource
// of any bytes or none); each input writes a program file and a registry
// store of its own and loads the configuration from them.
//
// The switches found are exactly the command line's (split as the system
// splits it, compared without case, the program name never a switch), the
// previous version is the resource text only when the resource is a
// zero-terminated UTF-16 text, and only a "0" text turns the clean-up off.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stage_config.h"
#include "stage_settings.h"
#include "w32_cmdline.h"
#include "w32_registry.h"
#include "w32_resource.h"

namespace {

struct State {
  State() {
    // On tmpfs when there is one: the writes are flushed, and a flush to a
    // disk would set the pace of the run.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/stage_config_fuzz_XXXXXX" : "/tmp/stage_config_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
    w32::SetRegistryStoreFile(w32::HKEY_LOCAL_MACHINE, dir + "/HKEY_LOCAL_MACHINE.json");
    w32::SetRegistryStoreFile(w32::HKEY_CURRENT_USER, dir + "/HKEY_CURRENT_USER.json");
    program = dir + "/stub";
    unsetenv("DaveroUpdateIsMachine");
  }
  ~State() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // the stores leave lock files beside them
  }
  std::string dir, program;
};

void PutU32(std::string* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<char>(v >> (8 * k)));
}
void PutU64(std::string* out, uint64_t v) {
  for (int k = 0; k < 8; ++k) out->push_back(static_cast<char>(v >> (8 * k)));
}

// A stand-in program file with a resource table appended, written from the
// table's description in w32_resource.h (not through the packing tool): the
// previous-version resource (RT_RCDATA 1) when given, and the archive
// resource a real stage installer carries beside it.
void WriteProgram(const std::string& path, const std::string* previous) {
  std::string file = "stand-in stage installer";
  file.resize((file.size() + 7) / 8 * 8, '\0');
  std::string block, dir;
  struct Entry {
    uint32_t type_kind, type_value, name_kind, name_value;
    std::u16string type_chars, name_chars;
    std::string data;
  };
  std::vector<Entry> entries;
  if (previous) entries.push_back({0, 10, 0, 1, u"", u"", *previous});
  entries.push_back({1, 2, 1, 15, u"B7", u"PELTO.PACKED.7Z", "a"});
  PutU32(&dir, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    PutU32(&dir, e.type_kind);
    PutU32(&dir, e.type_value);
    PutU32(&dir, e.name_kind);
    PutU32(&dir, e.name_value);
    PutU64(&dir, block.size());
    PutU64(&dir, e.data.size());
    for (const std::u16string* chars : {&e.type_chars, &e.name_chars})
      for (char16_t c : *chars) {
        dir.push_back(static_cast<char>(c & 0xFF));
        dir.push_back(static_cast<char>(c >> 8));
      }
    block += e.data;
    block.resize((block.size() + 7) / 8 * 8, '\0');
  }
  const uint64_t dir_offset = block.size();
  block += dir;
  PutU64(&block, dir_offset);
  PutU64(&block, block.size() + 16);
  block += "KSTVRES1";
  file += block;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(file.data(), 1, file.size(), f) != file.size()) abort();
  fclose(f);
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameText(const std::u16string& a, const char16_t* b) {
  const std::u16string t(b);
  if (a.size() != t.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(t[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size < 4 || size > 4096) return 0;
  size_t i = 1;
  // The command line: a length in UTF-16 units, then the units.
  const size_t units = std::min<size_t>(data[0], (size - 1) / 2);
  std::u16string command;
  for (size_t k = 0; k < units; ++k, i += 2) command.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  // The registry value: type and length (0xFF: no value at all), then bytes.
  const uint8_t reg_type = i < size ? data[i++] : 0;
  const uint8_t reg_len_byte = i < size ? data[i++] : 0xFF;
  const bool has_value = reg_len_byte != 0xFF;
  const size_t reg_len = has_value ? std::min<size_t>(reg_len_byte % 16, size - i) : 0;
  const std::vector<uint8_t> reg(data + i, data + i + reg_len);
  i += reg_len;
  const w32::DWORD type = reg_type & 0x80 ? reg_type & 0x0F : w32::REG_SZ;
  // The rest is the previous-version resource; a first byte 0xFF means none.
  const bool has_resource = !(i < size && data[i] == 0xFF);
  const std::string resource = has_resource ? std::string(data + i, data + size) : std::string();

  // The registry: the preference value as the input gives it.
  unlink((st.dir + "/HKEY_CURRENT_USER.json").c_str());
  if (has_value) {
    w32::HKEY key = nullptr;
    if (w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", w32::KEY_ALL_ACCESS, &key, nullptr) != 0)
      abort();
    w32::RegSetValueExW(key, u"PeltoInstallerCleanup", type, reg.data(), static_cast<w32::DWORD>(reg.size()));
    w32::RegCloseKey(key);
  }
  // The program file with its resources.
  WriteProgram(st.program, has_resource ? &resource : nullptr);
  w32::HMODULE module = w32::LoadModuleFile(st.program);
  if (!module) abort();
  w32::SetCommandLineW(command);

  stage::StageConfiguration config;
  const bool loaded = stage::LoadStageConfiguration(&config, module);
  std::vector<std::u16string> args;
  const bool split = w32::CommandLineToArgv(command.c_str(), &args);
  if (loaded != split) abort();
  if (loaded) {
    if (config.arguments != args || config.argument_count != static_cast<int>(args.size())) abort();
    bool invalid = false, system_level = false;
    const char16_t* guid = stage::kAppGuid;
    for (size_t k = 1; k < args.size(); ++k) {
      if (SameText(args[k], u"--cleanup") || SameText(args[k], u"--zirozu-frame")) invalid = true;
      if (SameText(args[k], u"--system-level")) system_level = true;
      if (SameText(args[k], u"--zirozu-beta")) guid = stage::kAppGuidBeta;
      if (SameText(args[k], u"--zirozu-dev")) guid = stage::kAppGuidDev;
      if (SameText(args[k], u"--zirozu-sxs")) guid = stage::kAppGuidSxs;
    }
    if (config.invalid_switch != invalid || config.system_level != system_level) abort();
    if (std::u16string(config.app_guid) != guid) abort();
  }
  // The clean-up preference: a "0" text, with or without its terminator.
  const bool zero_text = has_value && type == w32::REG_SZ &&
                         (reg == std::vector<uint8_t>{'0', 0} || reg == std::vector<uint8_t>{'0', 0, 0, 0});
  if (zero_text && config.clean_up) abort();
  if (!config.clean_up && !(has_value && type == w32::REG_SZ && reg.size() >= 2 && reg.size() <= 4 && reg[0] == '0' &&
                            reg[1] == 0 && (reg.size() < 4 || (reg[2] == 0 && reg[3] == 0))))
    abort();
  // The previous version: the resource itself, when it is a terminated UTF-16 text.
  const bool text = has_resource && !resource.empty() && resource.size() % 2 == 0 &&
                    resource[resource.size() - 1] == 0 && resource[resource.size() - 2] == 0;
  if (text != (config.previous_version != nullptr)) abort();
  if (text) {
    w32::HRSRC r = w32::FindResourceW(module, static_cast<uint16_t>(1), w32::RT_RCDATA);
    if (!r || config.previous_version != w32::LockResource(w32::LoadResource(module, r))) abort();
    std::u16string want;
    for (size_t k = 0; k + 1 < resource.size(); k += 2) {
      const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(resource[k]) | static_cast<uint8_t>(resource[k + 1]) << 8);
      if (c == 0) break;
      want.push_back(c);
    }
    if (want != config.previous_version) abort();
  }
  stage::ResetStageConfiguration(&config);
  w32::FreeModule(module);
  return 0;
}
