#include "compat/win32/w32_d3d9.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace w32;

TEST(W32D3d9, AdapterIdentifierFromTheSetting) {
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id), S_OK);
  EXPECT_STREQ(id.Description, D3D9DefaultAdapter().description.c_str());
  EXPECT_EQ(std::string(id.Description).find("Intel(R) HD"), std::string::npos);
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, nullptr), D3DERR_INVALIDCALL);
  d3d->Release();

  D3D9AdapterSetting s = D3D9DefaultAdapter();
  s.driver = "igdumdim64.dll";
  s.description = std::string(600, 'x');  // cut to the field
  s.device_name = "\\\\.\\DISPLAY2";
  D3D9SetAdapter(s);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), S_OK);
  EXPECT_STREQ(id.Driver, "igdumdim64.dll");
  EXPECT_EQ(std::string(id.Description), std::string(511, 'x'));
  EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY2");
  d3d->Release();
  s.adapter_count = 0;
  D3D9SetAdapter(s);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  EXPECT_EQ(d3d->GetAdapterCount(), 0u);
  EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3DERR_INVALIDCALL);
  d3d->Release();
  s.present = false;
  D3D9SetAdapter(s);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  D3D9SetAdapter(D3D9DefaultAdapter());
}

}  // namespace
