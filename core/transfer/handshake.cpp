/*
 * Runs the exchanges that open a connection: version and direction as protocol version 8 defines
 * them, or, when both ends offer it, a stream protocol in which the host announces N and V, the
 * client answers with a direction M, and each end proves the password with keys derived from a
 * salted password key and a transcript of the bytes exchanged. host_handshake and client_handshake
 * pick the path from the first values they read. The stream path ends in an Agreement carrying
 * session keys; the version 8 path ends in one without keys. The slow password derivation runs on
 * its own thread and is polled from the coroutine, and HostSecret starts it early for the
 * listening side.
 */
#include "transfer/handshake.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <string>
#include <string_view>

#include "runtime/async.hpp"
#include "utils/version.hpp"

namespace skyloom {
namespace {

std::string incompatible(std::uint64_t version) {
  return "Peer's version " + std::to_string(version) +
         " not compatible, please update Skyloom to the latest version on both devices.";
}

std::string same_direction(bool sending) {
  return std::string("Both ends of the transfer selected ") + (sending ? "send" : "receive");
}

// A newer peer's verdict on this end: any non-zero value accepts us.
Status judge_verdict(std::uint64_t v, std::uint64_t verdict) {
  // Only the exact rejected value fails, and its message names the peer's version v; every other
  // value succeeds.
  if (verdict == wire::verdict_rejected)
    return fail(incompatible(v), ErrorKind::Peer);
  return {};
}

}  // namespace

namespace {

// The rules of version 8 once the peer's version v is known: an older peer is judged and told,
// a newer one judges.
asio::awaitable<Status> settle_version(std::uint64_t v, wire::Connection& connection) {
  constexpr std::uint64_t own = wire::protocol_version;
  // Equal versions need no verdict, so nothing more crosses the wire in either direction.
  if (v == own)
    co_return Status{};
  if (v < own) {
    // This end is newer, so it judges and tells the older end.
    const bool ok = utils::is_compatible(v);
    auto w =
        co_await wire::write_u64(connection, ok ? wire::verdict_accepted : wire::verdict_rejected);
    if (!w)
      co_return w;
    if (!ok)
      co_return fail(incompatible(v), ErrorKind::Peer);
    co_return Status{};
  }
  // The peer is newer and judges; any non-zero verdict accepts us.
  auto verdict = co_await wire::read_u64(connection);
  SKYLOOM_CO_RETURN_IF_ERROR(verdict);
  co_return judge_verdict(v, *verdict);
}

// The host's answer to the client's mode value p, as version 8 has it.
asio::awaitable<Status> settle_host_mode(std::uint64_t own, std::uint64_t p,
                                         wire::Connection& connection) {
  // Any value other than our own is accepted; the peer's value is not checked further.
  if (p != own)
    co_return co_await wire::write_u64(connection, wire::verdict_accepted);
  // The refusal is written before failing, so that the client can report the clash as well.
  if (auto w = co_await wire::write_u64(connection, wire::verdict_rejected); !w)
    co_return w;
  // Here p equals own, so p != mode_receive says whether both ends chose send.
  co_return fail(same_direction(p != wire::mode_receive), ErrorKind::Peer);
}

}  // namespace

asio::awaitable<Status> confirm_version(const PeerResource& resource,
                                        wire::Connection& connection) {
  constexpr std::uint64_t own = wire::protocol_version;
  Result<std::uint64_t> theirs;
  // The joined end writes first and the host reads first, so the two ends never both wait to read.
  if (is_joined(resource)) {
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
    // This read's error is checked once, after the branches meet.
    theirs = co_await wire::read_u64(connection);
  } else {
    theirs = co_await wire::read_u64(connection);
    // The host stops here without writing its own version when the peer's version never arrived.
    SKYLOOM_CO_RETURN_IF_ERROR(theirs);
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
  }
  SKYLOOM_CO_RETURN_IF_ERROR(theirs);
  // Both ends then apply the same rule to the other's version.
  co_return co_await settle_version(*theirs, connection);
}

asio::awaitable<Status> confirm_mode(const Mode& mode, const PeerResource& resource,
                                     wire::Connection& connection) {
  const std::uint64_t own = is_send(mode) ? wire::mode_send : wire::mode_receive;
  if (is_joined(resource)) {
    if (auto w = co_await wire::write_u64(connection, own); !w)
      co_return w;
    auto verdict = co_await wire::read_u64(connection);
    SKYLOOM_CO_RETURN_IF_ERROR(verdict);
    // Any verdict other than accepted, not only rejected, is taken as the host refusing this
    // direction.
    if (*verdict != wire::verdict_accepted)
      co_return fail(same_direction(own == wire::mode_send), ErrorKind::Peer);
    co_return Status{};
  }
  auto theirs = co_await wire::read_u64(connection);
  SKYLOOM_CO_RETURN_IF_ERROR(theirs);
  co_return co_await settle_host_mode(own, *theirs, connection);
}

// The stream protocol ----------------------------------------------------------------------

namespace {

constexpr std::string_view passwords_differ = "the passwords on the two devices differ";
// Interval between readiness checks while a derivation runs; each sleep hands the worker thread
// back to the runtime.
constexpr auto derivation_poll = std::chrono::milliseconds(2);

// Tags the error with the stage it failed in, on the unexpected side of a HandshakeResult.
tl::unexpected<HandshakeFailure> failed(HandshakeStage stage, Error error) {
  return tl::unexpected(HandshakeFailure{stage, std::move(error)});
}

// What the key derivation needs from the wire, in the order it crossed.
struct Transcript {
  // Steps 1 to 4: u64 8, N, V, M, u64 1, salt, host nonce.
  std::array<std::uint8_t, 5 * wire::u64_size + wire::salt_size + wire::handshake_nonce_size>
      bytes{};

