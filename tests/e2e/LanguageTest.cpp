// pcmhost in other languages: --language and the locale pick the catalogue that the
// host's string service answers the codec's texts from, and the language of pcmhost's
// own lines, which always agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support.h"

namespace E2E {
namespace {

// pcmhost with the locale variables unset but for the given assignments.
RunResult RunWithEnvironment(const std::vector<std::string>& assignments,
                             const std::vector<std::string>& args, const std::string& cwd) {
    // Without these the locale of whoever runs the tests would decide the language. The order is
    // fixed by env: its options first, then the assignments, then the program; an assignment
    // placed after the program would become one of pcmhost's arguments.
    std::vector<std::string> command{"-u", "LC_ALL", "-u", "LC_MESSAGES",
                                     "-u", "LANG",   "-u", "LANGUAGE"};
    command.insert(command.end(), assignments.begin(), assignments.end());
    command.push_back(PcmHostPath());
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram("env", command, {}, cwd);
}

// pcmhost with the two locale variables set as given (unset when empty).
RunResult RunWithLocale(const std::string& lcAll, const std::string& lang,
                        const std::vector<std::string>& args, const std::string& cwd) {
    // With both values empty the list stays empty too, so the run has no locale at all and only
    // --language can choose.
    std::vector<std::string> assignments;
    if (!lcAll.empty()) assignments.push_back("LC_ALL=" + lcAll);
    if (!lang.empty()) assignments.push_back("LANG=" + lang);
    return RunWithEnvironment(assignments, args, cwd);
}

// The two streams are searched one after the other, so a text has to lie completely in one of
// them. Tests that care which stream it is search run.out or run.err directly.
bool Holds(const RunResult& run, const std::string& text) {
    return run.out.find(text) != std::string::npos || run.err.find(text) != std::string::npos;
}

// One choice of language and its effect on the encode log: each expected text must be found in one
// of the two streams, and each absent text in neither.
struct LanguageCase {
    std::string name;
    std::string lcAll;
    std::string lang;
    std::vector<std::string> options;  // before the command's own
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

// These lists are expected in some rows and absent in others, so an entry must not also occur in
// the log of a language it is checked against. The last entry stops before the time, which differs
// from run to run.
const std::vector<std::string> kGermanLog = {
    "Audioformat: PCM",           "Audio-Codec: PCM Audio",
    "Audioeigenschaften:",        "  Bittiefe: 16 Bit",
    "  Abtastrate: 48000 Hz",     "  Kanal: Stereo",
    "  Bitrate: 1536 kbit/s",     "Audio-Encoder erfolgreich initialisiert.",
    "Audiokodierung beginnt um: "};
// The comparison is byte by byte, so accents and the kind of space before a colon must be the same
// here as in the catalogue.
const std::vector<std::string> kFrenchLog = {"Format audio : PCM",
                                             "Propriétés audio :", "  Canal : Stéréo",
                                             "Encodeur audio initialisé avec succès."};
const std::vector<std::string> kEnglishLog = {"Audio Properties:", "  Sample Size: 16 bits",
                                              "Audio encoder successfully initialized."};

class LanguageTest : public ScratchDirTest {};

class EncodeLogLanguageTest : public ScratchDirTest,
                              public ::testing::WithParamInterface<LanguageCase> {};

// The language options stand before the encode command here; the next test puts them behind it. No
// input is named, and encode still writes a file that can be read back.
TEST_P(EncodeLogLanguageTest, LogLinesComeInTheChosenLanguage) {
    const LanguageCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"encode", "-v", "-o", Path("out.wav")});
    const RunResult run = RunWithLocale(c.lcAll, c.lang, args, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& text : c.expected)
        EXPECT_TRUE(Holds(run, text)) << text << "\n" << run.err << run.out;
    for (const std::string& text : c.absent) EXPECT_FALSE(Holds(run, text)) << text;
    // This matters for the en_GB row: English needs no catalogue, so choosing it must not bring
    // the warning that an unknown name such as xx gets.
    EXPECT_FALSE(Holds(run, "warning")) << run.err;
    const SoundFileView written = ReadWithSndfile(Path("out.wav"));
    EXPECT_TRUE(written.opened) << "the language changes texts, not the file: " << written.error;
}

// The rows fix the order of precedence: --language beats the locale, LC_ALL beats LANG, and
// LC_ALL=C gives English although LANG asks for German.
INSTANTIATE_TEST_SUITE_P(
    Choices, EncodeLogLanguageTest,
    ::testing::Values(
        LanguageCase{"option_de", "", "", {"--language", "de"}, kGermanLog, kEnglishLog},
        LanguageCase{"lang_de_DE", "", "de_DE.UTF-8", {}, kGermanLog, kEnglishLog},
        LanguageCase{
            "lc_all_fr_over_lang_de", "fr_FR.UTF-8", "de_DE.UTF-8", {}, kFrenchLog, kGermanLog},
        LanguageCase{"lc_all_c_over_lang_de", "C", "de_DE.UTF-8", {}, kEnglishLog, kGermanLog},
        LanguageCase{
            "option_over_locale", "", "fr_FR.UTF-8", {"--language", "de"}, kGermanLog, kFrenchLog},
        LanguageCase{
            "english_has_no_catalogue", "", "", {"--language", "en_GB"}, kEnglishLog, kGermanLog}),
    ByName());

// The option is read behind the command name as well. With no locale set, French can only come
// from it.
TEST_F(LanguageTest, LanguageOptionAfterTheCommandNameCounts) {
    const RunResult run =
        RunWithLocale("", "", {"encode", "-v", "--language", "fr", "-o", Path("out.wav")}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& text : kFrenchLog) EXPECT_TRUE(Holds(run, text)) << text;
}

TEST_F(LanguageTest, RefusalComesInTheChosenLanguage) {
    // 44100 frames of 4 bytes, one second of 16-bit stereo. The content does not matter, because
    // the rate alone is what the DVD format refuses.
    WriteFile(Path("take1.raw"), PseudoRandomBytes(44100 * 4, 7));
    // message is the codec's own sentence, expected on the terminal and in the log; prefix stands
    // before it only in the log.
    struct Case {
        std::string language;
        std::string message;
        std::string prefix;
        std::vector<std::string> hint;  // pcmhost's own line on what the format allows
    };
    // The hints are given in parts because the list of channels between them is not compared. Each
    // part is searched for on its own.
    for (const Case& c :
         {Case{"de",
               "Ungültige Audio-Abtastrate (44100) für das Format MPEG2-DVD.",
               "Fehler: ",
               {"pcmhost: MPEG2-DVD erlaubt Kanäle ",
                "; Abtastrate 48 kHz; --fit wandelt die "
                "Eingabe dahin um\n"}},
          Case{"fr",
               "Fréquence d’échantillonnage audio (44100) non valide pour le format MPEG2-DVD.",
               "Erreur : ",
               {"pcmhost: MPEG2-DVD autorise canaux ", " ; --fit y convertit l’entrée\n"}}}) {
        // Both languages use the same destination without -f. That works because a refused job
        // leaves no take1.wav behind, which the last check of the loop confirms.
        const RunResult run = RunWithLocale(
            "", "",
            {"--language", c.language, "encode", "--raw", "--rate", "44100", "--format", "dvd",
             Path("take1.raw"), "-o", Path("take1.wav"), "--log", Path("log.txt")},
            dir);
        EXPECT_EQ(run.exitStatus, 1) << c.language;
        // Once on the terminal, with the failing call's code; the log has the codec's line.
        EXPECT_TRUE(Holds(run, "(0x40030001): " + c.message)) << c.language << "\n" << run.err;
        // The first and the last position agree as long as the message does not occur a second
        // time in standard error.
        EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << run.err;
        // In the log the translated word for an error comes directly before the message, where the
        // terminal line has the code of the failing call.
        EXPECT_NE(ReadFile(Path("log.txt")).find(c.prefix + c.message), std::string::npos)
            << c.language;
        // The two English checks cover different sources: this one the codec's sentence, the one
        // for " allows " pcmhost's own hint.
        EXPECT_FALSE(Holds(run, "Invalid Audio sample rate")) << run.err;
        for (const std::string& part : c.hint)
            EXPECT_TRUE(Holds(run, part)) << part << "\n" << run.err;
        EXPECT_FALSE(Holds(run, " allows ")) << run.err;
        EXPECT_FALSE(Exists(Path("take1.wav")));
    }
}

// pcmhost's own summary follows the same choice as the codec's texts, LANGUAGE included
// as gettext reads it: its list comes first, unless the locale is C.
TEST_F(LanguageTest, SummaryLineComesInTheLanguageOfTheCodecsTexts) {
    // environment holds assignments for env, such as "LANG=fr_FR.UTF-8", and options go before the
    // command name. Summary and codec text are checked in the same run, so the two cannot differ
    // in language unnoticed.
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> options;
        std::string summary;
        std::string codecText;  // a line of the same run's log
    };
    // The size follows from the length: 2 s of 48000 frames with 4 bytes each are 384000 bytes,
    // and the 44-byte header makes 384044. German and French write the milliseconds behind a
    // comma, English behind a point.
    const std::string german =
        "out.wav geschrieben: 0:00:02,000, 2 Kan., 48000 Hz, 16-Bit-PCM, 384044 Bytes";
    const std::string french =
        "out.wav écrit : 0:00:02,000, 2 canaux, 48000 Hz, PCM 16 bits, 384044 octets";
    // In English the verb comes before the file name, so the full path has to be spelled out. The
    // German and French texts begin with the name and match at the end of whatever path is
    // printed.
    const std::string english =
        "Wrote " + Path("out.wav") + ": 0:00:02.000, 2 ch, 48000 Hz, 16-bit PCM, 384044 bytes";
    // LANGUAGE is a list: fr:de gives French, and xx:de falls through to German because xx has no
    // catalogue. LANGUAGE=de alone changes nothing, since without LANG the locale is C. The last
    // row shows --language beating LANG.
    for (const Case& c : {
             Case{{}, {"--language", "de"}, german, "Audioeigenschaften:"},
             Case{{"LANG=fr_FR.UTF-8"}, {}, french, "Propriétés audio :"},
             Case{{"LANG=en_US.UTF-8", "LANGUAGE=fr:de"}, {}, french, "Propriétés audio :"},
             Case{{"LANG=en_US.UTF-8", "LANGUAGE=xx:de"}, {}, german, "Audioeigenschaften:"},
             Case{{"LANGUAGE=de"}, {}, english, "Audio Properties:"},
             Case{{"LANG=de_DE.UTF-8"}, {"--language", "fr"}, french, "Propriétés audio :"},
         }) {
        std::vector<std::string> args = c.options;
        // Each round writes the same out.wav, so -f is needed from the second one on.
        args.insert(args.end(), {"encode", "-v", "-f", "-o", Path("out.wav")});
        const RunResult run = RunWithEnvironment(c.environment, args, dir);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(Holds(run, c.summary)) << c.summary << "\n" << run.out;
        EXPECT_TRUE(Holds(run, c.codecText)) << c.codecText << "\n" << run.err;
    }
}

