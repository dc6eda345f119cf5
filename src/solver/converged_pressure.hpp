#pragma once
// A pressure solve that converges: the projection's Poisson equation on the
// whole (N+2) x (N+2) cell grid (each cell's count of neighbours times its
// pressure minus their sum equals minus its divergence, zero gradient across
// the outer edge), solved by conjugate gradients to a relative residual,
// preconditioned by one multigrid V-cycle, and started from the pressure of
// the previous step. The gradient is then taken off the same faces as in
// the literal projection.
#include <csignal>
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

class ConvergedPressure {
public:
    using Field = std::vector<double>;
    // For a grid of W x H cells.
    ConvergedPressure(Index W, Index H);

    struct Outcome {
        int iterations = 0;
        bool converged = true;
        double relativeResidual = 0.0;
    };
    // Forms the divergence, solves, stores the pressure in pressure and
    // corrects u and v. A stop request (stop, set by a signal handler) is
    // looked at between the rows of every sweep over the grid, since one
    // iteration takes seconds at a large N: once it is set the solve is
    // given up part way, u, v and the start of the next solve left as they
    // stand, fit only to be discarded.
    Outcome project(Field& u, Field& v, Field& pressure, Field& divergence, double h,
                    const SolverOptions& options, const volatile std::sig_atomic_t* stop = nullptr);

    // The guess the next solve starts from (the last solution).
    const Field& start() const { return previous; }
    // Returns false, changing nothing, when start has not the grid's size.
    bool setStart(const Field& start);

private:
    // One level of the hierarchy: a grid of M x My cells (rows of M) with a
    // weight on the edge to the right (wx) and above (wy) of each cell.
    struct Level {
        Index M = 0;
        Index My = 0;
        Field wx, wy, diagonal;
        Field x, b, r;  // correction, right-hand side, residual
    };
    void vCycle(std::size_t level);
    void smooth(Level& level, bool forward);
    void residual(Level& level);
    // y = L x on level 0.
    void apply(const Field& x, Field& y) const;

    bool stopped() const { return stop_ != nullptr && *stop_ != 0; }

    Index N;  // cells per row
    Index H;  // rows
    const volatile std::sig_atomic_t* stop_ = nullptr;  // while project runs
    std::vector<Level> levels;
    Field previous;  // the last solution, for the next start
    Field rhs, r, z, p, q;
};

}  // namespace nebrix
