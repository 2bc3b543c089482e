/*
 * Fills a CompiledConfig with fixed identity, window, origin and policy values. The icon pointer
 * and the address of the asset table are stored, not copied, so both must outlive the config.
 */
#include "config/app_config.h"

#include "platform/app_data.h"

namespace zandrel {

CompiledConfig build_app_config(const AssetTable& assets, const unsigned char* window_icon_rgba) {
  CompiledConfig config;
  config.product_name = "ZANDREL";
  config.version = "0.1.0";
  config.identifier = kAppIdentifier;
  config.window = WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "ZANDREL \u00b7 Zandrel AI",
      .width = 1500,
      .height = 940,
      .min_width = 980,
      .min_height = 650,
      .center = true,
  };
  config.app_origin = "zandrel://localhost";
  config.ipc_origin = "ipc://localhost";
  // The policy ends with ipc_origin, so that field must be set first. It has no script-src
  // directive, so serve_asset adds one with the page hashes for HTML pages.
  config.policy =
      "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: " +
      config.ipc_origin;
  config.dev_url = "http://127.0.0.1:5173/";
  config.front_end_dir = "../dist";
  config.window_icon_rgba = window_icon_rgba;
  config.assets = &assets;
  return config;
}

}  // namespace zandrel
