#include "stream/receiving.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

#include "stream/chunk.hpp"
#include "stream/existence_check.hpp"
#include "stream/file_details.hpp"
#include "stream/receive_path.hpp"
#include "stream/report.hpp"
#include "stream/wire_name.hpp"
#include "utils/fs.hpp"
#include "utils/readable.hpp"

namespace skyloom::receiving {
namespace {

namespace fs = std::filesystem;
namespace report = stream_report;

// Writes every chunk until the end marker and gives the number of bytes that arrived. Nothing
// past the announced size is written: a sender that sends more (a faulty one, or frames
// replayed by someone on the path) cannot grow the file beyond it. The rest is still read to
// the end marker, so the next file's exchange stays in step, and the file counts as incomplete.
asio::awaitable<Result<std::uint64_t>> receive_chunks(const UniqueFd& file, std::uint64_t file_size,
                                                      Cipher& cipher, wire::Connection& connection,
                                                      UI& ui, std::chrono::milliseconds silence,
                                                      report::FileTally& tally) {
  FrameBuffer body;
  std::uint64_t remaining = file_size;
  std::uint64_t received = 0;
  // A turn for the runtime before the first frame and then once per full chunk's worth of
  // bytes, as the sender gives one per chunk: a small file's end marker, usually queued behind
  // its only frame, is then read at once rather than after a trip through the runtime's queue.
  std::uint64_t since_turn = wire::chunk_size;
  for (;;) {
    if (since_turn >= wire::chunk_size) {
      co_await yield_once();
      since_turn = 0;
    }
    const auto chunk = co_await receive_and_decrypt_chunk(cipher, connection, body, silence);
    SKYLOOM_CO_RETURN_IF_ERROR(chunk);
    if (chunk->empty())
      co_return received;
    since_turn += chunk->size();
    remaining -= chunk->size();
    const std::uint64_t room = received < file_size ? file_size - received : 0;
    received += chunk->size();
    if (room != 0) {
      const auto w = utils::write_fully(file.get(),
                                        chunk->first(std::min<std::uint64_t>(room, chunk->size())));
      SKYLOOM_CO_RETURN_IF_ERROR(w);
    }
    ui.update_progress_bar(report::percent(file_size, remaining));
    tally.advance(ui, chunk->size());
  }
}

// The acknowledgement's value is not examined, only its arrival. The last file waits a limited
// time: a sender that never acknowledges still leaves the file received.
asio::awaitable<Status> read_acknowledgement(wire::Connection& connection, UI& ui, bool last_file,
                                             const ConnectionLimits& limits) {
  if (!last_file) {
    auto ack = co_await wire::read_u64(
        connection, {limits.silence, "the acknowledgement of the file was expected"});
    SKYLOOM_CO_RETURN_IF_ERROR(ack);
    co_return Status{};
  }
  const auto ack = co_await wire::read_u64_within(connection, limits.last_acknowledgement);
  SKYLOOM_CO_RETURN_IF_ERROR(ack);
  if (!*ack)
    ui.output("Didn't receive confirmation");
  co_return Status{};
}

// Where the file goes: the checked name, the existence check, then a new ".part" file beside
// the free final name. Gives nothing (and no error) when the receiver already holds the file.
struct Output {
  UniqueFd folder;  // the folder that holds the file
  FreeName name;    // the final name, once the data is complete
  PartFile part;
  std::string folders;    // the folders of its path below the receive folder, each with "/"
  std::string part_path;  // relative to the receive folder, for the user

