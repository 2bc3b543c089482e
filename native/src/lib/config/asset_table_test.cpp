/*
 * The embedded table is checked against the built front-end folder byte for byte, and those tests
 * skip when the folder is absent. brotli_unpack is checked on good, cut and junk streams.
 * serve_asset and page_policy run against a small table that FakeTable builds with asset_key_hash,
 * and the compiled config and shell access list are checked for their fixed values.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "config/asset_server.h"
#include "config/shell_access.h"
#include "config/window_icon.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The 32-byte digest encodes to 44 base64 characters. EVP_EncodeBlock also writes a terminator,
  // so the 64-byte buffer holds it.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), n);
}

const fs::path kDist = ZANDREL_TEST_DIST_DIR;

TEST(EmbeddedAssets, EveryFileUnpacksByteIdenticalAndNothingElseIsFound) {
  if (!fs::is_directory(kDist)) GTEST_SKIP() << "the front end was not built";
  const AssetTable& table = embedded_asset_table();
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // The key form, a leading slash and forward slashes, matches what serve_asset builds from a
    // request path.
    std::string key = "/" + fs::relative(item.path(), kDist).generic_string();
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    std::string expected = read(item.path());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected) << key;
  }
  // Equal counts show the table holds nothing beyond the folder's files.
  EXPECT_EQ(table.keys().size(), files);
  EXPECT_EQ(table.entry_count, files);
  // get does no normalisation, so keys without the leading slash, in another case, with a trailing
  // slash or dot segments are all absent.
  for (const char* absent : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets", "/assets/", "/../index.html",
                             "/index.html/", "/nope.js"}) {
    EXPECT_FALSE(table.get(absent).has_value()) << absent;
  }
}

TEST(EmbeddedAssets, TheBundleHashIsTheGlobalScriptHash) {
  if (!fs::is_directory(kDist)) GTEST_SKIP() << "the front end was not built";
  const AssetTable& table = embedded_asset_table();
  std::vector<std::string> expected;
  for (const auto& item : fs::recursive_directory_iterator(kDist))
    if (item.path().extension() == ".js") expected.push_back("'sha256-" + sha256_base64(read(item.path())) + "'");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(table.page_hashes("/index.html"), expected);
  // 53 = 8 for 'sha256- + 44 base64 characters + 1 closing quote.
  EXPECT_EQ(expected[0].size(), 53u);

  auto config = build_app_config(table, kWindowIconRgba);
  auto served = serve_asset(table, "/", config.policy, config.app_origin);
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "text/html");
  std::map<std::string, std::string> headers(served.headers.begin(), served.headers.end());
  EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "zandrel://localhost");
  // "/" is served as index.html. The base policy has no script-src, so one is appended with 'self'
  // and the bundle hash.
  EXPECT_EQ(headers.at("Content-Security-Policy"), config.policy + "; script-src 'self' " + expected[0]);
}

TEST(BrotliUnpack, CorruptOrTruncatedStreamsCountAsAbsent) {
  std::string text(20000, 'x');
  // Letters in a varying order give the encoder real work, unlike a single repeated byte.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
  std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, packed.data()));
  auto whole = brotli_unpack(packed.data(), size);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(std::string(whole->begin(), whole->end()), text);
  // Cutting the last three bytes leaves a stream the decoder still wants input for, so it counts
  // as absent.
  EXPECT_FALSE(brotli_unpack(packed.data(), size - 3).has_value());
  EXPECT_FALSE(brotli_unpack(packed.data(), 0).has_value());
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_unpack(junk, sizeof junk).has_value());
}

// A small table of our own, built the way the generator builds it, for the asset server.
struct FakeTable {
  std::vector<std::vector<unsigned char>> packed;
  std::vector<AssetSlot> slots;
  std::vector<std::string_view> globals;
  std::vector<PageHashSlot> pages;
  std::vector<std::string> keys;
  AssetTable table{};

  explicit FakeTable(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [key, bytes] : files) {
      keys.push_back(key);
      // BrotliEncoderCompress takes the buffer size in `size` and replaces it with the compressed
      // length, which the resize then keeps.
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data());
      out.resize(size);
      packed.push_back(std::move(out));
    }
    // The slot count stays 64. Seeds 0, 1, 2 and so on are tried until every key lands in its own
    // slot, giving a collision-free table that needs one comparison per lookup.
    std::size_t count = 64;
    for (std::uint64_t seed = 0;; ++seed) {
      std::vector<AssetSlot> candidate(count, AssetSlot{{}, nullptr, 0});
      bool clash = false;
      for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        auto& slot = candidate[asset_key_hash(seed, keys[i]) & (count - 1)];
        // A slot that is already taken means this seed fails; the overwrite that follows is
        // harmless because the candidate table is thrown away.
        if (!slot.key.empty()) clash = true;
        slot = AssetSlot{keys[i], packed[i].data(), packed[i].size()};
      }
      if (!clash) {
        slots = std::move(candidate);
        // The table points into this object's vectors, so it is valid only while this FakeTable
        // lives and is not copied. With no global or page hashes, page_policy gets an empty list
        // and returns the policy unchanged.
        table = AssetTable{seed, slots.data(), count, nullptr, 0, 0, nullptr, 0, keys.size()};
        return;
      }
    }
  }
};

TEST(AssetServer, CandidatesFallbackAndContentTypes) {
  FakeTable fake({{"/index.html", "<!doctype html><html></html>"},
                  {"/assets/app.js", "console.log(1)"},
                  {"/assets/app.css", "body{}"},
                  {"/assets/f.woff2", std::string("wOF2") + std::string(20, '\0')},
                  {"/assets/f.woff", std::string("wOFF") + std::string(20, '\0')},
                  {"/docs.html", "<html>docs</html>"},
                  {"/guide/index.html", "<!DOCTYPE html>guide"},
                  {"/a b.txt", "plain"},
                  {"/data.bin", "\x01\x02"}});
  const std::string policy = "default-src 'self'";
  struct Case {
    const char* path;
    const char* body_prefix;
    const char* type;
    bool policy_header;
  } cases[] = {
      {"/", "<!doctype", "text/html", true},
      {"", "<!doctype", "text/html", true},
      {"/index.html", "<!doctype", "text/html", true},
      {"/assets/app.js", "console", "text/javascript", false},
      {"/assets/app.css", "body", "text/css", false},
      {"/assets/f.woff2", "wOF2", "application/font-woff", false},
      {"/assets/f.woff", "wOFF", "application/font-woff", false},
      {"/assets/missing.js", "<!doctype", "text/html", true},
      {"/assets/", "<!doctype", "text/html", true},
      {"/docs", "<html>docs", "text/html", true},
      {"/guide", "<!DOCTYPE", "text/html", true},
      {"/guide/", "<!DOCTYPE", "text/html", true},
      {"/a%20b.txt", "plain", "text/plain", false},
      {"/%2e%2e/%2e%2e/etc/passwd", "<!doctype", "text/html", true},
      {"/../../etc/passwd", "<!doctype", "text/html", true},
      {"/%ff%fe", "<!doctype", "text/html", true},
      {"/%zz", "<!doctype", "text/html", true},
      {"/data.bin", "\x01", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(fake.table, c.path, policy, "zandrel://localhost");
    std::string body(r.body.begin(), r.body.end());
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_TRUE(body.starts_with(c.body_prefix)) << c.path << " -> " << body;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    bool has_policy = false;
    // The policy header counts as present if any header carries its name.
    for (const auto& [name, value] : r.headers) has_policy |= name == "Content-Security-Policy";
    EXPECT_EQ(has_policy, c.policy_header) << c.path;
  }
}

TEST(AssetServer, PagePolicyAddsScriptHashesUnderScriptSrc) {
  const std::string base =
      "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
      "ipc://localhost";
  EXPECT_EQ(page_policy(base, {}), base);
  EXPECT_EQ(page_policy(base, {"'sha256-A'"}), base + "; script-src 'self' 'sha256-A'");
  // Splitting drops the double space and the trailing blank, and the existing 'self' is not
  // repeated.
  EXPECT_EQ(page_policy("script-src 'self' x;  default-src 'none' ", {"'h'"}),
            "script-src 'self' x 'h'; default-src 'none'");
  EXPECT_EQ(page_policy("script-src x", {"'h'"}), "script-src x 'self' 'h'");
}

TEST(CompiledConfig, IdentityWindowAndPolicy) {
  auto config = build_app_config(embedded_asset_table(), kWindowIconRgba);
  EXPECT_EQ(config.product_name, "ZANDREL");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.orvane.zandrel");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "ZANDREL \xC2\xB7 Zandrel AI");
  EXPECT_EQ(config.window.width, 1500);
  EXPECT_EQ(config.window.height, 940);
  EXPECT_EQ(config.window.min_width, 980);
  EXPECT_EQ(config.window.min_height, 650);
  EXPECT_TRUE(config.window.center);
  EXPECT_TRUE(config.policy.starts_with(
      "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "));
  // The window icon: transparent corner, orange body, dark letter in the middle.
  const unsigned char* px = kWindowIconRgba;
  // Index 3 is the alpha byte of the first pixel, the top-left corner; RGBA uses four bytes per
  // pixel.
  EXPECT_EQ(px[3], 0);
  // Pixel (8 * 16 + 1) is row 8, column 1 of the 16-pixel-wide icon, which starts at byte 516.
  const unsigned char* orange = px + (8 * 16 + 1) * 4;
  EXPECT_EQ(orange[0], 0xFF);
  EXPECT_EQ(orange[3], 0xFF);
}

TEST(ShellAccess, ReadingCommandsAreGrantedToTheMainWindowOnly) {
  struct Case {
    const char* command;
    PageContext context;
    const char* window;
    bool allowed;
  } cases[] = {
      {"shell:window.title", PageContext::Local, "main", true},
      {"shell:window.set_title", PageContext::Local, "main", false},
      {"shell:window.title", PageContext::Remote, "main", false},
      {"shell:window.title", PageContext::Local, "other", false},
      {"shell:app.version", PageContext::Local, "main", true},
      {"shell:tray.set_icon", PageContext::Local, "main", false},
      {"shell:nothing.here", PageContext::Local, "main", false},
      {"task_changes", PageContext::Remote, "main", false},
  };
  // The expected table allows a reading command only for a Local page in the window named main.
  // Setters, unknown commands and Remote pages are refused.
  for (const auto& c : cases) EXPECT_EQ(builtin_allowed(c.command, c.context, c.window), c.allowed) << c.command;
  EXPECT_EQ(not_allowed_text("shell:window.set_title"), "Command shell:window.set_title not allowed by ACL");
  // Every entry of the access list has exactly one grant, and no command name contains "set_".
  for (const auto& entry : shell_access_list()) {
    EXPECT_EQ(entry.grants.size(), 1u);
    EXPECT_EQ(entry.command.find("set_"), std::string::npos) << entry.command;
  }
  // * matches any run of characters and ? exactly one, and the whole name must match, so "main"
  // does not match "main2".
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

}  // namespace
}  // namespace zandrel
