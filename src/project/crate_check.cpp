#include "project/crate_check.h"

#include "behaviour/check.h"
#include "project/api_check.h"
#include "project/pointer_roles.h"
#include "project/report.h"
#include "project/run.h"
#include "translate/prompts.h"

namespace tarnwick::project {
namespace {

using translate::CheckSite;
using Checked = translate::Verdict;

// `cargo check` of the whole crate. A unit compiles with the units it reaches, but not always
// with everything else beside it: when the whole crate fails, the first unit in unit order whose
// results make it fail (found by halving the units kept) goes back to its stub, failed with the
// errors, and its record is saved; until the crate compiles, or what fails is no unit's.
Result<Checked> check_whole_crate(const RunPlan& plan, Run& run, CheckSite& site) {
  const auto crate_up_to = [&](size_t limit) { return run.progress.output_crate(plan, limit); };
  Result<Checked> whole = check_crate(site, crate_up_to(SIZE_MAX));
  if (!whole || whole.value().passed || run.halted()) return whole;
  Result<Checked> bare = check_crate(site, crate_up_to(0));
  if (!bare || !bare.value().passed) return whole;
  size_t good = 0;  // the units before this one compile together
  while (whole && !whole.value().passed && !run.halted()) {
    size_t bad = plan.units.size();  // the units before this one do not
    std::string errors = whole.value().errors;
    while (bad - good > 1) {
      const size_t mid = good + (bad - good) / 2;
      Result<Checked> c = check_crate(site, crate_up_to(mid));
      if (!c) return c;
      if (c.value().passed) {
        good = mid;
      } else {
        bad = mid;
        errors = c.value().errors;
      }
    }
    const std::optional<UnitRecord> r = run.progress.back_to_stub(
        bad - 1,
        "It compiled with the units it calls, but the whole crate does not compile with it, so "
        "its stub is back. The errors:\n" +
            errors);
    if (!r) break;  // nothing of the unit's own is in the crate to take out
    if (!save(plan, run, *r)) return Failure{run.progress.write_error()};
    tell_unit(run, *r, static_cast<int>(r->rounds.size()));
    good = bad;  // with that unit a stub, the units up to it are those that compiled
    whole = check_crate(site, crate_up_to(SIZE_MAX));
  }
  return whole;
}

}  // namespace

Result<Checked> check_crate(CheckSite& site, const std::map<std::string, std::string>& files) {
  Result<translate::CheckResult> r = translate::check_files(site, files);
  if (!r) return r.failure();
  std::string errors;
  for (const std::string& block : error_blocks(r.value().errors)) errors += block;
  if (!r.value().passed && errors.empty()) errors = r.value().errors;
  return Checked{r.value().passed, translate::cap_errors(errors)};
}

Result<RunSummary> finish(const RunPlan& plan, Run& run) {
  ReportInput report;
  report.source = plan.state.source;
  report.mode = plan.mode;
  report.model = plan.model;
  report.price = plan.price;
  report.state = plan.state;
  report.stopped = run.halted();
  report.layout_notes = plan.skeleton.layout_notes;
  for (const LostData& l : plan.skeleton.data_lost) report.data_lost.emplace_back(l.global, l.what);
  report.raw_pointers = raw_pointer_lines(plan.skeleton, plan.inventory);
  report.stop_line = run.budget_line();

  if (!report.stopped) {
    Result<CheckSite> site = translate::new_check_site(plan.config, plan.cargo);
    Result<Checked> checked =
        site ? check_whole_crate(plan, run, site.value()) : Result<Checked>(site.failure());
    if (const std::string error = run.progress.write_error(); !error.empty())
      return write_stopped(error);
    if (checked) {
      report.crate_compiles = checked.value().passed;
      report.crate_errors = checked.value().errors;
    } else {
      report.crate_errors = checked.error();
    }
    const std::map<std::string, std::string> final_crate = run.progress.output_crate(plan);
    if (Status s = run.progress.write_output(plan, final_crate); !s)
      return write_stopped(s.error());
    report.apis = check_apis(plan, run, final_crate);
    std::string all_rust;
    for (const auto& [path, text] : final_crate) all_rust += text + "\n";
    behaviour::CheckOptions clippy;
    clippy.stop = &run.halt;
    if (site && !run.halted()) {
      report.safety = behaviour::safety_lines(site.value().checker, all_rust, clippy);
      const translate::Checker& checker = site.value().checker;
      if (!checker.sandbox)
        report.safety.push_back("Checked without a sandbox: " + checker.unconfined_because.why +
                                "; to check in one, " + checker.unconfined_because.remedy + ".");
    }
    report.stopped = run.halted();
  }
  report.units = run.progress.records();
  if (Status s = write_report(plan.out, report); !s) return write_stopped(s.error());
  RunSummary summary = summarize(report);
  summary.report = plan.out / "REPORT.md";
  summary.estimate = plan.estimate;
  summary.stop_line = run.budget_line();
  run.tell(finished_event(summary.total, summary.counts.finished(), summary.stopped));
  return summary;
}

}  // namespace tarnwick::project
