/*
 * Maps the settings onto a run's options, building one set of check options from the input count
 * and handing it to both the unit check and the API check.
 */
#include "project/run_options.h"

#include "behaviour/check.h"
#include "project/api_check.h"
#include "project/unit_behaviour.h"

namespace tarnwick::project {

RunOptions run_options(const settings::Settings& settings) {
  RunOptions options;
  options.behaviour_check = settings.behaviour_check;
  options.behaviour_inputs = settings.behaviour_inputs;
  behaviour::CheckOptions check;
  check.budget = static_cast<std::size_t>(settings.behaviour_inputs);
  // Captured by value, because the callbacks outlive this function's local `check`.
  options.check_unit = [check](const UnitToCheck& unit) {
    return check_unit_behaviour(unit, check);
  };
  options.check_apis = [check](const ProjectToCheck& project) {
    return check_project_apis(project, check);
  };
  options.prices = settings.prices;
  options.config = settings::translate_config(settings);
  return options;
}

}  // namespace tarnwick::project
