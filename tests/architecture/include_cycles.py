"""The units of src/ (a .cpp with a header of its own name) include each
other without a circle, and the outputs library includes nothing of the
programs. (A header alone is a unit too.) A circle means two units can be understood, changed and tested
only together: one of them holds something that belongs to neither.

Run as: python3 include_cycles.py <project folder>"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def units(src):
    """Each unit by name (its library and stem) with its files: a .cpp and
    the header of its own name, or a header alone."""
    found = {}
    for f in sorted(src.rglob("*")):
        if f.suffix in (".cpp", ".hpp"):
            found.setdefault(library_of(src, f) + ":" + f.stem, []).append(f)
    return found


def library_of(src, path):
    """The source folder a file belongs to: src/<lib> or src/apps/<program>[/sub]."""
    parts = path.relative_to(src).parts
    if parts[0] == "apps":
        keep = [p for p in parts[1:-1] if p not in ("include", "nebrix")]
        return "apps/" + "/".join(keep[:1] if keep[:1] != ["dialog"] else keep[:2] if "wx" in keep else keep[:1])
    return parts[0]


def main():
    root = pathlib.Path(sys.argv[1])
    src = root / "src"
    all_units = units(src)
    by_header = {}
    for name, files in all_units.items():
        for f in files:
            if f.suffix == ".hpp":
                by_header[f.name, library_of(src, f)] = name
    edges = {name: set() for name in all_units}
    for name, files in all_units.items():
        lib = name.split(":")[0]
        for f in files:
            for target in INCLUDE.findall(f.read_text(errors="replace")):
                base = pathlib.PurePath(target).name
                parts = pathlib.PurePath(target).parts
                # nebrix/<lib>/x.hpp names that library's public header;
                # a bare name is a header beside the sources.
                other_lib = parts[1] if len(parts) == 3 and parts[0] == "nebrix" else lib
                if other_lib == "cli":
                    other_lib = "apps/cli"
                other = by_header.get((base, other_lib)) or by_header.get((base, lib))
                if other and other != name:
                    edges[name].add(other)
    problems = []
    # Circles, by depth-first search.
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(edges[n]):
            if state.get(m) == 1:
                problems.append("circle: " + " -> ".join(stack[stack.index(m):] + [m]))
            elif m not in state:
                visit(m)
        stack.pop()
        state[n] = 2

    for n in sorted(edges):
        if n not in state:
            visit(n)
    # The outputs library serves the programs and includes none of them.
    for f in (src / "outputs").rglob("*"):
        if f.suffix in (".cpp", ".hpp"):
            for target in INCLUDE.findall(f.read_text(errors="replace")):
                if target.startswith(("nebrix/cli/", "nebrix/dialog", "nebrix/display/")) or "apps/" in target:
                    problems.append(f"{f.relative_to(root)} includes a program's header {target}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(all_units)} units, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
