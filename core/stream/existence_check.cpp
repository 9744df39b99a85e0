#include "stream/existence_check.hpp"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include "utils/hash_file.hpp"

namespace skyloom {
namespace {

// The candidate file, if a regular file of exactly `file_size` bytes stands at the path.
Result<std::optional<UniqueFd>> open_candidate(const std::optional<UniqueFd>& parent,
                                               const std::string& file, std::uint64_t file_size,
                                               bool& nothing_there) {
  if (!parent)
    return std::nullopt;
  // O_NONBLOCK keeps a pipe put in the file's place from stalling the open.
  UniqueFd fd(
      ::openat(parent->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // Anything under the name, a link included (O_NOFOLLOW fails it with ELOOP), is there.
    nothing_there = errno == ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail_errno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file_size) {
    return std::nullopt;
  }
  return std::optional<UniqueFd>(std::move(fd));
}

bool same_digest(const wire::Digest& a, const wire::Digest& b) {
  // Every position is compared, whatever the first difference.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

asio::awaitable<Result<bool>> sending::check_for_file(const std::filesystem::path& path,
                                                      std::uint64_t file_size,
                                                      wire::Connection& connection,
                                                      const ConnectionLimits& limits) {
  auto candidate = co_await wire::read_u64(
      connection, {limits.silence, "its answer whether it holds the file was expected"});
  SKYLOOM_CO_RETURN_IF_ERROR(candidate);
  if (*candidate != wire::answer_yes)
    co_return false;
  const auto digest = utils::hash_file(path);
  SKYLOOM_CO_RETURN_IF_ERROR(digest);
  const auto w = co_await wire::write_all(connection, asio::buffer(*digest));
  SKYLOOM_CO_RETURN_IF_ERROR(w);
  // The recipient hashes its own copy meanwhile, which is as large as ours.
  auto match = co_await wire::read_u64(connection, {hashing_allowance(limits, file_size),
                                                    "its comparison of the digests was expected"});
  SKYLOOM_CO_RETURN_IF_ERROR(match);
  co_return *match == wire::answer_yes;
}

asio::awaitable<Result<bool>> receiving::check_for_file(
    const std::optional<UniqueFd>& parent, const std::string& file, std::uint64_t file_size,
    wire::Connection& connection, bool* nothing_there, const ConnectionLimits& limits) {
  bool absent = false;
  auto candidate = open_candidate(parent, file, file_size, absent);
  if (nothing_there != nullptr)
    *nothing_there = absent;
  SKYLOOM_CO_RETURN_IF_ERROR(candidate);
  if (!*candidate) {
    const auto w = co_await wire::write_u64(connection, wire::answer_no);
    SKYLOOM_CO_RETURN_IF_ERROR(w);
    co_return true;
  }
  const auto offered = co_await wire::write_u64(connection, wire::answer_yes);
  SKYLOOM_CO_RETURN_IF_ERROR(offered);
  // Our digest first, so that both machines hash at the same time.
  const auto local = utils::hash_open_file((*candidate)->get());
  SKYLOOM_CO_RETURN_IF_ERROR(local);
  wire::Digest theirs{};
  // The sender hashes its file meanwhile, which it said is as large as ours.
  const auto r = co_await wire::read_exact(
      connection, asio::buffer(theirs),
      {hashing_allowance(limits, file_size), "its digest of the file was expected"});
  SKYLOOM_CO_RETURN_IF_ERROR(r);
  const bool same = same_digest(*local, theirs);
  const auto verdict =
      co_await wire::write_u64(connection, same ? wire::answer_yes : wire::answer_no);
  SKYLOOM_CO_RETURN_IF_ERROR(verdict);
  co_return !same;
}

}  // namespace skyloom
