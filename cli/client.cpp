#include "client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include "fd_text.hpp"
#include "interface_choice.hpp"
#include "password_prompt.hpp"
#include "qr.hpp"
#include "selection.hpp"
#include "skyloom/engine.hpp"

namespace skyloom::cli {
namespace {

// How often the main thread checks that the task is still alive while it waits for its end.
// It writes out held lines then too, should their notice have been lost.
constexpr auto task_poll_interval = std::chrono::milliseconds(100);
// How long lines held for standard output gather before they are written: short enough that a
// reader waiting for a line (a prompt to start the other side) notices no delay.
constexpr auto output_gathering = std::chrono::milliseconds(10);
// How long a lost terminal waits for the hotspot's profile to go before the program ends anyway.
constexpr auto hang_up_limit = std::chrono::seconds(5);
constexpr std::string_view nothing_to_cancel_reply = "No transfer to cancel";

// Refuses to start: the reason on standard error (each line made printable, since it may hold
// names typed or found on disk), and the outcome where --json or --quiet report it.
// A password prompt that a signal ended is a cancellation instead, which adds nothing there.
int refuse(TerminalUI& ui, int err, const Refusal& refusal) {
  if (refusal.exit_status != exit_usage) {
    ui.finish({Outcome::Kind::Cancelled, refusal.exit_status, refusal.message});
    return refusal.exit_status;
  }
  const std::string_view message = refusal.message;
  std::string text = "skyloom-cli: ";
  for (std::string_view rest = message;;) {
    const auto end = rest.find('\n');
    text += printable_line(rest.substr(0, end)) + "\n";
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  write_text(err, text);
  ui.finish({Outcome::Kind::Refused, exit_usage, std::string(message)});
  return exit_usage;
}

// With --json or --quiet, standard output carries only what those promise; the engine's own
// diagnostics on standard output (the network manager's reply when a profile is deleted, the
// wait while a cancel winds down) are moved to standard error. Returns the descriptor that
// now reaches the original standard output.
int keep_standard_output_for_reports() {
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved < 0)
    return STDOUT_FILENO;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    return STDOUT_FILENO;
  }
  return saved;
}

// A port another program listens on is named before a password is shown or a peer is told to
// start, with the option that picks another.
Checked<void> check_port_free(std::uint16_t port) {
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context);
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::any(), port);
  std::error_code ec;
  probe.open(any.protocol(), ec);
  if (!ec)
    probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec)
    probe.bind(any, ec);
  if (ec == asio::error::address_in_use) {
    return refused("port " + std::to_string(port) +
                   " is already in use by another program; choose another with --port N "
                   "(and give the other side the same --port)");
  }
  return {};
}

bool is_phone(Peer peer) {
  return peer == Peer::Android || peer == Peer::IOS;
}

// What the transfer needs besides the password, from the options and the disk.
struct Plan {
  TransferRequest request;
  bool hosting = false;
};

Checked<Plan> make_plan(const Options& options) {
  Plan plan;
  TransferRequest& request = plan.request;
  request.peer = options.peer;
  request.protocol = options.version8 ? Protocol::Version8 : Protocol::Best;
  const bool direct = options.listen || options.connect;
  // The interface first: a wrong name or a missing nmcli shows before anything else is read.
  if (!direct) {
    auto chosen = choose_interface(options.interface, wifi_interfaces());
    if (!chosen)
      return tl::unexpected(std::move(chosen.error()));
    request.interface = std::move(*chosen);
  }

  Result<Mode> mode;
  if (options.command == Command::Send) {
    auto files = select_files(options.operands);
    if (!files)
      return tl::unexpected(std::move(files.error()));
    mode = parse_mode("send", std::move(*files), std::nullopt);
  } else {
    auto folder = select_folder(options.operands);
    if (!folder)
      return tl::unexpected(std::move(folder.error()));
    mode = parse_mode("receive", std::nullopt, std::move(*folder));
  }
  if (!mode)
    return refused(mode.error().message);
  request.mode = std::move(*mode);

  if (options.listen) {
    if (auto free = check_port_free(options.port); !free)
      return tl::unexpected(std::move(free.error()));
    request.direct = Hosted{};
    request.port = options.port;
    plan.hosting = true;
  } else if (options.connect) {
    request.direct = Joined{asio::ip::make_address_v4(*options.connect).to_string()};
    request.port = options.port;
    request.listener_wait = options.wait;
    plan.hosting = false;
  } else {
    plan.hosting = is_hosting(options.peer, request.mode);
  }
  return plan;
}

