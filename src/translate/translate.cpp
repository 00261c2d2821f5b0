/*
 * Turns source code into Rust by asking a model for a draft and, when cargo is found, checking
 * drafts with it and sending the errors back for another try. translate refuses blank input,
 * settles server and key, and fills a FixLoop with callbacks that fix_loop then drives. With
 * cargo, compile_loop adds the check and fix callbacks around one scratch crate; without it, the
 * draft comes back under a note that it was not compiled. The callbacks hold references to locals
 * of translate and compile_loop, so the loop must not run after those return.
 */
#include "translate/translate.h"

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "translate/fix_loop.h"
#include "translate/prompts.h"
#include "translate/scratch.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {
namespace {

// Every line is a Rust comment, so the note can stand in front of a draft without changing what
// compiles.
std::string unchecked_note() {
  return std::string(
             "// NOTE: not compile-checked \u2014 Rust isn't installed on this computer.\n"
             "// Install it from ") +
         std::string(RUST_INSTALLER_SITE) +
         " (one command), reopen the app, and the\n"
         "// translate \u2192 compile \u2192 fix loop runs automatically.\n";
}

// Asks the mode's server with its model, its waits before a retry reported.
struct Model {
  // References, not copies: the strings and the configuration must outlive the model.
  const std::string& url;
  bool local;
  const std::string& key;
  const TranslateConfig& config;
  mutable int replies = 0;  // the drafts asked for so far
  Result<ModelReply> ask(const std::string& system, const std::string& user) const;
};

Result<ModelReply> Model::ask(const std::string& system, const std::string& user) const {
  // Taken once per request and before it goes out, so waits during the first request report round
  // 1 and waits during the second report round 2, however many retries each needs.
  const int round = ++replies;
  ModelCall call;
  call.url = url;
  call.local = local;
  call.api_key = key;
  call.model = local ? config.local_model : config.hosted_model;
  call.stop = config.stop;
  call.wait_scale = config.retry_wait_scale;
  call.on_wait = [&](const RetryWait& w) {
    if (config.on_progress)
      config.on_progress({.step = Progress::Step::waiting,
                          .round = round,
                          .reason = w.reason,
                          .wait = w.wait,
                          .attempt = w.next_try,
                          .attempts = w.tries});
  };
  return ask_model(call, system, user);
}

// The lines in front of the framed draft when it was checked without a sandbox, the first
// time only.
std::string unconfined_note(const TranslateConfig& config, const Checker& checker) {
  static std::atomic<bool> told_this_run{false};
  std::atomic<bool>& told = config.unconfined_told ? *config.unconfined_told : told_this_run;
  // The order matters: with a sandbox the flag stays untouched, so a later unconfined check can
  // still give the note. The exchange sets the flag and returns its old value in one step, so of
  // two translations ending together only one carries the text.
  if (checker.sandbox || told.exchange(true)) return {};
  // Both texts are spliced into Rust comment lines, so neither may hold a line break, or its rest
  // would fall outside the comment.
  return "// NOTE: checked without a sandbox \u2014 " + checker.unconfined_because.why +
         ".\n// To check in one, " + checker.unconfined_because.remedy +
         ". Until then, code that\n// reads files or environment variables while it compiles is "
         "refused, not compiled.\n";
}

// The loop on a scratch crate of its own whose src/lib.rs is the draft; its checker is made
// once the first draft is in hand.
Result<std::string> compile_loop(const TranslateConfig& config, FixLoop& loop,
                                 const std::string& cargo) {
  Result<ScratchCrate> made = new_scratch_crate(config);
  if (!made) return made.failure();
  // Empty until before_checks fills it. The check callback and the note after the loop dereference
  // it untested, so before_checks has to succeed first.
  std::optional<CheckSite> site;
  loop.before_checks = [&]() -> Status {
    Result<Checker> prepared = scratch_checker(config, cargo, made.value());
    if (!prepared) return prepared.failure();
    // The checker is prepared from the crate before the crate moves into the site. The move
    // empties `made`, so this callback can do its work only once.
    site.emplace(CheckSite{std::move(made.value()), std::move(prepared.value()), {}});
    return ok_status();
  };
  // A draft that does not compile is a Verdict with `passed` false, whose errors can go into a fix
  // request; a Failure means the check itself could not be done.
  loop.check = [&](const std::string& draft) -> Result<Verdict> {
    Result<CheckResult> checked = check_files(*site, {{"src/lib.rs", draft}});
    if (!checked) return checked.failure();
    return Verdict{checked.value().passed, cap_errors(checked.value().errors)};
  };
  loop.fix = [](const std::string& draft, const std::string& errors) {
    return ModelRequest{FIX_PROMPT, fix_message(draft, errors)};
  };
  loop.fix_after_last = true;
  Result<Fixed> fixed = fix_loop(loop);
  if (!fixed) return fixed.failure();
  // Built before the outcome is looked at, because the limit failure below carries the same framed
  // draft. The one-time sandbox note is used up either way.
  const std::string framed =
      unconfined_note(config, site->checker) + with_header(fixed.value().draft);
  if (fixed.value().passed) return framed;
  return Failure{"Couldn't reach a clean compile in " + std::to_string(MAX_ATTEMPTS) +
                     " attempts. Here's the last draft:\n\n" + framed,
                 Failure::Kind::limit};
}

}  // namespace

