#include "install_engines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "../../compat/win32/tests/w32_test_support.h"
#include "install_utils.h"
#include "publisher_verifier.h"
#include "setup_settings.h"
#include "setup_strings.h"
#include "setup_window.h"
#include "w32_random.h"
#include "w32_resource.h"
#include "w32_system.h"
#include "w32_trust.h"

using w32test::ScopedRegistry;
using w32test::TempDir;
using w32test::U16;
using w32test::U8;

namespace {

std::atomic<uint64_t> g_now{0};
std::atomic<int> g_pauses{0};

// Sets an environment variable for the life of the object.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A window with its own thread: posted tasks run there in order; message
// boxes answer from a script and are recorded.
class FakeWindow : public setup::WindowTarget {
 public:
  FakeWindow() : thread_([this] { Loop(); }) {
    hwnd_ = setup::RegisterWindow(this);
  }
  ~FakeWindow() override {
    RunOnThread([this] { setup::UnregisterWindow(hwnd_); });
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  intptr_t WindowProc(uint32_t message, uintptr_t wparam, intptr_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.emplace_back(message, wparam);
    if (message == setup::WM_CLOSE) closed_ = true;
    wake_.notify_all();
    return 0;
  }
  int ShowMessageBox(const std::u16string& text, unsigned type) override {
    std::lock_guard<std::mutex> guard(lock_);
    boxes_.push_back(text);
    types_.push_back(type);
    if (answers_.empty()) return setup::DismissAnswer(type);
    const int answer = answers_.front();
    answers_.pop_front();
    if (on_box_) on_box_();
    return answer;
  }
  bool WaitClosed(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return closed_; });
  }
  void RunOnThread(std::function<void()> task) {
    std::promise<void> done;
    Post([&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::vector<std::pair<uint32_t, uintptr_t>> messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  std::vector<std::u16string> boxes() {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
  }
  std::vector<unsigned> types() {
    std::lock_guard<std::mutex> guard(lock_);
    return types_;
  }
  void Answer(std::initializer_list<int> answers, std::function<void()> on_box = {}) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.assign(answers);
    on_box_ = std::move(on_box);
  }
  setup::HWND hwnd() const { return hwnd_; }

 private:
  void Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<uint32_t, uintptr_t>> messages_;
  std::vector<std::u16string> boxes_;
  std::vector<unsigned> types_;
  std::deque<int> answers_;
  std::function<void()> on_box_;
  bool stop_ = false;
  bool closed_ = false;
  setup::HWND hwnd_ = nullptr;
  std::thread thread_;
};

// Signing fixtures and the carrier modules, made once: a module whose
// resource 175 is the stand-in stage installer signed by "Kestov", one
// signed by a certificate the CA does not know, and one without resource.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_EQ(w32test::Run("bash '" SETUP_TEST_DIR "/make_signing_fixtures.sh' '" + F("sign") + "'"), 0);
    std::string error;
    ASSERT_TRUE(w32::SignAppended(SETUP_TEST_STAGE, F("stage.signed"), F("sign/good.pem"), F("sign/good.key"), "",
                                  false, &error))
        << error;
    ASSERT_TRUE(w32::SignAppended(SETUP_TEST_STAGE, F("stage.stranger"), F("sign/stranger.pem"),
                                  F("sign/stranger.key"), "", false, &error))
        << error;
    Pack("good.module", F("stage.signed"));
    Pack("stranger.module", F("stage.stranger"));
    ASSERT_TRUE(w32::PackResources(SETUP_TEST_STAGE, {}, F("empty.module"), &error)) << error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string F(const std::string& name) { return (*dir_) / name; }
  static void Pack(const std::string& module, const std::string& stage) {
    w32::PackEntry entry;
    entry.type = w32::RT_RCDATA;
    entry.name = setup::kStageInstallerResource;
    entry.file = stage;
    std::string error;
    ASSERT_TRUE(w32::PackResources(SETUP_TEST_STAGE, {entry}, F(module), &error)) << error;
  }

  static TempDir* dir_;

  void SetUp() override {
    trust_.anchors_file = F("sign/ca.pem");
    trust_.crl_dir = F("sign/crls");
    trust_.fetch_distribution_points = false;
    setup::SetTrustSettingsForTesting(&trust_);
    g_now = 0;
    g_pauses = 0;
    setup::SetPumpClockForTesting([] { return g_now.load(); },
                                  [](uint64_t ms) {
                                    g_now += ms;
                                    ++g_pauses;
                                  });
    w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t* free_bytes) {
      *free_bytes = 10ull << 30;
      return true;
    });
    setup::SetFirstRunShellForTesting(U16(SETUP_TEST_STAGE));
    ::mkdir(temp_dir().c_str(), 0700);
  }
  void TearDown() override {
    setup::SetStageStartHookForTesting({});
    setup::SetSetupLogForTesting({});
    setup::SetTrustSettingsForTesting(nullptr);
    setup::SetPumpClockForTesting({}, {});
    setup::SetGuidSourceForTesting({});
    setup::SetFirstRunShellForTesting({});
    w32::SetDiskFreeSourceForTesting({});
    for (w32::HMODULE m : modules_) w32::FreeModule(m);
  }

  const void* Module(const std::string& name) {
    w32::HMODULE m = w32::LoadModuleFile(F(name));
    EXPECT_NE(m, nullptr);
    modules_.push_back(m);
    return m;
  }
  setup::InstallRequest Request(const std::string& module, setup::BOOL consent = 0, setup::HWND owner = nullptr) {
    setup::InstallRequest r;
    r.instance = Module(module);
    r.owner_window = owner;
    r.consent = consent;
    return r;
  }
  std::string temp_dir() const { return scratch_ / "tmp"; }
  std::vector<std::string> StageRuns() {
    std::vector<std::string> runs;
    std::stringstream in(w32test::ReadFile(scratch_ / "stage.log"));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }
  std::string Medium(bool machine) const {
    return std::string("Software\\\\") + (machine ? "WOW6432Node\\\\" : "") +
           "Kestov\\\\PeltoUpdate\\\\ClientStateMedium\\\\" + U8(setup::kAppGuid);
  }
  std::string Value(bool machine, const std::string& name) {
    return ScopedRegistry::Jq(".[\"" + Medium(machine) + "\"]." + name + ".data",
                              machine ? registry_.machine() : registry_.user());
  }

  TempDir scratch_;
  ScopedRegistry registry_;
  Env tmpdir_{"TMPDIR", scratch_ / "tmp"};
  Env log_{"SETUP_TEST_STAGE_LOG", scratch_ / "stage.log"};
  Env programs_{"ProgramW6432", scratch_ / "programs"};
  w32::TrustSettings trust_;
  std::vector<w32::HMODULE> modules_;
};

