#include "transfer/run.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>

#include <sys/stat.h>

#include "network/connect.hpp"
#include "network/hotspot.hpp"
#include "runtime/async.hpp"
#include "runtime/deadline.hpp"
#include "stream/receiving.hpp"
#include "stream/report.hpp"
#include "stream/sending.hpp"
#include "stream/wire_name.hpp"
#include "transfer/cause.hpp"
#include "transfer/handshake.hpp"
#include "transfer/streamed.hpp"
#include "transfer/tally.hpp"
#include "utils/fs.hpp"
#include "utils/hash_file.hpp"

namespace skyloom {
namespace {

using asio::ip::tcp;
namespace fs = std::filesystem;

constexpr std::string_view ssid_prefix = "skyloom_";

// The peer's address is the gateway as an IP literal (an IPv6 one in brackets) on the protocol's
// port; it is never a name to look up.
Result<tcp::endpoint> gateway_endpoint(const std::string& gateway, std::uint16_t port) {
  std::error_code ec;
  asio::ip::address address;
  if (gateway.size() >= 2 && gateway.front() == '[' && gateway.back() == ']') {
    address = asio::ip::make_address_v6(gateway.substr(1, gateway.size() - 2), ec);
  } else {
    address = asio::ip::make_address_v4(gateway, ec);
  }
  if (ec)
    return fail("invalid socket address syntax: " + gateway + ":" + std::to_string(port),
                ErrorKind::Invalid);
  return tcp::endpoint(address, port);
}

std::string display_name(const fs::path& path) {
  if (!path.has_filename() || path.filename() == "..") {
    throw ProgrammingError("could not get filename from PathBuf");
  }
  return utils::path_text(path.filename());
}

std::string_view handshake_context(HandshakeStage stage) {
  switch (stage) {
    case HandshakeStage::Version:
      return "Error confirming version: ";
    case HandshakeStage::Mode:
      return "Error confirming mode: ";
    case HandshakeStage::Password:
      return "Error confirming password: ";
  }
  return "Error confirming version: ";
}

// The bytes of every file to send, when each can be looked at now; the files are opened again
// one by one as they are sent.
std::optional<std::uint64_t> total_size(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  for (const fs::path& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      return std::nullopt;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

FileResult sent_result(sending::Sent sent) {
  switch (sent) {
    case sending::Sent::whole:
      return FileResult::Sent;
    case sending::Sent::skipped:
      return FileResult::Skipped;
    case sending::Sent::incomplete:
      return FileResult::Incomplete;
  }
  return FileResult::Failed;
}

FileResult received_result(receiving::Received received) {
  switch (received) {
    case receiving::Received::whole:
      return FileResult::Received;
    case receiving::Received::skipped:
      return FileResult::Skipped;
    case receiving::Received::incomplete:
      return FileResult::Incomplete;
  }
  return FileResult::Failed;
}

asio::awaitable<Outcome> send_files(const Send& send, const wire::Key& key,
                                    wire::Connection& connection, UI& ui,
                                    const ConnectionLimits& limits) {
  if (auto w = co_await write_file_count(connection, send.files.size()); !w)
    co_return failure(ui, "Error writing number of files: ", w.error());
  const fs::path prefix = wire_name::compute_prefix(send.files);
  const std::size_t n = send.files.size();
  Tally tally(ui, Role::Send, n, total_size(send.files));
  sending::Acknowledgement acknowledgement;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path& path = send.files[i];
    ui.output(separator);
    ui.output("Sending file " + std::to_string(i + 1) + " of " + std::to_string(n) +
              ". Filename: " + display_name(path));
    acknowledgement.defer = i + 1 < n;
    auto file = tally.file(i);
    const auto sent = co_await sending::send_file(path, prefix, key, connection, ui,
                                                  &acknowledgement, limits, &file);
    if (!sent) {
      if (!file.started)
        file.name = display_name(path);
      tally.ended(file, FileResult::Failed);
      // The previous file arrived whole: its acknowledgement still goes out before the end.
      (void)co_await sending::settle_acknowledgement(acknowledgement, connection);
      co_return tally.failure("Error sending file: ", sent.error());
    }
    tally.ended(file, sent_result(*sent));
  }
  if (auto a = co_await sending::settle_acknowledgement(acknowledgement, connection); !a)
    co_return tally.failure("Error sending file: ", a.error());
  co_return tally.final_line("sent incomplete");
}

asio::awaitable<Outcome> receive_files(const Receive& receive, const wire::Key& key,
                                       wire::Connection& connection, UI& ui,
                                       const ConnectionLimits& limits) {
  auto count = co_await read_file_count(connection, limits.silence);
  if (!count)
    co_return failure(ui, "Error reading number of files: ", count.error());
  const std::uint64_t n = *count;
  Tally tally(ui, Role::Receive, n, std::nullopt);
  std::string kept_part;
  // Opened with the first file and held to the last: one look-up of its path per transfer.
  std::optional<receiving::ReceiveFolder> folder;
  const auto name_kept_part = [&] {
    if (!kept_part.empty())
      ui.output("The incomplete data is kept as " + kept_part);
  };
  for (std::uint64_t k = 0; k < n; ++k) {
    ui.output(separator);
    ui.output("Receiving file " + std::to_string(k + 1) + " of " + std::to_string(n) + ".");
    kept_part.clear();
    auto file = tally.file(k);
    if (!folder) {
      auto opened = receiving::ReceiveFolder::open(receive.folder);
      if (!opened) {
        tally.ended(file, FileResult::Failed);
        co_return tally.failure("Error receiving file: ", opened.error());
      }
      folder.emplace(std::move(*opened));
    }
    Result<receiving::Received> received;
    try {
      received = co_await receiving::receive_file(*folder, key, connection, ui, k == n - 1,
                                                  &kept_part, limits, &file);
    } catch (...) {
      // Cancelled (or broken) mid-file: the data stays under ".part", and the user learns where.
      name_kept_part();
      throw;
    }
    if (!received) {
      tally.ended(file, FileResult::Failed);
      Outcome outcome = tally.failure("Error receiving file: ", received.error());
      name_kept_part();
      co_return outcome;
    }
    tally.ended(file, received_result(*received));
  }
  co_return tally.final_line("did not arrive whole");
}

// Two people starting both ends at once cannot tell which one listens first: a refusal (nothing
// listens there yet) is tried again until the wait is over, and the user is told once why
// nothing happens. Any other failure ends it at once.
asio::awaitable<Status> connect_when_listening(tcp::socket& socket, const tcp::endpoint& peer,
                                               std::chrono::milliseconds listener_wait, UI& ui) {
  constexpr auto retry_interval = std::chrono::milliseconds(250);
  const auto give_up = std::chrono::steady_clock::now() + listener_wait;
  bool announced = false;
  for (;;) {
    auto [ec] = co_await socket.async_connect(peer, as_tuple_awaitable);
    co_await throw_if_aborted();
    if (!ec)
      co_return Status{};
    // Refused or unreachable: the other device is not there to take the connection.
    if (ec != asio::error::connection_refused)
      co_return fail(ec.message(), ErrorKind::Peer, wire::system_code(ec));
    if (std::chrono::steady_clock::now() + retry_interval > give_up) {
      if (!announced)
        co_return fail(ec.message(), ErrorKind::Peer, wire::system_code(ec));
      co_return fail(
          "nothing listened on " + peer.address().to_string() + ":" + std::to_string(peer.port()) +
              " within " +
              std::to_string(std::chrono::ceil<std::chrono::seconds>(listener_wait).count()) +
              " s (" + ec.message() + ")",
          ErrorKind::Peer, wire::system_code(ec));
    }
    if (!announced) {
      ui.output("Waiting for the other side to listen on " + peer.address().to_string() + ":" +
                std::to_string(peer.port()) + "...");
      announced = true;
    }
    std::error_code ignored;
    socket.close(ignored);
    co_await sleep_for(retry_interval);
  }
}

}  // namespace

Result<wire::Key> derive_key(const std::string& password) {
  return utils::sha256(password);
}

std::string derive_ssid(const wire::Key& key) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "%02x%02x", key[0], key[1]);
  return std::string(ssid_prefix) + hex;
}

