"""The relocatable objects delivered beside the program are the ones it was linked from.

For each delivered object: it is byte for byte the object the build compiled from its source
unit and linked into the program (picked from its target's objects by the source's name, so a
unit of several sources is no trouble), and the program defines every global function the
object defines, each strong one with the same size.

Usage: delivered_objects_test.py PROGRAM (--object DELIVERED SOURCE TARGET_OBJECTS)...
where TARGET_OBJECTS is the target's object paths joined with "|".
"""

import argparse
import os
import subprocess
import sys


def functions(path):
    """{name: (type, size)} of the global functions ``path`` defines (nm types T and W)."""
    out = subprocess.run(["nm", "--defined-only", "--extern-only", "--print-size", path],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    found = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in ("T", "W"):
            found[fields[3]] = (fields[2], int(fields[1], 16))
    return found


def check(program, delivered, source, target_objects, program_functions):
    """The problems with one delivered object, as messages."""
    linked = [p for p in target_objects.split("|") if os.path.basename(p) == source + ".o"]
    if len(linked) != 1:
        return ["%s: expected one object compiled from %s among %s, found %s"
                % (delivered, source, target_objects, linked)]
    linked = linked[0]
    if not os.path.isfile(delivered):
        return ["%s is not delivered" % delivered]
    with open(delivered, "rb") as a, open(linked, "rb") as b:
        if a.read() != b.read():
            return ["%s differs from %s, the object linked into %s" % (delivered, linked, program)]

    problems = []
    own = functions(delivered)
    if not any(kind == "T" for kind, _ in own.values()):
        problems.append("%s defines no function of its own" % delivered)
    for name, (kind, size) in sorted(own.items()):
        there = program_functions.get(name)
        if there is None:
            problems.append("%s defines %s, %s does not" % (delivered, name, program))
        elif kind == "T" and there[1] != size:
            problems.append("%s: %s is %d bytes, in %s %d" % (delivered, name, size, program,
                                                              there[1]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--object", nargs=3, action="append", required=True,
                        metavar=("DELIVERED", "SOURCE", "TARGET_OBJECTS"))
    args = parser.parse_args()
    program_functions = functions(args.program)
    problems = []
    for delivered, source, target_objects in args.object:
        found = check(args.program, delivered, source, target_objects, program_functions)
        print("%s: %s" % (delivered, "; ".join(found) if found else "the linked object"))
        problems += found
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
