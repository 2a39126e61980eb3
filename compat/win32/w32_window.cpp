#include "w32_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "compat/sync/kestov_thread_annotations.h"
#include "w32_window_int.h"

namespace w32 {

namespace {

// Handles of the layer's own windows: above 2^32, 16 apart, never reused.
constexpr uintptr_t kHandleBase = uintptr_t{1} << 32;
constexpr uintptr_t kHandleStep = 16;
constexpr uintptr_t kBroadcast = 0xFFFF;
constexpr intptr_t kThreadMessagesOnly = -1;
constexpr UINT kLastRegisteredMessage = 0xFFFF;
constexpr BOOL kTrue = 1;

struct ClassRecord {
  std::string name;
  WNDCLASSA wc{};
};

// Registered names (messages and classes share the numbers) and classes.
struct Atoms {
  kestov::Mutex lock;
  std::unordered_map<std::string, ATOM> numbers KESTOV_GUARDED_BY(lock);  // lower-case name -> number
  UINT next KESTOV_GUARDED_BY(lock) = kFirstRegisteredMessage;
  std::unordered_map<ATOM, ClassRecord> classes KESTOV_GUARDED_BY(lock);
};

// The lock also guards the records in the table. A record is filled before
// it enters and copied out whole, outside the lock, so its fields carry no
// annotation.
struct Windows {
  kestov::SharedMutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<internal::WindowRecord>> table KESTOV_GUARDED_BY(lock);
  uintptr_t next_serial KESTOV_GUARDED_BY(lock) = 0;
};

// Both live for the rest of the process: modules register their names
// during static initialisation, and threads drop their windows at their
// end, possibly after static destruction has begun.
Atoms& A() {
  static Atoms* atoms = new Atoms;
  return *atoms;
}
Windows& W() {
  static Windows* windows = new Windows;
  return *windows;
}

uintptr_t Key(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

std::string Folded(const char* name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The number of a name; registers it when `create`.
ATOM NumberOf(const std::string& folded, bool create) KESTOV_REQUIRES(A().lock) {
  auto it = A().numbers.find(folded);
  if (it != A().numbers.end()) return it->second;
  if (!create) return 0;
  if (A().next > kLastRegisteredMessage) return 0;
  const ATOM number = static_cast<ATOM>(A().next++);
  A().numbers.emplace(folded, number);
  return number;
}

std::shared_ptr<internal::WindowRecord> Find(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  kestov::ReaderLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  return it == W().table.end() ? nullptr : it->second;
}

std::atomic<internal::ForeignWindowAdoptFn> g_adopt_foreign{nullptr};
std::atomic<const internal::ForeignWindowQueries*> g_foreign_queries{nullptr};

// The provider's queries for a handle that may name a display server's
// window (below 2^32 and foreign or not in the table); null otherwise.
const internal::ForeignWindowQueries* ForeignQueries(HWND hwnd) {
  const internal::ForeignWindowQueries* q = g_foreign_queries.load();
  if (q == nullptr || hwnd == nullptr || Key(hwnd) >= kHandleBase) return nullptr;
  return q;
}

// Lets the provider enter a display server's window named for the first time.
void Adopt(HWND hwnd) {
  const internal::ForeignWindowAdoptFn adopt = g_adopt_foreign.load();
  if (adopt == nullptr || hwnd == nullptr || Key(hwnd) >= kHandleBase || Find(hwnd) != nullptr) return;
  adopt(hwnd);
}

DWORD NowMs() {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Calls the window's current procedure; 0 when it has none or is gone.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    kestov::ReaderLock guard(W().lock);
    auto it = W().table.find(Key(hwnd));
    if (it != W().table.end()) proc = it->second->proc;
  }
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : 0;
}

// The dispatch of a window message taken by the queue's own PeekMessageW:
// the same as DispatchMessageA.
void DispatchQueued(const Message& m) {
  MSG msg{m.hwnd, m.message, m.wparam, m.lparam, m.time, {0, 0}};
  DispatchMessageA(&msg);
}

bool Remove(HWND hwnd) {
  std::shared_ptr<internal::WindowRecord> gone;  // destroyed after the lock
  kestov::WriterLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (it == W().table.end()) return false;
  gone = std::move(it->second);
  W().table.erase(it);
  return true;
}

// At the end of a thread that created windows: its windows go, without
// messages (their procedures may use what the thread has already torn
// down).
class ThreadWindows {
 public:
  ThreadWindows() : id_(std::this_thread::get_id()) {}
  ~ThreadWindows() {
    std::vector<std::shared_ptr<internal::WindowRecord>> gone;
    kestov::WriterLock guard(W().lock);
    for (auto it = W().table.begin(); it != W().table.end();) {
      if (it->second->owner == id_) {
        gone.push_back(std::move(it->second));
        it = W().table.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  ThreadId id_;
};

void WatchThreadEnd() {
  // The queue first: it must outlive the windows at the thread's end.
  EnsureThreadQueue();
  thread_local ThreadWindows windows;
}

BOOL PostTo(const internal::WindowRecord& target, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Message m;
  m.message = message;
  m.wparam = wparam;
  m.lparam = lparam;
  m.handler = &DispatchQueued;
  m.hwnd = hwnd;
  m.time = NowMs();
  return PostThreadMessageTo(target.owner, std::move(m)) ? kTrue : 0;
}

// The retrieval filter of a GetMessageA/PeekMessageA window argument; false
// with ERROR_INVALID_WINDOW_HANDLE for a window not of the calling thread.
bool FilterOf(HWND hwnd, UINT first, UINT last, MessageFilter* filter) {
  filter->first = first;
  filter->last = last;
  if (hwnd == nullptr) {
    filter->windows = MessageFilter::Windows::kAll;
    return true;
  }
  if (reinterpret_cast<intptr_t>(hwnd) == kThreadMessagesOnly) {
    filter->windows = MessageFilter::Windows::kThreadOnly;
    return true;
  }
  auto record = Find(hwnd);
  if (record == nullptr || record->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  filter->windows = MessageFilter::Windows::kOne;
  filter->hwnd = hwnd;
  return true;
}

void Fill(const Message& m, MSG* msg) {
  msg->hwnd = m.hwnd;
  msg->message = m.message;
  msg->wParam = m.wparam;
  msg->lParam = static_cast<LPARAM>(m.lparam);
  msg->time = m.time;
  msg->pt = POINT{0, 0};
}


}  // namespace

// ---- Internals.

namespace internal {

UINT FindRegisteredMessage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  kestov::MutexLock guard(A().lock);
  return NumberOf(Folded(name), false);
}

bool FindWindowRecord(HWND hwnd, WindowRecord* copy) {
  if (hwnd == nullptr) return false;
  kestov::ReaderLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (it == W().table.end()) return false;
  *copy = *it->second;
  return true;
}

bool InsertWindowRecord(std::shared_ptr<WindowRecord> record) {
  if (record == nullptr || record->handle == nullptr) return false;
  kestov::WriterLock guard(W().lock);
  return W().table.emplace(Key(record->handle), std::move(record)).second;
}

bool RemoveWindowRecord(HWND hwnd) { return hwnd != nullptr && Remove(hwnd); }

void SetForeignWindowProvider(ForeignWindowAdoptFn adopt) { g_adopt_foreign.store(adopt); }

void SetForeignWindowQueries(const ForeignWindowQueries* queries) { g_foreign_queries.store(queries); }

bool SetWindowRecordSize(HWND hwnd, int width, int height) {
  kestov::WriterLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end()) return false;
  it->second->width = width;
  it->second->height = height;
  return true;
}

}  // namespace internal

// ---- Registered messages and classes.

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr || *wc->lpszClassName == '\0' ||
      wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string folded = Folded(wc->lpszClassName);
  kestov::MutexLock guard(A().lock);
  const ATOM atom = NumberOf(folded, true);
  if (atom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (A().classes.count(atom) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRecord& record = A().classes[atom];
  record.name = wc->lpszClassName;
  record.wc = *wc;
  record.wc.lpszClassName = record.name.c_str();
  record.wc.lpszMenuName = nullptr;
  return atom;
}

UINT RegisterWindowMessageA(const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string folded = Folded(name);
  kestov::MutexLock guard(A().lock);
  const ATOM number = NumberOf(folded, true);
  if (number == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return number;
}

// ---- Windows.

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : 0;
}

HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  WNDCLASSA wc{};
  ATOM atom = 0;
  if (class_name != nullptr && *class_name != '\0') {
    const std::string folded = Folded(class_name);
    kestov::MutexLock guard(A().lock);
    atom = NumberOf(folded, false);
    auto it = A().classes.find(atom);
    if (it == A().classes.end()) {
      atom = 0;
    } else {
      wc = it->second.wc;
    }
  }
  if (atom == 0) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent != nullptr && Find(parent) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) != 0 && parent == nullptr) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }

