/*
 * serve_asset turns a request path into a table key, tries up to four candidates in a fixed order,
 * and answers with the first one found. content_type_for picks the type from leading bytes, then
 * from the extension. page_policy adds the table's script hashes for HTML pages. An unknown path
 * therefore falls back to index.html, and only a table without index.html yields a 500.
 */
#include "config/asset_server.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace zandrel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign is decoded only when two hex digits follow; otherwise it is copied as it is,
    // so "%zz" stays literal.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For example "%20" gives 2 * 16 + 0 = 32, a space. "%2e" gives a dot, so dot segments can
      // appear only after decoding and are simply looked up as keys.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool starts_with_bytes(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes) {
  // Leading bytes first.
  std::size_t skip = 0;
  // Leading whitespace is skipped only for the HTML check; the binary signatures below are matched
  // at byte 0.
  while (skip < bytes.size() && (bytes[skip] == ' ' || bytes[skip] == '\n' || bytes[skip] == '\r' || bytes[skip] == '\t'))
    ++skip;
  // At most 16 bytes are kept, enough for "<!doctype html" (14). They are lowered so "<!DOCTYPE"
  // matches as well.
  std::string head(bytes.begin() + static_cast<long>(skip),
                   bytes.begin() + static_cast<long>(std::min(bytes.size(), skip + 16)));
  std::string lowered = lower_ascii(head);
  if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "text/html";
  if (starts_with_bytes(bytes, "wOFF") || starts_with_bytes(bytes, "wOF2")) return "application/font-woff";
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "GIF8")) return "image/gif";
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  // The explicit length is needed because the signature starts with NUL bytes.
  if (starts_with_bytes(bytes, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  // Then the extension.
  std::string ext;
  // The extension counts only when the last dot follows the last slash, so "/v1.2/app" has none
  // and gets application/octet-stream.
  if (auto dot = path.rfind('.'); dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos)
    ext = lower_ascii(path.substr(dot + 1));
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff" || ext == "woff2") return "application/font-woff";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::vector<std::vector<std::string>> directives;
  std::size_t start = 0;
  // The `<=` reads the piece after the last semicolon. start = end + 1 then passes the size and
  // ends the loop. Pieces holding only whitespace are dropped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(start, end - start));
    if (!words.empty()) directives.push_back(std::move(words));
    start = end + 1;
  }
  if (!script_hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const auto& d) { return d.front() == "script-src"; });
    if (it == directives.end()) {
      directives.push_back({"script-src"});
      it = directives.end() - 1;
    }
    // The search skips the directive name. 'self' is added once, before the hashes: "script-src x"
    // with 'h' becomes "script-src x 'self' 'h'".
    if (std::find(it->begin() + 1, it->end(), "'self'") == it->end()) it->push_back("'self'");
    for (const auto& h : script_hashes) it->push_back(h);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    // Directives are rejoined with "; " and single spaces, so the result is the input with its
    // whitespace normalised.
    for (std::size_t i = 0; i < d.size(); ++i) out += (i ? " " : "") + d[i];
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy,
                          std::string_view origin) {
  std::string_view trimmed = raw_path;
  // One trailing slash is cut before decoding, then one leading slash after it. "/" becomes empty
  // and maps to index.html; "/guide/" becomes "guide".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "guide" the keys tried are /guide, /guide.html, /guide/index.html, then /index.html.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  AssetResponse response;
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    auto bytes = table.get(key);
    if (!bytes) continue;
    // The type is judged from the candidate that matched, so "/docs" served from docs.html gets
    // text/html from its extension if its bytes carry no signature.
    response.content_type = content_type_for(candidate, *bytes);
    response.body = std::move(*bytes);
    // Every found asset carries the origin header; only keys ending in .html also get the page
    // policy.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    if (key.ends_with(".html"))
      response.headers.emplace_back("Content-Security-Policy", page_policy(policy, table.page_hashes(key)));
    return response;
  }
  // Reached only when even /index.html is missing or fails to unpack.
  response.status = 500;
  response.content_type = "text/plain";
  std::string text = "asset not found: index.html";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace zandrel
