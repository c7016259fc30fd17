#include "commands.h"

void addNewCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("new", "(not yet)");
    command->callback([] { DSetToolExitStatus(kExitFailure); });
}
