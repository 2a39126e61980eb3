#include "w32_registry.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/sync/kestov_thread_annotations.h"
#include "w32_text.h"

namespace w32 {

using Json = nlohmann::ordered_json;

struct RegistryKey {
  bool is_root = false;
  int root = 0;              // 0 machine, 1 user
  std::u16string path;       // stored path, view mapping applied
  REGSAM access = 0;
};

static RegistryKey g_machine_root{true, 0, u"", KEY_ALL_ACCESS};
static RegistryKey g_user_root{true, 1, u"", KEY_ALL_ACCESS};
const HKEY HKEY_LOCAL_MACHINE = &g_machine_root;
const HKEY HKEY_CURRENT_USER = &g_user_root;

static kestov::Mutex g_settings_lock;
static std::string g_store_override[2] KESTOV_GUARDED_BY(g_settings_lock);
static RegistryView g_default_view KESTOV_GUARDED_BY(g_settings_lock) = RegistryView::k64Bit;

static constexpr const char* kRootFileNames[2] = {"HKEY_LOCAL_MACHINE.json",
                                                  "HKEY_CURRENT_USER.json"};

struct TypeName {
  DWORD type;
  const char* name;
};
static constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},   {REG_SZ, "REG_SZ"},         {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},   {REG_MULTI_SZ, "REG_MULTI_SZ"}, {REG_QWORD, "REG_QWORD"},
};

static char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

static bool EqualFold(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

static std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static bool BytesOfHex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2 != 0) return false;
  out->resize(hex.size() / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    const int hi = HexDigit(hex[2 * i]);
    const int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// The text of a well-formed string value: valid UTF-16, one terminator at
// the end and none before it.
static bool StringValueText(const std::vector<uint8_t>& data, std::string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const size_t units = data.size() / 2;
  std::u16string wide(units - 1, u'\0');
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (i + 1 == units) {
      if (c != 0) return false;
    } else {
      if (c == 0) return false;
      wide[i] = c;
    }
  }
  return Utf16ToUtf8(wide, text);
}

static std::vector<uint8_t> StringValueBytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

static uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

static Json ValueToJson(const RegistryValue& v) {
  Json out = Json::object();
  const char* type_name = nullptr;
  for (const auto& t : kTypeNames) {
    if (t.type == v.type) type_name = t.name;
  }
  if (type_name != nullptr) {
    out["type"] = type_name;
  } else {
    out["type"] = v.type;
  }
  std::string text;
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && StringValueText(v.data, &text)) {
    out["data"] = text;
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out["data"] = LittleEndian(v.data);
  } else if (v.type == REG_QWORD && v.data.size() == 8 && LittleEndian(v.data) <= (1ull << 53)) {
    out["data"] = LittleEndian(v.data);
  } else {
    out["hex"] = HexOf(v.data);
  }
  return out;
}

static bool ValueFromJson(const std::string& name, const Json& j, RegistryValue* v,
                          std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "value \"" + name + "\": " + why;
    return false;
  };
  if (!j.is_object()) return fail("not an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "type" && it.key() != "data" && it.key() != "hex") {
      return fail("unknown member " + it.key());
    }
  }
  if (!Utf8ToUtf16(name, &v->name)) return fail("name is not UTF-8");
  const auto type = j.find("type");
  if (type == j.end()) return fail("no type");
  if (type->is_string()) {
    bool known = false;
    for (const auto& t : kTypeNames) {
      if (type->get<std::string>() == t.name) {
        v->type = t.type;
        known = true;
      }
    }
    if (!known) return fail("unknown type");
  } else if (type->is_number_unsigned() && type->get<uint64_t>() <= 0xFFFFFFFFull) {
    v->type = static_cast<DWORD>(type->get<uint64_t>());
  } else {
    return fail("bad type");
  }
  const auto data = j.find("data");
  const auto hex = j.find("hex");
  if ((data == j.end()) == (hex == j.end())) return fail("needs exactly one of data and hex");
  if (hex != j.end()) {
    if (!hex->is_string() || !BytesOfHex(hex->get<std::string>(), &v->data)) {
      return fail("bad hex");
    }
    return true;
  }
  if (v->type == REG_SZ || v->type == REG_EXPAND_SZ) {
    std::u16string wide;
    if (!data->is_string() || !Utf8ToUtf16(data->get<std::string>(), &wide)) {
      return fail("data is not text");
    }
    if (wide.find(u'\0') != std::u16string::npos) return fail("text holds a zero");
    v->data = StringValueBytes(wide);
    return true;
  }
  if (v->type == REG_DWORD || v->type == REG_QWORD) {
    if (!data->is_number_unsigned()) return fail("data is not a number");
    const uint64_t n = data->get<uint64_t>();
    const size_t width = v->type == REG_DWORD ? 4 : 8;
    if (width == 4 && n > 0xFFFFFFFFull) return fail("number too large");
    v->data.resize(width);
    for (size_t i = 0; i < width; ++i) v->data[i] = static_cast<uint8_t>(n >> (8 * i));
    return true;
  }
  return fail("data form not allowed for this type");
}

