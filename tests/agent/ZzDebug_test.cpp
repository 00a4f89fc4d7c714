/*
 * Debug aid: sends log text to stderr through PrintSink, starts the peer in the connected state,
 * builds the agent and prints the result of attach().
 */
#include "AgentLinkFixture.h"
#include "CAppLog.h"
#include "ILogger.h"
#include <cstdio>
class PrintSink : public ILogger {
public:
    unsigned long Log(Logging::Severity, const char* text, const char*, Logging::MessageID, Logging::DebugImportance) override
    { fprintf(stderr, "LOG: %s\n", text ? text : ""); return 0; }
};
TEST_F(AgentLinkTest, ZzDebug)
{
    long r = 0;
    CAppLog log(r, "dbg", new PrintSink());
    startPeer({"--state", "connected"});
    makeAgent();
    fprintf(stderr, "attach -> %d\n", attach());
}
