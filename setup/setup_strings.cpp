#include "setup_strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "setup_settings.h"

namespace setup {

struct StringRow {
  uint32_t id;
  const char16_t* english;
  const char16_t* korean;
};

// Ids of the install results (status texts of the install engines), of
// the install dialog and its pages, and the engine's retry message.
static const StringRow kStrings[] = {
    {1425, u"Installing the browser...", u"브라우저를 설치하는 중입니다..."},
    {1427, u"Installation has not completed yet. Are you sure you want to exit installation?",
     u"설치가 아직 끝나지 않았습니다. 설치를 종료하시겠습니까?"},
    {1428,
     u"The installation may fail if KESTOV Pelto is running.\r\n"
     u"Do you want to exit Pelto to proceed with the installation?\r\n"
     u"Click [Yes] to exit Pelto.",
     u"KESTOV Pelto가 실행 중이면 설치에 실패할 수 있습니다.\r\n"
     u"설치를 계속하기 위해 Pelto를 종료하시겠습니까?\r\n"
     u"Pelto를 종료하려면 [예]를 누르세요."},
    {1429,
     u"You don't have enough free disk space.\r\n"
     u"At least 500 MB disk space is required.\r\n"
     u"Delete unused files and empty the Recycle Bin to create more space.",
     u"디스크 여유 공간이 부족합니다.\r\n"
     u"최소 500MB의 디스크 공간이 필요합니다.\r\n"
     u"사용하지 않는 파일을 삭제하고 휴지통을 비워 공간을 확보하세요."},
    {1430, u"KESTOV Pelto will only work with Windows 7 or later.",
     u"KESTOV Pelto는 Windows 7 이상에서만 작동합니다."},
    {1432,
     u"An error occurred while installing Pelto. If this error persists, please restart your computer and try "
     u"again.",
     u"Pelto를 설치하는 중에 오류가 발생했습니다. 이 오류가 계속되면 컴퓨터를 다시 시작한 후 다시 시도하세요."},
    {1449, u"Terms of Use for Pelto and Pelto Store Services", u"Pelto 및 Pelto 스토어 서비스 이용약관"},
    {1450, u"Kestov Pelto Privacy Whitepaper", u"Kestov Pelto 개인정보 보호 백서"},
    {1454, kTermsUrl, kTermsUrl},
    {1455, kPrivacyUrl, kPrivacyUrl},
    {1456, u"Help make Pelto better by automatically sending usage statistics and crash reports to KESTOV.",
     u"사용 통계와 오류 보고서를 KESTOV에 자동으로 보내 Pelto 개선에 도움을 주세요."},
    {1457, u"Accept and continue", u"동의하고 계속"},
    {1458, u"Cancel", u"취소"},
    {1481, u"Fast", u"빠름"},
    {1482, u"Pages open in a blink", u"눈 깜짝할 사이에 열리는 페이지"},
    {1483, u"Pelto starts quickly and loads pages without keeping you waiting.",
     u"Pelto는 빠르게 시작하고 기다림 없이 페이지를 불러옵니다."},
    {1484, u"Safe", u"안전"},
    {1485, u"Protection built in", u"기본으로 갖춘 보호 기능"},
    {1486, u"Warnings about harmful sites and downloads keep you out of trouble.",
     u"위험한 사이트와 다운로드를 경고하여 문제를 미리 막아 줍니다."},
    {1487, u"Together", u"함께"},
    {1488, u"Calls right in the browser", u"브라우저에서 바로 하는 통화"},
    {1489, u"Start voice and video calls with friends without installing anything else.",
     u"다른 프로그램 설치 없이 친구와 음성 및 영상 통화를 시작하세요."},
    {1490, u"Fun", u"재미"},
    {1491, u"Camera effects", u"카메라 효과"},
    {1492, u"Stickers and filters follow your face during video calls.",
     u"영상 통화 중에 스티커와 필터가 얼굴을 따라 움직입니다."},
    {1493, u"Yours", u"나만의"},
    {1494, u"Make it your own", u"나에게 맞게"},
    {1495, u"Themes and extensions from the Pelto Store shape the browser to fit you.",
     u"Pelto 스토어의 테마와 확장 프로그램으로 브라우저를 꾸며 보세요."},
    {57344, u"KESTOV Pelto Installer", u"KESTOV Pelto 설치 프로그램"},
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

std::vector<uint32_t> SetupStringIds() {
  std::vector<uint32_t> ids;
  for (const auto& row : kStrings) ids.push_back(row.id);
  return ids;
}

void SetStringLanguage(StringLanguage language) { g_language.store(language); }

}  // namespace setup
