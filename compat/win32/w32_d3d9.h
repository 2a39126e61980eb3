// Direct3D 9 of our own, as far as callers identify the display adapter:
// Direct3DCreate9 and IDirect3D9::GetAdapterIdentifier. The adapter's driver,
// description and device name are a setting with defaults of this platform
// that tests change.
#pragma once

#include <string>

#include "compat/win32/w32_com.h"

namespace w32 {

inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;
inline constexpr HRESULT D3DERR_INVALIDCALL = MakeHresult(0x8876086C);

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];
  char DeviceName[32];
  LONGLONG DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};

struct IDirect3D9 : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 20);
  virtual UINT GetAdapterCount() = 0;
  // Adapter 0 only (D3DERR_INVALIDCALL for others or a null record).
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
};

// The device manager through which a renderer's sample allocator shares its
// device: a reset token and device handles, and the device once reset.
struct IDirect3DDeviceManager9 : IUnknown {
  static constexpr IID kIid = OwnGuid(kGuidGroupInterface, 21);
  // E_INVALIDARG unless `token` is the manager's own reset token.
  virtual HRESULT ResetDevice(IUnknown* device, UINT token) = 0;
  // A handle for the current device; handles stay valid until closed.
  virtual HRESULT OpenDeviceHandle(void** handle) = 0;
  // E_HANDLE for a handle that is not open.
  virtual HRESULT CloseDeviceHandle(void* handle) = 0;
};
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);

// A new device manager and its reset token.
HRESULT DXVA2CreateDirect3DDeviceManager9(UINT* reset_token, IDirect3DDeviceManager9** manager);

// None unless `sdk_version` is D3D_SDK_VERSION and the setting has an adapter.
IDirect3D9* Direct3DCreate9(UINT sdk_version);

// The display adapter setting. Texts longer than their fields are cut.
struct D3D9AdapterSetting {
  bool present;  // false: Direct3DCreate9 gives none
  UINT adapter_count;  // 0: GetAdapterIdentifier fails for adapter 0 too
  std::string driver;
  std::string description;
  std::string device_name;
  DWORD vendor_id;
  DWORD device_id;
};
// The platform's defaults: one software adapter whose description lets the
// H.264 hardware encoder be offered.
D3D9AdapterSetting D3D9DefaultAdapter();
void D3D9SetAdapter(const D3D9AdapterSetting& setting);
D3D9AdapterSetting D3D9GetAdapter();

}  // namespace w32
