#include "qr.hpp"

#include <cerrno>
#include <memory>

#include <qrencode.h>

namespace skyloom::cli {
namespace {

constexpr int quiet_zone = 4;
constexpr std::string_view upper_half = "\u2580";
constexpr std::string_view lower_half = "\u2584";
constexpr std::string_view full_block = "\u2588";
constexpr std::string_view black_on_white = "\x1b[30;47m";
constexpr std::string_view reset_colours = "\x1b[0m";

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Whether a module, quiet zone included, is dark.
bool dark_at(const QrSymbol& symbol, int row, int column) {
  row -= quiet_zone;
  column -= quiet_zone;
  if (row < 0 || column < 0 || row >= symbol.width || column >= symbol.width)
    return false;
  return symbol.is_dark(row, column);
}

}  // namespace

Result<QrSymbol> encode_qr(std::string_view text) {
  // encodeData takes the bytes as they are: 8-bit (byte) mode throughout, no mode guessing.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_H));
  if (!code)
    return fail_errno(errno);
  QrSymbol symbol;
  symbol.width = code->width;
  const auto modules =
      static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.dark.resize(modules);
  // The lowest bit of each byte is the module's colour; the others describe its role.
  for (std::size_t i = 0; i < modules; ++i)
    symbol.dark[i] = (code->data[i] & 1) != 0;
  return symbol;
}

std::string render_qr(const QrSymbol& symbol, QrStyle style) {
  const int size = symbol.width + 2 * quiet_zone;
  std::string text;
  for (int row = 0; row < size; row += 2) {
    if (style == QrStyle::Terminal)
      text += black_on_white;
    for (int column = 0; column < size; ++column) {
      bool top = dark_at(symbol, row, column);
      bool bottom = row + 1 < size && dark_at(symbol, row + 1, column);
      // The plain style draws the light modules, which show bright on a dark background.
      if (style == QrStyle::Plain) {
        top = !top;
        bottom = row + 1 < size ? !bottom : false;
      }
      if (top && bottom) {
        text += full_block;
      } else if (top) {
        text += upper_half;
      } else if (bottom) {
        text += lower_half;
      } else {
        text += ' ';
      }
    }
    if (style == QrStyle::Terminal)
      text += reset_colours;
    text += '\n';
  }
  return text;
}

}  // namespace skyloom::cli
