/*
 * Holds one exit status for the whole process, success until a setter call replaces it.
 */
#include "commands.h"

namespace {
int exitStatus = kExitOk;
}  // namespace

void DSetToolExitStatus(int status) {
    exitStatus = status;
}

int DToolExitStatus() {
    return exitStatus;
}
