// The verbs of dravel-map. Each registers its subcommand, with its options, on the tool's
// command line; the subcommand's callback runs the verb and leaves its exit status in
// DToolExitStatus().
#pragma once

#include <CLI/CLI.hpp>

// Exit statuses, as compilers and git use them.
constexpr int kExitOk = 0;        // Done; for check: no file has an error
constexpr int kExitFindings = 1;  // check: some file has an error
constexpr int kExitFailure = 2;   // The command line is wrong, or a file cannot be read/written

void addNewCommand(CLI::App& app);       // new WIDTHxHEIGHT OUT.map
void addInfoCommand(CLI::App& app);      // info MAP
void addCheckCommand(CLI::App& app);     // check MAP...
void addRenderCommand(CLI::App& app);    // render MAP OUT.png
void addConvertCommand(CLI::App& app);   // convert IN OUT (.map <-> .tmx)
void addTexturesCommand(CLI::App& app);  // textures MAP
void addPlayCommand(CLI::App& app);      // play MAP

void DSetToolExitStatus(int status);  // Set by a verb's callback
int DToolExitStatus();

// Every number on the command line is plain decimal: digits without a leading 0 (but "0"
// itself), after an optional '-'. CLI11 would read "010" as octal and "0x10" as hex; these
// refuse them before it converts.
std::string DDecimalProblem(const std::string& text);  // "" when text is such a number
extern const CLI::Validator kDecimalNumber;            // For an option that takes one
extern const CLI::Validator kDecimalPair;              // For an AxB value: each side one
