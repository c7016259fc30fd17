#include "commands.h"

void addCheckCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("check", "(not yet)");
    command->callback([] { DSetToolExitStatus(kExitFailure); });
}
