#include "db/uri.h"

#include "Db/Uri.h"

#include <algorithm>
#include <cstdlib>

namespace Db {

UriKind uriKind(const std::string& uri) {
  if (uri.rfind("postgresql://", 0) == 0 || uri.rfind("postgres://", 0) == 0) return UriKind::PostgreSQL;
  if (uri.rfind("sqlite:", 0) == 0) return UriKind::SQLite;
  // A leading word and "=" is a libpq connection string; a path whose first
  // part looks so is written ./PATH or sqlite:PATH.
  const size_t word = uri.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
  if (word != 0 && word != std::string::npos && uri.find_first_not_of(' ', word) == uri.find('=', word))
    return UriKind::PostgreSQL;
  const size_t scheme = uri.find("://");
  if (scheme != std::string::npos && scheme > 0 &&
      uri.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == scheme)
    return UriKind::Unknown;
  return UriKind::SQLite;
}

namespace detail {

bool isPostgresUri(const std::string& uri) { return uriKind(uri) == UriKind::PostgreSQL; }

std::string sqlitePath(const std::string& uri) { return uri.rfind("sqlite:", 0) == 0 ? uri.substr(7) : uri; }

std::string redactUri(const std::string& uri) {
  // postgresql://user:secret@host/... -> postgresql://user:***@host/...
  std::string out = uri;
  auto scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const auto query = out.find('?', scheme + 3);
  auto at = out.find('@', scheme + 3);
  if (at != std::string::npos && at < query) {
    auto colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out = out.substr(0, colon + 1) + "***" + out.substr(at);
  }
  // ...?password=secret&... -> ...?password=***&... (libpq decodes %XX in keys)
  for (size_t p = out.find('?', scheme + 3); p != std::string::npos; p = out.find('&', p + 1)) {
    const size_t eq = out.find('=', p + 1);
    const size_t end = std::min(out.find('&', p + 1), out.size());
    if (eq == std::string::npos || eq > end) continue;
    std::string key;
    for (size_t i = p + 1; i < eq; ++i) {
      if (out[i] == '%' && i + 2 < eq) {
        key += static_cast<char>(std::strtol(out.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        key += out[i];
      }
    }
    if (key == "password") out.replace(eq + 1, end - eq - 1, "***");
  }
  return out;
}

}  // namespace detail
}  // namespace Db
