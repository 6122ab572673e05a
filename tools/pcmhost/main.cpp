// pcmhost: the reference host. It loads the PCM Audio codec module as a media host
// does and drives it from the command line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/HostLanguage.h"
#include "core/PluginSession.h"
#include "core/ProcessSetup.h"
#include "core/ShownName.h"
#include "core/Translation.h"
#include "encode/EncodeCommand.h"
#include "info/InfoCommand.h"
#include "repair/RepairCommand.h"
#include "validate/ValidateCommand.h"

namespace {

// Edits (insertions, deletions, substitutions) that turn one word into the other.
std::size_t EditDistance(std::string_view from, std::string_view to) {
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

// CLI11's own messages of a command line it refuses, in the user's language: each
// English form, with its places, as CLI11 words it. Others stay as CLI11 says them.
// The message echoes the arguments it refuses, which may hold any control character.
std::string ParserMessage(const std::string& refusal) {
    const std::string english = PcmHost::EscapeControls(refusal);
    struct Form {
        const char* pattern;
        const char* text;
    };
    static const Form kForms[] = {
        {"The following argument was not expected: (.*)",
         PcmHost::TrMark("The following argument was not expected: {1}")},
        {"The following arguments were not expected: (.*)",
         PcmHost::TrMark("The following arguments were not expected: {1}")},
        {"A subcommand is required", PcmHost::TrMark("A subcommand is required")},
        {"(\\S+) is required", PcmHost::TrMark("{1} is required")},
        {"(\\S+) excludes (\\S+)", PcmHost::TrMark("{1} excludes {2}")},
        {"(\\S+) requires (\\S+)", PcmHost::TrMark("{1} requires {2}")},
        {"(\\S+): (\\d+) required (\\S+) missing",
         PcmHost::TrMark("{1}: {2} required {3} missing")},
        {"(\\S+): (\\S+) not in (\\{.*\\})", PcmHost::TrMark("{1}: {2} not in {3}")},
        {"(\\S+): Value (\\S+) not in range (\\S+) to (\\S+)",
         PcmHost::TrMark("{1}: Value {2} not in range {3} to {4}")},
        {"Could not convert: (.*) = (.*)", PcmHost::TrMark("Could not convert: {1} = {2}")},
    };
    for (const Form& form : kForms) {
        std::smatch match;
        if (!std::regex_match(english, match, std::regex(form.pattern))) continue;
        const auto part = [&match](std::size_t index) {
            return index < match.size() ? match[index].str() : std::string();
        };
        return PcmHost::TrFormat(form.text, {part(1), part(2), part(3), part(4)});
    }
    return english;
}

// The value of --language, looked for before the command line is parsed, so that even
// a usage error is told in the language asked for.
std::string LanguageArgument(int argc, char** argv) {
    std::string language;
    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];
        if (word == "--language" && index + 1 < argc) language = argv[++index];
        if (word.rfind("--language=", 0) == 0)
            language = word.substr(std::string_view("--language=").size());
    }
    return language;
}

// The word in the place of the command: the first argument that is neither an option
// of the program as a whole nor the value of one. "" when there is none.
std::string CommandWord(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];
        if (word == "--language") {
            ++index;  // its value
            continue;
        }
        if (word.empty() || word.front() == '-') continue;
        return std::string(word);
    }
    return "";
}

// A command word that names no command gets its own message with the nearest name, so
// that a typing slip does not read as "a command is required".
bool RefuseUnknownCommand(const CLI::App& app, const std::string& word) {
    if (word.empty()) return false;
    std::string nearest;
    std::size_t nearestDistance = 0;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == word) return false;
        const std::size_t distance = EditDistance(word, command->get_name());
        if (nearest.empty() || distance < nearestDistance) {
            nearest = command->get_name();
            nearestDistance = distance;
        }
    }
    // A suggestion only when the word is near enough to be a slip of that name.
    const std::string message =
        !nearest.empty() && nearestDistance <= std::max<std::size_t>(2, word.size() / 3)
            ? PcmHost::TrFormat("unknown command '{1}'; did you mean '{2}'?", {word, nearest})
            : PcmHost::TrFormat("unknown command '{1}'", {word});
    std::fprintf(stderr, "pcmhost: %s %s\n", PcmHost::EscapeControls(message).c_str(),
                 PcmHost::Tr("(see --help)"));
    return true;
}

int RunCommandLine(int argc, char** argv) {
    using namespace PcmHost;
    CLI::App app("Reference host for the PCM Audio codec plug-in", "pcmhost");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pcmhost ") + PCMAUDIO_VERSION);
    // Options of the program as a whole are taken before and after the command's name.
    app.fallthrough();
    std::string language;
    app.add_option("--language", language,
                   "Language of the codec's texts and pcmhost's own, e.g. de or fr_FR "
                   "(default: the locale's, from LC_ALL, LC_MESSAGES or LANG, after the list "
                   "of LANGUAGE)")
        ->type_name("CODE");
    // One line per usage error, exit status 2.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "pcmhost: " + ParserMessage(error.what()) + " " + PcmHost::Tr("(see --help)") + "\n";
    });

    InfoOptions info;
    EncodeOptions encode;
    RepairOptions repair;
    ValidateOptions validate;
    CLI::App* infoCommand = AddInfoCommand(app, info);
    CLI::App* encodeCommand = AddEncodeCommand(app, encode);
    CLI::App* repairCommand = AddRepairCommand(app, repair);
    CLI::App* validateCommand = AddValidateCommand(app, validate);
    std::string helpTopic;
    CLI::App* helpCommand =
        app.add_subcommand("help", "Show the help of pcmhost or of one command");
    helpCommand->add_option("COMMAND", helpTopic, "The command whose help to show");

    SetHostLanguage(LanguageArgument(argc, argv));
    if (RefuseUnknownCommand(app, CommandWord(argc, argv))) return kExitUsage;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    if (helpCommand->parsed()) {
        if (helpTopic.empty()) {
            // app.help() would show the help of the command that was parsed, "help" itself.
            std::fputs(
                app.get_formatter()->make_help(&app, "pcmhost", CLI::AppFormatMode::Normal).c_str(),
                stdout);
            return kExitSuccess;
        }
        if (RefuseUnknownCommand(app, helpTopic)) return kExitUsage;
        std::fputs(app.get_subcommand(helpTopic)->help("pcmhost").c_str(), stdout);
        return kExitSuccess;
    }

    try {
        if (infoCommand->parsed()) return RunInfo(info);
        if (encodeCommand->parsed()) return RunEncode(encode);
        if (repairCommand->parsed()) return RunRepair(repair);
        if (validateCommand->parsed()) return RunValidate(validate);
    } catch (const std::bad_alloc&) {
        PrintError(Tr("out of memory"));
        return kExitFailure;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailure;
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    PcmHost::PrepareProcess();
    return PcmHost::FinishStandardOutput(RunCommandLine(argc, argv));
}