TEST_F(EngineTest, StageInstallerRunsUntilItSucceedsOrThreeTimes) {
  struct Case {
    const char* exits;
    setup::InstallResultType type;
    uint32_t exit_code;
    size_t runs;
    int pauses;  // the pump after success counts one more
  };
  const Case cases[] = {
      {"0", setup::RESULT_SUCCESS, 0, 1, 1},
      {"5,0", setup::RESULT_SUCCESS, 0, 2, 2},
      {"5,5,0", setup::RESULT_SUCCESS, 0, 3, 3},
      {"7,7,7", setup::RESULT_INSTALLER_FAILED, 7, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exits);
    Env exits("SETUP_TEST_STAGE_EXITS", c.exits);
    std::remove((scratch_ / "stage.log").c_str());
    g_pauses = 0;
    setup::PeltoSetupMainPartsSilentStandalone engine;
    setup::InstallRequest request = Request("good.module");
    // Start copies the request; the sequence itself is run directly here.
    ASSERT_EQ(engine.Start(u"x64", request), c.type == setup::RESULT_SUCCESS ? 1 : 0);
    const auto runs = StageRuns();
    ASSERT_EQ(runs.size(), c.runs);
    const std::string installer = U8(engine.work_folder()) + "/install1.exe";
    for (const auto& run : runs) EXPECT_EQ(run, "--install --verbose-logging --system-level | " + installer);
    EXPECT_EQ(g_pauses.load(), c.pauses);
  }
}

