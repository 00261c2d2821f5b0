/*
 * Loads the settings from a JSON file and saves them back to it. Loading starts from default
 * settings and overwrites a field only with a value that passes its check, so one damaged member
 * costs only itself; the first problem found becomes the notice returned with the settings. Saving
 * reads the file again under a folder lock, sets or erases only the members it writes, and
 * replaces the file, so members it does not know, and the price and limit lists, stay as they
 * were. Text from outside the file goes through settings_from, which refuses a bad value where
 * loading would fall back to the default.
 */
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
// Loading and saving both walk this table, so a text setting added here is read and written
// without more code there; settings_from and translate_config name their fields by hand.
const Member MEMBERS[] = {
    {LOCAL_URL_MEMBER, &Settings::local_url},
    {LOCAL_MODEL_MEMBER, &Settings::local_model},
    {HOSTED_MODEL_MEMBER, &Settings::hosted_model},
};

// The defaults are built once, on the first call, and live until the program ends, so the returned
// reference stays valid.
const std::string& default_of(const Member& m) {
  static const Settings defaults;
  return defaults.*m.field;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parse_problem(const std::string& what) {
  // The tag holds no space, so the first space is the one right after its bracket. Searching
  // backwards from there finds the tag's own "] " and not a later one in the message, which may
  // quote the file.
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
  // Damaged JSON and JSON that is not an object both end here; save_settings then starts from an
  // empty object.
  return std::nullopt;
}

const std::string UNTIL = " until you save the settings in \u2699.";

// The settings read so far from the file at `where`, and their notice: the first problem, in
// one line.
struct Reading {
  std::string where;
  Loaded loaded;

  // Only records the problem: the default stays in use because the caller leaves the field
  // untouched. Later problems are dropped once a notice is set.
  void note(const std::string& name, const std::string& problem) {
    if (loaded.notice.empty())
      loaded.notice =
          "In " + where + ", " + name + " " + problem + " \u2014 using its default" + UNTIL;
  }
};

// The file's content as a JSON object; none, with the notice, when it is not one.
std::optional<ordered_json> parsed_object(const std::string& content, Reading& r) {
  ordered_json parsed;
  try {
    parsed = ordered_json::parse(content);
  } catch (const ordered_json::exception& e) {
    r.loaded.notice = r.where + " is damaged (" + parse_problem(e.what()) +
                      ") \u2014 using the default settings" + UNTIL;
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    r.loaded.notice = r.where +
                      " is damaged (it is not a JSON object) \u2014 using the default "
                      "settings" +
                      UNTIL;
    return std::nullopt;
  }
  return parsed;
}

// The members of text; an empty one is its default.
void read_texts(const ordered_json& parsed, Reading& r) {
  // Problems are met in the table's order, not the file's, and that decides which one the notice
  // names.
  for (const Member& m : MEMBERS) {
    const auto it = parsed.find(m.name);
    if (it == parsed.end()) continue;
    if (!it->is_string()) {
      r.note(m.name, "is not a text");
      continue;
    }
    const std::string value(trim(it->get_ref<const std::string&>()));
    if (value.empty()) continue;
    // The address is the one text with a form to check; model names are taken as they are, once
    // trimmed.
    if (m.field == &Settings::local_url && !translate::is_web_address(value))
      r.note(m.name, "is not an http:// or https:// address");
    else
      r.loaded.settings.*m.field = value;
  }
}

void read_behaviour(const ordered_json& parsed, Reading& r) {
  if (const auto check = parsed.find(BEHAVIOUR_CHECK_MEMBER); check != parsed.end()) {
    if (check->is_boolean())
      r.loaded.settings.behaviour_check = check->get<bool>();
    else
      r.note(BEHAVIOUR_CHECK_MEMBER, "is not true or false");
  }
  if (const auto inputs = parsed.find(BEHAVIOUR_INPUTS_MEMBER); inputs != parsed.end()) {
    // The range is checked on a long long before the value is narrowed to int, so 5000000000 is
    // refused instead of being cut to some other number. A number written 5.0 is not an integer to
    // the parser and is refused too. The message spells the upper bound out, so it must change
    // along with MAX_BEHAVIOUR_INPUTS.
    if (inputs->is_number_integer() && inputs->get<long long>() >= 1 &&
        inputs->get<long long>() <= MAX_BEHAVIOUR_INPUTS)
      r.loaded.settings.behaviour_inputs = inputs->get<int>();
    else
      r.note(BEHAVIOUR_INPUTS_MEMBER, "is not a whole number from 1 to 100000");
  }
}

// A member of entries by model name, each read by `read` (false: damaged, left out).
template <class Read>
void read_by_model(const ordered_json& parsed, const char* member, const char* problem, Reading& r,
                   const Read& read) {
  const auto entries = parsed.find(member);
  if (entries == parsed.end()) return;
  bool damaged = !entries->is_object();
  // The loop goes on after a damaged entry, so the good ones are still read and the member gets a
  // single note. The object test must come before `read`, which looks up members in the entry.
  if (!damaged)
    for (const auto& [model, entry] : entries->items())
      if (!entry.is_object() || trim(model).empty() || !read(model, entry)) damaged = true;
  if (damaged) r.note(member, problem);
}

// Stores a price only when both numbers are there and not negative; zero is accepted. With
// {"input": 3} alone nothing is stored, and a price the model already had stays.
bool read_price(Settings& settings, const std::string& model, const ordered_json& entry) {
  const auto dollars = [&](const char* name) -> std::optional<double> {
    const auto it = entry.find(name);
    if (it == entry.end() || !it->is_number() || it->get<double>() < 0) return std::nullopt;
    return it->get<double>();
  };
  const std::optional<double> in = dollars("input"), out = dollars("output");
  if (in && out) settings.prices[model] = Price{*in, *out};
  return in && out;
}

// Both limits must be whole numbers from 1 to 100000000, which fits an int, and the answer must be
// smaller than the context: 8192 in 32768 is stored, 32768 in 32768 is refused, as it would leave
// no room for the request.
bool read_limits(Settings& settings, const std::string& model, const ordered_json& entry) {
  const auto tokens = [&](const char* name) -> std::optional<int> {
    const auto it = entry.find(name);
    if (it == entry.end() || !it->is_number_integer() || it->get<long long>() < 1 ||
        it->get<long long>() > 100000000)
      return std::nullopt;
    return it->get<int>();
  };
  const std::optional<int> context = tokens("context"), answer = tokens("answer");
  const bool fits = context && answer && *answer < *context;
  if (fits) settings.limits[model] = ModelLimits{*context, *answer};
  return fits;
}

}  // namespace

