#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick::settings {
namespace {

using nlohmann::ordered_json;

struct Member {
  const char* name;
  std::string Settings::*field;
};
const Member MEMBERS[] = {
    {LOCAL_URL_MEMBER, &Settings::local_url},
    {LOCAL_MODEL_MEMBER, &Settings::local_model},
    {HOSTED_MODEL_MEMBER, &Settings::hosted_model},
};

const std::string& default_of(const Member& m) {
  static const Settings defaults;
  return defaults.*m.field;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parse_problem(const std::string& what) {
  const size_t tag = what.rfind("] ", what.find(' '));
  return to_utf8_lossy(what.starts_with("[json.exception.") && tag != std::string::npos
                           ? what.substr(tag + 2)
                           : what);
}

// The file as a JSON object; none when it is missing or damaged.
std::optional<ordered_json> read_object(const std::filesystem::path& file) {
  const platform::OwnFileRead read = platform::read_own_file(file);
  if (read.kind != platform::OwnFileRead::Kind::read) return std::nullopt;
  try {
    ordered_json parsed = ordered_json::parse(read.content);
    if (parsed.is_object()) return parsed;
  } catch (const ordered_json::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, Price> default_prices() {
  return {{std::string(translate::HOSTED_MODEL), Price{3, 15}}};
}

std::map<std::string, ModelLimits> default_limits() {
  return {{std::string(translate::HOSTED_MODEL), ModelLimits{200000, 32000}},
          {std::string(translate::LOCAL_MODEL), UNKNOWN_LIMITS}};
}

ModelLimits limits_of(const std::map<std::string, ModelLimits>& limits, const std::string& model) {
  const auto it = limits.find(model);
  return it == limits.end() ? UNKNOWN_LIMITS : it->second;
}

std::optional<std::filesystem::path> settings_file_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / SETTINGS_FILE_NAME;
}

Loaded load_settings(const std::filesystem::path& file) {
  Loaded loaded;
  const platform::OwnFileRead read = platform::read_own_file(file);
  const std::string where = to_utf8_lossy(file.string());
  if (read.kind == platform::OwnFileRead::Kind::missing) return loaded;
  if (read.kind == platform::OwnFileRead::Kind::failed) {
    loaded.notice =
        "Couldn't read " + where + ": " + read.error + " \u2014 using the default settings.";
    return loaded;
  }
  const std::string until = " until you save the settings in \u2699.";
  ordered_json parsed;
  try {
    parsed = ordered_json::parse(read.content);
  } catch (const ordered_json::exception& e) {
    loaded.notice = where + " is damaged (" + parse_problem(e.what()) +
                    ") \u2014 using the default settings" + until;
    return loaded;
  }
  if (!parsed.is_object()) {
    loaded.notice = where +
                    " is damaged (it is not a JSON object) \u2014 using the default "
                    "settings" +
                    until;
    return loaded;
  }
  for (const Member& m : MEMBERS) {
    const auto it = parsed.find(m.name);
    if (it == parsed.end()) continue;
    std::string problem;
    if (!it->is_string()) {
      problem = "is not a text";
    } else {
      const std::string value(trim(it->get_ref<const std::string&>()));
      if (value.empty()) continue;
      if (m.field == &Settings::local_url && !translate::is_web_address(value)) {
        problem = "is not an http:// or https:// address";
      } else {
        loaded.settings.*m.field = value;
        continue;
      }
    }
    // One line: the first damaged member is named.
    if (loaded.notice.empty())
      loaded.notice =
          "In " + where + ", " + m.name + " " + problem + " \u2014 using its default" + until;
  }
  const auto note = [&](const char* name, const char* problem) {
    if (loaded.notice.empty())
      loaded.notice =
          "In " + where + ", " + name + " " + problem + " \u2014 using its default" + until;
  };
  if (const auto check = parsed.find(BEHAVIOUR_CHECK_MEMBER); check != parsed.end()) {
    if (check->is_boolean()) loaded.settings.behaviour_check = check->get<bool>();
    else note(BEHAVIOUR_CHECK_MEMBER, "is not true or false");
  }
  if (const auto inputs = parsed.find(BEHAVIOUR_INPUTS_MEMBER); inputs != parsed.end()) {
    if (inputs->is_number_integer() && inputs->get<long long>() >= 1 &&
        inputs->get<long long>() <= MAX_BEHAVIOUR_INPUTS)
      loaded.settings.behaviour_inputs = inputs->get<int>();
    else note(BEHAVIOUR_INPUTS_MEMBER, "is not a whole number from 1 to 100000");
  }
  // A member of entries by model name, each read by `read` (false: damaged, left out).
  const auto by_model = [&](const char* member, const char* problem, const auto& read) {
    const auto entries = parsed.find(member);
    if (entries == parsed.end()) return;
    bool damaged = !entries->is_object();
    if (!damaged)
      for (const auto& [model, entry] : entries->items())
        if (!entry.is_object() || trim(model).empty() || !read(model, entry)) damaged = true;
    if (damaged) note(member, problem);
  };
  by_model(PRICES_MEMBER,
           "is not a price list like {\"model\": {\"input\": 3, \"output\": 15}} for the "
           "entries that are not",
           [&](const std::string& model, const ordered_json& entry) {
             const auto dollars = [&](const char* name) -> std::optional<double> {
               const auto it = entry.find(name);
               if (it == entry.end() || !it->is_number() || it->get<double>() < 0)
                 return std::nullopt;
               return it->get<double>();
             };
             const std::optional<double> in = dollars("input"), out = dollars("output");
             if (in && out) loaded.settings.prices[model] = Price{*in, *out};
             return in && out;
           });
  by_model(LIMITS_MEMBER,
           "is not a list of limits like {\"model\": {\"context\": 32768, \"answer\": "
           "8192}} for the entries that are not",
           [&](const std::string& model, const ordered_json& entry) {
             const auto tokens = [&](const char* name) -> std::optional<int> {
               const auto it = entry.find(name);
               if (it == entry.end() || !it->is_number_integer() || it->get<long long>() < 1 ||
                   it->get<long long>() > 100000000)
                 return std::nullopt;
               return it->get<int>();
             };
             const std::optional<int> context = tokens("context"), answer = tokens("answer");
             const bool fits = context && answer && *answer < *context;
             if (fits) loaded.settings.limits[model] = ModelLimits{*context, *answer};
             return fits;
           });
  return loaded;
}

Loaded load_settings() {
  const auto file = settings_file_path();
  if (!file) return {};
  return load_settings(*file);
}

Result<Settings> settings_from(const std::string& local_url, const std::string& local_model,
                               const std::string& hosted_model, const std::string& behaviour_check,
                               const std::string& behaviour_inputs) {
  Settings s;
  s.behaviour_check = trim(behaviour_check) != "false";
  if (const std::string inputs(trim(behaviour_inputs)); !inputs.empty()) {
    long long n = 0;
    const bool digits = inputs.size() <= 6 && inputs.find_first_not_of("0123456789") ==
                                                  std::string::npos;
    if (digits) n = std::stoll(inputs);
    if (!digits || n < 1 || n > MAX_BEHAVIOUR_INPUTS)
      return Failure{"Inputs per function must be a whole number from 1 to 100000."};
    s.behaviour_inputs = static_cast<int>(n);
  }
  const std::string url(trim(local_url));
  if (!url.empty()) {
    if (!translate::is_web_address(url))
      return Failure{
          "The local server address must be an http:// or https:// address, such "
          "as " +
          std::string(translate::LOCAL_URL) + "."};
    s.local_url = url;
  }
  if (const std::string model(trim(local_model)); !model.empty()) s.local_model = model;
  if (const std::string model(trim(hosted_model)); !model.empty()) s.hosted_model = model;
  return s;
}

Status save_settings(const std::filesystem::path& file, const Settings& settings) {
  if (Status s = platform::make_dirs(file.parent_path()); !s)
    return Failure{"Couldn't create config dir: " + s.error()};
  // Another window may be saving too: each keeps what the other wrote beside its own members.
  const platform::FolderLock lock(file.parent_path());
  ordered_json saved = read_object(file).value_or(ordered_json::object());
  for (const Member& m : MEMBERS) {
    const std::string& value = settings.*m.field;
    if (value == default_of(m))
      saved.erase(m.name);
    else
      saved[m.name] = value;
  }
  const Settings defaults;
  if (settings.behaviour_check == defaults.behaviour_check) saved.erase(BEHAVIOUR_CHECK_MEMBER);
  else saved[BEHAVIOUR_CHECK_MEMBER] = settings.behaviour_check;
  if (settings.behaviour_inputs == defaults.behaviour_inputs) saved.erase(BEHAVIOUR_INPUTS_MEMBER);
  else saved[BEHAVIOUR_INPUTS_MEMBER] = settings.behaviour_inputs;
  const std::string text = saved.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  if (Status s = platform::replace_file(file, text); !s)
    return Failure{"Couldn't save settings: " + s.error()};
  return ok_status();
}

Status save_settings(const Settings& settings) {
  const auto file = settings_file_path();
  if (!file) return Failure{"Couldn't find a home directory."};
  return save_settings(*file, settings);
}

translate::TranslateConfig translate_config(const Settings& settings) {
  translate::TranslateConfig config;
  config.local_url = settings.local_url;
  config.local_model = settings.local_model;
  config.hosted_model = settings.hosted_model;
  return config;
}

}  // namespace tarnwick::settings
