#include "client.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>

#include <asio/ip/address_v4.hpp>

#include "interface_choice.hpp"
#include "network/hotspot.hpp"
#include "network/interfaces.hpp"
#include "password_prompt.hpp"
#include "qr.hpp"
#include "runtime/runtime.hpp"
#include "selection.hpp"
#include "transfer/control.hpp"
#include "utils/password.hpp"

namespace skyloom::cli {
namespace {

// How often the main thread checks that the task is still alive while it waits for its end.
constexpr auto task_poll_interval = std::chrono::milliseconds(100);
constexpr std::string_view cancelled_reply = "Transfer cancelled";
constexpr std::string_view nothing_to_cancel_reply = "No transfer to cancel";

int refuse(std::string_view message) {
  std::cerr << "skyloom-cli: " << message << std::endl;
  return exit_usage;
}

bool is_phone(std::string_view peer) {
  return peer == "android" || peer == "ios";
}

// What the transfer needs besides the password, from the options and the disk.
struct Plan {
  TransferRequest request;
  bool hosting = false;
};

std::variant<Plan, std::string> make_plan(const Options& options) {
  Plan plan;
  TransferRequest& request = plan.request;
  request.peer = options.peer;
  Mode mode;
  if (options.command == Command::Send) {
    auto files = select_files(options.operands);
    if (auto* refused = std::get_if<SelectionRefused>(&files))
      return refused->message;
    request.mode = "send";
    request.file_list = std::get<std::vector<std::string>>(files);
    mode = Send{};  // only the direction counts for choosing who hosts
  } else {
    auto folder = select_folder(options.operands);
    if (auto* refused = std::get_if<SelectionRefused>(&folder))
      return refused->message;
    request.mode = "receive";
    request.receive_dir = std::get<std::string>(folder);
    mode = Receive{*request.receive_dir};
  }

  if (options.listen) {
    request.direct = Hosted{};
    plan.hosting = true;
  } else if (options.connect) {
    request.direct = Joined{asio::ip::make_address_v4(*options.connect).to_string()};
    plan.hosting = false;
  } else {
    plan.hosting = network::is_hosting(peer_from_text(options.peer), mode);
    // A named interface needs no listing.
    auto chosen =
        options.interface ? choose_interface(options.interface, std::vector<WiFiInterface>{})
                          : choose_interface(std::nullopt, network::get_wifi_interfaces());
    if (auto* refused = std::get_if<InterfaceRefused>(&chosen))
      return refused->message;
    request.interface = std::get<WiFiInterface>(chosen);
  }
  return plan;
}

// What the hosting side shows: a generated password as text, and for a phone, which scans
// the password rather than having it typed, the QR code of whichever password is used.
void announce_password(const std::string& password, bool generated, const Options& options,
                       TerminalUI& ui, const TerminalStreams& streams) {
  if (generated)
    ui.print("Password: " + password);
  if (!is_phone(options.peer)) {
    if (generated)
      ui.print("Start the transfer on the other device and enter this password when prompted.");
    return;
  }
  ui.print("\nStart the transfer on the other device and scan the QR code when prompted.");
  auto symbol = encode_qr(password);
  if (!symbol) {
    ui.print("Could not draw the QR code: " + symbol.error().message);
    return;
  }
  ui.print(render_qr(*symbol, streams.out_is_terminal ? QrStyle::Terminal : QrStyle::Plain));
}

bool task_finished(Transfer& transfer) {
  std::lock_guard lock(transfer.task.mutex);
  return !transfer.task.value || transfer.task.value->finished();
}

int cancel(Transfer& transfer, TerminalUI& ui) {
  restore_default_signals();
  ui.finish_progress_bar();
  ui.print("Cancelling the transfer...");
  std::string reply = cancel_transfer(transfer, [] {});
  // The engine glues a profile removal error straight onto the first text: one line each here.
  for (const auto first : {cancelled_reply, nothing_to_cancel_reply}) {
    if (reply.starts_with(first)) {
      ui.print(first);
      reply.erase(0, first.size());
      break;
    }
  }
  if (!reply.empty())
    ui.output(reply);
  return exit_cancelled;
}

int wait_for_end(Transfer& transfer, TerminalUI& ui, const EventPipe& events) {
  for (;;) {
    const auto event = events.wait_for(task_poll_interval);
    if (event == Event::Interrupted)
      return cancel(transfer, ui);
    if (event == Event::TransferEnded)
      break;
    // A task stopped by a broken precondition ends without its clean-up's last call.
    if (!event && task_finished(transfer))
      break;
  }
  ui.finish_progress_bar();
  return ui.outcome() == Outcome::Succeeded ? exit_success : exit_transfer_failed;
}

}  // namespace

int run_client(const Options& options, TerminalStreams streams) {
  EventPipe events;
  if (auto opened = events.open(); !opened)
    return refuse(opened.error().message);
  if (auto installed = install_signal_handlers(events); !installed) {
    return refuse(installed.error().message);
  }

  auto planned = make_plan(options);
  if (auto* refused = std::get_if<std::string>(&planned))
    return refuse(*refused);
  Plan plan = std::get<Plan>(std::move(planned));
  auto ui = std::make_shared<TerminalUI>(streams, &events);

  if (plan.hosting) {
    plan.request.password = options.password ? *options.password : utils::generate_password();
    announce_password(plan.request.password, !options.password, options, *ui, streams);
  } else if (options.password) {
    plan.request.password = *options.password;
  } else {
    auto answer = prompt_password(0, streams.err, events);
    if (std::holds_alternative<PromptInterrupted>(answer))
      return exit_cancelled;
    if (auto* failed = std::get_if<PromptFailed>(&answer))
      return refuse(failed->message);
    plan.request.password = std::get<std::string>(std::move(answer));
  }

  // One worker: the client runs a single transfer, one task whose steps never run side by
  // side, and a second worker would only take each wake-up over from the first (two thread
  // switches per wait instead of one, twice per file).
  Runtime runtime(1);
  Transfer transfer;
  spawn_transfer(runtime.context(), transfer, std::move(plan.request), ui);
  return wait_for_end(transfer, *ui, events);
}

}  // namespace skyloom::cli
