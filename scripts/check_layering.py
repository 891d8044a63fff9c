"""Prints the library dependency graph from CMake and fails on a wrong arrow.

The libraries form two stacks over base:

    base <- volume <- surface <- pipeline <- python (the module)
    base <- io <- python

A library may link only libraries below it in its own stack (and base). The
graph comes from `cmake --graphviz`, so it is what the build really links.

    python3 scripts/check_layering.py [BUILD_DIR]
"""

import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Each library and the project libraries it may link directly or transitively.
ALLOWED = {
    "vorrel_base": set(),
    "vorrel_volume": {"vorrel_base"},
    "vorrel_surface": {"vorrel_volume", "vorrel_base"},
    "vorrel_pipeline": {"vorrel_surface", "vorrel_volume", "vorrel_base"},
    "vorrel_io": {"vorrel_base"},
    "vorrel": {"vorrel_pipeline", "vorrel_surface", "vorrel_volume", "vorrel_base", "vorrel_io"},
}


def dependency_edges(build_dir):
    dot = pathlib.Path(build_dir) / "deps.dot"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja", "-DVORREL_BUILD_TESTS=OFF",
         f"--graphviz={dot}"],
        check=True, stdout=subprocess.DEVNULL)
    text = dot.read_text()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    return sorted({(names[a], names[b]) for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text)})


def main():
    with tempfile.TemporaryDirectory() as scratch:
        build_dir = sys.argv[1] if len(sys.argv) > 1 else scratch
        edges = dependency_edges(build_dir)
    wrong = []
    for source, target in edges:
        if source not in ALLOWED:
            continue
        project_target = target in ALLOWED
        print(f"{source} -> {target}")
        if project_target and target not in ALLOWED[source]:
            wrong.append((source, target))
    missing = set(ALLOWED) - {source for source, _ in edges} - {"vorrel_base"}
    for name in sorted(missing):
        print(f"library {name} is missing from the graph", file=sys.stderr)
    for source, target in wrong:
        print(f"layering violation: {source} links {target}", file=sys.stderr)
    return 1 if wrong or missing else 0


if __name__ == "__main__":
    sys.exit(main())
