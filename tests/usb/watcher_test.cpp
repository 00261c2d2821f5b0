#include "usb/watcher.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::usb {
namespace {

using Roots = std::set<std::string>;

// Runs the loop over a scripted series of probes (the first is the baseline) and returns, for
// each poll cycle, the roots scanned in it, sorted: the order within a cycle is not fixed.
std::vector<std::vector<std::string>> scans_per_cycle(const std::vector<Roots>& probes,
                                                      std::vector<std::string>* log = nullptr) {
  std::size_t probed = 0;
  std::vector<std::vector<std::string>> scans(probes.size() - 1);
  std::atomic<int> scanning = 0;
  watch_drives(
      [&] {
        if (log) log->push_back("probe");
        return probes.at(probed++);
      },
      [&](const std::string& root) {
        EXPECT_EQ(scanning++, 0) << "scans overlap at " << root;
        if (log) log->push_back("begin " + root);
        scans.at(probed - 2).push_back(root);
        if (log) log->push_back("end " + root);
        --scanning;
      },
      std::chrono::milliseconds(1), [&] { return probed < probes.size(); });
  EXPECT_EQ(probed, probes.size());
  for (auto& cycle : scans) std::sort(cycle.begin(), cycle.end());
  return scans;
}

TEST(WatchDrives, ScansARootOnlyWhenItWasAbsentAtThePreviousPoll) {
  const std::string a = "/media/anna/STICK", b = "/run/media/anna/CARD";
  struct Case {
    const char* what;
    std::vector<Roots> probes;
    std::vector<std::vector<std::string>> scans;
  } cases[] = {
      {"present at start: never scanned", {{a}, {a}, {a}}, {{}, {}}},
      {"attached after start: scanned once while it stays", {{}, {a}, {a}, {a}}, {{a}, {}, {}}},
      {"absent for a poll and back: new again", {{}, {a}, {}, {a}, {a}}, {{a}, {}, {a}, {}}},
      {"present at start, removed, back", {{a}, {}, {a}}, {{}, {a}}},
      // Removed and reattached between two polls: no poll sees it absent.
      {"reattached unseen", {{a}, {a}, {a, b}, {a, b}}, {{}, {b}, {}}},
      {"two new at one poll: both scanned", {{}, {a, b}, {a, b}}, {{a, b}, {}}},
      {"one of two removed and back", {{a, b}, {b}, {a, b}}, {{}, {a}}},
      {"baseline only", {{a}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scans_per_cycle(c.probes), c.scans) << c.what;
}

TEST(WatchDrives, ScansOneRootAfterTheOtherBeforeTheNextPoll) {
  std::vector<std::string> log;
  scans_per_cycle({{}, {"/mnt/a", "/mnt/b"}, {"/mnt/a", "/mnt/b", "/mnt/c"}}, &log);

  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "probe");
  EXPECT_EQ(log[1], "probe");
  // Each scan ends before the next begins, and both end before the next probe.
  EXPECT_TRUE((log[2] == "begin /mnt/a" && log[3] == "end /mnt/a" && log[4] == "begin /mnt/b" &&
               log[5] == "end /mnt/b") ||
              (log[2] == "begin /mnt/b" && log[3] == "end /mnt/b" && log[4] == "begin /mnt/a" &&
               log[5] == "end /mnt/a"));
  EXPECT_EQ(log[6], "probe");
  EXPECT_EQ(log[7], "begin /mnt/c");
  EXPECT_EQ(log[8], "end /mnt/c");
}

}  // namespace
}  // namespace tarnwick::usb
