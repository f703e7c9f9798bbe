"""The Python examples in README.md run as written: every ```python block,
each in a namespace of its own, against the module under test. Where the
next fenced block is a ```text block, it is what the example prints."""

from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"


def fenced_blocks(text):
    """(language, first line number, source) of each fenced block. A block
    left open is an error rather than an example quietly skipped."""
    blocks, start, language, lines = [], None, None, []
    for number, line in enumerate(text.splitlines(), start=1):
        fence = line.strip()
        if start is None:
            if fence.startswith("```"):
                start, language, lines = number + 1, fence[3:], []
        elif fence == "```":
            blocks.append((language, start, "\n".join(lines) + "\n"))
            start = None
        else:
            lines.append(line)
    if start is not None:
        raise ValueError(f"{README.name}: the ``` block from line {start - 1} is not closed")
    return blocks


def python_examples(text):
    """(first line number, source, printed output or None) of each ```python
    block, the output being the ```text block that follows it, if any."""
    blocks = fenced_blocks(text)
    examples = []
    for i, (language, start, source) in enumerate(blocks):
        if language != "python":
            continue
        after = blocks[i + 1] if i + 1 < len(blocks) else None
        examples.append((start, source, after[2] if after and after[0] == "text" else None))
    return examples


EXAMPLES = python_examples(README.read_text(encoding="utf-8"))


def test_readme_has_python_examples():
    assert EXAMPLES, f"no ```python block in {README}"


@pytest.mark.parametrize("start, source, printed", EXAMPLES, ids=[f"line {start}" for start, _, _ in EXAMPLES])
def test_readme_example_runs(start, source, printed, tmp_path, monkeypatch, capsys):
    # Padded so that a traceback names the README's own line numbers.
    code = compile("\n" * (start - 1) + source, str(README), "exec")
    monkeypatch.chdir(tmp_path)  # whatever an example writes stays out of the tree
    exec(code, {"__name__": "__main__"})
    if printed is not None:
        assert capsys.readouterr().out.strip() == printed.strip()


def test_readme_cpp_example_is_the_consumer_project():
    """The README's C++ example is tests/consumer/main.cpp, which the test
    command builds against the installed library and runs."""
    consumer = README.parent / "tests" / "consumer" / "main.cpp"
    cpp = [source for language, _, source in fenced_blocks(README.read_text(encoding="utf-8")) if language == "cpp"]
    assert cpp == [consumer.read_text(encoding="utf-8")]
