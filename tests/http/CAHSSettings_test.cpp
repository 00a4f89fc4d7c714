/*
 * These tests cover CAHSSettings::GetSettings against the preference manager singleton. Without
 * the singleton every field takes its default. With a loaded profile, the enabled flag, the
 * improvement and the suspend time come from preferences, and out-of-range or unreadable values
 * fall back to their defaults with an error logged. Each case loads a fresh singleton and releases
 * it, so no profile carries into the next case.
 */
#include <gtest/gtest.h>

#include "CAHSSettings.h"
#include "config/PreferenceMgrFixture.h"

namespace {

// The preference manager singleton loaded with a profile that sets the three
// selection preferences.
class AHSSettingsTest : public PreferenceMgrTest {
protected:
    void TearDown() override
    {
        // A singleton still held because a case stopped early is released before the base
        // teardown.
        if (m_singleton != nullptr)
            m_singleton->releaseInstance();
        PreferenceMgrTest::TearDown();
    }
    void loadProfile(const std::string& enabled, const std::string& improvement, const std::string& suspendTime)
    {
        // The improvement and suspend-time elements sit inside the enable element, and one host
        // entry completes the profile.
        writeProfile("corp.xml", "<EnableAutomaticServerSelection UserControllable=\"false\">" + enabled +
                                     "<AutoServerSelectionImprovement>" + improvement +
                                     "</AutoServerSelectionImprovement><AutoServerSelectionSuspendTime>" +
                                     suspendTime +
                                     "</AutoServerSelectionSuspendTime></EnableAutomaticServerSelection>",
                     hostEntry("corp", "vpn.corp.example"));
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_singleton, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                             std::weak_ptr<IProfilesCB>()));
        ASSERT_EQ(0u, m_singleton->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER,
                                                   ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
    }
    HS_SETTINGS read()
    {
        // Seeding enabled, improvement and timeLimitMs with non-default values shows that
        // GetSettings overwrites each of them.
        HS_SETTINGS settings;
        settings.enabled = true;
        settings.improvement = 77;
        settings.timeLimitMs = 1;
        CAHSSettings().GetSettings(settings);
        return settings;
    }

    PreferenceMgr* m_singleton = nullptr;
};

}  // namespace

TEST_F(AHSSettingsTest, DefaultsWithoutPreferenceManager)
{
    // No singleton was created, so acquireInstance fails and is logged, and every field takes its
    // default, for example improvement 20 and suspend time 4.
    const HS_SETTINGS s = read();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(4u, s.suspendTime);
    EXPECT_EQ(20u, s.improvement);
    EXPECT_EQ(14u, s.cacheLifetimeDays);
    EXPECT_EQ(7000u, s.timeLimitMs);
    EXPECT_EQ(2000u, s.reconnectTimeLimitMs);
    EXPECT_EQ(1000u, s.probeTimeoutMs);
    EXPECT_EQ(3u, s.probeCount);
    EXPECT_EQ(4000u, s.testProbeTimeoutMs);
    EXPECT_EQ(3u, s.reservedCount);
    EXPECT_TRUE(m_log.contains("PreferenceMgr::acquireInstance failed", 'E'));
}

TEST_F(AHSSettingsTest, PreferenceValues)
{
    const struct {
        const char* enabled;
        const char* improvement;
        const char* suspendTime;
        bool wantEnabled;
        uint32_t wantImprovement;
        uint32_t wantSuspendTime;
        const char* logged;  // fragment of an error entry, or empty
    } cases[] = {
        {"true", "35", "9", true, 35, 9, ""},
        {"true", "10", "1", true, 10, 1, ""},
        {"true", "9", "5", true, 20, 5, "Invalid value 9 for preference AutoServerSelectionImprovement"},
        {"true", "fast", "5", true, 20, 5, "Invalid value 0 for preference AutoServerSelectionImprovement"},
        {"true", "30", "0", true, 30, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
        {"true", "30", "soon", true, 30, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
        {"true", "30", "99999999999", true, 30, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
        // Case-sensitive: not enabled, and the other two are not read.
        {"TRUE", "9", "0", false, 20, 4, ""},
        {"false", "50", "8", false, 20, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + " " + c.improvement + " " + c.suspendTime);
        m_log.clear();
        loadProfile(c.enabled, c.improvement, c.suspendTime);
        const HS_SETTINGS s = read();
        EXPECT_EQ(c.wantEnabled, s.enabled);
        EXPECT_EQ(c.wantImprovement, s.improvement);
        EXPECT_EQ(c.wantSuspendTime, s.suspendTime);
        EXPECT_EQ(14u, s.cacheLifetimeDays);
        EXPECT_EQ(7000u, s.timeLimitMs);
        // An empty fragment means the case must log no "Invalid value" entry at all.
        if (*c.logged != 0)
            EXPECT_TRUE(m_log.contains(c.logged, 'E'));
        else
            EXPECT_FALSE(m_log.contains("Invalid value"));
        // Releasing and clearing here keeps TearDown from releasing the same singleton a second
        // time.
        m_singleton->releaseInstance();
        m_singleton = nullptr;
    }
}
