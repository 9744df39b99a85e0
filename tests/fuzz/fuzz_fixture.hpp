#pragma once

// What the fuzzing targets share: a UI that shows nothing, a receive folder laid out the same way
// for every run, and the peer's side of a connection that ends its writing and reads to the end.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <stdlib.h>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

#include "base/ui.hpp"
#include "runtime/async.hpp"

namespace skyloom::fuzzing {

class SilentUI : public UI {
 public:
  void output(std::string_view) override {}
  void show_progress_bar() override {}
  void update_progress_bar(std::uint8_t) override {}
  void enable_ui() override {}
};

// A receive folder "in" holding "a.txt" ("xyz"), data left under a ".part" name, a folder "sub"
// and a symbolic link "link" to a folder "outside" that holds its own "a.txt": the existence
// check, leftover parts, folder creation, the final rename and the link refusal all run.
struct Folders {
  Folders(std::string_view name, std::string leftover_part, std::string leftover)
      : part(std::move(leftover_part)), part_text(std::move(leftover)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    base = tmpl;
    folder = base / "in";
    outside = base / "outside";
  }
  ~Folders() {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  // Lays the folders out anew, as every run starts.
  void reset() const {
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(outside);
    std::ofstream(folder / "a.txt") << "xyz";
    std::ofstream(folder / part) << part_text;
    std::ofstream(outside / "a.txt") << "xyz";
    std::filesystem::create_directory_symlink(outside, folder / "link");
  }

  std::string part, part_text;
  std::filesystem::path base, folder, outside;
};

// Ends this side's writing, then reads whatever the other side still says until it ends.
inline asio::awaitable<void> finish_and_drain(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::uint8_t sink[256];
  for (;;) {
    auto [read_ec, got] = co_await socket.async_read_some(asio::buffer(sink), as_tuple_awaitable);
    if (read_ec)
      break;
  }
}

}  // namespace skyloom::fuzzing
