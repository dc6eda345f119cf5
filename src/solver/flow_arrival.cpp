#include "flow_arrival.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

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
constexpr double kPlanEnd = 0.08;          // of the first distance, left at the approach's end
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
constexpr double kEffortNudge = 0.002;
constexpr double kEffortMax = 3.0;
constexpr int kNearLevels = 4;             // blocks of up to 8 cells while steering
constexpr int kHoldLevels = 7;             // and of up to 64 at most
constexpr double kRecordKind = 1.0;
constexpr std::size_t kRecordSize = 16;

}  // namespace

FlowArrival::FlowArrival(Index N_, const Field& target, const Field& blurredTarget)
    : N(N_), S(N_ + 2), pyramid(N_) {
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N));
    region.assign(cells, 0.0);
    distance.assign(cells, 0.0);
    unfilled.assign(cells, 0.0);
    phi.assign(cells, 0.0);
    slope.assign(cells, 0.0);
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
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) peak = std::max(peak, blurredTarget[i + j * S] - 0.5);
    targetPresencePeak = peak;
    targetPresenceMass = 0.0;
    for (Index j = 2; j <= N - 1; ++j)
        for (Index i = 2; i <= N - 1; ++i) targetPresenceMass += std::max(0.0, blurredTarget[i + j * S] - 0.5);
    const double far = std::numeric_limits<double>::infinity();
    bool any = false;
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            const bool in = peak > 0.0 && blurredTarget[c] - 0.5 > kRegionShare * peak;
            region[c] = in ? 1.0 : 0.0;
            distance[c] = in ? 0.0 : far;
            any = any || in;
        }
    if (!any) {
        for (Index j = 1; j <= N; ++j)
            for (Index i = 1; i <= N; ++i) distance[i + j * S] = 0.0;
        return;
    }
    auto relax = [&](Index c, Index n, double w) {
        const Index i = n % S, j = n / S;
        if (i >= 1 && i <= N && j >= 1 && j <= N) distance[c] = std::min(distance[c], distance[n] + w);
    };
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            relax(c, c - 1, 3.0);
            relax(c, c - S, 3.0);
            relax(c, c - S - 1, 4.0);
            relax(c, c - S + 1, 4.0);
        }
    for (Index j = N; j >= 1; --j)
        for (Index i = N; i >= 1; --i) {
            const Index c = i + j * S;
            relax(c, c + 1, 3.0);
            relax(c, c + S, 3.0);
            relax(c, c + S + 1, 4.0);
            relax(c, c + S - 1, 4.0);
        }
    const double unit = 1.0 / (3.0 * static_cast<double>(N));
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) distance[i + j * S] *= unit;
}

double FlowArrival::fade() const {
    if (tB < 0) return 1.0;
    const double span = std::max(1.0, kFadeShare * static_cast<double>(T - tB));
    return std::max(0.0, 1.0 - static_cast<double>(t - tB) / span);
}

