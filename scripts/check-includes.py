#!/usr/bin/env python3
"""Holds each source folder's #include lines to the dependencies its CMake target states.

usage: check-includes.py <module_graph.txt> <src dir>

The graph (written by CMake) has one line per library target: "<target> <folder> <public deps>,
<private deps>,". A header may include its own folder and what the target's public
dependencies reach; a source file may also include what its private dependencies reach.
Includes that name no file under src/ (system, third-party, generated) are not checked.
platform/* folders may depend on platform/* folders only, and the graph must have no cycle.
Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def read_graph(path):
    modules = {}  # target -> (folder, public deps, private deps)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            target, folder, rest = line.split(" ", 2)
            public, private = rest.split(", ", 1)
            split = lambda s: [d for d in re.split(r"[,\s]+", s) if d.startswith("hw_")]
            modules[target] = (folder, split(public), split(private))
    return modules


def public_closure(modules, roots):
    seen, todo = set(), list(roots)
    while todo:
        t = todo.pop()
        if t in seen or t not in modules:
            continue
        seen.add(t)
        todo.extend(modules[t][1])
    return seen


def find_cycle(modules):
    state = {}

    def visit(t, stack):
        state[t] = 1
        for d in modules[t][1] + modules[t][2]:
            if d not in modules:
                continue
            if state.get(d) == 1:
                path = stack + [t]
                return path[path.index(d):] + [d]
            if d not in state:
                found = visit(d, stack + [t])
                if found:
                    return found
        state[t] = 2
        return None

    for t in sorted(modules):
        if t not in state:
            found = visit(t, [])
            if found:
                return found
    return None


def check(graph_path, src):
    modules = read_graph(graph_path)
    by_folder = {folder: target for target, (folder, _, _) in modules.items()}
    faults = []

    for target, (folder, public, private) in sorted(modules.items()):
        if folder.startswith("platform/"):
            for dep in public + private:
                dep_folder = modules.get(dep, ("platform/",))[0]
                if not dep_folder.startswith("platform/"):
                    faults.append(f"{target} ({folder}) depends on {dep} ({dep_folder}): "
                                  "platform/* may use platform/* only")
    cycle = find_cycle(modules)
    if cycle:
        faults.append("dependency cycle: " + " -> ".join(cycle))

    for target, (folder, public, private) in sorted(modules.items()):
        in_headers = public_closure(modules, public) | {target}
        in_sources = in_headers | public_closure(modules, private)
        directory = src if folder == "." else os.path.join(src, folder)
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path) or not name.endswith((".h", ".cpp")):
                continue
            allowed = in_headers if name.endswith(".h") else in_sources
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                if not os.path.isfile(os.path.join(src, inc)):
                    continue
                owner = by_folder.get(os.path.dirname(inc) or ".")
                line = text.count("\n", 0, m.start()) + 1
                where = f"src/{os.path.relpath(path, src)}:{line}"
                if owner is None:
                    faults.append(f"{where}: includes \"{inc}\", which belongs to no library target")
                elif owner not in allowed:
                    kind = "public" if name.endswith(".h") else "public or private"
                    faults.append(f"{where}: includes \"{inc}\" of {owner}, which is not among "
                                  f"the {kind} dependencies of {target}")
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    faults = check(sys.argv[1], sys.argv[2])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
