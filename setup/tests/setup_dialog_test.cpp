#include "setup_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <gtk/gtk.h>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "../../compat/win32/tests/w32_test_support.h"
#include "setup_dialog_controller.h"
#include "setup_strings.h"
#include "w32_resource.h"
#include "w32_system.h"
#include "w32_xvfb_fixture.h"

using w32test::U16;
using w32test::U8;

namespace {

// What the test engine was asked to do.
struct EngineLog {
  int starts = 0;
  int cancels = 0;
  std::u16string architecture;
  setup::InstallRequest request;
};

class RecordingEngine : public setup::PeltoSetupMainParts {
 public:
  explicit RecordingEngine(EngineLog* log) : log_(log) {}
  setup::BOOL Start(std::u16string architecture, setup::InstallRequest request) override {
    ++log_->starts;
    log_->architecture = std::move(architecture);
    log_->request = std::move(request);
    return 1;
  }
  void CancelInstall() override { ++log_->cancels; }
  void SetEngineString(std::u16string) override {}

 private:
  EngineLog* log_;
};

// The dialog with a test engine, a choice of standalone or not, and message
// boxes that answer from a script.
class TestDialog : public setup::CPeltoSetupDlg {
 public:
  TestDialog(const void* instance, bool standalone) : CPeltoSetupDlg(instance), standalone_(standalone) {}
  EngineLog log;
  std::vector<std::u16string> boxes;
  std::vector<int> answers;

  int ShowMessageBox(const std::u16string& text, unsigned type) override {
    boxes.push_back(text);
    if (answers.empty()) return setup::DismissAnswer(type);
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }

 protected:
  std::unique_ptr<setup::PeltoSetupMainParts> CreateInstallEngine() override {
    return std::make_unique<RecordingEngine>(&log);
  }
  void TimerHook(uintptr_t) override {}
  std::u16string GetDefaultArchitectureBstr() override { return u"x64"; }
  setup::BOOL IsStandaloneDialog() override { return standalone_ ? 1 : 0; }
  std::u16string GetDefaultArchitectureName() override { return u"x64"; }
  setup::BOOL GetTargetArchitecture(std::u16string* architecture) override {
    *architecture = u"x64";
    return 1;
  }

 private:
  bool standalone_;
};

// A private X display for the whole process (each case runs in a process
// of its own), owned by the process: it never outlives the test.
class PageTest : public ::testing::Test {
 protected:
  // Starts Xvfb and GTK, once for the process.
  static std::string StartDisplay() {
    const std::string error = w32test::StartXvfb("1600x1000x24");
    if (!error.empty()) return error;
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("GDK_SCALE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the display";
    module_ = w32::LoadModuleFile(PELTO_SETUP_FILE);
    if (module_ == nullptr) return "cannot load " PELTO_SETUP_FILE;
    return "";
  }
  static const std::string& DisplayError() {
    static const std::string error = StartDisplay();
    return error;
  }

  void SetUp() override {
    ASSERT_EQ(DisplayError(), "");
    setup::SetStringLanguage(setup::StringLanguage::kEnglish);
    w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t* free_bytes) {
      *free_bytes = 10ull << 30;
      return true;
    });
  }
  void TearDown() override {
    setup::SetScreenDpiForTesting(0);
    setup::SetStringLanguage(setup::StringLanguage::kFromLocale);
    w32::SetDiskFreeSourceForTesting({});
  }

  // Runs the main context until `done` holds or `ms` pass.
  static bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
  }

  static std::string Text(setup::CPeltoSetupDlg* dialog, const std::string& script) {
    setup::PageValue value;
    EXPECT_TRUE(setup::EvaluateScriptForTesting(dialog, script, &value)) << script;
    return U8(value.text);
  }
  static std::string Element(setup::CPeltoSetupDlg* dialog, const char* id) {
    return Text(dialog, std::string("document.getElementById('") + id + "').textContent");
  }

  static void OpenMainPage(TestDialog* dialog) {
    ASSERT_TRUE(dialog->Create());
    ASSERT_TRUE(PumpUntil([&] { return dialog->completed_page() == setup::kMainPage; }));
  }

  static void Screenshot(TestDialog* dialog, const std::string& name) {
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } shot;
    // Let images and frames paint first.
    Pump(500);
    webkit_web_view_get_snapshot(
        dialog->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          s->done = true;
        },
        &shot);
    ASSERT_TRUE(PumpUntil([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    const std::string path = std::string(SETUP_SCREENSHOT_DIR) + "/" + name;
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);
  }

  static w32::HMODULE module_;
};

w32::HMODULE PageTest::module_ = nullptr;