// pcmhost's own lines of each command in German and French: CLI11's refusals of the
// command line, a refusal of the encode plan and of the source, the clipping warning,
// info's labels (their column as wide as the language's longest), repair's messages;
// info's JSON stays English.
struct HostLineCase {
    std::string name;
    std::string language;
    std::vector<std::string> args;  // in the scratch folder, with take.wav, cut.wav,
                                    // tiny.wav, blank.wav, odd.raw and square.raw
    int status;
    std::vector<std::string> expected;  // each somewhere in standard output or error
    std::string english;                // the English text that must not be shown
};

// GoogleTest finds this function through the type of its argument and uses it to print the
// parameter by name instead of by its contents.
void PrintTo(const HostLineCase& c, std::ostream* out) { *out << c.name; }

class HostLineLanguageTest : public ScratchDirTest,
                             public ::testing::WithParamInterface<HostLineCase> {
protected:
    // Builds the inputs anew for each row, so a row that changes one, as the repair rows do with
    // blank.wav, cannot affect another.
    void SetUp() override {
        // The base has to be set up first, because the lines below already use dir and Path.
        ScratchDirTest::SetUp();
        const RunResult take = RunWithEnvironment({}, {"encode", "-q", "-o", "take.wav"}, dir);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no row runs on inputs
        // that are missing.
        ASSERT_EQ(take.exitStatus, 0) << take.err;
        // The header still describes 384000 data bytes, but only 3000 - 44 = 2956 are left. Both
        // numbers appear in the messages that the info rows expect.
        WriteFile(Path("cut.wav"), ReadFile(Path("take.wav")).substr(0, 3000));
        // Four bytes, fewer than the 44 of a header. They serve the repair refusal and are also
        // the one file that fails in the batch rows.
        WriteFile(Path("tiny.wav"), "RIFF");
        // A header of 44 zero bytes before 4000 bytes of samples. As 16-bit stereo these are 1000
        // frames, about 20.8 ms at 48 kHz, which the repair rows expect as 0:00:00,021.
        WriteFile(Path("blank.wav"), std::string(44, '\0') + PseudoRandomBytes(4000, 3));
        // With one 16-bit channel a frame has 2 bytes, so 4001 bytes are 2000 frames and one byte
        // over. 2000 frames last 41.7 ms, shown as 0,042, and the written file has 4000 + 44
        // bytes.
        WriteFile(Path("odd.raw"), PseudoRandomBytes(4001, 5));
        // A full-scale square wave overshoots once its rate is converted.
        std::string square;
        // One second of mono at 44100 Hz. The sign changes every 50 samples, so samples 0 to 49
        // are high, 50 to 99 low, and a full period takes 100.
        for (int index = 0; index < 44100; ++index) {
            // Little-endian 0x7FFF and 0x8000, the highest and the lowest 16-bit sample. The
            // second string needs its length, because it starts with a zero byte and would
            // otherwise be empty.
            square += index / 50 % 2 == 0 ? std::string("\xff\x7f") : std::string("\x00\x80", 2);
        }
        WriteFile(Path("square.raw"), square);
    }
};

