#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"

// Claims on units, for workers on many machines that share one output folder: before a worker
// translates a unit it creates the unit's claim file in `.tarnwick/claims/`, which says who holds
// it and until when. The holder renews its lease while it works and removes the claim when the
// unit's record is written; a claim whose lease ran out (its worker died) is taken over, by the
// one worker that creates the marker of that takeover. Every step is a single create (link),
// rename or unlink, which works on network filesystems too; the machines' clocks must agree to
// well within a lease.
namespace tarnwick::project {

using SystemClock = std::chrono::system_clock;

struct Claim {
  std::string worker;  // unique per worker process
  std::string host;
  long pid = 0;
  SystemClock::time_point expires;
};

// What claiming a unit gave.
struct Claimed {
  enum class Kind {
    taken,      // it had no claim; now it is ours
    took_over,  // its claim had expired; now it is ours, and `previous` was the dead one
    held,       // another worker holds it
  } kind = Kind::held;
  std::optional<Claim> previous;
};

// A worker id for this process: its host, its pid and randomness.
std::string new_worker_id();

// The claim of `unit` for `mine`, whose `expires` is when the lease runs out. Of any number of
// workers claiming the same unit at once, at most one gets it, also when taking over an expired
// claim. Fails when the claims folder cannot be written, or its claim read (a claim that is not
// a plain file beneath the output folder is refused, as every file there is).
Result<Claimed> claim_unit(const std::filesystem::path& out, const std::string& unit,
                           const Claim& mine);

// Moves the lease of `mine` on `unit` on to `mine.expires`. False when the claim is no longer
// ours: our lease ran out (so another worker may take it over), or one did.
bool renew_claim(const std::filesystem::path& out, const std::string& unit, const Claim& mine);

// Removes our claim on `unit`, and the markers of its takeovers; a claim that is not ours is
// left. Fails when the claims folder cannot be read or changed.
Status release_claim(const std::filesystem::path& out, const std::string& unit, const Claim& mine);

// The claim on `unit`: none when there is none that parses.
Result<std::optional<Claim>> read_claim(const std::filesystem::path& out, const std::string& unit);

// Removes every claim and takeover marker: for a local run, which holds the output folder
// alone, so any claim there is left from a run that was killed.
Status clear_claims(const std::filesystem::path& out);

// Renews the lease of `claim` on `unit` every third of `lease` while it lives.
class LeaseKeeper {
 public:
  LeaseKeeper(const std::filesystem::path& out, const std::string& unit, const Claim& claim,
              std::chrono::seconds lease);
  ~LeaseKeeper();
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

 private:
  void keep();
  std::filesystem::path out_;
  std::string unit_;
  Claim claim_;
  std::chrono::seconds lease_;
  platform::StopSignal done_;
  std::thread thread_;
};

// Every claim in the output folder that parses. Fails when the claims folder or a claim cannot be
// read, or the folder holds anything but regular files.
Result<std::vector<Claim>> read_claims(const std::filesystem::path& out);

}  // namespace tarnwick::project
