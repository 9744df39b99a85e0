#include "stream/receiving.hpp"

#include <cerrno>
#include <span>
#include <variant>

#include <sys/stat.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "stream/chunk.hpp"
#include "stream/existence_check.hpp"
#include "stream/file_details.hpp"
#include "stream/receive_path.hpp"
#include "stream/report.hpp"
#include "utils/readable.hpp"

namespace skyloom::receiving {
namespace {

namespace fs = std::filesystem;
namespace report = stream_report;

Status write_fully(const UniqueFd& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail_errno(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

asio::awaitable<Status> receive_chunks(const UniqueFd& file, std::uint64_t file_size,
                                       Cipher& cipher, wire::Connection& connection, UI& ui) {
  FrameBuffer body;
  std::uint64_t remaining = file_size;
  // A turn for the runtime before the first frame and then once per full chunk's worth of
  // bytes, as the sender gives one per chunk: a small file's end marker, usually queued behind
  // its only frame, is then read at once rather than after a trip through the runtime's queue.
  std::uint64_t since_turn = wire::chunk_size;
  for (;;) {
    if (since_turn >= wire::chunk_size) {
      co_await yield_once();
      since_turn = 0;
    }
    const auto chunk = co_await receive_and_decrypt_chunk(cipher, connection, body);
    if (!chunk)
      co_return tl::unexpected(chunk.error());
    if (chunk->empty())
      co_return Status{};
    since_turn += chunk->size();
    remaining -= chunk->size();
    if (auto w = write_fully(file, *chunk); !w)
      co_return w;
    ui.update_progress_bar(report::percent(file_size, remaining));
  }
}

asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await timer.async_wait(as_tuple_awaitable);
}

// The acknowledgement's value is not examined, only its arrival. The last file waits a limited
// time: a sender that never acknowledges still leaves the file received.
asio::awaitable<Status> read_acknowledgement(wire::Connection& connection, UI& ui, bool last_file) {
  if (!last_file) {
    auto ack = co_await wire::read_u64(connection);
    if (!ack)
      co_return tl::unexpected(ack.error());
    co_return Status{};
  }
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (wire::read_u64(connection) || wait_for(last_acknowledgement_limit));
  co_await throw_if_aborted();
  if (raced.index() == 1) {
    ui.output("Didn't receive confirmation");
    co_return Status{};
  }
  if (const auto& ack = std::get<0>(raced); !ack)
    co_return tl::unexpected(ack.error());
  co_return Status{};
}

// Where the file goes: the checked name, the existence check, then a new file under a free
// name. Gives nothing (and no error) when the receiver already holds the file.
struct Output {
  UniqueFd file;
  std::string name;  // the last component, after any renaming
};

asio::awaitable<Result<std::optional<Output>>> prepare_output(const ReceiveFolder& folder,
                                                              const FileDetails& details,
                                                              wire::Connection& connection) {
  auto path = parse_received_name(details.name);
  if (!path)
    co_return tl::unexpected(path.error());
  const auto needed = co_await check_for_file(folder, *path, details.file_size, connection);
  if (!needed)
    co_return tl::unexpected(needed.error());
  if (!*needed)
    co_return std::nullopt;
  auto parent = folder.make_parent(*path);
  if (!parent)
    co_return tl::unexpected(parent.error());
  pick_free_name(*parent, path->file);
  auto file = create_output_file(*parent, path->file);
  if (!file)
    co_return tl::unexpected(file.error());
  co_return Output{std::move(*file), std::move(path->file)};
}

}  // namespace

asio::awaitable<Status> receive_file(const fs::path& folder, const wire::Key& key,
                                     wire::Connection& connection, UI& ui, bool last_file) {
  Cipher cipher(key);
  const auto start = report::Clock::now();
  const auto root = ReceiveFolder::open(folder);
  if (!root)
    co_return tl::unexpected(root.error());

  const auto details = co_await receive_file_details(connection);
  if (!details)
    co_return tl::unexpected(details.error());
  ui.output("Filename: " + details->name);
  ui.output("File size: " + utils::make_size_readable(details->file_size));

  auto output = co_await prepare_output(*root, *details, connection);
  if (!output)
    co_return tl::unexpected(output.error());
  if (!*output) {
    ui.output("Recipient already has this file, skipping.");
    co_return Status{};
  }
  const UniqueFd& file = (*output)->file;

  ui.show_progress_bar();
  if (auto r = co_await receive_chunks(file, details->file_size, cipher, connection, ui); !r) {
    co_return r;
  }
  if (auto c = co_await wire::write_u64(connection, wire::confirmation); !c)
    co_return c;
  ui.update_progress_bar(100);

  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    co_return fail("could not get output file metadata");
  ui.output("Received file " + (*output)->name +
            ". Size: " + utils::make_size_readable(static_cast<std::uint64_t>(st.st_size)) + ".");
  const double elapsed = report::seconds_since(start);
  ui.output("Receiving took " + utils::format_time(elapsed));
  ui.output(report::speed_line(details->file_size, elapsed));

  co_return co_await read_acknowledgement(connection, ui, last_file);
}

}  // namespace skyloom::receiving