Result<std::filesystem::path> scratch_dir(const TranslateConfig& config) {
  if (config.scratch_dir) return *config.scratch_dir;
  auto cache = platform::cache_dir();
  if (!cache) return Failure{"Could not create scratch crate: no cache folder (HOME is not set)"};
  return *cache / SCRATCH_CRATE_NAME;
}

Result<ScratchCrate> new_scratch_crate(const TranslateConfig& config) {
  Result<std::filesystem::path> root = scratch_dir(config);
  // Only the error text is carried over, not the whole failure as elsewhere.
  if (!root) return Failure{root.error()};
  return ScratchCrate::create(root.value());
}

Result<Checker> scratch_checker(const TranslateConfig& config, const std::string& cargo,
                                const ScratchCrate& crate) {
  Result<Checker> prepared =
      prepare_checker(cargo, crate.dir(), config.sandbox_program, crate.home());
  if (!prepared) return prepared;
  // prepare_checker is not given these two, so without these lines a check would run with the
  // default limit and no stop signal.
  prepared.value().time_limit = config.check_time_limit;
  prepared.value().stop = config.stop;
  return prepared;
}

Result<std::string> translate(const TranslateConfig& config, const std::string& c_source,
                              const std::string& mode, const std::string& source_lang) {
  if (trim(c_source).empty()) return Failure{"Paste some code first.", Failure::Kind::bad_input};
  const bool local = mode == "local";
  // Stays empty in local mode, where no key is looked up. Any mode other than "local" counts as
  // hosted.
  std::string key;
  if (!local) {
    Result<std::string> found = hosted_key(config);
    if (!found) return found.failure();
    key = std::move(found.value());
  }
  const Model model{local ? config.local_url : config.hosted_url, local, key, config};
  FixLoop loop;
  loop.ask = [&](const std::string& system, const std::string& user) {
    return model.ask(system, user);
  };
  // A configured first request replaces both texts, so `source_lang` is then unused and `c_source`
  // is not sent, though it still must not be blank.
  loop.first = config.first_request
                   ? ModelRequest{config.first_request->first, config.first_request->second}
                   : ModelRequest{translation_prompt(source_lang), c_source};
  loop.on_progress = config.on_progress;
  loop.stop = config.stop;

  // A configured finder has the last word: when it gives none, the real search is not tried.
  const std::optional<std::string> cargo = config.find_cargo ? config.find_cargo() : find_cargo();
  if (cargo) return compile_loop(config, loop, *cargo);
  Result<Fixed> drafted = fix_loop(loop);
  if (!drafted) return drafted.failure();
  return unchecked_note() + with_header(drafted.value().draft);
}

Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang) {
  return translate(TranslateConfig{}, c_source, mode, source_lang);
}

}  // namespace tarnwick::translate
