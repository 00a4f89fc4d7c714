// Settings of the automatic headend selection: fixed time limits, probe
// counts and cache lifetime, plus the three values the preferences may
// change. Each selection run and each selection cache reads a fresh copy.
#pragma once

#include <cstdint>
#include <string>

struct HS_SETTINGS {
    bool enabled = false;                  // "EnableAutomaticServerSelection" is "true"
    uint32_t suspendTime = 4;              // "AutoServerSelectionSuspendTime"; read by nobody
    uint32_t improvement = 20;             // percent, "AutoServerSelectionImprovement"
    uint32_t cacheLifetimeDays = 14;       // selection cache entries expire after this
    uint32_t timeLimitMs = 7000;           // overall limit of a selection run
    uint32_t reconnectTimeLimitMs = 2000;  // overall limit of a run for a reconnection
    uint32_t probeTimeoutMs = 1000;        // connect time-out of each measuring probe
    uint32_t probeCount = 3;               // probes per gateway
    uint32_t testProbeTimeoutMs = 4000;    // connect time-out of the test probe
    uint32_t reservedCount = 3;            // read by nobody
};

class CAHSSettings {
public:
    CAHSSettings();
    ~CAHSSettings();

    // Sets every field to its default, then applies the preferences. Failures
    // are logged and leave the defaults. Any thread.
    void GetSettings(HS_SETTINGS& settings);
    // Applies the preferences in force (through the preference manager
    // singleton) to settings; fields whose preference is missing or invalid
    // keep their value. Without enabled, the other two are not read.
    void getAHSPreferences(HS_SETTINGS& settings);

private:
    // Decimal text as an unsigned 32-bit number; 0 when it does not read as one.
    static uint32_t readNumber(const std::string& text);
};
