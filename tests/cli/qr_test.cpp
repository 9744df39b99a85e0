/*
 * Checks the QR encoder and renderer end to end. encode_qr must pick the expected size and
 * error-correction level. Each style of render_qr must draw the symbol module for module inside a
 * four-module light border, checked by read_drawing. The drawing must also scan back to the text
 * through the external zbarimg tool. correction_level reads the level from the symbol's own format
 * bits rather than from any field.
 */
#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "qr.hpp"
#include "support/temp_dir.hpp"

namespace skyloom::cli {
namespace {

using Grid = std::vector<std::vector<bool>>;

// Reads a drawing back into modules (quiet zone included), true for dark.
Grid read_drawing(const std::string& drawing, QrStyle style) {
  Grid grid;
  std::size_t start = 0;
  while (start < drawing.size()) {
    const std::size_t end = drawing.find('\n', start);
    std::string line = drawing.substr(start, end - start);
    start = end + 1;
    // Strips the first occurrence of each escape sequence, so only spaces and block glyphs remain
    // to parse.
    for (const std::string_view escape : {"\x1b[30;47m", "\x1b[0m"}) {
      if (const auto at = line.find(escape); at != std::string::npos)
        line.erase(at, escape.size());
    }
    std::vector<bool> top;
    std::vector<bool> bottom;
    // Each character cell stands for two stacked modules, so n text lines read back as 2n grid
    // rows. An upper half block is the top module, a lower half block the bottom one, a full block
    // both and a space neither.
    for (std::size_t i = 0; i < line.size();) {
      std::string glyph = line[i] == ' ' ? " " : line.substr(i, 3);
      i += glyph.size();
      bool upper = glyph == "\u2580" || glyph == "\u2588";
      bool lower = glyph == "\u2584" || glyph == "\u2588";
      EXPECT_TRUE(glyph == " " || upper || lower) << glyph;
      // The plain style draws the light modules.
      if (style == QrStyle::Plain) {
        upper = !upper;
        lower = !lower;
      }
      top.push_back(upper);
      bottom.push_back(lower);
    }
    grid.push_back(top);
    grid.push_back(bottom);
  }
  return grid;
}

// The error-correction level written in the symbol's format information (L=1, M=0, Q=3, H=2).
int correction_level(const QrSymbol& symbol) {
  int bits = 0;
  // The fifteen positions run down column 8 and then left along row 8 beside the top-left finder,
  // skipping row and column 6.
  const auto bit = [&](int i, int row, int column) {
    if (symbol.is_dark(row, column))
      bits |= 1 << i;
  };
  for (int i = 0; i <= 5; ++i)
    bit(i, i, 8);
  bit(6, 7, 8);
  bit(7, 8, 8);
  bit(8, 8, 7);
  for (int i = 9; i < 15; ++i)
    bit(i, 8, 14 - i);
  // Removes the standard's fixed format mask and keeps bits 13 and 14, where the level sits.
  return ((bits ^ 0x5412) >> 13) & 3;
}

// Decodes a grid with zbarimg, through an 8-pixel-per-module greyscale image.
std::string decode(const Grid& grid) {
  testing::TempDir dir;
  const auto image = dir / "code.pgm";
  constexpr int scale = 8;
  const int size = static_cast<int>(grid.front().size());
  // Odd sizes leave a last half-row that belongs to no module: drop it.
  const int rows = size;
  {
    std::ofstream out(image, std::ios::binary);
    out << "P5\n" << size * scale << " " << rows * scale << "\n255\n";
    for (int y = 0; y < rows * scale; ++y) {
      for (int x = 0; x < size * scale; ++x)
        out.put(grid[y / scale][x / scale] ? 0 : '\xff');
    }
  }
  // zbarimg's standard error is discarded and --raw prints only the decoded text, whose trailing
  // newlines are stripped below.
  const std::string command = "zbarimg --raw -q " + image.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe))
    text += buffer.data();
  ::pclose(pipe);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

TEST(QrCode, ByteModeLevelH) {
  // 8 bytes at level H need version 2 (25 modules); version 1 holds 7.
  const auto symbol = encode_qr("aB3dE5gH");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->width, 25);
  EXPECT_EQ(correction_level(*symbol), 2);
}

TEST(QrCode, BothDrawingsScanToThePassword) {
  const std::string password = "Zq7pR2mK";
  const auto symbol = encode_qr(password);
  ASSERT_TRUE(symbol);
  for (const QrStyle style : {QrStyle::Terminal, QrStyle::Plain}) {
    const std::string drawing = render_qr(*symbol, style);
    if (style == QrStyle::Plain) {
      EXPECT_EQ(drawing.find('\x1b'), std::string::npos);
    }
    const Grid grid = read_drawing(drawing, style);
    // The border adds four modules on each side. Rows may exceed this by the extra half-row.
    const int size = symbol->width + 8;
    ASSERT_EQ(static_cast<int>(grid.front().size()), size);
    ASSERT_GE(static_cast<int>(grid.size()), size);
    for (int row = 0; row < size; ++row) {
      for (int column = 0; column < size; ++column) {
        const bool inside = row >= 4 && column >= 4 && row < size - 4 && column < size - 4;
        ASSERT_EQ(grid[row][column], inside && symbol->is_dark(row - 4, column - 4))
            << row << "," << column;
      }
    }
    EXPECT_EQ(decode(grid), password);
  }
}

}  // namespace
}  // namespace skyloom::cli