asio::awaitable<Result<Accepted>> open_connection(const PeerResource& resource, const Mode& mode,
                                                  UI& ui, const AcceptRules& rules,
                                                  std::chrono::milliseconds listener_wait) {
  const auto* joined = std::get_if<Joined>(&resource);
  if (joined == nullptr)
    co_return co_await accept_peer(mode, ui, rules);

  auto endpoint = gateway_endpoint(joined->gateway, rules.port);
  SKYLOOM_CO_RETURN_IF_ERROR(endpoint);
  tcp::socket socket(co_await asio::this_coro::executor);
  const auto connected = co_await connect_when_listening(socket, *endpoint, listener_wait, ui);
  SKYLOOM_CO_RETURN_IF_ERROR(connected);
  const auto tuned = wire::tune_connection(socket, rules.limits);
  SKYLOOM_CO_RETURN_IF_ERROR(tuned);
  co_return Accepted{std::move(socket), Agreement{}};
}

asio::awaitable<Result<wire::Connection>> start_tcp(const PeerResource& resource, const Mode& mode,
                                                    UI& ui, const AcceptRules& rules,
                                                    std::chrono::milliseconds listener_wait) {
  auto opened = co_await open_connection(resource, mode, ui, rules, listener_wait);
  SKYLOOM_CO_RETURN_IF_ERROR(opened);
  co_return std::move(opened->connection);
}

