/*
 * Packs resources behind a stand-alone program file, loads the result as a module, and checks
 * lookup, enumeration and module names through the Windows-style calls. The fixture gives each
 * test a temporary directory with a small fake program, and its Pack method does the pack and load
 * steps in one go. The last tests work on the bytes of a packed file, to check that the reader
 * passes over foreign blocks behind the table and refuses a damaged one.
 */
#include "w32_resource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "w32_test_support.h"

namespace {

// Passed to the callback through its integer parameter. A negative stop_after means never stop.
struct Collected {
  std::vector<std::string> names;
  int stop_after = -1;
};

bool Collect(w32::HMODULE, const w32::ResourceName&, const w32::ResourceName& name, intptr_t param) {
  auto* c = reinterpret_cast<Collected*>(param);
  // The '#' keeps the integer id 3 apart from a resource named "3".
  std::string text = name.is_integer ? std::string(1, '#') : w32test::U8(name.name);
  if (name.is_integer) text += std::to_string(name.id);
  c->names.push_back(text);
  // Returning false ends the enumeration. With stop_after 2 the first name gives 1 < 2 and goes
  // on, and the second gives 2 < 2 and stops, so two names are collected.
  return c->stop_after < 0 || static_cast<int>(c->names.size()) < c->stop_after;
}

w32::PackEntry Entry(w32::ResourceName type, w32::ResourceName name, std::string data) {
  w32::PackEntry e;
  e.type = std::move(type);
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    w32test::WriteFile(program_, "\x7f" "ELF not really a program, odd length.");
  }
  // ASSERT macros need a void function, so failures here are only recorded and the callers must
  // check the module for null themselves.
  w32::HMODULE Pack(const std::vector<w32::PackEntry>& entries) {
    std::string error;
    EXPECT_TRUE(w32::PackResources(program_, entries, packed_, &error)) << error;
    w32::HMODULE m = w32::LoadModuleFile(packed_);
    EXPECT_NE(m, nullptr);
    return m;
  }
  // Must stay first: members are initialised in order of declaration, and both paths below are
  // built from it.
  w32test::TempDir dir_;
  std::string program_ = dir_ / "prog";
  std::string packed_ = dir_ / "packed";
};

TEST_F(ResourceTest, FindSizeLoadLockByNameOrInteger) {
  // The second entry holds NULs, so its length of 8 is given, and its literal is split because
  // "\02" would be a single octal escape. The third shows that an entry without data can be
  // packed.
  w32::HMODULE m = Pack({Entry(u"B7", u"Pelto.Packed.7z", "archive bytes"),
                         Entry(w32::RT_RCDATA, static_cast<uint16_t>(1), std::string("1\0.\0" "2\0\0\0", 8)),
                         Entry(u"BL", u"SETUP.EX_", "")});
  ASSERT_NE(m, nullptr);
  // The lookup takes the name before the type, the reverse of Entry, and both match without regard
  // to case.
  w32::HRSRC r = w32::FindResourceW(m, u"pelto.packed.7Z", u"b7");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(w32::SizeofResource(m, r), 13u);
  const void* data = w32::LockResource(w32::LoadResource(m, r));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "archive bytes", 13), 0);
  // The program in front is 38 bytes long, not a multiple of 8, so the alignment does not follow
  // from where the program ends.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);

  r = w32::FindResourceW(m, static_cast<uint16_t>(1), w32::RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(w32::SizeofResource(m, r), 8u);
  EXPECT_EQ(w32::FindResourceW(m, u"1", w32::RT_RCDATA), nullptr);  // a name is not an integer id
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_RESOURCE_NAME_NOT_FOUND);
  // An absent type has its own error, distinct from an absent name within a type that exists.
  EXPECT_EQ(w32::FindResourceW(m, u"x", u"ZZ"), nullptr);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_RESOURCE_TYPE_NOT_FOUND);
  w32::FreeModule(m);
}

TEST_F(ResourceTest, EnumerationOrderAndStop) {
  w32::HMODULE m = Pack({Entry(u"B7", u"setup.patch", "p"), Entry(u"B7", static_cast<uint16_t>(7), "i"),
                         Entry(u"B7", u"Pelto.7z", "a"), Entry(u"B7", static_cast<uint16_t>(3), "j"),
                         Entry(u"B7", u"_under", "u")});
  ASSERT_NE(m, nullptr);
  Collected all;
  EXPECT_TRUE(w32::EnumResourceNamesW(m, u"B7", Collect, reinterpret_cast<intptr_t>(&all)));
  // Upper-cased names sorted by their units ('_' sorts after the letters),
  // then integer ids ascending.
  EXPECT_EQ(all.names, (std::vector<std::string>{"PELTO.7Z", "SETUP.PATCH", "_UNDER", "#3", "#7"}));

  Collected stopped;
  stopped.stop_after = 2;
  // A stop asked for by the callback also returns false; only the last error tells it from a
  // missing type.
  EXPECT_FALSE(w32::EnumResourceNamesW(m, u"B7", Collect, reinterpret_cast<intptr_t>(&stopped)));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_RESOURCE_ENUM_USER_STOP);
  EXPECT_EQ(stopped.names.size(), 2u);

  Collected none;
  EXPECT_FALSE(w32::EnumResourceNamesW(m, u"BL", Collect, reinterpret_cast<intptr_t>(&none)));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_RESOURCE_TYPE_NOT_FOUND);
  w32::FreeModule(m);
}

