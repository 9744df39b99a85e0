#include "stream/sending.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "stream/chunk.hpp"
#include "stream/existence_check.hpp"
#include "stream/file_details.hpp"
#include "stream/report.hpp"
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
// size or when the file turns out shorter ("Hit EOF").
asio::awaitable<Status> send_chunks(const UniqueFd& file, std::uint64_t file_size, Cipher& cipher,
                                    wire::Connection& connection, UI& ui) {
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
    if (!n)
      co_return tl::unexpected(n.error());
    if (*n == 0) {
      ui.output("Hit EOF");
      break;
    }
    remaining -= *n;
    // The last chunk takes the end marker along: one segment less per file, and the receiver
    // finds the marker queued behind the frame.
    auto sent = co_await encrypt_and_send_chunk(std::span(buffer.get(), *n), cipher, connection,
                                                body, remaining == 0);
    if (!sent)
      co_return sent;
    ui.update_progress_bar(report::percent(file_size, remaining));
  }
  if (remaining == 0 && file_size != 0)
    co_return Status{};
  co_return co_await wire::write_u64(connection, wire::end_marker);
}

}  // namespace

Result<std::string> relative_name(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty())
      continue;  // a trailing separator
    if (it == path.end() || *it != part)
      return fail("Prefix not found in the file's path");
    ++it;
  }
  std::string name;
  for (; it != path.end(); ++it) {
    // A root left over (files directly under "/") would make the name absolute, which every
    // receiver must refuse; the name is always relative.
    if (it->empty() || *it == path.root_directory())
      continue;
    if (!name.empty())
      name += '/';
    name += utils::path_text(*it);
  }
  return name;
}

asio::awaitable<Status> send_file(const fs::path& path, const fs::path& prefix,
                                  const wire::Key& key, wire::Connection& connection, UI& ui) {
  const auto start = report::Clock::now();
  Cipher cipher(key);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid())
    co_return fail_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    co_return fail_errno(errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  ui.output("File size: " + utils::make_size_readable(file_size));

  const auto name = relative_name(path, prefix);
  if (!name)
    co_return tl::unexpected(name.error());
  if (auto d = co_await send_file_details(*name, file_size, connection); !d)
    co_return d;
  const auto skip = co_await check_for_file(path, connection);
  if (!skip)
    co_return tl::unexpected(skip.error());
  if (*skip) {
    ui.output("Recipient already has this file, skipping.");
    co_return Status{};
  }

  ui.show_progress_bar();
  if (auto s = co_await send_chunks(file, file_size, cipher, connection, ui); !s)
    co_return s;
  ui.update_progress_bar(100);

  const double elapsed = report::seconds_since(start);
  ui.output("Sending took " + utils::format_time(elapsed));
  ui.output(report::speed_line(file_size, elapsed));

  if (auto c = co_await wire::read_u64(connection); !c)
    co_return tl::unexpected(c.error());
  co_return co_await wire::write_u64(connection, wire::acknowledgement);
}

}  // namespace skyloom::sending
