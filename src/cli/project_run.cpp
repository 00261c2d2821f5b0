/*
 * Runs the `tarnwick project` command and its subcommands, from arguments to exit status.
 * translate_project hands a subcommand's arguments to its function or does the whole run itself.
 * The commands that do work build RunOptions from the settings and arguments, then run a step
 * through with_progress, which passes the step's events to a ProgressView and turns a failure into
 * an exit status. What the summary says then decides the final status. The slurm and status
 * commands run no step: they read the progress kept in the run's folder. ProgressView shares its
 * tally with a ticker thread, under one mutex.
 */
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "project/run_options.h"
#include "project/slurm.h"
#include "settings/settings.h"

namespace tarnwick::cli {
namespace {

using project::RunEvent;
using project::UnitStatus;

// The run's progress on standard error: on a terminal one bar redrawn in place (every second,
// and at each change), with the lines of failed and differing units above it; otherwise one
// line per unit that finishes.
class ProgressView {
 public:
  // The thread is started in the body, after all members are initialised, because it uses the
  // mutex and the tally at once. Off a terminal there is no bar to keep moving, so no thread is
  // started.
  explicit ProgressView(Console& console) : console_(console) {
    if (!console_.err_is_terminal) return;
    ticker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!ended_) {
        // Waiting releases the mutex, so events get in between redraws. The wait ends after a
        // second, on the notice from end(), or for no reason at all; an early wake costs only one
        // more redraw.
        ticked_.wait_for(lock, std::chrono::seconds(1));
        // ended_ may have been set during the wait, and a bar drawn then would follow the line
        // feed that closed it. Before the plan there is no total, so nothing is drawn.
        if (!ended_ && tally_.total > 0) draw();
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so the ticker must be joined
  // however the scope is left, by an exception too.
  ~ProgressView() { end(); }

  void on_event(const RunEvent& e) {
    // Held for the whole event, so the ticker never draws a tally that is half changed, and lines
    // come out in the order the tally counted them.
    std::lock_guard lock(mutex_);
    switch (e.kind) {
      case RunEvent::Kind::planned:
        planned_ = true;
        tally_.total = e.total;
        tally_.earlier = e.done;
        if (!console_.err_is_terminal)
          write_line("Planned " + std::to_string(e.total) + (e.total == 1 ? " unit" : " units") +
                     (e.done > 0 ? "; " + std::to_string(e.done) + " finished by an earlier run."
                                 : "."));
        break;
      case RunEvent::Kind::unit: {
        // For a unit seen before nothing is inserted, and `at` points to its former status, which
        // is needed to take it out of its old count.
        const auto [at, added] = units_.try_emplace(e.unit, e.status);
        if (!added) {
          // Each unit stays under one status. Going from working to agrees takes 1 from working,
          // adds 1 to agrees and adds 1 to worked. A unit whose first event is already a final
          // status is counted as done but not towards the pace.
          --tally_.counts[at->second];
          // Worked on in this run, and now finished: it counts for the pace.
          if (at->second == UnitStatus::working && project::is_finished(e.status)) ++tally_.worked;
        }
        at->second = e.status;
        ++tally_.counts[e.status];
        // In a log each finished unit gets a line. On a terminal the bar's counts are enough for
        // the good ones, and only units someone may want to look into are listed.
        const bool worth_a_line = !console_.err_is_terminal ? project::is_finished(e.status)
                                                            : e.status == UnitStatus::failed ||
                                                                  e.status == UnitStatus::stub ||
                                                                  e.status == UnitStatus::differs;
        // Written after the counts are updated, since the line shows the unit's place with itself
        // included.
        if (worth_a_line) write_line(unit_line(e, tally_));
        break;
      }
      case RunEvent::Kind::took_over:
        // For this kind of event the reason field carries the worker that held the claim before.
        write_line("Took over " + e.unit + " (" + e.file + ") from " + e.reason +
                   ", whose lease ran out.");
        break;
      case RunEvent::Kind::finished:
        break;
    }
    // Comes after the switch because write_line wipes the bar to make room for its line; this puts
    // it back below.
    if (console_.err_is_terminal && tally_.total > 0) draw();
  }

  // Whether the run got as far as its plan: past that, it has written to the output folder.
  bool planned() {
    std::lock_guard lock(mutex_);
    return planned_;
  }

  // Stops redrawing, and leaves the bar as its own finished line.
  void end() {
    {
      std::lock_guard lock(mutex_);
      // Makes a second call do nothing, so the closing line feed is written once.
      if (ended_) return;
      ended_ = true;
      if (bar_shown_) {
        std::unique_lock<std::mutex> err;
        if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
        // The bar is drawn without a line feed, so the cursor is still on its line; this keeps
        // later output from running into it.
        console_.err << '\n' << std::flush;
      }
    }
    // Outside the block that holds the mutex: the ticker has to take it again to leave its wait,
    // and joining it with the mutex held would never return.
    ticked_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

 private:
  std::chrono::seconds elapsed() const {
    // The steady clock does not jump when the system time is set, so the elapsed time cannot go
    // backwards.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            start_);
  }

  // The caller holds mutex_, which is not recursive, so it must not be locked here. The console's
  // own lock is optional and is taken second, the same order as in end() and write_line(); turning
  // it round in one place could deadlock.
  void draw() {
    std::unique_lock<std::mutex> err;
    if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
    // The carriage return goes back over the old bar, and the escape sequence clears what a longer
    // one left to the right.
    console_.err << '\r' << progress_bar(tally_, elapsed(), console_.columns) << "\x1b[K"
                 << std::flush;
    bar_shown_ = true;
  }

  // A line of its own, with what came from outside (a unit's name and reason, a claim's host)
  // escaped; on a terminal it goes above the bar, which is drawn again below it.
  void write_line(const std::string& line) {
    // The whole line is escaped before the cursor sequences are written, so those still reach the
    // terminal as they are. As in draw(), the caller holds mutex_.
    const std::string shown = escape_controls(line, false);
    std::unique_lock<std::mutex> err;
    if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
    if (bar_shown_) console_.err << "\r\x1b[K";
    console_.err << shown << '\n' << std::flush;
  }

  Console& console_;
  // Counted from the view's construction, so the time spent planning is part of the elapsed time
  // and of the pace.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable ticked_;
  bool ended_ = false;
  bool bar_shown_ = false;
  bool planned_ = false;
  Tally tally_;
  // The latest status of each unit by name. A unit name must be unique within a run, or two units
  // would share one entry and one count.
  std::map<std::string, UnitStatus> units_;
  // Stays empty when standard error is not a terminal, which is why end() asks whether it can be
  // joined.
  std::thread ticker_;
};

// A unit that differs or was not checked does not count against the run: only units pending, being
// worked on, failed or left as stubs make the answer false.
bool all_compiled(const project::RunSummary& s) {
  for (UnitStatus status :
       {UnitStatus::pending, UnitStatus::working, UnitStatus::failed, UnitStatus::stub})
    if (s.counts[status] > 0) return false;
  return true;
}

// The run's options from the settings, as the window has them, and the console's stop.
project::RunOptions loaded_options(Console& console) {
  const settings::Loaded loaded = settings::load_settings();
  if (!loaded.notice.empty()) say(console, loaded.notice);
  project::RunOptions options = project::run_options(loaded.settings);
  // Set after run_options, which makes the whole object anew. The pointer may be null, as
  // stopped() allows for.
  options.config.stop = console.stop;
  return options;
}

// The options of a run of `project` or `project plan` with what `a` chose. None, said, for
// --hosted without a key.
std::optional<project::RunOptions> chosen_options(Console& console, const ProjectArgs& a) {
  project::RunOptions options = loaded_options(console);
  options.source = a.source;
  options.out = a.out;
  options.jobs = a.jobs;
  options.force = a.force;
  options.mode = project::mode_named(a.mode);
  options.budget = a.budget;
  options.left_out = a.left_out;
  // Needs the configuration loaded from the settings, as it applies the mode and the model chosen
  // on the command line to it.
  if (!take_mode(console, a.mode, a.model, options.config)) return std::nullopt;
  return options;
}

using Step = std::function<Result<project::RunSummary>(
    const std::function<void(const RunEvent&)>&)>;

// Runs `step` with its progress shown. Answers its summary, or the exit status it failed with:
// bad input when it failed before it planned (and so before it wrote anything).
Result<project::RunSummary> with_progress(Console& console, const Step& step, int& status) {
  Result<project::RunSummary> result = Failure{""};
  bool started = false;
  {
    // The block ends the view before anything else is said: the bar gets its line feed and the
    // ticker is joined, so an error message starts on a line of its own.
    ProgressView view(console);
    result = step([&view](const RunEvent& e) { view.on_event(e); });
    // Has to be asked while the view still exists; the answer is used after it is gone.
    started = view.planned();
  }
  if (!result) {
    say(console, result.error());
    // An io failure counts as part way even before the plan, since the arguments are not what was
    // wrong. The status is written only on failure, so callers set it to EXIT_DONE first.
    const bool part_way = started || result.kind() == Failure::Kind::io;
    status = part_way ? EXIT_NOT_DONE : EXIT_BAD_INPUT;
  }
  return result;
}

bool stopped(Console& console, const project::RunSummary& summary) {
  // Either sign is enough: a stop requested just as the last unit finished still counts. The
  // function also prints the line about resuming, so it is called once for each run.
  if (!summary.stopped && !(console.stop && console.stop->requested())) return false;
  say(console, summary.stop_line.empty() ? "Stopped; run the same command again to resume."
                                         : summary.stop_line);
  return true;
}

// What a plan says the run would send, a line for each part.
std::string estimate_text(const project::Estimate& e, project::Mode mode) {
  using std::to_string;
  std::string t = "Files: " + to_string(e.files) + ". Functions: " + to_string(e.functions) +
                  ". Units: " + to_string(e.units) + ", " + to_string(e.to_send) + " to send" +
                  (e.left_out > 0 ? ", " + to_string(e.left_out) + " left out" : "") + ".\n";
  const std::vector<project::UnitEstimate> largest = e.largest(5);
  if (!largest.empty()) t += "Largest units:\n";
  for (const project::UnitEstimate& u : largest)
    t += "  " + escape_controls(u.unit, false) + " (" + escape_controls(u.file, false) +
         "): " + to_string(u.functions) + (u.functions == 1 ? " function, " : " functions, ") +
         to_string(u.c_chars) + " characters of C, " + to_string(u.tokens_in) + " tokens in\n";
  t +=
      "Estimated tokens: " + to_string(e.tokens_in) + " in, " + to_string(e.tokens_out) + " out.\n";
  // The local note comes first, so a missing price is mentioned only for a hosted model. With a
  // price, the amount stands alone.
  t += "Estimated cost: " + project::dollars(e.cost) +
       (mode == project::Mode::local ? " (a local model costs nothing)"
        : e.priced                   ? ""
                                     : " (no price for the model in settings.json)") +
       ".\n";
  t += "Estimated time: " + project::duration_words(e.time) + ", one request at a time.\n";
  return t;
}

int plan_project(const std::vector<std::string>& args, Console& console) {
  const Result<ProjectArgs> read = read_plan_args(args);
  // Help and wrong arguments end the command here; past this line the read arguments hold a value.
  if (const std::optional<int> status = ends_early(console, Command::plan, read)) return *status;
  const ProjectArgs& a = read.value();
  const std::optional<project::RunOptions> options = chosen_options(console, a);
  if (!options) return EXIT_BAD_INPUT;
  int status = EXIT_DONE;
  const Result<project::RunSummary> r = with_progress(
      console, [&](const auto& on_event) { return project::plan_project(*options, on_event); },
      status);
  if (!r) return status;
  // Checked before the estimate is shown, so a plan that was cut short does not present its
  // figures as complete or suggest the next step.
  if (stopped(console, r.value())) return EXIT_NOT_DONE;
  show(console, estimate_text(r.value().estimate, options->mode));
  say(console, "The run is planned in " + a.out + ". Next: tarnwick project slurm " + a.out +
                   " --tasks N, or tarnwick project work " + a.out +
                   " --shard I/N on each machine, then tarnwick project merge " + a.out + ".");
  return EXIT_DONE;
}

int work_on_shard(const std::vector<std::string>& args, Console& console) {
  const Result<WorkArgs> read = read_work_args(args);
  if (const std::optional<int> status = ends_early(console, Command::work, read)) return *status;
  const WorkArgs& a = read.value();
  project::RunOptions options = loaded_options(console);
  options.out = a.dir;
  // Without the flag the mode stays as the settings gave it. Only the folder is passed on besides,
  // since this command takes no source.
  if (a.hosted) options.mode = project::Mode::hosted;
  const project::Shard shard{a.shard, a.shards, std::chrono::seconds(a.lease)};
  int status = EXIT_DONE;
  const Result<project::RunSummary> r = with_progress(
      console,
      [&](const auto& on_event) { return project::work_project(options, shard, on_event); },
      status);
  if (!r) return status;
  say(console, "Shard " + std::to_string(a.shard) + "/" + std::to_string(a.shards) + ": " +
                   summary_line(r.value()));
  // Failed units do not change a shard's exit status: only a stop does. It is merge_run that
  // answers EXIT_NOT_DONE for units that failed or were left undone.
  return stopped(console, r.value()) ? EXIT_NOT_DONE : EXIT_DONE;
}

int merge_run(const std::vector<std::string>& args, Console& console) {
  const Result<FolderArgs> read = read_merge_args(args);
  if (const std::optional<int> status = ends_early(console, Command::merge, read)) return *status;
  project::RunOptions options = loaded_options(console);
  options.out = read.value().dir;
  if (read.value().hosted) options.mode = project::Mode::hosted;
  int status = EXIT_DONE;
  const Result<project::RunSummary> r = with_progress(
      console, [&](const auto& on_event) { return project::merge_project(options, on_event); },
      status);
  if (!r) return status;
  say(console, summary_line(r.value()));
  // Comes before all_compiled so that a stopped merge also says how to go on, and ends as not done
  // even if all units compiled.
  if (stopped(console, r.value())) return EXIT_NOT_DONE;
  return all_compiled(r.value()) ? EXIT_DONE : EXIT_NOT_DONE;
}

int submit_to_slurm(const std::vector<std::string>& args, Console& console) {
  const Result<SlurmArgs> read = read_slurm_args(args);
  if (const std::optional<int> status = ends_early(console, Command::slurm, read)) return *status;
  const SlurmArgs& a = read.value();
  std::error_code ec;
  // Made absolute because the path goes into the job and into the hint printed at the end, where a
  // relative one would depend on the current directory: "out" given in /work becomes /work/out.
  // The forms taking ec report errors through it and do not throw.
  const std::filesystem::path dir =
      std::filesystem::weakly_canonical(std::filesystem::absolute(a.dir, ec), ec);
  // Read before any script is made: it shows that the folder can be read as a run, and whether
  // that run was planned for the hosted model.
  const Result<project::ProjectProgress> planned = project::project_progress(dir);
  if (!planned) {
    say(console, planned.error());
    return EXIT_BAD_INPUT;
  }
  // The tasks carry the user's consent, given here, to a hosted plan sending its code out.
  if (planned.value().hosted && !a.hosted) {
    say(console, "The run in " + dir.string() +
                     " was planned for the hosted model, which sends its code to the hosted "
                     "service; to allow that from the cluster's nodes, give --hosted.");
    return EXIT_BAD_INPUT;
  }
  project::SlurmJob job;
  job.out = dir;
  // When the path of the running program cannot be found, the job gets the bare command name.
  job.executable = project::this_executable().value_or("tarnwick");
  job.tasks = a.tasks;
  job.partition = a.partition;
  job.time = a.time;
  job.lease_seconds = a.lease;
  // Taken from the plan and not from the flag, so --hosted given for a local plan changes nothing.
  // For a hosted plan the check above has made sure that the flag was given.
  job.hosted = planned.value().hosted;
  const Result<project::SlurmScripts> scripts = project::slurm_scripts(job);
  if (!scripts)
    return bad_input(console, std::string(command_name(Command::slurm)), scripts.error());
  // Placed after all checks, so a dry run refuses the same arguments as a real one. It prints both
  // scripts under their paths and returns before anything is submitted.
  if (a.dry_run) {
    show(console, "# " + (scripts.value().folder / "work.sbatch").string() + "\n" +
                      scripts.value().work + "\n# " +
                      (scripts.value().folder / "merge.sbatch").string() + "\n" +
                      scripts.value().merge);
    return EXIT_DONE;
  }
  const Result<project::Submitted> submitted = project::submit_to_slurm(scripts.value());
  if (!submitted) {
    say(console, submitted.error());
    // The arguments were accepted by now, so a refused submission ends as not done and not as bad
    // input.
    return EXIT_NOT_DONE;
  }
  // The two job ids stand alone on one line, array first and merge second, so a script can read
  // them without taking the sentence below apart.
  console.out << submitted.value().work_job << " " << submitted.value().merge_job << "\n"
              << std::flush;
  say(console, "Submitted the array of " + std::to_string(a.tasks) + " tasks as job " +
                   submitted.value().work_job + ", and the merge as job " +
                   submitted.value().merge_job + " after it. Follow it with: tarnwick project "
                   "status " + dir.string());
  return EXIT_DONE;
}

// "7 finished (6 translated, 1 failed)".
std::string finished_text(const project::ProjectProgress& p) {
  // The total is added up from the same counts that are listed, so the two always match. With
  // nothing finished the text is just "0 finished", without brackets.
  int finished = 0;
  std::string by_status;
  for (UnitStatus k : project::ALL_STATUSES) {
    if (!project::is_finished(k) || p.counts[k] == 0) continue;
    finished += p.counts[k];
    by_status += (by_status.empty() ? "" : ", ") + std::to_string(p.counts[k]) + " " +
                 project::status_name(k);
  }
  return std::to_string(finished) + " finished" + (by_status.empty() ? "" : " (" + by_status + ")");
}

int show_status(const std::vector<std::string>& args, Console& console) {
  const Result<FolderArgs> read = read_folder_args(args);
  if (const std::optional<int> status = ends_early(console, Command::status, read)) return *status;
  const Result<project::ProjectProgress> r = project::project_progress(read.value().dir);
  if (!r) {
    say(console, r.error());
    return EXIT_BAD_INPUT;
  }
  const project::ProjectProgress& p = r.value();
  const int left = p.counts[UnitStatus::pending];
  // The number being worked on is kept apart from the status counts, so it is capped at the
  // pending units; otherwise the waiting number could go below zero. With 10 pending and 3 being
  // worked on, 7 wait; with 5 and 7, the line says 5 and 0.
  const int working = std::min(p.working, left);
  std::string hosts;
  // A host is what a claim file says: shown escaped, wherever the output goes.
  for (const auto& [host, n] : p.hosts)
    hosts += (hosts.empty() ? "" : ", ") + escape_controls(host, false) + ": " + std::to_string(n);
  std::string line = std::to_string(p.total) + (p.total == 1 ? " unit: " : " units: ") +
                     finished_text(p) + ", " + std::to_string(working) + " being worked on" +
                     (hosts.empty() ? "" : " (" + hosts + ")") + ", " +
                     std::to_string(left - working) + " waiting.";
  console.out << line << "\n";
  // Left out when no lease has run out. These units are still pending: a worker takes them over
  // later, which ProgressView reports as a took_over event.
  if (p.expired > 0)
    console.out << p.expired << (p.expired == 1 ? " claim's lease" : " claims' leases")
                << " ran out; the next worker takes " << (p.expired == 1 ? "it" : "them")
                << " over.\n";
  // Built from the folder as it was typed, and shown only once the run is merged.
  const std::filesystem::path report = std::filesystem::path(read.value().dir) / "REPORT.md";
  console.out << (p.merged ? "Merged: " + report.string() : std::string("Not merged yet.")) << "\n"
              << std::flush;
  return EXIT_DONE;
}

}  // namespace

int translate_project(const std::vector<std::string>& args, Console& console) {
  if (!args.empty()) {
    // Drops the subcommand's name, so each reader sees only its own arguments. The name counts
    // only in first place; a source folder called plan can still be given as ./plan.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "plan") return plan_project(rest, console);
    if (args[0] == "work") return work_on_shard(rest, console);
    if (args[0] == "merge") return merge_run(rest, console);
    if (args[0] == "slurm") return submit_to_slurm(rest, console);
    if (args[0] == "status") return show_status(rest, console);
  }
  const Result<ProjectArgs> read = read_project_args(args);
  if (const std::optional<int> status = ends_early(console, Command::project, read)) return *status;
  const std::optional<project::RunOptions> options = chosen_options(console, read.value());
  if (!options) return EXIT_BAD_INPUT;

  // A runner set on the console takes the place of the real one; an empty one falls back to
  // project::run_project.
  const ProjectRunner run = console.run_project ? console.run_project : project::run_project;
  int status = EXIT_DONE;
  const Result<project::RunSummary> result = with_progress(
      console, [&](const auto& on_event) { return run(*options, on_event); }, status);
  if (!result) return status;
  const project::RunSummary& summary = result.value();
  say(console, summary_line(summary));
  // The summary is already printed, so a stopped run shows what it got done before the line on how
  // to resume.
  if (stopped(console, summary)) return EXIT_NOT_DONE;
  return all_compiled(summary) ? EXIT_DONE : EXIT_NOT_DONE;
}

}  // namespace tarnwick::cli