TEST_F(EngineTest, ThirdFailureGivesTypeNineWithTheLastExitCode) {
  Env exits("SETUP_TEST_STAGE_EXITS", "4,6,7");
  FakeWindow main_window;
  setup::SetMainWindow(main_window.hwnd());
  main_window.Answer({setup::IDCANCEL});
  setup::PeltoSetupMainPartsStandalone engine;
  ASSERT_EQ(engine.Start(u"x64", Request("good.module", 0, main_window.hwnd())), 1);
  ASSERT_TRUE(main_window.WaitClosed(20000));
  for (int i = 0; i < 500 && engine.WorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(engine.WorkerRunning());
  EXPECT_EQ(StageRuns().size(), 3u);
  EXPECT_EQ(g_pauses.load(), 3);
  // 7 is the last exit code (INSTALL_FAILED); 4 and 6 name other rows.
  const auto boxes = main_window.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], setup::LoadSetupString(1432) + u"\n\n" + setup::LoadSetupString(1447) +
                          u"\nError Code: INSTALL_FAILED");
  // The dialog's status: about to run, never completed.
  main_window.RunOnThread([] {});
  const auto messages = main_window.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::make_pair(setup::WM_APP_STATUS, uintptr_t{1425}));
  EXPECT_EQ(messages[1], std::make_pair(setup::WM_CLOSE, uintptr_t{0}));
  setup::SetMainWindow(nullptr);
}

TEST_F(EngineTest, WorkFolderOfAnExistingGuidFailsAtOnce) {
  setup::SetGuidSourceForTesting([] { return std::u16string(u"{00000000-0000-4000-8000-000000000000}"); });
  ASSERT_EQ(::mkdir((temp_dir() + "/{00000000-0000-4000-8000-000000000000}").c_str(), 0755), 0);
  setup::PeltoSetupMainPartsSilentStandalone engine;
  EXPECT_EQ(engine.Start(u"x64", Request("good.module")), 0);
  setup::PeltoSetupMainPartsStandalone dialog_engine;
  const auto result = setup::PeltoSetupMainPartsStandalone::RunInstallSequence(&dialog_engine);
  EXPECT_EQ(result.type, setup::RESULT_TEMP_FOLDER_FAILED);
  EXPECT_TRUE(StageRuns().empty());
}

