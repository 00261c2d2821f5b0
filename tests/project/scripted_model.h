#pragma once

// A scripted model for project runs: it answers each request by the functions named in the
// signatures the request says to keep, so the same requests get the same answers in any order.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "project/project.h"
#include "project/state.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace tarnwick::testing {

// The marker a translated function's body carries.
inline std::string translated_marker(const std::string& rust_name) {
  return "translated by the test model: " + rust_name;
}

// The signatures a project request says to keep, one a line, without their `;`.
inline std::vector<std::string> kept_signatures(const std::string& user) {
  const std::string start = "Keep these signatures exactly:\n\n```rust\n";
  std::vector<std::string> sigs;
  const size_t at = user.find(start);
  if (at == std::string::npos) return sigs;
  const size_t end = user.find("\n```", at + start.size());
  std::string block = user.substr(at + start.size(), end - at - start.size());
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    if (nl == std::string::npos) nl = block.size();
    std::string line = block.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.back() == ';' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) sigs.push_back(line);
  }
  return sigs;
}

// The function's name in a signature: the word after `fn `.
inline std::string name_in(const std::string& signature) {
  const size_t fn = signature.find("fn ");
  if (fn == std::string::npos) return {};
  size_t end = fn + 3;
  while (end < signature.size() && (std::isalnum(static_cast<unsigned char>(signature[end])) ||
                                    signature[end] == '_'))
    ++end;
  return signature.substr(fn + 3, end - fn - 3);
}

// The user's and the system's text of a request, in either form.
inline std::string user_text(const RecordedRequest& r) {
  const nlohmann::json body = nlohmann::json::parse(r.body);
  return body.at("messages").back().at("content").get<std::string>();
}
inline std::string system_text(const RecordedRequest& r) {
  const nlohmann::json body = nlohmann::json::parse(r.body);
  if (body.contains("system")) return body.at("system").get<std::string>();
  return body.at("messages").at(0).at("content").get<std::string>();
}

// The functions a request is about.
inline std::set<std::string> functions_asked(const RecordedRequest& r) {
  std::set<std::string> names;
  for (const std::string& sig : kept_signatures(user_text(r))) names.insert(name_in(sig));
  return names;
}

// The answer: each function with its signature and a body that compiles (a panic carrying the
// marker, which is no stub), except those in `never`, whose body names nothing that exists. In the
// local server's form, counting 100 tokens in and 10 out, or the hosted one's, counting 1000 in and
// 200 out.
inline ScriptedReply project_answer(const RecordedRequest& r,
                                    const std::set<std::string>& never = {"checksum"},
                                    bool local = true) {
  std::string rust;
  for (const std::string& sig : kept_signatures(user_text(r))) {
    const std::string name = name_in(sig);
    rust += never.contains(name)
                ? sig + " {\n    no_such_value_" + name + "\n}\n\n"
                : sig + " {\n    panic!(\"" + translated_marker(name) + "\")\n}\n\n";
  }
  using nlohmann::json;
  const std::string text = "```rust\n" + rust + "```";
  if (!local)
    return {200, json{{"content", json::array({{{"type", "text"}, {"text", text}}})},
                      {"usage", {{"input_tokens", 1000}, {"output_tokens", 200}}}}
                     .dump()};
  return {200, json{{"choices", json::array({{{"message", {{"content", text}}}}})},
                    {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}}
                   .dump()};
}

// The crate's files in `out`: everything but the run's state and the report.
inline std::map<std::string, std::string> crate_in(const std::filesystem::path& out) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    const std::string rel = e.path().lexically_relative(out).generic_string();
    if (!e.is_regular_file() || rel.starts_with(project::STATE_DIR) || rel == "REPORT.md" ||
        rel == "report.json")
      continue;
    files[rel] = read_file(e.path());
  }
  return files;
}

inline nlohmann::json report_of(const std::filesystem::path& out) {
  return nlohmann::json::parse(read_file(out / "report.json"));
}

// What a test of a project run against a scripted model checks its crates with: a temporary
// folder, the toolchain's cargo (empty when there is none, and the test cannot run) and the
// sandbox's note taken as told. A member of the test, or a base of its fixture.
struct ScriptedRun {
  TempDir tmp;
  std::string cargo = toolchain_cargo().value_or(std::filesystem::path()).string();
  std::atomic<bool> told{true};

  // `config` checking with that cargo in a scratch folder of `tmp`.
  void check_with(translate::TranslateConfig& config) {
    config.scratch_dir = tmp / "cache" / "tarnwick_check";
    config.find_cargo = [this]() -> std::optional<std::string> { return cargo; };
    config.unconfined_told = &told;
  }

  // A run of `source` into `out` with `jobs` workers, checking with that cargo and asking the
  // scripted model at `model_url`.
  project::RunOptions run_options(std::filesystem::path source, std::filesystem::path out,
                                  int jobs, const std::string& model_url) {
    project::RunOptions o;
    o.source = std::move(source);
    o.out = std::move(out);
    o.jobs = jobs;
    check_with(o.config);
    o.config.local_url = model_url;
    return o;
  }
};

}  // namespace tarnwick::testing
