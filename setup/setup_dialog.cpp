#include "setup_dialog.h"

#include <X11/Xlib.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "install_utils.h"
#include "setup_dialog_controller.h"
#include "setup_strings.h"
#include "w32_resource.h"
#include "w32_text.h"

namespace setup {

static std::atomic<int> g_dpi_for_testing{0};
// The module whose pages the "res" scheme serves; set on the dialog's
// thread before a page loads.
static std::atomic<const void*> g_page_module{nullptr};

static const char* const kClickIds[] = {"btn_ok", "btn_cancel", "openURL1", "openURL2"};
static const char16_t* const kBrowserNames[] = {u"pelto.exe", u"pelto_update.exe", u"LegacyTabHost.exe"};

// A JSON string literal of UTF-8 text, also a valid script literal: the
// line separators U+2028 and U+2029 are escaped too, and so are '<' and '>'.
static std::string JsonString(const std::string& text) {
  std::string out = "\"";
  char esc[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>') {
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

static std::string Utf8(const std::u16string& text) { return w32::Utf16ToUtf8Lossy(text); }

static const char* MimeOf(const uint8_t* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
  const std::string head(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
  if (head.find("<svg") != std::string::npos) return "image/svg+xml";
  return "text/html";
}

// Serves "res:///<number>" from the resource table (type 23), straight from
// the mapping.
static void ServeResource(WebKitURISchemeRequest* request, gpointer) {
  const uint32_t number = PageNumberFromAddress(webkit_uri_scheme_request_get_uri(request));
  auto* module = static_cast<w32::HMODULE>(const_cast<void*>(g_page_module.load()));
  w32::HRSRC found = number == 0 || number > 0xFFFF || module == nullptr
                         ? nullptr
                         : w32::FindResourceW(module, static_cast<uint16_t>(number), RT_HTML);
  const void* data = found == nullptr ? nullptr : w32::LockResource(w32::LoadResource(module, found));
  if (data == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such resource");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const size_t size = w32::SizeofResource(module, found);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   MimeOf(static_cast<const uint8_t*>(data), size));
  g_object_unref(stream);
}

static void RegisterResourceScheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "res", ServeResource, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "res");
  webkit_security_manager_register_uri_scheme_as_local(security, "res");
}

static PageValue ToPageValue(JSCValue* value) {
  PageValue out;
  if (value == nullptr || jsc_value_is_undefined(value)) return out;
  if (jsc_value_is_boolean(value)) {
    out.kind = PageValue::kBoolean;
    out.boolean = jsc_value_to_boolean(value);
  } else if (jsc_value_is_number(value)) {
    out.kind = PageValue::kNumber;
    out.number = jsc_value_to_double(value);
  } else if (jsc_value_is_string(value)) {
    out.kind = PageValue::kString;
    char* text = jsc_value_to_string(value);
    out.text = w32::Utf8ToUtf16Lossy(text != nullptr ? text : "");
    g_free(text);
  } else {
    out.kind = PageValue::kOther;
  }
  return out;
}

struct Evaluation {
  GMainLoop* loop = nullptr;
  bool done = false;
  bool ok = false;
  PageValue value;
};

static void EvaluationDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  evaluation->ok = error == nullptr;
  if (error != nullptr) g_error_free(error);
  evaluation->value = ToPageValue(value);
  if (value != nullptr) g_object_unref(value);
  evaluation->done = true;
  g_main_loop_quit(evaluation->loop);
}

// ---- signal trampolines

static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The system close command ends the dialog at once on either page.
  static_cast<CPeltoSetupDlg*>(self)->EndDialog(IDCANCEL);
  return TRUE;
}

static gboolean OnViewButton(GtkWidget*, GdkEventButton* event, gpointer self) {
  int count = 1;
  if (event->type == GDK_2BUTTON_PRESS) count = 2;
  if (event->type == GDK_3BUTTON_PRESS) count = 3;
  return static_cast<CPeltoSetupDlg*>(self)->OnButtonPress(static_cast<int>(event->button), count, event->y,
                                                            event->x_root, event->y_root, event->time)
             ? TRUE
             : FALSE;
}

static gboolean OnViewKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<CPeltoSetupDlg*>(self)->OnKeyPress(event->keyval) ? TRUE : FALSE;
}

