#include "process_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/TempFolder.h"

namespace {

// In a child (as between fork and exec): the descriptors from the first one
// named up are marked close-on-exec, those below keep their flag.
TEST(process_descriptors, MarksFromTheFirstDescriptorUp)
{
    int low[2];
    ASSERT_EQ(0, pipe(low));
    const int high = fcntl(low[0], F_DUPFD, 200);
    ASSERT_GE(high, 200);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool marked = process_mark_descriptors_cloexec(static_cast<unsigned int>(high));
        const bool highMarked = (fcntl(high, F_GETFD) & FD_CLOEXEC) != 0;
        const bool lowKept = (fcntl(low[0], F_GETFD) & FD_CLOEXEC) == 0 && (fcntl(low[1], F_GETFD) & FD_CLOEXEC) == 0;
        _exit(marked && highMarked && lowKept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(high);
    close(low[0]);
    close(low[1]);
}

// The path reaches the opened file even after its name is gone.
TEST(process_descriptors, PathReachesTheOpenedFileAfterItsNameIsGone)
{
    TempFolder folder;
    const std::string name = folder.path() + "/file";
    FILE* out = fopen(name.c_str(), "w");
    ASSERT_NE(nullptr, out);
    fputs("contents", out);
    fclose(out);
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, unlink(name.c_str()));

    const std::string path = process_descriptor_path(fd);
    const int again = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0) << path;
    char buffer[16] = {};
    EXPECT_EQ(8, read(again, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string("contents"), buffer);
    close(again);
    close(fd);
}

}  // namespace
