/*
 * Answers a PreflightQuestion by running nmcli, ufw and firewall-cmd and a few system calls, and
 * collects findings of three severities. preflight builds one Checks and calls run_all once. Each
 * check appends to findings_ through add, in the order run_all reaches it. Device and permission
 * checks run only when NetworkManager answers as running, port and firewall checks only when this
 * side hosts, and the folder check only when a folder is given. A missing nmcli blocks, while a
 * missing ufw or firewalld is passed over in silence.
 */
#include "network/preflight.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include "utils/fs.hpp"
#include "utils/readable.hpp"
#include "utils/run_command.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace skyloom::network {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using Severity = Finding::Severity;

// A default Ran (not started, empty texts) stands for a tool run_command could not start, so
// callers that ignore started still read empty output.
struct Ran {
  bool started = false;  // false: the tool is missing (or cannot be run at all)
  bool succeeded = false;
  std::string out;
  std::string err;
};

Ran run(const std::string& program, Arguments arguments) {
  auto output = utils::run_command(program, arguments);
  if (!output)
    return {};
  return {true, output->success(), utils::from_utf8_lossy(output->stdout_bytes),
          utils::from_utf8_lossy(output->stderr_bytes)};
}

// Splits at '\n', drops a trailing '\r' and skips empty lines: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (!line.empty())
      lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// The first non-empty line, so a blank leading line does not hide the answer; empty when there is
// none.
std::string first_line(std::string_view text) {
  const auto lines = lines_of(text);
  return lines.empty() ? std::string() : std::string(lines.front());
}

