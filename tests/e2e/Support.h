// Shared fixtures of the end-to-end tests: a scratch directory per test, file helpers
// and reading WAV files back with libsndfile and sox.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Process.h"
#include "TestFiles.h"

namespace E2E {

// Names table rows by their `name` field.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// Every test runs in a fresh directory that is removed afterwards.
class ScratchDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    const Corvel::Testing::ScratchDirectory scratch{"pcmhost-e2e"};
    const std::string dir = scratch.Path().string();
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool Exists(const std::string& path);
// From descriptor, until at least bytes have come (or its end): a reader that then
// stalls, so that its writer blocks.
std::string ReadAtLeast(int descriptor, std::size_t bytes);
// What is left in descriptor, to its end, appended to *into.
void ReadToEnd(int descriptor, std::string* into);

// Deterministic bytes of every value.
std::string PseudoRandomBytes(std::size_t count, std::uint32_t seed);

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t offset);

// What libsndfile makes of a file: its format and its sample bytes as stored.
struct SoundFileView {
    bool opened = false;
    std::string error;
    int sampleRate = 0;
    int channels = 0;
    sf_count_t frames = 0;
    int majorFormat = 0;
    int subtype = 0;
    std::string rawSamples;
};
SoundFileView ReadWithSndfile(const std::string& path);

// A file's samples as libsndfile decodes them: interleaved, full scale 1.0.
struct Decoded {
    SF_INFO info{};
    std::vector<double> samples;
};
Decoded DecodeWithSndfile(const std::string& path);

// Writes seconds of a sine of hz at amplitude (full scale 1.0), the same on every
// channel, with libsndfile in format (SF_FORMAT_*).
void WriteTone(const std::string& path, int format, int rate, int channels, double seconds,
               double hz, double amplitude);

// FNV-1a over the file's bytes; "" when it cannot be read.
std::string Checksum(const std::string& path);
// The checksum of every regular file in dir, by name.
std::map<std::string, std::string> ChecksumsOf(const std::string& dir);
// Names in dir that start with prefix.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix);

// Runs script with sh -c in cwd; PCMHOST in its environment is pcmhost's path.
RunResult RunShell(const std::string& script, const std::string& cwd);

// sox's view of the samples, decoded to the same raw encoding (`sox FILE -t raw -`).
RunResult SoxRaw(const std::string& path);

}  // namespace E2E
