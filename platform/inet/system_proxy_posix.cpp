#include "platform/inet/system_proxy.h"

// The environment's variables are this system's proxy settings, and the transfer library reads
// them itself.
std::optional<ProxyChoice> SystemProxy(std::string_view) { return std::nullopt; }
