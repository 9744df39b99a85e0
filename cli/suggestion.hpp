#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace skyloom::cli {

// The number of single-character insertions, deletions, substitutions and swaps of two
// neighbouring characters that turn one word into the other ("recieve" is one swap from
// "receive").
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate a mistyped word most likely meant: the closest one, the first of equals, when
// it is near enough to be a slip of the fingers (one edit for words of up to five characters,
// two for longer ones) and not the word itself.
[[nodiscard]] std::optional<std::string_view> closest_match(
    std::string_view word, std::span<const std::string_view> candidates);

}  // namespace skyloom::cli
