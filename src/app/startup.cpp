/*
 * Turns the command line into StartOptions, and starts and ends the work that goes on beside the
 * window: the USB watcher, the sweep of old scratch crates and the child processes.
 */
#include "app/startup.h"

#include <string_view>
#include <thread>

#include "platform/process.h"
#include "translate/translate.h"
#include "usb/watcher.h"

namespace tarnwick {

Result<StartOptions> read_start_options(const std::vector<std::string>& args) {
  constexpr std::string_view RENDERING = "--rendering=";
  StartOptions options;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      // Reading goes on, so an unknown argument after --help still fails.
      options.help = true;
    } else if (arg.rfind(RENDERING, 0) == 0) {
      const std::string value = arg.substr(RENDERING.size());
      if (value == "software") {
        options.rendering = RenderingChoice::software;
      } else if (value == "hardware") {
        options.rendering = RenderingChoice::hardware;
      } else {
        // An empty value, as in a bare --rendering=, ends here too.
        return Failure{"unknown rendering \"" + value +
                       "\"; use --rendering=software or --rendering=hardware"};
      }
    } else {
      return Failure{"unknown argument \"" + arg + "\". " + START_USAGE};
    }
  }
  return options;
}

void on_ready(AppHandle app) {
  usb::spawn_usb_watcher(std::move(app));
  // Scratch crates left by a run that was killed go now, not at the first translation.
  std::thread([] {
    // Without a scratch folder the sweep is skipped silently; set-up does not wait for this
    // detached thread.
    if (Result<std::filesystem::path> root = translate::scratch_dir(translate::TranslateConfig{}))
      translate::sweep_scratch_crates(root.value());
  }).detach();
}

void on_quit() {
  platform::end_child_processes();
}

}  // namespace tarnwick
