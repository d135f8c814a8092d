#!/usr/bin/env python3
"""Writes a generated inbound directory for the whole-run benchmark.

Typical mode: N tickets of 10 to 20 lines and a mapping file of 60 records. A third of the
tickets have "Area PC-DISTR" as line 2 and a mapping keyword in their body (they keep their PC
name), a third have "Area PC-DISTR" as line 2 and no keyword (they are put back under their
input name), the rest have their area on another line (they keep their PC name).

Worst mode: N tickets of 400 lines of 100 characters, "Area PC-DISTR" as line 2, and a mapping
file of 400 keywords that never occur in them, though their stems do. With --long-keywords, the
keywords are 32,000 "A", a dash and three digits, and the lines are 32,766 bytes: a word, 32,000
"a", a dash and more "a". From every start column the line begins each keyword for about 32,000
bytes, and none occurs.

Other files (--extra-files N): N files of 1 to 32 random bytes beside the tickets, named as
the files that travel with tickets are (F0000001.ZIP, .ARJ, .LZH or .Z12; lower case with
--lower), never PS*.TIC or PC*.TIC. They are written after the tickets and the mapping file,
so the tickets are the same bytes with or without them.

Every line ends with CR LF. The same seed gives the same bytes. The last line printed is
"expect pc=P ps=S": how many PC and PS tickets the directory holds after a conversion run.
"""

import argparse
import os
import random
import re
import sys

AREA_LINE = "Area PC-DISTR"

# Stems of distributed files, each the keyword of one mapping record.
KEYWORDS = [
    "NODELIST", "NODEDIFF", "POINTLST", "FIDONEWS", "ANTIVIRUS", "VIRSCAN", "PKZIP", "ARCHIVER",
    "GAMEPACK", "DOOMWAD", "QUAKEMAP", "BBSDOOR", "MAILER", "TOSSER", "EDITOR", "FONTPACK",
    "CLIPART", "MIDIFILE", "MODTRACK", "SOUNDBLAST", "PASCAL", "TURBOC", "ASSEMBLER", "DEBUGGER",
    "DISKTOOL", "BACKUP", "CRYPTO", "PGPKEY", "HAMRADIO", "ASTRONOMY", "WEATHER", "BIBLE",
    "RECIPES", "LEARNING", "LANGUAGE", "MATHLIB", "SPREADSHT", "DATABASE", "WORDPROC", "PRINTDRV",
    "VIDEODRV", "MOUSEDRV", "NETWORK", "TCPIP", "MODEMINIT", "TERMINAL", "SCREENSAV", "WALLPAPER",
    "ICONSET", "WINDOWS", "OS2WARP", "LINUXDIST", "DOSUTIL", "MEMMGR", "CACHEDRV", "COMPRESS",
    "SHAREWARE", "FREEWARE", "MAGAZINE", "NEWSLETTR",
]

# Words for descriptions and file names of tickets that must match no keyword.
NEUTRAL = [
    "collection", "of", "old", "small", "useful", "programs", "for", "the", "PC", "weekly",
    "update", "with", "fixes", "and", "new", "features", "release", "notes", "included",
    "version", "full", "documentation", "source", "code", "in", "C", "registered", "copy",
    "demo", "levels", "sounds", "pictures", "texts", "utilities", "helpers", "scripts",
    "offline", "reader", "list", "files", "area", "node", "point", "echo", "conference",
    "archive", "packed", "manual", "guide", "tips",
]
NEUTRAL_STEMS = ["GAMES", "TOOLS", "UTILS", "MISC", "TEXTS", "PICS", "SOUNDS", "DEMOS", "DOCS"]
OTHER_AREAS = ["Area PC-GAMES", "Area PC-UTILS", "Area PC-MISC", "Area PC-TEXTS", AREA_LINE]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
OTHER_EXTENSIONS = ["ZIP", "ARJ", "LZH", "Z12"]
# A DOS name of 8 + 3: "F" and seven digits.
MAX_EXTRA_FILES = 9_999_999
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def keyword_pattern(keywords):
    return re.compile("|".join(re.escape(keyword) for keyword in keywords))


