#include "utils/run_command.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/unique_fd.hpp"

extern char** environ;

namespace skyloom::utils {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Close-on-exec on both ends, so a child started at the same moment by another thread never
// inherits our pipe and holds its end open after our child has exited.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail_errno(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> make_argv(const std::string& program,
                             const std::optional<std::vector<std::string>>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  if (arguments) {
    for (const auto& argument : *arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// Reads both pipes until each reports its end, whichever has data first.
Status drain(UniqueFd& out_fd, UniqueFd& err_fd, CommandOutput& output) {
  std::array<char, 65536> buffer;
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return fail_errno(errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail_errno(errno);
      if (n == 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  return {};
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fail_errno(errno);
  }
  return status;
}

}  // namespace

bool CommandOutput::success() const {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<CommandOutput> run_command(const std::string& program,
                                  const std::optional<std::vector<std::string>>& arguments) {
  auto out_pipe = make_pipe();
  SKYLOOM_RETURN_IF_ERROR(out_pipe);
  auto err_pipe = make_pipe();
  SKYLOOM_RETURN_IF_ERROR(err_pipe);

  FileActions actions;
  // The child gets the three standard streams and nothing else: sockets made without
  // close-on-exec (the peer connection, the listener) would otherwise stay open in it.
  for (const int set_up : {
           ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0),
           ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write_end.get(),
                                              STDOUT_FILENO),
           ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write_end.get(),
                                              STDERR_FILENO),
           ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
       }) {
    if (set_up != 0)
      return fail_errno(set_up);
  }

  auto argv = make_argv(program, arguments);
  pid_t pid = 0;
  // glibc reports a failed exec (a missing or non-executable program) as this return value.
  const int spawn_error =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawn_error != 0)
    return fail_errno(spawn_error);

  // Only the child may hold the write ends now, or the reads below would never see the end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  CommandOutput output;
  const auto drained = drain(out_pipe->read_end, err_pipe->read_end, output);
  // The child is reaped on every way out, even when reading failed.
  out_pipe->read_end.reset();
  err_pipe->read_end.reset();
  const auto status = wait_for(pid);
  SKYLOOM_RETURN_IF_ERROR(drained);
  SKYLOOM_RETURN_IF_ERROR(status);
  output.status = *status;
  return output;
}

}  // namespace skyloom::utils