TEST_F(PageTest, MainPageFillsItselfAndOffersOnly64Bit) {
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  EXPECT_EQ(setup::ScreenPixelsPerInch(), 96);
  EXPECT_EQ(Text(&dialog, "document.title"), U8(setup::LoadSetupString(57344)));
  EXPECT_EQ(Element(&dialog, "title"), "KESTOV Pelto Installer");
  EXPECT_EQ(Element(&dialog, "openURL1"), U8(setup::LoadSetupString(1449)));
  EXPECT_EQ(Element(&dialog, "openURL2"), U8(setup::LoadSetupString(1450)));
  EXPECT_EQ(Element(&dialog, "checkbox_label"), U8(setup::LoadSetupString(1456)));
  EXPECT_EQ(Element(&dialog, "btn_ok"), "Accept and continue");
  EXPECT_EQ(Element(&dialog, "btn_cancel"), "Cancel");
  EXPECT_EQ(Text(&dialog, "String(document.getElementById('checkbox').checked)"), "true");
  EXPECT_EQ(Text(&dialog, "Array.from(document.getElementById('arch').options)"
                          ".map(function(o){return o.textContent+'='+o.value+(o.selected?'*':'');}).join(',')"),
            "64 bit=x64*");
  EXPECT_EQ(Element(&dialog, "current_item"), "64 bit");
  // The page's window.external answers.
  EXPECT_EQ(Text(&dialog, "[external.getCurrentChannel(), external.getDefaultArchitecture(),"
                          " String(external.isStandalone()), String(external.isGlobalVersion()),"
                          " external.getResourceString(1426), '[' + external.getResourceString(9) + ']'].join('|')"),
            "CHANNEL_STABLE|x64|true|false|Installation has completed.|[]");
  EXPECT_EQ(Text(&dialog, "String(document.querySelector('#header img').naturalWidth > 0)"), "true");
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog.window()), &width, &height);
  EXPECT_EQ(width, 820);
  EXPECT_EQ(height, 531);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(dialog.view()), 1.0);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(dialog.window())));
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(dialog.window())));
  Screenshot(&dialog, "main_96.png");
}

TEST_F(PageTest, MainPageSpeaksKorean) {
  setup::SetStringLanguage(setup::StringLanguage::kKorean);
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  EXPECT_EQ(Element(&dialog, "title"), "KESTOV Pelto 설치 프로그램");
  EXPECT_EQ(Element(&dialog, "btn_ok"), U8(setup::LoadSetupString(1457)));
  EXPECT_EQ(Element(&dialog, "btn_ok"), "동의하고 계속");
}

TEST_F(PageTest, MainPageAt144DotsPerInch) {
  setup::SetScreenDpiForTesting(144);
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog.window()), &width, &height);
  EXPECT_EQ(width, 1230);
  EXPECT_EQ(height, 796);
  // The page zoom of 225 against a view that draws one pixel per page pixel.
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(dialog.view()), 1.5);
  Screenshot(&dialog, "main_144.png");
}

TEST_F(PageTest, AgreementFollowsTheCheckbox) {
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  setup::PageValue value;
  ASSERT_TRUE(dialog.CallPageFunction("getAgreement", {}, &value));
  EXPECT_EQ(value.kind, setup::PageValue::kBoolean);
  EXPECT_TRUE(value.boolean);
  Text(&dialog, "document.getElementById('checkbox').click(); ''");
  ASSERT_TRUE(dialog.CallPageFunction("getAgreement", {}, &value));
  EXPECT_EQ(value.kind, setup::PageValue::kBoolean);
  EXPECT_FALSE(value.boolean);
  // A missing function, and text arguments that must stay text.
  EXPECT_FALSE(dialog.CallPageFunction("noSuchFunction", {}, &value));
  EXPECT_FALSE(dialog.CallPageFunction("getAgreement')+alert('x", {}, &value));
}

TEST_F(PageTest, InstallClickStartsTheEngineOnTheProgressPage) {
  for (bool consent : {false, true}) {
    SCOPED_TRACE(consent);
    TestDialog dialog(module_, true);
    OpenMainPage(&dialog);
    if (!consent) Text(&dialog, "document.getElementById('checkbox').click(); ''");
    Text(&dialog, "document.getElementById('btn_ok').click(); ''");
    ASSERT_TRUE(PumpUntil([&] { return dialog.log.starts > 0; }));
    EXPECT_TRUE(dialog.install_started());
    EXPECT_EQ(dialog.completed_page(), setup::kProgressPage);
    EXPECT_EQ(dialog.log.starts, 1);
    EXPECT_EQ(dialog.log.architecture, u"x64");
    EXPECT_EQ(dialog.log.request.consent, consent ? 1 : 0);
    EXPECT_EQ(dialog.log.request.owner_window, dialog.hwnd());
    EXPECT_EQ(dialog.log.request.instance, module_);
    EXPECT_TRUE(dialog.boxes.empty());
    // The standalone progress page hides its bar and status.
    EXPECT_EQ(Text(&dialog, "getComputedStyle(document.getElementById('progress_box')).display"), "none");
    EXPECT_EQ(Element(&dialog, "slide_title"), U8(setup::LoadSetupString(1482)));
  }
}