  auto record = std::make_shared<internal::WindowRecord>();
  record->owner = std::this_thread::get_id();
  record->atom = atom;
  record->style = style;
  record->ex_style = ex_style;
  record->x = x == CW_USEDEFAULT ? 0 : x;
  record->y = y == CW_USEDEFAULT ? 0 : y;
  record->width = width == CW_USEDEFAULT ? 0 : width;
  record->height = height == CW_USEDEFAULT ? 0 : height;
  record->parent = parent;
  record->instance = instance;
  record->menu = menu;
  record->title = window_name != nullptr ? window_name : "";
  record->proc = wc.lpfnWndProc;
  record->extra.assign((static_cast<size_t>(wc.cbWndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
  WatchThreadEnd();
  {
    kestov::WriterLock guard(W().lock);
    record->handle = reinterpret_cast<HWND>(kHandleBase + kHandleStep * W().next_serial++);
    W().table.emplace(Key(record->handle), record);
  }
  const HWND hwnd = record->handle;

  CREATESTRUCTA cs{param, instance,   menu, parent, record->height, record->width, record->y,
                   record->x, static_cast<LONG>(style), window_name, class_name, ex_style};
  if (CallProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
    Remove(hwnd);
    return nullptr;
  }
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE: return kTrue;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
  }
}

BOOL DestroyWindow(HWND hwnd) {
  auto record = Find(hwnd);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::vector<HWND> children;
  {
    kestov::WriterLock guard(W().lock);
    if (record->owner != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    if (record->destroying) return kTrue;  // already under way further up
    record->destroying = true;
  }
  CallProcedure(hwnd, WM_DESTROY, 0, 0);
  {
    kestov::ReaderLock guard(W().lock);
    for (const auto& entry : W().table) {
      if (entry.second->parent == hwnd) children.push_back(entry.second->handle);
    }
  }
  for (HWND child : children) DestroyWindow(child);
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
  Remove(hwnd);
  return kTrue;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::shared_ptr<internal::WindowRecord> record = Find(hwnd);
  if (record == nullptr || record->foreign) {
    const internal::ForeignWindowQueries* q = ForeignQueries(hwnd);
    if (q != nullptr && q->rect(hwnd, rect)) return kTrue;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  kestov::ReaderLock guard(W().lock);
  const internal::WindowRecord& r = *record;
  *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
  return kTrue;
}

BOOL IsIconic(HWND hwnd) {
  const std::shared_ptr<internal::WindowRecord> record = Find(hwnd);
  if (record == nullptr || record->foreign) {
    const internal::ForeignWindowQueries* q = ForeignQueries(hwnd);
    return q != nullptr && q->iconic(hwnd) ? kTrue : 0;
  }
  return 0;
}

BOOL IsWindowVisible(HWND hwnd) {
  const std::shared_ptr<internal::WindowRecord> record = Find(hwnd);
  if (record == nullptr || record->foreign) {
    const internal::ForeignWindowQueries* q = ForeignQueries(hwnd);
    return q != nullptr && q->visible(hwnd) ? kTrue : 0;
  }
  kestov::ReaderLock guard(W().lock);
  return (record->style & WS_VISIBLE) != 0 ? kTrue : 0;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (a == nullptr || b == nullptr) return 0;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? kTrue : 0;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Adopt(hwnd);
  kestov::ReaderLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  *rect = RECT{0, 0, it->second->width, it->second->height};
  return kTrue;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  internal::WindowRecord target;
  {
    kestov::WriterLock guard(W().lock);
    auto it = W().table.find(Key(hwnd));
    if (hwnd == nullptr || it == W().table.end() || width < 0 || height < 0) {
      SetLastError(hwnd == nullptr || it == W().table.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
      return 0;
    }
    internal::WindowRecord& r = *it->second;
    if (!r.surface.empty()) {
      std::vector<uint32_t> resized(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      for (int row = 0; row < std::min(height, r.height); ++row) {
        std::copy_n(r.surface.begin() + static_cast<ptrdiff_t>(row) * r.width, std::min(width, r.width),
                    resized.begin() + static_cast<ptrdiff_t>(row) * width);
      }
      r.surface.swap(resized);
    }
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    target.owner = r.owner;
    target.handle = r.handle;
  }
  const LPARAM size = static_cast<LPARAM>((static_cast<uint32_t>(height) & 0xFFFF) << 16 |
                                          (static_cast<uint32_t>(width) & 0xFFFF));
  PostTo(target, hwnd, WM_SIZE, 0, size);
  return kTrue;
}

BOOL DrawClientPixels(HWND hwnd, int x, int y, int width, int height, const uint32_t* pixels, size_t stride) {
  kestov::WriterLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end() || it->second->atom == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (pixels == nullptr && width > 0 && height > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  internal::WindowRecord& r = *it->second;
  const size_t area = static_cast<size_t>(std::max(r.width, 0)) * static_cast<size_t>(std::max(r.height, 0));
  if (r.surface.size() != area) r.surface.assign(area, 0);
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + width, r.width);
  const int y1 = std::min(y + height, r.height);
  for (int row = y0; row < y1; ++row) {
    const auto* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                        static_cast<size_t>(row - y) * stride) +
                      (x0 - x);
    std::copy_n(src, x1 - x0, r.surface.begin() + static_cast<ptrdiff_t>(row) * r.width + x0);
  }
  return kTrue;
}

BOOL ReadClientPixels(HWND hwnd, std::vector<uint32_t>* pixels, int* width, int* height) {
  kestov::ReaderLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end() || it->second->atom == 0 || pixels == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const internal::WindowRecord& r = *it->second;
  const size_t area = static_cast<size_t>(std::max(r.width, 0)) * static_cast<size_t>(std::max(r.height, 0));
  if (r.surface.size() == area) {
    *pixels = r.surface;
  } else {
    pixels->assign(area, 0);
  }
  if (width) *width = r.width;
  if (height) *height = r.height;
  return kTrue;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  Adopt(hwnd);
  kestov::ReaderLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const internal::WindowRecord& r = *it->second;
  LONG_PTR value = 0;
  switch (index) {
    case GWLP_WNDPROC: value = reinterpret_cast<LONG_PTR>(r.proc); break;
    case GWLP_HINSTANCE: value = reinterpret_cast<LONG_PTR>(r.instance); break;
    case GWLP_HWNDPARENT: value = reinterpret_cast<LONG_PTR>(r.parent); break;
    case GWLP_ID: value = reinterpret_cast<LONG_PTR>(r.menu); break;
    case GWL_STYLE: value = static_cast<LONG_PTR>(r.style); break;
    case GWL_EXSTYLE: value = static_cast<LONG_PTR>(r.ex_style); break;
    case GWLP_USERDATA: value = r.user_data; break;
    default:
      if (index < 0 || index % static_cast<int>(sizeof(LONG_PTR)) != 0 ||
          static_cast<size_t>(index) / sizeof(LONG_PTR) >= r.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      value = r.extra[static_cast<size_t>(index) / sizeof(LONG_PTR)];
  }
  SetLastError(ERROR_SUCCESS);
  return value;
}

BOOL IsWindow(HWND hwnd) {
  Adopt(hwnd);
  return Find(hwnd) != nullptr ? kTrue : 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Adopt(hwnd);
  if (index == GWLP_WNDPROC) WatchThreadEnd();  // a foreign window's messages come to this thread
  kestov::WriterLock guard(W().lock);
  auto it = W().table.find(Key(hwnd));
  if (hwnd == nullptr || it == W().table.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  internal::WindowRecord& r = *it->second;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(r.proc);
      r.proc = reinterpret_cast<WNDPROC>(value);
      if (r.foreign) r.owner = std::this_thread::get_id();
      break;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(r.instance);
      r.instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWLP_ID:
      previous = reinterpret_cast<LONG_PTR>(r.menu);
      r.menu = reinterpret_cast<HMENU>(value);
      break;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(r.style);
      r.style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(r.ex_style);
      r.ex_style = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      previous = r.user_data;
      r.user_data = value;
      break;
    default:
      if (index < 0 || index % static_cast<int>(sizeof(LONG_PTR)) != 0 ||
          static_cast<size_t>(index) / sizeof(LONG_PTR) >= r.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      previous = r.extra[static_cast<size_t>(index) / sizeof(LONG_PTR)];
      r.extra[static_cast<size_t>(index) / sizeof(LONG_PTR)] = value;
  }
  SetLastError(ERROR_SUCCESS);
  return previous;
}

// ---- Messages.

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC proc = nullptr;
  {
    kestov::ReaderLock guard(W().lock);
    auto it = W().table.find(Key(msg->hwnd));
    if (it == W().table.end() || it->second->owner != std::this_thread::get_id()) return 0;
    proc = it->second->proc;
  }
  return proc != nullptr ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  MessageFilter filter;
  if (!FilterOf(hwnd, first, last, &filter)) return -1;
  for (;;) {
    const uint64_t seen = ThreadPostCount();
    Message m;
    if (RetrieveThreadMessage(filter, true, &m)) {
      Fill(m, msg);
      return m.message == WM_QUIT ? 0 : kTrue;
    }
    WaitForThreadPost(seen, std::chrono::milliseconds(-1));
  }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MessageFilter filter;
  if (!FilterOf(hwnd, first, last, &filter)) return 0;
  Message m;
  if (!RetrieveThreadMessage(filter, (remove & PM_REMOVE) != 0, &m)) return 0;
  Fill(m, msg);
  return kTrue;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) {
    Message m;
    m.message = message;
    m.wparam = wparam;
    m.lparam = lparam;
    m.time = NowMs();
    return PostThreadMessageTo(std::this_thread::get_id(), std::move(m)) ? kTrue : 0;
  }
  if (Key(hwnd) == kBroadcast) {
    std::vector<std::shared_ptr<internal::WindowRecord>> targets;
    {
      kestov::ReaderLock guard(W().lock);
      for (const auto& entry : W().table) {
        const internal::WindowRecord& r = *entry.second;
        if (r.parent == nullptr && (r.style & WS_CHILD) == 0) targets.push_back(entry.second);
      }
    }
    // In creation order, so that a thread sees its windows' copies in order.
    std::sort(targets.begin(), targets.end(),
              [](const auto& a, const auto& b) { return Key(a->handle) < Key(b->handle); });
    BOOL all = kTrue;
    for (const auto& target : targets) {
      if (!PostTo(*target, target->handle, message, wparam, lparam)) all = 0;
    }
    return all;
  }
  auto record = Find(hwnd);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return PostTo(*record, hwnd, message, wparam, lparam);
}

void PostQuitMessage(int exit_code) { SetThreadQuit(exit_code); }

BOOL TranslateMessage(const MSG*) { return 0; }

BOOL WaitMessageTimeout(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    while (!WaitForThreadMessage(std::chrono::hours(24))) {
    }
    return kTrue;
  }
  return WaitForThreadMessage(std::chrono::milliseconds(milliseconds)) ? kTrue : 0;
}

}  // namespace w32
