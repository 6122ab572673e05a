// Whether two names of an encode lead to one file, decided before anything is opened
// for writing: writing the log over the input destroys the input, and the log over the
// output destroys the output. The output may be the input itself with -f: the result
// goes to a temporary file that replaces the input by a rename once complete, and the
// job reads the input through descriptors opened before, which keep the old file.
#pragma once

#include <string>

namespace PcmHost {

// The files of one job. "-" as input is standard input, as output standard output;
// an empty input or log is not there.
struct JobFiles {
    std::string input;
    std::string output;
    std::string log;
    bool force = false;  // -f: the output may replace the input itself
};

// The file that path leads to: symbolic links followed to their last target, which
// need not exist (a dangling link leads to the name it holds). False after setting
// *error to one line for the user (a link that cannot be read, a loop).
bool FollowLinks(std::string path, std::string* target, std::string* error);

// One absolute, normalised spelling per file, whether it exists yet or not: links are
// followed first, dangling ones included, so a link and the name it holds meet.
std::string FileKey(const std::string& path);

// "" when no two of the files are one, else the refusal for the user. Existing files
// are compared by device and inode (so links and other spellings are seen through),
// names not created yet by their absolute, normalised spelling.
std::string FindAliasedFiles(const JobFiles& files);

}  // namespace PcmHost