// Before a hotspot is made or joined (or a port listened on): what would stop the transfer is
// named with its fix, and stops it here; checks that could not be made are said and passed.
Checked<void> check_machine(const Options& options, const Plan& plan, TerminalUI& ui) {
  PreflightQuestion question;
  question.hotspot = !plan.request.direct;
  if (question.hotspot)
    question.interface = plan.request.interface.name;
  question.hosting = plan.hosting;
  question.port = plan.request.port;
  // The folder was checked already, and a CLI run needs no note of its free space.
  std::string blocking;
  for (const auto& finding : preflight(question)) {
    if (finding.severity == Finding::Severity::Blocks) {
      // Appended in steps: GCC 12 at -O3 warns of an impossible overlap in "literal" + string.
      if (!blocking.empty())
        blocking += '\n';
      blocking += finding_line(finding);
    } else if (finding.severity == Finding::Severity::Unchecked && !options.quiet)
      ui.print(finding_line(finding));
  }
  if (!blocking.empty())
    return refused(blocking);
  return {};
}

// What the hosting side shows: a generated password as text, and for a phone, which scans
// the password rather than having it typed, the QR code of whichever password is used. With
// --json the code is not drawn: a program reading the objects has the password to draw it.
void announce_password(const std::string& password, bool generated, const Options& options,
                       TerminalUI& ui, const TerminalStreams& streams) {
  if (generated)
    ui.notice("Password: " + password);
  if (!is_phone(options.peer)) {
    if (generated)
      ui.notice("Start the transfer on the other device and enter this password when prompted.");
    return;
  }
  if (options.json) {
    ui.notice("Start the transfer on the other device and scan the password's QR code.");
    return;
  }
  ui.notice("\nStart the transfer on the other device and scan the QR code when prompted.");
  auto symbol = encode_qr(password);
  if (!symbol) {
    ui.notice("Could not draw the QR code: " + symbol.error().message);
    return;
  }
  // With --quiet the code goes to standard error: drawn for that stream's kind.
  const bool terminal = options.quiet ? streams.err_is_terminal : streams.out_is_terminal;
  ui.notice(render_qr(*symbol, terminal ? QrStyle::Terminal : QrStyle::Plain));
}

void show_cancel_reply(const CancelResult& result, TerminalUI& ui) {
  ui.print(result.cancelled ? cancelled_reply : nothing_to_cancel_reply);
  if (result.cleanup_error)
    ui.failure_line("Error stopping hotspot: " + result.cleanup_error->message + " \n");
}

// The engine's notes while it cancels go where the client's own lines go.
LogSink log_to(TerminalUI& ui) {
  return [&ui](std::string_view text) { ui.print(text); };
}

// SIGINT or SIGTERM: cancel as the desktop's Cancel button does.
int cancel(Engine& engine, TerminalUI& ui, SignalWatch& signals) {
  signals.restore_default_interrupts();
  ui.hold_output(false);
  ui.finish_progress_bar();
  ui.print("Cancelling the transfer...");
  show_cancel_reply(engine.cancel([] {}, log_to(ui)), ui);
  ui.finish({Outcome::Kind::Cancelled, exit_cancelled, std::string(cancelled_reply)});
  return exit_cancelled;
}

