"""The layering of the code base, checked: no C++ include or library link runs from a lower
subsystem to a higher one (or sideways between two of one tier), no C++ code detaches a thread
(every thread has an owner that joins it), and the page's modules import each other without a
circle. Writes one JUnit case per subsystem, one for detached threads and one for the page.

    python3 scripts/lib/layers.py REPO_ROOT REPORT.xml
"""
import pathlib
import re
import sys
from xml.sax.saxutils import quoteattr

# Lowest first. A subsystem may use only those of lower tiers; subsystems of one tier are
# independent of each other.
TIERS = [
    ["common"],
    ["db"],
    ["vault"],
    ["ssh", "import"],
    ["sftp", "monitor", "dbops", "report"],
    ["app"],
    ["shell"],
]
RANK = {name: i for i, tier in enumerate(TIERS) for name in tier}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
LINK = re.compile(r"target_link_libraries\s*\(([^)]*)\)", re.S)
TARGET = re.compile(r"add_(?:library|executable)\s*\(\s*([A-Za-z0-9_\-]+)")


def may_use(user, used):
    return used == user or RANK[used] < RANK[user]


def check_cxx(root):
    """Answers {subsystem: [problem, ...]} for every subsystem under src."""
    src = root / "src"
    problems = {name: [] for name in RANK}
    owner = {}  # CMake target -> subsystem
    for sub in RANK:
        cm = src / sub / "CMakeLists.txt"
        if cm.exists():
            for t in TARGET.findall(cm.read_text()):
                owner[t] = sub
    for sub in RANK:
        folder = src / sub
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h"):
                continue
            for used in INCLUDE.findall(path.read_text(errors="replace")):
                if used in RANK and not may_use(sub, used):
                    problems[sub].append(f"{path.relative_to(root)} includes {used}/")
        cm = folder / "CMakeLists.txt"
        if cm.exists():
            for block in LINK.findall(cm.read_text()):
                words = block.split()
                for dep in words[1:]:
                    used = owner.get(dep)
                    if used and not may_use(sub, used):
                        problems[sub].append(f"{cm.relative_to(root)}: {words[0]} links {dep}")
    # The top-level list adds the subsystems lowest first.
    m = re.search(r"set\(ZORVA_SUBSYSTEMS([^)]*)\)", (root / "CMakeLists.txt").read_text())
    listed = m.group(1).split() if m else []
    for i, sub in enumerate(listed):
        for later in listed[i + 1:]:
            if later in RANK and sub in RANK and RANK[later] < RANK[sub]:
                problems[sub].append(f"CMakeLists.txt lists {later} after {sub}")
    return problems


DETACH = re.compile(r"\.\s*detach\s*\(\s*\)")
CXX_FOLDERS = ["src", "tests", "bench", "fuzz", "tools"]


def detached_threads(root):
    """Answers every place in the C++ code that detaches a thread, comments left out."""
    found = []
    for top in CXX_FOLDERS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
                continue
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if DETACH.search(line.split("//", 1)[0]):
                    found.append(f"{path.relative_to(root)}:{n} detaches a thread")
    return found


# Type-only imports are erased from the built page and close no circle.
IMPORT = re.compile(
    r"""(?:^|\n)\s*(?:import|export)\s(?!\s*type\s)[^'";]*?from\s*['"](\.[^'"]+)['"]"""
    r"""|(?:^|\n)\s*import\s*['"](\.[^'"]+)['"]"""
    r"""|\bimport\s*\(\s*['"](\.[^'"]+)['"]\s*\)""")
EXTENSIONS = [".ts", ".tsx", "/index.ts", "/index.tsx"]


def resolve(from_file, spec):
    base = (from_file.parent / spec).resolve()
    if base.is_file():
        return base
    for ext in EXTENSIONS:
        p = pathlib.Path(str(base) + ext)
        if p.is_file():
            return p
    return None


def page_circles(root):
    """Answers every import circle among the page's modules, as lists of paths."""
    src = (root / "ui" / "src").resolve()
    files = [p.resolve() for p in src.rglob("*") if p.suffix in (".ts", ".tsx")
             and not p.name.endswith((".test.ts", ".test.tsx"))]
    file_set = set(files)
    graph = {}
    for f in files:
        text = f.read_text(errors="replace")
        deps = set()
        for groups in IMPORT.findall(text):
            spec = next(g for g in groups if g)
            target = resolve(f, spec)
            if target in file_set:
                deps.add(target)
        graph[f] = deps
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    counter = 0
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    component.append(n)
                    if n == node:
                        break
                if len(component) > 1 or node in graph.get(node, ()):
                    circles.append(sorted(str(p.relative_to(root.resolve())) for p in component))
    return circles


def main():
    root = pathlib.Path(sys.argv[1])
    report = pathlib.Path(sys.argv[2])
    cases = []
    for sub, problems in check_cxx(root).items():
        cases.append((f"src/{sub}", problems))
    cases.append(("no detached threads", detached_threads(root)))
    circles = page_circles(root)
    cases.append(("ui/src imports", ["import circle: " + " <-> ".join(c) for c in circles]))
    xml = []
    failed = 0
    for name, problems in cases:
        if problems:
            failed += 1
            message = "; ".join(problems)
            xml.append(f'<testcase classname="layers" name={quoteattr(name)}>'
                       f'<failure message={quoteattr(message)}/></testcase>')
            print(f"layers: {name} FAILED:")
            for p in problems:
                print(f"  {p}")
        else:
            xml.append(f'<testcase classname="layers" name={quoteattr(name)}/>')
    report.parent.mkdir(parents=True, exist_ok=True)
    report.write_text('<testsuites><testsuite name="layers">' + "".join(xml) +
                      "</testsuite></testsuites>\n")
    print(f"layers: {len(cases) - failed} of {len(cases)} clean")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
