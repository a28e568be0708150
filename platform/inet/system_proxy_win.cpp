#include "platform/inet/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/files/native_path.h"

namespace {

std::string Text(const wchar_t* wide) {
  if (wide == nullptr) return std::string();
  return Utf8FromWide(wide).value_or(std::string());
}

}  // namespace

std::optional<ProxyChoice> SystemProxy(std::string_view scheme) {
  // The user's own setting (the one the system's browser and its settings page keep). An
  // automatic configuration (a script, or discovery) is not followed: without a fixed proxy the
  // request goes direct, never through a proxy named by the environment.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return ProxyChoice{};
  ProxyChoice choice =
      ProxyFromSetting(Text(config.lpszProxy), Text(config.lpszProxyBypass), scheme);
  for (wchar_t* owned : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (owned != nullptr) GlobalFree(owned);
  }
  return choice;
}
