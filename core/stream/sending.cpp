#include "stream/sending.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "stream/chunk.hpp"
#include "stream/existence_check.hpp"
#include "stream/file_details.hpp"
#include "stream/report.hpp"
#include "stream/wire_name.hpp"
#include "utils/fs.hpp"
#include "utils/readable.hpp"
#include "utils/unique_fd.hpp"

namespace skyloom::sending {
namespace {

namespace fs = std::filesystem;
namespace report = stream_report;

// One read call (repeated only when a signal interrupts it); it may deliver less than asked.
Result<std::size_t> read_some(const UniqueFd& file, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return fail_errno(errno);
  }
}

// Step by step: yield, read, encrypt, send, report, then the end marker. Ends at the announced
// size or when the file turns out shorter ("Hit EOF"), and gives the number of bytes sent.
asio::awaitable<Result<std::uint64_t>> send_chunks(const UniqueFd& file, std::uint64_t file_size,
                                                   Cipher& cipher, wire::Connection& connection,
                                                   UI& ui, report::FileTally& tally) {
  // Neither buffer is cleared first, and the frame body grows to the first chunk's size, so a
  // small file touches only the pages it uses.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(wire::chunk_size);
  FrameBuffer body;
  std::uint64_t remaining = file_size;
  while (remaining != 0) {
    // The first chunk follows the wait for the receiver's answer, which gave the runtime its
    // turn already; a small file then costs no trip through the runtime's queue.
    if (remaining != file_size)
      co_await yield_once();
    // Never past the announced size: a file that grows while it is sent is cut at that size.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wire::chunk_size));
    const auto n = read_some(file, std::span(buffer.get(), want));
    SKYLOOM_CO_RETURN_IF_ERROR(n);
    if (*n == 0) {
      ui.output("Hit EOF");
      break;
    }
    remaining -= *n;
    // The last chunk takes the end marker along: one segment less per file, and the receiver
    // finds the marker queued behind the frame.
    auto sent = co_await encrypt_and_send_chunk(std::span(buffer.get(), *n), cipher, connection,
                                                body, remaining == 0);
    SKYLOOM_CO_RETURN_IF_ERROR(sent);
    ui.update_progress_bar(report::percent(file_size, remaining));
    tally.advance(ui, *n);
  }
  const std::uint64_t sent = file_size - remaining;
  // A marker that left with the last frame is not written again.
  if (remaining == 0 && file_size != 0)
    co_return sent;
  const auto e = co_await wire::write_u64(connection, wire::end_marker);
  SKYLOOM_CO_RETURN_IF_ERROR(e);
  co_return sent;
}

// Whether the file holds more than was sent: it grew after its size was taken.
Result<bool> grew(const UniqueFd& file) {
  std::uint8_t byte;
  const auto n = read_some(file, std::span(&byte, 1));
  SKYLOOM_RETURN_IF_ERROR(n);
  return *n != 0;
}

}  // namespace

// GCC 12 inlines asio's frame allocation (aligned_alloc) into this coroutine's ramp and then
// takes the frame's own operator delete for a mismatch; the two belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Result<Sent>> send_file(const fs::path& path, const fs::path& prefix,
                                        const wire::Key& key, wire::Connection& connection, UI& ui,
                                        Acknowledgement* acknowledgement,
                                        const ConnectionLimits& limits, report::FileTally* place) {
  const auto start = report::Clock::now();
  report::FileTally own;
  report::FileTally& tally = place != nullptr ? *place : own;
  Cipher cipher(key);
  if (auto usable = cipher.ready(); !usable)
    co_return tl::unexpected(usable.error());
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid())
    co_return fail_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    co_return fail_errno(errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  ui.output("File size: " + utils::make_size_readable(file_size));

  const auto name = wire_name::from_path(path, prefix);
  SKYLOOM_CO_RETURN_IF_ERROR(name);
  tally.start(ui, *name, utils::path_text(path), file_size);
  // Once this write is tried, the acknowledgement is no longer owed: a failed write ends the
  // connection, and a second try could only repeat bytes that already left.
  const bool owed = acknowledgement != nullptr && std::exchange(acknowledgement->owed, false);
  const auto d = co_await send_file_details(*name, file_size, connection, owed);
  SKYLOOM_CO_RETURN_IF_ERROR(d);
  const auto skip = co_await check_for_file(path, file_size, connection, limits);
  SKYLOOM_CO_RETURN_IF_ERROR(skip);
  if (*skip) {
    ui.output("Recipient already has this file, skipping.");
    co_return Sent::skipped;
  }

  ui.show_progress_bar();
  const auto sent = co_await send_chunks(file, file_size, cipher, connection, ui, tally);
  SKYLOOM_CO_RETURN_IF_ERROR(sent);
  bool whole = *sent == file_size;
  if (whole) {
    const auto more = grew(file);
    SKYLOOM_CO_RETURN_IF_ERROR(more);
    whole = !*more;
  }
  ui.update_progress_bar(100);
  if (!whole && *sent < file_size) {
    ui.output("File " + *name + " was sent incomplete: it shrank while it was sent, " +
              std::to_string(*sent) + " of " + std::to_string(file_size) + " bytes went out.");
  } else if (!whole) {
    ui.output("File " + *name + " was sent incomplete: it grew while it was sent, only its first " +
              std::to_string(file_size) + " bytes went out.");
  }

  // The file has arrived only once the recipient confirms it: until then its bytes may sit in
  // the two kernels' buffers, and a clock stopped earlier gives speeds the link never had.
  const auto c = co_await wire::read_u64(
      connection, {limits.silence, "the confirmation of the file was expected"});
  SKYLOOM_CO_RETURN_IF_ERROR(c);
  const double elapsed = report::seconds_since(start);
  ui.output("Sending took " + utils::format_time(elapsed));
  ui.output(report::speed_line(*sent, elapsed));
  if (acknowledgement != nullptr && acknowledgement->defer) {
    acknowledgement->owed = true;
  } else {
    const auto a = co_await wire::write_u64(connection, wire::acknowledgement);
    SKYLOOM_CO_RETURN_IF_ERROR(a);
  }
  co_return whole ? Sent::whole : Sent::incomplete;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

asio::awaitable<Status> settle_acknowledgement(Acknowledgement& acknowledgement,
                                               wire::Connection& connection) {
  if (!acknowledgement.owed)
    co_return Status{};
  acknowledgement.owed = false;
  co_return co_await wire::write_u64(connection, wire::acknowledgement);
}

}  // namespace skyloom::sending
