#include "setup_strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace setup {

struct StringRow {
  uint32_t id;
  const char16_t* english;
  const char16_t* korean;
};

// Ids of the install results (status texts of the install engines).
static const StringRow kStrings[] = {
    {1426, u"Installation has completed.", u"설치가 완료되었습니다."},
    {1431, u"Check Network Connection...", u"네트워크 연결을 확인하세요..."},
    {1441, u"Failed to create temporary file for KESTOV Pelto installer binary file.",
     u"KESTOV Pelto 설치 프로그램 파일을 위한 임시 파일을 만들지 못했습니다."},
    {1442, u"Failed to download KESTOV Pelto installer binary file.",
     u"KESTOV Pelto 설치 프로그램 파일을 내려받지 못했습니다."},
    {1443, u"Failed to extract KESTOV Pelto installer binary file.",
     u"KESTOV Pelto 설치 프로그램 파일을 풀지 못했습니다."},
    {1444, u"Failed to create temporary directory for installation.", u"설치를 위한 임시 폴더를 만들지 못했습니다."},
    {1445, u"Failed to verify KESTOV certificate.", u"KESTOV 인증서를 확인하지 못했습니다."},
    {1447, u"Failed to install KESTOV Pelto.", u"KESTOV Pelto를 설치하지 못했습니다."},
    {1448, u"Installation has been canceled.", u"설치가 취소되었습니다."},
    {1451, u"Failed to configure install mode.", u"설치 모드를 설정하지 못했습니다."},
};

static std::atomic<StringLanguage> g_language{StringLanguage::kFromLocale};

StringLanguage LanguageFromLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == 0) continue;
    return std::strncmp(value, "ko", 2) == 0 ? StringLanguage::kKorean : StringLanguage::kEnglish;
  }
  return StringLanguage::kEnglish;
}

std::u16string LoadSetupString(uint32_t id) {
  StringLanguage language = g_language.load();
  if (language == StringLanguage::kFromLocale) language = LanguageFromLocale();
  for (const auto& row : kStrings) {
    if (row.id == id) return language == StringLanguage::kKorean ? row.korean : row.english;
  }
  return std::u16string();
}

void SetStringLanguage(StringLanguage language) { g_language.store(language); }

}  // namespace setup
