// Colour riding on the smoke: the fields, the colours given from outside,
// the ratios the carrying stages read and the pull towards the target's
// colours (colour_work.hpp says how the colour moves).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "colour_work.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "opt_in_stages.hpp"
#include "thread_policy.hpp"

// The row loops in builds for wider vectors too, picked when the processor
// has them; every lane does the scalar operations in the scalar order, so
// all builds give the same bits. (Not under ThreadSanitizer: the loader
// runs the clones' resolver before the sanitizer's runtime is up.)
//
// They are built as if no floating-point operation could trap: with traps
// possible, the compiler keeps each pick between two values (the donor's
// ratio, the bound) behind a branch and cannot vectorize the loop. Every
// operation still rounds as IEEE arithmetic says; only the exception flags,
// which nothing reads, may be raised differently.
#if defined(__GNUC__) && !defined(__clang__)
#define NEBRIX_COLOUR_NO_TRAPS __attribute__((optimize("no-trapping-math")))
#else
#define NEBRIX_COLOUR_NO_TRAPS
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NEBRIX_COLOUR_CLONES NEBRIX_COLOUR_NO_TRAPS __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define NEBRIX_COLOUR_CLONES NEBRIX_COLOUR_NO_TRAPS
#endif

namespace nebrix {

namespace {

// The straight colour the flux carries: that of the lower-index cell when
// the smoke goes up the index, else that of the higher one.
NEBRIX_COLOUR_NO_TRAPS inline double donorRatio(double flux, double lower, double higher) { return flux > 0.0 ? lower : higher; }

}  // namespace

NEBRIX_COLOUR_CLONES
void carryTransportRow(double* __restrict colour, const double* __restrict ratioBelow,
                       const double* __restrict ratioHere, const double* __restrict ratioAbove,
                       const double* __restrict xFlux, const double* __restrict upper,
                       const double* __restrict lower, Index first, Index last, double invH, double dt) {
    for (Index i = first; i <= last; ++i) {
        const double xl = xFlux[i - 1], xh = xFlux[i], yu = upper[i], yl = lower[i];
        const double fx = xh * donorRatio(xh, ratioHere[i], ratioHere[i + 1]) -
                          xl * donorRatio(xl, ratioHere[i - 1], ratioHere[i]);
        const double fy = yu * donorRatio(yu, ratioHere[i], ratioAbove[i]) -
                          yl * donorRatio(yl, ratioBelow[i], ratioHere[i]);
        colour[i] = (colour[i] - fx * invH * dt) - fy * invH * dt;
    }
}

NEBRIX_COLOUR_CLONES
void carryGatheringRow(double* __restrict colour, const double* __restrict ratioBelow,
                       const double* __restrict ratioHere, const double* __restrict ratioAbove,
                       const double* __restrict field, const double* __restrict xFlux,
                       const double* __restrict upper, const double* __restrict lower, Index first, Index last,
                       double invH, double dt, double vg) {
    // A face's flux X adds vg * X to its lower cell: smoke leaves the lower
    // cell when -vg * X is positive. Flipping the sign of the flux we test
    // says just that.
    const double towardsHigher = vg > 0.0 ? -1.0 : 1.0;
    for (Index i = first; i <= last; ++i) {
        const double xl = xFlux[i - 1], xh = xFlux[i], yu = upper[i], yl = lower[i];
        const double fx = xh * donorRatio(towardsHigher * xh, ratioHere[i], ratioHere[i + 1]) -
                          xl * donorRatio(towardsHigher * xl, ratioHere[i - 1], ratioHere[i]);
        const double fy = yu * donorRatio(towardsHigher * yu, ratioHere[i], ratioAbove[i]) -
                          yl * donorRatio(towardsHigher * yl, ratioBelow[i], ratioHere[i]);
        colour[i] = colour[i] + (field[i] * ratioHere[i] + ((fx + fy) * dt) * invH) * vg;
    }
}

namespace {

// colour times inverse (the density's reciprocal, or 0 where it has none)
// within 0..ceiling: a quotient that is not a number, or negative, is 0. One
// reciprocal serves the three channels of a cell.
NEBRIX_COLOUR_NO_TRAPS inline double boundedRatio(double colour, double inverse, double ceiling) {
    const double r = colour * inverse;
    return r > 0.0 ? (r < ceiling ? r : ceiling) : 0.0;
}
NEBRIX_COLOUR_NO_TRAPS inline double reciprocal(double density) {
    // Formed in every lane and then picked, so the loops have no branch.
    const double q = 1.0 / (density != 0.0 ? density : 1.0);
    return density != 0.0 ? q : 0.0;
}

}  // namespace

// The three channels in one loop, each written out (a helper taking the
// channel's arrays keeps the compiler from vectorizing it): the flux
// directions and the reciprocal are loaded once for the three.
NEBRIX_COLOUR_CLONES
void colourApplyRows(double* __restrict c0, double* __restrict c1, double* __restrict c2,
                     const double* __restrict r0, const double* __restrict r1, const double* __restrict r2,
                     double* __restrict n0, double* __restrict n1, double* __restrict n2, const double* __restrict fx,
                     const double* __restrict fy, const double* __restrict inverse, double top0, double top1,
                     double top2, Index S, Index first, Index last, double k) {
    for (Index c = first; c <= last; ++c) {
        const double east = fx[c], west = fx[c - 1], north = fy[c], south = fy[c - S];
        const bool e = east > 0.0, w = west > 0.0, n = north > 0.0, s = south > 0.0;
        const double iv = inverse[c - first];
        {
            const double h = r0[c], x = r0[c + 1], y = r0[c - 1], u = r0[c + S], d = r0[c - S];
            const double m = c0[c] - k * ((east * (e ? h : x) - west * (w ? y : h)) +
                                          (north * (n ? h : u) - south * (s ? d : h)));
            c0[c] = m;
            n0[c] = boundedRatio(m, iv, top0);
        }
        {
            const double h = r1[c], x = r1[c + 1], y = r1[c - 1], u = r1[c + S], d = r1[c - S];
            const double m = c1[c] - k * ((east * (e ? h : x) - west * (w ? y : h)) +
                                          (north * (n ? h : u) - south * (s ? d : h)));
            c1[c] = m;
            n1[c] = boundedRatio(m, iv, top1);
        }
        {
            const double h = r2[c], x = r2[c + 1], y = r2[c - 1], u = r2[c + S], d = r2[c - S];
            const double m = c2[c] - k * ((east * (e ? h : x) - west * (w ? y : h)) +
                                          (north * (n ? h : u) - south * (s ? d : h)));
            c2[c] = m;
            n2[c] = boundedRatio(m, iv, top2);
        }
    }
}

NEBRIX_COLOUR_CLONES
void colourReciprocalRow(double* __restrict inverse, const double* __restrict density, Index first, Index last) {
    for (Index c = first; c <= last; ++c) inverse[c - first] = reciprocal(density[c]);
}

namespace {
NEBRIX_COLOUR_CLONES
void ratioRowWith(double* __restrict out, const double* __restrict colour, const double* __restrict inverse,
                  Index count, double ceiling) {
    for (Index i = 0; i < count; ++i) out[i] = boundedRatio(colour[i], inverse[i], ceiling);
}
}  // namespace

NEBRIX_COLOUR_CLONES
void colourRatioRow(double* __restrict ratio, const double* __restrict colour, const double* __restrict density,
                    Index first, Index last, double ceiling) {
    for (Index c = first; c <= last; ++c) ratio[c] = boundedRatio(colour[c], reciprocal(density[c]), ceiling);
}

NEBRIX_COLOUR_CLONES
void colourPullRow(double* __restrict colour, const double* __restrict density, const double* __restrict rate,
                   const double* __restrict destination, Index first, Index last) {
    for (Index c = first; c <= last; ++c) {
        const double a = rate[c - first];
        colour[c] = colour[c] + a * (density[c] * destination[c] - colour[c]);
    }
}

NEBRIX_COLOUR_CLONES
void colourPullRateRow(double* __restrict rate, const double* __restrict density, const double* __restrict target,
                       Index first, Index last, double strength, bool byMatch) {
    if (!byMatch) {
        for (Index c = first; c <= last; ++c) rate[c - first] = strength;
        return;
    }
    for (Index c = first; c <= last; ++c) {
        const double d = density[c], t = target[c];
        const double low = d < t ? d : t, high = d < t ? t : d;
        // Formed in every lane and then picked: high is positive wherever low is.
        const double share = low / (high > 0.0 ? high : 1.0);
        rate[c - first] = low > 0.0 ? strength * share : 0.0;
    }
}

namespace {

using Field = std::vector<double>;

// A channel of a picture (W*H values, top row first, rows of W) into the
// interior cells it stands for, as readPicture places the bytes.
void readChannel(const std::vector<double>& channel, GridSize grid, Field& field) {
    const Index W = grid.width, H = grid.height;
    for (Index k = 0; k < W * H; ++k) field[CellGrid::at(W, k % W + 1, H - k / W)] = channel[k];
}

void checkChannels(const ColourImage& picture, GridSize grid, const char* which) {
    const auto need = static_cast<std::size_t>(grid.cells());
    const struct {
        const char* name;
        const std::vector<double>& values;
    } channels[] = {{"red", picture.red}, {"green", picture.green}, {"blue", picture.blue}};
    for (const auto& c : channels)
        if (c.values.size() < need)
            throw std::invalid_argument(std::string("the ") + which + " colour's " + c.name + " holds " +
                                        std::to_string(c.values.size()) + " values, fewer than " +
                                        std::to_string(need) + ".");
}

// The ceiling a channel's values set: their largest and a millionth more,
// so that the rounding of a ratio of smoke of that very colour is never
// bounded (bounding only those above would shift its colour step by step).
double brightest(const std::vector<double>& channel, GridSize grid) {
    double top = 0.0;
    for (Index k = 0; k < grid.cells(); ++k) top = std::max(top, channel[static_cast<std::size_t>(k)]);
    return top * (1.0 + 1e-6);
}

void requireColour(bool on) {
    if (!on) throw std::logic_error("the solver carries no colour: its colour mode is off.");
}

// Where the target is, its own straight colour; elsewhere that of the first
// block around the cell, on ever coarser blocks of 2^l cells a side, that
// holds any target (its mean colour weighed by the target there): where the
// smoke of a cell is likely bound. Black where there is no target at all.
void formDestination(const Field& target, const std::array<Field, 3>& straight, GridSize grid,
                     std::array<Field, 3>& destination) {
    struct Level {
        Index side;  // blocks per row
        Field amount;
        std::array<Field, 3> colour;
    };
    const Index N = grid.width, H = grid.height;
    std::vector<Level> levels;
    Index side = N, rows = H;
    // Level l sums blocks of 2^l x 2^l interior cells.
    {
        Level base{N, Field(static_cast<std::size_t>(N * H), 0.0), {}};
        for (auto& c : base.colour) c.assign(static_cast<std::size_t>(N * H), 0.0);
        for (Index j = 1; j <= H; ++j)
            for (Index i = 1; i <= N; ++i) {
                const Index c = CellGrid::at(N, i, j), b = (i - 1) + (j - 1) * N;
                const double t = target[c] > 0.0 ? target[c] : 0.0;
                base.amount[b] = t;
                for (int k = 0; k < 3; ++k) base.colour[k][b] = straight[k][c] * t;
            }
        levels.push_back(std::move(base));
    }
    while (side > 1 || rows > 1) {
        const Index next = (side + 1) / 2, nextRows = (rows + 1) / 2;
        const Level& fine = levels.back();
        Level coarse{next, Field(static_cast<std::size_t>(next * nextRows), 0.0), {}};
        for (auto& c : coarse.colour) c.assign(static_cast<std::size_t>(next * nextRows), 0.0);
        for (Index y = 0; y < rows; ++y)
            for (Index x = 0; x < side; ++x) {
                const Index from = x + y * side, to = x / 2 + (y / 2) * next;
                coarse.amount[to] += fine.amount[from];
                for (int k = 0; k < 3; ++k) coarse.colour[k][to] += fine.colour[k][from];
            }
        levels.push_back(std::move(coarse));
        side = next;
        rows = nextRows;
    }
    for (auto& d : destination) std::fill(d.begin(), d.end(), 0.0);
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) {
            const Index c = CellGrid::at(N, i, j);
            if (target[c] > 0.0) {
                for (int k = 0; k < 3; ++k) destination[k][c] = straight[k][c];
                continue;
            }
            for (std::size_t l = 1; l < levels.size(); ++l) {
                const Level& level = levels[l];
                const Index b = ((i - 1) >> l) + ((j - 1) >> l) * level.side;
                const double amount = level.amount[static_cast<std::size_t>(b)];
                if (amount > 0.0) {
                    for (int k = 0; k < 3; ++k) destination[k][c] = level.colour[k][static_cast<std::size_t>(b)] / amount;
                    break;
                }
            }
        }
}

}  // namespace

