// Per-component verbose-logging levels, read once from "debuglogconfig.json"
// in the install root when the process logger is set up. Not thread-safe:
// built and loaded by the logger under its lock, read-only afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "LoggingTypes.h"

class CAppLogCustomConfig {
public:
    struct ComponentRow {
        const char* name;
        CUST_LOG_COMPONENT id;
        CUST_LOG_LEVEL defaultLevel;
    };

    // Fills the name/id/default maps from the component list and loads the
    // configured levels (all defaults when the file is missing or bad).
    CAppLogCustomConfig();
    virtual ~CAppLogCustomConfig();

    // Loads the configured levels unless already loaded; on failure they are
    // the defaults.
    void initConfigurationMap();
    // out := defaults, then the levels of the file. 0, or one of the
    // APPLOGCUSTOMCONFIG_ERROR_* codes (out may then be partly filled).
    unsigned long loadConfigurationFromFile(std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& out);
    // Logs "name : level" for every listed component.
    void logConfigurationMap();

    // 0 when the name is unknown.
    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;
    // "unknown" when the id is not listed.
    std::string GetComponentName(CUST_LOG_COMPONENT id) const;
    const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& GetConfiguration() const;

    // Path of the configuration file; returns 0.
    unsigned long getConfigurationFilePath(std::string& out) const;
    // Whole file into out; 0, or CONFIG_FILE_NOT_FOUND (not logged),
    // CONFIG_FILE_NOT_READABLE (empty, not regular, owner may not read),
    // UNABLE_TO_OPEN_CONFIG_FILE.
    unsigned long getConfigurationFileContents(std::string& out) const;

    // Test seam: reads this file instead of the one in the install root;
    // empty restores the default. Set before any instance is created.
    static void SetConfigurationFilePathForTesting(const std::string& path);

    static const ComponentRow sm_componentsList[];
    static const size_t sm_componentsCount;

private:
    std::map<std::string, CUST_LOG_COMPONENT> m_nameToId;
    std::map<CUST_LOG_COMPONENT, std::string> m_idToName;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_defaultLevels;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_configuredLevels;
};
