"""What a Python call of Simulation.step() costs over the solver's own step.

Runs with Debian's python3 and the built module on PYTHONPATH:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_step_overhead.py

For each N, one simulation alternates rounds of `count` separate step()
calls with rounds of one step(count) call, whose loop runs in C++; the
median time per step of each and the difference are printed. Rounds
alternate so that a busy spell on a shared machine hits both alike. On a
busy machine that difference drowns in noise, so the cost of the call
itself is also timed alone, as step(0): the argument conversion, letting
go of the interpreter's lock and taking it back, and the lock between
steps; it is then set against the median C++ step.
"""
import statistics
import sys
import time

import numpy as np

import nebrix


def picture(n, ring):
    y, x = np.mgrid[0:n, 0:n]
    x, y = (x + 0.5) / n - (0.62 if ring else 0.35), (y + 0.5) / n - 0.5
    d = np.hypot(x, y)
    if ring:
        return np.where(np.abs(d - 0.22) < 0.06, 220.0, 0.0)
    return np.floor(np.where(d < 0.25, 255.0 * (1 - d / 0.25), 0.0))


def measure(n, count, rounds):
    sim = nebrix.Simulation(N=n, vf=3, vd=0.8, sigma=2, dt=0.0005, source=picture(n, False), target=picture(n, True))
    sim.step(10)
    single, looped = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            sim.step()
        single.append((time.perf_counter() - start) / count)
        start = time.perf_counter()
        sim.step(count)
        looped.append((time.perf_counter() - start) / count)
    calls = 20000
    start = time.perf_counter()
    for _ in range(calls):
        sim.step(0)
    call = (time.perf_counter() - start) / calls
    return statistics.median(single), statistics.median(looped), call


def main():
    print(f"{'N':>5} {'step() in Python':>18} {'loop in C++':>14} {'difference':>18} {'call alone':>20}")
    for n, count, rounds in ((64, 200, 15), (512, 10, 15)):
        single, looped, call = measure(n, count, rounds)
        difference = single - looped
        print(f"{n:>5} {single * 1e6:>15.1f} us {looped * 1e6:>11.1f} us "
              f"{difference * 1e6:>7.2f} us {100 * difference / looped:>+6.2f} % "
              f"{call * 1e6:>8.2f} us {100 * call / looped:>6.3f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
