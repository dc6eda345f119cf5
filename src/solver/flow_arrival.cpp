#include "flow_arrival.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nebrix/solver/solver_options.hpp"
#include "thread_policy.hpp"

// The face loop in builds for wider vectors too, picked when the processor
// has them; every lane does the scalar operations in the scalar order, so
// all builds give the same bits. (Not under ThreadSanitizer: the loader runs
// the clones' resolver before the sanitizer's runtime is up.)
// Partial redundancy elimination splits the face loop into a path for faces
// without smoke (where it folds the products with zero) and one for the
// others, and a loop with paths is not vectorized; it only moves work
// between paths, so leaving it out changes no value.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NEBRIX_FLOW_CLONES \
    __attribute__((target_clones("default", "avx2", "avx512f"), optimize("no-tree-pre")))
#elif defined(__GNUC__) && !defined(__clang__)
#define NEBRIX_FLOW_CLONES __attribute__((optimize("no-tree-pre")))
#else
#define NEBRIX_FLOW_CLONES
#endif

namespace nebrix {

namespace {

// The tuning of the plan and the controller, as measured with scripts/quality
// (bench/QUALITY.md); times are shares of the time to the arrival, rates per
// unit of simulated time.
constexpr double kRegionShare = 0.05;      // of the blurred target's peak: where the target is
constexpr double kForce = 40.0;            // far force, times (vf / 3) / (arrival time)^2
constexpr double kLagLow = 0.25, kLagHigh = 3.0;  // of the pull, by a face's distance over the mean
constexpr double kBody = 4.0;              // smoke above a quarter of the first peak is pulled in full
constexpr double kSlopeFloor = 0.05;       // of the first step's steepest slope
constexpr double kPlanShare = 0.35;        // the plume's planned approach takes this share of the time
constexpr double kPlanEnd = 0.08;          // of the first distance, left at the approach's end,
constexpr double kPlanFloor = 0.5;         // and at least this many cells
constexpr double kIntegralGain = 2.0;
constexpr double kLimit = 4.0;             // of the controller's output and its integral
constexpr double kFill = 4.0;              // pull while the target lacks smoke, per share lacking
constexpr double kTargetBrake = 150.0;     // in the target, times its presence
constexpr double kAheadBrake = 40.0;       // on smoke, times how far the plume is ahead of the plan
constexpr double kCalmBrake = 40.0;        // everywhere once the gathering took over
constexpr double kNearCells = 4.0;         // smoke this close to the target counts as arrived
constexpr double kArrivedShare = 0.8;      // of the mass, arrived, before the gathering starts
constexpr double kEarliestGathering = 0.6;
constexpr double kLatestGathering = 0.7;
constexpr double kFadeShare = 2.0;         // the pull fades over this share of the time left then
constexpr double kGoalL1 = 0.095;
constexpr double kGoalAt = 0.93;           // the planned l1 meets the goal here
constexpr double kFinalL1 = 0.005;         // and falls on towards this,
constexpr double kFinishShare = 0.1;       // by a factor e in each such share of the time
constexpr double kEffortRate = 0.05;
constexpr double kEffortSpan = 15.0;       // at least this per step, over the steps left to steer
constexpr double kEffortNudge = 0.002;
constexpr double kEffortMax = 3.0;
constexpr int kNearLevels = 4;             // blocks of up to 8 cells while steering
constexpr int kHoldLevels = 7;             // and of up to 64 at most
constexpr double kRecordKind = 1.0;
constexpr std::size_t kRecordSize = 16;

// What the faces of one step share: the pull and the brakes' rates.
struct FaceTerms {
    double pull, floor, invL, invPeak, presence, onSmoke, calm, dt, h;
};

// The far force and the brakes on `count` faces w[m], each between a cell
// P (the values at *P + m) and a cell Q (*Q + m). The comparisons are
// written as std::max, std::min and std::clamp have them, so the values are
// theirs, and the loop has no branch.
struct FaceCells {
    const double *blurredDensity, *blurredTarget, *slope, *distance, *phi;
};
NEBRIX_FLOW_CLONES
void driveFaces(double* __restrict w, FaceCells P, FaceCells Q, Index count, const FaceTerms& k) {
    const double* __restrict bdP = P.blurredDensity;
    const double* __restrict bdQ = Q.blurredDensity;
    const double* __restrict btP = P.blurredTarget;
    const double* __restrict btQ = Q.blurredTarget;
    const double pull = k.pull, floor = k.floor, invL = k.invL, invPeak = k.invPeak, presence = k.presence;
    const double onSmoke = k.onSmoke, calm = k.calm, dt = k.dt, h = k.h;
    if (!(pull > 0.0)) {
        for (Index m = 0; m < count; ++m) {
            const double share = 0.5 * ((bdP[m] - 0.5) + (bdQ[m] - 0.5)) * invPeak;
            const double smoke = 0.0 < share ? share : 0.0;
            const double excess = 0.5 * (btP[m] + btQ[m]) - 0.5;
            const double inTarget = presence * (0.0 < excess ? excess : 0.0);
            const double rate = inTarget + onSmoke * smoke + calm;
            const double keep = 1.0 - dt * rate;
            w[m] = w[m] * (0.0 < keep ? keep : 0.0);
        }
        return;
    }
    const double* __restrict slP = P.slope;
    const double* __restrict slQ = Q.slope;
    const double* __restrict dP = P.distance;
    const double* __restrict dQ = Q.distance;
    const double* __restrict phP = P.phi;
    const double* __restrict phQ = Q.phi;
    for (Index m = 0; m < count; ++m) {
        const double share = 0.5 * ((bdP[m] - 0.5) + (bdQ[m] - 0.5)) * invPeak;
        const double smoke = 0.0 < share ? share : 0.0;
        const double sP = slP[m], sQ = slQ[m];
        const double g = 0.5 * ((floor < sP ? sP : floor) + (floor < sQ ? sQ : floor));
        // The smoke that lags is pulled harder, so the plume arrives as one
        // rather than as a front and a trail.
        const double away = 0.5 * (dP[m] + dQ[m]) * invL;
        const double lifted = away < kLagLow ? kLagLow : away;
        const double lag = kLagHigh < lifted ? kLagHigh : lifted;
        const double bodyShare = smoke * kBody;
        const double body = bodyShare < 1.0 ? bodyShare : 1.0;
        const double pulled = w[m] + dt * pull * body * lag * ((phQ[m] - phP[m]) / h) / g;
        const double excess = 0.5 * (btP[m] + btQ[m]) - 0.5;
        const double inTarget = presence * (0.0 < excess ? excess : 0.0);
        const double rate = inTarget + onSmoke * smoke + calm;
        const double keep = 1.0 - dt * rate;
        w[m] = pulled * (0.0 < keep ? keep : 0.0);
    }
}

}  // namespace

FlowArrival::FlowArrival(GridSize grid, const Field& target, const Field& blurredTarget)
    : N(grid.width), H(grid.height), S(grid.width + 2), pyramid(grid.width, grid.height) {
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N, H));
    region.assign(cells, 0.0);
    distance.assign(cells, 0.0);
    unfilled.assign(cells, 0.0);
    phi.assign(cells, 0.0);
    slope.assign(cells, 0.0);
    for (auto* row : {&rowA, &rowB, &rowC, &rowD}) row->assign(static_cast<std::size_t>(H) + 2, 0.0);
    targetChanged(target, blurredTarget);
}

