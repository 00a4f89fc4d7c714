/*
 * Starts the agent script through PeerProcess with a fixed argument list, then answers test
 * questions by reading its log file line by line. The counting helpers build quoted JSON key-value
 * fragments and count the lines that hold all of them. They only see what was written to the log
 * when they are called.
 */
#include "support/AgentPeer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempFolder.h"

AgentPeer::AgentPeer(const std::vector<std::string>& options) : AgentPeer(std::string(), options) {}

AgentPeer::AgentPeer(const std::string& logPath, const std::vector<std::string>& options) : m_logPath(logPath)
{
    // Port 0 asks the service for a free port; the port it gets is read back through port().
    std::vector<std::string> args = {PeerProcess::python(), PeerProcess::script("agent.py"), "--port", "0"};
    if (!logPath.empty())
        args.insert(args.end(), {"--log", logPath});
    // The runtime cap goes on the command line before the caller's options.
    args.insert(args.end(), {"--max-runtime", "120"});
    args.insert(args.end(), options.begin(), options.end());
    m_process.start(args);
}

void AgentPeer::command(const std::string& line)
{
    if (!m_process.writeLine(line))
        ADD_FAILURE() << "command not written: " << line;
}

std::string AgentPeer::log() const
{
    return TempFolder::read(m_logPath);
}

std::vector<std::string> AgentPeer::lines(const std::vector<std::string>& fragments) const
{
    std::vector<std::string> found;
    std::ifstream in(m_logPath);
    std::string line;
    // An empty fragment list matches every line. A log file that cannot be opened yields an empty
    // result.
    while (std::getline(in, line)) {
        bool all = true;
        for (const std::string& fragment : fragments)
            all = all && line.find(fragment) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

size_t AgentPeer::received(const std::string& name) const
{
    // For example, received("hello") counts lines holding both "dir": "in" and "name": "hello", so
    // the spacing after each colon must match the log exactly.
    return lines({"\"dir\": \"in\"", "\"name\": \"" + name + "\""}).size();
}

size_t AgentPeer::events(const std::string& event) const
{
    return lines({"\"dir\": \"event\"", "\"event\": \"" + event + "\""}).size();
}
