/*
 * Saves a run's progress as JSON beneath the output folder and reads it back: one file for the
 * run, one record per unit. Fields read with at() are required, and without one the state is
 * damaged or the unit starts over; those read through get_or or text_map fall back to a default,
 * so files written without them still load. Status names are part of the stored format, and
 * readers match them through the functions that write them. A unit's file name is derived from its
 * name and checked again on reading.
 */
#include "project/state.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

#include "platform/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// read_state finds a stored status by going through this list, so a status left out of it would be
// read back as pending.
constexpr SkeletonStatus ALL_SKELETON_STATUSES[] = {SkeletonStatus::pending,
                                                    SkeletonStatus::compiles,
                                                    SkeletonStatus::compiles_without_some_modules};

// Beneath the output folder.
const fs::path UNITS_DIR = fs::path(STATE_DIR) / "units";
const fs::path STATE_FILE = fs::path(STATE_DIR) / "state.json";

// Padded to 16 digits, plus the terminating null in the buffer: 255 gives "00000000000000ff". The
// fixed width keeps joined values the same length.
std::string hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// FNV-1a: each byte is mixed in, then multiplied by the 64-bit prime, wrapping modulo 2^64.
// Reading bytes as unsigned char keeps those above 127 from being sign-extended. Empty text gives
// the seed back.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A missing field and one of the wrong type both give the fallback, so a bad optional field
// doesn't cost the whole file.
template <class T>
T get_or(const json& j, const char* name, T fallback) {
  const auto it = j.find(name);
  if (it == j.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

// Anything but an object gives an empty map, and entries whose value is not a string are dropped
// one by one.
std::map<std::string, std::string> text_map(const json& j, const char* name) {
  std::map<std::string, std::string> m;
  const auto it = j.find(name);
  if (it == j.end() || !it->is_object()) return m;
  for (const auto& [k, v] : it->items())
    if (v.is_string()) m[k] = v.get<std::string>();
  return m;
}

}  // namespace

// These words are stored in the unit records: change one, and records already written with it read
// back as pending. The return after the switch covers a value outside the enum.
const char* status_name(UnitStatus status) {
  switch (status) {
    case UnitStatus::pending: return "pending";
    case UnitStatus::working: return "working";
    case UnitStatus::translated: return "translated";
    case UnitStatus::failed: return "failed";
    case UnitStatus::stub:
      return "stub";
    case UnitStatus::agrees: return "agrees";
    case UnitStatus::differs: return "differs";
    case UnitStatus::not_checked: return "not checked";
  }
  return "pending";
}

// Searches with status_name itself, so the two directions can't drift apart.
UnitStatus status_from_name(std::string_view name) {
  for (UnitStatus s : ALL_STATUSES)
    if (name == status_name(s)) return s;
  return UnitStatus::pending;
}

const char* skeleton_status_name(SkeletonStatus status) {
  switch (status) {
    case SkeletonStatus::pending:
      return "pending";
    case SkeletonStatus::compiles:
      return "compiles";
    case SkeletonStatus::compiles_without_some_modules:
      return "compiles without some modules";
  }
  return "pending";
}

// Two passes from different seeds, the second being the first with its halves swapped, give 2 x 16
// digits. Record file names are built from this hash, so changing it would leave existing records
// unfound.
std::string content_hash(std::string_view text) {
  return hex64(fnv1a(text, 0xcbf29ce484222325ULL)) + hex64(fnv1a(text, 0x84222325cbf29ce4ULL));
}

// 16 digits of microseconds since the epoch, then 16 random ones. random_device yields 32 bits a
// call, so two draws fill the 64.
std::string new_run_id() {
  std::random_device random;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return hex64(static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(now).count())) +
         hex64((static_cast<std::uint64_t>(random()) << 32) ^ random());
}

// At most 60 + 1 + 12 + 5 = 78 characters. The hash covers the full name, so "a/b" and "a_b",
// which both turn into "a_b", still get different files. A dot becomes "_", so the result never
// starts with one, and read_units, which skips such names, will find it.
std::string unit_file_name(const std::string& unit_name) {
  std::string safe;
  for (char c : unit_name) {
    if (safe.size() == 60) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    safe += plain ? c : '_';
  }
  return safe + "-" + content_hash(unit_name).substr(0, 12) + ".json";
}

Status check_output_folder(const fs::path& out) {
  // Stops at the first entry refused, so the caller gets one line even when several are wrong.
  for (const char* entry : OUTPUT_ENTRIES)
    if (Status s = platform::check_beneath(out, entry); !s) return s;
  return ok_status();
}

