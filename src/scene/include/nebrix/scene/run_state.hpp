#pragma once
// The solver's part of a run's checkpoint: its parameters, fields, report
// and ramp step as named arrays of the checkpoint format, so that a run
// restored from them steps on to the same bits. A front end adds its own
// arrays beside them (the renderer: its outputs' record).
#include <optional>
#include <string>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

// Puts the solver's state into checkpoint (its arrays only; the header is
// the caller's).
void putSolverState(const SmokeSolver& solver, CheckpointFile& checkpoint);

// Sets the solver to the state in checkpoint, taking the arrays out of it.
// Returns why the arrays do not make a state of this solver (missing, of
// the wrong length or grid), leaving the solver as it was, or nothing.
std::optional<std::string> takeSolverState(CheckpointFile& checkpoint, SmokeSolver& solver);

}  // namespace nebrix
