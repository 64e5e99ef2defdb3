#!/usr/bin/env python3
"""Refuses an #include across libraries that the build does not declare.

Reads the libraries the build declares (the JSON that cmake/zentavo_layers.cmake writes: each
target's folder, sources and linked targets) and every #include of every file under src/; a
project header counts in either form, quoted or in angle brackets. A file belongs to the
library whose sources sit in its folder (the nearest folder above that has one).
An include of a header of another library is allowed only when the including library links that
library, directly or through the libraries it links. Toolkit headers (wx, GTK, JUCE, ...) count as
the library that brings them. A library may also be held to a narrower way in than its links
allow (NARROW: the window's views reach the engine only through gui/core's ports, so no file of
zentavo_gui includes an audio/ header, though it links the mixer through gui/core, nor a project
header that brings one in at any depth). It also
refuses a cycle among the libraries and a .cpp under src/ that no library's source list names.

Usage: check_layers.py --layers build/layers.json [--src src]
Exit status 0 when all is in order, 1 with one line per fault otherwise.
"""
import argparse
import collections
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

# Headers from outside the tree, and the target through which a library may reach them.
EXTERNAL = [
    (re.compile(r"^wx/"), "zentavo_wx"),
    (re.compile(r"^(gtk|gdk|atk|glib|glib-object)[/.]"), "zentavo_gtk"),
    (re.compile(r"^juce_|^JuceHeader"), "juce::juce_audio_processors"),
    (re.compile(r"^portaudio\.h$"), "PkgConfig::PORTAUDIO"),
    (re.compile(r"^sndfile\.hh?$"), "PkgConfig::SNDFILE"),
    (re.compile(r"^nlohmann/"), "nlohmann_json::nlohmann_json"),
    (re.compile(r"^CLI/"), "CLI11::CLI11"),
    (re.compile(r"^fmt/"), "fmt::fmt"),
    (re.compile(r"^(libspeechd\.h|speech-dispatcher/)"), "PkgConfig::SPEECHD"),
]

# (library, header folder under src/, the library it must go through instead): an include of a
# header in that folder by a file of that library is refused, whatever the library links, and so
# is an include of any project header that includes one, however deep.
NARROW = [
    ("zentavo_gui", "audio/", "zentavo_gui_core"),
]


