#pragma once
// DensityView: the animation window, the one current solver and the copy of
// its density that the window paints. Everything here runs on the program's
// one thread; the toolkit's event loop drives the window through
// serviceDisplay() once the first run has opened it.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "nebrix/core/raw_image.hpp"

namespace nebrix {

// Builds a new solver from the arguments, handed on unchanged, and sets it
// running. The first call also opens the 128 x 128 animation window. Throws
// what the solver's constructor throws (std::invalid_argument,
// std::bad_alloc), and std::runtime_error when no window can be opened; the
// previous solver is gone then, nothing runs, and the window keeps its frame.
void startSimulation(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                     const RawImage& source, const RawImage& target);

// Stops stepping and destroys the solver; the window keeps the last frame.
void stopSimulation();

// True from the first successful startSimulation until the user closes the
// animation window.
bool displayOpen();

// One idle cycle: a time step (while running), then one pass over the
// window's pending events and redraws. Does nothing unless displayOpen().
void serviceDisplay();

// Called once, from within serviceDisplay(), when the user closes the
// animation window. The program is expected to end normally after it.
void setDisplayClosedHandler(std::function<void()> handler);

// Whether a density copy of `size` values may be drawn as a frame of n x n
// cells; anything else draws nothing rather than read past the copy.
bool frameMatches(std::int32_t n, std::size_t size);

}  // namespace nebrix
