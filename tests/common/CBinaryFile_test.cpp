/*
 * Tests reading a whole file into a buffer the call allocates with new[], and writing a file so
 * that it replaces the old content. It also covers the size limit and the error codes with their
 * logged messages. The fixture's LogRecorder collects the messages checked by contains(), and
 * TempFolder supplies the scratch paths.
 */
#include "CBinaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

class CBinaryFileTest : public ::testing::Test {
protected:
    // A sparse file of the given length.
    std::string sized(const std::string& name, off_t length)
    {
        // truncate extends the empty file without writing data, so even a file at the size limit
        // costs next to no disk space.
        const std::string path = m_folder / name;
        TempFolder::write(path, "");
        EXPECT_EQ(0, truncate(path.c_str(), length));
        return path;
    }
    LogRecorder m_log;
    TempFolder m_folder;
};

TEST_F(CBinaryFileTest, WriteThenReadRoundTrip)
{
    const unsigned char data[] = {0, 1, 2, 0xff, 0x80, 0};
    const std::string path = m_folder / "blob";
    // The old content is longer than the new data, so reading back exactly 6 bytes shows that
    // Write truncates.
    TempFolder::write(path, "older and longer content");
    ASSERT_EQ(0u, CBinaryFile::Write(path, data, sizeof(data)));

    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(0u, CBinaryFile::Read(path, buffer, size));
    ASSERT_EQ(sizeof(data), size);
    EXPECT_EQ(0, memcmp(data, buffer, size));
    delete[] buffer;

    // Writing null with length 0 leaves an empty file, and reading it sets size to 0. The buffer
    // is still released, and delete[] on null does nothing.
    ASSERT_EQ(0u, CBinaryFile::Write(path, nullptr, 0));
    buffer = nullptr;
    size = 99;
    EXPECT_EQ(0u, CBinaryFile::Read(path, buffer, size));
    EXPECT_EQ(0u, size);
    delete[] buffer;
}

TEST_F(CBinaryFileTest, SizeLimit)
{
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    // A file of exactly sm_uiMaxFileSizeInBytes is accepted.
    ASSERT_EQ(0u, CBinaryFile::Read(sized("max", CBinaryFile::sm_uiMaxFileSizeInBytes), buffer, size));
    EXPECT_EQ(CBinaryFile::sm_uiMaxFileSizeInBytes, size);
    ASSERT_NE(nullptr, buffer);
    delete[] buffer;

    unsigned char marker = 0;
    buffer = &marker;
    size = 0;
    // One byte over the limit is refused. Size still reports the file length, 104857600 + 1 =
    // 104857601, while the buffer pointer is left untouched, so the caller must not free it.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Read(sized("over", CBinaryFile::sm_uiMaxFileSizeInBytes + 1), buffer, size));
    EXPECT_EQ(104857601u, size);
    EXPECT_EQ(&marker, buffer);
    EXPECT_TRUE(m_log.contains("File size exceeds the limit allowed.", 'E'));
}

TEST_F(CBinaryFileTest, Failures)
{
    unsigned char* buffer = nullptr;
    unsigned int size = 7;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinaryFile::Read("", buffer, size));
    EXPECT_TRUE(m_log.contains("tstrFile empty", 'E'));
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Read(m_folder / "missing", buffer, size));
    EXPECT_TRUE(m_log.contains("file.is_open", 'E'));
    // A folder opens but cannot be read.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Read(m_folder.path(), buffer, size));
    EXPECT_TRUE(m_log.contains("file.read", 'E'));
    // After these failures the buffer stays null and size is reset from 7 to 0.
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, size);

    const unsigned char data[] = {1};
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinaryFile::Write("", data, 1));
    // The parent folder does not exist, so the file cannot be opened.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Write(m_folder / "no/such/folder", data, 1));
    // Writing onto a folder fails, and the folder itself is left in place.
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CBinaryFile::Write(m_folder.path(), data, 1));
    EXPECT_TRUE(TempFolder::isFolder(m_folder.path()));
}

}  // namespace
