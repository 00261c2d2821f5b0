#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/events.h"
#include "base/result.h"
#include "app/running.h"
#include "platform/stop.h"
#include "project/project.h"
#include "project/state.h"

// Whole projects in the window: the projects the user opened and where their crates go
// (remembered in a small file beside the settings), the run the page starts, steers and watches,
// and what the page is told of it.
namespace tarnwick {

// The event that carries a run's changes to the page: {"out": the output folder, "events":
// [...]}, each event {"kind": "planned", "total", "done", "units": [{"unit", "file",
// "status"}]}, {"kind": "unit", "unit", "file", "status", "round", "reason", "tokensIn",
// "tokensOut"} or {"kind": "finished", "stopped"}.
inline constexpr const char* PROJECT_RUN_EVENT = "project-run";

// The remembered projects, newest first: `projects.json` beside the settings.
inline constexpr const char* PROJECTS_FILE_NAME = "projects.json";
inline constexpr std::size_t MAX_REMEMBERED_PROJECTS = 20;
// How many of them the page offers at start.
inline constexpr std::size_t RECENT_PROJECTS_SHOWN = 6;

struct RememberedProject {
  std::string source;  // the project's folder
  std::string out;     // where its crate goes; empty until chosen
};

std::optional<std::filesystem::path> projects_file_path();

// The projects in `file`, newest first. A missing or damaged file, or a damaged entry, is no
// error: what cannot be read is left out.
std::vector<RememberedProject> read_projects(const std::filesystem::path& file);

// Puts `source` first in `file` (written whole, atomically, owner-only), with `out` as its
// output folder when given, else the one it had. At most MAX_REMEMBERED_PROJECTS are kept.
Status remember_project(const std::filesystem::path& file, const std::string& source,
                        const std::optional<std::string>& out);

// The page's name for a status: "pending", "working", "translated", "failed", "agrees",
// "differs", "not_checked".
const char* status_key(project::UnitStatus status);

// One run event as the page gets it.
nlohmann::json event_json(const project::RunEvent& event);

// The units an output folder records from an earlier run, in file order then name order:
// [{"unit", "file", "status"}]. Fails as project::read_units does.
Result<nlohmann::json> recorded_units_json(const std::filesystem::path& out);

// Gathers a run's events, from any thread, and hands them on as one batch every `every`: a
// unit that changes several times within one batch is sent once, as it is at the end of it. The
// batches come from a thread of the batcher's own; the last one when it is destroyed.
class EventBatcher {
 public:
  using Send = std::function<void(const std::string& payload)>;
  EventBatcher(std::string out, Send send,
               std::chrono::milliseconds every = std::chrono::milliseconds(50));
  ~EventBatcher();
  EventBatcher(const EventBatcher&) = delete;
  EventBatcher& operator=(const EventBatcher&) = delete;

  void add(const project::RunEvent& event);

 private:
  void send_pending(std::unique_lock<std::mutex>& lock);

  const std::string out_;
  const Send send_;
  const std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  nlohmann::json pending_ = nlohmann::json::array();
  std::map<std::string, std::size_t> unit_at_;  // a unit's place in `pending_`
  std::thread thread_;
};

// The one project run the window may have under way, and its stop signal.
class ProjectRuns {
 public:
  using Running = tarnwick::Running;

  // A new run; null when one runs already.
  std::unique_ptr<Running> begin();
  // Stops the run under way. Whether there was one.
  bool stop();

 private:
  void end();

  std::mutex mutex_;
  std::shared_ptr<platform::StopSignal> running_;
};

// The page's project commands: open_project, set_project_output, recent_projects,
// project_units, preview_project, run_project,
// stop_project, project_unit, open_project_report. Their events go through `app`.
std::vector<Command> project_commands(AppHandle app);

}  // namespace tarnwick