  Transcript(std::uint64_t mode, const wire::Salt& salt, const wire::HandshakeNonce& host_nonce) {
    // The five u64 values go in wire order, then the salt, then the host nonce; together they fill
    // the array exactly.
    auto at = bytes.begin();
    for (std::uint64_t value : {wire::protocol_version, wire::stream_number, wire::stream_verdict,
                                mode, wire::verdict_accepted}) {
      const auto encoded = wire::encode_u64(value);
      at = std::copy(encoded.begin(), encoded.end(), at);
    }
    at = std::copy(salt.begin(), salt.end(), at);
    std::copy(host_nonce.begin(), host_nonce.end(), at);
  }
};

Result<wire::StreamKeys> stream_keys(const wire::Key& password_key, const Transcript& transcript,
                                     const wire::HandshakeNonce& client_nonce,
                                     const wire::HandshakeNonce& host_nonce) {
  // Both ends must feed byte-identical transcripts and the same two nonces to arrive at the same
  // keys.
  auto hash = wire::transcript_hash(transcript.bytes, client_nonce);
  SKYLOOM_RETURN_IF_ERROR(hash);
  return wire::derive_stream_keys(password_key, client_nonce, host_nonce, *hash);
}

// Waits for a derivation on another thread by looking now and then: it takes about 120 ms, and
// the task must stay abortable meanwhile.
asio::awaitable<Result<wire::Key>> wait_for_key(const std::shared_future<Result<wire::Key>>& key) {
  // A zero wait only tests readiness; between tests the coroutine sleeps instead of blocking the
  // runtime's worker.
  while (key.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    co_await sleep_for(derivation_poll);
  // A shared_future can be read more than once, so the same key can be awaited again.
  co_return key.get();
}

std::shared_future<Result<wire::Key>> derive_elsewhere(std::string password, wire::Salt salt) {
  // std::launch::async forces a thread of its own; password and salt are captured by value, so the
  // thread owns its copies after the caller returns.
  return std::async(std::launch::async,
                    [password = std::move(password), salt] {
                      return wire::derive_password_key(password, salt);
                    })
      .share();
}

// Steps 4 to 6 on the host, once the client answered with M and a direction other than ours.
asio::awaitable<HandshakeResult> host_stream(wire::Connection& connection, std::uint64_t mode,
                                             const HostSecret& secret) {
  const auto host_nonce = wire::random_nonce();
  if (!host_nonce)
    co_return failed(HandshakeStage::Password, host_nonce.error());
  const Transcript transcript(mode, secret.salt(), *host_nonce);
  // Step 4: the accepted direction, the salt and this end's nonce, in one write.
  const auto step4 = std::span(transcript.bytes).subspan(4 * wire::u64_size);
  if (auto w = co_await wire::write_all(connection, asio::buffer(step4.data(), step4.size())); !w)
    co_return failed(HandshakeStage::Password, w.error());
  std::array<std::uint8_t, wire::handshake_nonce_size + wire::proof_size> step5{};
  if (auto r = co_await wire::read_exact(connection, asio::buffer(step5)); !r)
    co_return failed(HandshakeStage::Password, r.error());
  wire::HandshakeNonce client_nonce{};
  wire::Proof their_proof{};
  // Step 5 is the client's nonce followed by its proof.
  std::copy_n(step5.begin(), client_nonce.size(), client_nonce.begin());
  std::copy_n(step5.begin() + client_nonce.size(), their_proof.size(), their_proof.begin());

  // The key is awaited only after step 5 has arrived, so the derivation started by
  // HostSecret::start overlaps the exchange.
  auto password_key = co_await secret.key();
  if (!password_key)
    co_return failed(HandshakeStage::Password, password_key.error());
  auto keys = stream_keys(*password_key, transcript, client_nonce, *host_nonce);
  if (!keys)
    co_return failed(HandshakeStage::Password, keys.error());
  // The host computes the proof a client holding the password would send, and compares it with the
  // one received.
  auto expected = wire::client_proof(*keys);
  if (!expected)
    co_return failed(HandshakeStage::Password, expected.error());
  // A peer without the password gets the refusal alone, before this end proves anything.
  if (!wire::same_proof(*expected, their_proof)) {
    if (auto w = co_await wire::write_u64(connection, wire::verdict_rejected); !w)
      co_return failed(HandshakeStage::Password, w.error());
    co_return failed(HandshakeStage::Password,
                     Error{std::string(passwords_differ), ErrorKind::Peer});
  }
  auto own_proof = wire::host_proof(*keys);
  if (!own_proof)
    co_return failed(HandshakeStage::Password, own_proof.error());
  std::array<std::uint8_t, wire::u64_size + wire::proof_size> step6{};
  const auto accepted = wire::encode_u64(wire::verdict_accepted);
  // The inner copy writes the accepted value and returns the position where the host's proof
  // begins.
  std::copy(own_proof->begin(), own_proof->end(),
            std::copy(accepted.begin(), accepted.end(), step6.begin()));
  if (auto w = co_await wire::write_all(connection, asio::buffer(step6)); !w)
    co_return failed(HandshakeStage::Password, w.error());
  // Each end takes its own side of the same derived keys.
  co_return Agreement{wire::host_session(*keys)};
}

// Steps 3 to 6 on the client, once the host announced N and V.
asio::awaitable<HandshakeResult> client_stream(const Mode& mode, wire::Connection& connection,
                                               const std::string& password) {
  const bool sending = is_send(mode);
  // The host treats the client as a stream client only when M is one of these two values.
  const std::uint64_t m = sending ? wire::stream_mode_send : wire::stream_mode_receive;
  if (auto w = co_await wire::write_u64(connection, m); !w)
    co_return failed(HandshakeStage::Mode, w.error());
  auto verdict = co_await wire::read_u64(connection);
  if (!verdict)
    co_return failed(HandshakeStage::Mode, verdict.error());
  // Any answer but accepted is reported as both ends having chosen the same direction.
  if (*verdict != wire::verdict_accepted)
    co_return failed(HandshakeStage::Mode, Error{same_direction(sending), ErrorKind::Peer});

  std::array<std::uint8_t, wire::salt_size + wire::handshake_nonce_size> step4{};
  if (auto r = co_await wire::read_exact(connection, asio::buffer(step4)); !r)
    co_return failed(HandshakeStage::Password, r.error());
  wire::Salt salt{};
  wire::HandshakeNonce host_nonce{};
  std::copy_n(step4.begin(), salt.size(), salt.begin());
  std::copy_n(step4.begin() + salt.size(), host_nonce.size(), host_nonce.begin());
  const Transcript transcript(m, salt, host_nonce);

  // The client learns the salt only at step 4, so its derivation starts here and is awaited at
  // once.
  auto password_key = co_await wait_for_key(derive_elsewhere(password, salt));
  if (!password_key)
    co_return failed(HandshakeStage::Password, password_key.error());
  const auto client_nonce = wire::random_nonce();
  if (!client_nonce)
    co_return failed(HandshakeStage::Password, client_nonce.error());
  auto keys = stream_keys(*password_key, transcript, *client_nonce, host_nonce);
  if (!keys)
    co_return failed(HandshakeStage::Password, keys.error());
  auto proof = wire::client_proof(*keys);
  if (!proof)
    co_return failed(HandshakeStage::Password, proof.error());
  std::array<std::uint8_t, wire::handshake_nonce_size + wire::proof_size> step5{};
  std::copy(proof->begin(), proof->end(),
            std::copy(client_nonce->begin(), client_nonce->end(), step5.begin()));
  if (auto w = co_await wire::write_all(connection, asio::buffer(step5)); !w)
    co_return failed(HandshakeStage::Password, w.error());

  auto answer = co_await wire::read_u64(connection);
  if (!answer)
    co_return failed(HandshakeStage::Password, answer.error());
  // Rejected means the host's check of this end's proof failed.
  if (*answer == wire::verdict_rejected)
    co_return failed(HandshakeStage::Password,
                     Error{std::string(passwords_differ), ErrorKind::Peer});
  if (*answer != wire::verdict_accepted) {
    co_return failed(
        HandshakeStage::Password,
        Error{"the other device answered the password's proof with " + std::to_string(*answer) +
                  ", which the stream protocol does not have",
              ErrorKind::Peer});
  }
  wire::Proof their_proof{};
  if (auto r = co_await wire::read_exact(connection, asio::buffer(their_proof)); !r)
    co_return failed(HandshakeStage::Password, r.error());
  auto expected = wire::host_proof(*keys);
  if (!expected)
    co_return failed(HandshakeStage::Password, expected.error());
  // The host's proof is checked last, so keys are agreed only once both ends have shown they hold
  // the password.
  if (!wire::same_proof(*expected, their_proof)) {
    co_return failed(
        HandshakeStage::Password,
        Error{"the other device did not prove that it holds the password", ErrorKind::Peer});
  }
  co_return Agreement{wire::client_session(*keys)};
}

}  // namespace

Result<std::shared_ptr<HostSecret>> HostSecret::start(const std::string& password) {
  auto salt = wire::random_salt();
  SKYLOOM_RETURN_IF_ERROR(salt);
  // The salt comes first, so a failure to draw it returns before any thread starts;
  // std::make_shared cannot reach the private constructor, hence new.
  return std::shared_ptr<HostSecret>(new HostSecret(*salt, derive_elsewhere(password, *salt)));
}

HostSecret::HostSecret(const wire::Salt& salt, const wire::Key& key) : salt_(salt) {
  std::promise<Result<wire::Key>> known;
  // A promise that already holds the key makes the future ready at its first check, so key()
  // returns without sleeping.
  known.set_value(key);
  key_ = known.get_future().share();
}

HostSecret::HostSecret(const wire::Salt& salt, std::shared_future<Result<wire::Key>> key)
    : salt_(salt), key_(std::move(key)) {}

HostSecret::~HostSecret() {
  // The destructor waits for the derivation thread to finish; for an already-known key the wait
  // returns at once.
  if (key_.valid())
    key_.wait();
}

asio::awaitable<Result<wire::Key>> HostSecret::key() const {
  co_return co_await wait_for_key(key_);
}

asio::awaitable<HandshakeResult> host_handshake(const Mode& mode, wire::Connection& connection,
                                                const std::shared_ptr<HostSecret>& offer) {
  // The host reads first: the client's version decides which path follows.
  auto theirs = co_await wire::read_u64(connection);
  if (!theirs)
    co_return failed(HandshakeStage::Version, theirs.error());
  // Only a client that announces exactly 8 is offered the stream protocol; to any other the host
  // is the version 8 it always was.
  const bool offering = offer != nullptr && *theirs == wire::protocol_version;
  if (offering) {
    std::array<std::uint8_t, 2 * wire::u64_size> step2{};
    const auto n = wire::encode_u64(wire::stream_number);
    const auto v = wire::encode_u64(wire::stream_verdict);
    // N is written before V; the inner copy returns the position where V begins.
    std::copy(v.begin(), v.end(), std::copy(n.begin(), n.end(), step2.begin()));
    if (auto w = co_await wire::write_all(connection, asio::buffer(step2)); !w)
      co_return failed(HandshakeStage::Version, w.error());
  } else {
    if (auto w = co_await wire::write_u64(connection, wire::protocol_version); !w)
      co_return failed(HandshakeStage::Version, w.error());
    // Off the stream path the host answers with its own version and then settles the client's
    // version exactly as version 8 does.
    if (auto s = co_await settle_version(*theirs, connection); !s)
      co_return failed(HandshakeStage::Version, s.error());
  }

  auto p = co_await wire::read_u64(connection);
  if (!p)
    co_return failed(HandshakeStage::Mode, p.error());
  const bool sending = is_send(mode);
  // A stream value of p counts only when offering; otherwise p goes to version 8's mode rule.
  if (offering && (*p == wire::stream_mode_send || *p == wire::stream_mode_receive)) {
    const bool client_sends = *p == wire::stream_mode_send;
    if (client_sends == sending) {
      // The refusal is written before failing, so the client reports the same clash.
      if (auto w = co_await wire::write_u64(connection, wire::verdict_rejected); !w)
        co_return failed(HandshakeStage::Mode, w.error());
      co_return failed(HandshakeStage::Mode, Error{same_direction(sending), ErrorKind::Peer});
    }
    co_return co_await host_stream(connection, *p, *offer);
  }
  const std::uint64_t own = sending ? wire::mode_send : wire::mode_receive;
  if (auto s = co_await settle_host_mode(own, *p, connection); !s)
    co_return failed(HandshakeStage::Mode, s.error());
  // A version 8 agreement carries no session keys.
  co_return Agreement{};
}

asio::awaitable<HandshakeResult> client_handshake(const Mode& mode, wire::Connection& connection,
                                                  const std::string* offer) {
  // The client writes first; a host without the stream protocol answers with its own version.
  if (auto w = co_await wire::write_u64(connection, wire::protocol_version); !w)
    co_return failed(HandshakeStage::Version, w.error());
  auto v = co_await wire::read_u64(connection);
  if (!v)
    co_return failed(HandshakeStage::Version, v.error());
  if (offer != nullptr && *v == wire::stream_number) {
    // As version 8 has it, N is a newer host's number and its verdict follows; only V itself
    // makes the host Skyloom.
    auto verdict = co_await wire::read_u64(connection);
    if (!verdict)
      co_return failed(HandshakeStage::Version, verdict.error());
    if (*verdict == wire::stream_verdict)
      co_return co_await client_stream(mode, connection, *offer);
    // A verdict other than V is taken as version 8's verdict from a newer peer whose version is N.
    if (auto judged = judge_verdict(*v, *verdict); !judged)
      co_return failed(HandshakeStage::Version, judged.error());
  } else if (auto s = co_await settle_version(*v, connection); !s) {
    co_return failed(HandshakeStage::Version, s.error());
  }
  const PeerResource client = Joined{};
  // From here the client answers as the joined end of version 8's mode exchange.
  if (auto m = co_await confirm_mode(mode, client, connection); !m)
    co_return failed(HandshakeStage::Mode, m.error());
  co_return Agreement{};
}

asio::awaitable<Status> write_file_count(wire::Connection& connection, std::uint64_t count) {
  co_return co_await wire::write_u64(connection, count);
}

asio::awaitable<Result<std::uint64_t>> read_file_count(wire::Connection& connection,
                                                       std::chrono::milliseconds silence) {
  // The wait ends after `silence` without data, and the message then names the file count as what
  // was expected.
  co_return co_await wire::read_u64(connection, {silence, "the number of files was expected"});
}

}  // namespace skyloom
