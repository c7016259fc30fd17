#include "commands.h"

void addInfoCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("info", "(not yet)");
    command->callback([] { DSetToolExitStatus(kExitFailure); });
}
