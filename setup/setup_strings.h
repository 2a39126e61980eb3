// The setup program's string table: texts by id, in English and in Korean
// with the same ids. The language follows the user's locale (LC_ALL, then
// LC_MESSAGES, then LANG; a language of "ko" picks Korean) unless a test
// sets it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setup {

enum class StringLanguage { kFromLocale, kEnglish, kKorean };

// The text of `id` in the current language; the empty text for an id
// without a row.
std::u16string LoadSetupString(uint32_t id);

// Every id the table holds.
std::vector<uint32_t> SetupStringIds();

// Chooses the language for the whole process (kFromLocale restores the
// default).
void SetStringLanguage(StringLanguage language);

// The language the locale variables pick.
StringLanguage LanguageFromLocale();

}  // namespace setup
