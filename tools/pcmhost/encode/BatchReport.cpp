#include "encode/BatchReport.h"
#include "core/ProcessSetup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ShownName.h"
#include "core/Translation.h"
#include "encode/FormatFit.h"

namespace PcmHost {

namespace {

const char* StateName(BatchJobState state) {
    switch (state) {
    case BatchJobState::Written: return "written";
    case BatchJobState::Skipped: return "skipped";
    case BatchJobState::WouldWrite: return "would write";
    case BatchJobState::Interrupted: return "interrupted";
    case BatchJobState::Failed: return "failed";
    case BatchJobState::NotStarted:
    case BatchJobState::Waiting:
    case BatchJobState::Running: return "not started";
    }
    return "not started";
}

std::string Shown(const std::string& input) { return input.empty() ? std::string("tone") : input; }

// The name as a line shows it; a job's cause is escaped so already.
std::string ShownInLine(const std::string& input) { return EscapeControls(Shown(input)); }

// A failed job's cause for the table, whose first column names the input: without the
// name in front ("a.wav has 6 channels").
std::string TableCause(const BatchJob& job) {
    if (job.Cause().empty()) return Tr("failed");
    const std::string named = ShownInLine(job.Input()) + " ";
    return job.Cause().rfind(named, 0) == 0 ? job.Cause().substr(named.size()) : job.Cause();
}

nlohmann::ordered_json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The conversion's facts beside its prose, from the same record. Their keys are the
// output's own (sample_rate, sample_size, channels), with from_ and to_ in a step, so
// that a caller compares what came in, each step and what was written by one set of
// names. The steps come in the order they were applied, each starting from what the
// one before it made.
const char* StepName(ConversionStep::Kind kind) {
    switch (kind) {
    case ConversionStep::Kind::Quantize: return "quantize";
    case ConversionStep::Kind::Downmix: return "downmix";
    case ConversionStep::Kind::Upmix: return "upmix";
    case ConversionStep::Kind::Resample: return "resample";
    case ConversionStep::Kind::Requantize: return "requantize";
    }
    return "unknown";
}

const char* StepQuantity(ConversionStep::Kind kind) {
    switch (kind) {
    case ConversionStep::Kind::Downmix:
    case ConversionStep::Kind::Upmix: return "channels";
    case ConversionStep::Kind::Resample: return "sample_rate";
    case ConversionStep::Kind::Quantize:
    case ConversionStep::Kind::Requantize: return "sample_size";
    }
    return "unknown";
}

// "source" is the summary's name for the input's samples ("FLAC 24-bit", "MP3"), in
// English whatever the language, as the rest of the JSON is.
std::string EnglishDescription(ConversionRecord record) {
    const EnglishTexts english;
    record.encoding = record.englishEncoding;
    return DescribeConversion(record);
}

nlohmann::ordered_json ConvertedFromJson(const ConversionRecord& record) {
    return {{"sample_rate", record.from.rate},
            {"sample_size", record.from.bits},
            {"channels", record.from.channels},
            {"source", record.englishEncoding}};
}

nlohmann::ordered_json StepsJson(const ConversionRecord& record) {
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const ConversionStep& step : record.steps) {
        nlohmann::ordered_json json;
        json["step"] = StepName(step.kind);
        const std::string quantity = StepQuantity(step.kind);
        if (step.kind == ConversionStep::Kind::Quantize) {
            // The rounding that made the integers converted_from describes: their size
            // is its result, the floating-point size (none for a lossy decoder's
            // output) what it started from.
            json["from_float_size"] = step.from == 0 ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(step.from);
        } else {
            json["from_" + quantity] = step.from;
        }
        json["to_" + quantity] = step.to;
        if (step.kind == ConversionStep::Kind::Downmix) json["layout"] = OrNull(step.layout);
        // Only a smaller size is rounded; "tpdf" names the noise added before, null none.
        if (step.kind == ConversionStep::Kind::Requantize ||
            step.kind == ConversionStep::Kind::Quantize) {
            json["dither"] = step.dither ? nlohmann::ordered_json("tpdf") : nullptr;
        }
        steps.push_back(std::move(json));
    }
    return steps;
}

nlohmann::ordered_json JobJson(const BatchJob& job) {
    nlohmann::ordered_json json;
    const std::string output = job.writtenPath.empty() ? job.Output() : job.writtenPath;
    json["input"] = Shown(job.Input());
    json["input_hex"] = OrNull(HexUnlessUtf8(job.Input()));
    json["output"] = OrNull(output);
    json["output_hex"] = OrNull(HexUnlessUtf8(output));
    json["status"] = StateName(job.state);
    const bool ran = job.state == BatchJobState::Written || job.state == BatchJobState::Skipped ||
                     job.state == BatchJobState::WouldWrite ||
                     job.state == BatchJobState::Interrupted || job.state == BatchJobState::Failed;
    json["exit_status"] = ran ? nlohmann::ordered_json(job.exitStatus) : nullptr;
    json["error"] = OrNull(job.Cause());
    json["errors"] = job.errors;
    if (job.written) {
        const WaveFileFacts& facts = *job.written;
        const std::uint32_t frameBytes =
            static_cast<std::uint32_t>(facts.channels) * ((facts.bitsPerSample + 7u) / 8u);
        json["file_bytes"] = facts.fileBytes;
        json["data_bytes"] = facts.dataSize;
        json["sample_rate"] = facts.sampleRate;
        json["channels"] = facts.channels;
        json["sample_size"] = facts.bitsPerSample;
        json["duration_seconds"] =
            frameBytes > 0 && facts.sampleRate > 0
                ? static_cast<double>(facts.dataSize / frameBytes) / facts.sampleRate
                : 0.0;
        // "converted from 44100 Hz, 24-bit, stereo (resampled, dithered)" or null; its
        // facts null and [] when the audio reached the codec as it was.
        if (job.conversion) {
            // In English, as the rest of the JSON is, and without the separator that
            // joins it to the summary line.
            const std::string conversion = EnglishDescription(*job.conversion);
            const std::size_t start = conversion.find_first_not_of(" ;");
            json["conversion"] = start == std::string::npos ? conversion : conversion.substr(start);
            json["converted_from"] = ConvertedFromJson(*job.conversion);
            json["conversion_steps"] = StepsJson(*job.conversion);
        } else {
            json["conversion"] = nullptr;
            json["converted_from"] = nullptr;
            json["conversion_steps"] = nlohmann::ordered_json::array();
        }
    } else {
        for (const char* key :
             {"file_bytes", "data_bytes", "sample_rate", "channels", "sample_size",
              "duration_seconds", "conversion", "converted_from", "conversion_steps"}) {
            json[key] = nullptr;
        }
    }
    json["encode_seconds"] = ran ? nlohmann::ordered_json(job.seconds) : nullptr;
    return json;
}

std::size_t Count(const std::vector<BatchJob>& jobs, BatchJobState state) {
    return static_cast<std::size_t>(std::count_if(
        jobs.begin(), jobs.end(), [state](const BatchJob& job) { return job.state == state; }));
}

// The interrupted jobs whose streamed destinations received part of the file.
std::size_t CutStreams(const std::vector<BatchJob>& jobs) {
    return static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const BatchJob& job) {
            return job.state == BatchJobState::Interrupted && !job.written && job.streamCut;
        }));
}

}  // namespace

