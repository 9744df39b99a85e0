/*
 * Engine keeps one State for its lifetime and hands start, cancel and the running query to the
 * transfer layer, all acting on the same Transfer record inside that State. The free functions
 * below pass straight through to the network and utils layers.
 */
#include "skyloom/engine.hpp"

#include <mutex>

#include "network/hotspot.hpp"
#include "network/interfaces.hpp"
#include "network/preflight.hpp"
#include "network/profile_ledger.hpp"
#include "runtime/runtime.hpp"
#include "transfer/control.hpp"
#include "transfer/transfer.hpp"
#include "utils/expand_files.hpp"
#include "utils/password.hpp"
#include "utils/readable.hpp"
#include "utils/utf8.hpp"

namespace skyloom {

// Holds what every Engine call shares: the logs, the runtime whose context runs the transfer task,
// and the Transfer record that start, both cancels and running all reach.
struct Engine::State {
  State(EngineLog given, std::shared_ptr<NetworkControl> network) : log(std::move(given)) {
    // With no NetworkControl given, the nmcli-based one is built and reports to log.replies; a
    // given one is used as it is.
    transfer.network = network ? std::move(network) : network::nmcli(log.replies);
  }
  EngineLog log;
  // One worker: a transfer is one task whose steps never run side by side, so a second worker
  // would only take wake-ups over from the first, two thread switches per wait instead of one.
  Runtime runtime{1};
  Transfer transfer;
};

Engine::Engine(EngineLog log, std::shared_ptr<NetworkControl> network)
    : state_(std::make_unique<State>(std::move(log), std::move(network))) {}

Engine::~Engine() = default;

void Engine::start(TransferRequest request, std::shared_ptr<UI> ui) {
  // The task runs on the runtime's single worker and is recorded in the shared Transfer, which is
  // where cancel and running look for it; failures go to log.failures.
  spawn_transfer(state_->runtime.context(), state_->transfer, std::move(request), std::move(ui),
                 state_->log.failures);
}

CancelResult Engine::cancel(const std::function<void()>& emit_enable_ui, const LogSink& log) {
  return cancel_transfer(state_->transfer, emit_enable_ui, log);
}

void Engine::cancel_if_running(const LogSink& log) {
  cancel_running_transfer(state_->transfer, log);
}

bool Engine::running() const {
  // The task's own mutex is held so that the stored task cannot change while it is read.
  std::lock_guard lock(state_->transfer.task.mutex);
  // False both before any start, when no task is stored, and once the stored task has finished.
  return state_->transfer.task.value && !state_->transfer.task.value->finished();
}

Result<std::vector<WiFiInterface>> wifi_interfaces() {
  return network::get_wifi_interfaces();
}

std::vector<Finding> preflight(const PreflightQuestion& question) {
  return network::preflight(question);
}

bool any_blocks(const std::vector<Finding>& findings) {
  // Returns true at the first blocking finding; an empty list blocks nothing.
  for (const auto& finding : findings) {
    if (finding.severity == Finding::Severity::Blocks)
      return true;
  }
  return false;
}

std::string finding_line(const Finding& finding) {
  // A problem "X" with fix "Y" reads "X. Fix: Y"; with no fix, "X" alone.
  if (finding.fix.empty())
    return finding.problem;
  return finding.problem + ". Fix: " + finding.fix;
}

std::string_view severity_name(Finding::Severity severity) {
  switch (severity) {
    case Finding::Severity::Unchecked:
      return "unchecked";
    case Finding::Severity::Note:
      return "note";
    case Finding::Severity::Blocks:
      // Blocks falls through to the final return, which also answers any value outside the three
      // named ones.
      break;
  }
  return "blocks";
}

void remove_left_profiles(const LogSink& say) {
  network::remove_left_profiles(say);
}

bool is_hosting(Peer peer, const Mode& mode) {
  return network::is_hosting(peer, mode);
}

Result<std::string> generate_password() {
  return utils::generate_password();
}

std::vector<std::string> expand_files(const std::vector<std::string>& paths) {
  return utils::expand_files(paths);
}

std::string text_from_bytes(std::string_view bytes) {
  return utils::from_utf8_lossy(bytes);
}

std::string readable_size(std::uint64_t bytes) {
  return utils::make_size_readable(bytes);
}

}  // namespace skyloom
