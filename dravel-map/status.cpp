/*
 * Holds the exit status the tool is to end with and supplies the checks for numbers on the command
 * line. A command's callback stores its status with DSetToolExitStatus, and DToolExitStatus gives
 * back the last one stored, kExitOk until then.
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

std::string DDecimalProblem(const std::string& text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    bool plain = text.size() > digits;
    for (std::size_t i = digits; plain && i < text.size(); ++i)
        plain = text[i] >= '0' && text[i] <= '9';
    // A lone "0" passes, and so does "-0"; "007" and "-05" do not. An empty text or a bare "-" has
    // already left plain false.
    if (plain && !(text[digits] == '0' && text.size() > digits + 1))
        return "";
    return "'" + text + "' is not a decimal number (digits, with no leading 0)";
}

const CLI::Validator kDecimalNumber(DDecimalProblem, "DECIMAL");

const CLI::Validator kDecimalPair(
    [](const std::string& text) {
        const std::size_t x = text.find('x');
        if (x == std::string::npos)
            return std::string();  // The pair's own check says what is wrong
        for (const std::string& side : {text.substr(0, x), text.substr(x + 1)}) {
            const bool leadingZero = side.size() > 1 && side[0] == '0';
            if (leadingZero)
                return "'" + text + "' has a number with a leading 0: numbers are decimal";
        }
        return std::string();
    },
    "");