bool ParseRegistryStore(std::string_view text, RegistryStore* out, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  out->keys.clear();
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;  // empty store
  Json root = Json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  if (!root.is_object()) {
    *error = "the store is not an object";
    return false;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    RegistryStoredKey key;
    if (!Utf8ToUtf16(it.key(), &key.path)) {
      *error = "key path is not UTF-8";
      return false;
    }
    for (const auto& other : out->keys) {
      if (EqualFold(other.path, key.path)) {
        *error = "two keys differ only in case: " + it.key();
        return false;
      }
    }
    if (!it.value().is_object()) {
      *error = "key " + it.key() + " is not an object";
      return false;
    }
    for (auto v = it.value().begin(); v != it.value().end(); ++v) {
      RegistryValue value;
      if (!ValueFromJson(v.key(), v.value(), &value, error)) return false;
      for (const auto& other : key.values) {
        if (EqualFold(other.name, value.name)) {
          *error = "two values differ only in case: " + v.key();
          return false;
        }
      }
      key.values.push_back(std::move(value));
    }
    out->keys.push_back(std::move(key));
  }
  return true;
}

std::string FormatRegistryStore(const RegistryStore& store) {
  Json root = Json::object();
  for (const auto& key : store.keys) {
    Json values = Json::object();
    for (const auto& v : key.values) values[Utf16ToUtf8Lossy(v.name)] = ValueToJson(v);
    root[Utf16ToUtf8Lossy(key.path)] = std::move(values);
  }
  return root.dump(2) + "\n";
}

// ---- store files ----

std::string RegistryStoreFile(HKEY root) {
  const int r = (root == HKEY_CURRENT_USER) ? 1 : 0;
  {
    kestov::MutexLock guard(g_settings_lock);
    if (!g_store_override[r].empty()) return g_store_override[r];
  }
  if (const char* dir = std::getenv("KESTOV_REGISTRY_DIR"); dir != nullptr && *dir != 0) {
    return std::string(dir) + "/" + kRootFileNames[r];
  }
  if (r == 0) return std::string("/var/lib/kestov/registry/") + kRootFileNames[0];
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/kestov/registry/" + kRootFileNames[1];
}

void SetDefaultRegistryView(RegistryView view) {
  kestov::MutexLock guard(g_settings_lock);
  g_default_view = view;
}

void SetRegistryStoreFile(HKEY root, std::string path) {
  kestov::MutexLock guard(g_settings_lock);
  g_store_override[root == HKEY_CURRENT_USER ? 1 : 0] = std::move(path);
}

