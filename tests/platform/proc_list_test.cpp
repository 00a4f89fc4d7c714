/*
 * Checks proc_info_read, which fills a kinfo_proc for a process id and returns 0 or an errno
 * value. It is tried across a child's stopped, zombie and reaped states and on the test process
 * itself.
 */
#include "proc_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(proc_list, ReadsStatesOfAChild)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            pause();
        }
    }
    kinfo_proc record;
    ASSERT_EQ(0, kill(child, SIGSTOP));
    int status = 0;
    // Waiting with WUNTRACED ensures the stop has taken effect before the state is read.
    ASSERT_EQ(child, waitpid(child, &status, WUNTRACED));
    ASSERT_EQ(0, proc_info_read(child, &record));
    EXPECT_EQ(SSTOP, record.p_stat);
    EXPECT_EQ(getpid(), record.p_ppid);

    ASSERT_EQ(0, kill(child, SIGKILL));
    siginfo_t info;
    // WNOWAIT waits for the exit but leaves the child unreaped, so it reads as a zombie.
    ASSERT_EQ(0, waitid(P_PID, child, &info, WEXITED | WNOWAIT));
    ASSERT_EQ(0, proc_info_read(child, &record));
    EXPECT_EQ(SZOMB, record.p_stat);
    ASSERT_EQ(child, waitpid(child, &status, 0));

    // Once reaped, the process is gone and the read gives ESRCH.
    EXPECT_EQ(ESRCH, proc_info_read(child, &record));
    EXPECT_EQ(EINVAL, proc_info_read(getpid(), nullptr));
}

TEST(proc_list, CommandNameAndStartTime)
{
    kinfo_proc self;
    ASSERT_EQ(0, proc_info_read(getpid(), &self));
    EXPECT_EQ(SRUN, self.p_stat);
    EXPECT_LE(strlen(self.p_comm), 16u);
    // Fifteen bytes cover the fourteen-character name and its NUL, so this is an exact match.
    EXPECT_EQ(0, strncmp(self.p_comm, "platform_tests", 15));
    struct timeval now;
    gettimeofday(&now, nullptr);
    EXPECT_LE(self.p_starttime.tv_sec, now.tv_sec);
    EXPECT_GT(self.p_starttime.tv_sec, now.tv_sec - 3600);
}

}  // namespace
