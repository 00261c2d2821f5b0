// Each reader and writer of the output folder on its own, past the check every command makes
// first: an entry made a symbolic link to something outside, or a FIFO, is refused with the line
// that names it, and nothing outside changes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "project/claims.h"
#include "project/report.h"
#include "project/slurm.h"
#include "project/state.h"
#include "support/files.h"
#include "translate/test_support.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* UNIT = "parse_line";

// Swaps the last five characters of the unit's file name for `.claim`, so that name must end in a
// five-character extension. With a shorter name the position would wrap round and `replace` would
// throw.
std::string claim_name() {
  std::string name = unit_file_name(UNIT);
  return name.replace(name.size() - 5, 5, ".claim");
}

// Reduces an outcome to one comparable line: empty on success, the error otherwise. This lets
// calls with different return types share one signature.
std::string line_of(const Status& s) {
  return s ? "" : s.error();
}
template <class T>
std::string line_of(const Result<T>& r) {
  return r ? "" : r.error();
}

using Calls = std::map<std::string, std::function<std::string(const fs::path& out)>>;

// Maps the names used in the rows to closures that need just the output folder. `mine` and
// `record` are captured by value because the closures outlive this function's locals.
Calls calls() {
  const Claim mine{"me", "here", 1, SystemClock::now() + 60s};
  UnitRecord record;
  record.name = UNIT;
  return {
      {"read_state", [](const fs::path& out) { return read_state(out).error; }},
      {"write_state", [](const fs::path& out) { return line_of(write_state(out, RunState{})); }},
      {"read_units", [](const fs::path& out) { return line_of(read_units(out)); }},
      {"read_unit", [](const fs::path& out) { return line_of(read_unit(out, UNIT)); }},
      {"write_unit", [record](const fs::path& out) { return line_of(write_unit(out, record)); }},
      {"claim_unit", [mine](const fs::path& out) { return line_of(claim_unit(out, UNIT, mine)); }},
      {"release_claim",
       [mine](const fs::path& out) { return line_of(release_claim(out, UNIT, mine)); }},
      {"read_claims", [](const fs::path& out) { return line_of(read_claims(out)); }},
      {"write_report", [](const fs::path& out) { return line_of(write_report(out, {})); }},
      {"submit_to_slurm",
       [](const fs::path& out) {
         // sbatch is never reached: jobs.json is read before it.
         testing::ScopedEnv env;
         // Should the call get past the check after all, this PATH holds no sbatch to run.
         env.set("PATH", (out / "no-such-folder").string());
         SlurmScripts scripts;
         scripts.out = out;
         scripts.folder = out / STATE_DIR / "slurm";
         return line_of(submit_to_slurm(scripts));
       }},
      {"check_output_folder",
       [](const fs::path& out) { return line_of(check_output_folder(out)); }},
  };
}

TEST(OutputFolder, EachReaderAndWriterRefusesAnEntryThatIsNoPlainFileOrFolder) {
  // `folder` decides whether the link points at the outside folder or at the file in it. Seven
  // rows with two kinds each give 14 rounds.
  const struct {
    std::string entry;
    bool folder;
    std::vector<std::string> calls;  // and check_output_folder
  } rows[] = {
      {".tarnwick/state.json", false, {"read_state", "write_state"}},
      {".tarnwick/units", true, {"read_units", "read_unit", "write_unit"}},
      {".tarnwick/units/" + unit_file_name(UNIT), false, {"read_units", "read_unit", "write_unit"}},
      {".tarnwick/claims", true, {"claim_unit", "release_claim", "read_claims"}},
      {".tarnwick/claims/" + claim_name(), false, {"claim_unit", "release_claim", "read_claims"}},
      {".tarnwick/slurm/jobs.json", false, {"submit_to_slurm"}},
      {"REPORT.md", false, {"write_report"}},
  };
  const Calls all = calls();
  for (const auto& row : rows) {
    for (const char* kind : {"a symbolic link", "a FIFO"}) {
      testing::TempDir tmp;
      const fs::path out = tmp / "out", outside = tmp / "outside";
      fs::create_directories(out / STATE_DIR / "units");
      fs::create_directories(out / STATE_DIR / "claims");
      fs::create_directories(outside);
      testing::write_file(outside / "kept.json", "{}");
      const fs::path at = out / row.entry;
      // `units` and `claims` were just made as folders, and neither mkfifo nor create_symlink
      // replaces an existing entry. Removing an absent one, such as REPORT.md, does nothing.
      fs::remove(at);
      // Needed for jobs.json, whose `slurm` folder is not made above.
      fs::create_directories(at.parent_path());
      if (kind == std::string("a FIFO"))
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      else
        fs::create_symlink(row.folder ? outside : outside / "kept.json", at);
      // The line names the replaced entry, even for a call that wants something beneath it: with
      // `units` a link, read_unit must report the folder and not the unit's file.
      const std::string line = at.string() + " is " + kind +
                               "; Tarnwick reads and writes only plain files and folders in " +
                               out.string() + ".";
      std::vector<std::string> names = row.calls;
      names.push_back("check_output_folder");
      for (const std::string& name : names) {
        SCOPED_TRACE(row.entry + ", " + kind + ", " + name);
        // A call that opened a FIFO in blocking mode before checking it would hang here, as no
        // other process has the other end open.
        EXPECT_EQ(all.at(name)(out), line);
      }
      // Looked at after all calls of the round, so a write or removal that went through the link
      // by any of them shows.
      EXPECT_EQ(testing::names_in(outside), std::vector<std::string>{"kept.json"});
      EXPECT_EQ(testing::read_file(outside / "kept.json"), "{}");
    }
  }
}

}  // namespace
}  // namespace tarnwick::project
