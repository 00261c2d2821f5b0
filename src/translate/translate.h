#pragma once

#include <string>

#include "app/result.h"

namespace tarnwick::translate {

// Body of `translate`: the Rust for the output panel, or the error text.
Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang);

}  // namespace tarnwick::translate
