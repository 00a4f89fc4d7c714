// How long the connection manager waits for the agent to report the tunnel
// up or down after handing it the start parameters. Tests shorten it.
#pragma once

class TunnelInitiationWait {
public:
    static constexpr unsigned int DefaultLimitMs = 180000;

    // The limit in milliseconds. Any thread.
    static unsigned int LimitMs();
    // Test seam: a shorter limit; 0 restores the default.
    static void SetLimitForTest(unsigned int milliseconds);
};
