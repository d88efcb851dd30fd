#!/usr/bin/env python3
"""Writes core/text/unicode_tables.cpp from the Unicode Character Database.

Usage: gen_unicode_tables.py [UCD_DIR] [-o OUTPUT]

UCD_DIR holds UnicodeData.txt, CaseFolding.txt and PropList.txt (Debian's
unicode-data package puts them in /usr/share/unicode). Three tables come out:
the White_Space code points, the simple lower-case mapping and the simple case
folding (statuses C and S). The mappings are stored as runs of code points
that share one delta and lie 1 or 2 apart, sorted and disjoint, so the lookup
is a binary search.
"""

import argparse
import pathlib
import re
import sys

MAX_CODE_POINT = 0x10FFFF
REPO_ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT_NAME = "core/text/unicode_tables.cpp"


class UcdError(Exception):
    pass


def code_point(text, where, scalar=True):
    """The code point written in hex; scalar=False also allows surrogates."""
    try:
        value = int(text, 16)
    except ValueError:
        raise UcdError(f"{where}: not a code point: {text!r}") from None
    if value > MAX_CODE_POINT or (scalar and 0xD800 <= value <= 0xDFFF):
        raise UcdError(f"{where}: not a Unicode scalar value: {text!r}")
    return value


def data_lines(path):
    """Yields (line number, fields) for every line that is not a comment."""
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield number, [field.strip() for field in line.split(";")]


def header_version(path):
    """The version in a file's first line, such as '# PropList-15.0.0.txt'."""
    with open(path, encoding="utf-8") as handle:
        first = handle.readline()
    match = re.match(r"#\s*" + re.escape(path.stem) + r"-(\d+\.\d+\.\d+)\.txt",
                     first)
    if not match:
        raise UcdError(f"{path.name}: no version in the first line")
    return match.group(1)


def read_lower_case(path):
    mapping = {}
    for number, fields in data_lines(path):
        where = f"{path.name}:{number}"
        if len(fields) != 15:
            raise UcdError(f"{where}: expected 15 fields")
        source = code_point(fields[0], where, scalar=False)
        # Range lines (<..., First>/<..., Last>) never carry case mappings.
        if fields[13]:
            if fields[1].endswith(("First>", "Last>")):
                raise UcdError(f"{where}: case mapping on a range line")
            target = code_point(fields[13], where)
            if target != source:
                mapping[source] = target
    return mapping


def read_graphic(path):
    """Letters, marks, numbers, punctuation and symbols: what a quoted text
    shows as it is."""
    points = set()
    first = None
    for number, fields in data_lines(path):
        where = f"{path.name}:{number}"
        point = code_point(fields[0], where, scalar=False)
        graphic = fields[2][:1] in ("L", "M", "N", "P", "S")
        if fields[1].endswith("First>"):
            first = point
            continue
        if fields[1].endswith("Last>"):
            if first is None:
                raise UcdError(f"{where}: range end without start")
            if graphic:
                points.update(range(first, point + 1))
            first = None
        elif graphic:
            points.add(point)
    if not points:
        raise UcdError(f"{path.name}: no graphic characters")
    return points


def read_case_folding(path):
    mapping = {}
    for number, fields in data_lines(path):
        where = f"{path.name}:{number}"
        if len(fields) < 3:
            raise UcdError(f"{where}: expected code; status; mapping")
        status = fields[1]
        if status not in ("C", "S"):
            continue  # F is the full folding, T the Turkic one.
        if " " in fields[2]:
            raise UcdError(f"{where}: simple folding to several code points")
        source = code_point(fields[0], where)
        if source in mapping:
            raise UcdError(f"{where}: second simple folding for {source:04X}")
        target = code_point(fields[2], where)
        if target != source:
            mapping[source] = target
    return mapping


def read_white_space(path):
    points = set()
    for number, fields in data_lines(path):
        where = f"{path.name}:{number}"
        if len(fields) < 2 or fields[1] != "White_Space":
            continue
        first, _, last = fields[0].partition("..")
        low = code_point(first, where)
        high = code_point(last, where) if last else low
        if high < low:
            raise UcdError(f"{where}: empty range")
        points.update(range(low, high + 1))
    if not points:
        raise UcdError(f"{path.name}: no White_Space entries")
    return points


def ranges(points):
    """Sorted, disjoint, maximal [first, last] runs of consecutive points."""
    result = []
    for point in sorted(points):
        if result and result[-1][1] + 1 == point:
            result[-1][1] = point
        else:
            result.append([point, point])
    return result


