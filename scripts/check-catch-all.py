#!/usr/bin/env python3
"""Fails on a `catch (...)` that could swallow a fiber's unwinding.

Boost.Context destroys a suspended fiber by throwing through its stack
(common/suspend/unwinding.h); a catch-all that ends that exception leaves the
fiber running on a stack that is being freed. A `catch (...)` passes when its
own body rethrows (`throw;`), when an earlier handler of the same `try`
rethrows `suspend::FiberUnwinding`, or when its line says why no fiber can
reach it: `catch (...) {  // catch-all-ok: <reason>`.

Usage: scripts/check-catch-all.py [FILE...]   (default: tracked .cpp and .h files)
       scripts/check-catch-all.py --self-test
"""
import re
import subprocess
import sys

ALLOW = re.compile(r"//\s*catch-all-ok:\s*\S")
UNWINDING = re.compile(r"\b(FiberUnwinding|forced_unwind)\b")


def blank_comments_and_literals(text):
    """The text with comments, strings and characters blanked, lines kept."""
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
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            if j < n and text[j] == c:
                j += 1
            out.append(c + " " * (j - i - 1))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def block_end(code, open_brace):
    """The index just past the brace that closes the one at `open_brace`."""
    depth = 0
    for k in range(open_brace, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k + 1
    return len(code)


HANDLER = re.compile(r"\s*catch\s*\(([^)]*)\)\s*\{")


def problems(path, text):
    code = blank_comments_and_literals(text)
    lines = text.split("\n")
    found = []
    for m in re.finditer(r"\btry\s*\{", code):
        pos = block_end(code, m.end() - 1)
        unwinding_passes = False
        while True:
            h = HANDLER.match(code, pos)
            if not h:
                break
            body_end = block_end(code, h.end() - 1)
            body = code[h.end():body_end - 1]
            rethrows = re.search(r"\bthrow\s*;", body) is not None
            decl = h.group(1).strip()
            if decl == "...":
                line_no = code.count("\n", 0, h.end()) + 1
                allowed = ALLOW.search(lines[line_no - 1]) is not None
                if not (rethrows or unwinding_passes or allowed):
                    found.append(line_no)
            elif UNWINDING.search(decl) and rethrows:
                unwinding_passes = True
            pos = body_end
    return found


SELF_TEST = [
    # (what, code, lines reported)
    ("a catch-all that swallows", "try { f(); } catch (...) {\n}", [1]),
    ("one that rethrows", "try { f(); } catch (...) {\n  undo();\n  throw;\n}", []),
    ("the unwinding passed first",
     "try { f(); }\ncatch (const suspend::FiberUnwinding&) { throw; }\ncatch (...) {}", []),
    ("an unwinding handler that does not rethrow",
     "try { f(); }\ncatch (const suspend::FiberUnwinding&) {}\ncatch (...) {}", [3]),
    ("a reason on its line", "try { f(); } catch (...) {  // catch-all-ok: mail thread\n}", []),
    ("an empty reason", "try { f(); } catch (...) {  // catch-all-ok:\n}", [1]),
    ("inside comments and strings", '// catch (...) {}\nauto s = "try { } catch (...) { }";', []),
    ("a nested try", "try {\n  try { g(); } catch (...) {}\n} catch (...) { throw; }", [2]),
]


def self_test():
    failed = 0
    for what, code, want in SELF_TEST:
        got = problems("<self-test>", code)
        if got != want:
            failed += 1
            print(f"check-catch-all self-test: {what}: reported lines {got}, want {want}",
                  file=sys.stderr)
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    files = argv[1:]
    if not files:
        files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], check=True,
                               capture_output=True, text=True).stdout.split()
    failed = 0
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for line_no in problems(path, text):
            failed += 1
            print(f"{path}:{line_no}: catch (...) may swallow a fiber's unwinding: catch and "
                  "rethrow suspend::FiberUnwinding before it, or say why no fiber reaches it "
                  "with '// catch-all-ok: <reason>'", file=sys.stderr)
    if failed:
        print(f"check-catch-all: {failed} catch-all(s) to fix", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
