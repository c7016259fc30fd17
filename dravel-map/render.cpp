#include "commands.h"

void addRenderCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand("render", "(not yet)");
    command->callback([] { DSetToolExitStatus(kExitFailure); });
}