TEST_F(EngineTest, WorkFolderIsOwnerOnlyAndInstallerARegularFile) {
  setup::PeltoSetupMainPartsSilentStandalone engine;
  ASSERT_EQ(engine.Start(u"x64", Request("good.module")), 1);
  const std::string folder = U8(engine.work_folder());
  EXPECT_TRUE(std::regex_match(folder, std::regex(temp_dir() + "/\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}")))
      << folder;
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((folder + "/install1.exe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(w32test::ReadFile(folder + "/install1.exe"), w32test::ReadFile(F("stage.signed")));
}

TEST_F(EngineTest, UnverifiedStageInstallerIsNeverStarted) {
  std::vector<std::u16string> log;
  setup::SetSetupLogForTesting([&](const std::u16string& line) { log.push_back(line); });
  setup::PeltoSetupMainPartsSilentStandalone engine;
  ASSERT_EQ(engine.Start(u"x64", Request("stranger.module")), 0);
  EXPECT_TRUE(StageRuns().empty());
  // The detail is the check's own text (the written file had the carried
  // bytes, so the carried file gives the same text).
  std::u16string expected;
  setup::PublisherVerifier verifier(U16(F("stage.stranger")), {u"Kestov", u"Kestov Corporation"}, &expected,
                                    trust_);
  EXPECT_FALSE(verifier.VerifyAllSignatures());
  // The refused file is logged with that reason and gone from the work folder.
  const std::u16string installer = engine.work_folder() + u"/install1.exe";
  EXPECT_FALSE(w32test::Exists(U8(installer)));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], u"The stage installer " + installer + u" was refused and removed: " + expected);
  setup::SetSetupLogForTesting({});
  // The dialog engine's sequence gives the result itself; its worker meets
  // no main window and so ends after the first pass.
  setup::PeltoSetupMainPartsStandalone dialog_engine;
  dialog_engine.Start(u"x64", Request("stranger.module"));
  for (int i = 0; i < 500 && dialog_engine.WorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto result = setup::PeltoSetupMainPartsStandalone::RunInstallSequence(&dialog_engine);
  EXPECT_EQ(result.type, setup::RESULT_SIGNATURE_FAILED);
  EXPECT_FALSE(result.detail.empty());
  EXPECT_EQ(result.detail, expected);
  EXPECT_TRUE(StageRuns().empty());
  EXPECT_EQ(setup::StatusTextForResult(result), setup::LoadSetupString(1445) + u" (" + expected + u")");
}

TEST_F(EngineTest, OnlyTheCheckedFileEverStarts) {
  // An unsigned script that leaves a mark when it runs takes the installer's
  // name right before an attempt: renamed over it, or written anew after the
  // old file was removed.
  struct Case {
    const char* what;
    const char* exits;
    int swap_at;
    bool rename;
    size_t runs;
  };
  const Case cases[] = {
      {"renamed over after the check", "0", 1, true, 1},
      {"written anew after the check", "0", 1, false, 1},
      {"renamed over after a failed attempt", "5,0", 2, true, 2},
      {"written anew after a failed attempt", "5,5,0", 3, false, 3},
  };
  const std::string mark = scratch_ / "script-ran";
  const std::string script = "#!/bin/sh\necho ran > '" + mark + "'\nexit 0\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env exits("SETUP_TEST_STAGE_EXITS", c.exits);
    std::remove((scratch_ / "stage.log").c_str());
    int swaps = 0;
    setup::SetStageStartHookForTesting([&](int attempt, const std::u16string& installer) {
      if (attempt != c.swap_at) return;
      ++swaps;
      const std::string path = U8(installer);
      const std::string staged = c.rename ? path + ".new" : path;
      if (!c.rename) {
        ASSERT_EQ(std::remove(path.c_str()), 0);
      }
      w32test::WriteFile(staged, script);
      ASSERT_EQ(::chmod(staged.c_str(), 0755), 0);
      if (c.rename) {
        ASSERT_EQ(std::rename(staged.c_str(), path.c_str()), 0);
      }
    });
    setup::PeltoSetupMainPartsSilentStandalone engine;
    EXPECT_EQ(engine.Start(u"x64", Request("good.module")), 1);
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(w32test::Exists(mark));
    // Every run was the checked stand-in, started under the installer's name.
    const auto runs = StageRuns();
    EXPECT_EQ(runs.size(), c.runs);
    for (const auto& run : runs) {
      EXPECT_EQ(run, "--install --verbose-logging --system-level | " + U8(engine.work_folder()) + "/install1.exe");
    }
  }
}

TEST_F(EngineTest, MissingResourceGivesTypeSix) {
  setup::PeltoSetupMainPartsSilentStandalone engine;
  EXPECT_EQ(engine.Start(u"x64", Request("empty.module")), 0);
  EXPECT_TRUE(StageRuns().empty());
  EXPECT_FALSE(w32test::Exists(U8(engine.work_folder()) + "/install1.exe"));
}