static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static_cast<CPeltoSetupDlg*>(self)->OnDocumentComplete(webkit_web_view_get_uri(view));
}

static void OnScriptClick(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  char* id = jsc_value_to_string(value);
  const std::string element = id != nullptr ? id : "";
  g_free(id);
  static_cast<CPeltoSetupDlg*>(self)->OnClick(element);
}

static gboolean RunPostedTask(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

static void DeletePostedTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- CPeltoSetupDlg

CPeltoSetupDlg::CPeltoSetupDlg(const void* instance) : instance_(instance) {}

CPeltoSetupDlg::~CPeltoSetupDlg() {
  DestroyWindow();
  // An engine whose worker still runs (the dialog ended by the close
  // command) is left to the end of the process, which follows at once.
  auto* standalone = dynamic_cast<PeltoSetupMainPartsStandalone*>(engine_.get());
  if (standalone != nullptr && standalone->WorkerRunning()) {
    engine_left_running_ = true;
    (void)engine_.release();
  }
}

BOOL CPeltoSetupDlg::CallPageFunction(const std::string& name, const std::vector<std::u16string>& args,
                                      PageValue* out) {
  if (view_ == nullptr) return 0;
  std::string call = "(function(){var f=window[" + JsonString(name) +
                     "];if(typeof f!=='function')throw new Error('no such function');return f(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) call += ",";
    call += JsonString(Utf8(args[i]));
  }
  call += ");})()";
  PageValue value;
  if (!Evaluate(call, &value)) return 0;
  if (out != nullptr) *out = value;
  return 1;
}

bool CPeltoSetupDlg::Create() {
  if (window_ != nullptr) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  hwnd_ = RegisterWindow(this);
  g_page_module.store(instance_);
  RegisterResourceScheme();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::pelto_onclick", G_CALLBACK(OnScriptClick), this);
  webkit_user_content_manager_register_script_message_handler(content, "pelto_onclick");
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnViewButton), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnViewKey), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // The page's own menu has no counterpart on the original platform.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  if (!OnInitDialog()) return true;
  gtk_widget_show_all(window_);
  return true;
}

void CPeltoSetupDlg::DestroyWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    }
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  if (hwnd_ != nullptr) {
    UnregisterWindow(hwnd_);
    hwnd_ = nullptr;
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

int CPeltoSetupDlg::DoModal() {
  if (!Create()) return -1;
  const int result = RunModalLoop();
  DestroyWindow();
  return result;
}

void CPeltoSetupDlg::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

bool CPeltoSetupDlg::Evaluate(const std::string& script, PageValue* out) {
  if (view_ == nullptr) return false;
  Evaluation evaluation;
  evaluation.loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, EvaluationDone, &evaluation);
  // The answer comes back through the main context; wait for it here.
  if (!evaluation.done) g_main_loop_run(evaluation.loop);
  g_main_loop_unref(evaluation.loop);
  if (out != nullptr) *out = evaluation.value;
  return evaluation.ok;
}

std::string CPeltoSetupDlg::ExternalScript() {
  std::string strings = "{";
  bool first = true;
  for (uint32_t id : SetupStringIds()) {
    if (!first) strings += ",";
    first = false;
    strings += '"';
    strings += std::to_string(id);
    strings += "\":";
    strings += JsonString(Utf8(LoadSetupString(id)));
  }
  strings += "}";
  std::string ids = "[";
  for (const char* id : kClickIds) {
    if (ids.size() > 1) ids += ',';
    ids += JsonString(id);
  }
  ids += "]";
  const std::string standalone = IsStandaloneDialog() ? "true" : "false";
  return "(function(){\n"
         "var strings=" + strings + ";\n"
         "var external={\n"
         " getDefaultArchitecture:function(){return " + JsonString(Utf8(GetDefaultArchitectureBstr())) + ";},\n"
         " getTitle:function(){return " + JsonString(Utf8(LoadSetupString(kTitleString))) + ";},\n"
         " getResourceString:function(id){var t=strings[String(id|0)];return t===undefined?\"\":t;},\n"
         " getCurrentChannel:function(){return \"CHANNEL_STABLE\";},\n"
         " isStandalone:function(){return " + standalone + ";},\n"
         " isGlobalVersion:function(){return false;}\n"
         "};\n"
         "Object.freeze(external);\n"
         "Object.defineProperty(window,'external',{value:external,writable:false,configurable:false});\n"
         "var ids=" + ids + ";\n"
         "document.addEventListener('click',function(e){\n"
         " for(var n=e.target;n;n=n.parentNode){\n"
         "  if(n.id&&ids.indexOf(n.id)>=0){window.webkit.messageHandlers.pelto_onclick.postMessage(n.id);return;}\n"
         " }\n"
         "},false);\n"
         "})();\n";
}