// SIGHUP: the terminal is gone, and with it whoever would press Ctrl-C. Cancel as above so the
// hotspot's profile does not stay behind (it would connect again on its own), but give it a
// bounded time: a network manager that does not answer must not keep the program alive.
int hang_up(Engine& engine, TerminalUI& ui, SignalWatch& signals) {
  signals.restore_default_interrupts();
  ui.hold_output(false);
  ui.finish_progress_bar();
  ui.print("Cancelling the transfer...");
  std::promise<CancelResult> promised;
  auto reply = promised.get_future();
  std::thread canceller([&engine, &ui, promised = std::move(promised)]() mutable {
    promised.set_value(engine.cancel([] {}, log_to(ui)));
  });
  const Outcome outcome{Outcome::Kind::Cancelled, exit_hung_up, std::string(hung_up_message)};
  if (reply.wait_for(hang_up_limit) != std::future_status::ready) {
    ui.failure_line("Error stopping hotspot: no answer within 5 seconds; the profile may remain");
    ui.finish(outcome);
    // The canceller still uses the engine on this stack: end without unwinding it.
    std::_Exit(exit_hung_up);
  }
  canceller.join();
  show_cancel_reply(reply.get(), ui);
  ui.finish(outcome);
  return exit_hung_up;
}

int wait_for_end(Engine& engine, TerminalUI& ui, const EventPipe& events, SignalWatch& signals) {
  using Clock = std::chrono::steady_clock;
  ui.hold_output(true);
  std::optional<Clock::time_point> flush_at;
  for (;;) {
    auto timeout = task_poll_interval;
    if (flush_at) {
      timeout = std::chrono::ceil<std::chrono::milliseconds>(*flush_at - Clock::now());
      timeout = std::clamp(timeout, std::chrono::milliseconds(0), task_poll_interval);
    }
    const auto event = events.wait_for(timeout);
    if (!event || (flush_at && Clock::now() >= *flush_at)) {
      ui.flush_output();
      flush_at.reset();
    }
    if (event == Event::OutputHeld) {
      if (!flush_at)
        flush_at = Clock::now() + output_gathering;
      continue;
    }
    if (event == Event::Interrupted)
      return cancel(engine, ui, signals);
    if (event == Event::HungUp)
      return hang_up(engine, ui, signals);
    if (event == Event::TransferEnded)
      break;
    // A task stopped by a broken precondition ends without its clean-up's last call.
    if (!event && !engine.running())
      break;
  }
  ui.hold_output(false);
  const Outcome outcome = ui.transfer_outcome();
  ui.finish(outcome);
  return outcome.exit_status;
}

}  // namespace

int run_client(const Options& options, TerminalStreams streams) {
  if (options.json || options.quiet)
    streams.out = keep_standard_output_for_reports();
  EventPipe events;
  auto ui = std::make_shared<TerminalUI>(streams, &events, Report{options.json, options.quiet});
  if (auto opened = events.open(); !opened)
    return refuse(*ui, streams.err, Refusal{opened.error().message});
  SignalWatch signals;
  if (auto installed = signals.start(events); !installed) {
    return refuse(*ui, streams.err, Refusal{installed.error().message});
  }

  // Profiles an earlier run left behind go first, as they would connect again on their own.
  remove_left_profiles([](std::string_view text) { write_text(STDOUT_FILENO, text); });

  auto planned = make_plan(options);
  if (!planned)
    return refuse(*ui, streams.err, planned.error());
  Plan plan = std::move(*planned);
  if (auto usable = check_machine(options, plan, *ui); !usable)
    return refuse(*ui, streams.err, usable.error());

  if (plan.hosting) {
    if (options.password) {
      plan.request.password = *options.password;
    } else {
      auto generated = generate_password();
      if (!generated)
        return refuse(*ui, streams.err,
                      Refusal{"Could not make a password: " + generated.error().message});
      plan.request.password = std::move(*generated);
    }
    announce_password(plan.request.password, !options.password, options, *ui, streams);
  } else if (options.password) {
    plan.request.password = *options.password;
  } else {
    auto answer = prompt_password(0, streams.err, events);
    if (!answer)
      return refuse(*ui, streams.err, answer.error());
    plan.request.password = std::move(*answer);
  }

  // The engine's own log goes where a program's output and errors go; with --json or --quiet,
  // standard output already reaches standard error.
  Engine engine(EngineLog{[](std::string_view text) { write_text(STDOUT_FILENO, text); },
                          [](std::string_view text) { write_text(STDERR_FILENO, text); }});
  engine.start(std::move(plan.request), ui);
  return wait_for_end(engine, *ui, events, signals);
}

}  // namespace skyloom::cli
