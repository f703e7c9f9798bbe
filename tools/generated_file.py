"""The command line every table generator shares: with --check, fail when the
file differs from the generator's output; without, write the file.

    sys.exit(generated_file.main(OUT, render))
"""
import argparse
import pathlib
import sys
from typing import Callable


def main(out: pathlib.Path, render: Callable[[], str], description: str | None = None) -> int:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--check", action="store_true", help="fail if the file is out of date")
    args = parser.parse_args()
    text = render()
    if args.check:
        if not out.exists() or out.read_text() != text:
            print(f"{out} differs from the generator's output", file=sys.stderr)
            return 1
        return 0
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    return 0