StateRead read_state(const fs::path& out) {
  using Read = platform::BeneathRead::Kind;
  StateRead r;
  const platform::BeneathRead file = platform::read_beneath(out, STATE_FILE, MAX_RECORD_BYTES);
  // No file is no error: the kind stays none, as for a folder without a run.
  if (file.kind == Read::missing) return r;
  if (file.kind != Read::read) {
    r.kind = file.kind == Read::refused ? StateRead::Kind::refused : StateRead::Kind::damaged;
    r.error = file.error;
    return r;
  }
  try {
    const json j = json::parse(file.content);
    r.state.source = j.at("source").get<std::string>();
    r.state.run_id = j.at("run_id").get<std::string>();
    // An unknown name matches nothing in the loop and leaves the default, pending.
    const std::string skeleton = get_or<std::string>(j, "skeleton_status", "pending");
    for (SkeletonStatus k : ALL_SKELETON_STATUSES)
      if (skeleton == skeleton_status_name(k)) r.state.skeleton_status = k;
    r.state.skeleton_hash = get_or<std::string>(j, "skeleton_hash", "");
    r.state.module_fixes = text_map(j, "module_fixes");
    r.state.broken_modules = text_map(j, "broken_modules");
    r.state.tokens_in = get_or<std::uint64_t>(j, "tokens_in", 0);
    r.state.tokens_out = get_or<std::uint64_t>(j, "tokens_out", 0);
    r.state.mode = mode_named(get_or<std::string>(j, "mode", "local"));
    r.state.model = get_or<std::string>(j, "model", "");
    r.state.units = get_or<std::vector<std::string>>(j, "units", {});
    r.state.left_out = get_or<std::vector<std::string>>(j, "left_out", {});
    // Without this object first_estimate stays unset, which differs from an estimate of zeros. Its
    // "units" is a count, unlike the list of names under the same key one level up.
    if (j.contains("estimate") && j["estimate"].is_object()) {
      const json& e = j["estimate"];
      Estimate first;
      first.to_send = get_or<int>(e, "units", 0);
      first.left_out = get_or<int>(e, "left_out", 0);
      first.tokens_in = get_or<std::uint64_t>(e, "tokens_in", 0);
      first.tokens_out = get_or<std::uint64_t>(e, "tokens_out", 0);
      first.cost = get_or<double>(e, "cost", 0);
      first.time = std::chrono::seconds(get_or<long long>(e, "seconds", 0));
      r.state.first_estimate = first;
    }
    // Set last, once all fields are in. After a damaged read the state may be partly filled, so
    // check the kind before using it.
    r.kind = StateRead::Kind::read;
  } catch (const json::exception& e) {
    r.kind = StateRead::Kind::damaged;
    r.error = e.what();
  }
  return r;
}

