/*
 * Creates a unique folder with mkdtemp, which the destructor removes recursively, and offers
 * whole-file read and write helpers plus a seeded generator of test content.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace skyloom::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "skyloom-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and then
  // kept as the path.
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Parents are made first, so a nested path can be written directly.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    // Each byte is the top 8 bits of a 32-bit linear recurrence, so a given size and seed always
    // give the same string.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace skyloom::testing
