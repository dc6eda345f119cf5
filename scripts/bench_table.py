#!/usr/bin/env python3
"""Markdown tables from a Google Benchmark JSON file written by nebrix_bench:
whole steps and single stages, fast against plain, in nanoseconds per
interior cell (N*N) per step. Medians of the repetitions, and for whole steps
also the fastest repetition: on a shared machine other work only ever adds
time, and two threads suffer most, since each hand-off waits for the slower."""
import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def machine():
    model = "unknown CPU"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    compiler = "unknown compiler"
    cache = Path(__file__).resolve().parent.parent / "build/default/CMakeCache.txt"
    if cache.exists():
        m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache.read_text(), re.M)
        if m:
            out = subprocess.run([m.group(1), "--version"], capture_output=True, text=True).stdout
            compiler = out.splitlines()[0] if out else m.group(1)
    return model, compiler


def summaries(path):
    """Per benchmark: the median and the fastest of its repetitions, real and CPU time."""
    data = json.loads(Path(path).read_text())
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = re.sub(r"/(real_time|manual_time)$", "", b["run_name"])
        n = int(re.search(r"/N:(\d+)", name).group(1))
        scale = TO_NS[b["time_unit"]] / (n * n)
        runs.setdefault(name, []).append((b["real_time"] * scale, b["cpu_time"] * scale))
    found = {}
    for name, times in runs.items():
        real = [t[0] for t in times]
        cpu = [t[1] for t in times]
        found[name] = {"real": statistics.median(real), "cpu": statistics.median(cpu),
                       "real_best": min(real), "cpu_best": min(cpu), "reps": len(times)}
    return data["context"], found


def fmt(x):
    return "-" if x is None else (f"{x:.1f}" if x >= 10 else f"{x:.2f}")


def ratio(a, b):
    return "-" if a is None or b is None else f"{a / b:.1f}x"


def main():
    context, m = summaries(sys.argv[1] if len(sys.argv) > 1 else "build/default/bench/results.json")
    model, compiler = machine()
    sizes = sorted({int(re.search(r"/N:(\d+)", k).group(1)) for k in m})
    reps = max((v["reps"] for v in m.values()), default=1)
    print(f"Machine: {model}, {context.get('num_cpus')} cores; compiler: {compiler}; "
          f"median of {reps} repetitions; ns per interior cell per step.\n")

    def get(name, key):
        return m[name][key] if name in m else None

    if any(k.startswith("step/") for k in m):
        print("| N | plain (CPU) | fast, 1 thread (CPU) | speedup | fast, 1 thread (wall) "
              "| fast, 2 threads (wall) | 2 threads vs 1 |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for n in sizes:
            plain = get(f"step/plain/N:{n}", "cpu")
            one = get(f"step/fast/threads:1/N:{n}", "cpu")
            one_wall = get(f"step/fast/threads:1/N:{n}", "real")
            two_wall = get(f"step/fast/threads:2/N:{n}", "real")
            if plain is None and one is None and two_wall is None:
                continue
            print(f"| {n} | {fmt(plain)} | {fmt(one)} | {ratio(plain, one)} | {fmt(one_wall)} "
                  f"| {fmt(two_wall)} | {ratio(one_wall, two_wall)} |")
        print()
        print("The fastest of the repetitions (wall clock):\n")
        print("| N | plain | fast, 1 thread | speedup | fast, 2 threads | 2 threads vs 1 |")
        print("|---:|---:|---:|---:|---:|---:|")
        for n in sizes:
            plain = get(f"step/plain/N:{n}", "real_best")
            one = get(f"step/fast/threads:1/N:{n}", "real_best")
            two = get(f"step/fast/threads:2/N:{n}", "real_best")
            if plain is None and one is None and two is None:
                continue
            print(f"| {n} | {fmt(plain)} | {fmt(one)} | {ratio(plain, one)} | {fmt(two)} | {ratio(one, two)} |")
        print()

    stages = []
    for k in m:
        s = re.match(r"stage/(\w+)/", k)
        if s and s.group(1) not in stages:
            stages.append(s.group(1))
    if stages:
        print("Single stages, one thread (plain / fast, ns per cell; speedup):\n")
        print("| stage | " + " | ".join(f"N = {n}" for n in sizes) + " |")
        print("|---|" + "---:|" * len(sizes))
        for st in stages:
            cells = []
            for n in sizes:
                p = get(f"stage/{st}/plain/N:{n}", "real")
                f = get(f"stage/{st}/fast/N:{n}", "real")
                cells.append("-" if p is None and f is None else f"{fmt(p)} / {fmt(f)} ({ratio(p, f)})")
            print(f"| {st} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
