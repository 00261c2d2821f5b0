#include "translate/translate.h"

namespace tarnwick::translate {

Result<std::string> translate_command(const std::string&, const std::string&, const std::string&) {
  return Failure{"Translation is not available yet."};
}

}  // namespace tarnwick::translate
