#include "compat/win32/w32_com.h"

#include <gtest/gtest.h>

#include <thread>

#include "compat/win32/w32_shelllink.h"

namespace {

using namespace w32;

TEST(W32Com, MessageTexts) {
  struct Case {
    HRESULT hr;
    const char* text;
  };
  const Case cases[] = {
      {E_INVALIDARG, "One of the arguments is not valid."},
      {static_cast<HRESULT>(0xC00D6D61), "The format of the output stream has changed."},
      {static_cast<HRESULT>(0x80040200), "IDispatch error #0"},
      {static_cast<HRESULT>(0x8004FFFF), "IDispatch error #65023"},
      {static_cast<HRESULT>(0x80041000), "IDispatch error #3584"},
      {static_cast<HRESULT>(0x12345678), "Unknown error 0x12345678"},
      {static_cast<HRESULT>(0x800401FF), "Unknown error 0x800401FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComErrorMessage(c.hr), c.text);

  // The table's own texts end in CR LF and are cut to the buffer.
  char buf[16];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_FAIL), 0, buf, sizeof(buf),
                           nullptr),
            15u);
  EXPECT_STREQ(buf, "The operation f");
  char full[128];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_FAIL), 0, full, sizeof(full),
                           nullptr);
  EXPECT_EQ(std::string(full + n - 2), "\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678, 0, full, sizeof(full), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // One HRESULT for the whole layer, the shell-link writer included.
  EXPECT_EQ(HresultFromWin32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HresultFromWin32(0), S_OK);
}

TEST(W32Com, ApartmentsPerThread) {
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeCount(), 2u);
  std::thread([] {
    EXPECT_EQ(CoInitializeCount(), 0u);  // another thread starts fresh
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many: ignored
  EXPECT_EQ(CoInitializeCount(), 0u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // a fresh start may pick the other model
  CoUninitialize();
}

struct IFoo : IUnknown {
  static constexpr IID kIid = OwnGuid(9, 1);
  virtual int Foo() = 0;
};
struct IFooEx : IFoo {
  using Parent = IFoo;
  static constexpr IID kIid = OwnGuid(9, 2);
};
struct IBar : IUnknown {
  static constexpr IID kIid = OwnGuid(9, 3);
  virtual int Bar() = 0;
};

int g_alive = 0;
class Obj final : public ComObject<IFooEx, IBar> {
 public:
  Obj() { ++g_alive; }
  ~Obj() override { --g_alive; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
};

TEST(W32Com, QueryInterfaceAndReferences) {
  auto* o = new Obj();
  void* p = nullptr;
  for (const IID& iid : {IUnknown::kIid, IFoo::kIid, IFooEx::kIid}) {
    ASSERT_EQ(o->QueryInterface(iid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  ASSERT_EQ(o->QueryInterface(IBar::kIid, &p), S_OK);
  EXPECT_EQ(static_cast<IBar*>(p)->Bar(), 2);
  EXPECT_EQ(static_cast<IBar*>(p)->AddRef(), 3u);
  static_cast<IBar*>(p)->Release();
  static_cast<IBar*>(p)->Release();
  EXPECT_EQ(o->QueryInterface(OwnGuid(9, 4), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(o->QueryInterface(IBar::kIid, nullptr), E_POINTER);
  {
    ComPtr<IFoo> held = ComPtr<IFoo>::Share(static_cast<IFooEx*>(o));
    EXPECT_EQ(held->Foo(), 1);
  }
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(o->Release(), 0u);
  EXPECT_EQ(g_alive, 0);
}

TEST(W32Com, VariantAndTaskMemory) {
  VARIANT v;
  v.vt = VT_UI8;
  v.ullVal = ~0ull;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.ullVal, 0u);
  v.vt = VT_UI4;
  v.ulVal = 0xFFFFFFFFu;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  void* m = CoTaskMemAlloc(0);
  EXPECT_NE(m, nullptr);
  CoTaskMemFree(m);
  CoTaskMemFree(nullptr);
}

}  // namespace
