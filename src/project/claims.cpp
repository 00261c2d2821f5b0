#include "project/claims.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <random>

#include "platform/files.h"
#include "project/state.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path claims_dir(const fs::path& out) { return out / STATE_DIR / "claims"; }

fs::path claim_path(const fs::path& out, const std::string& unit) {
  std::string name = unit_file_name(unit);
  name.replace(name.size() - 5, 5, ".claim");
  return claims_dir(out) / name;
}

std::int64_t millis(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string claim_text(const Claim& c) {
  return json{{"worker", c.worker}, {"host", c.host}, {"pid", c.pid},
              {"expires_ms", millis(c.expires)}}
             .dump() +
         "\n";
}

std::optional<Claim> parse_claim(const std::string& text) {
  try {
    const json j = json::parse(text);
    Claim c;
    c.worker = j.at("worker").get<std::string>();
    c.host = j.at("host").get<std::string>();
    c.pid = j.at("pid").get<long>();
    c.expires = SystemClock::time_point(std::chrono::milliseconds(j.at("expires_ms").get<std::int64_t>()));
    return c;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<Claim> read_claim_at(const fs::path& path) {
  const std::optional<std::string> text = platform::read_file(path);
  if (!text) return std::nullopt;
  return parse_claim(*text);
}

bool same_claim(const Claim& a, const Claim& b) {
  return a.worker == b.worker && a.expires == b.expires;
}

}  // namespace

std::string new_worker_id() {
  std::random_device random;
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return platform::host_name() + "-" + std::to_string(::getpid()) + "-" + tail;
}

Result<Claimed> claim_unit(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(out, unit);
  if (Status s = platform::make_dirs(path.parent_path()); !s)
    return Failure{"Could not create " + path.parent_path().string() + ": " + s.error()};
  // A few rounds: a claim may vanish (released, or renamed by another taker) between looking
  // and acting.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<bool> created = platform::create_whole_file(path, claim_text(mine));
    if (!created) return Failure{"Could not write " + path.string() + ": " + created.error()};
    if (created.value()) return Claimed{Claimed::Kind::taken, std::nullopt};
    const std::optional<Claim> held = read_claim_at(path);
    if (!held) {
      // Gone since, or unreadable: an unreadable claim is as good as dead.
      if (!fs::exists(path)) continue;
    } else if (held->expires > SystemClock::now()) {
      return Claimed{};
    }
    // Expired (or unreadable). Whoever renames it away first takes it; the others find it gone.
    const fs::path stale = path.string() + ".stale-" + mine.worker;
    Result<bool> moved = platform::rename_if_there(path, stale);
    if (!moved) return Failure{"Could not take over " + path.string() + ": " + moved.error()};
    if (!moved.value()) continue;
    const std::optional<Claim> renamed = read_claim_at(stale);
    if (held && renamed && !same_claim(*held, *renamed)) {
      // Between our look and our rename another taker replaced the dead claim with its own
      // live one, and we moved that: put it back unless a third has claimed since.
      platform::create_whole_file(path, claim_text(*renamed));
      std::error_code ec;
      fs::remove(stale, ec);
      return Claimed{};
    }
    std::error_code ec;
    fs::remove(stale, ec);
    created = platform::create_whole_file(path, claim_text(mine));
    if (!created) return Failure{"Could not write " + path.string() + ": " + created.error()};
    if (!created.value()) return Claimed{};
    return Claimed{Claimed::Kind::took_over, held};
  }
  return Claimed{};
}

bool renew_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(out, unit);
  const std::optional<Claim> held = read_claim_at(path);
  if (!held || held->worker != mine.worker) return false;
  return platform::replace_file(path, claim_text(mine)).ok();
}

void release_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(out, unit);
  const std::optional<Claim> held = read_claim_at(path);
  if (!held || held->worker != mine.worker) return;
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<Claim> read_claim(const fs::path& out, const std::string& unit) {
  return read_claim_at(claim_path(out, unit));
}

std::vector<Claim> read_claims(const fs::path& out) {
  std::vector<Claim> claims;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(claims_dir(out), ec))
    if (entry.path().extension() == ".claim")
      if (std::optional<Claim> c = read_claim_at(entry.path())) claims.push_back(*c);
  return claims;
}

}  // namespace tarnwick::project
