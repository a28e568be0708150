/*
 * Splits a URL into service, server, port and object, and builds the URL a request is sent to.
 * AfxParseURL and RequestUrl both pass the object through CanonicalObject, which escapes the path
 * first and then removes dot segments. That order matters, since escaping also turns "\" into the
 * "/" at which segments are split. "%" is never escaped, so an object that has been canonicalised
 * once comes out of a second pass unchanged.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"
#include "platform/text/gbk.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The high half of the byte comes first: 0x2F becomes "%2F".
void AppendEscaped(std::string& out, unsigned char byte) {
  out += '%';
  out += HEX_DIGITS[byte >> 4];
  out += HEX_DIGITS[byte & 0x0F];
}

// "%" is absent from the set so that escapes already in the path are not escaped again. A zero
// byte, which strchr would match at its terminator, is caught by the first test.
bool IsUnsafeInPath(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", byte) != nullptr;
}

bool IsSingleDot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// Nothing is decoded here, so the nine ways to write two dots, each plain, "%2e" or "%2E", are
// compared as text.
bool IsDoubleDot(std::string_view segment) {
  for (std::string_view dots :
       {"..", ".%2e", ".%2E", "%2e.", "%2E.", "%2e%2e", "%2E%2E", "%2e%2E", "%2E%2e"}) {
    if (segment == dots) return true;
  }
  return false;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // A GBK trail byte can be "\" or "|": it belongs to its character and is escaped with it,
    // never taken as a separator.
    if (IsGbkLeadByte(byte) && i + 1 < path.size()) {
      // The pair 0x95 0x5C becomes "%95%5C". A lead byte that ends the path has no partner and is
      // escaped alone below.
      AppendEscaped(out, byte);
      AppendEscaped(out, static_cast<unsigned char>(path[++i]));
    } else if (byte == '\\') {
      out += '/';
    } else if (IsUnsafeInPath(byte)) {
      AppendEscaped(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// `path` must begin with "/", as its first character is dropped unchecked. The segments kept are
// views into `path`, so it has to stay alive until the result is joined. "/a/b/../c" keeps a and
// b, drops b at "..", adds c and gives "/a/c".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string_view> kept;
  std::string_view rest = std::string_view(path).substr(1);  // after the leading "/"
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (IsDoubleDot(segment)) {
      // A ".." above the root is ignored: "/../x" gives "/x".
      if (!kept.empty()) kept.pop_back();
      // A dot segment at the end names a directory, so an empty segment keeps the closing slash:
      // "/a/b/.." gives "/a/".
      if (last) kept.push_back("");
    } else if (IsSingleDot(segment)) {
      if (last) kept.push_back("");
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

bool ParsePort(std::string_view digits, uint16_t& port) {
  // Five digits at most keep the value under 100000, so the sum cannot overflow before the range
  // check. `port` is written only on success.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Works on ASCII letters only, independent of the locale; other bytes pass unchanged.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string EncodeUnsafeBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      AppendEscaped(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The query and fragment are cut off first, so a "/" or ".." inside them is not treated as path.
// An empty object becomes "/", and "?q" becomes "/?q".
std::string CanonicalObject(const std::string& object) {
  const size_t pathEnd = object.find_first_of("?#");
  std::string path = EscapePath(std::string_view(object).substr(0, pathEnd));
  // RemoveDotSegments relies on this leading slash.
  if (path.empty() || path[0] != '/') path.insert(0, 1, '/');
  std::string out = RemoveDotSegments(path);
  if (pathEnd != std::string::npos) out += object.substr(pathEnd);
  return out;
}

// "/a b?q=c d#top" becomes "/a%20b?q=c d#top", loses "#top", and ends as "/a%20b?q=c%20d" behind
// the origin.
std::string RequestUrl(const std::string& origin, const std::string& object) {
  std::string canonical = CanonicalObject(object);
  // The fragment never travels; what follows "?" gets only what curl cannot take raw.
  canonical.erase(std::min(canonical.find('#'), canonical.size()));
  // Without a "?" this is the full length, which leaves substr an empty query; npos would make it
  // throw.
  const size_t query = std::min(canonical.find('?'), canonical.size());
  return origin + canonical.substr(0, query) + EncodeUnsafeBytes(canonical.substr(query));
}

bool AfxParseURL(const char* url, ParsedUrl& parsed) {
  if (url == nullptr) return false;
  std::string_view text = url;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);

  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string scheme = AsciiLower(text.substr(0, schemeEnd));
  // Filled in apart from `parsed`, which is assigned only once everything has succeeded, so a
  // failure leaves the caller's fields alone.
  ParsedUrl result;
  if (scheme == "http") {
    result.service = INTERNET_SERVICE_HTTP;
    result.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (scheme == "https") {
    result.service = INTERNET_SERVICE_HTTPS;
    result.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return false;
  }

  text.remove_prefix(schemeEnd + 3);
  // The authority may end at "\" or directly at "?" or "#", so a URL without a path still yields
  // its server.
  const size_t authorityEnd = std::min(text.find_first_of("/\\?#"), text.size());
  std::string_view authority = text.substr(0, authorityEnd);
  // The last "@" counts, so one inside the user part does not end it early.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // the client never sends a user name or password
  }
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket. The
  // brackets are not part of `server`; GetHttpConnection adds them again.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  // An empty port ("host:") means the scheme's own, as a browser takes it.
  if (!port.empty() && !ParsePort(port, result.port)) return false;

  result.server = AsciiLower(host);
  result.object = CanonicalObject(std::string(text.substr(authorityEnd)));
  parsed = std::move(result);
  return true;
}
