#include "commands.h"

void addConvertCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("convert", "(not yet)");
    command->callback([] { DSetToolExitStatus(kExitFailure); });
}
