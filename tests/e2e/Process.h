// Runs programs for the end-to-end tests: pcmhost itself and the independent tools
// that check its output (sox).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace E2E {

// <build>/bin/pcmhost.
std::string PcmHostPath();

struct RunResult {
    int exitStatus = -1;  // the exit status, or 128 + signal
    std::string out;
    std::string err;

    // The lines of err / out without their newlines.
    std::vector<std::string> ErrLines() const;
    std::vector<std::string> OutLines() const;
};

class Child {
public:
    // Starts program (searched in PATH when it has no slash) with args, in directory
    // cwd (empty: the test's own), with pipes for standard input, output and error.
    // errPipeBytes: the standard error pipe's capacity (0: the system's); a child that
    // writes more waits there until the test collects it.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::string& cwd = {}, int errPipeBytes = 0);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes all of data to the child's standard input while collecting its output.
    void Write(const std::string& data);
    // Collects output until err holds text, or the child ends, or the deadline passes
    // (which only bounds a hang: it is not what a test asserts on). True when found.
    bool WaitForErr(const std::string& text, std::chrono::seconds deadline);
    // Collects output until the child has read all that was written to its standard
    // input (its pipe is empty): it is then waiting for more. False at the deadline or
    // once the input is closed.
    bool WaitUntilInputTaken(std::chrono::seconds deadline);
    void CloseInput();
    // Whether the child still takes standard input: false once it has closed it or ended.
    bool InputOpen() const { return input >= 0; }
    void Kill(int signalNumber);
    // Closes standard input, collects everything and reaps the child.
    RunResult Finish();
    // Finish, for a child that must end by itself soon: one still running at the
    // deadline is killed (exit status 128 + SIGKILL), and err says so.
    RunResult FinishWithin(std::chrono::seconds deadline);

    const std::string& Err() const { return result.err; }

private:
    // Moves what the pipes hold into result; waits up to timeoutMs. False once both
    // output pipes are closed.
    bool Pump(int timeoutMs);
    // Waits for the child's end and records its status.
    RunResult Reap();

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int error = -1;
    RunResult result;
};

// Runs to the end with data on standard input.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdinData = {}, const std::string& cwd = {});
RunResult RunPcmHost(const std::vector<std::string>& args, const std::string& stdinData = {},
                     const std::string& cwd = {});

}  // namespace E2E
