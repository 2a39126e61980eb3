#include "install_utils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "install_records.h"
#include "w32_msgqueue.h"
#include "w32_system.h"
#include "../../compat/win32/tests/w32_test_support.h"
#include "w32_xvfb_fixture.h"

using w32test::ScopedRegistry;
using w32test::TempDir;
using w32test::U16;
using w32test::U8;

namespace {

// Sets or unsets an environment variable for the object's life.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A child process running `program` with `args`; killed at the end.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Child() { Stop(); }
  pid_t pid() const { return pid_; }
  // Waits up to `ms` until the child runs `program` (its exec is done).
  bool WaitRunning(const std::string& program, int ms) {
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    for (int waited = 0; waited <= ms; waited += 20) {
      char target[4096];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == program) return true;
      ::usleep(20000);
    }
    return false;
  }
  // Waits up to `ms` for the child to end; its exit status or -1.
  int WaitExit(int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(20000);
    }
    return -1;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(WriteDwordValue, CreatesKeyInThirtyTwoBitView) {
  ScopedRegistry registry;
  EXPECT_EQ(setup::WriteDwordValue(w32::HKEY_LOCAL_MACHINE, u"Software\\Kestov\\PeltoUpdate\\ClientStateMedium\\{G}",
                                   u"silentlyinstalled", 1),
            1);
  EXPECT_EQ(ScopedRegistry::Jq(R"(.["Software\\WOW6432Node\\Kestov\\PeltoUpdate\\ClientStateMedium\\{G}"].silentlyinstalled.data)",
                               registry.machine()),
            "1");
  EXPECT_EQ(setup::WriteDwordValue(w32::HKEY_CURRENT_USER, u"\\bad", u"x", 1), 0);
}

TEST(ArchitectureFolders, ExactNamesAndFreeSpace) {
  Env w6432("ProgramW6432", "/srv/programs");
  Env pf("ProgramFiles", nullptr);
  std::u16string folder = u"unchanged";
  EXPECT_EQ(setup::ProgramFilesForArch(u"X64", &folder), 0);
  EXPECT_EQ(folder, u"unchanged");
  EXPECT_EQ(setup::IsFreeSpaceTooLow(u"X64"), 1);
  EXPECT_EQ(setup::DefaultAppDirForArch(u"X64"), u"");
  ASSERT_EQ(setup::ProgramFilesForArch(u"x64", &folder), 1);
  EXPECT_EQ(folder, u"/srv/programs");
  ASSERT_EQ(setup::ProgramFilesForArch(u"arm64", &folder), 1);
  EXPECT_EQ(folder, u"/srv/programs");
  ASSERT_EQ(setup::ProgramFilesForArch(u"x86", &folder), 1);
  EXPECT_EQ(folder, u"/opt");  // unset: the build's default folder
  EXPECT_EQ(setup::DefaultAppDirForArch(u"x64"), u"/srv/programs/Kestov/Kestov Pelto/Application");

  uint64_t free_bytes = 0;
  std::string asked;
  w32::SetDiskFreeSourceForTesting([&](const std::string& f, uint64_t* out) {
    asked = f;
    *out = free_bytes;
    return true;
  });
  free_bytes = 499ull << 20;
  EXPECT_EQ(setup::IsFreeSpaceTooLow(u"x64"), 1);
  EXPECT_EQ(asked, "/srv/programs");
  free_bytes = (500ull << 20) - 1;
  EXPECT_EQ(setup::IsFreeSpaceTooLow(u"x64"), 1);
  free_bytes = 500ull << 20;
  EXPECT_EQ(setup::IsFreeSpaceTooLow(u"x64"), 0);
  w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t*) { return false; });
  EXPECT_EQ(setup::IsFreeSpaceTooLow(u"x64"), 1);
  w32::SetDiskFreeSourceForTesting(nullptr);
}

TEST(ChannelFromImagePath, BetaBeforeDev) {
  EXPECT_EQ(setup::ChannelFromImagePath(u"/opt/Kestov Pelto Beta/pelto.exe"), 1);
  EXPECT_EQ(setup::ChannelFromImagePath(u"/opt/Kestov Pelto Beta/Kestov Pelto Dev/pelto.exe"), 1);
  EXPECT_EQ(setup::ChannelFromImagePath(u"/opt/Kestov Pelto Dev/pelto.exe"), 2);
  EXPECT_EQ(setup::ChannelFromImagePath(u"/opt/kestov pelto beta/pelto.exe"), 0);
  EXPECT_EQ(setup::ChannelFromImagePath(u"/opt/Kestov Pelto/pelto.exe"), 0);
}

class RunningBrowserTest : public ::testing::Test {
 protected:
  std::string Install(const std::string& folder, const std::string& name, const std::string& program) {
    ::mkdir((dir_ / folder).c_str(), 0755);
    const std::string path = dir_ / (folder + "/" + name);
    w32test::Run("cp '" + program + "' '" + path + "'");
    return path;
  }
  // `stem` + ".exe", made unique to this test process: the process snapshot
  // covers the whole machine, and tests running beside this one start
  // programs of their own under the same names.
  static std::string ExeName(const std::string& stem) { return stem + "-" + std::to_string(::getpid()) + ".exe"; }
  TempDir dir_;
};