// Each row runs once with no locale set, so the language comes from --language alone, placed
// before the command.
TEST_P(HostLineLanguageTest, LinesComeInTheChosenLanguage) {
    const HostLineCase& c = GetParam();
    std::vector<std::string> args = {"--language", c.language};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunWithEnvironment({}, args, dir);
    // The rows expect 2 when the command line, the plan or the source is refused, 1 when a file
    // fails or a check finds damage, and 0 for success, also when a warning was printed.
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    for (const std::string& text : c.expected) {
        EXPECT_TRUE(Holds(run, text)) << text << "\n" << run.err << run.out;
    }
    // One English fragment per row is enough to show that the translated line replaced the English
    // one and was not printed beside it.
    EXPECT_FALSE(Holds(run, c.english)) << run.err << run.out;
}

// The DVD format takes 48 kHz stereo, so --fit has to resample the mono square wave and copy it to
// both channels. The clipping warning is expected although -q is given.
const std::vector<std::string> kSquareFit = {"encode", "--raw",    "--rate", "44100", "--channels",
                                             "1",      "--format", "dvd",    "--fit", "square.raw",
                                             "-q",     "-o",       "sq.wav"};
// The blank header says nothing about the format, so all three values are given here. The refusal
// row for the same file gives only --rate and is told that --bits and --channels are lacking.
const std::vector<std::string> kRepairBlank = {"repair", "blank.wav", "--rate",     "48000",
                                               "--bits", "16",        "--channels", "2"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Commands, HostLineLanguageTest,
    ::testing::Values(
        // CLI11's refusals of a command line, in the words CLI11 has for them.
        HostLineCase{"parser_de", "de", {"encode", "--frob"}, 2,
                     {"pcmhost: Dieses Argument wurde nicht erwartet: --frob (siehe --help)\n"}, "not expected"},
        HostLineCase{"parser_excludes_fr", "fr", {"encode", "-o", "x", "--output-dir", "y"}, 2,
                     {"pcmhost: --output exclut --output-dir (voir --help)\n"}, "excludes"},
        HostLineCase{"parser_value_de", "de", {"encode", "--jobs", "0"}, 2,
                     {"pcmhost: --jobs: Wert 0 liegt nicht im Bereich 1 bis 1024 (siehe --help)\n"}, "not in range"},
        HostLineCase{"parser_missing_fr", "fr", {"encode", "--rate"}, 2,
                     {"pcmhost: --rate: 1 valeur de type UINT:HZ manquante (voir --help)\n"}, "missing"},
        HostLineCase{"plan_refusal_de", "de", {"encode", "--raw"}, 2,
                     {"pcmhost: --raw braucht ein INPUT (- für die Standardeingabe)\n"}, "needs an INPUT"},
        HostLineCase{"plan_refusal_fr", "fr", {"encode", "--raw"}, 2,
                     {"pcmhost: --raw demande un INPUT (- pour l’entrée standard)\n"}, "needs an INPUT"},
        HostLineCase{"source_refusal_de", "de", {"encode", "--raw", "take.wav"}, 2,
                     {"pcmhost: take.wav beginnt mit einem Header vom Typ WAV (Microsoft); --raw würde den "
                      "Header und die kodierten Daten als Samples lesen. Lassen Sie --raw weg, um die Datei "
                      "zu dekodieren\n"},
                     "starts with"},
        HostLineCase{"source_refusal_fr", "fr", {"encode", "--raw", "take.wav"}, 2,
                     {"pcmhost: take.wav commence par un en-tête WAV (Microsoft) ; --raw lirait l’en-tête et "
                      "les données encodées comme des échantillons. Omettez --raw pour le décoder\n"},
                     "starts with"},
        // One byte and one channel: the singular of each language's plural rule.
        HostLineCase{"source_warning_de", "de", {"encode", "--raw", "--channels", "1", "odd.raw"}, 0,
                     {"pcmhost: Warnung: das letzte Byte von odd.raw ergibt keinen ganzen Frame und wurde "
                      "weggelassen\n",
                      "odd.wav geschrieben: 0:00:00,042, 1 Kan., 48000 Hz, 16-Bit-PCM, 4044 Bytes\n"},
                     "whole frame"},
        HostLineCase{"source_warning_fr", "fr", {"encode", "--raw", "--channels", "1", "odd.raw"}, 0,
                     {"pcmhost: avertissement : le dernier octet de odd.raw ne forme pas une trame entière "
                      "et a été omis\n",
                      "odd.wav écrit : 0:00:00,042, 1 canal, 48000 Hz, PCM 16 bits, 4044 octets\n"},
                     "whole frame"},
        HostLineCase{"clipping_de", "de", kSquareFit, 0,
                     {"pcmhost: Warnung: ", " Samples lagen nach der Umwandlung über der Vollaussteuerung "
                                           "und wurden darauf begrenzt\n"},
                     "clipped"},
        HostLineCase{"clipping_fr", "fr", kSquareFit, 0,
                     {"pcmhost: avertissement : ", " échantillons dépassaient la pleine échelle après la "
                                                  "conversion et ont été écrêtés\n"},
                     "clipped"},
        HostLineCase{"info_de", "de", {"info", "take.wav", "cut.wav"}, 0,
                     {"Datei:        take.wav\n", "Dateigröße:   384044 Bytes\n", "Bittiefe:     16 Bit\n",
                      "Abtastrate:   48000 Hz\n", "Dauer:        0:00:02,000\n",
                      "Header:       stimmt mit der Länge der Datei überein\n",
                      "Header:       abgeschnitten: der Header beschreibt 384000 Datenbytes, die Datei "
                      "enthält 2956\n"},
                     "File size"},
        HostLineCase{"info_fr", "fr", {"info", "take.wav"}, 0,
                     {"Fichier :                     take.wav\n", "Taille du fichier :           384044 octets\n",
                      "Fréquence d’échantillonnage : 48000 Hz\n", "Durée :                       0:00:02,000\n",
                      "En-tête :                     concorde avec la longueur du fichier\n"},
                     "File size"},
        HostLineCase{"info_check_de", "de", {"info", "--check", "cut.wav"}, 1,
                     {"cut.wav: beschädigt: abgeschnitten: der Header beschreibt 384000 Datenbytes, die "
                      "Datei enthält 2956\n"},
                     "truncated"},
        HostLineCase{"info_json_stays_english_de", "de", {"info", "--check", "--json", "cut.wav"}, 1,
                     {"\"problem\": \"truncated: the header describes 384000 data bytes, the file holds 2956\""},
                     "abgeschnitten"},
        HostLineCase{"info_codec_fr", "fr", {"info", "--format", "dvd"}, 0,
                     {"Code à quatre caractères : PCMA (0x50434D41)\n",
                      "  Taille d’échantillon :                  16 bits (code de taille 2) clé 0x4\n",
                      "Réglages du format cible 4 (MPEG2-DVD, --format dvd) :\n"},
                     "Capabilities"},
        HostLineCase{"info_codec_json_stays_english_fr", "fr", {"info", "--json"}, 0,
                     {"\"text\": \"16 bits (size code 2)\""}, "code de taille"},
        HostLineCase{"repair_refusal_de", "de", {"repair", "tiny.wav"}, 1,
                     {"pcmhost: tiny.wav enthält 4 Bytes, weniger als die 44 eines Headers; die Datei "
                      "stammt nicht vom Codec\n"},
                     "less than"},
        HostLineCase{"repair_refusal_fr", "fr", {"repair", "blank.wav", "--rate", "48000"}, 2,
                     {"pcmhost: l’en-tête de blank.wav est vide, seule la ligne de commande peut donc "
                      "indiquer le format de la session : donnez --bits, --channels\n"},
                     "is blank"},
        HostLineCase{"encode_json_stays_english_de", "de", {"encode", "--json", "--raw", "--rate", "44100", "--channels", "1", "--format", "dvd", "--fit", "square.raw", "-o", "sq.wav"}, 0,
                     {"\"conversion\": \"converted from 44100 Hz, 16-bit, mono (duplicated to both "
                      "channels, resampled)\"",
                      "pcmhost: square.raw: Warnung: "},
                     "umgewandelt"},
        // The batch's summary: one file, the singular.
        HostLineCase{"batch_summary_de", "de", {"encode", "take.wav", "tiny.wav", "--output-dir", "out"}, 1,
                     {"pcmhost: 1 von 2 Dateien ist fehlgeschlagen:\n",
                      "  tiny.wav  kann nicht dekodiert werden: "},
                     "files failed"},
        HostLineCase{"batch_summary_fr", "fr", {"encode", "take.wav", "tiny.wav", "--output-dir", "out"}, 1,
                     {"pcmhost: 1 fichier sur 2 a échoué :\n", "  tiny.wav  impossible de décoder tiny.wav : "},
                     "files failed"},
        HostLineCase{"repair_de", "de", kRepairBlank, 0,
                     {"blank.wav repariert: 0:00:00,021, 2 Kan., 48000 Hz, 16-Bit-PCM, 4044 Bytes\n"},
                     "Repaired"},
        HostLineCase{"repair_fr", "fr", kRepairBlank, 0,
                     {"blank.wav réparé : 0:00:00,021, 2 canaux, 48000 Hz, PCM 16 bits, 4044 octets\n"},
                     "Repaired"}),
    ByName());
