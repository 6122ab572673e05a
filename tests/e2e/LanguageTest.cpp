// pcmhost in other languages: --language and the locale pick the catalogue that the
// host's string service answers the codec's texts from, and the language of pcmhost's
// own lines, which always agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support.h"

namespace E2E {
namespace {

// pcmhost with the locale variables unset but for the given assignments.
RunResult RunWithEnvironment(const std::vector<std::string>& assignments,
                             const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> command{"-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG", "-u",
                                     "LANGUAGE"};
    command.insert(command.end(), assignments.begin(), assignments.end());
    command.push_back(PcmHostPath());
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram("env", command, {}, cwd);
}

// pcmhost with the two locale variables set as given (unset when empty).
RunResult RunWithLocale(const std::string& lcAll, const std::string& lang,
                        const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> assignments;
    if (!lcAll.empty()) assignments.push_back("LC_ALL=" + lcAll);
    if (!lang.empty()) assignments.push_back("LANG=" + lang);
    return RunWithEnvironment(assignments, args, cwd);
}

bool Holds(const RunResult& run, const std::string& text) {
    return run.out.find(text) != std::string::npos || run.err.find(text) != std::string::npos;
}

struct LanguageCase {
    std::string name;
    std::string lcAll;
    std::string lang;
    std::vector<std::string> options;  // before the command's own
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

const std::vector<std::string> kGermanLog = {
    "Audioformat: PCM", "Audio-Codec: PCM Audio", "Audioeigenschaften:", "  Bittiefe: 16 Bit",
    "  Abtastrate: 48000 Hz", "  Kanal: Stereo", "  Bitrate: 1536 kbit/s",
    "Audio-Encoder erfolgreich initialisiert.", "Audiokodierung beginnt um: "};
const std::vector<std::string> kFrenchLog = {"Format audio : PCM", "Propriétés audio :",
                                             "  Canal : Stéréo",
                                             "Encodeur audio initialisé avec succès."};
const std::vector<std::string> kEnglishLog = {"Audio Properties:", "  Sample Size: 16 bits",
                                              "Audio encoder successfully initialized."};

class LanguageTest : public ScratchDirTest {};

class EncodeLogLanguageTest : public ScratchDirTest,
                              public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(EncodeLogLanguageTest, LogLinesComeInTheChosenLanguage) {
    const LanguageCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"encode", "-v", "-o", Path("out.wav")});
    const RunResult run = RunWithLocale(c.lcAll, c.lang, args, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& text : c.expected) EXPECT_TRUE(Holds(run, text)) << text << "\n" << run.err << run.out;
    for (const std::string& text : c.absent) EXPECT_FALSE(Holds(run, text)) << text;
    EXPECT_FALSE(Holds(run, "warning")) << run.err;
    const SoundFileView written = ReadWithSndfile(Path("out.wav"));
    EXPECT_TRUE(written.opened) << "the language changes texts, not the file: " << written.error;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, EncodeLogLanguageTest,
    ::testing::Values(
        LanguageCase{"option_de", "", "", {"--language", "de"}, kGermanLog, kEnglishLog},
        LanguageCase{"lang_de_DE", "", "de_DE.UTF-8", {}, kGermanLog, kEnglishLog},
        LanguageCase{"lc_all_fr_over_lang_de", "fr_FR.UTF-8", "de_DE.UTF-8", {}, kFrenchLog,
                     kGermanLog},
        LanguageCase{"lc_all_c_over_lang_de", "C", "de_DE.UTF-8", {}, kEnglishLog, kGermanLog},
        LanguageCase{"option_over_locale", "", "fr_FR.UTF-8", {"--language", "de"}, kGermanLog,
                     kFrenchLog},
        LanguageCase{"english_has_no_catalogue", "", "", {"--language", "en_GB"}, kEnglishLog,
                     kGermanLog}),
    ByName());

TEST_F(LanguageTest, LanguageOptionAfterTheCommandNameCounts) {
    const RunResult run =
        RunWithLocale("", "", {"encode", "-v", "--language", "fr", "-o", Path("out.wav")}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& text : kFrenchLog) EXPECT_TRUE(Holds(run, text)) << text;
}

TEST_F(LanguageTest, RefusalComesInTheChosenLanguage) {
    WriteFile(Path("take1.raw"), PseudoRandomBytes(44100 * 4, 7));
    struct Case {
        std::string language;
        std::string message;
        std::string prefix;
        std::vector<std::string> hint;  // pcmhost's own line on what the format allows
    };
    for (const Case& c :
         {Case{"de", "Ungültige Audio-Abtastrate (44100) für das Format MPEG2-DVD.", "Fehler: ",
               {"pcmhost: MPEG2-DVD erlaubt Kanäle ", "; Abtastrate 48 kHz; --fit wandelt die "
                                                      "Eingabe dahin um\n"}},
          Case{"fr", "Fréquence d’échantillonnage audio (44100) non valide pour le format MPEG2-DVD.",
               "Erreur : ",
               {"pcmhost: MPEG2-DVD autorise canaux ", " ; --fit y convertit l’entrée\n"}}}) {
        const RunResult run = RunWithLocale(
            "", "", {"--language", c.language, "encode", "--raw", "--rate", "44100", "--format",
                     "dvd", Path("take1.raw"), "-o", Path("take1.wav"), "--log", Path("log.txt")},
            dir);
        EXPECT_EQ(run.exitStatus, 1) << c.language;
        // Once on the terminal, with the failing call's code; the log has the codec's line.
        EXPECT_TRUE(Holds(run, "(0x40030001): " + c.message)) << c.language << "\n" << run.err;
        EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << run.err;
        EXPECT_NE(ReadFile(Path("log.txt")).find(c.prefix + c.message), std::string::npos) << c.language;
        EXPECT_FALSE(Holds(run, "Invalid Audio sample rate")) << run.err;
        for (const std::string& part : c.hint) EXPECT_TRUE(Holds(run, part)) << part << "\n" << run.err;
        EXPECT_FALSE(Holds(run, " allows ")) << run.err;
        EXPECT_FALSE(Exists(Path("take1.wav")));
    }
}

// pcmhost's own summary follows the same choice as the codec's texts, LANGUAGE included
// as gettext reads it: its list comes first, unless the locale is C.
TEST_F(LanguageTest, SummaryLineComesInTheLanguageOfTheCodecsTexts) {
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        std::string summary;
        std::string codecText;  // a line of the same run's log
    };
    const std::string german = "out.wav geschrieben: 0:00:02,000, 2 Kan., 48000 Hz, 16-Bit-PCM, 384044 Bytes";
    const std::string french = "out.wav écrit : 0:00:02,000, 2 canaux, 48000 Hz, PCM 16 bits, 384044 octets";
    const std::string english = "Wrote " + Path("out.wav") + ": 0:00:02.000, 2 ch, 48000 Hz, 16-bit PCM, 384044 bytes";
    for (const Case& c : {
             Case{{}, {"--language", "de"}, german, "Audioeigenschaften:"},
             Case{{"LANG=fr_FR.UTF-8"}, {}, french, "Propriétés audio :"},
             Case{{"LANG=en_US.UTF-8", "LANGUAGE=fr:de"}, {}, french, "Propriétés audio :"},
             Case{{"LANG=en_US.UTF-8", "LANGUAGE=xx:de"}, {}, german, "Audioeigenschaften:"},
             Case{{"LANGUAGE=de"}, {}, english, "Audio Properties:"},
             Case{{"LANG=de_DE.UTF-8"}, {"--language", "fr"}, french, "Propriétés audio :"},
         }) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"encode", "-v", "-f", "-o", Path("out.wav")});
        const RunResult run = RunWithEnvironment(c.environment, args, dir);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(Holds(run, c.summary)) << c.summary << "\n" << run.out;
        EXPECT_TRUE(Holds(run, c.codecText)) << c.codecText << "\n" << run.err;
    }
}

