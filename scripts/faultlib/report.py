"""The campaign's report: the kill figures, then one row of the table per hostile host, as
Markdown."""

from dataclasses import dataclass, field


@dataclass
class Row:
    case: str
    client: str             # the runner, with the options it was given
    did: str                # what the client did
    shown: object           # what was shown: a list of boxes, or a note
    inside: object          # files changed inside the game folder
    outside: object         # files changed outside it
    seconds: float


def cell(value):
    if isinstance(value, list):
        value = "; ".join(value) if value else "none"
    return str(value).replace("|", "\\|").replace("\n", " ")


@dataclass
class Report:
    kill_lines: list = field(default_factory=list)
    kill_problems: list = field(default_factory=list)
    rows: list = field(default_factory=list)

    def table(self):
        lines = ["| case | client | what the client did | what was shown | files changed inside "
                 "| files changed outside | seconds |",
                 "|---|---|---|---|---|---|---|"]
        for row in self.rows:
            lines.append(f"| {cell(row.case)} | {row.client} | {cell(row.did)} | "
                         f"{cell(row.shown)} | {cell(row.inside)} | {cell(row.outside)} | "
                         f"{row.seconds:.1f} |")
        return lines

    def text(self, total):
        out = ["# Fault campaign", "", "## Kills in the middle of an update", ""]
        out += [f"- {line}" for line in self.kill_lines]
        if self.kill_problems:
            out += ["", "Problems:"] + [f"- {p}" for p in self.kill_problems]
        out += ["", "## Hostile hosts", ""] + self.table()
        out += ["", f"Whole campaign: {total:.0f} s"]
        return "\n".join(out) + "\n"
