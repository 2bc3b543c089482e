#include "service/origin.h"

namespace zandrel::service {
namespace {

std::string& origin_slot() {
  static std::string origin = kApiBaseUrl;
  return origin;
}

}  // namespace

const std::string& command_origin() { return origin_slot(); }
Endpoint command_endpoint() { return Endpoint{origin_slot()}; }
void set_command_origin_for_tests(std::string origin) { origin_slot() = std::move(origin); }

}  // namespace zandrel::service
