#include "translate/translate.h"

#include "base/text.h"
#include "keystore/keystore.h"
#include "platform/files.h"
#include "platform/paths.h"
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

Result<std::filesystem::path> scratch_dir(const TranslateConfig& config) {
  if (config.scratch_dir) return *config.scratch_dir;
  auto cache = platform::cache_dir();
  if (!cache) return Failure{"Could not create scratch crate: no cache folder (HOME is not set)"};
  return *cache / SCRATCH_CRATE_NAME;
}

struct Model {
  const std::string& url;
  bool local;
  const std::string& key;
  Result<std::string> ask(const std::string& system, const std::string& user) const {
    return ask_model(url, local, key, system, user);
  }
};

Result<std::string> compile_loop(const Model& model, const std::string& cargo,
                                 const std::filesystem::path& crate, const std::string& system,
                                 const std::string& c_source) {
  const std::filesystem::path lib_rs = crate / "src" / "lib.rs";
  if (Status s = ensure_private_dir(crate); !s)
    return Failure{"Could not create scratch crate: " + s.error()};
  if (Status s = platform::make_dirs(crate / "src"); !s)
    return Failure{"Could not create scratch crate: " + s.error()};
  if (Status s = platform::write_file(crate / "Cargo.toml", SCRATCH_CARGO_TOML); !s)
    return Failure{"Could not write scratch Cargo.toml: " + s.error()};
  if (Status s = platform::write_file(lib_rs, ""); !s)
    return Failure{"Could not init scratch lib.rs: " + s.error()};

  Result<std::string> reply = model.ask(system, c_source);
  if (!reply) return Failure{reply.error()};
  std::string draft = extract_rust(reply.value());

  for (int remaining = MAX_ATTEMPTS;;) {
    if (remaining == 0)
      return Failure{"Couldn't reach a clean compile in " + std::to_string(MAX_ATTEMPTS) +
                     " attempts. Here's the last draft:\n\n" + with_header(draft)};
    if (Status s = platform::write_file(lib_rs, draft); !s)
      return Failure{"Could not write scratch lib.rs: " + s.error()};
    Result<CheckResult> check = run_check(cargo, crate);
    if (!check) return Failure{check.error()};
    --remaining;
    if (check.value().passed) return with_header(draft);
    Result<std::string> fixed = model.ask(FIX_PROMPT, fix_message(draft, check.value().errors));
    if (!fixed) return Failure{fixed.error()};
    draft = extract_rust(fixed.value());
  }
}

}  // namespace

Result<std::string> translate(const TranslateConfig& config, const std::string& c_source,
                              const std::string& mode, const std::string& source_lang) {
  if (trim(c_source).empty()) return Failure{"Paste some code first."};
  const bool local = mode == "local";
  const std::string system = translation_prompt(source_lang);
  std::string key;
  if (!local) {
    std::optional<std::string> found =
        config.lookup_key ? config.lookup_key() : keystore::lookup_key();
    if (!found) return Failure{NO_KEY_TEXT};
    key = std::move(*found);
  }
  const Model model{local ? config.local_url : config.hosted_url, local, key};

  const std::optional<std::string> cargo = config.find_cargo ? config.find_cargo() : find_cargo();
  if (!cargo) {
    Result<std::string> reply = model.ask(system, c_source);
    if (!reply) return Failure{reply.error()};
    return unchecked_note() + with_header(extract_rust(reply.value()));
  }

  Result<std::filesystem::path> crate = scratch_dir(config);
  if (!crate) return Failure{crate.error()};
  return compile_loop(model, *cargo, crate.value(), system, c_source);
}

Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang) {
  return translate(TranslateConfig{}, c_source, mode, source_lang);
}

}  // namespace tarnwick::translate