// Made on when the mode turns on (white smoke and a white target, until the
// colours are given), dropped when it turns off, so that a solver without
// colour holds not one array more than before.
void SmokeSolver::equipColour() {
    if (!carriesColour()) {
        Field().swap(colorR);
        Field().swap(colorG);
        Field().swap(colorB);
        Field().swap(targetColorR);
        Field().swap(targetColorG);
        Field().swap(targetColorB);
        colourWork = detail::Owned<ColourWork>();
        return;
    }
    if (!colorR.empty()) return;
    auto made = std::make_unique<ColourWork>();
    made->ceiling = {1.0 + 1e-6, 1.0 + 1e-6, 1.0 + 1e-6};
    const std::size_t cells = density.size();
    for (int k = 0; k < 3; ++k) {
        made->targetStraight[k].assign(cells, 1.0);
        made->destination[k].assign(cells, 0.0);
    }
    Field r = density, g = density, b = density;
    Field tr(cells), tg(cells), tb(cells);
    colorR.swap(r);
    colorG.swap(g);
    colorB.swap(b);
    targetColorR.swap(tr);
    targetColorG.swap(tg);
    targetColorB.swap(tb);
    colourWork = detail::Owned<ColourWork>(std::move(made));
    targetColoursChanged();
}

void SmokeSolver::setColors(const ColourImage& source, const ColourImage& target_) {
    requireColour(carriesColour());
    checkChannels(source, grid(), "source");
    checkChannels(target_, grid(), "target");
    const std::size_t cells = density.size();
    Field straight(cells, 0.0);
    Field* const fields[3] = {&colorR, &colorG, &colorB};
    const std::vector<double>* channels[3] = {&source.red, &source.green, &source.blue};
    for (int k = 0; k < 3; ++k) {
        readChannel(*channels[k], grid(), straight);
        colourWork->ceiling[k] = brightest(*channels[k], grid());
        Field& c = *fields[k];
        // The smoke's colour is its straight colour times its density, cell
        // by cell; the ring the pictures never reach holds none.
        for (std::size_t x = 0; x < cells; ++x) c[x] = straight[x] * density[x];
    }
    setTargetColors(target_);
}

