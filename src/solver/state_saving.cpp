// Saving a solver's state between steps and restoring it in another solver:
// SmokeSolver's own, beside the type it fills (solver_state.hpp), which
// knows nothing of the solver.
#include <stdexcept>
#include <string>

#include "colour_work.hpp"
#include "nebrix/core/grid.hpp"
#include "opt_in_stages.hpp"

namespace nebrix {

// Copies every field by value, so the state stays as it is when the solver steps on. Parts the
// solver does not have are left empty, and restoreState reads an empty array as "not saved".
SolverState SmokeSolver::saveState() const {
    SolverState s;
    s.N = N;
    s.height = height_;
    s.sigma = sigma;
    s.vf = vf;
    s.vd = vd;
    s.vg = vg;
    s.dt = dt;
    s.u = u;
    s.v = v;
    s.density = density;
    s.pressure = pressure;
    s.target = target;
    s.blurredTarget = blurredTarget;
    if (optIn) s.pressureStart = optIn->pressure.start();
    s.report = report_;
    s.gatheringRampStep = rampStepsDone;
    if (optIn && optIn->flow) s.arrival = optIn->flow->save();
    // Without colour all seven colour members stay empty; restoreState tells the two kinds of
    // state apart by colorR alone.
    if (carriesColour()) {
        s.colorR = colorR;
        s.colorG = colorG;
        s.colorB = colorB;
        s.targetStraightR = colourWork->targetStraight[0];
        s.targetStraightG = colourWork->targetStraight[1];
        s.targetStraightB = colourWork->targetStraight[2];
        s.colourCeiling.assign(colourWork->ceiling.begin(), colourWork->ceiling.end());
    }
    return s;
}

// Runs in three stages: check the whole state, build copies and new stages, then swap them in. No
// member is written before the checks are through, so a state that is refused leaves the solver as
// it was.
void SmokeSolver::restoreState(const SolverState& s) {
    const GridSize stateGrid = s.grid();
    if (stateGrid != grid()) {
        auto text = [](GridSize g) {
            return g.isSquare() ? "N = " + std::to_string(g.width)
                                : std::to_string(g.width) + "x" + std::to_string(g.height);
        };
        // Two square grids are told apart by N alone. As soon as one is not square both go through
        // text(), giving for example "a grid of N = 64, not 64x32".
        if (stateGrid.isSquare() && grid().isSquare())
            throw std::invalid_argument("the state is of a grid of N = " + std::to_string(s.N) + ", not " +
                                        std::to_string(N) + ".");
        throw std::invalid_argument("the state is of a grid of " + text(stateGrid) + ", not " + text(grid()) + ".");
    }
    // Compared by their bits' meaning: the kernel was made from this sigma.
    if (!(s.sigma == sigma)) throw std::invalid_argument("the state is of another blur width (sigma).");
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N, height_));
    const std::size_t faces = static_cast<std::size_t>(FaceGridU::size(N, height_));
    // The table holds references, so no field is copied for the check. u and v have sizes of their
    // own, as each lies on a different set of faces.
    const struct {
        const char* name;
        const Field& field;
        std::size_t size;
    } checks[] = {{"u", s.u, faces},
                  {"v", s.v, static_cast<std::size_t>(FaceGridV::size(N, height_))},
                  {"density", s.density, cells},
                  {"pressure", s.pressure, cells},
                  {"target", s.target, cells},
                  {"blurred target", s.blurredTarget, cells}};
    for (const auto& c : checks)
        if (c.field.size() != c.size)
            throw std::invalid_argument(std::string("the state's ") + c.name + " holds " +
                                        std::to_string(c.field.size()) + " values, not " + std::to_string(c.size) +
                                        ".");
    // An empty start is accepted: it comes from a solver without the opt-in stages or without a
    // start to save.
    if (!s.pressureStart.empty() && s.pressureStart.size() != cells)
        throw std::invalid_argument("the state's pressure start holds " + std::to_string(s.pressureStart.size()) +
                                    " values, not " + std::to_string(cells) + ".");
    // Colour: all six arrays or none. A state with colour needs a solver
    // whose colour mode is on; one without restores a colour-carrying solver
    // to white smoke and a white target, as turning the mode on does.
    const Field* const colours[6] = {&s.colorR,          &s.colorG,          &s.colorB,
                                     &s.targetStraightR, &s.targetStraightG, &s.targetStraightB};
    // colorR decides for all six. If it is empty but colorG holds values, the loop below throws,
    // asking for 0 values.
    const bool stateColour = !s.colorR.empty();
    for (const Field* c : colours)
        if (c->size() != (stateColour ? cells : 0))
            throw std::invalid_argument("the state's colour holds " + std::to_string(c->size()) + " values, not " +
                                        std::to_string(stateColour ? cells : 0) + ".");
    if (s.colourCeiling.size() != (stateColour ? 3u : 0u))
        throw std::invalid_argument("the state's colour ceiling holds " + std::to_string(s.colourCeiling.size()) +
                                    " values, not " + (stateColour ? "3." : "0."));
    if (stateColour && !carriesColour())
        throw std::invalid_argument("the state carries colour, and the solver's colour mode is off.");

    // Everything that can fail (memory) happens on copies first.
    Field nu = s.u, nv = s.v, nd = s.density, np = s.pressure, nt = s.target, nb = s.blurredTarget;
    // Entries 0 to 2 are the smoke's colours and 3 to 5 the straight target's, in the order of
    // colours[]. They stay empty when this solver has no colour.
    std::array<Field, 6> nc;
    if (carriesColour()) {
        if (stateColour)
            for (int k = 0; k < 6; ++k) nc[k] = *colours[k];
        else
            for (int k = 0; k < 6; ++k) nc[k] = k < 3 ? s.density : Field(cells, 1.0);
    }
    OptInHolder stages;
    // This solver, not the state, decides whether there are stages. Without them a saved pressure
    // start or arrival is ignored.
    if (optIn) {
        // Built from the copied targets, because the solver's own still hold the old ones until
        // the swaps below.
        stages.stages = std::make_unique<OptInStages>(grid(), nt, nb);
        if (!s.pressureStart.empty()) stages->pressure.setStart(s.pressureStart);
        equipOptIn(*stages.stages, nt, nb);
        if (stages->flow && !s.arrival.empty()) stages->flow->restore(s.arrival);
    }
    // Swapping vectors neither allocates nor throws; the old contents end up in the locals and are
    // freed on return.
    u.swap(nu);
    v.swap(nv);
    density.swap(nd);
    pressure.swap(np);
    target.swap(nt);
    blurredTarget.swap(nb);
    optIn = std::move(stages);
    vf = s.vf;
    vd = s.vd;
    vg = s.vg;
    dt = s.dt;
    report_ = s.report;
    // Every negative step becomes -1, so -7 is restored as -1 while 12 stays 12.
    rampStepsDone = s.gatheringRampStep < 0 ? -1 : s.gatheringRampStep;
    if (carriesColour()) {
        colorR.swap(nc[0]);
        colorG.swap(nc[1]);
        colorB.swap(nc[2]);
        for (int k = 0; k < 3; ++k) {
            colourWork->targetStraight[k].swap(nc[3 + k]);
            // A state without colour brings no ceiling, so each channel gets one just above the
            // 1.0 of the white target.
            colourWork->ceiling[k] = stateColour ? s.colourCeiling[k] : 1.0 + 1e-6;
        }
        // Comes after the loop, when all three channels and their ceilings are already the new
        // ones.
        targetColoursChanged();
    }
}

}  // namespace nebrix
