#pragma once

// Small real fixtures shared by the translation and key store tests: environment variables put
// back afterwards, temporary folders, a scripted HTTP server on 127.0.0.1, stand-in programs.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

// Remembers the variables it touches and restores them when it goes away.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A shell script at `path`, executable.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

inline unsigned file_mode(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The full path of `name` on PATH, or empty.
inline std::string which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct ScriptedReply {
  ScriptedReply(int status = 200, std::string body = "",
                std::string content_type = "application/json", std::string location = "")
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        location(std::move(location)) {}
  int status;
  std::string body;
  std::string content_type;
  std::string location;  // for redirects
};

// A local model server's answer whose message is `text`.
inline ScriptedReply local_reply(const std::string& text) {
  using nlohmann::json;
  return {200, json{{"choices", json::array({{{"message", {{"content", text}}}}})}}.dump()};
}

// An HTTP server on 127.0.0.1 and an ephemeral port. Each request is recorded, then answered
// by the script, which gets the request's index (from 0) and the request itself.
class ScriptedServer {
 public:
  using Script = std::function<ScriptedReply(size_t index, const RecordedRequest&)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest rec{req.method, req.path, {}, req.body};
      for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
      size_t index;
      {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back(rec);
      }
      ScriptedReply reply = script_(index, rec);
      res.status = reply.status;
      if (!reply.location.empty()) res.set_header("Location", reply.location);
      res.set_content(reply.body, reply.content_type.c_str());
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket already listens, so clients may connect before the loop starts accepting.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    // stop() does nothing before the loop has started.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  Script script_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// The toolchain's own cargo, as `rustc --print sysroot` names it; none without a toolchain.
inline std::optional<fs::path> toolchain_cargo() {
  FILE* p = ::popen("rustc --print sysroot 2>/dev/null", "r");
  if (!p) return std::nullopt;
  char buf[4096] = "";
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string sysroot(buf, n);
  while (!sysroot.empty() && (sysroot.back() == '\n' || sysroot.back() == '\r')) sysroot.pop_back();
  const fs::path cargo = fs::path(sysroot) / "bin" / "cargo";
  if (sysroot.empty() || ::access(cargo.c_str(), X_OK) != 0) return std::nullopt;
  return cargo;
}

// A folder as the kernel knows it, so that it is recognized through any mount of it (a
// sandbox's /work) and after it is gone.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
};
inline std::optional<FolderId> folder_id(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// The processes (other than this one) whose working folder is `folder`.
inline std::vector<int> processes_now(const FolderId& folder) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat((entry.path() / "cwd").c_str(), &st) == 0 && st.st_dev == folder.dev &&
        st.st_ino == folder.ino && std::stoi(name) != ::getpid())
      found.push_back(std::stoi(name));
  }
  return found;
}
inline std::vector<int> processes_now(const fs::path& dir) {
  const std::optional<FolderId> id = folder_id(dir);
  return id ? processes_now(*id) : std::vector<int>{};
}

// The same, once processes already killed have had up to ten seconds to go.
inline std::vector<int> processes_in(const FolderId& folder) {
  std::vector<int> found = processes_now(folder);
  for (int tries = 0; tries < 100 && !found.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = processes_now(folder);
  }
  return found;
}
inline std::vector<int> processes_in(const fs::path& dir) {
  const std::optional<FolderId> id = folder_id(dir);
  return id ? processes_in(*id) : std::vector<int>{};
}

// The package folder of a scratch crate alive in the folder of scratch crates `root`; none
// when none is.
inline std::optional<fs::path> live_crate(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with("run-") && fs::is_directory(e.path() / "crate"))
      return e.path() / "crate";
  return std::nullopt;
}

// A port on 127.0.0.1 where nothing listens: bound once to learn a free number, then released.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tarnwick::testing
