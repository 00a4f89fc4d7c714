// Switches the process's identity to a named user, for a while (effective
// ids, back to root with Stop) or for good (real ids), and answers which
// user owns a process and whether a user is an administrator.
//
// The identity belongs to the whole process: a temporary switch affects every
// thread until Stop. The switches look the user up and log, which is not
// async-signal-safe: never call them between fork and exec (CProcessApi
// resolves the account before it forks and switches in the child itself).
#pragma once

#include <pwd.h>

#include <string>

class CUnixImpersonate {
public:
    // Remembers the name (empty for null); the identity is unchanged.
    explicit CUnixImpersonate(const char* user);
    // Returns to root when a temporary switch is still in force.
    ~CUnixImpersonate();

    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;

    // Temporary switch of groups and effective ids; needs a real user of
    // root. GLOBAL_ERROR_UNEXPECTED for an unknown user or a failed call.
    unsigned long Start();
    // Back to root's effective ids and groups; GLOBAL_ERROR_UNEXPECTED on failure.
    unsigned long Stop();
    // Permanent switch of groups and real ids; there is no way back.
    unsigned long PermanentlyBecomeUser();
    // Groups then group and user ids of the entry (real ids when permanent).
    // GLOBAL_ERROR_NULL_POINTER for a null entry; GLOBAL_ERROR_UNEXPECTED
    // at the first failed call, which stops the sequence.
    unsigned long impersonate(const passwd* entry, bool permanent);

    // Name of the real user of the process; GLOBAL_ERROR_UNEXPECTED when the
    // process or its user is unknown.
    static unsigned long GetUsernameOwningProcess(unsigned int pid, std::string& user);
    // The user is a member of the group "admin" or "wheel".
    static bool UserHasAdminRights(const std::string& user);

private:
    // Looks the user up and switches to it (Start and PermanentlyBecomeUser).
    unsigned long switchTo(bool permanent);

    std::string m_user;
    bool m_bImpersonating;
};
