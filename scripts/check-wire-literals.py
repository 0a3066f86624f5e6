#!/usr/bin/env python3
"""Fails when a command of the chat protocol is written as a literal outside core/wire.

Every code ("#" and a capital Latin letter) and every bare word of the protocol ("Ban",
"UnBan", "sendstart", "send") lives in src/core/wire.{h,cpp}; the program and the server use
its table and builders. This scans the C++ string literals of src/ and tools/ (comments and
raw strings, which hold prose, are skipped) and names each offending file:line. A literal
that is the same text but no command (a settings key, an icon name) carries the comment
"not a command" on its line.

Usage: check-wire-literals.py [ROOT]   (default: the repository of this script)
"""
import pathlib
import re
import sys

WORDS = {"Ban", "UnBan", "sendstart", "send"}
CODE = re.compile(r"#[A-Z]")
EXEMPT = "not a command"
ALLOWED = {"src/core/wire.h", "src/core/wire.cpp"}


def literals(text):
    """Yields (line, content) for every ordinary string literal, skipping comments, raw
    strings and character literals."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "R" and text.startswith('R"', i) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or re.match(r'(u8|u|U|L)R"', text[i:i + 4]) and not (i and text[i - 1].isalnum()):
            start = text.index('"', i) + 1
            delim = text[start:text.index("(", start)]
            end = text.find(")" + delim + '"', start)
            end = n if end < 0 else end + len(delim) + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            j, content = i + 1, []
            while j < n and text[j] != '"':
                if text[j] == "\\":
                    content.append(text[j:j + 2])
                    j += 2
                else:
                    content.append(text[j])
                    j += 1
            yield line, "".join(content)
            i = j + 1
        else:
            i += 1


def offending(content):
    return content in WORDS or CODE.match(content) is not None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = []
    for folder in ("src", "tools"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if relative in ALLOWED:
                continue
            text = path.read_text(encoding="utf-8")
            lines = text.split("\n")
            for line, content in literals(text):
                if offending(content) and EXEMPT not in lines[line - 1]:
                    found.append(f"{relative}:{line}: protocol text \"{content}\" written as a "
                                 "literal; use the table and builders of src/core/wire.h")
    for f in found:
        print(f, file=sys.stderr)
    if found:
        print(f"check-wire-literals: {len(found)} protocol literal(s) outside core/wire",
              file=sys.stderr)
        return 1
    print("check-wire-literals: no protocol literal outside core/wire")
    return 0


if __name__ == "__main__":
    sys.exit(main())
