// The install dialog: a borderless GTK window filled by a WebKit view that
// shows the main page (148) and the progress page (149) from the program's
// resource table through "res:" addresses. The page reaches the dialog
// through `window.external` (a script of ours injected before the page's
// own scripts) and through clicks on four elements; the dialog calls page
// functions by script evaluation. Everything runs on the thread that created
// the dialog; the engine's worker reaches it only through posted messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install_engines.h"
#include "setup_window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebView WebKitWebView;

namespace setup {

inline constexpr uint16_t RT_HTML = 23;
inline constexpr uint32_t kTitleString = 57344;
inline constexpr uint32_t WM_TIMER = 0x0113;

// The answer of a page function (the VARIANT of the page call).
struct PageValue {
  enum Kind { kUndefined, kBoolean, kNumber, kString, kOther } kind = kUndefined;
  bool boolean = false;
  double number = 0;
  std::u16string text;
};

class CPeltoSetupDlg : public WindowTarget {
 public:
  // `instance` is the module whose resources hold the pages and the stage
  // installer.
  explicit CPeltoSetupDlg(const void* instance);
  ~CPeltoSetupDlg() override;
  CPeltoSetupDlg(const CPeltoSetupDlg&) = delete;
  CPeltoSetupDlg& operator=(const CPeltoSetupDlg&) = delete;

  // Makes the window and the view and runs OnInitDialog; false without a
  // display.
  bool Create();
  // Runs the dialog's loop until EndDialog; the result given to it.
  int RunModalLoop();
  // Create, RunModalLoop, DestroyWindow; -1 when no window could be made.
  int DoModal();
  void EndDialog(int result);
  void DestroyWindow();

  BOOL CallPageFunction(const std::string& name, const std::vector<std::u16string>& args, PageValue* out);

  // WindowTarget: posted messages run here; message boxes are GTK dialogs
  // titled with string 57344.
  void Post(std::function<void()> task) override;
  intptr_t WindowProc(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  int ShowMessageBox(const std::u16string& text, unsigned type) override;

  HWND hwnd() const { return hwnd_; }
  bool install_started() const { return install_started_; }
  bool engine_started() const { return engine_started_; }
  // The page the view has completed last (148, 149, or 0).
  uint32_t completed_page() const { return completed_page_; }
  // True when the dialog ended while the engine's worker still ran: the
  // engine was then left to the end of the process.
  bool engine_left_running() const { return engine_left_running_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  PeltoSetupMainParts* engine() const { return engine_.get(); }
  const InstallRequest& request() const { return request_; }

  // The script that becomes `window.external` and the click map.
  std::string ExternalScript();

  // Handlers (the page's clicks and completions, and the view's events).
  virtual void OnDocumentComplete(const char* address);
  void OnInstallClicked();
  void OnCancelClicked();
  void OnTermsLinkClicked();
  void OnPrivacyLinkClicked();
  void OnClick(const std::string& element_id);
  bool OnButtonPress(int button, int press_count, double y, double x_root, double y_root, uint32_t time);
  bool OnKeyPress(uint32_t keyval);

 protected:
  virtual std::unique_ptr<PeltoSetupMainParts> CreateInstallEngine() = 0;
  virtual void TimerHook(uintptr_t timer_id) = 0;
  virtual std::u16string GetDefaultArchitectureBstr() = 0;
  virtual BOOL IsStandaloneDialog() = 0;
  virtual std::u16string GetDefaultArchitectureName() = 0;
  virtual BOOL GetTargetArchitecture(std::u16string* architecture) = 0;

 private:
  bool OnInitDialog();
  void LoadPage(uint32_t page);
  bool Evaluate(const std::string& script, PageValue* out);
  friend bool EvaluateScriptForTesting(CPeltoSetupDlg* dialog, const std::string& script, PageValue* out);

  const void* instance_;
  std::unique_ptr<PeltoSetupMainParts> engine_;
  InstallRequest request_;
  std::u16string architecture_;
  bool install_started_ = false;
  bool engine_started_ = false;
  bool engine_left_running_ = false;
  uint32_t completed_page_ = 0;
  HWND hwnd_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
};

// The only dialog that is built: standalone, "x64".
class CPeltoSetupDlgStandalone : public CPeltoSetupDlg {
 public:
  using CPeltoSetupDlg::CPeltoSetupDlg;

 protected:
  std::unique_ptr<PeltoSetupMainParts> CreateInstallEngine() override;
  void TimerHook(uintptr_t) override {}
  std::u16string GetDefaultArchitectureBstr() override { return GetDefaultArchitectureName(); }
  BOOL IsStandaloneDialog() override { return 1; }
  std::u16string GetDefaultArchitectureName() override { return u"x64"; }
  BOOL GetTargetArchitecture(std::u16string* architecture) override;
};

// Always TRUE here: the system test of the original platform has no
// counterpart.
BOOL IsWindows7OrLater();

// The screen's horizontal pixels per inch (96 without a display);
// SetScreenDpiForTesting(0) restores the display's value.
int ScreenPixelsPerInch();
void SetScreenDpiForTesting(int pixels_per_inch);

// Evaluates a script in the page and waits for its value (tests).
bool EvaluateScriptForTesting(CPeltoSetupDlg* dialog, const std::string& script, PageValue* out);

}  // namespace setup