void FlowArrival::start(long long steps) {
    T = std::max(1LL, steps);
    t = 0;
    measured = false;
    L0 = slopeScale = 0.0;
    smokePeak = 1.0;
    Lprev = speed = integral = control = 0.0;
    tB = -1;
    l1AtB = effort = lastL1 = nearShare = 0.0;
}

// The region is where the blurred target stands out; the distance of every
// cell to it is the chamfer distance with weights 3 and 4 (within 8% of the
// Euclidean one), two passes over the grid.
void FlowArrival::targetChanged(const Field&, const Field& blurredTarget) {
    double peak = 0.0;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) peak = std::max(peak, blurredTarget[i + j * S] - 0.5);
    targetPresencePeak = peak;
    targetPresenceMass = 0.0;
    for (Index j = 2; j <= H - 1; ++j)
        for (Index i = 2; i <= N - 1; ++i) targetPresenceMass += std::max(0.0, blurredTarget[i + j * S] - 0.5);
    const double far = std::numeric_limits<double>::infinity();
    bool any = false;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            const bool in = peak > 0.0 && blurredTarget[c] - 0.5 > kRegionShare * peak;
            region[c] = in ? 1.0 : 0.0;
            distance[c] = in ? 0.0 : far;
            any = any || in;
        }
    if (!any) {
        for (Index j = 1; j <= H; ++j)
            for (Index i = 1; i <= N; ++i) distance[i + j * S] = 0.0;
        return;
    }
    auto relax = [&](Index c, Index n, double w) {
        const Index i = n % S, j = n / S;
        if (i >= 1 && i <= N && j >= 1 && j <= H) distance[c] = std::min(distance[c], distance[n] + w);
    };
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            relax(c, c - 1, 3.0);
            relax(c, c - S, 3.0);
            relax(c, c - S - 1, 4.0);
            relax(c, c - S + 1, 4.0);
        }
    for (Index j = H; j >= 1; --j)
        for (Index i = N; i >= 1; --i) {
            const Index c = i + j * S;
            relax(c, c + 1, 3.0);
            relax(c, c + S, 3.0);
            relax(c, c + S + 1, 4.0);
            relax(c, c + S - 1, 4.0);
        }
    // In the units h is in: a cell is 1/min(W, H).
    const double unit = 1.0 / (3.0 * static_cast<double>(std::min(N, H)));
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) distance[i + j * S] *= unit;
}

