#pragma once

#include <optional>

#include "project/run_context.h"
#include "project/state.h"
#include "project/unit_request.h"
#include "translate/fix_loop.h"

// The work on one unit of a run: what it is before, its translation and check, and its record.
namespace tarnwick::project {

// Unit `u` before its work: its record with the hashes of its C and of the signatures it uses.
Prepared prepare_unit(const RunPlan& plan, int u);

// What the requests for C unit `u` carry beside its C, with `callees`, the Rust of the units it
// calls: its context, fitted to what the model's window leaves beside the callees' Rust and its
// signatures. Built once for all of the unit's requests.
UnitAsk unit_ask(const RunPlan& plan, int u, std::string callees);

// The first request the run sends for the C unit `unit` (as unit_ask gives it).
translate::ModelRequest first_request(const RunPlan& plan, const UnitAsk& unit);

// Whether `before` is a finished record of the same work: then it is never sent again.
bool still_holds(const std::optional<UnitRecord>& before, const UnitRecord& now);

// Translates and checks unit `u` (a C unit through the fix loop in a crate with the units it
// calls, a unit of another language through the single-file translation) and saves its record.
// Done: its record ends translated (or the behaviour check's verdict), failed, or pending when
// the model did not answer. Stopped: it is saved pending, and its phase stays as it was.
void process_unit(const RunPlan& plan, Run& run, int u, Prepared p);

}  // namespace tarnwick::project