TEST_F(LanguageTest, SettingsAreNamedInTheChosenLanguage) {
    const RunResult run = RunWithLocale("", "", {"--language", "de", "info", "--format", "dvd"}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* text : {"Grundlegende Audioeinstellungen (group 35)", "Ausgabekanäle (property 12)",
                             "Bittiefe (property 13)", "Frequenz (property 14)", "[x] 16 Bit (16)"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

// validate's lines for a person follow the choice too: the words of each check's line,
// the summary, a skip reason, what --list says a check checks and a refusal. The checks' names,
// what a check found in the module, and the JSON and JUnit reports stay as they are.
TEST_F(LanguageTest, ValidateLinesComeInTheChosenLanguage) {
    const std::string module = std::string(PCMAUDIO_LIB_DIR) + "/e2e_wrong_fourcc.so";
    const std::string found = "codec.fourcc: GetFourCC is 0x50434D42, not 0x50434D41 (PCMA)";
    struct Case {
        std::string language;
        std::vector<std::string> lines;
        std::string summary;
        std::string listed;  // --list of codec.fourcc
        std::string noPick;  // the refusal of an --only that picks nothing
    };
    for (const Case& c : {
             Case{"de",
                  {"# Prüfe " + module + " mit Strenge 5, Startwert 1", "FEHLER " + found,
                   "AUSGELASSEN record.new-is-empty: die Funktionen des Datensatzes werden nicht "
                   "alle exportiert (siehe record.exports)"},
                  "0 bestanden, 2 fehlgeschlagen, 3 ausgelassen",
                  "codec.fourcc   1  GetFourCC liefert den Vier-Zeichen-Code des Codecs\n",
                  "pcmhost: --only wählt keine Prüfung aus; --list zeigt ihre Namen\n"},
             Case{"fr",
                  {"# Vérification de " + module + " avec la rigueur 5, graine 1",
                   "ÉCHEC " + found,
                   "IGNORÉ record.new-is-empty: les fonctions de l’enregistrement ne sont pas "
                   "toutes exportées (voir record.exports)"},
                  "réussis : 0, échoués : 2, ignorés : 3",
                  "codec.fourcc   1  GetFourCC renvoie le code à quatre caractères du codec\n",
                  "pcmhost: --only ne retient aucune vérification ; --list affiche leurs noms\n"},
         }) {
        const std::vector<std::string> picked = {"--language", c.language, "validate", "--plugin",
                                                 module, "--only", "codec.fourcc", "--only", "record.*"};
        const RunResult run = RunWithLocale("", "", picked, dir);
        EXPECT_EQ(run.exitStatus, 1) << c.language << "\n" << run.out << run.err;
        const std::vector<std::string> lines = run.OutLines();
        ASSERT_FALSE(lines.empty()) << c.language << "\n" << run.err;
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
        }
        EXPECT_EQ(lines.back(), c.summary) << run.out;

        const RunResult list = RunWithLocale(
            "", "", {"--language", c.language, "validate", "--list", "--only", "codec.fourcc"}, dir);
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        EXPECT_EQ(list.out, c.listed);
        const RunResult refused =
            RunWithLocale("", "", {"--language", c.language, "validate", "--only", "codec.none"}, dir);
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_EQ(refused.err, c.noPick);

        std::vector<std::string> json = picked;
        json.insert(json.end(), {"--json", "--junit", Path("junit.xml")});
        const RunResult report = RunWithLocale("", "", json, dir);
        EXPECT_NE(ReadFile(Path("junit.xml")).find("the record&apos;s functions are not all exported"),
                  std::string::npos);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(report.out)) << report.out;
        std::vector<std::string> reasons;
        for (const auto& check : parsed["checks"]) {
            if (check["skipped"].get<bool>()) reasons.push_back(check["reason"].get<std::string>());
        }
        EXPECT_EQ(reasons, std::vector<std::string>(
                               3, "the record's functions are not all exported (see record.exports)"))
            << report.out;
    }
}

// The checks compare the module's own English texts: a catalogue of the user's language
// must not turn the module's translated setting names and log lines into failures.
TEST_F(LanguageTest, ValidatePassesTheOwnModuleInEveryLanguage) {
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        std::string summary;
    };
    for (const Case& c : {Case{{}, {"--language", "de"}, "8 bestanden, 0 fehlgeschlagen"},
                          Case{{"LANG=fr_FR.UTF-8"}, {}, "réussis : 8, échoués : 0"}}) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"validate", "--only", "settings.*", "--only", "sessions.log-lines",
                                 "--only", "path.start-without-path"});
        const RunResult run = RunWithEnvironment(c.environment, args, dir);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        const std::vector<std::string> lines = run.OutLines();
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines.back(), c.summary) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST_F(LanguageTest, UnknownOrUnsafeLanguagesWarnAndStayInEnglish) {
    struct Case {
        std::string language;
        std::string warning;
    };
    for (const Case& c : {Case{"xx", "no catalogue for language 'xx'"},
                          Case{"../../de", "'../../de' is not a language name"}}) {
        const RunResult run =
            RunWithLocale("", "", {"--language", c.language, "encode", "-v", "-f", "-o", Path("out.wav")}, dir);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find("pcmhost: warning: " + c.warning), std::string::npos) << run.err;
        for (const std::string& text : kEnglishLog) EXPECT_TRUE(Holds(run, text)) << text;
    }
}

}  // namespace
}  // namespace E2E
