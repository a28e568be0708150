// A running copy is found by its window's title on Windows and brought up.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/ui/top_level_window.h"

namespace {

TEST(RunningCopy, AWindowWithTheTitleIsFoundRestoredAndRaised) {
  const wchar_t* title = L"\x300A\x6D4B\x8BD5\x300B\x81EA\x52A8\x66F4\x65B0";  // 《测试》自动更新
  WNDCLASSW kind{};
  kind.lpfnWndProc = DefWindowProcW;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.lpszClassName = L"RunningCopyTest";
  ASSERT_NE(RegisterClassW(&kind), 0);
  const HWND window = CreateWindowExW(0, kind.lpszClassName, title, WS_OVERLAPPEDWINDOW, 10, 10,
                                      200, 100, nullptr, nullptr, kind.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(window));

  EXPECT_TRUE(
      RaiseWindowWithTitle("\xE3\x80\x8A\xE6\xB5\x8B\xE8\xAF\x95\xE3\x80\x8B\xE8\x87\xAA"
                           "\xE5\x8A\xA8\xE6\x9B\xB4\xE6\x96\xB0"));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  // Only the exact title: a part of it is another program's.
  EXPECT_FALSE(RaiseWindowWithTitle("\xE3\x80\x8A\xE6\xB5\x8B\xE8\xAF\x95\xE3\x80\x8B"));
  DestroyWindow(window);
  EXPECT_FALSE(
      RaiseWindowWithTitle("\xE3\x80\x8A\xE6\xB5\x8B\xE8\xAF\x95\xE3\x80\x8B\xE8\x87\xAA"
                           "\xE5\x8A\xA8\xE6\x9B\xB4\xE6\x96\xB0"));
}

}  // namespace
