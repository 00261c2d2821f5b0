#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "project/project.h"

// A run's state in its output folder: `.tarnwick/state.json` for the run as a whole and one file
// per unit in `.tarnwick/units/`, each replaced atomically (a temporary file in the same folder,
// flushed, renamed over the old one, the folder flushed), so a run killed at any moment leaves
// every file either as it was or as it became. Everything in the output folder is read and
// written beneath it (platform::read_beneath and the rest): a link, FIFO, socket or device there,
// or a file over its limit, is refused with the line that names it.
namespace tarnwick::project {

inline constexpr const char* STATE_DIR = ".tarnwick";

// What Tarnwick keeps in an output folder: the state, the crate and the report.
inline constexpr const char* OUTPUT_ENTRIES[] = {STATE_DIR,    "src",       "Cargo.toml",
                                                 "Cargo.lock", "REPORT.md", "report.json"};

// The most of the state or of a unit's record that is read (a record keeps every draft).
inline constexpr std::uintmax_t MAX_RECORD_BYTES = 64u << 20;

// One draft of a unit and what `cargo check` said of it.
struct Round {
  std::string draft;
  std::string errors;  // capped as a fix request carries them; empty when it passed
  bool passed = false;
};

// An API whose verdict a unit holds, from the project's API check: the units it spans (sorted)
// and a digest of their C and Rust as it was checked, which tells a resumed run whether to
// check it again.
struct ApiMark {
  ApiVerdict api;
  std::vector<std::string> units;
  std::string rust_hash;
};

struct UnitRecord {
  std::string name;
  std::string file;
  std::string c_hash;           // of its C
  std::string c;  // its C as sent (its functions' definitions); empty for a whole file
  std::string signatures_hash;  // of the Rust types and signatures it uses
  UnitStatus status = UnitStatus::pending;
  std::string reason;
  std::string behaviour;  // the behaviour line; empty when no check ran
  std::vector<Round> rounds;
  std::map<std::string, std::string> items;  // by function id: the Rust item kept in the crate
  std::uint64_t tokens_in = 0, tokens_out = 0;
  std::chrono::milliseconds took{0};
  std::vector<ApiMark> apis;  // the APIs whose verdicts it holds; none in older state files
};

// Where the crate's skeleton stands: not yet fixed, compiling, or compiling once the modules
// that could not be fixed were left out.
enum class SkeletonStatus { pending, compiles, compiles_without_some_modules };

// "pending", "compiles", "compiles without some modules", as the state and the report say it.
const char* skeleton_status_name(SkeletonStatus status);

struct RunState {
  std::string source;  // the source as given, absolute
  std::string run_id;
  SkeletonStatus skeleton_status = SkeletonStatus::pending;
  std::string skeleton_hash;                            // of the crate's stubs, before any fix
  std::map<std::string, std::string> module_fixes;      // module name: its fixed items
  std::map<std::string, std::string> broken_modules;    // module name: its last errors
  std::uint64_t tokens_in = 0, tokens_out = 0;          // the skeleton's fix requests
  // How the run asks the model, for workers that carry on a planned run: the mode and the
  // model's name.
  Mode mode = Mode::local;
  std::string model;
  std::vector<std::string> units;  // the units' names in unit order, once planned
  std::vector<std::string> left_out;  // the files and function ids the user left out
  // What the run was reckoned to send when it began (only its totals; `sent` empty), which the
  // report puts beside the spend whatever a resumed run has left to send. Unset until then.
  std::optional<Estimate> first_estimate;
};

// A hash of `text` for telling whether it changed (not for security): 32 hex digits.
std::string content_hash(std::string_view text);

// A new run id: the time and randomness, in hex.
std::string new_run_id();

// The file name of a unit's record: its name made safe, with a hash that keeps it unique.
std::string unit_file_name(const std::string& unit_name);

// Fails, with the line naming it, when one of the OUTPUT_ENTRIES of `out`, or anything in them,
// is neither a folder nor a regular file. Nothing is opened but folders.
Status check_output_folder(const std::filesystem::path& out);

// What the output folder holds: no state, the state, a state that cannot be read, or one that is
// no plain file beneath the folder (`error` is the line that says so).
struct StateRead {
  enum class Kind { none, read, damaged, refused } kind = Kind::none;
  RunState state;
  std::string error;
};
StateRead read_state(const std::filesystem::path& out);
Status write_state(const std::filesystem::path& out, const RunState& state);

// The unit records in the output folder, by unit name, without their drafts (see drop_drafts):
// read_unit gives one whole. A record that does not parse is left out: its unit starts over.
// Fails when the folder of records or a record cannot be read, or holds anything but regular
// files.
Result<std::map<std::string, UnitRecord>> read_units(const std::filesystem::path& out);
Status write_unit(const std::filesystem::path& out, const UnitRecord& record);

// The record of the unit named `unit_name`: none when there is none that parses; fails as
// read_units does.
Result<std::optional<UnitRecord>> read_unit(const std::filesystem::path& out,
                                            const std::string& unit_name);

// UnitStatus from its name; pending for an unknown one.
UnitStatus status_from_name(std::string_view name);

// How much of one draft a unit's record keeps: a model's answer is far smaller, so only a reply
// that ignored its token limit is cut.
inline constexpr std::size_t RECORD_DRAFT_BYTES = 256 << 10;

// `draft` as a record keeps it: whole up to RECORD_DRAFT_BYTES, else its start and a line that
// says how much was cut.
std::string kept_draft(std::string_view draft);

// The record as a run holds it once it is written: its rounds' drafts and errors are dropped,
// but the last round's errors, which its report line tells of.
void drop_drafts(UnitRecord& record);

}  // namespace tarnwick::project
