/*
 * Fills the headend-selection settings from the preference manager. GetSettings starts from the
 * struct's defaults, and getAHSPreferences overwrites only the values that read correctly. The
 * enable flag is read first and gates the rest, so the suspend time and improvement keep their
 * values whenever selection is off.
 */
#include "CAHSSettings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "PreferenceMgr.h"

CAHSSettings::CAHSSettings() {}

CAHSSettings::~CAHSSettings() {}

void CAHSSettings::GetSettings(HS_SETTINGS& settings)
{
    // Resetting first keeps values from an earlier call out of the result.
    settings = HS_SETTINGS();
    getAHSPreferences(settings);
}

uint32_t CAHSSettings::readNumber(const std::string& text)
{
    // Like strtoul: leading blanks and digits count, the rest is ignored.
    // A sign or a value beyond 32 bits does not read as a number.
    const char* start = text.c_str();
    // Examples: "  42x" reads 42, "+7" and "-7" read 0, and "4294967296" reads 0 because it
    // exceeds 32 bits.
    while (*start == ' ' || *start == '\t')
        ++start;
    if (*start == '-' || *start == '+')
        return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(start, &end, 10);
    if (end == start || errno == ERANGE || value > std::numeric_limits<uint32_t>::max())
        return 0;
    return static_cast<uint32_t>(value);
}

void CAHSSettings::getAHSPreferences(HS_SETTINGS& settings)
{
    CInstanceSmartPtr<PreferenceMgr> manager(PreferenceMgr::acquireInstance());
    if (!manager) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance failed");
        return;
    }

    std::string value;
    unsigned long rc = manager->getPreferenceValue(EnableAutomaticServerSelection, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "EnableAutomaticServerSelection");
    } else {
        // Only the exact text "true" enables selection; "True" or "1" leaves it off.
        settings.enabled = (value == "true");
    }
    if (!settings.enabled)
        return;

    value.clear();
    rc = manager->getPreferenceValue(AutoServerSelectionSuspendTime, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "AutoServerSelectionSuspendTime");
    } else if (!value.empty()) {
        const uint32_t suspendTime = readNumber(value);
        // Zero, unreadable and out-of-range text all read as 0, and the field keeps its value.
        if (suspendTime == 0)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid value %d for preference AutoServerSelectionSuspendTime",
                          0);
        else
            settings.suspendTime = suspendTime;
    }

    value.clear();
    rc = manager->getPreferenceValue(AutoServerSelectionImprovement, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc),
                       "%s", "AutoServerSelectionImprovement");
    } else if (!value.empty()) {
        const uint32_t improvement = readNumber(value);
        // The floor is 10: "5" is logged and the field keeps its value, which is 20 after
        // GetSettings, while "10" is accepted.
        if (improvement < 10)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid value %d for preference AutoServerSelectionImprovement",
                          static_cast<int>(improvement));
        else
            settings.improvement = improvement;
    }
}