bool offers_stream(const TransferRequest& request) {
  return request.peer == Peer::Linux && request.protocol == Protocol::Best;
}

// GCC 12 inlines asio's frame allocation (aligned_alloc) into this coroutine's ramp and then
// takes the frame's own operator delete for a mismatch; the two belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<TransferEnd> start_transfer(const TransferRequest& request, UI& ui,
                                            network::Control& network, SsidCell ssid_cell) {
  const Peer peer = request.peer;
  const Mode& mode = request.mode;
  const auto derived = derive_key(request.password);
  if (!derived)
    co_return TransferEnd{std::nullopt, failure(ui, "Error deriving the key: ", derived.error())};
  const wire::Key& key = *derived;
  // A folder that cannot take the files is found before a network exists or a peer waits.
  if (const auto* receive = std::get_if<Receive>(&mode)) {
    if (auto usable = utils::check_receive_folder(receive->folder); !usable) {
      // No network is made for this transfer, so the clean-up must not remove an earlier one's.
      {
        std::lock_guard lock(ssid_cell->mutex);
        ssid_cell->value.reset();
      }
      co_return TransferEnd{std::nullopt,
                            failure(ui, "Error checking receive folder: ", usable.error())};
    }
  }
  // The host derives its password key once for the whole listening, from here on while the
  // hotspot is made, and it listens only once the key is there.
  std::shared_ptr<HostSecret> host_secret;
  const bool will_host =
      request.direct ? !is_joined(*request.direct) : network::is_hosting(peer, mode);
  if (offers_stream(request) && will_host) {
    auto secret = HostSecret::start(request.password);
    if (!secret)
      co_return TransferEnd{std::nullopt, failure(ui, "Error deriving the key: ", secret.error())};
    host_secret = std::move(*secret);
  }
  Result<PeerResource> resource;
  if (request.direct) {
    resource = *request.direct;
  } else {
    const std::string ssid = request.ssid ? *request.ssid : derive_ssid(key);
    {
      std::lock_guard lock(ssid_cell->mutex);
      ssid_cell->value = ssid;
    }
    resource = co_await network::connect_to_peer(network, mode, ssid, request.password,
                                                 request.interface, ui, peer, request.gateway_poll);
    if (!resource) {
      co_return TransferEnd{std::nullopt,
                            failure(ui, "Error connecting to peer: ", resource.error())};
    }
  }
  co_await yield_once();

  AcceptRules rules{
      .limits = request.limits, .port = request.port, .hotspot_interface = std::nullopt};
  if (!request.direct)
    rules.hotspot_interface = request.interface.name;
  // A peer that connects at once then derives its own key with the machine to itself, instead
  // of sharing the processor and memory with the host's derivation, which delays them both.
  if (host_secret && !is_joined(*resource)) {
    auto derived_key = co_await host_secret->key();
    if (!derived_key) {
      co_return TransferEnd{std::nullopt,
                            failure(ui, "Error deriving the key: ", derived_key.error())};
    }
    rules.stream_offer = std::move(host_secret);
  }
  auto opened = co_await open_connection(
      *resource, mode, ui, rules,
      request.direct ? request.listener_wait : std::chrono::milliseconds(0));
  if (!opened) {
    co_return TransferEnd{std::nullopt,
                          failure(ui, "Error starting TCP connection: ", opened.error())};
  }
  std::optional<wire::Connection> connection(std::move(opened->connection));
  Agreement agreement = std::move(opened->agreement);

  // A host has confirmed everything with the connection before taking it; the joining side
  // gives the host the same limit for its answers.
  if (is_joined(*resource)) {
    const Deadline deadline(*connection, request.limits.handshake);
    auto agreed = co_await client_handshake(mode, *connection,
                                            offers_stream(request) ? &request.password : nullptr);
    if (!agreed) {
      Error error = std::move(agreed.error().error);
      if (deadline.expired()) {
        error.message = "the other device did not confirm version and direction within " +
                        wire::limit_text(request.limits.handshake);
      }
      co_return TransferEnd{
          std::move(connection),
          failure(ui, std::string(handshake_context(agreed.error().stage)), error)};
    }
    agreement = std::move(*agreed);
  }
  Outcome outcome;
  if (agreement.stream) {
    if (const auto* send = std::get_if<Send>(&mode)) {
      outcome =
          co_await streamed::send_files(*send, *agreement.stream, *connection, ui, request.limits);
    } else {
      outcome = co_await streamed::receive_files(std::get<Receive>(mode), *agreement.stream,
                                                 *connection, ui, request.limits);
    }
  } else if (const auto* send = std::get_if<Send>(&mode)) {
    outcome = co_await send_files(*send, key, *connection, ui, request.limits);
  } else {
    outcome = co_await receive_files(std::get<Receive>(mode), key, *connection, ui, request.limits);
  }
  co_return TransferEnd{std::move(connection), std::move(outcome)};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace skyloom