void PrintFailureTable(const std::vector<BatchJob>& jobs, const BatchOutcome& outcome) {
    const std::size_t failed = Count(jobs, BatchJobState::Failed);
    const std::size_t notStarted = Count(jobs, BatchJobState::NotStarted);
    const std::size_t interrupted = Count(jobs, BatchJobState::Interrupted);
    const std::size_t skipped = Count(jobs, BatchJobState::Skipped);
    const std::string total = std::to_string(jobs.size());

    std::size_t width = 0;
    for (const BatchJob& job : jobs) {
        if (job.state == BatchJobState::Failed) {
            width = std::max(width, ShownInLine(job.Input()).size());
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "pcmhost: %s\n",
                     TrPlural("{1} of {2} files failed:", "{1} of {2} files failed:", failed,
                              {std::to_string(failed), total})
                         .c_str());
        for (const BatchJob& job : jobs) {
            if (job.state != BatchJobState::Failed) continue;
            std::fprintf(stderr, "  %-*s  %s\n", static_cast<int>(width),
                         ShownInLine(job.Input()).c_str(), TableCause(job).c_str());
        }
    }
    if (skipped > 0 && !outcome.quiet) {
        std::fprintf(stderr, "pcmhost: %s\n",
                     TrPlural("{1} of {2} files were skipped: their outputs exist and are sound",
                              "{1} of {2} files were skipped: their outputs exist and are sound",
                              skipped, {std::to_string(skipped), total})
                         .c_str());
    }
    // Only a stream's job is written when interrupted: the signal ended its input.
    const auto endedStreams =
        static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const BatchJob& job) {
            return job.state == BatchJobState::Interrupted && job.written;
        }));
    if (endedStreams > 0) {
        std::fprintf(stderr, "pcmhost: %s\n",
                     TrPlural("{1} file of a stream was ended by the signal; it was written "
                              "complete with what its stream brought until then",
                              "{1} files of streams were ended by the signal; each was written "
                              "complete with what its stream brought until then",
                              endedStreams, {std::to_string(endedStreams)})
                         .c_str());
    }
    // A stream that took part of the file cannot be left as it was: its reader has it.
    const std::size_t cutStreams = CutStreams(jobs);
    if (cutStreams > 0) {
        std::fprintf(
            stderr, "pcmhost: %s\n",
            TrPlural("{1} stream was cut by the signal; its reader received part of a file",
                     "{1} streams were cut by the signal; their readers received "
                     "part of a file",
                     cutStreams, {std::to_string(cutStreams)})
                .c_str());
    }
    if (const std::size_t leftAsTheyWere = interrupted - endedStreams - cutStreams;
        leftAsTheyWere > 0) {
        std::fprintf(
            stderr, "pcmhost: %s\n",
            TrPlural(
                "{1} file was interrupted before it was finished; its output was left as it was",
                "{1} files were interrupted before they were finished; their "
                "outputs were left as they were",
                leftAsTheyWere, {std::to_string(leftAsTheyWere)})
                .c_str());
    }
    if (notStarted > 0) {
        const std::string why =
            outcome.interruptSignal != 0
                ? TrFormat("interrupted ({1})", {strsignal(outcome.interruptSignal)})
                : std::string(Tr("--fail-fast after the first failure"));
        std::fprintf(stderr, "pcmhost: %s\n",
                     TrPlural("{1} of {2} files were not started: {3}",
                              "{1} of {2} files were not started: {3}", notStarted,
                              {std::to_string(notStarted), total, why})
                         .c_str());
    }
}

void PrintBatchJson(const std::vector<BatchJob>& jobs, const BatchOutcome& outcome) {
    nlohmann::ordered_json report;
    report["kind"] = "encode";
    report["workers"] = outcome.workers;
    report["files"] = jobs.size();
    report["written"] = Count(jobs, BatchJobState::Written);
    report["skipped"] = Count(jobs, BatchJobState::Skipped);
    report["would_write"] = Count(jobs, BatchJobState::WouldWrite);
    report["interrupted"] = Count(jobs, BatchJobState::Interrupted);
    report["cut_streams"] = CutStreams(jobs);
    report["failed"] = Count(jobs, BatchJobState::Failed);
    report["not_started"] = Count(jobs, BatchJobState::NotStarted);
    report["signal"] = outcome.interruptSignal != 0
                           ? nlohmann::ordered_json(EnglishSignalText(outcome.interruptSignal))
                           : nullptr;
    report["exit_status"] = outcome.exitStatus;
    report["results"] = nlohmann::ordered_json::array();
    for (const BatchJob& job : jobs) report["results"].push_back(JobJson(job));
    const std::string text =
        report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    FlushStandardOutput();
}

}  // namespace PcmHost