double FlowArrival::fade() const {
    if (tB < 0) return 1.0;
    const double span = std::max(1.0, kFadeShare * static_cast<double>(T - tB));
    return std::max(0.0, 1.0 - static_cast<double>(t - tB) / span);
}

void FlowArrival::drive(ThreadPolicy& threads, Field& u, Field& v, const Field& density, const Field& blurredDensity,
                        const Field& blurredTarget, double h, double dt, double vf) {
    if (T <= 0 || N < 4 || H < 4 || !(dt > 0.0)) return;
    const Index U = N + 3;
    auto rowSum = [](const std::vector<double>& perRow, Index first, Index last) {
        double sum = 0.0;
        for (Index j = first; j <= last; ++j) sum += perRow[static_cast<std::size_t>(j)];
        return sum;
    };

    // How far the smoke still has to go: its mean distance to the target.
    threads.forRows(1, H, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            double rowMass = 0.0, rowSpread = 0.0;
            for (Index i = 1; i <= N; ++i) {
                const Index c = i + j * S;
                rowMass += density[c];
                rowSpread += density[c] * distance[c];
            }
            rowA[static_cast<std::size_t>(j)] = rowMass;
            rowB[static_cast<std::size_t>(j)] = rowSpread;
        }
    });
    const double mass = rowSum(rowA, 1, H), spread = rowSum(rowB, 1, H);
    const double L = mass > 0.0 ? spread / mass : 0.0;

    // The potential of what the target still lacks, needed while the smoke
    // is pulled (and once, for the scale of its slopes); the ring around the
    // block copies its neighbour so the slopes at the block's edge are
    // one-sided. Past the pull only the brakes act.
    const bool pulling = vf > 0.0 && fade() > 0.0;
    double lacking = 0.0, steepest = 0.0;
    if (pulling || !measured) {
        threads.forRows(2, H - 1, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j) {
                double rowLacking = 0.0;
                for (Index i = 2; i <= N - 1; ++i) {
                    const Index c = i + j * S;
                    unfilled[c] = std::max(0.0, blurredTarget[c] - blurredDensity[c]);
                    rowLacking += unfilled[c];
                }
                rowA[static_cast<std::size_t>(j)] = rowLacking;
            }
        });
        lacking = rowSum(rowA, 2, H - 1);
        pyramid.form(unfilled, h, phi, 0, &threads);
        // Columns 1 and W of the rows 2..H-1, rows 1 and H of the columns
        // 2..W-1: no cell is both, so the order of the copies is free.
        for (Index k = 2; k <= H - 1; ++k) {
            phi[1 + k * S] = phi[2 + k * S];
            phi[N + k * S] = phi[N - 1 + k * S];
        }
        for (Index k = 2; k <= N - 1; ++k) {
            phi[k + S] = phi[k + 2 * S];
            phi[k + H * S] = phi[k + (H - 1) * S];
        }
        threads.forRows(2, H - 1, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j) {
                double rowSteepest = 0.0;
                for (Index i = 2; i <= N - 1; ++i) {
                    const Index c = i + j * S;
                    const double gx = (phi[c + 1] - phi[c - 1]) / (2.0 * h);
                    const double gy = (phi[c + S] - phi[c - S]) / (2.0 * h);
                    slope[c] = std::sqrt(gx * gx + gy * gy);
                    rowSteepest = std::max(rowSteepest, slope[c]);
                }
                rowB[static_cast<std::size_t>(j)] = rowSteepest;
            }
        });
        for (Index j = 2; j <= H - 1; ++j) steepest = std::max(steepest, rowB[static_cast<std::size_t>(j)]);
    }

    if (!measured) {
        L0 = std::max(2.0 * h, L);
        slopeScale = steepest;
        double peak = 0.0;
        for (Index j = 1; j <= H; ++j)
            for (Index i = 1; i <= N; ++i) peak = std::max(peak, blurredDensity[i + j * S] - 0.5);
        smokePeak = peak > 0.0 ? peak : 1.0;
        Lprev = L;
        measured = true;
    }

    // The plan: the distance falls smoothly from L0 to a small share of it
    // over the first half of the time; the controller compares the smoke's
    // speed of approach with the plan's, corrected by how far behind it is.
    const double total = static_cast<double>(T) * dt;
    const double ta = kPlanShare * total;
    speed += 0.2 * ((Lprev - L) / dt - speed);
    Lprev = L;
    // Smoke that starts on the target (a blob under thin strokes) cannot
    // come closer than about a cell on average: a plan that asks for it
    // drives the controller up without end, and the smoke is stirred away.
    const double x = std::min(1.0, static_cast<double>(t) * dt / ta);
    const double planEnd = std::max(kPlanEnd, kPlanFloor * h / L0);
    const double planL = L0 * (planEnd + (1.0 - planEnd) * (1.0 - x * x * (3.0 - 2.0 * x)));
    const double planSpeed = 6.0 * L0 * x * (1.0 - x) / ta * ((1.0 - planEnd) / (1.0 - kPlanEnd));
    const double wanted = planSpeed + 3.0 * (L - planL) / ta;
    const double error = (wanted - speed) / (L0 / ta);
    // Nor does the integral grow once most of the smoke is near the target:
    // the distance no longer tells what is left to do there.
    const bool arrived = nearShare >= kArrivedShare;
    if (tB < 0 && !(arrived && error > 0.0))
        integral = std::clamp(integral + kIntegralGain * error * dt / ta, -kLimit, kLimit);
    control = std::clamp(integral + error, -kLimit, kLimit);

    // Once the smoke is at the target, the distance no longer tells what is
    // left to do; what the target still lacks there keeps the flow filling it.
    const double lackShare = targetPresenceMass > 0.0 ? std::min(1.0, lacking / targetPresenceMass) : 0.0;
    const double drivePart = std::max(control, kFill * lackShare * nearShare);
    const double pull = pulling ? kForce * (vf / 3.0) / (total * total) * std::max(0.0, drivePart) * fade() : 0.0;
    const double floor = kSlopeFloor * std::max(slopeScale, std::numeric_limits<double>::min());
    const double presence = targetPresencePeak > 0.0 ? kTargetBrake / targetPresencePeak : 0.0;
    const double onSmoke = vf > 0.0 ? kAheadBrake * std::max(0.0, -control) : 0.0;
    const double calm = tB >= 0 ? kCalmBrake : 0.0;
    const double invPeak = 1.0 / smokePeak;
    const double invL = L > 0.0 ? 1.0 / L : 0.0;
    const FaceTerms terms{pull, floor, invL, invPeak, presence, onSmoke, calm, dt, h};
    auto cells = [&](Index at) {
        return FaceCells{blurredDensity.data() + at, blurredTarget.data() + at, slope.data() + at,
                         distance.data() + at, phi.data() + at};
    };
    // Faces between two cells of the block: u face i of row j lies between
    // cells i - 1 and i, v face j of column i between rows j - 1 and j.
    // Each face is changed on its own, so the rows may be shared any way.
    threads.forRows(2, H - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            driveFaces(u.data() + 3 + j * U, cells(2 + j * S), cells(3 + j * S), N - 3, terms);
            if (j >= 3) driveFaces(v.data() + 2 + j * S, cells(2 + (j - 1) * S), cells(2 + j * S), N - 2, terms);
        }
    });
}

