"""Reads a Dockerfile into its stages and instructions (continuation lines joined, comments
dropped), for the tests that check it and run its final stage's steps without an engine."""

import json
import re
import shlex


def instructions(text):
    """[(INSTRUCTION, arguments)] in order."""
    result, pending = [], ""
    for line in text.splitlines():
        stripped = line.strip()
        if not pending and (not stripped or stripped.startswith("#")):
            continue
        if pending and stripped.startswith("#"):
            continue
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        whole = pending + stripped
        pending = ""
        keyword, _, arguments = whole.partition(" ")
        result.append((keyword.upper(), arguments.strip()))
    return result


def stages(text):
    """[{"from": image, "name": alias or None, "steps": [(INSTRUCTION, arguments)]}]."""
    found = []
    for keyword, arguments in instructions(text):
        if keyword == "FROM":
            match = re.fullmatch(r"(\S+)(?:\s+AS\s+(\S+))?", arguments, re.IGNORECASE)
            found.append({"from": match.group(1), "name": match.group(2), "steps": []})
        elif found:
            found[-1]["steps"].append((keyword, arguments))
    return found


def exec_form(arguments):
    """The JSON array of ENTRYPOINT or CMD; None for the shell form."""
    try:
        value = json.loads(arguments)
    except ValueError:
        return None
    return value if isinstance(value, list) and all(isinstance(v, str) for v in value) else None


def env(steps):
    """The ENV of a stage's steps, in order: {name: value}; one ENV may set several."""
    values = {}
    for keyword, arguments in steps:
        if keyword == "ENV":
            for word in shlex.split(arguments):
                name, equals, value = word.partition("=")
                if not equals or not re.fullmatch(r"\w+", name):
                    raise ValueError(f"ENV {arguments}: only name=value is read here")
                values[name] = value
    return values
