#!/usr/bin/env python3
"""Writes a program's bash and zsh completions from what its --help says, so that they name the options
it has: every "  --name [VALUE]  description" line is an option. What a value can be is read from the
description where it lists them ("sb: ..., dac: ...", "256, 512, 768 or 1024", "FILE.mp4 ...",
"--subsong all"); a FILE is any file (a WAV or JSON file for --wav and --summary), a DIR a folder, a
PORT one of the cards' usual ports. The files the program takes come from the usage lines
("FILE.mod...").

  completions.py NAME PROGRAM BASH_OUT ZSH_OUT
"""
import re
import subprocess
import sys

NAME = r"(?:-[A-Za-z0-9]|--[a-z0-9][a-z0-9-]*)"
# "  --name VALUE  text", "  -n, --name VALUE  text" or "  -n VALUE  text"
OPTION = re.compile(rf"^  ({NAME}(?:, {NAME})*)(?: ([A-Za-z][A-Za-z0-9]*))?(?:\s{{2,}}(.*))?$")
CONTINUED = re.compile(r"^ {5,}(\S.*)$")
# Ports of the cards: the eight the intro offers for the Sound Blaster and the Ultrasound, the printer
# ports for the DAC.
CARD_PORTS = ["0x210", "0x220", "0x230", "0x240", "0x250", "0x260", "0x270", "0x280"]
DAC_PORTS = ["0x378", "0x278", "0x3bc"]
FILE_TYPES = {"--wav": ["*.wav"], "--summary": ["*.json"]}


def file_types(text):
    """The file names a text speaks of, as globs: "NAME.mod" and ".m3u" give "*.mod" and "*.m3u",
    "mod.NAME" gives "mod.*"."""
    types = ["*." + t.lower() for t in re.findall(r"\b[A-Z]+\.([A-Za-z0-9]+)", text)]
    types += ["*." + t for t in re.findall(r"(?<![\w.])\.([a-z][a-z0-9]*)\b", text)]
    types += [t + ".*" for t in re.findall(r"\b([a-z][a-z0-9]*)\.NAME\b", text)]
    return types


def parse(help_text):
    options, usage, intro = [], [], []
    part = usage  # the usage lines up to the first empty line, then what they tell up to the options
    for line in help_text.splitlines():
        if part is usage and line.strip() == "":
            part = intro
        m = OPTION.match(line)
        if m:
            part = None
            options.append({"names": m.group(1).split(", "), "value": m.group(2), "text": m.group(3) or ""})
            continue
        if part is not None:
            part.append(line)
        m = CONTINUED.match(line)
        if m and options and not options[-1].get("done"):
            options[-1]["text"] += " " + m.group(1)
        elif options:
            options[-1]["done"] = True
    # One entry per name, the short and the long one alike.
    options = [dict(o, name=n) for o in options for n in o["names"]]
    for o in options:
        o["kind"], o["choices"] = value_kind(o)
    # The files it takes: those of the usage lines, and the others that the text below them names.
    types = file_types(" ".join(usage))
    if types:
        types += file_types(" ".join(intro))
    return options, sorted(set(types))


def value_kind(o):
    name, value, text = o["name"], o["value"], o["text"]
    if not value:
        return None, []
    if value == "FILE":
        types = FILE_TYPES.get(name) or sorted(set("*." + t.lower() for t in re.findall(r"FILE\.([A-Za-z0-9]+)", text)))
        return "file", types
    if value == "DIR":
        return "dir", []
    if value == "PORT":
        ports = DAC_PORTS if name == "--dac" else CARD_PORTS
        return "words", ports + (["none"] if "none" in text else [])
    # A word that the description gives the option itself ("--subsong all plays every one").
    spelled = re.findall(re.escape(name) + r" ([a-z][a-z0-9]*)\b", text)
    if spelled:
        return "words", sorted(set(spelled))
    named = re.findall(r"(?:^|, )([a-z][a-z0-9]*): ", text)
    if len(named) >= 2:
        return "words", named
    listed = re.search(r"(\w+(?:, \w+)*) or (\w+)", text)
    if listed and all(w.isdigit() for w in listed.group(1).split(", ") + [listed.group(2)]):
        return "words", listed.group(1).split(", ") + [listed.group(2)]
    return "value", []


def quoted(globs):
    return " ".join(f"'{g}'" for g in globs)


def bash_script(name, options, usage_types):
    fn = "_" + name.replace("-", "_")
    cases = []
    for o in options:
        if o["kind"] == "words":
            cases.append(f'    {o["name"]}) COMPREPLY=($(compgen -W "{" ".join(o["choices"])}" -- "$cur")) ;;')
        elif o["kind"] == "file":
            cases.append(f'    {o["name"]}) {fn}_files {quoted(o["choices"])} ;;')
        elif o["kind"] == "dir":
            cases.append(f'    {o["name"]}) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null ;;')
        elif o["kind"] == "value":
            cases.append(f'    {o["name"]}) ;;')
    words = " ".join(o["name"] for o in options)
    rest = f'{fn}_files {quoted(usage_types)}' if usage_types else ":"
    return f"""# bash completion for {name}: written at build time from {name} --help.
{fn}_files() {{  # globs of file names in lower case, or none for every file; folders always
  local f e name IFS=$'\\n'
  compopt -o filenames 2>/dev/null
  for f in $(compgen -f -- "$cur"); do
    if [[ -d $f || $# == 0 ]]; then
      COMPREPLY+=("$f")
      continue
    fi
    name=${{f##*/}}
    for e; do
      if [[ ${{name,,}} == $e ]]; then
        COMPREPLY+=("$f")
        break
      fi
    done
  done
}}
{fn}() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  COMPREPLY=()
  case $prev in
{chr(10).join(cases)}
    *)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "{words}" -- "$cur"))
      else
        {rest}
      fi
      ;;
  esac
}}
complete -F {fn} {name}
"""


def zsh_quote(text):
    return text.replace("'", "'\\''")


def zsh_script(name, options, usage_types):
    def glob(types):
        if not types:
            return "_files"
        pattern = types[0] if len(types) == 1 else "(" + "|".join(types) + ")"
        return f'_files -g "(#i){pattern}(-.)"'

    lines = []
    for o in options:
        about = re.split(r"[:;(]| \(", o["text"])[0].strip().rstrip(",")
        about = about.replace("\\", "\\\\").replace("[", "\\[").replace("]", "\\]")
        spec = f'{o["name"]}[{about}]'
        if o["kind"] == "words":
            spec += f':{o["value"]}:({" ".join(o["choices"])})'
        elif o["kind"] == "file":
            spec += f':{o["value"]}:{glob(o["choices"])}'
        elif o["kind"] == "dir":
            spec += f':{o["value"]}:_files -/'
        elif o["kind"] == "value":
            spec += f':{o["value"]}: '
        lines.append(f"  '{zsh_quote(spec)}'")
    if usage_types:
        lines.append(f"  '*:file:{zsh_quote(glob(usage_types))}'")
    body = " \\\n".join(lines)
    return f"""#compdef {name}
# zsh completion for {name}: written at build time from {name} --help.
_arguments -S \\
{body}
"""


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    name, program, bash_out, zsh_out = sys.argv[1:]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    options, usage_types = parse(help_text)
    if not any(o["name"] == "--help" for o in options):
        sys.exit(f"{program} --help names no options")
    for path, text in ((bash_out, bash_script(name, options, usage_types)),
                       (zsh_out, zsh_script(name, options, usage_types))):
        with open(path, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
