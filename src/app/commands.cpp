#include "app/commands.h"

#include <exception>

#include "app/projects.h"
#include "app/translations.h"
#include "base/text.h"
#include "behaviour/check.h"
#include "files/crate.h"
#include "files/source_file.h"
#include "keystore/keystore.h"
#include "settings/settings.h"
#include "translate/prompts.h"
#include "translate/translate.h"
#include "update/update.h"
#include "usb/scanner.h"

namespace tarnwick {
namespace {

using Args = std::vector<std::string>;

Outcome open_source_file(const std::string& path) {
  const Result<files::SourceFile> file = files::open_source_file(path);
  if (!file) return {false, file.error()};
  const files::SourceFile& f = file.value();
  return {true, {{"name", f.name}, {"path", f.path}, {"content", f.content},
                 {"language", f.language}}};
}

Outcome save_crate(const Args& a) {
  const files::CrateContent content{a[1], a[2], a[3], a[4]};
  const files::IfExists if_exists =
      a[5] == "replace" ? files::IfExists::replace : files::IfExists::ask;
  const Result<files::SaveOutcome> saved = files::save_crate(a[0], content, if_exists);
  if (!saved) return {false, saved.error()};
  return {true, saved.value() == files::SaveOutcome::saved ? "saved" : "exists"};
}

// The settings as the page shows them: each value, its default, where the local address
// points, and what was wrong with the file, if anything.
Outcome settings_outcome(const settings::Loaded& loaded) {
  const settings::Settings& s = loaded.settings;
  const settings::Settings defaults;
  return {true,
          {{"localUrl", s.local_url},
           {"localModel", s.local_model},
           {"hostedModel", s.hosted_model},
           {"behaviourCheck", s.behaviour_check},
           {"behaviourInputs", s.behaviour_inputs},
           {"defaults",
            {{"localUrl", defaults.local_url},
             {"localModel", defaults.local_model},
             {"hostedModel", defaults.hosted_model}}},
           {"localHost", translate::url_host(s.local_url)},
           {"localPrivate", translate::reaches_private_network(s.local_url)},
           {"notice", loaded.notice}}};
}

Outcome save_settings(const Args& a) {
  const Result<settings::Settings> typed = settings::settings_from(a[0], a[1], a[2], a[3], a[4]);
  if (!typed) return {false, typed.error()};
  if (Status saved = settings::save_settings(typed.value()); !saved) return {false, saved.error()};
  return settings_outcome({typed.value(), ""});
}

// What the page tells the user about a local address while it is typed: the models its
// server offers, and whether it is on this machine or a private network.
Outcome probe_local_server(const std::string& typed) {
  const std::string trimmed(trim(typed));
  const std::string url = trimmed.empty() ? std::string(translate::LOCAL_URL) : trimmed;
  if (!translate::is_web_address(url))
    return {
        true,
        {{"valid", false}, {"models", nlohmann::json::array()}, {"host", ""}, {"private", false}}};
  return {true,
          {{"valid", true},
           {"models", translate::list_models(url)},
           {"host", translate::url_host(url)},
           {"private", translate::reaches_private_network(url)}}};
}

template <class T>
Outcome from_result(const Result<T>& r) {
  if (!r) return {false, r.error()};
  if constexpr (std::is_same_v<T, std::monostate>) {
    return {true, nullptr};
  } else {
    return {true, r.value()};
  }
}

// Runs a translation on the worker with its stop signal and progress events. `first` gives the
// first request's texts when they are not the translation's own.
Outcome run_translation(const AppHandle& app, Translations& translations, const Args& a,
                        std::optional<std::pair<std::string, std::string>> first = std::nullopt) {
  const std::unique_ptr<Running> running = translations.begin();
  const platform::StopSignal* stop = running->stop();
  // Read afresh for each translation: a save or a hand edit counts from the next one.
  translate::TranslateConfig config =
      settings::translate_config(settings::load_settings().settings);
  config.stop = stop;
  config.first_request = std::move(first);
  if (app.emit)
    config.on_progress = [&app](const translate::Progress& p) {
      app.emit(TRANSLATE_PROGRESS_EVENT, progress_json(p));
    };
  const Result<std::string> r = translate::translate(config, a[0], a[1], a[2]);
  // A stopped translation is neither a result nor a failure: the page says so.
  if (!r && stop->requested())
    return Outcome{false, nlohmann::json{{"stopped", true}, {"text", r.error()}}};
  return from_result(r);
}

}  // namespace

std::vector<Command> make_command_table(AppHandle app) {
  auto translations = std::make_shared<Translations>();
  const auto translate_body = [app, translations](const Args& a) {
    return run_translation(app, *translations, a);
  };
  // cSource, sourceLang, mode, rust, differences: one more request, the differences shown.
  const auto fix_behaviour_body = [app, translations](const Args& a) {
    const std::string message =
        translate::behaviour_fix_message(a[0], translate::without_header(a[3]), a[4]);
    return run_translation(app, *translations, {a[0], a[2], a[1]},
                           std::make_pair(translate::BEHAVIOUR_FIX_PROMPT, message));
  };
  const auto check_behaviour_body = [app, translations](const Args& a) {
    const std::unique_ptr<Running> running = translations->begin();
    const settings::Settings chosen = settings::load_settings().settings;
    translate::TranslateConfig config = settings::translate_config(chosen);
    config.stop = running->stop();
    behaviour::CheckOptions options;
    options.budget = static_cast<size_t>(chosen.behaviour_inputs);
    // An opened file is compiled where it came from: its folder, its compile_commands.json.
    if (!a[3].empty()) behaviour::set_source_file(options, a[3]);
    options.stop = running->stop();
    if (app.emit)
      options.on_progress = [&app](const std::string& phase) {
        app.emit(TRANSLATE_PROGRESS_EVENT, behaviour_progress_json(phase));
      };
    const behaviour::Findings findings =
        behaviour::check_translation(config, a[0], a[1], a[2], options);
    return Outcome{true, findings_json(findings)};
  };
  std::vector<Command> table = {
      {"translate", {"cSource", "mode", "sourceLang"}, Runs::translate_queue, translate_body,
       nullptr, [translations] { translations->asked(); }},
      {"check_behaviour", {"cSource", "sourceLang", "rust", "path"}, Runs::translate_queue,
       check_behaviour_body, nullptr, [translations] { translations->asked(); }},
      {"fix_behaviour", {"cSource", "sourceLang", "mode", "rust", "differences"},
       Runs::translate_queue, fix_behaviour_body, nullptr, [translations] { translations->asked(); }},
      {"stop_translation", {}, Runs::main_thread,
       [translations](const Args&) { return Outcome{true, translations->stop()}; }},
      // The key: the keyring may be slow to answer, or wait for its unlock prompt.
      {"save_key", {"key"}, Runs::worker,
       [](const Args& a) { return from_result(keystore::save_key(a[0])); }},
      {"has_key", {}, Runs::worker, [](const Args&) { return Outcome{true, keystore::has_key()}; }},
      {"key_place", {}, Runs::worker,
       [](const Args&) {
         const keystore::KeyPlace kept = keystore::key_place();
         return Outcome{true, {{"place", kept.place}, {"text", kept.text}}};
       }},
      {"update_check", {}, Runs::worker,
       [](const Args&) { return Outcome{true, update::update_check()}; },
       update::ABNORMAL_END_RESULT},
      {"open_update_page", {"page"}, Runs::main_thread,
       [](const Args& a) { return Outcome{true, update::open_update_page(a[0])}; }},
      // A drive may be slow: the file is read off the main thread.
      {"read_usb_file", {"path"}, Runs::worker,
       [](const Args& a) { return from_result(usb::read_offered_file(a[0])); }},
      // Files in, crate out. Reading and writing go to workers: the file may sit on a slow
      // network share.
      {"open_source_file", {"path"}, Runs::worker,
       [](const Args& a) { return open_source_file(a[0]); }},
      {"save_crate", {"folder", "fileName", "sourceLang", "source", "rust", "ifExists"},
       Runs::worker, save_crate},
      {"show_folder", {"folder"}, Runs::main_thread,
       [](const Args& a) { return Outcome{true, files::show_folder(a[0])}; }},
      // Settings: looking a host name up may take a while, and so may a server's model list.
      {"get_settings", {}, Runs::worker,
       [](const Args&) { return settings_outcome(settings::load_settings()); }},
      {"save_settings",
       {"localUrl", "localModel", "hostedModel", "behaviourCheck", "behaviourInputs"},
       Runs::worker, save_settings},
      {"probe_local_server", {"localUrl"}, Runs::worker,
       [](const Args& a) { return probe_local_server(a[0]); }},
  };
  // Whole projects: opened, run, stopped and resumed, one unit at a time looked at.
  for (Command& c : project_commands(app)) table.push_back(std::move(c));
  return table;
}

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = make_command_table(AppHandle{});
  return table;
}

Outcome PreparedCall::run() const {
  try {
    return command->body(args);
  } catch (const std::exception& e) {
    if (!command->on_abnormal_end.is_null()) return {true, command->on_abnormal_end};
    return {false, std::string("Internal error: ") + e.what()};
  } catch (...) {
    if (!command->on_abnormal_end.is_null()) return {true, command->on_abnormal_end};
    return {false, "Internal error."};
  }
}

std::variant<PreparedCall, std::string> prepare_call(const std::vector<Command>& table,
                                                     std::string_view name,
                                                     const nlohmann::json& args) {
  const Command* command = nullptr;
  for (const Command& c : table)
    if (c.name == name) command = &c;
  if (!command) return "Command " + std::string(name) + " not found";

  PreparedCall call{command, {}};
  for (std::string_view key : command->args) {
    const std::string k(key);
    const std::string where = " for command " + std::string(name);
    if (!args.is_object() || !args.contains(k))
      return "Missing argument " + k + where;
    const nlohmann::json& v = args.at(k);
    if (!v.is_string()) return "Invalid argument " + k + where + ": expected a text";
    call.args.push_back(v.get<std::string>());
  }
  return call;
}

}  // namespace tarnwick
