#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/types.hpp"
#include "wire/frames.hpp"
#include "wire/session_keys.hpp"
#include "wire/wire.hpp"

namespace skyloom {

// The exchanges between connecting and sending the first file. The client (the end that joined)
// writes first in the version and mode exchanges; the host reads first.

asio::awaitable<Status> confirm_version(const PeerResource& resource, wire::Connection& connection);

asio::awaitable<Status> confirm_mode(const Mode& mode, const PeerResource& resource,
                                     wire::Connection& connection);

// Where a handshake failed, which names its context for the user: "Error confirming version: ",
// "Error confirming mode: " or "Error confirming password: ".
enum class HandshakeStage { Version, Mode, Password };

struct HandshakeFailure {
  HandshakeStage stage;
  Error error;
};

// What a handshake agreed on: version 8 (no keys), or the stream protocol with this end's keys.
struct Agreement {
  std::optional<wire::SessionKeys> stream;
};

using HandshakeResult = tl::expected<Agreement, HandshakeFailure>;

// The listening side's half of the stream protocol's key: one salt per listening, and the
// password key derived once for it, on a thread of its own, so that it overlaps the wait for
// the peer (and the peer's own derivation) instead of adding to it.
class HostSecret {
 public:
  // Draws the salt and starts the derivation.
  [[nodiscard]] static Result<std::shared_ptr<HostSecret>> start(const std::string& password);
  // A secret whose key is already known.
  HostSecret(const wire::Salt& salt, const wire::Key& key);
  // Waits for a derivation still under way.
  ~HostSecret();
  HostSecret(const HostSecret&) = delete;
  HostSecret& operator=(const HostSecret&) = delete;

  [[nodiscard]] const wire::Salt& salt() const { return salt_; }
  // The password key, once derived; the task waits without holding its thread.
  [[nodiscard]] asio::awaitable<Result<wire::Key>> key() const;

 private:
  HostSecret(const wire::Salt& salt, std::shared_future<Result<wire::Key>> key);
  wire::Salt salt_;
  std::shared_future<Result<wire::Key>> key_;
};

// The host's whole handshake: version and mode as version 8 has them, and when `offer` is set and
// the client announces 8, the stream protocol's recognition and key exchange (steps 2 to 6).
// Without an offer, every byte is version 8's.
asio::awaitable<HandshakeResult> host_handshake(const Mode& mode, wire::Connection& connection,
                                                const std::shared_ptr<HostSecret>& offer);

// The client's: with a password to offer, it answers a host that announced N and then V with M
// and proves the password; anything else is version 8, bytes and texts included. Without one,
// every byte is version 8's.
asio::awaitable<HandshakeResult> client_handshake(const Mode& mode, wire::Connection& connection,
                                                  const std::string* offer);

// The sending end writes how many files follow; the receiving end reads it.
asio::awaitable<Status> write_file_count(wire::Connection& connection, std::uint64_t count);
// A sender silent for `silence` ends the wait, named.
asio::awaitable<Result<std::uint64_t>> read_file_count(
    wire::Connection& connection, std::chrono::milliseconds silence = ConnectionLimits{}.silence);

}  // namespace skyloom
