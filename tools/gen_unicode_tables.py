#!/usr/bin/env python3
"""Generates support/unicode_tables.cpp from the Unicode 15.0 data files.

Usage: tools/gen_unicode_tables.py [UNICODE_DIR] > support/unicode_tables.cpp

UNICODE_DIR defaults to /usr/share/unicode (Debian package unicode-data).
Only the Basic Multilingual Plane is covered: the case rows are 16-bit and
code points above U+FFFF are never mapped or classified.
"""
import os
import sys

BMP = 0x10000


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def load_unicode_data(udir):
    """Answers {code point: (general category, simple upper, simple lower)}."""
    chars = {}
    range_start = None
    for fields in data_lines(os.path.join(udir, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        upper = int(fields[12], 16) if fields[12] else None
        lower = int(fields[13], 16) if fields[13] else None
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                chars[c] = (cat, None, None)
            continue
        chars[cp] = (cat, upper, lower)
    return chars


def load_case_folding(udir):
    fold = {}
    for fields in data_lines(os.path.join(udir, "CaseFolding.txt")):
        cp, status, target = int(fields[0], 16), fields[1], fields[2]
        if status in ("C", "S") and " " not in target:
            fold[cp] = int(target, 16)
    return fold


def load_scripts(udir):
    scripts = {}
    for fields in data_lines(os.path.join(udir, "Scripts.txt")):
        lo, _, hi = fields[0].partition("..")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        scripts.setdefault(fields[1], []).append((lo, hi))
    return scripts


def build_rows(pairs, assigned):
    """Groups {source: target} pairs into rows {first, last, target_last}.

    A row shifts every code point of first..last by target_last - last; a
    shift of 1 instead marks alternating upper/lower pairs, where only the
    code points of the same parity as last move.  The sources of one row are
    evenly spaced, one or two apart.  A constant-shift row with a spacing of
    two also shifts the code points in between, so it may only step over
    unassigned ones (U+1F59 to U+1F5F).
    """
    rows = []
    for src in sorted(pairs):
        d = pairs[src] - src
        if rows:
            first, last, tlast, step = rows[-1]
            if tlast - last == d:
                gap = src - last
                if d == 1:
                    fits = gap == 2
                else:
                    fits = (gap == 1 and step in (0, 1)) or (
                        gap == 2 and step in (0, 2) and last + 1 not in assigned)
                if fits:
                    rows[-1] = (first, src, src + d, gap)
                    continue
        rows.append((src, src, src + d, 0))
    return [r[:3] for r in rows]


def build_upper_rows(upper, assigned):
    """Rows for upper-casing, kept in the upper-to-lower direction.

    upper maps each lower-case letter to its upper case.  The rows are built
    over the lower-case side, so that their target ranges never overlap, but
    spaced and gap-checked on the upper-case side like every other row.
    """
    rows = []
    for low in sorted(upper):
        up = upper[low]
        d = low - up
        if rows:
            first, last, tlast, step = rows[-1]
            if tlast - last == d and tlast < low:
                gap = up - last
                if d == 1:
                    fits = gap == 2
                else:
                    fits = (gap == 1 and step in (0, 1)) or (
                        gap == 2 and step in (0, 2) and last + 1 not in assigned)
                if fits:
                    rows[-1] = (first, up, low, gap)
                    continue
        rows.append((up, up, low, 0))
    return [r[:3] for r in rows]


def map_forward(rows, u):
    """Folding and lower case: the first row whose last is at least u."""
    for first, last, tlast in rows:
        if last >= u:
            if u < first:
                return u
            d = tlast - last
            if d == 1:
                return u + 1 if (u - last) % 2 == 0 else u
            return u + d
    return u


def map_backward(rows, u):
    """Upper case: the first row whose target_last is at least u."""
    for first, last, tlast in rows:
        if tlast >= u:
            d = tlast - last
            if u < first + d:
                return u
            if d == 1:
                return u - 1 if (u - tlast) % 2 == 0 else u
            return u - d
    return u


def check(name, mapping, expected, assigned, allowed_stray):
    """Every intended mapping must come out of the rows; anything else the
    rows change must be a code point that is unassigned or explicitly
    allowed (the gaps a range row steps over)."""
    for u in range(BMP):
        got = mapping(u)
        want = expected.get(u, u)
        if got != want and not (u not in expected and
                                (u not in assigned or u in allowed_stray)):
            sys.exit("%s: U+%04X maps to U+%04X, expected U+%04X" % (name, u, got, want))


def ranges_of(cps):
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] + 1 == cp:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return [tuple(r) for r in out]


GROUPS = [
    # (enumerator, general category or script, expected range count)
    ("UTF8_GROUP_CC", "gc", "Cc", 2),
    ("UTF8_GROUP_LT", "gc", "Lt", 10),
    ("UTF8_GROUP_ND", "gc", "Nd", 37),
    ("UTF8_GROUP_NL", "gc", "Nl", 7),
    ("UTF8_GROUP_PC", "gc", "Pc", 6),
    ("UTF8_GROUP_PD", "gc", "Pd", 18),
    ("UTF8_GROUP_PF", "gc", "Pf", 10),
    ("UTF8_GROUP_PI", "gc", "Pi", 11),
    ("UTF8_GROUP_SC", "gc", "Sc", 18),
    ("UTF8_GROUP_ZL", "gc", "Zl", 1),
    ("UTF8_GROUP_ZP", "gc", "Zp", 1),
    ("UTF8_GROUP_ZS", "gc", "Zs", 7),
    ("UTF8_GROUP_ARABIC", "sc", "Arabic", 22),
    ("UTF8_GROUP_CYRILLIC", "sc", "Cyrillic", 8),
    ("UTF8_GROUP_DEVANAGARI", "sc", "Devanagari", 4),
    ("UTF8_GROUP_GREEK", "sc", "Greek", 33),
    ("UTF8_GROUP_HAN", "sc", "Han", 11),
    ("UTF8_GROUP_LATIN", "sc", "Latin", 34),
]

CASE_ROWS, FOLD_ROWS, LOWER_LIST, UPPER_LIST = 218, 192, 161, 183


def row_text(r):
    return "{0x%04X, 0x%04X, 0x%04X}" % r


def wrap(items, per_line, indent="    "):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    udir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    chars = load_unicode_data(udir)
    assigned = set(chars)

    fold = {s: t for s, t in load_case_folding(udir).items() if s < BMP and t < BMP}
    lower = {c: v[2] for c, v in chars.items()
             if c < BMP and v[0] == "Lu" and v[2] is not None and v[2] < BMP}
    upper = {c: v[1] for c, v in chars.items()
             if c < BMP and v[0] == "Ll" and v[1] is not None and v[1] < BMP}
    upper[0x00DF] = 0x1E9E

    fold_rows = build_rows(fold, assigned)
    lower_rows = build_rows(lower, assigned)
    upper_rows = sorted(build_upper_rows(upper, assigned), key=lambda r: r[2])

    # Lower-case letters that a stepping upper-case row moves although they
    # have no simple upper case (U+1F52 becomes U+1F5A).
    stray = set()
    for first, last, tlast in upper_rows:
        d = tlast - last
        if d != 1:
            stray.update(c for c in range(first + d, tlast + 1) if c not in upper)
    check("fold", lambda u: map_forward(fold_rows, u), fold, assigned, set())
    check("lower", lambda u: map_forward(lower_rows, u), lower, assigned, set())
    check("upper", lambda u: map_backward(upper_rows, u), upper, assigned, stray)

    # One pool of rows: the folding rows, then the rows only lower case
    # needs, then those only upper case needs.
    pool = list(fold_rows)
    for r in lower_rows + upper_rows:
        if r not in pool:
            pool.append(r)
    index = {r: i for i, r in enumerate(pool)}
    lower_list = [index[r] for r in lower_rows]
    upper_list = [index[r] for r in upper_rows]
    assert lower_list[0] == 0 and upper_list[0] == 0
    lower_list, upper_list = lower_list[1:], upper_list[1:]
    counts = (len(pool), len(fold_rows), len(lower_list), len(upper_list))
    if counts != (CASE_ROWS, FOLD_ROWS, LOWER_LIST, UPPER_LIST):
        sys.exit("unexpected table sizes %r" % (counts,))
    assert max(lower_list + upper_list) < 256

    gc = {}
    for c, v in chars.items():
        if c < BMP:
            gc.setdefault(v[0], set()).add(c)
    scripts = load_scripts(udir)
    groups = []
    for enum, kind, name, expected in GROUPS:
        if kind == "gc":
            cps = gc.get(name, set())
        else:
            cps = {c for lo, hi in scripts[name] for c in range(lo, hi + 1) if c < BMP}
        ranges = ranges_of(cps)
        if len(ranges) != expected:
            sys.exit("%s: %d ranges, expected %d" % (name, len(ranges), expected))
        groups.append((enum, name, ranges))

    out = []
    out.append("// Generated by tools/gen_unicode_tables.py from the Unicode 15.0 data files")
    out.append("// (UnicodeData.txt, CaseFolding.txt, Scripts.txt). Do not edit by hand.")
    out.append("// Basic Multilingual Plane only.")
    out.append("")
    out.append('#include "support/unicode_tables.h"')
    out.append("")
    out.append("// Rows 0 to %d are the folding view; the rest serve only the lower-case and"
               % (FOLD_ROWS - 1))
    out.append("// upper-case lists, where those differ from folding.")
    out.append("const uint16_t unicode_case_rows[UNICODE_CASE_ROWS][3] = {")
    out.append(wrap([row_text(r) for r in pool], 3))
    out.append("};")
    out.append("")
    out.append("// Lower case: row 0, then these rows, in ascending order of last.")
    out.append("const uint8_t unicode_lower_list[UNICODE_LOWER_LIST] = {")
    out.append(wrap([str(i) for i in lower_list], 16))
    out.append("};")
    out.append("")
    out.append("// Upper case: row 0, then these rows, in ascending order of target_last.")
    out.append("const uint8_t unicode_upper_list[UNICODE_UPPER_LIST] = {")
    out.append(wrap([str(i) for i in upper_list], 16))
    out.append("};")
    out.append("")
    for enum, name, ranges in groups:
        out.append("static const unicode_range group_%s[] = {" % name.lower())
        out.append(wrap(["{0x%04X, 0x%04X}" % r for r in ranges], 4))
        out.append("};")
    out.append("")
    out.append("const unicode_range_list unicode_groups[UTF8_GROUP_COUNT] = {")
    for enum, name, ranges in groups:
        out.append("    {group_%s, %d},  // %s" % (name.lower(), len(ranges), enum))
    out.append("};")
    print("\n".join(out))


if __name__ == "__main__":
    main()
