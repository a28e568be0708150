#include "platform/inet/system_proxy.h"

#include <vector>

#include "platform/text/ascii_case.h"

namespace {

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find_first_of("; \t", start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// "10.*" or "192.168.*": the address range the transfer library names by its prefix length.
std::optional<std::string> AddressRange(std::string_view pattern) {
  if (pattern.size() < 3 || pattern.substr(pattern.size() - 2) != ".*") return std::nullopt;
  const std::string_view prefix = pattern.substr(0, pattern.size() - 2);
  std::string range;
  int octets = 0;
  size_t start = 0;
  while (start <= prefix.size()) {
    const size_t end = std::min(prefix.find('.', start), prefix.size());
    const std::string_view octet = prefix.substr(start, end - start);
    if (octet.empty() || octet.size() > 3 ||
        octet.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(octet)) > 255 || ++octets > 3) {
      return std::nullopt;
    }
    if (!range.empty()) range += '.';
    range += octet;
    start = end + 1;
  }
  for (int i = octets; i < 4; ++i) range += ".0";
  return range + "/" + std::to_string(8 * octets);
}

}  // namespace

ProxyChoice ProxyFromSetting(std::string_view proxy, std::string_view bypass,
                             std::string_view scheme) {
  ProxyChoice choice;
  for (std::string_view entry : Split(proxy)) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // One proxy for every scheme, unless an entry of this scheme says otherwise.
      if (choice.proxy.empty()) choice.proxy = entry;
    } else if (EqualIgnoringAsciiCase(entry.substr(0, equals), scheme)) {
      choice.proxy = entry.substr(equals + 1);
      break;
    }
  }
  // "http://host:port" is as good as "host:port"; any other scheme names a kind of proxy (socks)
  // that the setting's plain form does not mean.
  std::string entries;
  const auto add = [&entries](std::string_view host) {
    if (!entries.empty()) entries += ',';
    entries += host;
  };
  for (std::string_view host : Split(bypass)) {
    if (host == "<local>") {
      // Names without a dot cannot be listed: the loopback names are the ones that matter.
      add("localhost");
      add("127.0.0.1");
      add("::1");
    } else if (host == "*") {
      add("*");
    } else if (const std::optional<std::string> range = AddressRange(host)) {
      add(*range);
    } else if (host.substr(0, 2) == "*.") {
      add(host.substr(1));  // a leading dot: the domain's hosts
    } else if (host.find('*') == std::string_view::npos) {
      add(host);
    }
    // Other wildcards have no form here: such a host goes through the proxy.
  }
  choice.noProxy = entries;
  return choice;
}