void SmokeSolver::setTargetColors(const ColourImage& target_) {
    requireColour(carriesColour());
    checkChannels(target_, grid(), "target");
    const std::vector<double>* channels[3] = {&target_.red, &target_.green, &target_.blue};
    for (int k = 0; k < 3; ++k) {
        Field& straight = colourWork->targetStraight[k];
        std::fill(straight.begin(), straight.end(), 0.0);
        readChannel(*channels[k], grid(), straight);
        // The smoke is pulled to the target's colours, so they bound it too.
        colourWork->ceiling[k] = std::max(colourWork->ceiling[k], brightest(*channels[k], grid()));
    }
    targetColoursChanged();
}

void SmokeSolver::targetColoursChanged() {
    if (!carriesColour()) return;
    ColourWork& w = *colourWork;
    Field* const fields[3] = {&targetColorR, &targetColorG, &targetColorB};
    for (int k = 0; k < 3; ++k) {
        Field& c = *fields[k];
        for (std::size_t x = 0; x < c.size(); ++x) c[x] = w.targetStraight[k][x] * target[x];
    }
    formDestination(target, w.targetStraight, grid(), w.destination);
}

ColourWork* SmokeSolver::colourForWalk() {
    colourWork->sizeFor(policy->size(), N + 2, density.size());
    return &*colourWork;
}