// A terse nmcli line split at its unescaped colons.
std::vector<std::string> fields_of(std::string_view line) {
  // Starts with one empty field, so an empty line gives one empty field. "a:b\:c" gives "a" and
  // "b:c"; a backslash at the very end is kept as it is.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

class Checks {
 public:
  explicit Checks(const PreflightQuestion& question) : question_(question) {}

  // No check reads what an earlier one found. Permissions are checked even when no device was
  // found.
  std::vector<Finding> run_all() {
    if (question_.hotspot && network_manager_runs()) {
      for (const auto& device : devices_to_check())
        check_device(device);
      check_permissions();
    }
    if (question_.hosting) {
      check_port_free();
      check_firewalls();
    }
    if (question_.receive_folder)
      check_folder(*question_.receive_folder);
    return std::move(findings_);
  }

 private:
  void add(Severity severity, std::string problem, std::string fix = {}) {
    findings_.push_back({severity, std::move(problem), std::move(fix)});
  }

  bool network_manager_runs() {
    // A running daemon prints "running" as the first line. Any other line, a non-zero exit or no
    // output ends the hotspot checks.
    const Ran status = run("nmcli", {"-t", "-f", "RUNNING", "general", "status"});
    if (!status.started) {
      add(Severity::Blocks,
          "nmcli, NetworkManager's command-line tool, is not installed: no hotspot can be made "
          "or joined",
          "sudo apt install network-manager");
      return false;
    }
    if (!status.succeeded || first_line(status.out) != "running") {
      const std::string said = first_line(status.err);
      add(Severity::Blocks,
          "NetworkManager is not running" + (said.empty() ? std::string() : " (" + said + ")"),
          "sudo systemctl enable --now NetworkManager");
      return false;
    }
    return true;
  }

  struct Device {
    std::string name;
    std::string type;
    std::string state;
  };

  // The chosen device, or every WiFi device when none is chosen.
  std::vector<Device> devices_to_check() {
    // A failed listing leaves out empty, which then reads as no WiFi device or as no such device.
    const Ran listed = run("nmcli", {"-t", "device"});
    std::vector<Device> all;
    for (const auto line : lines_of(listed.out)) {
      auto fields = fields_of(line);
      if (fields.size() >= 3)
        all.push_back({fields[0], fields[1], fields[2]});
    }
    std::string wifi_names;
    std::vector<Device> wifi;
    for (const auto& device : all) {
      if (device.type == "wifi") {
        wifi.push_back(device);
        wifi_names += (wifi_names.empty() ? "" : ", ") + device.name;
      }
    }
    const std::string choose = wifi_names.empty() ? "Plug in a WiFi adapter (see: nmcli device)"
                                                  : "Choose a WiFi device instead: " + wifi_names;
    // With no interface chosen, every WiFi device is checked, and finding none is itself a
    // blocking finding.
    if (!question_.interface) {
      if (wifi.empty())
        add(Severity::Blocks, "No WiFi device found", choose);
      return wifi;
    }
    // The first exact name match decides: a device that is not WiFi blocks, and nothing is checked
    // on it.
    for (const auto& device : all) {
      if (device.name != *question_.interface)
        continue;
      if (device.type != "wifi") {
        add(Severity::Blocks, device.name + " is not a WiFi device (it is " + device.type + ")",
            choose);
        return {};
      }
      return {device};
    }
    add(Severity::Blocks, "There is no network device " + *question_.interface, choose);
    return {};
  }

  void check_device(const Device& device) {
    // An unmanaged or unavailable device ends its checks, so access-point support is only asked of
    // devices NetworkManager can use.
    if (device.state == "unmanaged") {
      add(Severity::Blocks, "NetworkManager does not manage " + device.name,
          "nmcli device set " + device.name + " managed yes");
      return;
    }
    if (device.state == "unavailable") {
      add(Severity::Blocks, device.name + " is unavailable: its radio is switched off",
          "nmcli radio wifi on (and rfkill unblock wifi for a hardware switch)");
      return;
    }
    if (question_.hosting)
      check_access_point(device.name);
  }

  void check_access_point(const std::string& name) {
    // On the WIFI-PROPERTIES.AP line, "yes" passes and any other value blocks. Without that line,
    // the result is Unchecked.
    const Ran shown = run("nmcli", {"-t", "-f", "WIFI-PROPERTIES", "device", "show", name});
    for (const auto line : lines_of(shown.out)) {
      const auto fields = fields_of(line);
      if (fields.size() < 2 || fields[0] != "WIFI-PROPERTIES.AP")
        continue;
      if (fields[1] != "yes") {
        add(Severity::Blocks,
            name + " cannot be an access point, so this machine cannot make the hotspot",
            "use a WiFi adapter whose driver supports AP mode (iw list shows AP under "
            "\"Supported interface modes\"), or let the other device make the hotspot");
      }
      return;
    }
    add(Severity::Unchecked, "Could not find out whether " + name + " can be an access point",
        "nmcli -f WIFI-PROPERTIES device show " + name);
  }

  void check_permissions() {
    // Both entries are needed: modify.system to add a system profile and network-control to
    // activate it. If either is absent, the whole check is Unchecked.
    const Ran listed = run("nmcli", {"-t", "general", "permissions"});
    std::string modify;
    std::string control;
    for (const auto line : lines_of(listed.out)) {
      const auto fields = fields_of(line);
      if (fields.size() < 2)
        continue;
      if (fields[0] == "org.freedesktop.NetworkManager.settings.modify.system")
        modify = fields[1];
      if (fields[0] == "org.freedesktop.NetworkManager.network-control")
        control = fields[1];
    }
    if (modify.empty() || control.empty()) {
      add(Severity::Unchecked, "Could not find out whether this user may add connections",
          "nmcli general permissions");
      return;
    }
    const std::string fix =
        "run Skyloom as a user that NetworkManager's polkit rules allow (on Debian: sudo "
        "usermod -aG netdev $USER, then log in again)";
    // Each "no" is its own blocking finding. "auth" means a polkit prompt will come, so it is only
    // Unchecked.
    if (modify == "no")
      add(Severity::Blocks, "This user may not add NetworkManager connections", fix);
    if (control == "no")
      add(Severity::Blocks, "This user may not activate NetworkManager connections", fix);
    if (modify == "auth" || control == "auth") {
      add(Severity::Unchecked,
          "NetworkManager asks for a password before this user may add or activate connections",
          "answer the desktop's password prompt when it comes, or " + fix);
    }
  }

  std::string port_text() const { return std::to_string(question_.port); }

  void check_port_free() {
    // Binds a throwaway socket to the port on every address. Only EADDRINUSE reports a conflict;
    // any other failure, or a socket that cannot be made, passes silently.
    const UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
      return;
    const int yes = 1;
    (void)::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(question_.port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 &&
        errno == EADDRINUSE) {
      add(Severity::Blocks, "Port " + port_text() + " is already in use by another program",
          "end that program (ss -ltnp 'sport = :" + port_text() + "' names it)");
    }
  }

  // The interface the firewall rules must admit the port on, as the user reads it.
  std::string where() const {
    return question_.interface ? " on " + *question_.interface : std::string();
  }

  void check_firewalls() {
    check_ufw();
    check_firewalld();
  }

  void check_ufw() {
    // A ufw that runs but fails gives Unchecked with the first line of what it printed.
    const Ran status = run("ufw", {"status", "verbose"});
    if (!status.started)
      return;  // no ufw: nothing to check
    if (!status.succeeded) {
      add(Severity::Unchecked,
          "Could not ask ufw whether it lets port " + port_text() + " in (" +
              first_line(status.err + status.out) + ")",
          "sudo ufw status verbose");
      return;
    }
    bool active = false;
    for (const auto line : lines_of(status.out)) {
      // Rules count only when "Status: active" was seen; an inactive ufw lets everything in.
      if (line == "Status: active")
        active = true;
      // Everything comes in unless a rule says otherwise.
      if (line.starts_with("Default:") && line.find("allow (incoming)") != std::string_view::npos)
        return;
    }
    if (!active || ufw_allows(status.out))
      return;
    add(Severity::Blocks, "ufw does not let port " + port_text() + " in" + where(),
        "sudo ufw allow in" + where() + " to any port " + port_text() + " proto tcp");
  }

  // A rule line reads "TO ACTION FROM", where TO may carry " on IFACE" and a "/tcp" protocol.
  bool ufw_allows(std::string_view status) const {
    for (const auto line : lines_of(status)) {
      const auto allow = line.find(" ALLOW IN");
      const auto allow_plain = line.find(" ALLOW ");
      // " ALLOW IN" is preferred over " ALLOW ". For "3290/tcp on wlan0   ALLOW IN   Anywhere", to
      // becomes "3290/tcp on wlan0" and then splits into "3290/tcp" and "wlan0".
      const auto at = allow != std::string_view::npos ? allow : allow_plain;
      if (at == std::string_view::npos)
        continue;
      std::string_view to = line.substr(0, at);
      while (to.ends_with(' '))
        to.remove_suffix(1);
      std::string_view on;
      if (const auto on_at = to.find(" on "); on_at != std::string_view::npos) {
        on = to.substr(on_at + 4);
        to = to.substr(0, on_at);
      }
      // A rule tied to an interface counts only when it names the chosen one. With no interface
      // chosen, only rules for every interface count.
      if (!on.empty() && (!question_.interface || on != *question_.interface))
        continue;
      if (to.ends_with(" (v6)") || on.ends_with(" (v6)"))
        continue;
      const std::string port = port_text();
      // Anywhere admits every port. Otherwise the port must match exactly, bare or with /tcp, so
      // ranges and service names do not count.
      if (to == "Anywhere" || to == port || to == port + "/tcp")
        return true;
    }
    return false;
  }

  void check_firewalld() {
    const Ran state = run("firewall-cmd", {"--state"});
    if (!state.started)
      return;  // no firewalld: nothing to check
    // A first line of "not running", or that text anywhere in the output of a failed run, means
    // the daemon is off and filters nothing.
    if (first_line(state.out) == "not running" ||
        (!state.succeeded && state.out.find("not running") != std::string::npos))
      return;
    if (!state.succeeded) {
      add(Severity::Unchecked,
          "Could not ask firewalld whether it lets port " + port_text() + " in (" +
              first_line(state.err + state.out) + ")",
          "sudo firewall-cmd --state");
      return;
    }
    std::string zone;
    // The chosen interface's zone is tried first. The default zone is used when no interface was
    // chosen or that query fails or prints nothing.
    if (question_.interface) {
      const Ran of = run("firewall-cmd", {"--get-zone-of-interface=" + *question_.interface});
      if (of.succeeded)
        zone = first_line(of.out);
    }
    if (zone.empty()) {
      const Ran fallback = run("firewall-cmd", {"--get-default-zone"});
      zone = first_line(fallback.out);
    }
    if (zone.empty()) {
      add(Severity::Unchecked, "Could not find out which firewalld zone applies" + where(),
          "sudo firewall-cmd --get-active-zones");
      return;
    }
    const Ran port =
        run("firewall-cmd", {"--zone=" + zone, "--query-port=" + port_text() + "/tcp"});
    // "yes" passes. A started run whose answer is "no" blocks, whatever its exit status. Anything
    // else is Unchecked.
    if (first_line(port.out) == "yes")
      return;
    if (!port.started || (!port.succeeded && first_line(port.out) != "no")) {
      add(Severity::Unchecked,
          "Could not ask firewalld whether zone " + zone + " lets port " + port_text() + " in",
          "sudo firewall-cmd --zone=" + zone + " --list-all");
      return;
    }
    add(Severity::Blocks,
        "firewalld (zone " + zone + ") does not let port " + port_text() + " in" + where(),
        "sudo firewall-cmd --zone=" + zone + " --add-port=" + port_text() +
            "/tcp (and again with --permanent to keep it)");
  }

  void check_folder(const fs::path& folder) {
    // A folder that check_receive_folder refuses blocks with its message. A usable one gets a Note
    // with its free space; f_bavail counts blocks free to unprivileged users, in units of
    // f_frsize.
    if (auto usable = utils::check_receive_folder(folder); !usable) {
      add(Severity::Blocks, "The receive folder " + usable.error().message,
          "choose another folder, or make this one writable (chmod u+w)");
      return;
    }
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0) {
      const auto free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
      add(Severity::Note, "The receive folder " + utils::path_text(folder) + " is writable, " +
                              utils::make_size_readable(free) + " free");
    }
  }

  // A reference to the caller's question, so a Checks must not outlive it; preflight uses it
  // within one expression.
  const PreflightQuestion& question_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> preflight(const PreflightQuestion& question) {
  return Checks(question).run_all();
}

}  // namespace skyloom::network
