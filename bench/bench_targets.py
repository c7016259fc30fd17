"""The "Targets" table that every bench script ends with, and the script's exit status."""
import sys


def met(value, op, limit):
    """Whether value keeps the target `op limit` (op is "<=" or ">=")."""
    return value <= limit if op == "<=" else value >= limit


def check_targets(targets):
    """Prints one line per target, (label, value, op, limit) with value None where it could not
    be measured, and the count met; exits 1 if any target is missed or was not measured."""
    print("\nTargets")
    width = max(len(label) for label, _, _, _ in targets)
    missed = 0
    for label, value, op, limit in targets:
        if value is None:
            verdict, shown = "NOT MEASURED", "-"
        else:
            verdict, shown = ("ok" if met(value, op, limit) else "MISSED"), "%.2f" % value
        missed += verdict != "ok"
        print("  %-*s %8s  (%s %s)  %s" % (width, label, shown, op, limit, verdict))
    print("\n%d of %d targets met" % (len(targets) - missed, len(targets)))
    sys.exit(1 if missed else 0)
