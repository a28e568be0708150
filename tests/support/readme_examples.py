"""The configuration examples of the README for operators, for the tests that run them: the fenced
block after a line "<!-- example: NAME -->", with the example's addresses and folders replaced.
A replaced text that the example no longer holds fails the test, so that the README and what
the tests run cannot drift apart."""

from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def example(name, replacements):
    """The text of example `name`, each key of `replacements` replaced by its value."""
    text = README.read_text(encoding="utf-8")
    marker = text.find(f"<!-- example: {name} -->")
    if marker < 0:
        raise AssertionError(f"the README has no example {name}")
    start = text.index("\n", text.index("```", marker)) + 1
    block = text[start:text.index("\n```", start) + 1]
    for old, new in replacements.items():
        if old not in block:
            raise AssertionError(f"the README's example {name} no longer says {old!r}")
        block = block.replace(old, new)
    return block
