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
  // A live claim is seen without writing anything: most claims tried are held.
  if (const std::optional<Claim> held = read_claim_at(path); held && held->expires > SystemClock::now())
    return Claimed{};
  // A few rounds: a claim may be released between our create and our look. Claims are not
  // flushed to disk: one lost in a power cut is only a unit claimed again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<bool> created = platform::create_whole_file(path, claim_text(mine), false);
    if (!created) return Failure{"Could not write " + path.string() + ": " + created.error()};
    if (created.value()) return Claimed{Claimed::Kind::taken, std::nullopt};
    const std::optional<std::string> text = platform::read_file(path);
    if (!text) continue;
    const std::optional<Claim> held = parse_claim(*text);
    if (held && held->expires > SystemClock::now()) return Claimed{};
    // Expired (or unreadable). The takeover of this very claim is itself claimed, by a marker
    // named after its content: of all the workers that saw it expire, the one that creates the
    // marker replaces it; the others leave it, whatever has happened to it since.
    const fs::path marker = path.string() + ".over-" + content_hash(*text).substr(0, 16);
    Result<bool> won = platform::create_whole_file(marker, mine.worker + "\n", false);
    if (!won) return Failure{"Could not write " + marker.string() + ": " + won.error()};
    if (!won.value()) return Claimed{};
    if (Status s = platform::replace_file(path, claim_text(mine)); !s)
      return Failure{"Could not write " + path.string() + ": " + s.error()};
    return Claimed{Claimed::Kind::took_over, held};
  }
  return Claimed{};
}

bool renew_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(out, unit);
  const std::optional<Claim> held = read_claim_at(path);
  // A lease that ran out is another worker's to take: it is never renewed after that.
  if (!held || held->worker != mine.worker || held->expires <= SystemClock::now()) return false;
  return platform::replace_file(path, claim_text(mine)).ok();
}

void release_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(out, unit);
  const std::optional<Claim> held = read_claim_at(path);
  if (!held || held->worker != mine.worker) return;
  std::error_code ec;
  fs::remove(path, ec);
  // The markers of the takeovers of its earlier claims go with it.
  const std::string markers = path.filename().string() + ".over-";
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec))
    if (entry.path().filename().string().starts_with(markers)) gone.push_back(entry.path());
  for (const fs::path& marker : gone) fs::remove(marker, ec);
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