def load_targets(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def folder_owners(targets, src_root):
    """Maps a folder to the libraries that own it: those whose sources sit there, else those
    declared there (a header-only library)."""
    by_sources, by_dir = {}, {}
    for name, target in sorted(targets.items()):
        for source in target["sources"]:
            folder = os.path.dirname(os.path.normpath(source))
            if folder.startswith(src_root):
                by_sources.setdefault(folder, set()).add(name)
        by_dir.setdefault(os.path.normpath(target["dir"]), set()).add(name)
    owners = dict(by_dir)
    for folder, names in by_sources.items():
        owners[folder] = names | {n for n in by_dir.get(folder, set()) if not targets[n]["sources"]}
    return owners


def owner_of(path, owners, src_root):
    folder = os.path.dirname(path)
    while folder.startswith(src_root):
        if folder in owners:
            return owners[folder]
        folder = os.path.dirname(folder)
    return set()


def reachable(targets, name, cache):
    if name in cache:
        return cache[name]
    cache[name] = set()  # a cycle ends here; it is reported on its own
    seen = set()
    for dep in targets.get(name, {}).get("deps", []):
        seen.add(dep)
        seen |= reachable(targets, dep, cache)
        # Private dependencies of an imported or outside target are not known: the name is enough.
    cache[name] = seen
    return seen


def find_cycle(targets):
    state = {}
    stack = []

    def visit(name):
        state[name] = 1
        stack.append(name)
        for dep in targets[name]["deps"]:
            if dep not in targets:
                continue
            if state.get(dep) == 1:
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        state[name] = 2
        return None

    for name in sorted(targets):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def resolve(header, quoted, folder, src_root):
    """The project header an include names, or None for one from outside the tree. A quoted name
    is looked for beside the file first; both forms then under src/, which the build puts on the
    include path."""
    candidates = [os.path.join(src_root, header)]
    if quoted:
        candidates.insert(0, os.path.join(folder, header))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def project_includes(path, src_root, cache):
    """The project headers a file includes."""
    if path not in cache:
        found = []
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                match = INCLUDE.match(line)
                resolved = match and resolve(match.group(2), match.group(1) == '"', os.path.dirname(path), src_root)
                if resolved:
                    found.append(resolved)
        cache[path] = found
    return cache[path]


def chain_to(path, prefix, src_root, includes, chains):
    """The shortest chain of includes from `path` to a header under `prefix` (the two ends
    included), or None when nothing it includes at any depth lies there."""
    key = (path, prefix)
    if key not in chains:
        parents = {path: None}
        queue = collections.deque([path])
        found = None
        while queue:
            current = queue.popleft()
            if os.path.relpath(current, src_root).replace(os.sep, "/").startswith(prefix):
                found = current
                break
            for header in project_includes(current, src_root, includes):
                if header not in parents:
                    parents[header] = current
                    queue.append(header)
        chain = []
        while found:
            chain.insert(0, found)
            found = parents[found]
        chains[key] = chain or None
    return chains[key]


def check(targets, src_root):
    src_root = os.path.normpath(os.path.abspath(src_root))
    faults = []
    cycle = find_cycle(targets)
    if cycle:
        faults.append("libraries link in a cycle: " + " -> ".join(cycle))
    owners = folder_owners(targets, src_root)
    listed = {}
    for name, target in targets.items():
        for source in target["sources"]:
            listed.setdefault(os.path.normpath(source), set()).add(name)
    cache = {}
    includes, chains = {}, {}
    for folder, _dirs, files in os.walk(src_root):
        for file in sorted(files):
            if not file.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(folder, file)
            rel = os.path.relpath(path, os.path.dirname(src_root))
            if file.endswith((".cpp", ".cc")) and path not in listed:
                faults.append(f"{rel}: in no library's source list")
            own = listed.get(path) or owner_of(path, owners, src_root)
            if not own:
                faults.append(f"{rel}: in no library's folder")
                continue
            allowed = set(own)
            for name in own:
                allowed |= reachable(targets, name, cache)
            owner = "/".join(sorted(own))
            narrow = [(prefix, way) for name, prefix, way in NARROW if name in own]
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = match.group(2)
                    needed = set()
                    resolved = resolve(header, match.group(1) == '"', folder, src_root)
                    if resolved:
                        needed = owner_of(resolved, owners, src_root)
                        under = os.path.relpath(resolved, src_root).replace(os.sep, "/")
                        way = next((w for prefix, w in narrow if under.startswith(prefix)), None)
                        if way:
                            faults.append(f"{rel}:{number}: includes {header} ({'/'.join(sorted(needed))}), "
                                          f"which {owner} reaches only through {way}")
                            continue
                        deep = next(((chain, w) for prefix, w in narrow
                                     if (chain := chain_to(resolved, prefix, src_root, includes, chains))), None)
                        if deep:
                            chain, way = deep
                            below = owner_of(chain[-1], owners, src_root)
                            path = " -> ".join(os.path.relpath(h, src_root).replace(os.sep, "/") for h in chain)
                            faults.append(f"{rel}:{number}: includes {header}, which brings in "
                                          f"{path.rsplit(' -> ', 1)[-1]} ({'/'.join(sorted(below))}) by {path}; "
                                          f"{owner} reaches {'/'.join(sorted(below))} only through {way}'s own types")
                            continue
                    if not needed:
                        for pattern, target in EXTERNAL:
                            if pattern.search(header):
                                needed = {target}
                                break
                    if not needed or needed & allowed:
                        continue
                    faults.append(f"{rel}:{number}: includes {header} ({'/'.join(sorted(needed))}), "
                                  f"which {owner} does not link")
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layers", required=True, help="the JSON the build writes (build/layers.json)")
    parser.add_argument("--src", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    args = parser.parse_args(argv)
    faults = check(load_targets(args.layers), args.src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s)")
        return 1
    print("layers in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
