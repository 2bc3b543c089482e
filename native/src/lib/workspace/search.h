#pragma once
// The project search: name entries for files whose project-relative path contains the query, and
// line entries for the lines that match it as a regular expression (or, when it does not compile,
// as a case-insensitive piece of text).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

inline constexpr std::uint64_t MAX_SEARCH_FILE_BYTES = 1'000'000;
inline constexpr std::size_t MAX_SEARCH_RESULTS = 250;

// The entries in the order found, at most MAX_SEARCH_RESULTS of them.
std::vector<std::string> search_project(const std::filesystem::path& root, std::string_view query);

}  // namespace zandrel