TEST_F(RunningBrowserTest, OnlyExactNameInStableFolderCounts) {
  const std::string name = ExeName("pelto");
  const std::string plain_path = Install("plain", name, "/bin/sleep");
  const std::string upper_path = Install("upper", ExeName("Pelto"), "/bin/sleep");
  const std::string beta_path = Install("Kestov Pelto Beta", name, "/bin/sleep");
  Child plain(plain_path, {"30"});
  Child upper(upper_path, {"30"});
  Child beta(beta_path, {"30"});
  ASSERT_TRUE(plain.WaitRunning(plain_path, 10000));
  ASSERT_TRUE(upper.WaitRunning(upper_path, 10000));
  ASSERT_TRUE(beta.WaitRunning(beta_path, 10000));
  EXPECT_EQ(setup::IsStableBrowserRunning(U16(name).c_str()), 1);
  plain.Stop();
  EXPECT_EQ(setup::IsStableBrowserRunning(U16(name).c_str()), 0);  // neither Pelto-<pid>.exe nor the beta counts
  std::string shouted = name;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(setup::IsStableBrowserRunning(U16(shouted).c_str()), 0);
}

TEST_F(RunningBrowserTest, StableWindowsAreAskedToCloseUnderXvfb) {
  if (w32test::Run("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
  // A private display for this case, owned by the test: Xvfb picks a free
  // number, and the start waits until it takes clients.
  w32test::ServerProcess xvfb;
  std::string display;
  ASSERT_EQ(w32test::StartXvfbServer(&xvfb, "320x240x24", &display), "");
  Env env("DISPLAY", display.c_str());

  const std::string name = ExeName("pelto");
  const std::string stable = Install("plain", name, SETUP_TEST_WINDOW);
  const std::string beta = Install("Kestov Pelto Beta", name, SETUP_TEST_WINDOW);
  Child first(stable, {});
  Child second(beta, {});
  // Wait for both windows to exist.
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    std::string tree;
    w32test::Run("xwininfo -root -children -display " + display + " 2>/dev/null | grep -c '64x64'", &tree);
    ready = std::atoi(tree.c_str()) >= 2;
    if (!ready) ::usleep(20000);
  }
  if (!ready) ::usleep(1000000);
  setup::CloseStableBrowserWindows(U16(name).c_str());
  EXPECT_EQ(first.WaitExit(10000), 0);
  EXPECT_EQ(second.WaitExit(300), -1);  // the beta's window was left alone
}

TEST(DeleteTree, NeverFollowsLinks) {
  TempDir dir;
  setup::DeleteTree(U16(dir / "missing").c_str());
  ::mkdir((dir / "outside").c_str(), 0700);
  w32test::WriteFile(dir / "outside/keep", "x");
  ::mkdir((dir / "tree").c_str(), 0700);
  ::mkdir((dir / "tree/sub").c_str(), 0700);
  w32test::WriteFile(dir / "tree/sub/file", "x");
  w32test::WriteFile(dir / "tree/readonly", "x");
  ::chmod((dir / "tree/readonly").c_str(), 0400);
  ::symlink((dir / "outside").c_str(), (dir / "tree/link").c_str());
  ::symlink((dir / "outside/keep").c_str(), (dir / "tree/filelink").c_str());
  setup::DeleteTree(U16(dir / "tree/").c_str());
  EXPECT_FALSE(w32test::Exists(dir / "tree"));
  EXPECT_TRUE(w32test::Exists(dir / "outside/keep"));
  // A link given itself is removed, not what it points to.
  ::symlink((dir / "outside").c_str(), (dir / "toplink").c_str());
  setup::DeleteTree(U16(dir / "toplink").c_str());
  EXPECT_FALSE(w32test::Exists(dir / "toplink"));
  EXPECT_TRUE(w32test::Exists(dir / "outside/keep"));
}

TEST(FileSizeOrMinusOne, SizesAndFailures) {
  TempDir dir;
  w32test::WriteFile(dir / "f", std::string(1234, 'x'));
  EXPECT_EQ(setup::FileSizeOrMinusOne(U16(dir / "f").c_str()), 1234u);
  EXPECT_EQ(setup::FileSizeOrMinusOne(U16(dir / "missing").c_str()), 0u);
  const int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::ftruncate(fd, (4ll << 30) + 5), 0);  // sparse
  ::close(fd);
  EXPECT_EQ(setup::FileSizeOrMinusOne(U16(dir / "big").c_str()), 0xFFFFFFFFu);
}

