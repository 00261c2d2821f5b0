// A hostile drive: 40 accepted files of 2 MiB each, every byte 0x01 (valid UTF-8 that JSON
// writes as six bytes). Measures, in the real page in a real web view:
//   - the time from the start of the scan until the page has drawn the USB bar's chips;
//   - the peak resident memory of this process and its web processes during that, above what
//     they held before the scan;
// against simply reading the same 80 MiB from the same files, and against the same drive sent
// the old way, every content inside the event. Needs a display (run it under xvfb-run).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mounts.h"
#include "shell/bridge.h"
#include "shell/webview_harness.h"
#include "support/files.h"
#include "usb/scanner.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int FILES = 40;
constexpr size_t FILE_BYTES = 2u << 20;
constexpr int RUNS = 5;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// This process and every process below it (the web engine's).
std::vector<pid_t> process_tree() {
  std::vector<std::pair<pid_t, pid_t>> procs;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    procs.emplace_back(pid, parent);
  }
  closedir(dir);
  std::vector<pid_t> tree = {getpid()};
  for (size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, parent] : procs)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

long rss_kb(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t pid : pids) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    if (statm >> size >> resident) total += resident * (sysconf(_SC_PAGESIZE) / 1024);
  }
  return total;
}

struct Figures {
  double ms;
  double peak_mib;
};

// One scan of `drive` sent to the page through `send`, timed until the chips are drawn, with
// the peak memory above the idle level.
Figures one_scan(tarnwick::testing::WebViewHarness& h, bool& drawn,
                 const std::function<void()>& send) {
  h.load_app_page();
  h.eval(
      "new MutationObserver((_, o) => {"
      "  if (!document.querySelector('#usb-files .file')) return;"
      "  o.disconnect();"
      "  requestAnimationFrame(() => requestAnimationFrame(() => tarnwick.invoke('drawn')));"
      "}).observe(document.getElementById('usb-files'), {childList: true});");
  h.pump(std::chrono::milliseconds(1500));
  const std::vector<pid_t> tree = process_tree();
  const long idle = rss_kb(tree);
  std::atomic<long> peak{idle};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_kb(tree));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  drawn = false;
  const auto start = Clock::now();
  std::thread scan(send);
  h.wait_until([&] { return drawn; }, std::chrono::seconds(300));
  const double ms = ms_since(start);
  scan.join();
  h.pump(std::chrono::milliseconds(1500));  // what the page does after drawing counts too
  sampling = false;
  sampler.join();
  if (!drawn) {
    std::fprintf(stderr, "the chips were never drawn\n");
    std::exit(1);
  }
  return {ms, (peak - idle) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init();
  ::testing::InitGoogleTest(&argc, argv);
  tarnwick::testing::TempDir tmp;
  const fs::path drive = tmp / "drive";
  for (int i = 0; i < FILES; ++i)
    tarnwick::testing::write_file(drive / ("hostile" + std::to_string(i) + ".c"),
                        std::string(FILE_BYTES, '\x01'));

  std::vector<double> reads;
  for (int r = 0; r < RUNS; ++r) {
    const auto start = Clock::now();
    size_t total = 0;
    for (const auto& e : fs::directory_iterator(drive))
      total += platform::read_drive_file(e.path(), usb::USB_MAX_FILE_BYTES).value().size();
    reads.push_back(ms_since(start));
    if (total != FILES * FILE_BYTES) return 1;
  }

  bool drawn = false;
  tarnwick::testing::WebViewHarness h([&](const std::string& name, const nlohmann::json&, Reply reply) {
    if (name == "drawn") drawn = true;
    if (name == "update_check") return reply({true, R"({"available":false})"});
    reply({true, name == "has_key" ? nlohmann::json(false) : nlohmann::json(nullptr)});
  });
  const AppHandle app = shell::app_handle_for(h.view());

  std::vector<double> times, peaks;
  for (int r = 0; r < RUNS; ++r) {
    const Figures f = one_scan(h, drawn, [&] { usb::scan_drive(app, drive.string()); });
    times.push_back(f.ms);
    peaks.push_back(f.peak_mib);
  }
  // The same drive with every content inside the event, as it was sent before.
  const Figures inline_all = one_scan(h, drawn, [&] {
    usb::UsbPayload payload{drive.string(), usb::collect_usb_files(drive.string())};
    app.emit(usb::USB_CODE_FOUND_EVENT, usb::usb_payload_json(payload));
  });

  std::printf("hostile drive: %d files of %zu MiB, every byte 0x01 (%zu MiB)\n", FILES,
              FILE_BYTES >> 20, FILES * FILE_BYTES >> 20);
  std::printf("reading the same 80 MiB:              median %8.1f ms\n", median(reads));
  std::printf("scan start to chips drawn:            median %8.1f ms  (ratio to reading %.2f)\n",
              median(times), median(times) / median(reads));
  std::printf("peak memory above idle (app + web):   median %8.1f MiB (max %.1f MiB)\n",
              median(peaks), *std::max_element(peaks.begin(), peaks.end()));
  std::printf("every content in the event (before):  %8.1f ms, %.1f MiB above idle\n",
              inline_all.ms, inline_all.peak_mib);
  std::printf("goals: chips within 1000 ms of the scan's start, at most 200 MiB above idle\n");
  return 0;
}
