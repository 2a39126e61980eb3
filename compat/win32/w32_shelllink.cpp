#include "w32_shelllink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "w32_error.h"
#include "w32_text.h"

namespace w32 {

// Header flags.
static constexpr uint32_t kHasLinkInfo = 0x2;
static constexpr uint32_t kHasName = 0x4;
static constexpr uint32_t kHasWorkingDir = 0x10;
static constexpr uint32_t kHasArguments = 0x20;
static constexpr uint32_t kIsUnicode = 0x80;
static constexpr uint32_t kFileAttributeNormal = 0x80;
static constexpr uint32_t kShowNormal = 1;
static constexpr uint32_t kDriveFixed = 3;

static void U16le(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

static void U32le(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A counted UTF-16 string of the string-data section.
static void CountedString(std::string* out, const std::u16string& s) {
  U16le(out, static_cast<uint16_t>(s.size()));
  for (char16_t c : s) U16le(out, c);
}

// The link-info section: a volume ID and the target as local base path
// (ANSI and Unicode forms), with an empty common path suffix.
static std::string LinkInfo(const std::u16string& target) {
  std::string volume;
  U32le(&volume, 0x11);         // volume ID size: 16 bytes of header and a one-byte label
  U32le(&volume, kDriveFixed);
  U32le(&volume, 0);            // drive serial number
  U32le(&volume, 0x10);         // label offset
  volume.push_back('\0');       // empty label
  std::string ansi;
  for (char16_t c : target) ansi.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  ansi.push_back('\0');
  const uint32_t header = 0x24;
  const uint32_t volume_offset = header;
  const uint32_t base_offset = volume_offset + static_cast<uint32_t>(volume.size());
  const uint32_t suffix_offset = base_offset + static_cast<uint32_t>(ansi.size());
  const uint32_t base_unicode_offset = suffix_offset + 1;
  const uint32_t suffix_unicode_offset = base_unicode_offset + static_cast<uint32_t>(target.size() + 1) * 2;
  const uint32_t size = suffix_unicode_offset + 2;
  std::string info;
  U32le(&info, size);
  U32le(&info, header);
  U32le(&info, 1);  // VolumeIDAndLocalBasePath
  U32le(&info, volume_offset);
  U32le(&info, base_offset);
  U32le(&info, 0);  // no network link
  U32le(&info, suffix_offset);
  U32le(&info, base_unicode_offset);
  U32le(&info, suffix_unicode_offset);
  info += volume;
  info += ansi;
  info.push_back('\0');  // common path suffix
  for (char16_t c : target) U16le(&info, c);
  U16le(&info, 0);
  U16le(&info, 0);  // Unicode common path suffix
  return info;
}

HRESULT WriteShellLink(const std::u16string& link_path, const std::u16string& target,
                       const std::u16string& arguments, const std::u16string& description,
                       const std::u16string& working_folder) {
  if (target.empty() || link_path.empty()) return E_INVALIDARG;
  for (const auto* s : {&target, &arguments, &description, &working_folder}) {
    if (s->size() > 0xFFFF) return E_INVALIDARG;
  }
  std::string data;
  U32le(&data, 0x4C);  // header size
  static const unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  data.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  U32le(&data, kHasLinkInfo | kHasName | kHasWorkingDir | kHasArguments | kIsUnicode);
  U32le(&data, kFileAttributeNormal);
  data.append(24, '\0');  // creation, access and write times
  U32le(&data, 0);        // file size
  U32le(&data, 0);        // icon index
  U32le(&data, kShowNormal);
  U16le(&data, 0);        // hot key
  data.append(10, '\0');  // reserved
  data += LinkInfo(target);
  CountedString(&data, description);
  CountedString(&data, working_folder);
  CountedString(&data, arguments);
  U32le(&data, 0);  // terminal block

  std::string path;
  if (!Utf16ToUtf8(link_path, &path)) return E_INVALIDARG;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return HresultFromWin32(ErrorFromErrno(errno, path.c_str()));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const DWORD error = n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
      ::close(fd);
      ::unlink(path.c_str());
      return HresultFromWin32(error);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return HresultFromWin32(ErrorFromErrno(errno));
  return S_OK;
}

}  // namespace w32
