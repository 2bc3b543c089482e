#include "service/origin.h"

#include <string_view>

namespace zandrel::service {
namespace {

// API_BASE_URL must be an https origin: the scheme, a host, no path and no trailing slash.
constexpr bool is_https_origin(std::string_view url) {
  if (!url.starts_with("https://") || url.size() == 8) return false;
  return url.substr(8).find_first_of("/?#") == std::string_view::npos;
}
static_assert(is_https_origin(kApiBaseUrl), "API_BASE_URL must be an https origin without a path");

std::string& origin_slot() {
  static std::string origin = kApiBaseUrl;
  return origin;
}

}  // namespace

const std::string& command_origin() { return origin_slot(); }
Endpoint command_endpoint() { return Endpoint{origin_slot()}; }
void set_command_origin_for_tests(std::string origin) { origin_slot() = std::move(origin); }

}  // namespace zandrel::service
