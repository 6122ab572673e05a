// pcmhost: the reference host. It loads the PCM Audio codec module as a media host
// does and drives it from the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>

#include "core/HostLanguage.h"
#include "core/PluginSession.h"
#include "core/ProcessSetup.h"
#include "encode/EncodeCommand.h"
#include "info/InfoCommand.h"
#include "repair/RepairCommand.h"
#include "validate/ValidateCommand.h"

int main(int argc, char** argv) {
    using namespace PcmHost;
    PrepareProcess();

    CLI::App app("Reference host for the PCM Audio codec plug-in", "pcmhost");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pcmhost ") + PCMAUDIO_VERSION);
    // Options of the program as a whole are taken before and after the command's name.
    app.fallthrough();
    std::string language;
    app.add_option("--language", language,
                   "Language of the codec's texts, e.g. de or fr_FR (default: the locale's, "
                   "from LC_ALL, LC_MESSAGES or LANG)")
        ->type_name("CODE");
    // One line per usage error, exit status 2.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return std::string("pcmhost: ") + error.what() + " (see --help)\n";
    });

    InfoOptions info;
    EncodeOptions encode;
    RepairOptions repair;
    ValidateOptions validate;
    CLI::App* infoCommand = AddInfoCommand(app, info);
    CLI::App* encodeCommand = AddEncodeCommand(app, encode);
    CLI::App* repairCommand = AddRepairCommand(app, repair);
    CLI::App* validateCommand = AddValidateCommand(app, validate);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    SetHostLanguage(language);
    try {
        if (infoCommand->parsed()) return RunInfo(info);
        if (encodeCommand->parsed()) return RunEncode(encode);
        if (repairCommand->parsed()) return RunRepair(repair);
        if (validateCommand->parsed()) return RunValidate(validate);
    } catch (const std::bad_alloc&) {
        PrintError("out of memory");
        return kExitFailure;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailure;
    }
    return kExitUsage;
}
