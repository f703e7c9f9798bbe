#!/usr/bin/env python3
"""Fails when a source of one layer includes a header of a layer it does not
use, or when two folders share a private namespace (one whose name ends in
"detail"). The layers, their folders and the layers each may use are read from the
kestrune_layer(...) lines of the top-level CMakeLists.txt, so the build and
this check share one table. Besides the private headers of each folder, the
public headers of the codecs count as part of their layer.

    python3 tools/check_layers.py    # prints each offending include; exit 1 if any
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Public headers that belong to a layer above the foundations.
PUBLIC_HEADERS = [
    (re.compile(r"^kestrune/ac3\.hpp$"), "ac3"),
    (re.compile(r"^kestrune/ac3/(decoder|encoder)\.hpp$"), "ac3"),
    (re.compile(r"^kestrune/ac3/(output|decoder_records)\.hpp$"), "decoding"),
    (re.compile(r"^kestrune/eac3/encoder[^/]*\.hpp$"), "eac3_encoder"),
    (re.compile(r"^kestrune/eac3/decoder[^/]*\.hpp$"), "eac3_decoder"),
    (re.compile(r"^kestrune/ac3/eac3_(decoder|syntax)\.hpp$"), "eac3_decoder"),
    (re.compile(r"^kestrune/io(\.hpp|/.*)$"), "io"),
    (re.compile(r"^kestrune/plan(\.hpp|/.*)$"), "plan"),
    (re.compile(r"^kestrune/(emdf|oba|joc|spatial)(\.hpp|/.*)$"), "objects"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
OPEN = re.compile(r"^\s*namespace\s*([\w:]*)\s*\{")
CLOSE = re.compile(r"^\s*\}\s*//\s*namespace\b")


def namespaces(text):
    """Fully qualified names of the namespaces a source opens, from its
    'namespace X {' lines and their '}  // namespace X' closing comments."""
    stack, found = [], []
    for line in text.splitlines():
        opened = OPEN.match(line)
        if opened:
            stack.append(opened.group(1))
            if opened.group(1):
                found.append("::".join(n for n in stack if n))
        elif CLOSE.match(line) and stack:
            stack.pop()
    return found


def read_layers(cmake_text):
    layers = {}  # name -> (dirs, uses)
    for m in re.finditer(r"kestrune_layer\(([^)]*)\)", cmake_text):
        words = m.group(1).split()
        if not words or words[0] == "name":
            continue
        name, dirs, uses, current = words[0], [], [], None
        for w in words[1:]:
            if w in ("DIRS", "USES"):
                current = w
            elif current == "DIRS":
                dirs.append(w)
            elif current == "USES":
                uses.append(w)
        layers[name] = (dirs, set(uses))
    return layers


def main():
    layers = read_layers((ROOT / "CMakeLists.txt").read_text())
    if not layers:
        print("no kestrune_layer lines found in CMakeLists.txt", file=sys.stderr)
        return 1
    # Longest folder first, so foundations/dsp is matched before foundations.
    folders = sorted(((d, name) for name, (dirs, _) in layers.items() for d in dirs),
                     key=lambda item: -len(item[0]))

    def layer_of(include):
        for prefix, name in PUBLIC_HEADERS:
            if prefix.match(include):
                return name
        for folder, name in folders:
            if include.startswith(folder + "/") and "/" not in include[len(folder) + 1:]:
                return name
        return None

    failures = 0
    checked = 0
    private = {}  # private namespace -> first folder that opens it
    for folder, name in folders:
        allowed = layers[name][1] | {name}
        for path in sorted((ROOT / folder).glob("*")):
            if path.suffix not in (".cpp", ".hpp"):
                continue
            checked += 1
            text = path.read_text()
            for ns in namespaces(text):
                if not ns.split("::")[-1].endswith("detail"):
                    continue
                first = private.setdefault(ns, folder)
                if first != folder:
                    print(f"{path.relative_to(ROOT)}: private namespace {ns} is also opened in {first}/")
                    failures += 1
            for include in INCLUDE.findall(text):
                target = layer_of(include)
                if target is not None and target not in allowed:
                    print(f"{path.relative_to(ROOT)}: layer {name} includes {include} of layer {target}")
                    failures += 1
    print(f"{checked} sources checked, {failures} includes across the layering or shared private namespaces")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
