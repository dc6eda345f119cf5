#pragma once
// The colour's share of the solver: what it keeps besides the public fields,
// and the row operations that carry the colour with the density's fluxes.
//
// The smoke's colour is held premultiplied (density times straight colour).
// Every stage that moves density forms its fluxes as it always did; where the
// colour is on, each channel then moves through the same faces by the same
// flux times the straight colour of the cell the flux leaves (its channel
// over its density, 0 where it holds no density). For smoke of one colour C
// that is C times the density's own update, so c = C * rho holds to rounding
// in every cell, edges included, and each channel's total is kept exactly as
// the mass is; where smokes meet, their colours mix by their amounts. None of
// it is read by the density's arithmetic.
//
// A cell's straight colour is taken no lower than 0 and no higher than the
// brightest straight colour given (per channel, the ceiling): where a
// limited flux empties a cell to a sliver, or to below nothing, its colour
// over its density is a quotient of roundings and could be anything; sent on
// through the faces it would grow from step to step. Smoke of one colour C
// has C, to rounding, under its ceiling everywhere, so the bound costs it
// nothing.
#include <array>
#include <vector>

#include "nebrix/core/grid.hpp"

namespace nebrix {

using ColourCeiling = std::array<double, 3>;

struct ColourWork {
    using Field = std::vector<double>;
    // A millionth above the brightest straight colour per channel the
    // smoke or the target were given (for the white they start as, 1 and a
    // millionth).
    ColourCeiling ceiling = {1.0, 1.0, 1.0};
    // Per thread: the ratio rows of a walk (ColourRows). Per channel,
    // CellGrid: rows a walk keeps aside while a neighbouring share of rows
    // still reads the old ones, flagged per row.
    std::vector<Field> rings;
    std::array<Field, 3> held;
    std::vector<unsigned char> heldRows;
    // Ready for a walk over rows of S values on `threads` threads.
    void sizeFor(int threads, Index S, std::size_t cells);
    // Puts the rows kept aside in place and clears their flags.
    void releaseHeld(const std::array<double*, 3>& colour, Index S);
    // The target's straight colour as last given, and the straight colour
    // the smoke of each cell heads for: the target's own where the target
    // is, elsewhere that of the nearest target found on ever coarser blocks.
    std::array<Field, 3> targetStraight;
    std::array<Field, 3> destination;
};

// One share's walk up its rows j0..j1, in order, through a stage that
// moves the colour in place with the density's fluxes: the colour / density
// (bounded, 0 where there is no density) of the rows around the row being
// updated, from the colour and density at the stage's entry, formed as the
// walk comes to them into a ring of three rows per channel; and where each
// row's new colour goes. A share's first and last rows go aside (and back
// after the walk, releaseHeld), as the shares beside it read their old
// colour; all others in place, once the walk has formed their ratios.
class ColourRows {
public:
    ColourRows(ColourWork& work, const std::array<double*, 3>& colour, const double* density, Index S,
               Index walkFirst, Index walkLast, Index j0, Index j1, int part);
    // The ratios of channel k on row m, for m = j - 1 .. j + 1 of the row j
    // being updated (j not below any row asked for before).
    const double* ratio(int k, Index m);
    // Channel k's row j, to update in place.
    double* row(int k, Index j);

private:
    ColourWork& work_;
    std::array<double*, 3> colour_;
    const double* density_;
    Index S_, walkFirst_, walkLast_, j0_, j1_;
    double* ring_;
    Index formedTo_;
};

// The colour of one row of cells first..last after a transport whose
// density update is d - (fx * invH * dt) - fy * invH * dt (transportCells'
// form): the x flux through the face between cells i and i + 1 is xFlux[i],
// the y fluxes upper[i] (to the row above) and lower[i] (from the row
// below); the ratios of the rows below, at and above.
void carryTransportRow(double* colour, const double* ratioBelow, const double* ratioHere, const double* ratioAbove,
                       const double* xFlux, const double* upper, const double* lower, Index first, Index last,
                       double invH, double dt);

// The same for the literal gathering's second pass, whose density update is
// d + (field + ((fx + fy) * dt) * invH) * vg: the field's own term leaves or
// brings smoke of the cell's colour, and through the faces smoke goes the way
// -vg times the flux points.
void carryGatheringRow(double* colour, const double* ratioBelow, const double* ratioHere, const double* ratioAbove,
                       const double* field, const double* xFlux, const double* upper, const double* lower,
                       Index first, Index last, double invH, double dt, double vg);

// A row of the sharp gathering's sub-step (cell layout: fx[c] the density's
// flux through the face between c and c + 1, fy[c] that between c and c + S)
// for the three channels c0..c2: each -= k * (the net outflow of each cell),
// each flux times the ratio (r0..r2) of the cell it leaves; then the cells'
// ratios anew into n0..n2 (bounded by top0..top2), from their new colour and
// the reciprocals of their densities (inverse[c - first], from
// colourReciprocalRow).
void colourApplyRows(double* c0, double* c1, double* c2, const double* r0, const double* r1, const double* r2,
                     double* n0, double* n1, double* n2, const double* fx, const double* fy, const double* inverse,
                     double top0, double top1, double top2, Index S, Index first, Index last, double k);
// inverse[c - first] = 1 / density[c], 0 where the density is 0, c = first..last.
void colourReciprocalRow(double* inverse, const double* density, Index first, Index last);

// ratio[c] = colour[c] / density[c] within 0..ceiling, 0 where the density
// is 0 (or the quotient not a number), c = first..last.
void colourRatioRow(double* ratio, const double* colour, const double* density, Index first, Index last,
                    double ceiling);

// The pull towards the destination's colour, a premultiplied update that
// leaves the density alone: colour += a * (density * destination - colour),
// with a = rate[c - first] from colourPullRateRow: the strength where the
// target is formed, times the smaller of density and target over the larger,
// when `byMatch`, else the strength everywhere.
void colourPullRateRow(double* rate, const double* density, const double* target, Index first, Index last,
                       double strength, bool byMatch);
void colourPullRow(double* colour, const double* density, const double* rate, const double* destination,
                   Index first, Index last);

}  // namespace nebrix
