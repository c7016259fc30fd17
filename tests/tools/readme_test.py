"""The README names only what is there.

* Every command of its shell blocks (and every "$ " line of its other blocks) can be run as
  written: its program is on PATH, or is a file of the repository or of the build (the
  README's build/ is the build tree under test) that may be executed; a dravel-map command
  names one of the tool's verbs and only options that the verb's --help lists.  The same holds
  for the dravel-map commands it quotes in its text.
* Every path it names, in code spans, links and commands, exists in the repository (a
  pattern: at least one file matches it) or in the build, and every link's #anchor is a heading
  of the file it points to; but for the files that the README's own commands make.
(tests/dravel-map/tool_test.py runs the examples whose output the README shows.)

Environment: DRAVEL_SOURCE_DIR, DRAVEL_BUILD_DIR (else build/ of the source tree).
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xharness.fixtures import SOURCE_DIR  # noqa: E402
from xharness.runner import main  # noqa: E402

BUILD_DIR = os.environ.get("DRAVEL_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
README = os.path.join(SOURCE_DIR, "README.md")
# The folders of the repository a path may start with, and the build's.
TOP = {"src", "tests", "bench", "docs", "scripts", "tiled", "dravel-map", "fuzz", "maps",
       "assets", ".ci", "build"}
# Made by the user in the editor, by the README's steps ("Make a level"), not by a command.
MADE_IN_THE_EDITOR = {"maps/level.map"}


def read_readme():
    with open(README, encoding="utf-8") as f:
        return f.read()


def code_blocks(text):
    """(language, body) of each fenced block."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S)


def block_commands(text):
    """The command lines of the README's blocks: every line of a shell block, every "$ " line
    of the others; comments dropped."""
    lines = []
    for language, body in code_blocks(text):
        for line in body.splitlines():
            if language == "sh":
                lines.append(line)
            elif line.startswith("$ "):
                lines.append(line[2:])
    commands = []
    for line in lines:
        words = shlex.split(line, comments=True)
        command = []
        for word in words + [";"]:
            if word in ("&&", "||", ";", "|"):
                if command:
                    commands.append(command)
                command = []
            else:
                command.append(word)
    return commands


def text_without_blocks(text):
    return re.sub(r"^```.*?^```$", "", text, flags=re.M | re.S)


def quoted_tool_commands(text):
    """The dravel-map commands quoted in the README's text: code spans that start with the
    tool and one of its verbs (a lower-case word; "dravel-map VERB: ..." is a message)."""
    commands = []
    for span in re.findall(r"`([^`\n]+)`", text_without_blocks(text)):
        words = span.split()
        if (len(words) >= 2 and os.path.basename(words[0]) == "dravel-map" and
                re.fullmatch(r"[a-z]+", words[1])):
            commands.append(words)
    return commands


def looks_like_path(word):
    word = word.rstrip(".,;:)")
    if "/" not in word or word.startswith(("/", "~", "$", "http")):
        return None
    if not re.fullmatch(r"[\w.*-]+(/[\w.*-]+)*/?(#[\w-]+)?", word):
        return None
    return word if word.split("/")[0] in TOP else None


def named_paths(text):
    """Every path the README names: in code spans (each word), links, and block commands."""
    words = []
    for span in re.findall(r"`([^`\n]+)`", text_without_blocks(text)):
        words += span.split()
    words += re.findall(r"\]\(([^)\s]+)\)", text)
    for command in block_commands(text):
        words += command
    return sorted({path for path in map(looks_like_path, words) if path})


def made_by_commands(text):
    """The paths the README's commands may write: every argument of a block command or of a
    dravel-map command in the text."""
    made = set(MADE_IN_THE_EDITOR)
    for command in block_commands(text) + quoted_tool_commands(text):
        made.update(word for word in command[1:] if looks_like_path(word))
    return made


def on_disk(path):
    """Where a README path is: build/... in the build tree, the rest in the repository."""
    if path == "build" or path.startswith("build/"):
        return os.path.join(BUILD_DIR, path[len("build/"):]) if "/" in path else BUILD_DIR
    return os.path.join(SOURCE_DIR, path)


def anchors(markdown_path):
    """The #anchors of a Markdown file's headings, as GitHub makes them."""
    with open(markdown_path, encoding="utf-8") as f:
        headings = re.findall(r"^#+ (.*)$", f.read(), re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        self.text = read_readme()

    def test_block_commands_can_be_run_as_written(self):
        commands = block_commands(self.text)
        programs = [c[0] for c in commands]
        for expected in ("scripts/run-tests.sh", "build/dravel-map", "tiled", "cmake"):
            self.assertIn(expected, programs)  # The blocks were read
        for command in commands:
            with self.subTest(command=" ".join(command)):
                self.check_program(command[0])
                if os.path.basename(command[0]) == "dravel-map":
                    self.check_tool_command(command)

    def test_quoted_tool_commands_name_its_verbs_and_options(self):
        commands = quoted_tool_commands(self.text)
        self.assertIn(["dravel-map", "convert", "IN", "OUT"], commands)
        for command in commands:
            with self.subTest(command=" ".join(command)):
                self.check_tool_command(command)

    def test_named_paths_exist(self):
        paths = named_paths(self.text)
        for expected in ("src/file.cpp", "docs/figures.md", "build/dravel-map", "tests/support/"):
            self.assertIn(expected, paths)  # The spans, links and commands were read
        made = made_by_commands(self.text)
        for named in paths:
            path, _, anchor = named.partition("#")
            with self.subTest(path=named):
                where = on_disk(path)
                if path in made and not os.path.exists(where):
                    continue
                if "*" in path:
                    self.assertTrue(glob.glob(where), "no file matches %s" % path)
                    continue
                self.assertTrue(os.path.exists(where), "%s is not there (%s)" % (path, where))
                if path.endswith("/"):
                    self.assertTrue(os.path.isdir(where), "%s is not a folder" % path)
                if anchor:
                    self.assertIn(anchor, anchors(where), "%s has no heading #%s" % (path, anchor))

    def check_program(self, program):
        if "/" in program:
            where = on_disk(program)
            self.assertTrue(os.path.isfile(where) and os.access(where, os.X_OK),
                            "%s is not a program there (%s)" % (program, where))
        elif not shutil.which(program):
            self.skipTest("%s is not installed" % program)

    def check_tool_command(self, command):
        tool = on_disk("build/dravel-map")
        verb = command[1]
        res = subprocess.run([tool, verb, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("Usage: dravel-map %s " % verb, res.stdout, "dravel-map has no verb " + verb)
        for word in command[2:]:
            option = word.split("=")[0]
            if option.startswith("--"):
                listed = re.search(r"(^|[\s,])%s\b" % re.escape(option), res.stdout)
                self.assertTrue(listed, "dravel-map %s --help has no %s" % (verb, option))


if __name__ == "__main__":
    main(verbosity=2)