def case_runs(mapping):
    """[first, last, delta, stride] runs built from consecutive entries.

    A run only ever joins entries that follow each other in code point order,
    so the gaps inside a stride-2 run are unmapped and runs never overlap.
    """
    runs = []
    for source in sorted(mapping):
        delta = mapping[source] - source
        if runs:
            run = runs[-1]
            gap = source - run[1]
            if run[2] == delta and (
                    gap == run[3] or (run[0] == run[1] and gap in (1, 2))):
                run[1] = source
                run[3] = gap
                continue
        runs.append([source, source, delta, 1])
    return runs


def expand(runs):
    mapping = {}
    for first, last, delta, stride in runs:
        for source in range(first, last + 1, stride):
            mapping[source] = source + delta
    return mapping


def hex_point(value):
    return f"0x{value:04X}"


def render(version, white_space, graphic, lower_case, case_fold):
    script = pathlib.PurePosixPath("tools", pathlib.Path(__file__).name)
    out = [
        f"// Generated by {script} from the Unicode {version} character",
        "// database (UnicodeData.txt, CaseFolding.txt, PropList.txt).",
        "// Do not edit; run the script again for a new Unicode version.",
        "",
        '#include "core/text/unicode.h"',
        "",
        "namespace bvl::unicode_tables {",
        "namespace {",
        "",
        "// clang-format off",
        "",
        "// White_Space.",
        "constexpr Range kWhiteSpace[] = {",
    ]
    for first, last in white_space:
        out.append(f"    {{{hex_point(first)}, {hex_point(last)}}},")
    out.append("};")
    out += ["", "// General categories L, M, N, P and S.",
            "constexpr Range kGraphic[] = {"]
    for first, last in graphic:
        out.append(f"    {{{hex_point(first)}, {hex_point(last)}}},")
    out.append("};")
    for comment, name, runs in (
        ("Simple lower-case mapping.", "kLowerCase", lower_case),
        ("Simple case folding (statuses C and S).", "kCaseFold", case_fold),
    ):
        out += ["", f"// {comment}", f"constexpr CaseRun {name}[] = {{"]
        for first, last, delta, stride in runs:
            out.append(f"    {{{hex_point(first)}, {hex_point(last)}, "
                       f"{delta}, {stride}}},")
        out.append("};")
    out += [
        "",
        "// clang-format on",
        "",
        "}  // namespace",
        "",
        "std::span<const Range> whiteSpaceRanges() { return kWhiteSpace; }",
        "std::span<const Range> graphicRanges() { return kGraphic; }",
        "std::span<const CaseRun> lowerCaseRuns() { return kLowerCase; }",
        "std::span<const CaseRun> caseFoldRuns() { return kCaseFold; }",
        "",
        "}  // namespace bvl::unicode_tables",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ucd_dir", nargs="?", default="/usr/share/unicode",
                        type=pathlib.Path,
                        help="folder of the Unicode Character Database files")
    parser.add_argument("-o", "--output", type=pathlib.Path,
                        default=REPO_ROOT / OUTPUT_NAME,
                        help="file to write (default: %(default)s)")
    args = parser.parse_args()

    unicode_data = args.ucd_dir / "UnicodeData.txt"
    case_folding = args.ucd_dir / "CaseFolding.txt"
    prop_list = args.ucd_dir / "PropList.txt"
    try:
        # UnicodeData.txt has no header; the two that do must agree.
        version = header_version(case_folding)
        if header_version(prop_list) != version:
            raise UcdError("CaseFolding.txt and PropList.txt differ in version")
        lower = read_lower_case(unicode_data)
        fold = read_case_folding(case_folding)
        white_space = ranges(read_white_space(prop_list))
        graphic = ranges(read_graphic(unicode_data))
    except (OSError, UcdError) as error:
        sys.exit(f"gen_unicode_tables.py: {error}")

    lower_runs = case_runs(lower)
    fold_runs = case_runs(fold)
    assert expand(lower_runs) == lower and expand(fold_runs) == fold

    text = render(version, white_space, graphic, lower_runs, fold_runs)
    with open(args.output, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    print(f"{args.output.name}: Unicode {version}, "
          f"{len(white_space)} white-space ranges, {len(graphic)} graphic "
          f"ranges, {len(lower_runs)} "
          f"lower-case runs, {len(fold_runs)} case-fold runs")


if __name__ == "__main__":
    main()
