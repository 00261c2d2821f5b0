// How fast Stop ends a translation: 20 stops at moments drawn from a fixed seed, against a
// local model that takes its time and a real cargo that checks drafts, one of which never
// finishes compiling. For each stop: the time from the request to stop until the translation
// has returned, no process of ours is left in the process table and the model's connection is
// closed. Prints the median and the worst. Goal: worst <= 1 s.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults/raw_server.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int STOPS = 20;
constexpr unsigned SEED = 20261213;

const std::string ENDLESS =
    "#![allow(long_running_const_eval)]\npub const X: u32 = {\n    let mut i: u32 = 0;\n"
    "    loop {\n        i = i.wrapping_add(1);\n    }\n};";
const std::string BROKEN = "pub fn f() -> i32 {\n    \"broken\"\n}";

std::string reply_with(const std::string& code) {
  const std::string body =
      nlohmann::json{{"choices", {{{"message", {{"content", "```rust\n" + code + "\n```"}}}}}}}
          .dump();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The model: thinks 0.2 to 1.2 s per request, watching for the client to go; answers the first
// request of a translation with a draft that never compiles or with one that fails fast.
class SlowModel {
 public:
  SlowModel()
      : server_([this](int fd, const std::string&) {
          ++open_;
          const int index = requests_++;
          const auto think = std::chrono::milliseconds(200 + (index * 389) % 1000);
          const auto until = Clock::now() + think;
          bool gone = false;
          char byte;
          while (!gone && Clock::now() < until && !server_.stopping()) {
            pollfd p{fd, POLLIN, 0};
            gone = ::poll(&p, 1, 10) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
          }
          if (!gone) faults::send_all(fd, reply_with(index % 3 == 0 ? ENDLESS : BROKEN));
          --open_;
          return true;
        }) {}
  std::string url() const { return server_.url("/v1/chat/completions"); }
  int open() const { return open_; }

 private:
  std::atomic<int> open_{0}, requests_{0};
  faults::RawServer server_;
};

// Processes whose parent is this one: cargo, or the sandbox that holds it.
bool children_left() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    int parent;
    if (rest >> state >> parent && parent == ::getpid() && state != 'Z') return true;
  }
  return false;
}

}  // namespace

int main() {
  testing::TempDir tmp;
  translate::TranslateConfig config;
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  SlowModel model;
  config.local_url = model.url();
  std::mt19937 random(SEED);
  std::uniform_int_distribution<int> moment_ms(0, 3000);

  std::vector<double> ends;
  int in_request = 0, in_check = 0;
  for (int i = 0; i < STOPS; ++i) {
    platform::StopSignal stop;
    config.stop = &stop;
    auto running = std::async(std::launch::async, [&] {
      return translate::translate(config, "int f(void);", "local", "C/C++");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    if (running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      --i;  // it ended before the moment came: draw again
      continue;
    }
    (model.open() > 0 ? in_request : in_check)++;
    const std::optional<fs::path> live = testing::live_crate(*config.scratch_dir);
    const std::optional<testing::FolderId> crate = live ? testing::folder_id(*live) : std::nullopt;
    const auto start = Clock::now();
    stop.request();
    running.wait();
    while (children_left() || (crate && !testing::processes_now(*crate).empty()) ||
           model.open() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ends.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ends.begin(), ends.end());
  std::printf("%d stops (seed %u): %d during a model request, %d during a check\n", STOPS, SEED,
              in_request, in_check);
  std::printf("stop to all clear (returned, no child process, connection closed):\n");
  std::printf("  median %.1f ms, worst %.1f ms (goal: worst <= 1000 ms)\n", ends[ends.size() / 2],
              ends.back());
  return 0;
}
