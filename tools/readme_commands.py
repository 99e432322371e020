"""Types the README's first-try commands as a newcomer does: every command block of "## Set up"
after the one that starts `make run`, top to bottom, in one shell, so what a block sets (E=...)
holds for the next. Each command's output is kept apart and held to what its comment says it
prints:
  {...}             a JSON object the command printed, exactly;
  "key": value      a member the command printed (or wrote to the file its output is sent to
                    with `> FILE`), at any depth of its JSON, with that value;
  [N]: V            a line "[N]:" then V, as mbpoll prints a register.
Words around them are for the reader. tools/newcomer_check.sh runs it while `make run` serves the
demo from a fresh state root; the blocks end with the command that stops the service.

  readme_commands.py README.md FOLDER    (FOLDER: where the commands run; its build/ is the tree's)
"""
import json
import re
import subprocess
import sys

MARK = "@@readme-command "
COMMENT = re.compile(r"\s+#\s(.*)$")
OBJECT = re.compile(r"\{.*\}")
MEMBER = re.compile(r'"([^"]+)":\s*("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?|true|false|null)')
REGISTER = re.compile(r"\[(\d+)\]:\s*([^\s,]+)")
REDIRECT = re.compile(r">\s*(\S+)\s*$")


def first_try_blocks(readme):
    """The blocks (lines indented by four after a blank line) of "## Set up" after make run's."""
    section = readme.split("\n## Set up\n", 1)[1].split("\n## ", 1)[0]
    blocks, block, blank = [], [], True
    for line in section.split("\n") + [""]:
        if line.startswith("    ") and (blank or block):
            block.append(line[4:])
            continue
        if block:
            blocks.append(block)
        block, blank = [], line == ""
    starts = [i for i, b in enumerate(blocks) if b == ["make run"]]
    if not starts:
        sys.exit("README.md: no block `make run` under \"## Set up\"")
    return blocks[starts[0] + 1:]


def commands(block):
    """The block's commands: one a line, a here-document with the lines up to its end."""
    result, lines = [], iter(block)
    for line in lines:
        command = [line]
        heredoc = re.search(r"<<-?'?(\w+)'?", line)
        if heredoc:
            for body in lines:
                command.append(body)
                if body.strip() == heredoc.group(1):
                    break
        result.append("\n".join(command))
    return result


def printed_objects(text):
    decoder, objects = json.JSONDecoder(), []
    for start in re.finditer(r"^\{", text, re.M):
        try:
            objects.append(decoder.raw_decode(text, start.start())[0])
        except ValueError:
            pass
    return objects


def members(value):
    if isinstance(value, dict):
        for key, inner in value.items():
            yield key, inner
            yield from members(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from members(inner)


def unmet(command, output, folder):
    """What the command's comment says it prints and it did not, one text each."""
    first_line = command.split("\n", 1)[0]
    comment = COMMENT.search(first_line)
    if not comment:
        return []
    said = comment.group(1)
    redirect = REDIRECT.search(first_line[:comment.start()])
    if redirect:
        with open(f"{folder}/{redirect.group(1)}") as f:
            output = f.read()
    objects = printed_objects(output)
    missing = []
    whole = OBJECT.search(said)
    if whole:
        if json.loads(whole.group(0)) not in objects:
            missing.append(whole.group(0))
        said = said[:whole.start()] + said[whole.end():]
    found = [pair for obj in objects for pair in members(obj)]
    for key, value in MEMBER.findall(said):
        if (key, json.loads(value)) not in found:
            missing.append(f'"{key}": {value}')
    for number, value in REGISTER.findall(said):
        if not re.search(rf"^\[{number}\]:\s+{re.escape(value)}\s*$", output, re.M):
            missing.append(f"[{number}]: {value}")
    return missing


def main():
    readme_path, folder = sys.argv[1:3]
    with open(readme_path) as f:
        typed = [c for block in first_try_blocks(f.read()) for c in commands(block)]
    script = "".join(f"printf '\\n{MARK}%d\\n' {i}\n{c}\n" for i, c in enumerate(typed))
    run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=folder, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, timeout=600)
    outputs = {}
    for part in run.stdout.split("\n" + MARK)[1:]:
        number, _, output = part.partition("\n")
        outputs[int(number)] = output
    failures = []
    for i, command in enumerate(typed):
        if i not in outputs:
            break
        if run.returncode != 0 and i == max(outputs):
            failures.append(f"`{command}` failed (exit status {run.returncode}):\n{outputs[i]}")
            break
        missing = unmet(command, outputs[i], folder)
        if missing:
            failures.append(f"`{command}` did not print {', '.join(missing)}; it printed:\n{outputs[i]}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"readme commands: {len(typed)} commands typed as written, each printed what its comment says")


if __name__ == "__main__":
    main()
