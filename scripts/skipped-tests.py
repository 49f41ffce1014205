#!/usr/bin/env python3
"""Says how many tests a ctest run skipped, and why.

    scripts/skipped-tests.py REPORTS

REPORTS is the folder of test reports the Makefile's test targets clear
before ctest: the GoogleTest reports each test process writes there
(CMakeLists.txt, LARKSPIRE_TEST_REPORTS), and ctest's own, ctest.xml
(`ctest --output-junit`), for the tests that are not GoogleTest processes
(a script that exits with 77). ctest passes a GoogleTest shard whose tests
skipped, so only these reports tell of them.

Skips are grouped by their reason, the paths in it set aside, with the
number of tests and one of them named.
"""

import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict
from pathlib import Path

PATH = re.compile(r"[^\s;:,()\"']*(?:/|\.nes\b)[^\s;:,()\"']*")
# Characters XML 1.0 has no place for, which a test's parameter text may hold.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def parse(report):
    """The report's root element. GoogleTest writes a parameter's bytes as
    they are, and those need not be UTF-8."""
    text = report.read_bytes().decode("utf-8", "replace")
    return ET.fromstring(NOT_XML.sub("?", text))


def reason_of(text):
    """The skip's text without GoogleTest's "file:line" line, paths set aside."""
    lines = [line.strip() for line in text.strip().splitlines() if line.strip()]
    if lines and re.fullmatch(r".+:\d+", lines[0]):
        lines = lines[1:]
    text = re.sub(r"^skip: ", "", " ".join(lines))
    return PATH.sub("...", text) or "(no reason given)"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folder = Path(argv[1])
    ran = 0
    skipped = defaultdict(list)  # reason -> tests
    unreadable = []
    for report in sorted(folder.rglob("*.xml")):
        if report.name == "ctest.xml" and report.parent == folder:
            continue
        try:
            root = parse(report)
        except ET.ParseError:
            unreadable.append(report.name)
            continue
        if root.tag != "testsuites":
            continue  # not a GoogleTest report
        for case in root.iter("testcase"):
            if case.get("status") != "run":
                continue
            ran += 1
            skip = case.find("skipped")
            if case.get("result") == "skipped" and skip is not None:
                text = skip.text or skip.get("message") or ""
                skipped[reason_of(text)].append(f"{case.get('classname')}.{case.get('name')}")

    ctest = folder / "ctest.xml"
    if ctest.exists():
        try:
            root = parse(ctest)
        except ET.ParseError:
            root = None
            unreadable.append(ctest.name)
        for case in root.iter("testcase") if root is not None else []:
            out = case.findtext("system-out") or ""
            if "[==========]" in out:
                continue  # a GoogleTest process: its own report counts its tests
            ran += 1
            if case.get("status") == "notrun" and case.find("skipped") is not None:
                lines = [line for line in out.splitlines() if line.strip()]
                skipped[reason_of(lines[-1] if lines else "")].append(case.get("name"))

    if ran == 0:
        print(f"skipped tests: no test reports in {folder}")
        return 0
    count = sum(len(tests) for tests in skipped.values())
    if count == 0:
        print(f"No test skipped, of {ran:,}.")
    else:
        print(f"{count:,} of {ran:,} tests skipped:")
        for reason, tests in sorted(skipped.items(), key=lambda item: (-len(item[1]), item[0])):
            more = f", and {len(tests) - 1:,} more" if len(tests) > 1 else ""
            print(f"  {len(tests):5,}  {reason}")
            print(f"         (e.g. {tests[0]}{more})")
    if unreadable:
        print(f"unreadable test reports: {', '.join(unreadable)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
