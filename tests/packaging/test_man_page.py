"""The manual page says what --help says: groff reads it without a warning, and rendered it
has the same synopsis, description, options (names, values and text, in order) and arguments
as the program's own --help, and a service section with what tabulo --serve --help says."""

import argparse
import os
import re
import subprocess

# groff's typographic forms of the plain characters --help prints.
PLAIN = str.maketrans({"\u2212": "-", "\u2010": "-", "\u2019": "'", "\u2018": "'", "\u201c": '"', "\u201d": '"'})


def words(text):
    return " ".join(text.split())


def help_sections(text):
    """--help's usage, description, options and arguments."""
    lines = text.split("\n")
    assert lines[0].startswith("Usage: "), lines[0]
    usage = lines[0].split(None, 2)[2]  # what follows the program's path
    options_at = lines.index("Options:")
    description = words("\n".join(lines[1:options_at]))
    entries, arguments, current = [], [], None
    for line in lines[options_at + 1:]:
        if line == "Arguments:":
            current = arguments
            continue
        if current is None:
            current = entries
        if not line.strip():
            continue
        if re.match(r"^  \S", line):
            names, _, text = line.strip().partition("  ")
            current.append([names.strip(), text.strip()])
        else:
            current[-1][1] += " " + line.strip()
    return usage, description, [(n, words(t)) for n, t in entries], [(n, words(t)) for n, t in arguments]


def man_sections(text):
    """The rendered page's sections: {name: [lines]}."""
    sections, name = {}, None
    for line in text.translate(PLAIN).split("\n"):
        if re.match(r"^[A-Z][A-Z ]+$", line):
            name = line
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def tagged_paragraphs(lines):
    """.TP entries as rendered: a tag at the section's indent, its text indented further
    (or after the tag on its line when the tag is short)."""
    entries = []
    for line in lines:
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip())
        if indent <= 7:
            tag, gap, text = line.strip().partition("  ")
            entries.append([tag.strip(), text.strip()])
        else:
            entries[-1][1] += " " + line.strip()
    return [(tag, words(text)) for tag, text in entries]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabulo", required=True)
    parser.add_argument("--man", required=True)
    args = parser.parse_args()

    help_text = subprocess.run([args.tabulo, "--help"], check=True, capture_output=True, text=True,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    usage, description, options, arguments = help_sections(help_text)

    check = subprocess.run(["groff", "-man", "-ww", "-z", "-k", args.man], capture_output=True, text=True)
    assert check.returncode == 0 and not check.stderr, f"groff warns about the page: {check.stderr}"
    # One paragraph a line, no hyphenation at the line ends, plain text.
    rendered = subprocess.run(["groff", "-man", "-k", "-Tutf8", "-rLL=2000n", "-P-c", "-P-b", "-P-o", "-P-u",
                               args.man], check=True, capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
    sections = man_sections(rendered)

    failures = []
    synopsis = words(" ".join(sections.get("SYNOPSIS", [])))
    if synopsis != "tabulo " + usage:
        failures.append(f"SYNOPSIS {synopsis!r}, --help's usage {usage!r}")
    if words(" ".join(sections.get("DESCRIPTION", []))) != description:
        failures.append(f"DESCRIPTION differs from --help's:\n  {words(' '.join(sections.get('DESCRIPTION', [])))}\n  {description}")
    man_options = tagged_paragraphs(sections.get("OPTIONS", []))
    if man_options != options:
        failures.append("OPTIONS differ from --help's:\n" + "\n".join(
            f"  man:  {m}\n  help: {h}" for m, h in zip(man_options + [None] * len(options), options + [None] * len(man_options))
            if m != h))
    man_arguments = tagged_paragraphs(sections.get("ARGUMENTS", []))
    if man_arguments != arguments:
        failures.append(f"ARGUMENTS {man_arguments}, --help's {arguments}")
    # The service's own section says what tabulo --serve --help says.
    serve_help = subprocess.run([args.tabulo, "--serve", "--help"], check=True, capture_output=True, text=True,
                                env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    _, serve_description, serve_options, _ = help_sections(serve_help)
    if words(" ".join(sections.get("SERVICE", []))) != serve_description:
        failures.append(f"SERVICE differs from --serve --help's description:\n  "
                        f"{words(' '.join(sections.get('SERVICE', [])))}\n  {serve_description}")
    man_serve_options = tagged_paragraphs(sections.get("SERVICE OPTIONS", []))
    if man_serve_options != serve_options:
        failures.append("SERVICE OPTIONS differ from --serve --help's:\n" + "\n".join(
            f"  man:  {m}\n  help: {h}" for m, h in zip(man_serve_options + [None] * len(serve_options),
                                                     serve_options + [None] * len(man_serve_options)) if m != h))
    for failure in failures:
        print("FAILED:", failure)
    assert not failures, f"{len(failures)} differences between the manual page and --help"
    print(f"The manual page and --help agree: {len(options)} options, {len(arguments)} arguments.")


if __name__ == "__main__":
    main()
