// Feeds arbitrary peer bytes to the receiving side of the file stream: file details, digests
// and frames for up to four files, read by receive_file from a real TCP connection into a real
// receive folder. The folder starts each run holding "a.txt" ("xyz"), data left under
// "(1) a.txt.part", a folder "sub" and a symbolic link "link" to a folder outside, so the
// existence check, free names past a leftover part, folder creation, the final rename and the
// link refusal all run. The first input byte chooses whether the last file's
// acknowledgement is awaited with the time limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <sys/socket.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "fuzz_fixture.hpp"
#include "stream/receiving.hpp"
#include "utils/hash_file.hpp"

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

using skyloom::fuzzing::SilentUI;

struct Setup : skyloom::fuzzing::Folders {
  Setup() : Folders("skyloom-fuzz", "(1) a.txt.part", "left") {}
  asio::io_context io;
  const skyloom::wire::Key key = skyloom::utils::sha256("fuzz").value();
};

asio::awaitable<void> receiver(const Setup& setup, tcp::socket& socket, bool limit_last) {
  SilentUI ui;
  constexpr int files = 4;
  for (int i = 0; i < files; ++i) {
    auto status = co_await skyloom::receiving::receive_file(setup.folder, setup.key, socket, ui,
                                                            limit_last && i == files - 1);
    if (!status)
      break;
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Writes the input, ends its sending direction, and drains whatever the receiver answers.
asio::awaitable<void> peer(tcp::socket& socket, const std::uint8_t* data, std::size_t size) {
  (void)co_await asio::async_write(socket, asio::buffer(data, size), skyloom::as_tuple_awaitable);
  co_await skyloom::fuzzing::finish_and_drain(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  setup.reset();
  const bool limit_last = size > 0 && (data[0] & 1);
  if (size > 0) {
    ++data;
    --size;
  }
  // A connected pair of local stream sockets stands in for the TCP connection: a fresh loopback
  // connection per input would exhaust the ephemeral ports over a long run.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  tcp::socket engine(setup.io), other(setup.io);
  engine.assign(tcp::v4(), fds[0]);
  other.assign(tcp::v4(), fds[1]);
  asio::co_spawn(setup.io, receiver(setup, engine, limit_last), asio::detached);
  asio::co_spawn(setup.io, peer(other, data, size), asio::detached);
  setup.io.restart();
  setup.io.run();
  if (!fs::exists(setup.outside / "a.txt") || fs::file_size(setup.outside / "a.txt") != 3 ||
      std::distance(fs::directory_iterator(setup.outside), fs::directory_iterator()) != 1) {
    __builtin_trap();  // something was written outside the receive folder
  }
  return 0;
}