// The keys must match those in read_state; since optional fields fall back silently, a misspelt
// one would lose its value without an error.
Status write_state(const fs::path& out, const RunState& s) {
  json j = {{"source", s.source},
            {"run_id", s.run_id},
            {"skeleton_status", skeleton_status_name(s.skeleton_status)},
            {"skeleton_hash", s.skeleton_hash},
            {"module_fixes", s.module_fixes},
            {"broken_modules", s.broken_modules},
            {"tokens_in", s.tokens_in},
            {"tokens_out", s.tokens_out},
            {"mode", mode_name(s.mode)},
            {"model", s.model},
            {"units", s.units},
            {"left_out", s.left_out}};
  if (const std::optional<Estimate>& e = s.first_estimate)
    j["estimate"] = {{"units", e->to_send},       {"left_out", e->left_out},
                     {"tokens_in", e->tokens_in}, {"tokens_out", e->tokens_out},
                     {"cost", e->cost},           {"seconds", e->time.count()}};
  // Indents by one space and replaces invalid UTF-8 instead of throwing, so a path or error text
  // with stray bytes can't stop the state from being saved.
  return platform::replace_beneath(out, STATE_FILE,
                                   j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

namespace {

// Name, both hashes and status are required, as a record without them can't be matched to its
// unit; any JSON error gives none.
std::optional<UnitRecord> parse_unit(const std::string& text) {
  try {
    const json j = json::parse(text);
    UnitRecord u;
    u.name = j.at("name").get<std::string>();
    u.file = get_or<std::string>(j, "file", "");
    u.c_hash = j.at("c_hash").get<std::string>();
    u.signatures_hash = j.at("signatures_hash").get<std::string>();
    // The field must be there as a string, but an unknown word counts as pending rather than as
    // damage.
    u.status = status_from_name(j.at("status").get<std::string>());
    u.reason = get_or<std::string>(j, "reason", "");
    u.behaviour = get_or<std::string>(j, "behaviour", "");
    u.c = get_or<std::string>(j, "c", "");
    for (const json& round : j.value("rounds", json::array()))
      u.rounds.push_back({get_or<std::string>(round, "draft", ""),
                          get_or<std::string>(round, "errors", ""),
                          get_or<bool>(round, "passed", false)});
    u.items = text_map(j, "items");
    u.tokens_in = get_or<std::uint64_t>(j, "tokens_in", 0);
    u.tokens_out = get_or<std::uint64_t>(j, "tokens_out", 0);
    u.took = std::chrono::milliseconds(get_or<std::int64_t>(j, "took_ms", 0));
    // Stricter than the rounds above: each field of an API mark is required, and one faulty mark
    // discards the whole record.
    for (const json& a : j.value("apis", json::array())) {
      ApiMark m;
      m.api.name = a.at("name").get<std::string>();
      m.api.ids = a.at("ids").get<std::vector<std::string>>();
      m.api.files = a.at("files").get<std::vector<std::string>>();
      m.api.verdict = {status_from_name(a.at("status").get<std::string>()),
                       a.at("line").get<std::string>()};
      m.units = a.at("units").get<std::vector<std::string>>();
      m.rust_hash = a.at("rust_hash").get<std::string>();
      u.apis.push_back(std::move(m));
    }
    return u;
  } catch (const json::exception&) {
    return std::nullopt;  // started over
  }
}

// The record in the file `name` of the records' folder: none when there is none that parses
// there under its own name.
Result<std::optional<UnitRecord>> read_record(const fs::path& out, const std::string& name) {
  const platform::BeneathRead file =
      platform::read_beneath(out, UNITS_DIR / name, MAX_RECORD_BYTES);
  // A missing file is a success without a record, whereas one that can't be read is a failure;
  // text that doesn't parse counts as no record.
  if (file.kind == platform::BeneathRead::Kind::missing) return std::optional<UnitRecord>();
  if (file.kind != platform::BeneathRead::Kind::read) return Failure{file.error};
  std::optional<UnitRecord> u = parse_unit(file.content);
  // A record copied to another file name is ignored, so two files can't both supply the same unit.
  if (u && unit_file_name(u->name) != name) u.reset();
  return u;
}

}  // namespace

Result<std::map<std::string, UnitRecord>> read_units(const fs::path& out) {
  Result<std::vector<std::string>> names = platform::list_beneath(out, UNITS_DIR);
  if (!names) return Failure{names.error()};
  std::map<std::string, UnitRecord> units;
  for (const std::string& name : names.value()) {
    // Other names are passed over before anything is opened, so they can't make the read fail.
    if (!name.ends_with(".json") || name.starts_with(".")) continue;
    Result<std::optional<UnitRecord>> u = read_record(out, name);
    if (!u) return Failure{u.error()};
    if (!u.value()) continue;  // removed since, or damaged
    // Dropped as each record is read, so the drafts of all units are never in memory together.
    drop_drafts(*u.value());
    units[u.value()->name] = std::move(*u.value());
  }
  return units;
}

Result<std::optional<UnitRecord>> read_unit(const fs::path& out, const std::string& unit_name) {
  Result<std::optional<UnitRecord>> u = read_record(out, unit_file_name(unit_name));
  // The file name holds only 12 hex digits of the hash and a simplified name, so the full name is
  // compared to rule out a different unit that shares it.
  if (u && u.value() && u.value()->name != unit_name) u.value().reset();
  return u;
}

// Replaces the whole file with what the record holds now. One that went through drop_drafts, as
// those from read_units have, would overwrite the stored drafts with empty ones; take it from
// read_unit to keep them.
Status write_unit(const fs::path& out, const UnitRecord& u) {
  json rounds = json::array();
  for (const Round& r : u.rounds)
    rounds.push_back({{"draft", r.draft}, {"errors", r.errors}, {"passed", r.passed}});
  json apis = json::array();
  for (const ApiMark& m : u.apis)
    apis.push_back({{"name", m.api.name},
                    {"ids", m.api.ids},
                    {"files", m.api.files},
                    {"status", status_name(m.api.verdict.status)},
                    {"line", m.api.verdict.line},
                    {"units", m.units},
                    {"rust_hash", m.rust_hash}});
  // parse_unit reads these same keys; the enum goes out by name and the duration as a count of
  // milliseconds.
  const json j = {{"name", u.name},
                  {"file", u.file},
                  {"c_hash", u.c_hash},
                  {"signatures_hash", u.signatures_hash},
                  {"status", status_name(u.status)},
                  {"reason", u.reason},
                  {"behaviour", u.behaviour},
                  {"c", u.c},
                  {"rounds", rounds},
                  {"items", u.items},
                  {"tokens_in", u.tokens_in},
                  {"tokens_out", u.tokens_out},
                  {"took_ms", u.took.count()},
                  {"apis", apis}};
  return platform::replace_beneath(out, UNITS_DIR / unit_file_name(u.name),
                                   j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

std::string kept_draft(std::string_view draft) {
  if (draft.size() <= RECORD_DRAFT_BYTES) return std::string(draft);
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character is
  // split. If a three-byte character starts at 262143, the byte at 262144 is a continuation, and
  // the cut moves to 262143, leaving the whole character out.
  size_t cut = RECORD_DRAFT_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(draft[cut]) & 0xC0) == 0x80) --cut;
  // The count is in bytes, from the adjusted cut. The note can take the result past
  // RECORD_DRAFT_BYTES, so a second pass would cut again.
  return std::string(draft.substr(0, cut)) + "\n// [\u2026 " +
         std::to_string(draft.size() - cut) + " more bytes of this draft were not kept \u2026]\n";
}

void drop_drafts(UnitRecord& record) {
  for (size_t k = 0; k < record.rounds.size(); ++k) {
    record.rounds[k].draft = std::string();
    // Of three rounds, the first two lose their errors and the third keeps them. The number of
    // rounds and their passed flags stay as they were.
    if (k + 1 < record.rounds.size()) record.rounds[k].errors = std::string();
  }
}

}  // namespace tarnwick::project
