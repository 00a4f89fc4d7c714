/*
 * Tests CUnixImpersonate's temporary and permanent user switches, its failure paths and its
 * process-owner and admin look-ups. Every actual switch runs in a forked child through inChild, so
 * the test process keeps its identity, and the child's exit code names the first check that
 * failed. The switching tests skip unless run as root with a nobody user.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "CUnixImpersonate.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// Used as a user name the tests expect to be unknown.
const char* const kUnknownUser = "vlm-no-such-user";

// Runs the body in a forked child so that identity changes stay there;
// the child's exit status is the body's result (0 = all checks held).
int inChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips atexit handlers and stream flushing in the child; the parent sees only the
        // low 8 bits of body's result.
        _exit(body());
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all give -1, never a check's
    // number.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

const passwd* nobody()
{
    // getpwnam returns shared static storage, so callers copy pw_uid and pw_gid at once.
    return getpwnam("nobody");
}

}  // namespace

TEST(CUnixImpersonate, UnknownUserLeavesIdentityUnchanged)
{
    LogRecorder log;
    uid_t euid = geteuid();
    uid_t uid = getuid();
    CUnixImpersonate impersonate(kUnknownUser);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, impersonate.Start());
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, impersonate.PermanentlyBecomeUser());
    EXPECT_EQ(euid, geteuid());
    EXPECT_EQ(uid, getuid());
    EXPECT_TRUE(log.contains("username: vlm-no-such-user", 'E'));
    // A null user name passed to impersonate is refused with NULL_POINTER.
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, impersonate.impersonate(nullptr, true));

    CUnixImpersonate unnamed(nullptr);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, unnamed.Start());
}

TEST(CUnixImpersonate, TemporarySwitchReturnsToRoot)
{
    if (getuid() != 0 || nobody() == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody";
    }
    const uid_t uid = nobody()->pw_uid;
    const gid_t gid = nobody()->pw_gid;
    EXPECT_EQ(0, inChild([&] {
        CUnixImpersonate impersonate("nobody");
        // Start changes the effective uid and gid only; the real uid must stay 0.
        if (impersonate.Start() != 0 || geteuid() != uid || getegid() != gid || getuid() != 0) {
            return 1;
        }
        if (impersonate.Stop() != 0 || geteuid() != 0 || getegid() != 0) {
            return 2;
        }
        return 0;
    }));
    // Destruction ends a switch still in force.
    EXPECT_EQ(0, inChild([&] {
        {
            CUnixImpersonate impersonate("nobody");
            if (impersonate.Start() != 0 || geteuid() != uid) {
                return 1;
            }
        }
        return geteuid() == 0 && getegid() == 0 ? 0 : 2;
    }));
}

TEST(CUnixImpersonate, PermanentSwitchHasNoWayBack)
{
    if (getuid() != 0 || nobody() == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody";
    }
    const uid_t uid = nobody()->pw_uid;
    const gid_t gid = nobody()->pw_gid;
    EXPECT_EQ(0, inChild([&] {
        LogRecorder log;
        {
            CUnixImpersonate impersonate("nobody");
            if (impersonate.PermanentlyBecomeUser() != 0) {
                return 1;
            }
            // The permanent switch sets the real and effective uid and the real gid to nobody's.
            if (getuid() != uid || geteuid() != uid || getgid() != gid) {
                return 2;
            }
        }
        // The destructor did not try to return to root.
        if (log.contains("CUnixImpersonate::Stop") || getuid() != uid) {
            return 3;
        }
        // With real and effective ids both nobody, setuid(0) must fail; success returns 4.
        return setuid(0) == 0 ? 4 : 0;
    }));
}

TEST(CUnixImpersonate, ProcessOwnerAndAdminRights)
{
    std::string user;
    ASSERT_EQ(0u, CUnixImpersonate::GetUsernameOwningProcess(static_cast<unsigned int>(getpid()), user));
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(self->pw_name, user);

    // Runs only when uid 0xFFFFFFFF has no passwd entry; the call for process 0x7FFFFFFE must then
    // fail, leave the output as it was and log a getpwuid error.
    if (getpwuid(static_cast<uid_t>(0xFFFFFFFFu)) == nullptr) {
        LogRecorder log;
        user = "unchanged";
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CUnixImpersonate::GetUsernameOwningProcess(0x7FFFFFFEu, user));
        EXPECT_EQ("unchanged", user);
        EXPECT_TRUE(log.contains("getpwuid", 'E'));
    }

    // Both an unknown and an empty name are denied admin rights.
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights(kUnknownUser));
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights(""));
}