void CPeltoSetupDlg::LoadPage(uint32_t page) {
  if (view_ == nullptr) return;
  g_page_module.store(instance_);
  const std::string address = "res:///" + std::to_string(page);
  webkit_web_view_load_uri(view_, address.c_str());
}

void CPeltoSetupDlg::OnCancelClicked() {
  if (ShowMessageBox(LoadSetupString(1427), MB_YESNO) != IDYES) return;
  if (engine_ != nullptr) engine_->CancelInstall();
  EndDialog(IDOK);
}

void CPeltoSetupDlg::OnClick(const std::string& element_id) {
  if (element_id == "btn_ok") {
    OnInstallClicked();
  } else if (element_id == "btn_cancel") {
    OnCancelClicked();
  } else if (element_id == "openURL1") {
    OnTermsLinkClicked();
  } else if (element_id == "openURL2") {
    OnPrivacyLinkClicked();
  }
}

bool CPeltoSetupDlg::OnButtonPress(int button, int press_count, double y, double x_root, double y_root,
                                   uint32_t time) {
  ViewEventKind kind = ViewEventKind::kOther;
  if (button == 3) kind = press_count >= 2 ? ViewEventKind::kRightDoubleClick : ViewEventKind::kRightPress;
  if (button == 1 && press_count == 1) kind = ViewEventKind::kLeftPress;
  const ViewEventAnswer answer = FilterViewEvent(kind, y, 0, install_started_);
  if (answer == ViewEventAnswer::kSwallow) return true;
  if (answer == ViewEventAnswer::kMoveAndPass && window_ != nullptr) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), button, static_cast<int>(x_root), static_cast<int>(y_root),
                               time);
  }
  return false;
}

void CPeltoSetupDlg::OnDocumentComplete(const char* address) {
  const uint32_t page = PageNumberFromAddress(address);
  completed_page_ = page;
  if (page == kMainPage && !install_started_) {
    const float scale = DialogScale(ScreenPixelsPerInch());
    if (view_ != nullptr) webkit_web_view_set_zoom_level(view_, WebViewZoomForScale(scale));
  } else if (page == kProgressPage && install_started_ && !engine_started_) {
    engine_started_ = true;
    request_.owner_window = hwnd_;
    request_.instance = instance_;
    if (engine_ != nullptr) engine_->Start(architecture_, request_);
  }
}

bool CPeltoSetupDlg::OnInitDialog() {
  engine_ = CreateInstallEngine();
  gtk_window_set_title(GTK_WINDOW(window_), Utf8(LoadSetupString(kTitleString)).c_str());
  if (!IsWindows7OrLater()) {
    ShowMessageBox(LoadSetupString(1430), MB_OK);
    EndDialog(IDOK);
    return false;
  }
  // WS_POPUP | WS_THICKFRAME: no caption or frame of the window manager,
  // still resizable.
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  const DialogSize size = DialogSizeForScale(DialogScale(ScreenPixelsPerInch()));
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  const DialogSize view_size = DialogSizeForScale(DialogScale(ScreenPixelsPerInch()));
  gtk_widget_set_size_request(GTK_WIDGET(view_), view_size.width, view_size.height);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  WebKitUserScript* script = webkit_user_script_new(ExternalScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  LoadPage(kMainPage);
  return true;
}

void CPeltoSetupDlg::OnInstallClicked() {
  for (const char16_t* name : kBrowserNames) {
    if (!IsStableBrowserRunning(name)) continue;
    if (ShowMessageBox(LoadSetupString(1428), MB_YESNO) == IDYES) {
      for (const char16_t* close : kBrowserNames) CloseStableBrowserWindows(close);
    }
    break;
  }
  PageValue agreement;
  if (CallPageFunction("getAgreement", {}, &agreement) && agreement.kind == PageValue::kBoolean) {
    request_.consent = agreement.boolean ? 1 : 0;
  }
  std::u16string architecture;
  if (GetTargetArchitecture(&architecture)) architecture_ = architecture;
  while (IsFreeSpaceTooLow(architecture_.c_str())) {
    if (ShowMessageBox(LoadSetupString(1429), MB_RETRYCANCEL) != IDRETRY) {
      EndDialog(IDOK);
      return;
    }
  }
  install_started_ = true;
  LoadPage(kProgressPage);
}

bool CPeltoSetupDlg::OnKeyPress(uint32_t keyval) {
  uint32_t key = 0;
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) key = VK_RETURN;
  if (keyval == GDK_KEY_Escape) key = VK_ESCAPE;
  return FilterViewEvent(ViewEventKind::kKeyPress, 0, key, install_started_) == ViewEventAnswer::kSwallow;
}

