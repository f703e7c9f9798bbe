#!/usr/bin/env python3
"""Fails when a source of one layer includes a header of a layer it does not
use, when a layer names a layer it does not use, or when a namespace breaks
the naming rule. The layers, their folders and the layers each may use are
read from the kestrune_layer(...) lines of the top-level CMakeLists.txt, so
the build and this check share one table. Besides the private headers of each
folder, the public headers of the codecs count as part of their layer. Every
layer uses the foundations, whose public headers belong to no other layer.

The naming rule: every namespace a folder's sources open is
  - public: a header under include/kestrune/ opens it;
  - the folder's own, ac3::<folder> after the last part of the folder's path
    (ac3::decoding, ac3::encoding, ac3::syntax): what the layers above call;
  - or private: `detail` within a public namespace or the folder's own
    (ac3::detail, ac3::eac3::detail, ac3::io::detail, ...) or `<name>_detail`
    within ac3 (ac3::foundations_detail, ac3::dsp_detail), opened by that
    folder alone.

    python3 tools/check_layers.py    # prints each offence; exit 1 if any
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
# Comments, string and character literals: dropped before braces are counted.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
TOKEN = re.compile(r"\bnamespace\s*([\w:]*)\s*\{|[{}]")


def namespaces(text):
    """Fully qualified names of the namespaces a source opens (anonymous
    ones left out), each closed where its braces close."""
    stack, found, depth = [], [], 0  # stack: (name, depth of its opening brace)
    for token in TOKEN.finditer(NOISE.sub(" ", text)):
        if token.group(0) == "}":
            depth -= 1
            if stack and stack[-1][1] == depth:
                stack.pop()
        elif token.group(0) == "{":
            depth += 1
        else:
            stack.append((token.group(1), depth))
            depth += 1
            if token.group(1):
                found.append("::".join(n for n, _ in stack if n))
    return found


def is_private(ns):
    return ns.rpartition("::")[2].endswith("detail")


def public_namespaces():
    """The namespaces the public headers open, less the private ones whose
    types they only name."""
    found = set()
    for path in (ROOT / "include" / "kestrune").rglob("*.hpp"):
        found.update(ns for ns in namespaces(path.read_text()) if not is_private(ns))
    return found


def naming_offence(ns, folder, public):
    """Why namespace `ns`, opened in `folder`, breaks the naming rule (None
    when it does not)."""
    own = "ac3::" + folder.split("/")[-1]
    parent, _, last = ns.rpartition("::")
    if not is_private(ns):
        if ns in public or ns == own:
            return None
        return "is neither public nor the folder's own, and not named as a private namespace"
    if (last == "detail" and (parent in public or parent == own)) or (last.endswith("_detail") and parent == "ac3"):
        return None
    return "is private but named neither detail within a public or the folder's own namespace nor <name>_detail within ac3"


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
    public = public_namespaces()
    private = {}  # private namespace -> first folder that opens it
    used = {name: {"foundations"} for name in layers}  # layers whose headers each layer includes
    for folder, name in folders:
        allowed = layers[name][1] | {name}
        for path in sorted((ROOT / folder).glob("*")):
            if path.suffix not in (".cpp", ".hpp"):
                continue
            checked += 1
            text = path.read_text()
            for ns in namespaces(text):
                offence = naming_offence(ns, folder, public)
                if offence:
                    print(f"{path.relative_to(ROOT)}: namespace {ns} {offence}")
                    failures += 1
                if not is_private(ns):
                    continue
                first = private.setdefault(ns, folder)
                if first != folder:
                    print(f"{path.relative_to(ROOT)}: private namespace {ns} is also opened in {first}/")
                    failures += 1
            for include in INCLUDE.findall(text):
                target = layer_of(include)
                if target is not None:
                    used[name].add(target)
                if target is not None and target not in allowed:
                    print(f"{path.relative_to(ROOT)}: layer {name} includes {include} of layer {target}")
                    failures += 1
    # A layer's public headers show what its interface uses.
    for path in sorted((ROOT / "include").rglob("*.hpp")):
        owner = layer_of(str(path.relative_to(ROOT / "include")))
        if owner is not None:
            used[owner].update(filter(None, map(layer_of, INCLUDE.findall(path.read_text()))))
    for name, (_, uses) in layers.items():
        for unused in sorted(uses - used[name]):
            print(f"CMakeLists.txt: layer {name} names {unused}, whose headers none of its sources include")
            failures += 1
    print(f"{checked} sources checked, {failures} offences against the layering or the namespace rule")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
