#pragma once

#include <optional>
#include <string>
#include <string_view>

// The proxy a request goes through, as the transfer library takes it.
struct ProxyChoice {
  std::string proxy;    // "host:port", or empty for none
  std::string noProxy;  // hosts reached without it, comma-separated
};

// The system's proxy settings for a request to a URL of `scheme` ("http" or "https"); nullopt
// where the system keeps none of its own, and the transfer library's defaults (the environment's
// variables) apply.
std::optional<ProxyChoice> SystemProxy(std::string_view scheme);

// A per-user proxy setting as Windows keeps it, read for `scheme`: `proxy` is "host:port" for
// every scheme, or "scheme=host:port" entries separated by ";" or blanks; `bypass` lists hosts
// separated by ";" or blanks, with "<local>" for names without a dot and "*" as a wildcard at
// the start or the end.
ProxyChoice ProxyFromSetting(std::string_view proxy, std::string_view bypass,
                             std::string_view scheme);