TEST_F(ResourceTest, PackerRefusesDuplicatesAndSecondTable) {
  std::string error;
  // The two entries differ only in case, so they name the same resource.
  EXPECT_FALSE(w32::PackResources(program_, {Entry(u"B7", u"a", "1"), Entry(u"b7", u"A", "2")}, packed_, &error));
  EXPECT_FALSE(w32::PackResources(program_, {Entry(u"B7", u"", "1")}, packed_, &error));
  ASSERT_TRUE(w32::PackResources(program_, {Entry(u"B7", u"a", "1")}, packed_, &error)) << error;
  // The input here already carries a table, and the error text must say so.
  EXPECT_FALSE(w32::PackResources(packed_, {Entry(u"B7", u"b", "1")}, dir_ / "again", &error));
  EXPECT_NE(error.find("already"), std::string::npos);
}

TEST_F(ResourceTest, ToolPacksFilesAndKeepsExecutableBit) {
  w32test::WriteFile(dir_ / "payload.bin", "payload");
  ::chmod(program_.c_str(), 0755);
  // After the two paths the arguments come in threes: type, name, file. The second group, 10 and
  // 1, must arrive as integers, which the lookup by numbers below confirms.
  ASSERT_EQ(w32test::Run(std::string(W32_RESPACK) + " '" + program_ + "' '" + packed_ + "' B7 pelto.x '" +
                         (dir_ / "payload.bin") + "' 10 1 '" + (dir_ / "payload.bin") + "'"),
            0);
  struct stat st;
  ASSERT_EQ(::stat(packed_.c_str(), &st), 0);
  // The mode set on the program has to carry over to the packed file, or it could not be run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  w32::HMODULE m = w32::LoadModuleFile(packed_);
  ASSERT_NE(m, nullptr);
  w32::HRSRC r = w32::FindResourceW(m, u"PELTO.X", u"B7");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(w32::LockResource(w32::LoadResource(m, r))),
                        w32::SizeofResource(m, r)),
            "payload");
  EXPECT_NE(w32::FindResourceW(m, static_cast<uint16_t>(1), static_cast<uint16_t>(10)), nullptr);
  w32::FreeModule(m);
  // The program itself is unchanged in front of the table.
  EXPECT_EQ(w32test::ReadFile(packed_).substr(0, w32test::ReadFile(program_).size()), w32test::ReadFile(program_));
  EXPECT_NE(w32test::Run(std::string(W32_RESPACK) + " 2>/dev/null"), 0);
}

TEST_F(ResourceTest, ReaderStepsOverOtherAppendedBlocksAndRejectsDamage) {
  w32::HMODULE m = Pack({Entry(u"B7", u"pelto", "data")});
  ASSERT_NE(m, nullptr);
  w32::FreeModule(m);
  std::string file = w32test::ReadFile(packed_);
  // Another appended block (a signature, say) behind the table.
  std::string block = "signature bytes";
  // The length counts the whole block: 15 bytes of text, 8 of length and 8 of marker make 31. It
  // is written low byte first, and lets a reader at the end of the file step back over a block it
  // does not know.
  const uint64_t size = block.size() + 16;
  for (int i = 0; i < 8; ++i) block.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  block += "KSTVSIG1";
  std::vector<w32::ParsedResource> parsed;
  const std::string signed_file = file + block;
  ASSERT_TRUE(w32::ParseResourceTable(reinterpret_cast<const uint8_t*>(signed_file.data()), signed_file.size(),
                                      &parsed));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(signed_file.substr(parsed[0].offset, parsed[0].size), "data");

  // No table at all: no resources, not an error.
  const std::string plain = "just a program";
  EXPECT_TRUE(w32::ParseResourceTable(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &parsed));
  // The vector still held one entry from the parse before, so this also shows that the output is
  // cleared.
  EXPECT_TRUE(parsed.empty());

  // Damage: a cut-off file, a wrong directory offset, a block larger than the file.
  std::string cut = file.substr(0, file.size() - 30) + file.substr(file.size() - 24);
  EXPECT_FALSE(w32::ParseResourceTable(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), &parsed));
  std::string bad_offset = file;
  bad_offset[bad_offset.size() - 24] = '\x7f';
  EXPECT_FALSE(
      w32::ParseResourceTable(reinterpret_cast<const uint8_t*>(bad_offset.data()), bad_offset.size(), &parsed));
  std::string big = file;
  // The length takes the 8 bytes before the 8-byte marker, so this changes its seventh byte and
  // makes it at least 0x7f * 2^48.
  big[big.size() - 10] = '\x7f';
  EXPECT_FALSE(w32::ParseResourceTable(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &parsed));
  w32test::WriteFile(dir_ / "damaged", big);
  EXPECT_EQ(w32::LoadModuleFile(dir_ / "damaged"), nullptr);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_BAD_FORMAT);
}

TEST_F(ResourceTest, ModuleFileNameAndOwnModule) {
  w32::HMODULE m = Pack({Entry(u"B7", u"a", "1")});
  ASSERT_NE(m, nullptr);
  char16_t buffer[260];
  const w32::DWORD n = w32::GetModuleFileNameW(m, buffer, 260);
  // The count returned leaves out the terminator, so it can serve as the string's length.
  EXPECT_EQ(w32test::U8(std::u16string(buffer, n)), packed_);
  char16_t small[5];
  // When the path does not fit, the result is the buffer size: four units of the path and a
  // terminator in the last slot.
  EXPECT_EQ(w32::GetModuleFileNameW(m, small, 5), 5u);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[4], 0);
  w32::FreeModule(m);
  ASSERT_NE(w32::GetOwnModule(), nullptr);
  EXPECT_GT(w32::GetModuleFileNameW(w32::GetOwnModule(), buffer, 260), 0u);
}

}  // namespace