  Output(UniqueFd parent, std::string file)
      : folder(std::move(parent)), name(folder, std::move(file)) {}
  Output(UniqueFd parent, std::string file, FreeName::FoundAbsent absent)
      : folder(std::move(parent)), name(folder, std::move(file), absent) {}
};

asio::awaitable<Result<std::unique_ptr<Output>>> prepare_output(const ReceiveFolder& folder,
                                                                const FileDetails& details,
                                                                wire::Connection& connection,
                                                                const ConnectionLimits& limits) {
  auto path = wire_name::parse(details.name);
  SKYLOOM_CO_RETURN_IF_ERROR(path);
  // Each folder's name within the limit too, as stored (after invalid bytes became U+FFFD).
  for (std::string& f : path->folders)
    f = shorten_stem(f, name_limit);
  // One walk serves both the existence check and the output when every folder is there.
  std::optional<UniqueFd> found = folder.find_parent(*path);
  bool nothing_there = false;
  const auto needed = co_await check_for_file(found, path->file, details.file_size, connection,
                                              &nothing_there, limits);
  SKYLOOM_CO_RETURN_IF_ERROR(needed);
  if (!*needed)
    co_return nullptr;
  auto parent = found ? Result<UniqueFd>(std::move(*found)) : folder.make_parent(*path);
  SKYLOOM_CO_RETURN_IF_ERROR(parent);
  // The free name refers to the folder's descriptor, so the output stays put on the heap.
  // The look-up found nothing under the name in this very folder, so the name is not taken.
  auto output = nothing_there ? std::make_unique<Output>(std::move(*parent), std::move(path->file),
                                                         FreeName::FoundAbsent{})
                              : std::make_unique<Output>(std::move(*parent), std::move(path->file));
  auto part = create_part_file(output->folder, output->name);
  SKYLOOM_CO_RETURN_IF_ERROR(part);
  output->part = std::move(*part);
  for (const std::string& f : path->folders) {
    output->folders += f;
    output->folders += '/';
  }
  output->part_path = output->folders + output->part.name;
  co_return output;
}

}  // namespace

asio::awaitable<Result<Received>> receive_file(const fs::path& folder, const wire::Key& key,
                                               wire::Connection& connection, UI& ui, bool last_file,
                                               std::string* kept_part,
                                               const ConnectionLimits& limits,
                                               report::FileTally* tally) {
  const auto root = ReceiveFolder::open(folder);
  SKYLOOM_CO_RETURN_IF_ERROR(root);
  co_return co_await receive_file(*root, key, connection, ui, last_file, kept_part, limits, tally);
}

// GCC 12 inlines asio's frame allocation (aligned_alloc) into this coroutine's ramp and then
// takes the frame's own operator delete for a mismatch; the two belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Result<Received>> receive_file(const ReceiveFolder& root, const wire::Key& key,
                                               wire::Connection& connection, UI& ui, bool last_file,
                                               std::string* kept_part,
                                               const ConnectionLimits& limits,
                                               report::FileTally* place) {
  report::FileTally own;
  report::FileTally& tally = place != nullptr ? *place : own;
  Cipher cipher(key);
  if (auto usable = cipher.ready(); !usable)
    co_return tl::unexpected(usable.error());
  const auto start = report::Clock::now();

  const auto details = co_await receive_file_details(connection, limits.silence);
  SKYLOOM_CO_RETURN_IF_ERROR(details);
  ui.output("Filename: " + details->name);
  ui.output("File size: " + utils::make_size_readable(details->file_size));
  tally.start(ui, details->name, {}, details->file_size);

  auto prepared = co_await prepare_output(root, *details, connection, limits);
  SKYLOOM_CO_RETURN_IF_ERROR(prepared);
  if (!*prepared) {
    // Found whole under the name it travels under.
    tally.disk_name = details->name;
    ui.output("Recipient already has this file, skipping.");
    co_return Received::skipped;
  }
  Output& output = **prepared;
  if (kept_part != nullptr)
    *kept_part = output.part_path;
  tally.disk_name = output.part_path;
  const UniqueFd& file = output.part.fd;

  ui.show_progress_bar();
  const auto received = co_await receive_chunks(file, details->file_size, cipher, connection, ui,
                                                limits.silence, tally);
  SKYLOOM_CO_RETURN_IF_ERROR(received);
  const bool whole = *received == details->file_size;
  if (whole) {
    // Named before the confirmation goes out: once the sender has it, the file is complete.
    const auto r = rename_to_final(output.folder, output.part.name, output.name, file);
    if (!r && kept_part != nullptr) {
      // Named as kept only while something is still there under the ".part" name.
      struct stat left {};
      if (::fstatat(output.folder.get(), output.part.name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0)
        kept_part->clear();
    }
    SKYLOOM_CO_RETURN_IF_ERROR(r);
    if (kept_part != nullptr)
      kept_part->clear();
    tally.disk_name = output.folders + output.name.name();
  }
  const auto c = co_await wire::write_u64(connection, wire::confirmation);
  SKYLOOM_CO_RETURN_IF_ERROR(c);
  ui.update_progress_bar(100);

  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    co_return fail("could not get output file metadata", ErrorKind::Io,
                   std::error_code(errno, std::system_category()));
  if (whole) {
    ui.output("Received file " + output.name.name() +
              ". Size: " + utils::make_size_readable(static_cast<std::uint64_t>(st.st_size)) + ".");
  } else {
    ui.output("File " + details->name + " did not arrive whole: " + std::to_string(*received) +
              " of " + std::to_string(details->file_size) + " bytes. Kept as " + output.part_path +
              ".");
  }
  const double elapsed = report::seconds_since(start);
  ui.output("Receiving took " + utils::format_time(elapsed));
  ui.output(report::speed_line(*received, elapsed));

  const auto a = co_await read_acknowledgement(connection, ui, last_file, limits);
  SKYLOOM_CO_RETURN_IF_ERROR(a);
  co_return whole ? Received::whole : Received::incomplete;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace skyloom::receiving
