#include "project/skeleton_fix.h"

#include <set>
#include <utility>

#include "project/crate_check.h"
#include "project/run.h"
#include "translate/fix_loop.h"
#include "translate/prompts.h"

namespace tarnwick::project {

using translate::CheckSite;
using Checked = translate::Verdict;

Result<SkeletonFixed> fix_skeleton(Skeleton& skeleton, const SkeletonFixing& how) {
  Result<CheckSite> site = translate::new_check_site(*how.config, how.cargo);
  if (!site) return site.failure();
  SkeletonFixed fixed;
  std::set<std::string> broken;
  std::map<std::string, int> checks;  // by module: the checks that found errors in it first
  std::map<std::string, std::string> items;
  for (const RustModule& m : skeleton.modules) items[m.name] = m.items;
  const auto check_all = [&] {
    std::map<std::string, std::string> files = crate_sources(skeleton, {}, items);
    files["src/lib.rs"] = without_modules(files["src/lib.rs"], broken);
    return check_crate(site.value(), files);
  };
  // The first module with errors that is still in the crate, and its errors.
  const auto first_with_errors = [&](const Checked& c) -> std::pair<std::string, std::string> {
    std::map<std::string, std::string> by_module = errors_by_module(c.errors);
    for (const RustModule& m : skeleton.modules)
      if (by_module.contains(m.name) && !broken.contains(m.name))
        return {m.name, by_module[m.name]};
    return {};
  };
  Result<Checked> checked = check_all();
  for (;;) {
    if (how.config->stop && how.config->stop->requested())
      return Failure{"stopped", Failure::Kind::stopped};
    if (!checked) return checked.failure();
    if (checked.value().passed) break;
    const auto [module, errors] = first_with_errors(checked.value());
    // Errors outside every module's file are nothing a module's fix could change.
    if (module.empty())
      return Failure{"The crate's skeleton does not compile: " +
                     translate::summarize_errors(checked.value().errors).first};
    // The loop on the module's items: its first check is the one just made, and it ends once
    // another module is the first with errors, or none is.
    bool first_check = true;
    translate::FixLoop loop;
    loop.ask = how.ask;
    loop.draft = items[module];
    loop.checks = translate::MAX_ATTEMPTS - checks[module];
    loop.stop = how.config->stop;
    loop.check = [&, module = module,
                  errors = errors](const std::string& draft) -> Result<Checked> {
      if (std::exchange(first_check, false)) return Checked{false, errors};
      items[module] = draft;
      fixed.fixes[module] = draft;
      checked = check_all();
      if (!checked) return checked.failure();
      const auto [first, its_errors] = first_with_errors(checked.value());
      if (first != module) return Checked{true, ""};
      return Checked{false, its_errors};
    };
    loop.fix = [module = module](const std::string& draft, const std::string& found) {
      return translate::ModelRequest{translate::SKELETON_FIX_PROMPT,
                                     translate::skeleton_fix_message(module, draft, found)};
    };
    loop.on_progress = [&](const translate::Progress& p) {
      if (p.step != translate::Progress::Step::replied) return;
      fixed.tokens_in += p.tokens_in;
      fixed.tokens_out += p.tokens_out;
    };
    Result<translate::Fixed> done = translate::fix_loop(loop);
    if (!done) {
      if (done.kind() == Failure::Kind::stopped) return Failure{"stopped", Failure::Kind::stopped};
      return done.failure();
    }
    // A check that moved on to another module found no errors of this one's first.
    checks[module] += done.value().checks - (done.value().passed ? 1 : 0);
    if (!done.value().passed) {
      broken.insert(module);
      fixed.broken[module] = done.value().errors;
      checked = check_all();
    }
  }
  for (RustModule& m : skeleton.modules) m.items = items[m.name];
  return fixed;
}

}  // namespace tarnwick::project
