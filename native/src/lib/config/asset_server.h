#pragma once
// What the web view receives for a request under the app's own origin.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table.h"
#include "platform/shell.h"

namespace zandrel {

using AssetResponse = PageResponse;

// `path` is the request's path without query and fragment; `policy` the page policy;
// `origin` the window's origin for Access-Control-Allow-Origin.
AssetResponse serve_asset(const AssetTable& table, std::string_view path, std::string_view policy,
                          std::string_view origin);

// The policy for an HTML page: script hashes added under "script-src" (with 'self').
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes);

// The content type: from the leading bytes when they carry a known signature, else from the
// extension of the requested path.
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes);

}  // namespace zandrel
