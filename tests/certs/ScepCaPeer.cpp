/*
 * Runs the simulated SCEP CA script as a child process for the lifetime of one object and reads
 * back what it reports about itself. The constructor makes a private temporary folder for the
 * request log and spawns python3 with the child's stdout piped back. It then reads that pipe until
 * both the PORT and CAFP lines have arrived, or the pipe ends. The destructor stops and reaps the
 * child and removes the log and folder. url() and log() depend on the port and log path that the
 * constructor set.
 */
#include "ScepCaPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

ScepCaPeer::ScepCaPeer(const std::vector<std::string>& options)
{
    // mkdtemp rewrites the trailing XXXXXX in place. On failure m_folder stays empty and m_port
    // stays 0, which is how callers see that nothing started.
    char folder[] = "/tmp/scep_ca_test_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return;
    }
    m_folder = folder;
    m_logPath = m_folder + "/requests.jsonl";
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VLM_TEST_PEERS) + "/scep_ca.py",
                                     "--port", "0", "--log", m_logPath, "--run-seconds", "120"};
    args.insert(args.end(), options.begin(), options.end());
    // The argv entries point into the strings held by args, so args must stay alive until
    // posix_spawn has copied them.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except for the write end that dup2 installs
    // as its stdout, since a dup2 target does not inherit the close-on-exec flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or fgets would never see end of file if the child exits
    // without printing both lines.
    close(pipeFds[1]);
    FILE* out = fdopen(pipeFds[0], "r");
    char line[256];
    // The loop stops as soon as both values are known, so later output is left unread; a failed
    // spawn (m_pid -1) skips it entirely.
    while (out != nullptr && m_pid > 0 && (m_port == 0 || m_fingerprint.empty()) &&
           fgets(line, sizeof(line), out) != nullptr) {
        if (strncmp(line, "PORT ", 5) == 0) {
            m_port = atoi(line + 5);
        } else if (strncmp(line, "CAFP ", 5) == 0) {
            m_fingerprint = std::string(line + 5);
            // Strips the trailing LF, and a CR before it, that fgets keeps, so the fingerprint
            // compares equal to plain hex text.
            while (!m_fingerprint.empty() && (m_fingerprint.back() == '\n' || m_fingerprint.back() == '\r')) {
                m_fingerprint.pop_back();
            }
        }
    }
    // fclose also closes pipeFds[0]; only when fdopen failed is the descriptor closed by hand.
    if (out != nullptr) {
        fclose(out);
    } else {
        close(pipeFds[0]);
    }
}

ScepCaPeer::~ScepCaPeer()
{
    // SIGTERM followed by a blocking waitpid ensures the child is reaped before the folder is
    // removed.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (!m_folder.empty()) {
        // The log file is unlinked first because rmdir only removes an empty directory.
        unlink(m_logPath.c_str());
        rmdir(m_folder.c_str());
    }
}

std::string ScepCaPeer::url() const
{
    // With m_port 0 this still builds an address, ending in port 0.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/cgi-bin/pkiclient.exe";
}

std::vector<std::string> ScepCaPeer::log() const
{
    std::vector<std::string> lines;
    // If the log file does not exist, the stream fails at once and an empty vector comes back.
    std::ifstream in(m_logPath);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}