def keyword_found(lines, pattern):
    """The conversion's search: a keyword starting in column 6 to 80 of line 5 or later."""
    for line in lines[4:]:
        found = pattern.search(line.upper(), 5)
        if found and found.start() <= 79:
            return True
    return False


def address(rng):
    return f"2:{rng.randint(200, 299)}/{rng.randint(1, 999)}"


def path_line(rng, node):
    stamp = rng.randint(1700000000, 1799999999)
    day, month = rng.choice(DAYS), rng.choice(MONTHS)
    clock = f"{rng.randint(0, 23):02}:{rng.randint(0, 59):02}:{rng.randint(0, 59):02}"
    return f"Path {node} {stamp} {day} {month} {rng.randint(1, 28):2} {clock} 2026 UTC"


def description(rng, words, at_least=3):
    return " ".join(rng.choice(words) for _ in range(rng.randint(at_least, 9)))


def release_line(rng):
    date = f"{rng.randint(1994, 1999)}-{rng.randint(1, 12):02}-{rng.randint(1, 28):02}"
    return rng.choice(["Release ", "RELEASED ", "release "]) + date


def typical_ticket(rng, kind):
    """kind: 'keyword', 'plain' (area line 2, no keyword) or 'other' (area elsewhere)."""
    origin, sender = address(rng), address(rng)
    stem = rng.choice(NEUTRAL_STEMS) + f"{rng.randint(1, 99):02}"
    desc = "Desc " + description(rng, NEUTRAL)
    head = ["Created by TicGen 2.1 (c) node " + origin, AREA_LINE, "Origin " + origin,
            "From " + sender]
    if kind == "other":
        # The area line moves to line 1 or line 3.
        area = rng.choice(OTHER_AREAS)
        head = [area, head[0], head[2], head[3]] if rng.random() < 0.5 else [
            head[0], head[2], area, head[3]]
    body = ["To " + address(rng), f"File {stem}.ZIP", desc]
    if kind == "keyword":
        keyword = rng.choice(KEYWORDS)
        if rng.random() < 0.5:
            body[1] = f"File {keyword}.{rng.choice(['ZIP', 'ARJ', 'LZH', 'Z12'])}"
        else:
            body.append(f"LDesc Contains the {keyword.lower()} files of this month")
    if rng.random() < 0.4:
        body.insert(rng.randint(1, len(body)), release_line(rng))
    body += [f"Size {rng.randint(1000, 4000000)}", f"Crc {rng.getrandbits(32):08X}"]
    target = rng.randint(10, 20)
    tail = [path_line(rng, origin)]
    while len(head) + len(body) + len(tail) + 1 < target:
        tail.append(rng.choice([path_line(rng, address(rng)), "Seenby " + address(rng),
                                "LDesc " + description(rng, NEUTRAL)]))
    return head + body + tail + ["Pw " + "".join(rng.choice("ABCDEFGHJK") for _ in range(8))]


def worst_line(rng, words, prefix):
    line = prefix
    while len(line) < 100:
        line += " " + rng.choice(words)
    return line[:100]


def worst_ticket(rng, words):
    lines = [worst_line(rng, words, "Created by TicGen 2.1"), AREA_LINE]
    while len(lines) < 399:
        lines.append(worst_line(rng, words, rng.choice(["Desc", "LDesc", "Path", "Seenby"])))
    # A dropped last line, so that the copy differs from the ticket and is written out.
    lines.append("Release 2026-12-17")
    return lines


# The long worst case: keywords sharing a head longer than any table holds, and lines that hold
# that head from every start column.
LONG_HEAD = "A" * 32000
LONGEST_LINE = 32766


