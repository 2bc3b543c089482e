/*
 * Summarises a project tree in one walk. scan_project_index takes each file entry that
 * project_walk reports and that is not a protected relative path, then counts it, tallies it under
 * its extension key and keeps its relative path when its name is a configuration file name. After
 * the walk it checks the root itself for ZANDREL.md. The two serialisers write the same four
 * fields: one as OrderedJson in insertion order, the other as Json.
 */
#include "workspace/index.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/utf8.h"
#include "workspace/beneath.h"
#include "workspace/text_case.h"
#include "workspace/walker.h"

namespace zandrel {

// The key is the text after the last dot, lowercased by Unicode rules. A name with no dot, a dot
// only at the start (".gitignore") or the name ".." gives "other", and so does an extension that
// is not valid UTF-8. "ends." gives "". "notes.other" also gives "other", so it shares its key
// with files that have no extension.
std::string extension_key(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "other";
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "other";
  return unicode_lower(ext);
}

ProjectIndex scan_project_index(const std::filesystem::path& root) {
  ProjectIndex index;
  const std::string root_text = root.string();
  project_walk(root, [&](const WalkEntry& entry) {
    // Folders and other non-file entries add nothing to any count.
    if (entry.type != EntryType::File) return true;
    std::string rel = walk_relative_text(root_text, entry.path);
    // The protected check works on the path relative to the root, so it sees the same text
    // whatever the root is.
    if (is_protected_path(rel)) return true;
    ++index.file_count;
    ++index.languages[extension_key(entry.name)];
    // The configuration file names are plain ASCII: a name matches as its bytes stand.
    if (std::find(CONFIG_FILE_NAMES.begin(), CONFIG_FILE_NAMES.end(), entry.name) != CONFIG_FILE_NAMES.end())
      index.configs.push_back(std::move(rel));
    return true;
  });
  struct stat st{};
  // stat follows links, so a ZANDREL.md that links to a regular file counts. A folder of that name
  // fails S_ISREG. A missing name makes stat fail, which gives false.
  index.instructions_detected = ::stat((root / "ZANDREL.md").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return index;
}

OrderedJson index_to_ordered_json(const ProjectIndex& index) {
  OrderedJson languages = OrderedJson::object();
  // The map is ordered byte by byte, so the language keys come out sorted here too.
  for (const auto& [key, count] : index.languages) languages[key] = count;
  OrderedJson out = OrderedJson::object();
  out["fileCount"] = index.file_count;
  out["languages"] = std::move(languages);
  out["configs"] = index.configs;
  out["instructionsDetected"] = index.instructions_detected;
  return out;
}

Json index_to_value(const ProjectIndex& index) {
  Json out = Json::object();
  out["fileCount"] = index.file_count;
  out["languages"] = Json(index.languages);
  out["configs"] = index.configs;
  out["instructionsDetected"] = index.instructions_detected;
  return out;
}

}  // namespace zandrel
