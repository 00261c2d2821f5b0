/*
 * Takes a draft through asking, checking and fixing, and sets up the scratch crate in which files
 * can be checked. fix_loop keeps its state in one Fixed value: each reply replaces the draft, and
 * each finished check updates the count, the pass flag and the errors. It reaches the model and
 * the checker only through the functions in FixLoop, and looks at the stop signal only after one
 * of those calls has returned.
 */
#include "translate/fix_loop.h"

#include "keystore/keystore.h"
#include "translate/draft_guard.h"
#include "translate/prompts.h"

namespace tarnwick::translate {
namespace {

void report(const FixLoop& loop, const Progress& progress) {
  if (loop.on_progress) loop.on_progress(progress);
}

bool stop_requested(const FixLoop& loop) {
  return loop.stop && loop.stop->requested();
}

Failure stopped(const std::string& how, const std::string& draft) {
  return {how + "\n\n" + with_header(draft), Failure::Kind::stopped};
}

// The reply to `request`, reported, as the draft `round`.
Result<std::string> ask(const FixLoop& loop, const ModelRequest& request, int round,
                        const std::function<Failure()>& on_stop) {
  Result<ModelReply> reply = loop.ask(request.system, request.user);
  // Tested before the reply's own error, so a request that failed while a stop was requested
  // counts as stopped, not as a model failure.
  if (stop_requested(loop)) return on_stop();
  if (!reply) return Failure{reply.error(), Failure::Kind::model};
  report(loop, {.step = Progress::Step::replied,
                .round = round,
                .cut = reply.value().cut,
                .tokens_in = reply.value().tokens_in,
                .tokens_out = reply.value().tokens_out});
  return extract_rust(reply.value().text);
}

}  // namespace

Result<std::string> hosted_key(const TranslateConfig& config) {
  // A configured lookup replaces the key store: when it finds nothing, the store is not tried.
  std::optional<std::string> found =
      config.lookup_key ? config.lookup_key() : keystore::lookup_key();
  if (!found) return Failure{std::string(NO_KEY_TEXT), Failure::Kind::bad_input};
  return std::move(*found);
}

Result<CheckSite> new_check_site(const TranslateConfig& config, const std::string& cargo) {
  Result<ScratchCrate> made = new_scratch_crate(config);
  if (!made) return made.failure();
  Result<Checker> checker = scratch_checker(config, cargo, made.value());
  if (!checker) return checker.failure();
  return CheckSite{std::move(made.value()), std::move(checker.value()), {}};
}

Result<CheckResult> check_files(CheckSite& site, const std::map<std::string, std::string>& files) {
  // Blanking keeps text from an earlier check out of this one: after {a.rs, b.rs}, a check of
  // {a.rs} alone leaves b.rs empty. The name stays in `written`, so it is blanked again on later
  // checks.
  for (const std::string& old : site.written)
    if (!files.contains(old))
      if (Status s = site.crate.write(old, ""); !s)
        return Failure{"Could not write the scratch crate: " + s.error(), Failure::Kind::check};
  for (const auto& [path, text] : files) {
    if (Status s = site.crate.write(path, text); !s)
      return Failure{"Could not write the scratch crate: " + s.error(), Failure::Kind::check};
    site.written.insert(path);
  }
  if (!site.checker.sandbox) {
    // The first file that is refused ends the check before cargo runs. The refusal is a
    // CheckResult rather than a Failure, which would end the loop if passed on.
    for (const auto& [path, text] : files)
      if (const std::optional<std::string> reads = compile_time_read(text))
        return CheckResult{false, refused_draft_errors(*reads)};
    if (const std::optional<std::string> stranger = site.crate.stranger())
      return CheckResult{false,
                         "error: this code was not compiled: the scratch crate holds " + *stranger +
                             ", which Tarnwick did not write there. Without a sandbox, only a "
                             "crate that holds nothing but the draft is compiled.\n"};
  }
  return run_check(site.checker, site.crate.dir());
}

Result<Fixed> fix_loop(const FixLoop& loop) {
  Fixed fixed;
  fixed.draft = loop.draft;
  if (loop.first) {
    report(loop, {.step = Progress::Step::asking});
    Result<std::string> draft = ask(loop, *loop.first, 1, [] {
      return Failure{std::string(STOPPED_BEFORE_A_DRAFT), Failure::Kind::stopped};
    });
    if (!draft) return draft.failure();
    fixed.draft = std::move(draft.value());
  }
  // With no check, `passed` stays false and `checks` stays 0 although a draft is returned, and
  // before_checks is not called.
  if (!loop.check) return fixed;
  if (loop.before_checks)
    if (Status s = loop.before_checks(); !s) return s.failure();
  for (;;) {
    const int round = fixed.checks + 1;
    const std::string of_rounds = std::to_string(round) + " of " + std::to_string(loop.checks);
    report(loop, {.step = Progress::Step::checking, .round = round});
    Result<Verdict> verdict = loop.check(fixed.draft);
    // A check cut short by a stop is not counted, and its verdict, even a pass or a failure, is
    // dropped in favour of the draft.
    if (stop_requested(loop))
      return stopped("Stopped during round " + of_rounds +
                         ", while cargo check ran. Here's the draft it was checking:",
                     fixed.draft);
    if (!verdict) return verdict.failure();
    ++fixed.checks;
    const Verdict& v = verdict.value();
    report(loop, {.step = Progress::Step::checked,
                  .round = round,
                  .draft = fixed.draft,
                  .passed = v.passed,
                  .output = v.errors,
                  .errors = summarize_errors(v.errors)});
    fixed.passed = v.passed;
    fixed.errors = v.passed ? "" : v.errors;
    // The limit is tested after a check, so at least one runs even when `checks` is 0. With
    // `checks` at 3, a third failing check returns its draft and errors; with fix_after_last,
    // draft 4 is requested first and returned with the errors of draft 3.
    const bool last = fixed.checks >= loop.checks;
    if (v.passed || (last && !loop.fix_after_last)) return fixed;
    Result<std::string> draft = ask(loop, loop.fix(fixed.draft, v.errors), round + 1, [&] {
      return stopped(
          "Stopped after round " + of_rounds + ", while asking for a fix. Here's the last draft:",
          fixed.draft);
    });
    if (!draft) return draft.failure();
    fixed.draft = std::move(draft.value());
    if (last) return fixed;
  }
}

}  // namespace tarnwick::translate