FlowArrival::Gathering FlowArrival::gathering() const {
    Gathering g;
    if (T <= 0) return g;
    if (tB >= 0) {
        g.strength = effort <= 2.0 ? std::min(1.0, effort) : effort - 1.0;
        g.levels = effort <= 1.0 ? kNearLevels
                                 : std::min(kHoldLevels, kNearLevels + static_cast<int>(std::lround(3.0 * (effort - 1.0))));
    }
    if (t >= T) {
        g.strength = std::max(1.0, g.strength);
        g.levels = kHoldLevels;
    }
    return g;
}

void FlowArrival::finish(ThreadPolicy& threads, const Field& density, const Field& target) {
    if (T <= 0) return;
    const double nearby = kNearCells / static_cast<double>(std::min(N, H));
    threads.forRows(1, H, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            double absolute = 0.0, targetMass = 0.0, mass = 0.0, inside = 0.0;
            for (Index i = 1; i <= N; ++i) {
                const Index c = i + j * S;
                absolute += std::fabs(density[c] - target[c]);
                targetMass += target[c];
                mass += density[c];
                inside += distance[c] <= nearby ? density[c] : 0.0;
            }
            const auto r = static_cast<std::size_t>(j);
            rowA[r] = absolute;
            rowB[r] = targetMass;
            rowC[r] = mass;
            rowD[r] = inside;
        }
    });
    double absolute = 0.0, targetMass = 0.0, mass = 0.0, inside = 0.0;
    for (Index j = 1; j <= H; ++j) {
        const auto r = static_cast<std::size_t>(j);
        absolute += rowA[r];
        targetMass += rowB[r];
        mass += rowC[r];
        inside += rowD[r];
    }
    const double l1 = targetMass > 0.0 ? absolute / targetMass : 0.0;
    const double share = mass > 0.0 ? inside / mass : 1.0;
    nearShare = share;
    const double Td = static_cast<double>(T);
    const double td = static_cast<double>(t);
    const bool arrived = share >= kArrivedShare;
    if (tB < 0 && ((arrived && td >= kEarliestGathering * Td) || td >= kLatestGathering * Td)) {
        tB = t;
        l1AtB = l1;
        effort = 0.0;
    }
    if (tB >= 0 && std::isfinite(l1)) {
        // The planned l1 falls geometrically from its value when the
        // gathering took over to the goal at the arrival.
        const double end = std::max(static_cast<double>(tB) + 1.0, kGoalAt * Td);
        const double x = std::min(1.0, (td - static_cast<double>(tB)) / (end - static_cast<double>(tB)));
        double plan = l1AtB > kGoalL1 ? l1AtB * std::pow(kGoalL1 / l1AtB, x) : kGoalL1;
        // Past the arrival the plan goes on falling, so the shape sharpens
        // further instead of resting at the goal.
        if (td > end) plan = std::max(kFinalL1, plan * std::exp(-(td - end) / (kFinishShare * Td)));
        const double gap = l1 > 0.0 ? std::log(l1 / plan) : -1.0;
        // A short arrival leaves few steps to steer in; the effort must be
        // able to reach full strength within them all the same.
        const double steering = end - static_cast<double>(tB);
        const double rate = td <= end ? std::max(kEffortRate, kEffortSpan / steering) : kEffortRate;
        effort += rate * gap + (l1 > plan ? kEffortNudge : -kEffortNudge);
        effort = std::clamp(effort, 0.0, kEffortMax);
    }
    lastL1 = l1;
    ++t;
}

