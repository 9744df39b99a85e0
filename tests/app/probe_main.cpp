// The desktop program with two extra commands that make a worker thread send events through a
// GUI, as a transfer task does; everything else is the real program.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/gui.hpp"
#include "shell/page_commands.hpp"
#include "shell/shell.hpp"
#include "transfer/transfer.hpp"

namespace {

using nlohmann::json;
using skyloom::app::GUI;
using skyloom::app::PageLink;

constexpr int full_bar = 101;

// "probe:progress" {"count": n}: n progress events 0, 1, ... 100, 0, 1, ... from one worker.
// "probe:output" {"message": text}: one message from a worker.
// "probe:burst" {"lines": n, "pause_us": p}: "line 1" to "line n" from one worker, each followed
// by a progress event, as a transfer of many small files does; p microseconds apart (default
// none: as fast as it can).
std::optional<json> probe(std::string_view name, const json& args,
                          const std::shared_ptr<PageLink>& page) {
  if (name == "probe:progress") {
    const int count = args.value("count", 0);
    std::thread([page, count] {
      GUI gui(page);
      for (int i = 0; i < count; ++i)
        gui.update_progress_bar(static_cast<std::uint8_t>(i % full_bar));
    }).detach();
    return json(nullptr);
  }
  if (name == "probe:output") {
    std::thread([page, message = args.value("message", std::string())] {
      GUI(page).output(message);
    }).detach();
    return json(nullptr);
  }
  if (name == "probe:burst") {
    const int lines = args.value("lines", 0);
    const std::chrono::microseconds pause(args.value("pause_us", 0));
    std::thread([page, lines, pause] {
      GUI gui(page);
      for (int i = 1; i <= lines; ++i) {
        if (pause.count() > 0)
          std::this_thread::sleep_for(pause);
        gui.output("line " + std::to_string(i));
        gui.update_progress_bar(static_cast<std::uint8_t>(i * 100 / lines));
      }
    }).detach();
    return json(nullptr);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  static skyloom::Runtime runtime;
  static skyloom::Transfer transfer;
  auto commands = skyloom::app::page_commands(runtime, transfer);
  skyloom::app::run_shell(
      argc, argv,
      [commands](std::string_view name, const json& args,
                 const std::shared_ptr<PageLink>& page) -> skyloom::Result<json> {
        if (auto answer = probe(name, args, page))
          return *answer;
        return commands(name, args, page);
      });
}