void FlowArrival::drive(Field& u, Field& v, const Field& density, const Field& blurredDensity,
                        const Field& blurredTarget, double h, double dt, double vf,
                        const volatile std::sig_atomic_t* stop) {
    if (T <= 0 || N < 4 || !(dt > 0.0)) return;
    // Each walk over the rows takes a good part of a second at a large N.
    auto stopped = [stop] { return stop != nullptr && *stop != 0; };
    const Index U = N + 3;
    // The potential of what the target still lacks; the ring around the
    // block copies its neighbour so the slopes at the block's edge are one-sided.
    double lacking = 0.0;
    for (Index j = 2; j <= N - 1; ++j) {
        if (stopped()) return;
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = i + j * S;
            unfilled[c] = std::max(0.0, blurredTarget[c] - blurredDensity[c]);
            lacking += unfilled[c];
        }
    }
    pyramid.form(unfilled, h, phi, 0, stop);
    if (stopped()) return;
    for (Index k = 2; k <= N - 1; ++k) {
        phi[1 + k * S] = phi[2 + k * S];
        phi[N + k * S] = phi[N - 1 + k * S];
        phi[k + S] = phi[k + 2 * S];
        phi[k + N * S] = phi[k + (N - 1) * S];
    }
    double steepest = 0.0;
    for (Index j = 2; j <= N - 1; ++j) {
        if (stopped()) return;
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = i + j * S;
            const double gx = (phi[c + 1] - phi[c - 1]) / (2.0 * h);
            const double gy = (phi[c + S] - phi[c - S]) / (2.0 * h);
            slope[c] = std::sqrt(gx * gx + gy * gy);
            steepest = std::max(steepest, slope[c]);
        }
    }

    // How far the smoke still has to go: its mean distance to the target.
    double mass = 0.0, spread = 0.0;
    for (Index j = 1; j <= N; ++j) {
        if (stopped()) return;
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            mass += density[c];
            spread += density[c] * distance[c];
        }
    }
    const double L = mass > 0.0 ? spread / mass : 0.0;
    if (!measured) {
        L0 = std::max(2.0 * h, L);
        slopeScale = steepest;
        double peak = 0.0;
        for (Index j = 1; j <= N; ++j)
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
    const double x = std::min(1.0, static_cast<double>(t) * dt / ta);
    const double planL = L0 * (kPlanEnd + (1.0 - kPlanEnd) * (1.0 - x * x * (3.0 - 2.0 * x)));
    const double planSpeed = 6.0 * L0 * x * (1.0 - x) / ta;
    const double wanted = planSpeed + 3.0 * (L - planL) / ta;
    const double error = (wanted - speed) / (L0 / ta);
    if (tB < 0) integral = std::clamp(integral + kIntegralGain * error * dt / ta, -kLimit, kLimit);
    control = std::clamp(integral + error, -kLimit, kLimit);

    // Once the smoke is at the target, the distance no longer tells what is
    // left to do; what the target still lacks there keeps the flow filling it.
    const double lackShare = targetPresenceMass > 0.0 ? std::min(1.0, lacking / targetPresenceMass) : 0.0;
    const double drivePart = std::max(control, kFill * lackShare * nearShare);
    const double pull = vf > 0.0 ? kForce * (vf / 3.0) / (total * total) * std::max(0.0, drivePart) * fade() : 0.0;
    const double floor = kSlopeFloor * std::max(slopeScale, std::numeric_limits<double>::min());
    const double presence = targetPresencePeak > 0.0 ? kTargetBrake / targetPresencePeak : 0.0;
    const double onSmoke = vf > 0.0 ? kAheadBrake * std::max(0.0, -control) : 0.0;
    const double calm = tB >= 0 ? kCalmBrake : 0.0;
    const double invPeak = 1.0 / smokePeak;
    const double invL = L > 0.0 ? 1.0 / L : 0.0;
    auto face = [&](double& w, Index P, Index Q) {
        const double smoke = std::max(0.0, 0.5 * ((blurredDensity[P] - 0.5) + (blurredDensity[Q] - 0.5)) * invPeak);
        if (pull > 0.0) {
            const double g = 0.5 * (std::max(floor, slope[P]) + std::max(floor, slope[Q]));
            // The smoke that lags is pulled harder, so the plume arrives
            // as one rather than as a front and a trail.
            const double lag = std::clamp(0.5 * (distance[P] + distance[Q]) * invL, kLagLow, kLagHigh);
            const double body = std::min(1.0, smoke * kBody);
            w += dt * pull * body * lag * ((phi[Q] - phi[P]) / h) / g;
        }
        const double inTarget = presence * std::max(0.0, 0.5 * (blurredTarget[P] + blurredTarget[Q]) - 0.5);
        const double rate = inTarget + onSmoke * smoke + calm;
        w *= std::max(0.0, 1.0 - dt * rate);
    };
    // Faces between two cells of the block: u face i of row j lies between
    // cells i - 1 and i, v face j of column i between rows j - 1 and j.
    for (Index j = 2; j <= N - 1; ++j) {
        if (stopped()) return;
        for (Index i = 3; i <= N - 1; ++i) face(u[i + j * U], i - 1 + j * S, i + j * S);
    }
    for (Index j = 3; j <= N - 1; ++j) {
        if (stopped()) return;
        for (Index i = 2; i <= N - 1; ++i) face(v[i + j * S], i + (j - 1) * S, i + j * S);
    }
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

void FlowArrival::finish(const Field& density, const Field& target) {
    if (T <= 0) return;
    double absolute = 0.0, targetMass = 0.0, mass = 0.0, inside = 0.0;
    const double nearby = kNearCells / static_cast<double>(N);
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = i + j * S;
            absolute += std::fabs(density[c] - target[c]);
            targetMass += target[c];
            mass += density[c];
            inside += distance[c] <= nearby ? density[c] : 0.0;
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
        effort += kEffortRate * gap + (l1 > plan ? kEffortNudge : -kEffortNudge);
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
    if (r[1] < 1.0 || r[2] < 0.0 || r[11] < -1.0 || r[1] > 9e15 || r[2] > 9e15 || r[11] > 9e15)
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
