#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "project/run_context.h"
#include "project/state.h"

// Opening a project's run (run.cpp), and the pieces of a run that work on text alone
// (run_text.cpp).
namespace tarnwick::project {

// An item of an answer other than the functions asked for: a helper function, a constant, a
// type, a `use` line, an impl block, ... as written, and the names it defines (a `use` line's
// are the names it brings in; an impl block defines none).
struct AnswerItem {
  std::string text;
  std::string tokens;  // its tokens, one space between: the item whatever its layout
  std::vector<std::string> names;
  bool is_use = false;
};

// An answer read as Rust items: the top-level functions named in `names`, by the name as asked,
// and every other whole item, in order. Each item is whole: from the end of the item before it
// (so its attributes and comments come with it) to its closing brace or `;`. A name that is not
// there, or only as a declaration without a body, is missing from the answer; a second
// definition of a wanted name is among the others. What starts no item (stray text, a body that
// never closes) is left out.
struct Answer {
  std::map<std::string, std::string> functions;
  std::vector<AnswerItem> others;
};
Answer split_items(std::string_view rust, const std::set<std::string>& names);

// The top-level items of `rust` by each name they define (as split_items gives the names), each
// as its tokens, one space between; the first item of a name.
std::map<std::string, std::string> defined_items(std::string_view rust);

// `text` without the top-level items that repeat, token for token, an item before them: the
// same helper or `use` line kept by two units of one module is written once.
std::string without_repeated_items(std::string_view text);

// The diagnostics in cargo's output that are errors, each whole, in order; warnings and the
// closing "could not compile" lines left out.
std::vector<std::string> error_blocks(std::string_view output);

// The errors of `output` by the module file they point at ("src/util.rs" gives "util"); errors
// without a module's file are under "".
std::map<std::string, std::string> errors_by_module(std::string_view output);

// `lib_rs` without the declarations of `modules` (`mod x;` or `pub mod x;`).
std::string without_modules(std::string_view lib_rs, const std::set<std::string>& modules);

// Which part of a run a call does: all of it on this machine, or one of the steps of a run
// shared by many workers (plan it, work on a shard of its units, merge their results).
enum class Step { local, plan, work, merge };

// An opened run: its plan, and how many of its units an earlier run finished. `stopped`: the
// run was stopped while its skeleton was being fixed, so the plan holds the units but no more.
struct Opened {
  RunPlan plan;
  int done_before = 0;
  bool stopped = false;
};

// Opens the run, stage by stage: checks the output folder and the source, lays out the
// inventory, the skeleton and the units, reconciles the state (which a local run or a plan
// starts or resumes, and a worker or the merge carry on unchanged), fixes the skeleton when it
// has not been, loads the units finished before into `run.progress`, and writes the first
// crate; then tells the plan (RunEvent::Kind::planned). A local run and a plan write the state
// and the crate as it stands; a worker or the merge write nothing here. Fails with one line for
// the user, before anything is written when the input is bad.
Result<Opened> open_run(Run& run, Step step);

// Opens a run of `options` for `step` (open_run) and answers what `then` answers with its plan;
// when it did not open, its failure, or a stopped summary when it was stopped while its
// skeleton was being fixed.
Result<RunSummary> with_opened_run(
    const RunOptions& options, const std::function<void(const RunEvent&)>& on_event, Step step,
    const std::function<Result<RunSummary>(const RunPlan& plan, Run& run)>& then);

// The output folder's planned run, for a worker or the merge: what it planned from, or why it
// cannot be carried on.
Result<RunState> planned_state(const std::filesystem::path& out);

}  // namespace tarnwick::project
