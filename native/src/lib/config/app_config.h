#pragma once
// The compiled configuration: identity, the one window, the page policy and the embedded files.
#include <string>

#include "config/asset_table.h"

namespace zandrel {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool center;
};

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string app_origin;  // the origin under which the shell serves the pages
  std::string ipc_origin;
  std::string policy;  // content-security policy of the pages
  std::string dev_url;  // a development build loads the front end from here
  std::string front_end_dir;  // build only: the folder embedded as the assets
  const unsigned char* window_icon_rgba;  // 16 x 16 pixels
  const AssetTable* assets;
};

CompiledConfig build_app_config(const AssetTable& assets, const unsigned char* window_icon_rgba);

}  // namespace zandrel
