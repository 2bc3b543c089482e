// Time to unpack and serve each embedded asset (figures printed, nothing asserted).
#include <chrono>
#include <cstdio>

#include "config/app_config.h"
#include "config/asset_server.h"
#include "config/window_icon.h"

int main() {
  using namespace zandrel;
  const AssetTable& table = embedded_asset_table();
  auto config = build_app_config(table, kWindowIconRgba);
  std::size_t total_packed = 0, total = 0;
  double total_us = 0;
  std::printf("%-60s %10s %12s %10s\n", "asset", "bytes", "unpack+serve", "MB/s");
  // Every occupied slot of the embedded table is timed over 50 rounds.
  for (auto key : table.keys()) {
    constexpr int kRounds = 50;
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    // AssetTable::get decompresses on every call, so each round measures Brotli decoding plus
    // building the response and its headers.
    for (int i = 0; i < kRounds; ++i) bytes = serve_asset(table, key, config.policy, config.app_origin).body.size();
    // Averaged per round. bytes / us is bytes per microsecond, which equals MB/s with MB taken as
    // 10^6 bytes.
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
    total += bytes;
    total_us += us;
    // The key is a string_view with no terminator, so %.*s prints it with an explicit length.
    std::printf("%-60.*s %10zu %9.1f µs %10.1f\n", static_cast<int>(key.size()), key.data(), bytes, us, bytes / us);
  }
  // The compressed total sums the size field of every slot in the table.
  for (std::size_t i = 0; i < table.slot_count; ++i) total_packed += table.slots[i].size;
  std::printf("%zu assets, %zu bytes unpacked from %zu compressed, %.2f ms to serve them all once\n", table.entry_count,
              total, total_packed, total_us / 1000);
}
