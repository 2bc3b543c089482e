#pragma once
// The service's base address: compiled in (API_BASE_URL), an https origin without a path. The
// operations take the origin as an argument so tests can point them at a test server; the
// command bodies always pass the compiled-in value, except in the headless test driver.
#include <string>

namespace zandrel::service {

inline constexpr const char* kApiBaseUrl = ZANDREL_API_BASE_URL;

// Where the operations go: the service's origin and the secret-store entry of the session.
struct Endpoint {
  std::string origin = kApiBaseUrl;
  std::string account = "desktop-session";
};

// The origin the command bodies use: API_BASE_URL unless the test driver replaced it.
const std::string& command_origin();
// The endpoint of the command bodies.
Endpoint command_endpoint();
// For the headless test driver only; the program never calls it.
void set_command_origin_for_tests(std::string origin);

}  // namespace zandrel::service
