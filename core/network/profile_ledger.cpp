#include "network/profile_ledger.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "utils/run_command.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace skyloom::network {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view record_suffix = ".profile";

// When the process started, in clock ticks since boot: with the pid it names one process, even
// after the pid has been given to another. Empty when no process of that pid runs (a zombie has
// ended: only its parent has not looked yet).
std::string start_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields after it do not.
  const auto close = text.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // The state is the third field of the line, the start time the twenty-second.
  for (int number = 3; number <= 22 && (fields >> field); ++number) {
    if (number == 3 && (field == "Z" || field == "X"))
      return {};
    if (number == 22)
      return field;
  }
  return {};
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

fs::path record_path(const fs::path& folder, pid_t pid, const std::string& ssid) {
  return folder / (std::to_string(pid) + "-" + hex(ssid) + std::string(record_suffix));
}

struct Record {
  fs::path path;
  pid_t pid = 0;
  std::string started;
  std::string ssid;
};

std::optional<Record> read_record(const fs::path& path) {
  std::ifstream in(path);
  Record record{path, 0, {}, {}};
  long pid = 0;
  if (!(in >> pid >> record.started) || pid <= 0)
    return std::nullopt;
  record.pid = static_cast<pid_t>(pid);
  in.ignore(1);  // the line break after the owner
  std::getline(in, record.ssid, '\0');
  if (record.ssid.empty())
    return std::nullopt;
  return record;
}

bool owner_runs(const Record& record) {
  const std::string started = start_time_of(record.pid);
  return !started.empty() && started == record.started;
}

// nmcli's terse listing escapes its separator and the escape character.
std::string terse(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == ':' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// The names of the profiles NetworkManager has, as its terse listing gives them; nothing when
// it cannot be asked.
std::optional<std::set<std::string>> profile_names() {
  auto listed = utils::run_command(
      "nmcli", std::vector<std::string>{"-t", "-f", "NAME", "connection", "show"});
  if (!listed || !listed->success())
    return std::nullopt;
  std::set<std::string> names;
  std::istringstream lines(utils::from_utf8_lossy(listed->stdout_bytes));
  for (std::string line; std::getline(lines, line);)
    names.insert(line);
  return names;
}

// Holds the folder's lock while it lives, so two programs do not sweep one record at once.
class SweepLock {
 public:
  explicit SweepLock(const fs::path& folder)
      : fd_(::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() >= 0)
      (void)::flock(fd_.get(), LOCK_EX);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::optional<fs::path> ledger_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && fs::path(state).is_absolute())
    return fs::path(state) / "skyloom";
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute())
    return fs::path(home) / ".local" / "state" / "skyloom";
  return std::nullopt;
}

void record_profile(const std::string& ssid) {
  const auto folder = ledger_folder();
  if (!folder)
    return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec)
    return;
  const pid_t pid = ::getpid();
  const fs::path path = record_path(*folder, pid, ssid);
  const fs::path partial = path.string() + ".new";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << pid << ' ' << start_time_of(pid) << '\n' << ssid;
    if (!out.flush())
      return;
  }
  // Whole or not at all: a sweep never reads half a record.
  fs::rename(partial, path, ec);
}

void forget_profile(const std::string& ssid) {
  const auto folder = ledger_folder();
  if (!folder)
    return;
  std::error_code ec;
  fs::remove(record_path(*folder, ::getpid(), ssid), ec);
}

void remove_left_profiles(const LogSink& say) {
  const auto folder = ledger_folder();
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec))
    return;
  const SweepLock lock(*folder);
  std::vector<Record> left;
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    if (entry.path().extension() != record_suffix)
      continue;
    const auto record = read_record(entry.path());
    if (!record) {
      fs::remove(entry.path(), ec);
      continue;
    }
    if (!owner_runs(*record))
      left.push_back(*record);
  }
  if (left.empty())
    return;
  std::sort(left.begin(), left.end(),
            [](const Record& a, const Record& b) { return a.ssid < b.ssid; });
  // Asked only when there is something to sweep: most starts run no outside program here.
  const auto names = profile_names();
  if (!names)
    return;
  for (const auto& record : left) {
    if (!names->contains(terse(record.ssid))) {
      fs::remove(record.path, ec);
      continue;
    }
    auto deleted =
        utils::run_command("nmcli", std::vector<std::string>{"connection", "delete", record.ssid});
    if (deleted && deleted->success()) {
      fs::remove(record.path, ec);
      if (say)
        say("Removed the network profile " + record.ssid +
            " that an earlier run left behind when it ended without cleaning up\n");
    } else if (say) {
      std::string reason =
          deleted ? utils::from_utf8_lossy(deleted->stderr_bytes) : deleted.error().message;
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
      say("Could not remove the network profile " + record.ssid +
          " that an earlier run left behind: " + reason + "\n");
    }
  }
}

}  // namespace skyloom::network
