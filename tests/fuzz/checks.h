#pragma once

// The fuzz targets' bodies: each takes one input and checks the properties that must hold for
// any input, answering the first one broken (or none). The libFuzzer programs and the replay
// test of the kept inputs run the same checks.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {

using Broken = std::optional<std::string>;
using Check = Broken (*)(std::string_view input);

// Every target by name; the name is also the folder of its corpus under tests/fuzz/corpus.
const std::map<std::string, Check>& checks();

}  // namespace tarnwick::fuzz
