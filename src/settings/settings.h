#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "translate/model_client.h"
#include "translate/translate.h"

// The user's settings: which local server and which models to ask. One JSON file in the
// application data folder that people may also edit by hand.
namespace tarnwick::settings {

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The file's members. A member that is missing, or an empty text, means its default.
inline constexpr const char* LOCAL_URL_MEMBER = "localUrl";
inline constexpr const char* LOCAL_MODEL_MEMBER = "localModel";
inline constexpr const char* HOSTED_MODEL_MEMBER = "hostedModel";
// The behaviour check: whether it runs after a clean compile (true or false), and how many
// inputs each function gets (a whole number, 1 to MAX_BEHAVIOUR_INPUTS).
inline constexpr const char* BEHAVIOUR_CHECK_MEMBER = "behaviourCheck";
inline constexpr const char* BEHAVIOUR_INPUTS_MEMBER = "behaviourInputs";
inline constexpr int DEFAULT_BEHAVIOUR_INPUTS = 1000;
inline constexpr int MAX_BEHAVIOUR_INPUTS = 100000;

// What a hosted model costs, in US dollars per million tokens, by model name: the member
// "prices", {"model": {"input": 3, "output": 15}, ...}, edited by hand. Its entries replace the
// defaults of the same name; saving the settings from the window keeps the member as it is.
inline constexpr const char* PRICES_MEMBER = "prices";
struct Price {
  double input = 0;   // per million tokens sent
  double output = 0;  // per million tokens received
  bool operator==(const Price&) const = default;
};
// The prices known without a settings file: the default hosted model's.
std::map<std::string, Price> default_prices();

// How much a model takes and gives, in tokens, by model name: the member "limits",
// {"model": {"context": 32768, "answer": 8192}, ...}, edited by hand like the prices. Its
// entries replace the defaults of the same name; a model named nowhere has UNKNOWN_LIMITS.
inline constexpr const char* LIMITS_MEMBER = "limits";
struct ModelLimits {
  int context_tokens = 0;  // the request and its answer together
  int answer_tokens = 0;   // the most the model answers in one reply
  bool operator==(const ModelLimits&) const = default;
};
// What a local server's model usually holds when its own is not known: small enough for the
// code models people run on one machine.
inline constexpr ModelLimits UNKNOWN_LIMITS{32768, 8192};
// The limits known without a settings file: the default hosted and local models'.
std::map<std::string, ModelLimits> default_limits();
// The limits of `model` in `limits`, else UNKNOWN_LIMITS.
ModelLimits limits_of(const std::map<std::string, ModelLimits>& limits, const std::string& model);

struct Settings {
  std::string local_url{translate::LOCAL_URL};
  std::string local_model{translate::LOCAL_MODEL};
  std::string hosted_model{translate::HOSTED_MODEL};
  bool behaviour_check = true;
  int behaviour_inputs = DEFAULT_BEHAVIOUR_INPUTS;
  std::map<std::string, Price> prices = default_prices();
  std::map<std::string, ModelLimits> limits = default_limits();
  bool operator==(const Settings&) const = default;
};

// What reading the file gave: the settings to use and, when the file could not be used as it
// is, one line saying what is wrong with it and that defaults apply until the user saves.
struct Loaded {
  Settings settings;
  std::string notice;
};

// The settings file in the application data folder; none when there is no such folder.
std::optional<std::filesystem::path> settings_file_path();

// The settings in `file`. A missing file means the defaults, silently; a damaged one (not a
// JSON object, a member that is not a text or not a usable address) means the defaults for
// what is damaged, and a notice. The file itself is never touched here.
Loaded load_settings(const std::filesystem::path& file);
// The same, from settings_file_path().
Loaded load_settings();

// The settings the user typed: trimmed, an empty text meaning the default; the behaviour check
// "true" or "false", its inputs a whole number. Fails with the text for the user when the local
// address is not an http:// or https:// address or the inputs are not 1 to
// MAX_BEHAVIOUR_INPUTS.
Result<Settings> settings_from(const std::string& local_url, const std::string& local_model,
                               const std::string& hosted_model,
                               const std::string& behaviour_check = "true",
                               const std::string& behaviour_inputs = "");

// Writes `settings` into `file`, atomically and owner-only. Members equal to their default are
// left out, so a later default applies to them; members of the file this application does not
// know are kept. Saves from several processes at once each write whole.
Status save_settings(const std::filesystem::path& file, const Settings& settings);
// The same, into settings_file_path().
Status save_settings(const Settings& settings);

// A translation's configuration with these settings in it: where the local server is and which
// models to ask.
translate::TranslateConfig translate_config(const Settings& settings);

}  // namespace tarnwick::settings
