// Test fixture for the preference manager: a temporary install root and home
// with writers for client profiles, the preference files and the local
// policy, one manager that is not the singleton, and a recording update
// callback.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IPreferenceUpdateCB.h"
#include "OsVersion.h"
#include "Preference.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"
#include "UserPreferencesFixture.h"

// Answers true for the ids of its override table and replaces their value.
class RecordingUpdateCB : public IPreferenceUpdateCB {
public:
    // Counts each report that loading has finished.
    void OnLoadPreferencesComplete() override { ++completions; }
    // Only ids that have an entry in the override table are reported as overridable.
    bool IsPreferenceOverridable(PreferenceId id) override { return overrides.count(id) != 0; }
    // Records each queried id in order, swaps in its override and always reports a change; map
    // operator[] would insert an empty override for an id not in the table.
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override
    {
        asked.push_back(id);
        value = overrides[id];
        changed = true;
    }

    std::map<PreferenceId, std::string> overrides;
    std::vector<PreferenceId> asked;
    int completions = 0;
};

class PreferenceMgrTest : public PreferenceFilesTest {
protected:
    // Releases the manager made by manager() before the base fixture's teardown runs, and clears
    // the pointer so a second teardown does nothing.
    void TearDown() override
    {
        if (m_manager != nullptr)
            m_manager->releaseInstance();
        m_manager = nullptr;
        PreferenceFilesTest::TearDown();
    }

    // Client profiles are written under the temporary root, in this subfolder.
    std::string profileFolder() const { return m_root / "vpn/profile"; }

    // Writes a client profile with the given settings and host entries.
    std::string writeProfile(const std::string& name, const std::string& clientInit,
                             const std::string& hostEntries = "")
    {
        // Creates the folder chain before the profile is written into it.
        EXPECT_TRUE(MakeSureDirectoryPathExists(profileFolder().c_str()));
        const std::string path = profileFolder() + "/" + name;
        // The settings go inside ClientInitialization and the host entries inside ServerList; with
        // no host entries the server list is empty.
        TempFolder::write(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuarnVpnProfile>"
                                "<ClientInitialization>" + clientInit + "</ClientInitialization>"
                                "<ServerList>" + hostEntries + "</ServerList></QuarnVpnProfile>\n");
        return path;
    }
    static std::string hostEntry(const std::string& name, const std::string& address, const std::string& extra = "")
    {
        // The extra text is placed inside the HostEntry element, after the address.
        return "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + address + "</HostAddress>" + extra +
               "</HostEntry>";
    }
    // A preference file whose controllable section holds body.
    static void writeControllable(const std::string& path, const std::string& body)
    {
        writePreferences(path, "<ControllablePreferences>" + body + "</ControllablePreferences>");
    }
    void writePolicy(const std::string& body)
    {
        // The local policy file is written at the root, with the given body inside its
        // TivarelLocalPolicy element.
        TempFolder::write(m_root / "TivarelLocalPolicy.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TivarelLocalPolicy tqversion=\"5.0.0.1\">\n" +
                              body + "\n</TivarelLocalPolicy>\n");
    }

    PreferenceMgr& manager(bool privileged = false, IPreferenceUpdateCB* callback = nullptr)
    {
        // Created on the first call only. Later calls ignore the privileged and callback arguments
        // and return the same manager.
        if (m_manager == nullptr)
            m_manager = new PreferenceMgr(std::weak_ptr<IProfilesCB>(), privileged, callback, VPN_TUNNEL_SCOPE_USER);
        return *m_manager;
    }
    unsigned long load(const std::string& profile = "", bool force = false, const std::string& user = "")
    {
        // Always loads for the user tunnel scope with no profile monitoring; user and profile
        // default to empty.
        return manager().loadPreferences(user, profile, force, VPN_TUNNEL_SCOPE_USER,
                                         ProfileMgr::PROFILE_MONITOR_ACTION_NONE);
    }
    std::string value(PreferenceId id)
    {
        std::string text;
        // Expects a zero return; on failure it names the preference and returns whatever text the
        // call left.
        EXPECT_EQ(0u, manager().getPreferenceValue(id, text)) << PreferenceBase::getPreferenceNameFromId(id);
        return text;
    }
    // The value a file object stores, or "<absent>".
    std::string stored(PreferenceScope scope, PreferenceId id)
    {
        UserPreferences* file = nullptr;
        // Answers "<no file>" when the manager has no parsed file for that scope.
        if (manager().getParsedPreferenceFile(scope, file) != 0 || file == nullptr)
            return "<no file>";
        // Holds the file's lock while the preference is looked up and its value is read.
        CManualLockGuard guard(file->getLock());
        Preference* preference = nullptr;
        if (!file->getControllablePreferences().getPreference(id, preference) || preference == nullptr)
            return "<absent>";
        return preference->getPreferenceValue();
    }

    // Stays null until manager() creates it.
    PreferenceMgr* m_manager = nullptr;
};