TEST_F(EngineTest, SilentRoadWritesItsUpdaterValues) {
  setup::PeltoSetupMainPartsSilentStandalone engine;
  // Consent in the request is overruled on this road.
  ASSERT_EQ(engine.Start(u"x64", Request("good.module", 1)), 1);
  EXPECT_EQ(engine.request().consent, 0);
  EXPECT_EQ(Value(true, "silentlyinstalled"), "1");
  EXPECT_EQ(Value(true, "usagedata"), "0");
  EXPECT_EQ(Value(false, "usagedata"), "0");
  EXPECT_EQ(ScopedRegistry::Jq(".[\"" + Medium(true) + "\"].usagedata.type", registry_.machine()), "REG_DWORD");
  // No first run on this road.
  EXPECT_FALSE(w32test::Exists(U8(engine.work_folder()) + "/first_run.lnk"));
}

TEST_F(EngineTest, SilentStartWithTooLittleSpaceMakesNoFolder) {
  w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t* free_bytes) {
    *free_bytes = 499ull << 20;
    return true;
  });
  setup::PeltoSetupMainPartsSilentStandalone engine;
  EXPECT_EQ(engine.Start(u"x64", Request("good.module")), 0);
  EXPECT_TRUE(engine.work_folder().empty());
  std::string listing;
  w32test::Run("ls -A '" + temp_dir() + "'", &listing);
  EXPECT_EQ(listing, "");
  EXPECT_FALSE(w32test::Exists(registry_.machine()));  // nothing written
}

TEST_F(EngineTest, DialogRoadDeletesTheSilentMarkAndWritesConsent) {
  struct Case {
    bool mark_present;
    setup::BOOL consent;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.mark_present);
    std::remove(registry_.machine().c_str());
    std::remove(registry_.user().c_str());
    if (c.mark_present) {
      setup::WriteDwordValue(w32::HKEY_LOCAL_MACHINE, setup::UpdaterKeyPath(u"ClientStateMedium").c_str(),
                             u"silentlyinstalled", 1);
    }
    FakeWindow owner;
    setup::PeltoSetupMainPartsStandalone engine;
    ASSERT_EQ(engine.Start(u"sparc", Request("good.module", c.consent, owner.hwnd())), 1);
    for (int i = 0; i < 500 && engine.WorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(engine.WorkerRunning());
    EXPECT_EQ(Value(true, "silentlyinstalled"), "null");
    EXPECT_EQ(Value(true, "usagedata"), c.consent ? "1" : "0");
    EXPECT_EQ(Value(false, "usagedata"), c.consent ? "1" : "0");
    owner.RunOnThread([] {});
    const auto messages = owner.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::make_pair(setup::WM_APP_STATUS, uintptr_t{1425}));
    EXPECT_EQ(messages[1], std::make_pair(setup::WM_APP_STATUS, uintptr_t{1426}));
  }
}

TEST_F(EngineTest, FirstRunLinkOnlyWithAnApplicationFolder) {
  for (const char16_t* arch : {u"x64", u"sparc"}) {
    SCOPED_TRACE(U8(arch));
    std::remove((scratch_ / "stage.log").c_str());
    FakeWindow main_window;
    setup::SetMainWindow(main_window.hwnd());
    setup::PeltoSetupMainPartsStandalone engine;
    ASSERT_EQ(engine.Start(arch, Request("good.module", 0, main_window.hwnd())), 1);
    ASSERT_TRUE(main_window.WaitClosed(10000));
    EXPECT_TRUE(main_window.boxes().empty());  // success: no retry message
    for (int i = 0; i < 500 && engine.WorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string link = U8(engine.work_folder()) + "/first_run.lnk";
    const auto runs = StageRuns();
    if (std::u16string(arch) == u"x64") {
      EXPECT_TRUE(w32test::Exists(link));
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[1], link + " | " + SETUP_TEST_STAGE);  // the desktop shell opens the link
    } else {
      EXPECT_FALSE(w32test::Exists(link));
      EXPECT_EQ(runs.size(), 1u);
    }
    setup::SetMainWindow(nullptr);
  }
}

