"""Part two: every hostile case run once, headless or with the real program, each in a case
folder of its own, into the report's rows."""

import shutil

import patch_driver as drive

from .cases import hostile_cases
from .client import port_is_free
from .desktop import run_desktop_case
from .headless import describe_headless, run_headless_case
from .report import Row
from .tls import make_certificates


def hostile_table(args, work, tools, report):
    cases_work = work / "cases"
    shutil.rmtree(cases_work, ignore_errors=True)
    cases_work.mkdir(parents=True)
    certs = make_certificates(work / "certs")
    rows = []
    cases = [case for case in hostile_cases(work) if args.cases in case.name]
    display = None
    screen = None
    try:
        for index, case in enumerate(cases):
            folder = cases_work / f"{index + 1:02d}"
            folder.mkdir()
            if case.runner == "headless":
                try:
                    result, inside, outside, requests = run_headless_case(case, folder, tools,
                                                                          certs)
                except Exception as error:  # noqa: BLE001 - one broken case must not end all
                    rows.append(Row(case.name, case.runner, f"CAMPAIGN ERROR: {error!r}", [], [],
                                    [], 0.0))
                    continue
                did = describe_headless(result, requests)
                shown = result.boxes
                seconds = result.seconds
            else:
                if args.no_desktop:
                    continue
                if screen is None:
                    if not port_is_free(tools["port"]):
                        rows.append(Row(case.name, case.runner, f"port {tools['port']} in use: "
                                        "not run", "", "", "", 0.0))
                        continue
                    display = drive.virtual_display()
                    screen = drive.Screen(display.__enter__())
                try:
                    did, shown, inside, outside, seconds = run_desktop_case(
                        case, folder, tools, tools["port"], screen)
                except Exception as error:  # noqa: BLE001
                    did, shown, inside, outside, seconds = \
                        f"CAMPAIGN ERROR: {error!r}", [], [], [], 0.0
            runner = case.runner
            if case.options:
                runner += " (" + " ".join(case.options) + ")"
            rows.append(Row(case.name, runner, did, shown, inside, outside, seconds))
            if args.verbose:
                print(f"  {case.name}: {did} | {shown} | in {inside} | out {outside} | "
                      f"{seconds:.1f} s", flush=True)
    finally:
        if display is not None:
            display.__exit__(None, None, None)
    report.rows = rows
