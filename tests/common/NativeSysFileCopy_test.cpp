/*
 * Tests FileCopy and FileMove on real files inside a fresh temporary folder per test and checks
 * the recorded log for the expected error text. The fixture's entryCount proves that a failed copy
 * leaves no stray or partial file behind. The write-error test forks a child with a 4096-byte file
 * size limit so that a write fails midway. The move tests branch on the effective user id: as root
 * the target ends up owned by 0:0, otherwise chown fails and the source is kept.
 */
#include "NativeSysFileCopy.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

class NativeSysFileCopy : public ::testing::Test {
protected:
    size_t entryCount() const
    {
        size_t count = 0;
        DIR* dir = opendir(m_folder.path().c_str());
        while (dirent* entry = readdir(dir)) {
            // Each name starting with a dot is skipped, so "." and ".." never count and an empty
            // folder gives 0.
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        return count;
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat info;
        EXPECT_EQ(0, stat(path.c_str(), &info));
        // The 07777 mask keeps the permission bits plus setuid, setgid and sticky and drops the
        // file type bits, so a regular file with mode 0100640 gives 0640.
        return info.st_mode & 07777;
    }
    LogRecorder m_log;
    TempFolder m_folder;
    // These paths are built from m_folder, which works only because m_folder is declared, and so
    // initialised, before them.
    const std::string m_source = m_folder / "source";
    const std::string m_destination = m_folder / "destination";
};

TEST_F(NativeSysFileCopy, CopiesAndReplaces)
{
    // 12305 bytes, which is not a multiple of 4096, so the copy has to carry a short final piece
    // as well as whole blocks.
    const std::string big(3 * 4096 + 17, 'x');
    TempFolder::write(m_source, big);
    TempFolder::write(m_destination, "old");
    EXPECT_TRUE(FileCopy(m_source, m_destination, false));
    EXPECT_EQ(big, TempFolder::read(m_destination));

    TempFolder::write(m_source, "");
    // An empty source copied to a name that does not exist yet succeeds even with the third
    // argument true, and creates an empty file.
    EXPECT_TRUE(FileCopy(m_source, m_folder / "new", true));
    EXPECT_TRUE(TempFolder::exists(m_folder / "new"));
    EXPECT_EQ("", TempFolder::read(m_folder / "new"));
    // Three entries: source, destination and "new", with nothing else left over from either copy.
    EXPECT_EQ(3u, entryCount());
}

TEST_F(NativeSysFileCopy, FailIfExistsLeavesBothFiles)
{
    TempFolder::write(m_source, "new");
    TempFolder::write(m_destination, "old");
    EXPECT_FALSE(FileCopy(m_source, m_destination, true));
    EXPECT_TRUE(m_log.contains("File already exists: " + m_destination, 'E'));
    EXPECT_EQ("old", TempFolder::read(m_destination));
    EXPECT_EQ("new", TempFolder::read(m_source));
}

TEST_F(NativeSysFileCopy, UnreadableSourceFailsWithoutAPartialDestination)
{
    EXPECT_FALSE(FileCopy(m_folder / "missing", m_destination, false));
    EXPECT_TRUE(m_log.contains("fstream::open", 'E'));
    // A folder opens but cannot be read.
    EXPECT_FALSE(FileCopy(m_folder.path(), m_destination, false));
    EXPECT_TRUE(m_log.contains("fstream::read", 'E'));
    // Neither failed copy left a destination file in the folder.
    EXPECT_EQ(0u, entryCount());
}

TEST_F(NativeSysFileCopy, WriteErrorFailsWithoutAPartialDestination)
{
    // 12288 bytes, three times the limit the child sets below.
    TempFolder::write(m_source, std::string(3 * 4096, 'y'));
    TempFolder::write(m_destination, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may not grow beyond 4096 bytes in the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is inverted: 0 means FileCopy reported failure, which is the expected
        // result. _exit ends the child without running exit handlers inherited from the parent.
        _exit(FileCopy(m_source, m_destination, false) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a failed write was reported as success";
    // The old destination is gone as well, and the folder holds only the source.
    EXPECT_FALSE(TempFolder::exists(m_destination));
    EXPECT_EQ(1u, entryCount());
}

TEST_F(NativeSysFileCopy, MoveCreatesFoldersSetsModeAndOwner)
{
    TempFolder::write(m_source, "data");
    const std::string target = m_folder / "a/b/c/target";
    const bool root = geteuid() == 0;
    // FileMove is expected to succeed only as root, because only root may give the file to 0:0.
    EXPECT_EQ(root, FileMove(m_source, target, 0640, true));
    EXPECT_TRUE(TempFolder::isFolder(m_folder / "a/b/c"));
    EXPECT_EQ("data", TempFolder::read(target));
    // The requested mode is in place even when the ownership change fails.
    EXPECT_EQ(0640u, modeOf(target));
    if (!root) {
        EXPECT_TRUE(m_log.contains("chown", 'E'));
        EXPECT_TRUE(TempFolder::exists(m_source));
        return;
    }
    struct stat info;
    ASSERT_EQ(0, stat(target.c_str(), &info));
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(0u, info.st_gid);
    EXPECT_FALSE(TempFolder::exists(m_source));
}

TEST_F(NativeSysFileCopy, MoveWithoutModeKeepsAModeAndNeverAddsSpecialBits)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving files to root needs root";
    }
    TempFolder::write(m_source, "data");
    ASSERT_EQ(0, chmod(m_source.c_str(), 0604));
    TempFolder::write(m_destination, "old");
    ASSERT_EQ(0, chmod(m_destination.c_str(), 0620));
    EXPECT_TRUE(FileMove(m_source, m_destination, -1, false));
    EXPECT_EQ(0620u, modeOf(m_destination));
    // A new destination takes the source's permissions.
    EXPECT_TRUE(FileMove(m_source, m_folder / "fresh", -1, false));
    EXPECT_EQ(0604u, modeOf(m_folder / "fresh"));
    // With the last argument false, the source is still there after two successful moves.
    EXPECT_TRUE(TempFolder::exists(m_source));
}

TEST_F(NativeSysFileCopy, MoveFailures)
{
    TempFolder::write(m_source, "data");
    EXPECT_FALSE(FileMove(m_source, "no-folder", 0600, false));
    TempFolder::write(m_folder / "file", "");
    // A path that passes through a regular file cannot be created.
    EXPECT_FALSE(FileMove(m_source, m_folder / "file/sub/target", 0600, false));
    EXPECT_FALSE(FileMove(m_folder / "missing", m_destination, 0600, false));
    EXPECT_TRUE(m_log.contains("FileCopy", 'E'));
    // None of the failed moves touched the source.
    EXPECT_TRUE(TempFolder::exists(m_source));
}

}  // namespace
