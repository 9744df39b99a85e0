#pragma once

#include <filesystem>
#include <vector>

namespace skyloom {

// The folder that each sent file's name is taken relative to. It follows the depth of each
// file's parent folder rather than comparing components: that is what peers have always
// received, so names must come out the same, even where a computed common ancestor would differ.
[[nodiscard]] std::filesystem::path compute_prefix(const std::vector<std::filesystem::path>& files);

}  // namespace skyloom
