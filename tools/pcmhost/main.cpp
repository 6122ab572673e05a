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

// CLI11's own words in every help text, and the help flag's, in the user's language.
// Set on the program before its commands are added: a command takes over the program's
// formatter, its help flag's text, the default group of its options and its own group.
void TranslateHelpWords(CLI::App& app) {
    using PcmHost::Tr;
    using PcmHost::TrMark;
    static const char* const kLabels[] = {
        // TRANSLATORS: CLI11's words in a help text: "Usage: pcmhost encode [OPTIONS]
        // [INPUT...]", "FILE TEXT REQUIRED", "-q,--quiet Excludes: --verbose", the heading
        // "Positionals:". Where a colon follows, a translation may end with the space
        // that the language puts before one.
        TrMark("Usage"),       TrMark("OPTIONS"),  TrMark("SUBCOMMAND"),
        TrMark("SUBCOMMANDS"), TrMark("REQUIRED"), TrMark("Excludes"),
        TrMark("Needs"),       TrMark("Env"),      TrMark("Positionals")};
    for (const char* label : kLabels) app.get_formatter()->label(label, Tr(label));
    // TRANSLATORS: the heading of the options in a help text, "Options:"; a colon follows.
    app.option_defaults()->group(Tr("Options"));
    // TRANSLATORS: the heading of the commands in pcmhost --help, "Subcommands:"; a colon
    // follows.
    app.group(Tr("Subcommands"));
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
}

// pcmhost's command line: the program's options, every command with its own, and the
// help texts of all, in the language chosen when it is made.
struct CommandLine {
    PcmHost::InfoOptions info;
    PcmHost::EncodeOptions encode;
    PcmHost::RepairOptions repair;
    PcmHost::ValidateOptions validate;
    std::string language;
    std::string helpTopic;
    CLI::App app{PcmHost::Tr("Reference host for the PCM Audio codec plug-in"), "pcmhost"};
    CLI::App* infoCommand = nullptr;
    CLI::App* encodeCommand = nullptr;
    CLI::App* repairCommand = nullptr;
    CLI::App* validateCommand = nullptr;
    CLI::App* helpCommand = nullptr;

    CommandLine() {
        using namespace PcmHost;
        TranslateHelpWords(app);
        app.require_subcommand(1);
        app.set_version_flag("--version", std::string("pcmhost ") + PCMAUDIO_VERSION,
                             Tr("Display program version information and exit"));
        // Options of the program as a whole are taken before and after the command's name.
        app.fallthrough();
        app.add_option("--language", language,
                       Tr("Language of the codec's texts and pcmhost's own, e.g. de or fr_FR "
                          "(default: the locale's, from LC_ALL, LC_MESSAGES or LANG, after the "
                          "list of LANGUAGE)"))
            ->type_name("CODE");
        // One line per usage error, exit status 2.
        app.failure_message([](const CLI::App*, const CLI::Error& error) {
            return "pcmhost: " + ParserMessage(error.what()) + " " + Tr("(see --help)") + "\n";
        });
        infoCommand = AddInfoCommand(app, info);
        encodeCommand = AddEncodeCommand(app, encode);
        repairCommand = AddRepairCommand(app, repair);
        validateCommand = AddValidateCommand(app, validate);
        helpCommand = app.add_subcommand("help", Tr("Show the help of pcmhost or of one command"));
        helpCommand->add_option("COMMAND", helpTopic, Tr("The command whose help to show"));
        // A command makes its help flag before it takes over the program's option
        // group, so the flag is put in the group here.
        for (CLI::App* command : app.get_subcommands({})) {
            command->get_help_ptr()->group(app.get_help_ptr()->get_group());
        }
    }
};

// What the command line asks for before it is parsed for real: the help texts depend on
// the language, and the language on the command line. CLI11 itself reads it, from a
// command line with every option (its texts English, as they are not shown): a scan of
// the words by hand would have to know which options take a value, since CLI11 gives
// an option its value whatever it looks like ("-o --language" names a file
// "--language"), and where "--" ends the options. Its refusals are left to the real
// parse, which meets them again, then in the language found: CLI11 refuses a command
// line only once it has read every word of it.
struct CommandLineProbe {
    std::string language;     // the value of the last --language; "" for none
    std::string unknownWord;  // the word in the place of a command when no command was found
};

CommandLineProbe ProbeCommandLine(int argc, char** argv) {
    const PcmHost::EnglishTexts english;
    CommandLine probe;
    try {
        probe.app.parse(argc, argv);
    } catch (const CLI::Error&) {
        // Said by the real parse.
    }
    CommandLineProbe found;
    const std::vector<std::string>& given = probe.app.get_option("--language")->results();
    if (!given.empty()) found.language = given.back();
    if (probe.app.get_subcommands().empty()) {
        for (const std::string& word : probe.app.remaining()) {
            if (!word.empty() && word.front() != '-') {
                found.unknownWord = word;
                break;
            }
        }
    }
    return found;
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
    const CommandLineProbe probe = ProbeCommandLine(argc, argv);
    SetHostLanguage(probe.language);
    CommandLine commandLine;
    CLI::App& app = commandLine.app;
    if (RefuseUnknownCommand(app, probe.unknownWord)) return kExitUsage;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    const std::string& helpTopic = commandLine.helpTopic;
    if (commandLine.helpCommand->parsed()) {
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
        if (commandLine.infoCommand->parsed()) return RunInfo(commandLine.info);
        if (commandLine.encodeCommand->parsed()) return RunEncode(commandLine.encode);
        if (commandLine.repairCommand->parsed()) return RunRepair(commandLine.repair);
        if (commandLine.validateCommand->parsed()) return RunValidate(commandLine.validate);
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
