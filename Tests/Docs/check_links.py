#!/usr/bin/env python3
"""Every relative link in README.md and Docs/*.md must name a file of the tree, and an anchor
must name a heading of that file, so moving or renaming a document cannot leave a dead link."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]).resolve()
documents = [root / "README.md"] + sorted((root / "Docs").glob("*.md"))
link = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors a renderer derives from a Markdown file's headings."""
    found = set()
    for line in path.read_text(encoding="utf-8").splitlines():
        m = re.match(r"#+\s+(.*)", line)
        if m:
            text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower())
            found.add(text.replace(" ", "-"))
    return found


failures = []
for document in documents:
    text = document.read_text(encoding="utf-8")
    # Links inside fenced blocks are examples, not links.
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in link.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path_part, _, anchor = target.partition("#")
        target_path = (document.parent / path_part).resolve() if path_part else document
        if root not in target_path.parents and target_path != root:
            failures.append(f"{document.relative_to(root)}: '{target}' leaves the tree")
            continue
        if not target_path.exists():
            failures.append(f"{document.relative_to(root)}: '{target}' names no file")
            continue
        if anchor and target_path.suffix == ".md" and anchor not in anchors(target_path):
            failures.append(f"{document.relative_to(root)}: '{target}' names no heading")

for failure in failures:
    print(failure)
print(f"checked {len(documents)} documents: {len(failures)} dead links")
sys.exit(1 if failures else 0)
