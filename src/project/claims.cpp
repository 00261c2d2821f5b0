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

// Beneath the output folder.
const fs::path CLAIMS_DIR = fs::path(STATE_DIR) / "claims";

// A claim holds a worker id, a host name, a pid and a time.
constexpr std::uintmax_t MAX_CLAIM_BYTES = 64u << 10;

fs::path claim_path(const std::string& unit) {
  std::string name = unit_file_name(unit);
  name.replace(name.size() - 5, 5, ".claim");
  return CLAIMS_DIR / name;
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

// The text of the claim at `path` beneath `out`; none when there is none.
Result<std::optional<std::string>> claim_text_at(const fs::path& out, const fs::path& path) {
  const platform::BeneathRead file = platform::read_beneath(out, path, MAX_CLAIM_BYTES);
  if (file.kind == platform::BeneathRead::Kind::missing) return std::optional<std::string>();
  if (file.kind != platform::BeneathRead::Kind::read) return Failure{file.error};
  return std::optional<std::string>(file.content);
}

Result<std::optional<Claim>> read_claim_at(const fs::path& out, const fs::path& path) {
  Result<std::optional<std::string>> text = claim_text_at(out, path);
  if (!text) return Failure{text.error()};
  if (!text.value()) return std::optional<Claim>();
  return parse_claim(*text.value());
}

}  // namespace

std::string new_worker_id() {
  std::random_device random;
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return platform::host_name() + "-" + std::to_string(::getpid()) + "-" + tail;
}

Result<Claimed> claim_unit(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(unit);
  // A live claim is seen without writing anything: most claims tried are held.
  const Result<std::optional<Claim>> held = read_claim_at(out, path);
  if (!held) return Failure{held.error()};
  if (held.value() && held.value()->expires > SystemClock::now()) return Claimed{};
  // A few rounds: a claim may be released between our create and our look. Claims are not
  // flushed to disk: one lost in a power cut is only a unit claimed again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<bool> created = platform::create_whole_beneath(out, path, claim_text(mine), false);
    if (!created) return Failure{created.error()};
    if (created.value()) return Claimed{Claimed::Kind::taken, std::nullopt};
    const Result<std::optional<std::string>> text = claim_text_at(out, path);
    if (!text) return Failure{text.error()};
    if (!text.value()) continue;
    const std::optional<Claim> held = parse_claim(*text.value());
    if (held && held->expires > SystemClock::now()) return Claimed{};
    // Expired (or unreadable). The takeover of this very claim is itself claimed, by a marker
    // named after its content: of all the workers that saw it expire, the one that creates the
    // marker replaces it; the others leave it, whatever has happened to it since.
    const fs::path marker = path.string() + ".over-" + content_hash(*text.value()).substr(0, 16);
    Result<bool> won = platform::create_whole_beneath(out, marker, mine.worker + "\n", false);
    if (!won) return Failure{won.error()};
    if (!won.value()) return Claimed{};
    if (Status s = platform::replace_beneath(out, path, claim_text(mine)); !s)
      return Failure{s.error()};
    return Claimed{Claimed::Kind::took_over, held};
  }
  return Claimed{};
}

bool renew_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(unit);
  const Result<std::optional<Claim>> held = read_claim_at(out, path);
  // A lease that ran out is another worker's to take: it is never renewed after that.
  if (!held || !held.value() || held.value()->worker != mine.worker ||
      held.value()->expires <= SystemClock::now())
    return false;
  return platform::replace_beneath(out, path, claim_text(mine)).ok();
}

Status release_claim(const fs::path& out, const std::string& unit, const Claim& mine) {
  const fs::path path = claim_path(unit);
  const Result<std::optional<Claim>> held = read_claim_at(out, path);
  if (!held) return Failure{held.error()};
  if (!held.value() || held.value()->worker != mine.worker) return ok_status();
  if (Status s = platform::remove_beneath(out, path); !s) return s;
  // The markers of the takeovers of its earlier claims go with it.
  const Result<std::vector<std::string>> names = platform::list_beneath(out, CLAIMS_DIR);
  if (!names) return Failure{names.error()};
  const std::string markers = path.filename().string() + ".over-";
  for (const std::string& name : names.value())
    if (name.starts_with(markers))
      if (Status s = platform::remove_beneath(out, CLAIMS_DIR / name); !s) return s;
  return ok_status();
}

Result<std::optional<Claim>> read_claim(const fs::path& out, const std::string& unit) {
  return read_claim_at(out, claim_path(unit));
}

Result<std::vector<Claim>> read_claims(const fs::path& out) {
  const Result<std::vector<std::string>> names = platform::list_beneath(out, CLAIMS_DIR);
  if (!names) return Failure{names.error()};
  std::vector<Claim> claims;
  for (const std::string& name : names.value()) {
    if (fs::path(name).extension() != ".claim") continue;
    const Result<std::optional<Claim>> c = read_claim_at(out, CLAIMS_DIR / name);
    if (!c) return Failure{c.error()};
    if (c.value()) claims.push_back(*c.value());
  }
  return claims;
}

Status clear_claims(const fs::path& out) {
  const Result<std::vector<std::string>> names = platform::list_beneath(out, CLAIMS_DIR);
  if (!names) return Failure{names.error()};
  for (const std::string& name : names.value())
    if (Status s = platform::remove_beneath(out, CLAIMS_DIR / name); !s) return s;
  return ok_status();
}

LeaseKeeper::LeaseKeeper(const fs::path& out, const std::string& unit, const Claim& claim,
                         std::chrono::seconds lease)
    : out_(out), unit_(unit), claim_(claim), lease_(lease), thread_([this] { keep(); }) {}

LeaseKeeper::~LeaseKeeper() {
  done_.request();
  thread_.join();
}

void LeaseKeeper::keep() {
  const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(lease_) / 3;
  while (platform::wait_unless_stopped(&done_, every)) {
    claim_.expires = SystemClock::now() + lease_;
    // A claim taken over after our lease ran out is no longer renewed; the unit's record,
    // written whole, is the same work whoever writes it last.
    if (!renew_claim(out_, unit_, claim_)) return;
  }
}

}  // namespace tarnwick::project
