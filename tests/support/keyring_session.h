#pragma once

// A session bus of a test's own with the desktop's keyring on it: a real dbus-daemon that starts
// no service by itself, and on it, when the test asks, a real gnome-keyring-daemon whose login
// keyring is unlocked with a test password. Nothing answers for an unlock prompt there, so a
// locked keyring refuses as when its prompt is dismissed.

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class KeyringSession {
 public:
  static constexpr const char* PASSWORD = "test-password";
  static constexpr const char* LOGIN = "/org/freedesktop/secrets/collection/login";

  // Starts the bus, with its socket and configuration in `dir`.
  explicit KeyringSession(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << (dir_ / "run").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bus_ = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                  "--print-address=3"},
                 environment(), -1, out[1]);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error->message);
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;
  ~KeyringSession() {
    stop_keyring();
    g_object_unref(connection_);
    // A process that used this bus as its session bus must outlive it.
    if (const char* used = std::getenv("DBUS_SESSION_BUS_ADDRESS"); used && address_ == used)
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
    end(bus_);
  }

  const std::string& address() const { return address_; }

  // Starts the keyring daemon with its keyrings in `data`, unlocked with PASSWORD (a new login
  // keyring is made with it), and waits until it serves the login keyring as the default.
  void start_keyring(const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "home");
    std::filesystem::create_directories(data / "run");
    std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> env = environment();
    env.push_back("HOME=" + (data / "home").string());
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("XDG_RUNTIME_DIR=" + (data / "run").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     env, in[0], -1);
    ::close(in[0]);
    const std::string password = PASSWORD;
    if (::write(in[1], password.data(), password.size()) < 0) throw std::runtime_error("write");
    ::close(in[1]);
    wait_until(
        [&] {
          return owner("org.freedesktop.secrets") == keyring_ && default_collection() == LOGIN;
        },
        "the keyring to serve");
  }

  // Ends the keyring daemon and waits until its name has left the bus.
  void stop_keyring() {
    if (keyring_ <= 0) return;
    ::kill(keyring_, SIGCONT);
    end(keyring_);
    keyring_ = -1;
    wait_until([&] { return owner("org.freedesktop.secrets") == 0; }, "the keyring to leave");
  }

  // Stops the daemon where it stands (SIGSTOP): it keeps its name and answers nothing.
  void pause_keyring() { ::kill(keyring_, SIGSTOP); }
  void resume_keyring() { ::kill(keyring_, SIGCONT); }

  // Locks the login keyring, as the desktop does when the screen locks.
  void lock_keyring() {
    call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
         g_variant_new_parsed("([%o],)", LOGIN));
  }

 private:
  static std::vector<std::string> environment() {
    std::vector<std::string> env;
    for (const char* name : {"PATH", "LANG"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
  }

  // Starts `argv` with `env`, standard input from `in` (else /dev/null), `print` as descriptor 3,
  // and standard output and error to a log beside the bus. The daemon gets SIGTERM when this
  // process ends, however it ends, so none outlives a test that crashed.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
              int print) {
    const std::string log = (dir_ / "daemons.log").string();
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    if (pid == 0) {  // only async-signal-safe calls from here to exec
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      const int input = in >= 0 ? in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(out, 2) < 0 || (print >= 0 && ::dup2(print, 3) < 0) ||
          (print == 3 && ::fcntl(3, F_SETFD, 0) < 0))
        ::_exit(127);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  static void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 const char* destination = "org.freedesktop.secrets") {
    return g_dbus_connection_call_sync(connection_, destination, path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                                       nullptr);
  }

  // The process that owns `name` on the bus; 0 for none.
  pid_t owner(const char* name) {
    GVariant* reply =
        call("/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
             g_variant_new("(s)", name), "org.freedesktop.DBus");
    guint32 pid = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    return static_cast<pid_t>(pid);
  }

  std::string default_collection() {
    GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "ReadAlias", g_variant_new("(s)", "default"));
    if (!reply) return "";
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string found = path;
    g_variant_unref(reply);
    return found;
  }

  template <class Condition>
  static void wait_until(Condition condition, const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error(std::string("waited in vain for ") + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::filesystem::path dir_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace tarnwick::testing
