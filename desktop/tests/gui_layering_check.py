#!/usr/bin/python3
"""Checks that the window's code keeps its floors: reads every #include "..."
under desktop/gui and prints each include that breaks them.

- A feature folder includes only its own headers and the shared floors.
- A shared floor includes only the shared floors below it, never a feature,
  window/ or test_hook/.
- Only test_hook/ includes test_hook/.
- No circle between folders, and none between files, a header taken together
  with the .cpp files that implement it (view_model_tags.cpp implements
  view_model.h wherever it lives).

Exits 1 when anything is reported, 0 otherwise.
Usage: gui_layering_check.py [desktop/gui folder]
"""

import os
import re
import sys

# What each shared floor may include besides itself.
SHARED_FLOORS = {
    "models": set(),
    "messages": set(),
    "forms": {"models"},
    "saving": {"models", "messages"},
}
FEATURES = {"session", "connections", "discovery", "tags_links", "dashboards", "ai_report", "logs", "service_state"}
WINDOW = "window"
TEST_HOOK = "test_hook"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp")


def allowed_folders(folder):
    """The folders folder may include from, or None for any of them."""
    if folder == TEST_HOOK:
        return None
    if folder == WINDOW:
        return (set(SHARED_FLOORS) | FEATURES | {WINDOW})
    if folder in SHARED_FLOORS:
        return SHARED_FLOORS[folder] | {folder}
    if folder in FEATURES:
        return set(SHARED_FLOORS) | {folder}
    return set()


def source_files(root):
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for directory, _, names in os.walk(path):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(directory, name), root)


def read_includes(root, files):
    """(file, line number, included file) for each include of a file under root."""
    known = set(files)
    found = []
    for file in files:
        with open(os.path.join(root, file), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(file), name))
                if name in known:
                    found.append((file, number, name))
                elif beside in known:
                    found.append((file, number, beside))
    return found


def folder_of(file):
    return file.split(os.sep)[0]


def stem(file):
    return os.path.splitext(os.path.basename(file))[0]


def unit_of(files):
    """Maps each file to its unit: a header, or the header whose name starts
    the .cpp's (longest first), or the .cpp itself when none does."""
    headers = sorted((f for f in files if f.endswith(".h")), key=lambda f: -len(stem(f)))
    units = {}
    for file in files:
        if file.endswith(".h"):
            units[file] = file
            continue
        name = stem(file)
        units[file] = next((h for h in headers if name == stem(h) or name.startswith(stem(h) + "_")), file)
    return units


def circles(edges):
    """The strongly connected sets of more than one node (Tarjan)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            members = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                members.append(member)
                if member == node:
                    break
            if len(members) > 1:
                found.append(sorted(members))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def report_circles(kind, includes, node_of):
    edges = {}
    for file, _, included in includes:
        source, target = node_of(file), node_of(included)
        if source != target:
            edges.setdefault(source, set()).add(target)
    problems = []
    for members in circles(edges):
        inside = set(members)
        problems.append(f"{kind} circle: {' <-> '.join(members)}")
        for file, number, included in includes:
            source, target = node_of(file), node_of(included)
            if source != target and source in inside and target in inside:
                problems.append(f"  {file}:{number}: includes \"{included}\"")
    return problems


def check(root):
    files = list(source_files(root))
    includes = read_includes(root, files)
    problems = []
    for file, number, included in includes:
        source, target = folder_of(file), folder_of(included)
        allowed = allowed_folders(source)
        if allowed is not None and target not in allowed:
            problems.append(f"{file}:{number}: {source}/ may not include \"{included}\" ({target}/)")
    problems += report_circles("folder", includes, folder_of)
    units = unit_of(files)
    problems += report_circles("file", includes, units.get)
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "gui")
    problems = check(os.path.normpath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} line(s) above break the window's floors", file=sys.stderr)
        return 1
    print("the window's includes keep their floors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