std::map<std::string, Price> default_prices() {
  return {{std::string(translate::HOSTED_MODEL), Price{3, 15}}};
}

std::map<std::string, ModelLimits> default_limits() {
  return {{std::string(translate::HOSTED_MODEL), ModelLimits{200000, 32000}},
          {std::string(translate::LOCAL_MODEL), UNKNOWN_LIMITS}};
}

// The name must match exactly; a model without an entry gets UNKNOWN_LIMITS, so callers need no
// case for it.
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
  Reading r{to_utf8_lossy(file.string()), {}};
  const platform::OwnFileRead read = platform::read_own_file(file);
  // A missing file is no problem to report: the defaults are returned with an empty notice.
  if (read.kind == platform::OwnFileRead::Kind::missing) return r.loaded;
  if (read.kind == platform::OwnFileRead::Kind::failed) {
    r.loaded.notice =
        "Couldn't read " + r.where + ": " + read.error + " \u2014 using the default settings.";
    return r.loaded;
  }
  const std::optional<ordered_json> parsed = parsed_object(read.content, r);
  if (!parsed) return r.loaded;
  read_texts(*parsed, r);
  read_behaviour(*parsed, r);
  // Refers into `r`, so the two readers below write straight into the settings that are returned.
  Settings& settings = r.loaded.settings;
  read_by_model(*parsed, PRICES_MEMBER,
                "is not a price list like {\"model\": {\"input\": 3, \"output\": 15}} for the "
                "entries that are not",
                r, [&](const std::string& model, const ordered_json& entry) {
                  return read_price(settings, model, entry);
                });
  read_by_model(*parsed, LIMITS_MEMBER,
                "is not a list of limits like {\"model\": {\"context\": 32768, \"answer\": "
                "8192}} for the entries that are not",
                r, [&](const std::string& model, const ordered_json& entry) {
                  return read_limits(settings, model, entry);
                });
  return r.loaded;
}

// Without a settings folder this gives the defaults and no notice, while saving fails with a
// message.
Loaded load_settings() {
  const auto file = settings_file_path();
  if (!file) return {};
  return load_settings(*file);
}

// Stops at the first bad value. An empty text keeps its field's default, and prices and limits are
// left at their defaults, as they are not among the parameters.
Result<Settings> settings_from(const std::string& local_url, const std::string& local_model,
                               const std::string& hosted_model, const std::string& behaviour_check,
                               const std::string& behaviour_inputs) {
  Settings s;
  // Only "false" turns the check off; any other text, even an empty one, leaves it on.
  s.behaviour_check = trim(behaviour_check) != "false";
  if (const std::string inputs(trim(behaviour_inputs)); !inputs.empty()) {
    long long n = 0;
    // Six digits are enough for 100000 and keep std::stoll from throwing on a number too long for
    // it. A sign or a decimal point fails the digit test, so "-5" and "1.5" are refused.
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
  // The folder must exist before it can be locked and before the file is written in it.
  if (Status s = platform::make_dirs(file.parent_path()); !s)
    return Failure{"Couldn't create config dir: " + s.error()};
  // Another window may be saving too: each keeps what the other wrote beside its own members.
  const platform::FolderLock lock(file.parent_path());
  // Read after the lock is taken and written before it is released on return; a read made earlier
  // could bring back old values over another window's save.
  ordered_json saved = read_object(file).value_or(ordered_json::object());
  for (const Member& m : MEMBERS) {
    const std::string& value = settings.*m.field;
    // A value equal to its default is erased, not written, so the file holds only what differs and
    // a default changed in the code reaches the rest.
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
  // Text that is not valid UTF-8 would make dump throw; with this handler the bad bytes become
  // replacement characters and the save goes on.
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

// Carries over only these three texts; the rest of the config keeps its own defaults.
translate::TranslateConfig translate_config(const Settings& settings) {
  translate::TranslateConfig config;
  config.local_url = settings.local_url;
  config.local_model = settings.local_model;
  config.hosted_model = settings.hosted_model;
  return config;
}

}  // namespace tarnwick::settings