FlowArrival::Field FlowArrival::save() const {
    return {kRecordKind,
            static_cast<double>(T),
            static_cast<double>(t),
            measured ? 1.0 : 0.0,
            L0,
            slopeScale,
            smokePeak,
            Lprev,
            speed,
            integral,
            control,
            static_cast<double>(tB),
            l1AtB,
            effort,
            lastL1,
            nearShare};
}

void FlowArrival::restore(const Field& r) {
    if (r.size() != kRecordSize || r[0] != kRecordKind)
        throw std::invalid_argument("the state's arrival record is not one this version reads.");
    for (double x : r)
        if (!std::isfinite(x)) throw std::invalid_argument("the state's arrival record holds a non-finite value.");
    const double latest = static_cast<double>(kLatestArrival);
    if (r[1] < 1.0 || r[2] < 0.0 || r[11] < -1.0 || r[1] > latest || r[2] > latest || r[11] > latest)
        throw std::invalid_argument("the state's arrival record holds a step out of range.");
    T = static_cast<long long>(r[1]);
    t = static_cast<long long>(r[2]);
    measured = r[3] != 0.0;
    L0 = r[4];
    slopeScale = r[5];
    smokePeak = r[6] > 0.0 ? r[6] : 1.0;
    Lprev = r[7];
    speed = r[8];
    integral = r[9];
    control = r[10];
    tB = static_cast<long long>(r[11]);
    l1AtB = r[12];
    effort = r[13];
    lastL1 = r[14];
    nearShare = r[15];
}

}  // namespace nebrix
