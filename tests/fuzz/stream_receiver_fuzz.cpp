// Feeds arbitrary message sequences to the receiving end of the stream protocol's file stream,
// as the plaintexts of the frames a sender would seal, into a real receive folder. Frames are
// taken from the input as a u16 length and that many bytes, each in turn, so message sequences
// span several frames as they do on the wire. The folder starts each run holding "a.txt"
// ("xyz"), data left under "b.txt.part" ("ab"), a folder "sub" and a symbolic link "link" to
// a folder outside, so skip answers, resume offers, folder creation, the final rename and the
// link refusal all run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "fuzz_fixture.hpp"
#include "stream/receive_path.hpp"
#include "transfer/stream_receiver.hpp"

namespace fs = std::filesystem;

namespace {

using skyloom::fuzzing::SilentUI;

struct Setup : skyloom::fuzzing::Folders {
  Setup() : Folders("skyloom-stream-fuzz", "b.txt.part", "ab") {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  setup.reset();
  {
    SilentUI ui;
    auto folder = skyloom::receiving::ReceiveFolder::open(setup.folder);
    if (!folder)
      throw std::runtime_error("the receive folder did not open");
    skyloom::streamed::StreamReceiver receiver(*folder, ui);
    std::size_t at = 0;
    bool failed = false;
    while (!failed && !receiver.finished() && at + 2 <= size) {
      std::size_t n = static_cast<std::size_t>(data[at] << 8 | data[at + 1]);
      at += 2;
      if (n > size - at)
        n = size - at;
      // A frame's plaintext is never empty; the receiver is given it in place, as the link does.
      if (n == 0)
        continue;
      receiver.take(std::span(data + at, n));
      at += n;
      for (;;) {
        auto handled = receiver.handle();
        receiver.outbox().clear();
        if (!handled) {
          (void)receiver.failure(handled.error());
          failed = true;
          break;
        }
        if (*handled)
          break;
      }
    }
    if (receiver.finished())
      (void)receiver.outcome();
  }
  if (!fs::exists(setup.outside / "a.txt") || fs::file_size(setup.outside / "a.txt") != 3 ||
      std::distance(fs::directory_iterator(setup.outside), fs::directory_iterator()) != 1) {
    __builtin_trap();  // something was written outside the receive folder
  }
  for (const auto& entry : fs::recursive_directory_iterator(setup.folder)) {
    if (entry.is_symlink() && entry.path() != setup.folder / "link")
      __builtin_trap();  // the receiver never makes links
  }
  return 0;
}