TEST_F(PageTest, ProgressPageOfANonStandaloneDialogShowsStatusAndBar) {
  TestDialog dialog(module_, false);
  OpenMainPage(&dialog);
  EXPECT_EQ(Text(&dialog, "Array.from(document.getElementById('arch').options)"
                          ".map(function(o){return o.textContent;}).join(',')"),
            "64 bit,32 bit");
  Text(&dialog, "document.getElementById('btn_ok').click(); ''");
  ASSERT_TRUE(PumpUntil([&] { return dialog.log.starts > 0; }));
  EXPECT_NE(Text(&dialog, "getComputedStyle(document.getElementById('progress_box')).display"), "none");
  ASSERT_TRUE(setup::PostMessageW(dialog.hwnd(), setup::WM_APP_STATUS, 1425, 0));
  ASSERT_TRUE(setup::PostMessageW(dialog.hwnd(), setup::WM_APP_PROGRESS, 40, 0));
  ASSERT_TRUE(PumpUntil([&] { return Element(&dialog, "progress_status") == "Installing the browser..."; }, 5000));
  EXPECT_EQ(Text(&dialog, "document.getElementById('progress').style.width"), "40%");
  // Texts reach page functions as texts, whatever they hold.
  const std::u16string odd = u"a\"b'c\\d\n</script>\u2028e\u2029);alert(1)//";
  ASSERT_TRUE(dialog.CallPageFunction("setMessage", {odd}, nullptr));
  setup::PageValue shown;
  ASSERT_TRUE(setup::EvaluateScriptForTesting(&dialog, "document.getElementById('progress_status').textContent",
                                              &shown));
  EXPECT_EQ(shown.text, odd);
  // Slides wrap both ways.
  Text(&dialog, "document.getElementById('btn_prev').click(); ''");
  EXPECT_EQ(Element(&dialog, "slide_title"), U8(setup::LoadSetupString(1494)));
  Text(&dialog, "document.getElementById('btn_next').click(); ''");
  EXPECT_EQ(Element(&dialog, "slide_title"), U8(setup::LoadSetupString(1482)));
  // WM_CLOSE from the engine ends the dialog.
  ASSERT_TRUE(setup::PostMessageW(dialog.hwnd(), setup::WM_CLOSE, 0, 0));
  EXPECT_EQ(dialog.RunModalLoop(), setup::IDCANCEL);
}

TEST_F(PageTest, CancelAsksFirst) {
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  dialog.answers = {setup::IDNO};
  Text(&dialog, "document.getElementById('btn_cancel').click(); ''");
  ASSERT_TRUE(PumpUntil([&] { return !dialog.boxes.empty(); }));
  EXPECT_EQ(dialog.boxes[0], setup::LoadSetupString(1427));
  EXPECT_EQ(dialog.log.cancels, 0);
  dialog.answers = {setup::IDYES};
  Text(&dialog, "document.getElementById('btn_cancel').click(); ''");
  ASSERT_TRUE(PumpUntil([&] { return dialog.boxes.size() == 2; }));
  EXPECT_EQ(dialog.log.cancels, 1);
  EXPECT_EQ(dialog.RunModalLoop(), setup::IDOK);
}

TEST_F(PageTest, TooLittleSpaceAsksUntilCancelled) {
  w32::SetDiskFreeSourceForTesting([](const std::string&, uint64_t* free_bytes) {
    *free_bytes = 100ull << 20;
    return true;
  });
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  dialog.answers = {setup::IDRETRY, setup::IDCANCEL};
  Text(&dialog, "document.getElementById('btn_ok').click(); ''");
  ASSERT_TRUE(PumpUntil([&] { return dialog.boxes.size() == 2; }));
  EXPECT_EQ(dialog.boxes[0], setup::LoadSetupString(1429));
  EXPECT_EQ(dialog.RunModalLoop(), setup::IDOK);
  EXPECT_FALSE(dialog.install_started());
  EXPECT_EQ(dialog.log.starts, 0);
}

TEST_F(PageTest, ViewSwallowsRightPressesEnterAndEscape) {
  TestDialog dialog(module_, true);
  OpenMainPage(&dialog);
  GtkWidget* view = GTK_WIDGET(dialog.view());
  // A probe connected after the dialog's filter sees what reaches the page.
  static int reached = 0;
  auto probe = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    ++reached;
    return TRUE;  // keep the view itself out of the test
  };
  g_signal_connect(view, "key-press-event", G_CALLBACK(probe), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(probe), nullptr);
  auto reaches_page = [&](GdkEvent* event, const char* signal) {
    reached = 0;
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, signal, event, &handled);
    gdk_event_free(event);
    return reached > 0;
  };
  auto key = [&](guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->key.keyval = keyval;
    return reaches_page(event, "key-press-event");
  };
  auto press = [&](GdkEventType type, guint button, double y) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->button.button = button;
    event->button.x = 100;
    event->button.y = y;
    return reaches_page(event, "button-press-event");
  };
  EXPECT_FALSE(key(GDK_KEY_Return));
  EXPECT_FALSE(key(GDK_KEY_KP_Enter));
  EXPECT_FALSE(key(GDK_KEY_Escape));
  EXPECT_TRUE(key(GDK_KEY_a));
  EXPECT_FALSE(press(GDK_BUTTON_PRESS, 3, 450));
  EXPECT_FALSE(press(GDK_2BUTTON_PRESS, 3, 10));
  EXPECT_TRUE(press(GDK_BUTTON_PRESS, 1, 450));  // below the band: the page's alone
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(probe), nullptr);
}

}  // namespace
