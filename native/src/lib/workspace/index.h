#pragma once
// The index summary of a project: counted files, files per extension, configuration files and
// whether the root holds the instruction file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json.h"

namespace zandrel {

inline constexpr std::array<std::string_view, 8> CONFIG_FILE_NAMES = {
    "go.mod", "Cargo.toml", "package.json", "tsconfig.json", "pyproject.toml", "vite.config.ts", "next.config.ts",
    "requirements.txt"};

struct ProjectIndex {
  std::uint64_t file_count = 0;
  std::map<std::string, std::uint64_t> languages;  // ordered byte by byte
  std::vector<std::string> configs;
  bool instructions_detected = false;
};

// The key under which a file name counts in `languages`.
std::string extension_key(std::string_view name);

// Walks the root and summarises it; never fails.
ProjectIndex scan_project_index(const std::filesystem::path& root);

// The index as `project_index` writes it (fields in declaration order) and as the snapshot holds
// it (keys sorted).
OrderedJson index_to_ordered_json(const ProjectIndex& index);
Json index_to_value(const ProjectIndex& index);

}  // namespace zandrel