// clang-format on

// An interrupted --json run in German: the lines for people in German, one file in the
// singular; the JSON's signal in English. The input is a FIFO this test holds open, so
// that only the signal ends it.
TEST_F(LanguageTest, InterruptedJsonRunNamesTheSignalInEnglish) {
    // A named pipe has no end of file while a writer keeps it open, which makes the job run until
    // the signal comes.
    ASSERT_EQ(mkfifo(Path("live.raw").c_str(), 0600), 0);
    // RunWithEnvironment returns a finished run, but this test has to act while pcmhost is
    // running. It therefore repeats the same list of unset variables for env.
    Child child("env",
                {"-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG", "-u", "LANGUAGE", PcmHostPath(),
                 "--language", "de", "encode", "--json", "--raw", "live.raw", "-o", "live.wav"},
                dir);
    const int writer = open(Path("live.raw").c_str(), O_WRONLY);  // once the job reads it
    ASSERT_GE(writer, 0);
    // More than a pipe holds: once written, the job has fed samples to its codec.
    const std::string samples = PseudoRandomBytes(1 << 20, 7);
    ASSERT_EQ(write(writer, samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
    // env replaces itself with pcmhost instead of waiting for it, so the process that was started
    // is the one that receives the signal.
    child.Kill(SIGINT);
    const RunResult run = child.Finish();
    // The pipe may be closed only after the process has ended. Closed earlier, the job would see
    // the end of its input and could finish normally before the signal takes effect.
    close(writer);
    // The shell convention for an end by signal: SIGINT is 2, so the status is 130.
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    // The JSON on standard output keeps the English name of the signal, while the German sentence
    // below goes to standard error. Each is searched for in its own stream.
    EXPECT_NE(run.out.find("\"signal\": \"Interrupt\""), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("pcmhost: 1 Datei aus einem Datenstrom wurde durch das Signal beendet"),
              std::string::npos)
        << run.err;
}

TEST_F(LanguageTest, SettingsAreNamedInTheChosenLanguage) {
    const RunResult run =
        RunWithLocale("", "", {"--language", "de", "info", "--format", "dvd"}, dir);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Only the names are translated; the group and property numbers stay the same in each
    // language. The last text also checks that the box marks 16 bit as selected.
    for (const char* text :
         {"Grundlegende Audioeinstellungen (Gruppe 35)", "Ausgabekanäle (Eigenschaft 12)",
          "Bittiefe (Eigenschaft 13)", "Frequenz (Eigenschaft 14)", "[x] 16 Bit (16)"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

// validate's lines for a person follow the choice too: the words of each check's line,
// the summary, a skip reason, what --list says a check checks and a refusal. The checks' names,
// what a check found in the module, and the JSON and JUnit reports stay as they are.
TEST_F(LanguageTest, ValidateLinesComeInTheChosenLanguage) {
    // A module built to fail: its four-character code ends in 0x42 where the check wants 0x41. It
    // also lacks some of the record functions, which leads to the skipped checks.
    const std::string module = std::string(PCMAUDIO_LIB_DIR) + "/e2e_wrong_fourcc.so";
    // This part is the same in both languages, because it reports what was found in the module.
    // Only the word before it is translated.
    const std::string found = "codec.fourcc: GetFourCC is 0x50434D42, not 0x50434D41 (PCMA)";
    struct Case {
        std::string language;
        std::vector<std::string> lines;
        std::string summary;
        std::string listed;  // --list of codec.fourcc
        std::string noPick;  // the refusal of an --only that picks nothing
    };
    // In both rows the summary adds up to five checks: none passed, two failed and three skipped.
    for (const Case& c : {
             Case{"de",
                  {"# Prüfe " + module + " mit Strenge 5, Startwert 1", "FEHLER " + found,
                   "AUSGELASSEN record.new-is-empty: die Funktionen des Datensatzes werden nicht "
                   "alle exportiert (siehe record.exports)"},
                  "0 bestanden, 2 fehlgeschlagen, 3 ausgelassen",
                  "codec.fourcc   1  GetFourCC liefert den Vier-Zeichen-Code des Codecs\n",
                  "pcmhost: --only wählt keine Prüfung aus; --list zeigt ihre Namen\n"},
             Case{"fr",
                  {"# Vérification de " + module + " avec la rigueur 5, graine 1", "ÉCHEC " + found,
                   "IGNORÉ record.new-is-empty: les fonctions de l’enregistrement ne sont pas "
                   "toutes exportées (voir record.exports)"},
                  "réussis : 0, échoués : 2, ignorés : 3",
                  "codec.fourcc   1  GetFourCC renvoie le code à quatre caractères du codec\n",
                  "pcmhost: --only ne retient aucune vérification ; --list affiche leurs noms\n"},
         }) {
        // Two --only options add up: one names a single check, the other takes the whole record
        // group by its pattern. The list is kept because the JSON run below repeats the same
        // choice.
        const std::vector<std::string> picked = {"--language",   c.language, "validate",
                                                 "--plugin",     module,     "--only",
                                                 "codec.fourcc", "--only",   "record.*"};
        const RunResult run = RunWithLocale("", "", picked, dir);
        // Failed checks make the status 1, so this is the expected outcome and not an error of the
        // run.
        EXPECT_EQ(run.exitStatus, 1) << c.language << "\n" << run.out << run.err;
        const std::vector<std::string> lines = run.OutLines();
        // An empty list has no last element, so the test must stop here before back() is called.
        ASSERT_FALSE(lines.empty()) << c.language << "\n" << run.err;
        for (const std::string& line : c.lines) {
            // Complete lines are compared, not parts of them, so extra text around a translated
            // line fails as well.
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                                << run.out;
        }
        // The summary has to be the last line of standard output.
        EXPECT_EQ(lines.back(), c.summary) << run.out;

        const RunResult list = RunWithLocale(
            "", "", {"--language", c.language, "validate", "--list", "--only", "codec.fourcc"},
            dir);
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        // Full equality: one picked check gives one line and nothing else, with no heading before
        // it. No module is named for --list.
        EXPECT_EQ(list.out, c.listed);
        const RunResult refused = RunWithLocale(
            "", "", {"--language", c.language, "validate", "--only", "codec.none"}, dir);
        // A pattern that picks nothing ends with status 1, unlike the refused encode command lines
        // above, which end with 2.
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_EQ(refused.err, c.noPick);

        std::vector<std::string> json = picked;
        // The language option is still in the list, so the reports are written during a German or
        // French run and have to stay English all the same.
        json.insert(json.end(), {"--json", "--junit", Path("junit.xml")});
        const RunResult report = RunWithLocale("", "", json, dir);
        // XML writes the apostrophe as an entity, so the text differs here from the plain reason
        // compared in the JSON below.
        EXPECT_NE(
            ReadFile(Path("junit.xml")).find("the record&apos;s functions are not all exported"),
            std::string::npos);
        // Declared outside the macro, because the assertion's statement runs in a block of its own
        // and the value is needed afterwards.
        nlohmann::json parsed;
        // All of standard output is parsed, so any line for people printed there beside the JSON
        // would fail this.
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(report.out)) << report.out;
        std::vector<std::string> reasons;
        for (const auto& check : parsed["checks"]) {
            // A reason is read only for a skipped check.
            if (check["skipped"].get<bool>()) reasons.push_back(check["reason"].get<std::string>());
        }
        // Three equal reasons, matching the three skipped checks in the summary of the first run.
        EXPECT_EQ(reasons,
                  std::vector<std::string>(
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
    // One row chooses the language by option and one by locale, since either could bring a
    // catalogue into the checks. The summary has no part for skipped checks here, unlike the one
    // in the test before, where three were skipped.
    for (const Case& c : {Case{{}, {"--language", "de"}, "8 bestanden, 0 fehlgeschlagen"},
                          Case{{"LANG=fr_FR.UTF-8"}, {}, "réussis : 8, échoués : 0"}}) {
        std::vector<std::string> args = c.options;
        // These checks read setting names and log lines, the texts that a catalogue would change.
        // The summary's language shows that the choice did reach pcmhost's own lines.
        args.insert(args.end(), {"validate", "--only", "settings.*", "--only", "sessions.log-lines",
                                 "--only", "path.start-without-path"});
        const RunResult run = RunWithEnvironment(c.environment, args, dir);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        const std::vector<std::string> lines = run.OutLines();
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines.back(), c.summary) << run.out;
        // Standard error must be empty as well, so a warning about the language would fail the
        // test even with all eight checks passed.
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// A language that cannot be used is no reason to refuse the job: it ends with status 0, writes its
// log in English and gives one of two warnings.
TEST_F(LanguageTest, UnknownOrUnsafeLanguagesWarnAndStayInEnglish) {
    struct Case {
        std::string language;
        std::string warning;
    };
    // xx has the form of a language name but no catalogue, while "../../de" is turned down as a
    // name because of its path characters, even though it ends in a language that exists.
    for (const Case& c : {Case{"xx", "no catalogue for language 'xx'"},
                          Case{"../../de", "'../../de' is not a language name"}}) {
        // Both rounds write the same out.wav, hence -f. No locale is set, so the English log
        // cannot come from there.
        const RunResult run = RunWithLocale(
            "", "", {"--language", c.language, "encode", "-v", "-f", "-o", Path("out.wav")}, dir);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find("pcmhost: warning: " + c.warning), std::string::npos) << run.err;
        for (const std::string& text : kEnglishLog) EXPECT_TRUE(Holds(run, text)) << text;
    }
}

}  // namespace
}  // namespace E2E