def long_worst_ticket():
    line = "Desc " + LONG_HEAD.lower() + "-"
    lines = ["Created by TicGen 2.1", AREA_LINE]
    while len(lines) < 399:
        lines.append(line + "a" * (LONGEST_LINE - len(line)))
    lines.append("Release 2026-12-17")
    # Every keyword holds a dash and a digit, which the long lines do not, and is longer than
    # the others.
    if any(re.search("-[0-9]", line) and len(line) > len(LONG_HEAD) for line in lines):
        sys.exit("make_inbound: a long worst-case ticket may hold a keyword")
    return lines


def write_crlf(path, lines):
    with open(path, "wb") as out:
        out.write("".join(line + "\r\n" for line in lines).encode("ascii"))


def write_extra_files(directory, count, rng, lower):
    """Files of a few bytes each, as the inbound holds beside its tickets."""
    for number in range(1, count + 1):
        name = f"F{number:07}.{rng.choice(OTHER_EXTENSIONS)}"
        with open(os.path.join(directory, name.lower() if lower else name), "wb") as out:
            out.write(rng.randbytes(rng.randint(1, 32)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--tickets", type=int, default=10000)
    parser.add_argument("--lower", action="store_true", help="name tickets ps000001.tic")
    parser.add_argument("--worst", action="store_true", help="400-line tickets, 400 keywords")
    parser.add_argument("--long-keywords", action="store_true",
                        help="with --worst: lines of 32,766 bytes, keywords of 32,004 bytes")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--extra-files", type=int, default=0, metavar="N",
                        help="N other files of a few bytes beside the tickets")
    args = parser.parse_args()
    if args.long_keywords and not args.worst:
        parser.error("--long-keywords goes with --worst")
    if not 0 <= args.extra_files <= MAX_EXTRA_FILES:
        parser.error(f"--extra-files takes 0 to {MAX_EXTRA_FILES}")

    rng = random.Random(args.seed)
    os.makedirs(args.directory, exist_ok=True)
    name = "ps{:06}.tic" if args.lower else "PS{:06}.TIC"

    if args.long_keywords:
        keywords = [f"{LONG_HEAD}-{i:03}" for i in range(400)]
        records = [f"{keyword},Area PC-WORST{i:03}" for i, keyword in enumerate(keywords)]
    elif args.worst:
        # Every keyword begins with a word of the text, so only its "-" suffix fails to match.
        words = [word.upper() for word in NEUTRAL if len(word) > 2]
        keywords = [f"{words[i % len(words)]}-{i:03}" for i in range(400)]
        records = [f"{keyword},Area PC-WORST{i:03}" for i, keyword in enumerate(keywords)]
    else:
        keywords = KEYWORDS
        records = [f"{keyword},Area PC-{keyword}" for keyword in keywords]
    write_crlf(os.path.join(args.directory, "veldrano.dat"), records)
    # The long worst case checks its own tickets.
    pattern = None if args.long_keywords else keyword_pattern(keywords)

    put_back = 0
    for number in range(1, args.tickets + 1):
        if args.long_keywords:
            kind = "plain"
            lines = long_worst_ticket()
        elif args.worst:
            kind = "plain"
            lines = worst_ticket(rng, [word.lower() for word in NEUTRAL])
        else:
            kind = ("keyword", "plain", "other")[number % 3]
            lines = typical_ticket(rng, kind)
            while keyword_found(lines, pattern) != (kind == "keyword"):
                lines = typical_ticket(rng, kind)
        if kind == "plain":
            if pattern and keyword_found(lines, pattern):
                sys.exit("make_inbound: a worst-case ticket holds a keyword")
            put_back += 1
        write_crlf(os.path.join(args.directory, name.format(number)), lines)
    write_extra_files(args.directory, args.extra_files, rng, args.lower)

    print(f"expect pc={args.tickets - put_back} ps={put_back}")


if __name__ == "__main__":
    main()