void ColourWork::sizeFor(int threads, Index S, std::size_t cells) {
    // Per thread: three rows of ratios for each channel and a row of reciprocals.
    const std::size_t ring = static_cast<std::size_t>(10 * S);
    if (rings.size() < static_cast<std::size_t>(threads)) rings.resize(static_cast<std::size_t>(threads));
    for (Field& r : rings)
        if (r.size() != ring) r.assign(ring, 0.0);
    for (Field& h : held)
        if (h.size() != cells) h.assign(cells, 0.0);
    if (heldRows.size() != cells / static_cast<std::size_t>(S)) heldRows.assign(cells / static_cast<std::size_t>(S), 0);
}

void ColourWork::releaseHeld(const std::array<double*, 3>& colour, Index S) {
    for (std::size_t j = 0; j < heldRows.size(); ++j) {
        if (!heldRows[j]) continue;
        heldRows[j] = 0;
        const Index at = static_cast<Index>(j) * S;
        for (int k = 0; k < 3; ++k) std::copy(held[k].begin() + at, held[k].begin() + at + S, colour[k] + at);
    }
}

ColourRows::ColourRows(ColourWork& work, const std::array<double*, 3>& colour, const double* density, Index S,
                       Index walkFirst, Index walkLast, Index j0, Index j1, int part)
    : work_(work),
      colour_(colour),
      density_(density),
      S_(S),
      walkFirst_(walkFirst),
      walkLast_(walkLast),
      j0_(j0),
      j1_(j1),
      ring_(work.rings[static_cast<std::size_t>(part)].data()),
      formedTo_(-3) {}

