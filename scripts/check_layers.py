#!/usr/bin/env python3
"""Lists every include in src/ that climbs to a higher floor or reaches a peer of the same
floor, every include between two roads of one floor, and every include circle between files.
Exit code 1 when there is any.

    scripts/check_layers.py [source-root]
"""
import pathlib
import re
import sys

# Lowest first; a floor may include only floors with a smaller number.
FLOORS = {
    "platform": 1, "json": 1,
    "model": 2,
    "services": 3,
    "commands": 4,
    "app": 5,
    "context": 6,
    "shell": 7,
}
# Folders of one floor that serve separate roads and so never include each other; what both
# need lives beside them in the floor's own folder.
ROADS = {"services": ("download", "update")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def road_of(name):
    """The road a file of src/ belongs to, if its floor has roads."""
    parts = name.split("/")
    if len(parts) > 2 and parts[1] in ROADS.get(parts[0], ()):
        return parts[1]
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    problems = []
    graph = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".inc"):
            continue
        name = path.relative_to(src).as_posix()
        floor = name.split("/")[0]
        if floor not in FLOORS:
            problems.append(f"{name}: not in a known floor")
            continue
        graph[name] = []
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/")[0]
            if target not in FLOORS:
                continue  # generated files and the shell's own inline script
            graph[name].append(included)
            if target == floor:
                road, other = road_of(name), road_of(included)
                if road and other and road != other:
                    problems.append(f"{name}: includes {included} (the {road} road reaches "
                                    f"the {other} road)")
                continue
            if FLOORS[target] >= FLOORS[floor]:
                problems.append(f"{name}: includes {included} ({target} is not below {floor})")

    # Include circles among the files themselves.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])

    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
