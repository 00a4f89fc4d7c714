/*
 * Changes the process's user and group identity using the passwd and group databases. Start and
 * PermanentlyBecomeUser both go through switchTo, which looks up the stored name and calls
 * impersonate. Stop looks up uid 0 and restores root's effective ids and groups. m_bImpersonating
 * is set only by a successful Start and cleared by Stop or a permanent switch; the destructor uses
 * it to undo a switch still in force. The static queries read the process list and group database
 * and leave the identity alone.
 */
#include "CUnixImpersonate.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "SysUtils.h"
#include "proc_list.h"

namespace {

// Logs a failed system call with its errno and the system's text for it.
#define LOG_SYSCALL_FAILURE(callee, error)                                                                    \
    do {                                                                                                      \
        char _text[128];                                                                                      \
        const char* _message = strerror_r((error), _text, sizeof(_text));                                     \
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(error), "%s", _message); \
    } while (0)

// A passwd entry with its own storage.
struct PasswdEntry {
    passwd entry = {};
    passwd* found = nullptr;
    // The reentrant lookups write the entry's strings into this buffer, so the entry is valid only
    // while this object lives; a record too big for the buffer makes the lookup fail.
    std::vector<char> buffer = std::vector<char>(16384);
};

int lookUpName(const std::string& name, PasswdEntry& out)
{
    // The returned code, not errno, carries the error; a missing user returns 0 with found left
    // null.
    errno = 0;
    int error = getpwnam_r(name.c_str(), &out.entry, out.buffer.data(), out.buffer.size(), &out.found);
    return error;
}

int lookUpId(uid_t id, PasswdEntry& out)
{
    return getpwuid_r(id, &out.entry, out.buffer.data(), out.buffer.size(), &out.found);
}

bool groupHasMember(const char* group, const std::string& user)
{
    struct group entry = {};
    struct group* found = nullptr;
    std::vector<char> buffer(65536);
    // A failed or empty lookup counts as no member.
    if (getgrnam_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    // Only names in the group's member list count, so a user whose primary group this is but who
    // is not listed is not found.
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user == *member) {
            return true;
        }
    }
    return false;
}

}  // namespace

CUnixImpersonate::CUnixImpersonate(const char* user) : m_user(user != nullptr ? user : ""), m_bImpersonating(false)
{
}

CUnixImpersonate::~CUnixImpersonate()
{
    // Only a temporary switch is undone; after a permanent one there is nothing to return to.
    if (m_bImpersonating) {
        unsigned long rc = Stop();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CUnixImpersonate::Stop", static_cast<unsigned int>(rc));
        }
    }
}

unsigned long CUnixImpersonate::Start()
{
    unsigned long rc = switchTo(false);
    if (rc == 0) {
        m_bImpersonating = true;
    }
    return rc;
}

unsigned long CUnixImpersonate::switchTo(bool permanent)
{
    PasswdEntry user;
    int error = lookUpName(m_user, user);
    // A null result with error 0 means the name is not in the database, which is logged as no such
    // user.
    if (user.found == nullptr) {
        char text[128];
        const char* message = error != 0 ? strerror_r(error, text, sizeof(text)) : "no such user";
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getpwnam", static_cast<unsigned int>(error),
                       "error: %s; username: %s", message, m_user.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    unsigned long rc = impersonate(user.found, permanent);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CUnixImpersonate::impersonate", static_cast<unsigned int>(rc));
    }
    return rc;
}

unsigned long CUnixImpersonate::Stop()
{
    PasswdEntry root;
    int error = lookUpId(0, root);
    if (root.found == nullptr) {
        LOG_SYSCALL_FAILURE("getpwuid", error != 0 ? error : ENOENT);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The real ids are still root's, so the effective ids may return to them.
    if (setegid(root.found->pw_gid) != 0) {
        LOG_SYSCALL_FAILURE("setregid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (seteuid(root.found->pw_uid) != 0) {
        LOG_SYSCALL_FAILURE("seteuid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // initgroups runs after the effective uid is back to root, because setting the group list
    // needs root's privilege.
    if (initgroups(root.found->pw_name, root.found->pw_gid) != 0) {
        LOG_SYSCALL_FAILURE("initgroups", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The flag is cleared only after all three steps succeed, so a failure partway leaves it set
    // and the destructor tries again.
    m_bImpersonating = false;
    return 0;
}

unsigned long CUnixImpersonate::PermanentlyBecomeUser()
{
    unsigned long rc = switchTo(true);
    if (rc == 0) {
        m_bImpersonating = false;  // nothing is left to restore
    }
    return rc;
}

unsigned long CUnixImpersonate::impersonate(const passwd* entry, bool permanent)
{
    if (entry == nullptr) {
        LOG_SYSCALL_FAILURE("getpwnam", errno != 0 ? errno : ENOENT);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    // The group list is set first, while the process still has root's privilege to change it.
    if (initgroups(entry->pw_name, entry->pw_gid) != 0) {
        LOG_SYSCALL_FAILURE("initgroups", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (permanent) {
        // setgid comes before setuid because once the user is no longer root the group can no
        // longer be changed.
        if (setgid(entry->pw_gid) != 0) {
            LOG_SYSCALL_FAILURE("setgid", errno);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (setuid(entry->pw_uid) != 0) {
            LOG_SYSCALL_FAILURE("setuid", errno);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        return 0;
    }
    // The effective group changes before the effective user for the same reason; the real ids stay
    // root's, which is what lets Stop switch back.
    if (setegid(entry->pw_gid) != 0) {
        LOG_SYSCALL_FAILURE("setregid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (seteuid(entry->pw_uid) != 0) {
        LOG_SYSCALL_FAILURE("seteuid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

unsigned long CUnixImpersonate::GetUsernameOwningProcess(unsigned int pid, std::string& user)
{
    uid_t owner = static_cast<uid_t>(0xFFFFFFFFu);
    kinfo_proc* list = nullptr;
    size_t count = 0;
    // A failed fetch is only logged; the search below is skipped when no list came back.
    unsigned long rc = GetBSDProcessList(&list, &count);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "GetBSDProcessList", static_cast<unsigned int>(rc));
    }
    for (size_t i = 0; list != nullptr && i < count; ++i) {
        if (static_cast<unsigned int>(list[i].p_pid) == pid) {
            // The matching process's real uid is taken as its owner.
            owner = list[i].p_ruid;
            break;
        }
    }
    free(list);

    PasswdEntry entry;
    int error = lookUpId(owner, entry);
    if (entry.found == nullptr) {
        LOG_SYSCALL_FAILURE("getpwuid", error != 0 ? error : ENOENT);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (entry.found->pw_name == nullptr) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    user = entry.found->pw_name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& user)
{
    // Membership in either group counts; admin is checked first.
    return groupHasMember("admin", user) || groupHasMember("wheel", user);
}