// Holds the store's lock file locked (shared or exclusive) for its lifetime.
class StoreLock {
 public:
  StoreLock(const std::string& store, bool exclusive) {
    const std::string lock = store + ".lock";
    do {
      fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    int rc;
    do {
      rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Creates the folders above `file` that are missing (`mode` for new ones).
static void MakeParentFolders(const std::string& file, mode_t mode) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    ::mkdir(file.substr(0, slash).c_str(), mode);
  }
}

// The user's store is the user's alone; the machine's is readable by all.
static mode_t StoreFileMode(HKEY root) { return root == HKEY_CURRENT_USER ? 0600 : 0644; }
static mode_t StoreFolderMode(HKEY root) { return root == HKEY_CURRENT_USER ? 0700 : 0755; }

static LONG LoadStore(const std::string& path, RegistryStore* store) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) {
      store->keys.clear();
      return ERROR_SUCCESS;
    }
    return static_cast<LONG>(ErrorFromErrno(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return static_cast<LONG>(ERROR_CANTREAD);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ParseRegistryStore(text, store, nullptr) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_BADDB);
}

static LONG SaveStore(const std::string& path, const RegistryStore& store, mode_t mode) {
  const std::string text = FormatRegistryStore(store);
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return static_cast<LONG>(errno == EACCES || errno == EPERM || errno == EROFS
                                           ? ERROR_ACCESS_DENIED
                                           : ERROR_CANTWRITE);
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return static_cast<LONG>(ERROR_CANTWRITE);
  }
  return ERROR_SUCCESS;
}

static RegistryStoredKey* FindKey(RegistryStore* store, std::u16string_view path) {
  for (auto& k : store->keys) {
    if (EqualFold(k.path, path)) return &k;
  }
  return nullptr;
}

static RegistryValue* FindValue(RegistryStoredKey* key, std::u16string_view name) {
  for (auto& v : key->values) {
    if (EqualFold(v.name, name)) return &v;
  }
  return nullptr;
}

static bool ValidHandle(HKEY key) {
  return key != nullptr && (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || !key->is_root);
}

static HKEY RootOf(HKEY key) { return key->root == 1 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Builds the stored path of `subkey` below `parent`, with the view applied.
static LONG ResolvePath(HKEY parent, const char16_t* subkey, REGSAM access,
                        std::vector<std::u16string>* parts) {
  parts->clear();
  auto split = [&](std::u16string_view s) -> bool {
    if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
    if (s.empty()) return true;
    size_t start = 0;
    for (;;) {
      const size_t end = s.find(u'\\', start);
      const std::u16string_view part =
          s.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
      if (part.empty()) return false;
      parts->emplace_back(part);
      if (end == std::u16string_view::npos) return true;
      start = end + 1;
    }
  };
  if (!parent->is_root) split(parent->path);
  if (subkey != nullptr && *subkey != 0) {
    if (*subkey == u'\\' || !split(subkey)) return static_cast<LONG>(ERROR_BAD_PATHNAME);
  }
  bool view32;
  if (access & KEY_WOW64_32KEY) {
    view32 = true;
  } else if (access & KEY_WOW64_64KEY) {
    view32 = false;
  } else {
    kestov::MutexLock guard(g_settings_lock);
    view32 = g_default_view == RegistryView::k32Bit;
  }
  if (view32 && parent->root == 0 && !parts->empty() && EqualFold((*parts)[0], u"Software") &&
      (parts->size() < 2 || !EqualFold((*parts)[1], u"WOW6432Node"))) {
    parts->insert(parts->begin() + 1, u"WOW6432Node");
  }
  return ERROR_SUCCESS;
}

static std::u16string JoinPath(const std::vector<std::u16string>& parts, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(u'\\');
    out += parts[i];
  }
  return out;
}

