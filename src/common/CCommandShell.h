// Runs one shell command line and captures its standard output. Without a
// time limit the command runs through popen; with one it runs as a forked
// "/bin/sh -c" child in a process group of its own, and the whole group (the
// shell and every command it started) is killed when the limit runs out. The
// command's exit status is never examined. Any thread may run a command.
#pragma once

#include <fstream>
#include <list>
#include <mutex>
#include <ostream>
#include <string>

class CCommandShell {
public:
    CCommandShell();
    explicit CCommandShell(const char* command);
    virtual ~CCommandShell();

    // Runs the object's command (time limit in seconds, 0 for none) and
    // replaces output with everything captured, also after a failure.
    // GLOBAL_ERROR_NOT_INITIALIZED, running nothing, for an empty command.
    unsigned long Execute(std::string& output, unsigned int timeoutSeconds);
    // The same, writing into an open file stream.
    unsigned long Execute(std::ofstream& output, unsigned int timeoutSeconds);
    // Runs the given command line into the stream; GLOBAL_ERROR_BAD_PARAMETER for null.
    static unsigned long Execute(const char* command, std::ostream& output, unsigned int timeoutSeconds);
    // Runs the object's command without a time limit and on success appends its output lines.
    unsigned long Execute(std::list<std::string>& lines);
    // The same for a given command line; GLOBAL_ERROR_BAD_PARAMETER for null.
    static unsigned long Execute(const char* command, std::list<std::string>& lines);

    // Appends every line that ends in a line feed, each cut at its first
    // carriage return; text after the last line feed is dropped.
    static void ExtractLines(const std::string& output, std::list<std::string>& lines);
    // Runs the object's command (list form) and logs it with its duration and output.
    unsigned long ExecuteAndLogResults();

    // popen path: no time limit; GLOBAL_ERROR_UNEXPECTED when the command
    // cannot be started or its output not read.
    static unsigned long ExecuteNoTimeoutHelper(const char* command, std::ostream& output);
    // fork path: GLOBAL_ERROR_UNEXPECTED when the child cannot be started, the
    // output cannot be watched, or the limit runs out (the child's process
    // group is killed).
    // Returns only after the child has been reaped, or after at most 5 s more
    // of trying when it does not die.
    static unsigned long ExecuteTimeoutHelper(const char* command, std::ostream& output, unsigned int timeoutSeconds);

private:
    std::string m_command;
    // Serialises pipe creation and fork on the time-limited path.
    static std::mutex sm_forkMutex;
};
