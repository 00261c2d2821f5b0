#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "behaviour/check.h"
#include "project/project.h"

namespace tarnwick::project {

// The behaviour check of one unit, as RunOptions::check_unit takes it: each of the unit's
// functions against its C, built from the project's own file with that file's include paths
// and defines and with the files that hold what it calls, in a scratch crate of its own.
// `options` gives the inputs per function, the seed and the compilers; the run's stop signal
// stops it.
BehaviourVerdict check_unit_behaviour(const UnitToCheck& unit,
                                      const behaviour::CheckOptions& options);

// A unit's verdict from its functions' lines: differs when one differs, agrees when every one
// agrees, else not checked; the line joins theirs.
BehaviourVerdict verdict_of(const std::vector<behaviour::FunctionReport>& lines);

// The source files the C of `file` (relative to the project's root) needs to link: those that
// define a function or a global it uses, and theirs in turn. Headers are compiled where they
// are included.
std::vector<std::filesystem::path> files_to_link(const Inventory& inventory,
                                                 const std::filesystem::path& file);

// `rust` (lib.rs) checked against `original` in a scratch crate of the check's own, with
// `config`'s sandbox and `cargo`; fails with why the crate or its checker could not be made.
Result<behaviour::Findings> check_in_scratch(const translate::TranslateConfig& config,
                                             const std::string& cargo,
                                             const std::string& original, const std::string& rust,
                                             const behaviour::CheckOptions& options);

// The path the check calls the function `id` by, as the skeleton declares it: "util::parse".
std::string rust_path(const Skeleton& skeleton, const std::string& id);

// The Rust path of each C type the skeleton declares, by its C name ("HASH_CTX" ->
// "hash_h::HASH_CTX"): how the check finds a struct's Rust. Where two files declare one name,
// the first in the skeleton's order.
std::map<std::string, std::string> rust_types(const Skeleton& skeleton);

// The -I, -D, -U and -std arguments the project builds `file` with.
std::vector<std::string> compile_args(const ProjectSources& sources,
                                      const std::filesystem::path& file);

// The whole text of the file at `path`; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

}  // namespace tarnwick::project
