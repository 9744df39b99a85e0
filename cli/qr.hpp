#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace skyloom::cli {

// A QR Code symbol: width × width modules, row by row, true for a dark module.
struct QrSymbol {
  int width = 0;
  std::vector<bool> dark;

  [[nodiscard]] bool is_dark(int row, int column) const {
    return dark[static_cast<std::size_t>(row * width + column)];
  }
};

// Encodes the text as the desktop page does: byte mode, error-correction level H, the
// smallest version that holds it.
[[nodiscard]] Result<QrSymbol> encode_qr(std::string_view text);

enum class QrStyle {
  // Black on white whatever the terminal's colours (needs a terminal: colour escapes).
  Terminal,
  // Plain characters for light text on a dark background; no control characters.
  Plain,
};

// Draws the symbol with its 4-module quiet zone in half-block characters: each line of text
// holds two rows of modules, so the modules come out square.
[[nodiscard]] std::string render_qr(const QrSymbol& symbol, QrStyle style);

}  // namespace skyloom::cli