const double* ColourRows::ratio(int k, Index m) {
    if (m > formedTo_) {
        // The rows below m - 2 are not asked for again.
        double* inverse = ring_ + 9 * S_;
        for (Index r = std::max({formedTo_ + 1, m - 2, Index{0}}); r <= m; ++r) {
            colourReciprocalRow(inverse, density_ + r * S_, 0, S_ - 1);
            for (int c = 0; c < 3; ++c) {
                ratioRowWith(ring_ + (3 * c + r % 3) * S_, colour_[c] + r * S_, inverse, S_, work_.ceiling[c]);
            }
        }
        formedTo_ = m;
    }
    return ring_ + (3 * k + m % 3) * S_;
}

double* ColourRows::row(int k, Index j) {
    double* in = colour_[k] + j * S_;
    if ((j == j0_ && j0_ != walkFirst_) || (j == j1_ && j1_ != walkLast_)) {
        double* aside = work_.held[k].data() + j * S_;
        std::copy(in, in + S_, aside);
        work_.heldRows[static_cast<std::size_t>(j)] = 1;
        return aside;
    }
    return in;
}

void SmokeSolver::densityStagesWithColour(bool firstOrder) {
    advectDensity(firstOrder);
    applyGathering();
}

// The pull's rate per step at full strength. A parcel in place then keeps
// about e^-0.05 of its difference to the target's colour per step: within a
// hundred steps of full strength the difference is below 1 % of what it was.
namespace {
constexpr double kColourPull = 0.05;
// Flow-driven runs: no pull before this share of the way to the arrival,
// then a rise with the square of the way on to full strength at the arrival,
// so the plume travels in the source's colours and takes the target's as it
// comes in.
constexpr double kPullFrom = 0.35;
}  // namespace

double SmokeSolver::colourPullStrength() const {
    if (options_.colour != ColourMode::Target) return 0.0;
    if (optIn && optIn->flow) {
        const double T = static_cast<double>(std::max<long long>(1, optIn->flow->arrival()));
        const double way = static_cast<double>(optIn->flow->clock()) / T;
        const double rise = std::clamp((way - kPullFrom) / (1.0 - kPullFrom), 0.0, 1.0);
        return kColourPull * (rise * rise);
    }
    return kColourPull * gatheringStrength();
}

// Flow-driven runs pull everywhere towards the colour the smoke heads for;
// the others only where the target is, as much as the shape has formed there.
void SmokeSolver::pullColour(double strength) {
    if (options_.colour != ColourMode::Target || !(strength > 0.0)) return;
    const ColourWork& w = *colourWork;
    const bool byMatch = !(optIn && optIn->flow);
    const Index S = N + 2;
    Field* const fields[3] = {&colorR, &colorG, &colorB};
    colourWork->sizeFor(policy->size(), S, density.size());
    policy->forRows(1, height_, [&](Index j0, Index j1, int part) {
        // Each cell's rate once for the three channels.
        double* rate = colourWork->rings[static_cast<std::size_t>(part)].data();
        for (Index j = j0; j <= j1; ++j) {
            colourPullRateRow(rate, density.data(), target.data(), j * S + 1, j * S + N, strength, byMatch);
            for (int k = 0; k < 3; ++k)
                colourPullRow(fields[k]->data(), density.data(), rate, w.destination[k].data(), j * S + 1, j * S + N);
        }
    });
}

}  // namespace nebrix