TEST(FirstRunLink, LnkinfoReadsTheFields) {
  TempDir dir;
  const std::string link = dir / "Kestov Pelto.lnk";
  ASSERT_EQ(setup::CreateFirstRunLink(u"/opt/Kestov/Kestov Pelto/Application/pelto.exe", U16(link).c_str(),
                                      u"/opt/Kestov/Kestov Pelto/Application"),
            w32::S_OK);
  if (w32test::Run("command -v lnkinfo >/dev/null") != 0) GTEST_SKIP() << "lnkinfo is not installed";
  std::string out;
  ASSERT_EQ(w32test::Run("lnkinfo '" + link + "' 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("/opt/Kestov/Kestov Pelto/Application/pelto.exe"), std::string::npos) << out;
  EXPECT_NE(out.find("pelto://welcome pelto://newtab"), std::string::npos) << out;
  EXPECT_NE(out.find("first_run"), std::string::npos) << out;
  EXPECT_NE(out.find("Working directory"), std::string::npos) << out;
  EXPECT_NE(setup::CreateFirstRunLink(u"/x", U16(dir / "nofolder/x.lnk").c_str(), u"/"), w32::S_OK);
}

TEST(OpenAsDesktopUser, RetriesWithoutDesktopAndPassesAddressOn) {
  Env display("DISPLAY", nullptr);
  Env wayland("WAYLAND_DISPLAY", nullptr);
  std::vector<w32::DWORD> pauses;
  setup::SetShellSleepForTesting([&](w32::DWORD ms) { pauses.push_back(ms); });
  EXPECT_EQ(setup::OpenAsDesktopUser(u"https://example.invalid/"), 0);
  EXPECT_EQ(pauses, (std::vector<w32::DWORD>{3000, 3000, 3000, 3000}));

  TempDir dir;
  w32test::WriteFile(dir / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir / "opened.part") + "'\nmv '" +
                                           (dir / "opened.part") + "' '" + (dir / "opened") + "'\n");
  ::chmod((dir / "xdg-open").c_str(), 0755);
  const std::string path = dir.path() + ":" + std::getenv("PATH");
  Env path_env("PATH", path.c_str());
  Env display_env("DISPLAY", ":99");
  pauses.clear();
  EXPECT_EQ(setup::OpenAsDesktopUser(u"pelto://welcome"), 1);
  EXPECT_TRUE(pauses.empty());
  for (int i = 0; i < 500 && !w32test::Exists(dir / "opened"); ++i) ::usleep(20000);
  EXPECT_EQ(w32test::ReadFile(dir / "opened"), "pelto://welcome");
  setup::SetShellSleepForTesting(nullptr);
}

TEST(OpenAsDesktopUser, StartsWithTheDesktopUsersIdentityWhenRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  w32test::WriteFile(dir / "xdg-open", "#!/bin/sh\nid -u > '" + (dir / "uid.part") + "'\nmv '" + (dir / "uid.part") +
                                           "' '" + (dir / "uid") + "'\n");
  ::chmod((dir / "xdg-open").c_str(), 0755);
  const std::string path = dir.path() + ":" + std::getenv("PATH");
  Env path_env("PATH", path.c_str());
  Env display_env("DISPLAY", ":99");
  Env uid("SUDO_UID", "65534");
  Env gid("SUDO_GID", "65534");
  EXPECT_EQ(setup::OpenAsDesktopUser(u"pelto://welcome"), 1);
  for (int i = 0; i < 500 && !w32test::Exists(dir / "uid"); ++i) ::usleep(20000);
  EXPECT_EQ(w32test::Trim(w32test::ReadFile(dir / "uid")), "65534");
}

TEST(PumpMessages, DispatchesDuringTwoSecondsWithReplacedClock) {
  uint64_t now = 1000;
  std::vector<int> seen;
  const auto self = std::this_thread::get_id();
  w32::PostThreadMessageTo(self, {1, 0, 0, [&](const w32::Message&) { seen.push_back(1); }});
  int waits = 0;
  setup::SetPumpClockForTesting([&] { return now; },
                                [&](uint64_t ms) {
                                  EXPECT_LE(ms, 2000u);
                                  ++waits;
                                  now += 700;  // time passes while waiting; a message arrives
                                  w32::PostThreadMessageTo(self, {2, 0, 0, [&](const w32::Message&) {
                                                             seen.push_back(2);
                                                           }});
                                });
  setup::PumpMessagesFor2s();
  EXPECT_EQ(waits, 3);  // 0, 700, 1400: then 2100 ends it
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
  setup::SetPumpClockForTesting(nullptr, nullptr);
  w32::Message left;
  EXPECT_TRUE(w32::PeekMessageW(&left));  // posted during the last wait, after the two seconds
  EXPECT_FALSE(w32::PeekMessageW(&left));
}

TEST(RunAndWait, ExitCodeOrAStartFailureWithoutName) {
  EXPECT_EQ(setup::RunAndWait(1, u"/bin/sh", u"-c \"exit 3\""), 3u);
  EXPECT_EQ(setup::RunAndWait(1, u"/bin/true", nullptr), 0u);
  const w32::DWORD missing = setup::RunAndWait(1, u"/surely/missing/program", u"");
  EXPECT_NE(missing, 0u);
  const std::u16string name = setup::ExitCodeName(setup::InstallResult(setup::RESULT_INSTALLER_FAILED, missing, u""));
  EXPECT_EQ(name.rfind(u"UNKNOWN EXIT CODE", 0), 0u);
}

}  // namespace
