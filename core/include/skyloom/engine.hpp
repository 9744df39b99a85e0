#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/findings.hpp"
#include "base/limits.hpp"
#include "base/log.hpp"
#include "base/network_control.hpp"
#include "base/types.hpp"
#include "base/ui.hpp"
#include "base/version.hpp"

// The engine as the programs around it see it. One transfer runs at a time, on the engine's own
// worker thread: start() hands it a request, it reports every step and, at its end, its Outcome
// through the UI given, and cancel() stops it. Nothing here blocks for long except cancel(),
// which waits for the transfer to reach its next wait.
namespace skyloom {

// Which protocol a transfer may speak. Best offers the stream protocol when the peer is Linux
// (another Skyloom answers it; anything else gets version 8, byte for byte); Version8 keeps to
// version 8 even toward another Skyloom.
enum class Protocol { Best, Version8 };

// A transfer as the user chose it, read and checked by the front end (parse_peer, parse_mode).
struct TransferRequest {
  Mode mode;
  Peer peer = Peer::Linux;
  std::string password;
  std::optional<std::string> ssid;  // the network's name when this side joins; else derived
  WiFiInterface interface;
  // For two machines that already share a network: no hotspot is created, joined or removed,
  // and this decides the role (Hosted listens on every address, Joined connects to its address).
  std::optional<PeerResource> direct;
  // The protocol's port and the real limits unless a test chooses others.
  std::uint16_t port = protocol_port;
  // How long a Joined direct connection keeps trying while the peer refuses it (it has not
  // started listening yet). Zero tries once, as a hotspot's joining side always does.
  std::chrono::milliseconds listener_wait{0};
  ConnectionLimits limits;
  std::chrono::milliseconds gateway_poll = default_gateway_poll;
  Protocol protocol = Protocol::Best;
};

// What a cancel did: whether a transfer was stopped, and whether removing its network profile
// failed.
struct CancelResult {
  bool cancelled = false;
  std::optional<Error> cleanup_error;
};

// The reply the user is shown for a cancel: "Transfer cancelled" or "No transfer to cancel",
// followed by "Error stopping hotspot: {error} \n" when the profile could not be removed.
[[nodiscard]] std::string cancel_reply(const CancelResult& result);

class Engine {
 public:
  // Every transfer and cancel reaches the network manager through `network`; without one, the
  // system's (nmcli, its replies noted in log.replies).
  explicit Engine(EngineLog log = {}, std::shared_ptr<NetworkControl> network = nullptr);
  // Stops the worker; a transfer still running is dropped without its clean-up, so a program
  // that closes calls cancel_if_running() first.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a transfer and returns at once. A transfer already running is not stopped.
  void start(TransferRequest request, std::shared_ptr<UI> ui);
  // Stops the last transfer started (if it still runs, at its next wait), removes its network
  // profile, then calls emit_enable_ui. Every 100 ms of waiting is noted in the log.
  [[nodiscard]] CancelResult cancel(const std::function<void()>& emit_enable_ui,
                                    const LogSink& log);
  // For a program that closes: cancels a transfer that still runs and notes the reply in the
  // log; does nothing otherwise.
  void cancel_if_running(const LogSink& log);
  // Whether the last transfer started still runs.
  [[nodiscard]] bool running() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the machine for what would stop the transfer. Slow only as the outside tools are
// (nmcli, ufw, firewall-cmd); run it before a hotspot is made or joined.
[[nodiscard]] std::vector<Finding> preflight(const PreflightQuestion& question);
// Whether any finding stops the transfer.
[[nodiscard]] bool any_blocks(const std::vector<Finding>& findings);
// A finding as the one line the user reads: "{problem}. Fix: {fix}" (a note is its text).
[[nodiscard]] std::string finding_line(const Finding& finding);
// A finding's severity as programs name it: "blocks", "unchecked" or "note".
[[nodiscard]] std::string_view severity_name(Finding::Severity severity);

// What the programs offer the user besides transfers.
[[nodiscard]] Result<std::vector<WiFiInterface>> wifi_interfaces();
[[nodiscard]] bool is_hosting(Peer peer, const Mode& mode);  // else this side joins the peer's
// Fails only when the system's random generator does (Internal).
[[nodiscard]] Result<std::string> generate_password();
// Deletes the network profiles that earlier runs of either program recorded and left behind
// (killed, crashed, or the power went), one line each through `say`; the programs call it as
// they start. Profiles of transfers still running elsewhere, and profiles these programs did
// not make, are left alone.
void remove_left_profiles(const LogSink& say);
// Files and the files inside folders, for a list of dropped or typed paths.
[[nodiscard]] std::vector<std::string> expand_files(const std::vector<std::string>& paths);
// Text from bytes that may not be UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string text_from_bytes(std::string_view bytes);
// A byte count as people read it ("2.50MB").
[[nodiscard]] std::string readable_size(std::uint64_t bytes);

}  // namespace skyloom