void CPeltoSetupDlg::OnPrivacyLinkClicked() { OpenAsDesktopUser(LoadSetupString(1455).c_str()); }

void CPeltoSetupDlg::OnTermsLinkClicked() { OpenAsDesktopUser(LoadSetupString(1454).c_str()); }

void CPeltoSetupDlg::Post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunPostedTask, new std::function<void()>(std::move(task)), DeletePostedTask);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

int CPeltoSetupDlg::RunModalLoop() {
  if (ended_) return result_;
  if (loop_ == nullptr) loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return result_;
}

int CPeltoSetupDlg::ShowMessageBox(const std::u16string& text, unsigned type) {
  GtkWidget* box = gtk_message_dialog_new(window_ != nullptr ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", Utf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), Utf8(LoadSetupString(kTitleString)).c_str());
  switch (type & 0xF) {
    case MB_YESNO:
      gtk_dialog_add_buttons(GTK_DIALOG(box), "_Yes", IDYES, "_No", IDNO, nullptr);
      break;
    case MB_RETRYCANCEL:
      gtk_dialog_add_buttons(GTK_DIALOG(box), "_Retry", IDRETRY, "_Cancel", IDCANCEL, nullptr);
      break;
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(box), "_OK", IDOK, nullptr);
      break;
  }
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response > 0 ? response : DismissAnswer(type);
}

intptr_t CPeltoSetupDlg::WindowProc(uint32_t message, uintptr_t wparam, intptr_t) {
  switch (message) {
    case WM_APP_PROGRESS:
      CallPageFunction("updateProgress", {w32::Utf8ToUtf16Lossy(std::to_string(static_cast<int>(wparam)))},
                       nullptr);
      return 0;
    case WM_APP_STATUS:
      CallPageFunction("setMessage", {LoadSetupString(static_cast<uint32_t>(wparam))}, nullptr);
      return 0;
    case WM_TIMER:
      TimerHook(wparam);
      return 0;
    case WM_CLOSE:
      EndDialog(IDCANCEL);
      return 0;
    default:
      return 0;
  }
}

// ---- CPeltoSetupDlgStandalone

std::unique_ptr<PeltoSetupMainParts> CPeltoSetupDlgStandalone::CreateInstallEngine() {
  return std::make_unique<PeltoSetupMainPartsStandalone>();
}

BOOL CPeltoSetupDlgStandalone::GetTargetArchitecture(std::u16string* architecture) {
  *architecture = GetDefaultArchitectureName();
  return 1;
}

// ---- free functions

bool EvaluateScriptForTesting(CPeltoSetupDlg* dialog, const std::string& script, PageValue* out) {
  return dialog->Evaluate(script, out);
}

BOOL IsWindows7OrLater() { return 1; }

int ScreenPixelsPerInch() {
  if (const int forced = g_dpi_for_testing.load(); forced > 0) return forced;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return 96;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = DefaultScreen(x);
  const int mm = DisplayWidthMM(x, screen);
  if (mm <= 0) return 96;
  return static_cast<int>(std::lround(DisplayWidth(x, screen) * 25.4 / mm));
}

void SetScreenDpiForTesting(int pixels_per_inch) { g_dpi_for_testing.store(pixels_per_inch); }

}  // namespace setup
