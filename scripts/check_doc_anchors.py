#!/usr/bin/env python3
"""Checks that the map of the tree names what is there.

Fails when, in the markdown (docs/ARCHITECTURE.md by default),
  (a) an anchor `path/to/file.cpp:function` names a file that does not exist,
      or a function the file does not define: a call of the name, a
      declaration without a body, or the name in a comment or a string is no
      definition;
  (b) a directory line (a list item that begins with a `dir/`) names a
      directory, first or later in the line, that does not exist; or
  (c) the document holds no anchor or no directory line at all (the parser
      would then check nothing).

Usage: check_doc_anchors.py [--source <repo>] [--doc <markdown>] [--expect-marked]
Paths are relative to --source (default: the checkout this script is in).
With --expect-marked (the self-test on scripts/tests/doc_anchors/), the
lines marked "<!-- fails -->" must each be reported and no other line may be.
"""

import argparse
import os
import re
import sys

SOURCE_EXTS = ("c", "cc", "cpp", "h", "hpp")
# A whole code span that is an anchor: a path with a source extension, a
# colon, a function name (qualified names such as Class::Method allowed).
ANCHOR_RE = re.compile(r"^([\w./+-]+\.(?:%s)):((?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*)$" % "|".join(SOURCE_EXTS))
# A code span that looks like an anchor but does not parse as one.
ANCHOR_LIKE_RE = re.compile(r"\.(?:%s):" % "|".join(SOURCE_EXTS))
SPAN_RE = re.compile(r"`([^`\n]+)`")
DIR_RE = re.compile(r"^[\w.+-]+(?:/[\w.+-]+)*/$")
DIR_LINE_RE = re.compile(r"^\s*-\s+`([^`]+/)`")
MARK = "<!-- fails -->"

# Words after which a name followed by "(" is used, not defined.
NOT_A_TYPE = {
    "return", "else", "case", "do", "new", "delete", "throw", "co_return", "co_await", "co_yield",
    "sizeof", "alignof", "decltype", "typeid", "if", "while", "for", "switch", "goto", "and", "or",
    "not", "define", "using", "typedef",
}
# What may stand between a parameter list and the body.
AFTER_PARAMS_RE = re.compile(
    r"\s*(?:(?:const|volatile|noexcept(?:\s*\([^()]*\))?|override|final|&&|&|"
    r"throw\s*\([^()]*\)|\[\[[^\]]*\]\])\s*)*")


def strip_code(text):
    """The text with comments and the insides of string and character
    literals blanked (newlines kept), so that names in them count as nothing."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"')
            i = j
        elif c in "\"'":
            # A quote between digits is a digit separator (1'000), not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j, n - 1)
            out.append(c + " " * (j - i - 1) + text[j])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing_paren(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "(":
            depth += 1
        elif code[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def previous_token(code, end):
    """The token that ends right before `end` (whitespace skipped), or ""."""
    k = end - 1
    while k >= 0 and code[k].isspace():
        k -= 1
    if k < 0:
        return ""
    if code[k].isalnum() or code[k] == "_":
        start = k
        while start > 0 and (code[start - 1].isalnum() or code[start - 1] == "_"):
            start -= 1
        return code[start:k + 1]
    if code[k] == ">" and k > 0 and code[k - 1] == "-":
        return "->"
    return code[k]


def is_definition_at(code, m, parts):
    """Whether the match of the name at m is the start of a definition."""
    before = previous_token(code, m.start())
    ctor = len(parts) >= 2 and parts[-1].lstrip("~") == parts[-2]
    if before in ("", ";", "{", "}") and ctor:
        pass  # a constructor or destructor defined out of line
    elif before in ("*", "&", ">"):
        pass  # a pointer, reference or template return type
    elif re.match(r"^[A-Za-z_]\w*$", before) and before not in NOT_A_TYPE:
        pass  # a return type or a specifier
    else:
        return False
    close = closing_paren(code, m.end() - 1)
    if close < 0:
        return False
    rest = code[close + 1:]
    after = AFTER_PARAMS_RE.match(rest).end()
    tail = rest[after:]
    if tail.startswith("{") or tail.startswith("try"):
        return True
    if tail.startswith("->") or (tail.startswith(":") and not tail.startswith("::")):
        # A trailing return type or a constructor's initialiser list: the
        # body follows before any semicolon.
        brace, semi = tail.find("{"), tail.find(";")
        return brace >= 0 and (semi < 0 or brace < semi)
    return bool(re.match(r"=\s*default\s*;", tail))


def defines(code, name):
    parts = name.split("::")
    pattern = r"\s*::\s*".join(re.escape(p) for p in parts)
    # Not part of a longer name; what stands before it decides the rest
    # (a member access or another class's qualifier is no return type).
    for m in re.finditer(r"(?<![\w~])" + pattern + r"\s*\(", code):
        if is_definition_at(code, m, parts):
            return True
    return False


def check(source, doc_path):
    """(problems as (line, text), anchor count, directory-line count, the lines)."""
    problems = []
    anchors = dirs = 0
    code_cache = {}
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        spans = SPAN_RE.findall(line)
        for span in spans:
            m = ANCHOR_RE.match(span)
            if not m:
                if ANCHOR_LIKE_RE.search(span):
                    problems.append((number, f"`{span}` is not of the form path/to/file.cpp:function"))
                continue
            anchors += 1
            path, name = m.group(1), m.group(2)
            full = os.path.join(source, path)
            if not os.path.isfile(full):
                problems.append((number, f"`{span}`: no file {path}"))
                continue
            if full not in code_cache:
                with open(full, encoding="utf-8", errors="replace") as src:
                    code_cache[full] = strip_code(src.read())
            if not defines(code_cache[full], name):
                problems.append((number, f"`{span}`: {path} defines no function {name}"))
        if DIR_LINE_RE.match(line):
            dirs += 1
            for span in spans:
                if DIR_RE.match(span) and not os.path.isdir(os.path.join(source, span)):
                    problems.append((number, f"`{span}`: no such directory"))
    return problems, anchors, dirs, lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.dirname(here), help="the tree the paths are relative to")
    parser.add_argument("--doc", help="the markdown to check (default: <source>/docs/ARCHITECTURE.md)")
    parser.add_argument("--expect-marked", action="store_true",
                        help=f'pass when exactly the lines marked "{MARK}" fail')
    args = parser.parse_args()
    doc = args.doc or os.path.join(args.source, "docs", "ARCHITECTURE.md")
    problems, anchors, dirs, lines = check(args.source, doc)
    if anchors == 0:
        problems.append((0, "no `path:function` anchor found"))
    if dirs == 0:
        problems.append((0, "no directory line found"))
    rel = os.path.relpath(doc)
    if args.expect_marked:
        marked = {n for n, line in enumerate(lines, 1) if MARK in line}
        reported = {n for n, _ in problems}
        wrong = False
        for n, text in problems:
            if n not in marked:
                print(f"{rel}:{n}: reported but not marked: {text}")
                wrong = True
        for n in sorted(marked - reported):
            print(f"{rel}:{n}: marked but not reported: {lines[n - 1].strip()}")
            wrong = True
        print(f"{len(marked)} marked lines, {len(reported)} reported, {anchors} anchors, {dirs} directory lines")
        return 1 if wrong else 0
    for n, text in problems:
        print(f"{rel}:{n}: {text}")
    print(f"{anchors} anchors, {dirs} directory lines, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