TEST_F(EngineTest, RetryMakesANewFolderAndCancelCloses) {
  Env exits("SETUP_TEST_STAGE_EXITS", "7");
  FakeWindow main_window;
  setup::SetMainWindow(main_window.hwnd());
  setup::PeltoSetupMainPartsStandalone engine;
  std::vector<std::string> folders;
  main_window.Answer({setup::IDRETRY, setup::IDCANCEL}, [&] { folders.push_back(U8(engine.work_folder())); });
  ASSERT_EQ(engine.Start(u"x64", Request("good.module", 0, main_window.hwnd())), 1);
  ASSERT_TRUE(main_window.WaitClosed(20000));
  for (int i = 0; i < 500 && engine.WorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(engine.WorkerRunning());
  EXPECT_EQ(StageRuns().size(), 6u);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_FALSE(w32test::Exists(folders[0]));  // deleted by the retry
  EXPECT_TRUE(w32test::Exists(folders[1]));   // left after cancel
  const auto boxes = main_window.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], setup::LoadSetupString(1432) + u"\n\n" + setup::LoadSetupString(1447) +
                          u"\nError Code: INSTALL_FAILED");
  EXPECT_EQ(main_window.types()[0], setup::MB_RETRYCANCEL);
  setup::SetMainWindow(nullptr);
}

TEST(InstallFailureMessage, NamesTheResultAndOnlyTypeNineItsExitCode) {
  setup::SetStringLanguage(setup::StringLanguage::kEnglish);
  const std::u16string head =
      u"An error occurred while installing Pelto. If this error persists, please restart your computer and try "
      u"again.\n\n";
  EXPECT_EQ(setup::InstallFailureMessage(setup::InstallResult(setup::RESULT_TEMP_FOLDER_FAILED, 0, {})),
            head + u"Failed to create temporary directory for installation.");
  EXPECT_EQ(setup::InstallFailureMessage(setup::InstallResult(setup::RESULT_INSTALLER_FAILED, 999, {})),
            head + u"Failed to install KESTOV Pelto.\nError Code: UNKNOWN EXIT CODE (Exit Code: 999)");
  EXPECT_EQ(setup::InstallFailureMessage(setup::InstallResult(setup::RESULT_SIGNATURE_FAILED, 0, u"why")),
            head + u"Failed to verify KESTOV certificate. (why)");
  setup::SetStringLanguage(setup::StringLanguage::kFromLocale);
}

TEST(TempPath, FromTmpdirWithASeparatorWithin260) {
  struct Case {
    const char* tmpdir;  // null: unset
    bool ok;
    const char* path;
  };
  const std::string long_dir = "/" + std::string(258, 'a');  // 259 with the separator + terminator = 261
  const Case cases[] = {
      {nullptr, true, "/tmp/"}, {"", true, "/tmp/"}, {"/var/x", true, "/var/x/"}, {"/var/y/", true, "/var/y/"},
      {long_dir.c_str(), false, ""},
  };
  for (const auto& c : cases) {
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    if (c.tmpdir == nullptr) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", c.tmpdir, 1);
    }
    std::u16string path;
    EXPECT_EQ(setup::GetTempPath(&path), c.ok) << (c.tmpdir ? c.tmpdir : "(unset)");
    if (c.ok) {
      EXPECT_EQ(U8(path), c.path);
    }
    ::setenv("TMPDIR", old.c_str(), 1);
    if (old.empty()) ::unsetenv("TMPDIR");
  }
}

TEST(Guid, RegistryFormFromTheRandomSource) {
  w32::SetRandomSourceForTesting([](void* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(0xA0 + i);
    return true;
  });
  EXPECT_EQ(U8(setup::NewGuidText()), "{A0A1A2A3-A4A5-46A7-A8A9-AAABACADAEAF}");
  w32::SetRandomSourceForTesting({});
  EXPECT_NE(setup::NewGuidText(), setup::NewGuidText());
  EXPECT_EQ(U8(setup::UpdaterKeyPath(u"ClientStateMedium")),
            "Software\\Kestov\\PeltoUpdate\\ClientStateMedium\\{4F2A9C61-7B3E-4D85-A1C0-92E6B57D3F18}");
}

TempDir* EngineTest::dir_ = nullptr;

}  // namespace