static LONG OpenOrCreate(HKEY parent, const char16_t* subkey, REGSAM access, bool create,
                         HKEY* result, DWORD* disposition) {
  if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (!ValidHandle(parent)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  std::vector<std::u16string> parts;
  LONG rc = ResolvePath(parent, subkey, access, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (const auto& p : parts) {
    std::string ignored;
    if (!Utf16ToUtf8(p, &ignored)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  const std::string file = RegistryStoreFile(RootOf(parent));
  if (create) MakeParentFolders(file, StoreFolderMode(RootOf(parent)));
  StoreLock lock(file, create);
  if (create && !lock.held()) return static_cast<LONG>(ErrorFromErrno(lock.error()));
  RegistryStore store;
  rc = LoadStore(file, &store);
  if (rc != ERROR_SUCCESS) return rc;

  const std::u16string full = JoinPath(parts, parts.size());
  std::u16string kept = full;
  bool existed = parts.empty();
  if (!parts.empty()) {
    if (RegistryStoredKey* k = FindKey(&store, full)) {
      existed = true;
      kept = k->path;
    }
  }
  if (!existed) {
    if (!create) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // Create every missing key from the top, keeping the case of those that
    // exist.
    std::u16string prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::u16string path = JoinPath(parts, i + 1);
      if (RegistryStoredKey* k = FindKey(&store, path)) {
        prefix = k->path;
        continue;
      }
      prefix = prefix.empty() ? parts[i] : prefix + u"\\" + parts[i];
      store.keys.push_back(RegistryStoredKey{prefix, {}});
    }
    kept = prefix;
    rc = SaveStore(file, store, StoreFileMode(RootOf(parent)));
    if (rc != ERROR_SUCCESS) return rc;
  }
  auto* key = new RegistryKey;
  key->root = parent->root;
  key->path = kept;
  key->access = access;
  *result = key;
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (!ValidHandle(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!key->is_root) delete key;
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY parent, const char16_t* subkey, REGSAM access, HKEY* result,
                     DWORD* disposition) {
  return OpenOrCreate(parent, subkey, access, true, result, disposition);
}

LONG RegDeleteValueW(HKEY key, const char16_t* name) {
  if (!ValidHandle(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!(key->access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  const std::string file = RegistryStoreFile(RootOf(key));
  StoreLock lock(file, true);
  if (!lock.held()) return static_cast<LONG>(ErrorFromErrno(lock.error()));
  RegistryStore store;
  LONG rc = LoadStore(file, &store);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryStoredKey* k = FindKey(&store, key->path);
  if (k == nullptr) return static_cast<LONG>(key->path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
  const std::u16string_view wanted = name == nullptr ? u"" : name;
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (EqualFold(it->name, wanted)) {
      k->values.erase(it);
      return SaveStore(file, store, StoreFileMode(RootOf(key)));
    }
  }
  return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

LONG RegOpenKeyExW(HKEY parent, const char16_t* subkey, DWORD options, REGSAM access, HKEY* result) {
  (void)options;
  return OpenOrCreate(parent, subkey, access, false, result, nullptr);
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, uint8_t* data, DWORD* size) {
  if (!ValidHandle(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!(key->access & KEY_QUERY_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  if (data != nullptr && size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  const std::string file = RegistryStoreFile(RootOf(key));
  StoreLock lock(file, false);  // reading without the lock is still safe: writers rename
  RegistryStore store;
  const LONG rc = LoadStore(file, &store);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryStoredKey* k = FindKey(&store, key->path);
  if (k == nullptr) {
    return static_cast<LONG>(key->path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
  }
  const RegistryValue* v = FindValue(k, name == nullptr ? u"" : name);
  if (v == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  if (type != nullptr) *type = v->type;
  const auto needed = static_cast<DWORD>(v->data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const uint8_t* data, DWORD size) {
  if (!ValidHandle(key)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!(key->access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  if (data == nullptr && size != 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  std::u16string value_name = name == nullptr ? u"" : name;
  std::string ignored;
  if (!Utf16ToUtf8(value_name, &ignored)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  const std::string file = RegistryStoreFile(RootOf(key));
  MakeParentFolders(file, StoreFolderMode(RootOf(key)));
  StoreLock lock(file, true);
  if (!lock.held()) return static_cast<LONG>(ErrorFromErrno(lock.error()));
  RegistryStore store;
  LONG rc = LoadStore(file, &store);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryStoredKey* k = FindKey(&store, key->path);
  if (k == nullptr) {
    if (!key->path.empty()) return static_cast<LONG>(ERROR_KEY_DELETED);
    store.keys.insert(store.keys.begin(), RegistryStoredKey{u"", {}});
    k = &store.keys.front();
  }
  RegistryValue* v = FindValue(k, value_name);
  if (v == nullptr) {
    k->values.push_back(RegistryValue{std::move(value_name), type, {}});
    v = &k->values.back();
  }
  v->type = type;
  if (size > 0) {
    v->data.assign(data, data + size);
  } else {
    v->data.clear();
  }
  return SaveStore(file, store, StoreFileMode(RootOf(key)));
}

}  // namespace w32
