#pragma once
// Resolution accepts a path whose last component is a link to something that does not exist
// yet (its nearest existing ancestor is the link's folder). Writing there would create the
// link's target, wherever it points. This check follows such dangling links and refuses the
// path when the file would be created outside the root.
#include <filesystem>
#include <optional>
#include <string>

namespace zandrel::tasks {

// Nothing, or "Path resolves outside the opened project.".
std::optional<std::string> refuse_dangling_link_outside(const std::filesystem::path& root,
                                                        const std::filesystem::path& full);

}  // namespace zandrel::tasks
