#include "translate/translate.h"

#include "base/text.h"
#include "keystore/keystore.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "translate/draft_guard.h"
#include "translate/prompts.h"
#include "translate/scratch.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {
namespace {

constexpr const char* NO_KEY_TEXT =
    "No API key yet. Click \u2699 and paste your Anthropic key, or switch to \U0001F512 Local "
    "mode.";

std::string unchecked_note() {
  return std::string(
             "// NOTE: not compile-checked \u2014 Rust isn't installed on this computer.\n"
             "// Install it from ") +
         std::string(RUST_INSTALLER_SITE) +
         " (one command), reopen the app, and the\n"
         "// translate \u2192 compile \u2192 fix loop runs automatically.\n";
}

struct Model {
  const std::string& url;
  bool local;
  const std::string& key;
  const TranslateConfig& config;
  mutable int replies = 0;  // the drafts asked for so far
  // The reply's text; its waits and whether it was cut are reported on the way.
  Result<std::string> ask(const std::string& system, const std::string& user) const;
};

bool stop_requested(const TranslateConfig& config) {
  return config.stop && config.stop->requested();
}

void report(const TranslateConfig& config, Progress progress) {
  if (config.on_progress) config.on_progress(progress);
}

Result<std::string> Model::ask(const std::string& system, const std::string& user) const {
  const int round = ++replies;
  ModelCall call;
  call.url = url;
  call.local = local;
  call.api_key = key;
  call.model = local ? config.local_model : config.hosted_model;
  call.stop = config.stop;
  call.wait_scale = config.retry_wait_scale;
  call.on_wait = [&](const RetryWait& w) {
    report(config, {.step = Progress::Step::waiting,
                    .round = round,
                    .reason = w.reason,
                    .wait = w.wait,
                    .attempt = w.next_try,
                    .attempts = w.tries});
  };
  Result<ModelReply> reply = ask_model(call, system, user);
  if (!reply) return Failure{reply.error()};
  report(config, {.step = Progress::Step::replied,
                  .round = round,
                  .cut = reply.value().cut,
                  .tokens_in = reply.value().tokens_in,
                  .tokens_out = reply.value().tokens_out});
  return std::move(reply.value().text);
}

// "Stopped during round 2 of 5, …", then the framed draft.
std::string stopped_with(const std::string& how, const std::string& draft) {
  return how + "\n\n" + with_header(draft);
}

// The lines in front of the framed draft when it was checked without a sandbox, the first
// time only.
std::string unconfined_note(const TranslateConfig& config, const Checker& checker) {
  static std::atomic<bool> told_this_run{false};
  std::atomic<bool>& told = config.unconfined_told ? *config.unconfined_told : told_this_run;
  if (checker.sandbox || told.exchange(true)) return {};
  return "// NOTE: checked without a sandbox \u2014 " + checker.unconfined_because.why +
         ".\n// To check in one, " + checker.unconfined_because.remedy +
         ". Until then, code that\n// reads files or environment variables while it compiles is "
         "refused, not compiled.\n";
}

// What a check without a sandbox would compile that the application did not write: nothing
// but the manifest, the lock file and the draft may be there.
std::optional<std::string> unconfined_refusal(const ScratchCrate& crate) {
  const std::optional<std::string> stranger = crate.stranger();
  if (!stranger) return std::nullopt;
  return "error: this code was not compiled: the scratch crate holds " + *stranger +
         ", which Tarnwick did not write there. Without a sandbox, only a crate that holds "
         "nothing but the draft is compiled.\n";
}

Result<std::string> compile_loop(const TranslateConfig& config, const Model& model,
                                 const std::string& cargo, const std::string& system,
                                 const std::string& c_source) {
  Result<ScratchCrate> made = new_scratch_crate(config);
  if (!made) return Failure{made.error()};
  ScratchCrate& crate = made.value();

  report(config, {.step = Progress::Step::asking});
  Result<std::string> reply = model.ask(system, c_source);
  if (stop_requested(config)) return Failure{std::string(STOPPED_BEFORE_A_DRAFT)};
  if (!reply) return Failure{reply.error()};
  std::string draft = extract_rust(reply.value());

  Result<Checker> prepared = scratch_checker(config, cargo, crate);
  if (!prepared) return Failure{prepared.error()};
  Checker& checker = prepared.value();

  for (int remaining = MAX_ATTEMPTS;;) {
    if (remaining == 0)
      return Failure{"Couldn't reach a clean compile in " + std::to_string(MAX_ATTEMPTS) +
                     " attempts. Here's the last draft:\n\n" + unconfined_note(config, checker) +
                     with_header(draft)};
    const int round = MAX_ATTEMPTS - remaining + 1;
    const std::string of_rounds = std::to_string(round) + " of " + std::to_string(MAX_ATTEMPTS);
    if (Status s = crate.write("src/lib.rs", draft); !s)
      return Failure{"Could not write scratch lib.rs: " + s.error()};
    report(config, {.step = Progress::Step::checking, .round = round});
    CheckResult check;
    const std::optional<std::string> reads =
        checker.sandbox ? std::nullopt : compile_time_read(draft);
    const std::optional<std::string> stranger =
        checker.sandbox || reads ? std::nullopt : unconfined_refusal(crate);
    if (reads) {
      check.errors = refused_draft_errors(*reads);
    } else if (stranger) {
      check.errors = *stranger;
    } else {
      Result<CheckResult> checked = run_check(checker, crate.dir());
      if (stop_requested(config))
        return Failure{
            stopped_with("Stopped during round " + of_rounds +
                             ", while cargo check ran. Here's the draft it was checking:",
                         draft)};
      if (!checked) return Failure{checked.error()};
      check = std::move(checked.value());
    }
    --remaining;
    const std::string errors = cap_errors(check.errors);
    report(config, {.step = Progress::Step::checked,
                    .round = round,
                    .draft = draft,
                    .passed = check.passed,
                    .output = errors,
                    .errors = summarize_errors(errors)});
    if (check.passed) return unconfined_note(config, checker) + with_header(draft);
    Result<std::string> fixed = model.ask(FIX_PROMPT, fix_message(draft, errors));
    if (stop_requested(config))
      return Failure{stopped_with(
          "Stopped after round " + of_rounds + ", while asking for a fix. Here's the last draft:",
          draft)};
    if (!fixed) return Failure{fixed.error()};
    draft = extract_rust(fixed.value());
  }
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
  if (!root) return Failure{root.error()};
  return ScratchCrate::create(root.value());
}

Result<Checker> scratch_checker(const TranslateConfig& config, const std::string& cargo,
                                const ScratchCrate& crate) {
  Result<Checker> prepared =
      prepare_checker(cargo, crate.dir(), config.sandbox_program, crate.home());
  if (!prepared) return prepared;
  prepared.value().time_limit = config.check_time_limit;
  prepared.value().stop = config.stop;
  return prepared;
}

Result<std::string> translate(const TranslateConfig& config, const std::string& c_source,
                              const std::string& mode, const std::string& source_lang) {
  if (trim(c_source).empty()) return Failure{"Paste some code first."};
  const bool local = mode == "local";
  const std::string system =
      config.first_request ? config.first_request->first : translation_prompt(source_lang);
  const std::string& first_user = config.first_request ? config.first_request->second : c_source;
  std::string key;
  if (!local) {
    std::optional<std::string> found =
        config.lookup_key ? config.lookup_key() : keystore::lookup_key();
    if (!found) return Failure{NO_KEY_TEXT};
    key = std::move(*found);
  }
  const Model model{local ? config.local_url : config.hosted_url, local, key, config};

  const std::optional<std::string> cargo = config.find_cargo ? config.find_cargo() : find_cargo();
  if (!cargo) {
    report(config, {.step = Progress::Step::asking});
    Result<std::string> reply = model.ask(system, first_user);
    if (stop_requested(config)) return Failure{std::string(STOPPED_BEFORE_A_DRAFT)};
    if (!reply) return Failure{reply.error()};
    return unchecked_note() + with_header(extract_rust(reply.value()));
  }

  return compile_loop(config, model, *cargo, system, first_user);
}

Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang) {
  return translate(TranslateConfig{}, c_source, mode, source_lang);
}

}  // namespace tarnwick::translate
