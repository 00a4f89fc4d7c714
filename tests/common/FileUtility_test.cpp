#include "FileUtility.h"

#include <gtest/gtest.h>

#include "ReturnCodes.h"
#include "support/TempFolder.h"

namespace {

TEST(FileUtility, ReadsEveryByteAsBytesAndAsText)
{
    TempFolder folder;
    const std::string content("one\n two\0three\r\n", 17);
    TempFolder::write(folder / "f", content);
    FileUtility file(folder / "f");
    long result = -1;
    const std::vector<unsigned char> bytes = file.readBytes(result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<unsigned char>(content.begin(), content.end()), bytes);
    result = -1;
    EXPECT_EQ(content, file.readString(result));
    EXPECT_EQ(0, result);

    TempFolder::write(folder / "empty", "");
    result = -1;
    EXPECT_TRUE(FileUtility(folder / "empty").readBytes(result).empty());
    EXPECT_EQ(0, result);
}

TEST(FileUtility, UnreadableFileGivesUnknownAndNothing)
{
    TempFolder folder;
    for (const std::string& path : {folder / "missing", folder.path()}) {
        SCOPED_TRACE(path);
        long result = 0;
        EXPECT_TRUE(FileUtility(path).readBytes(result).empty());
        EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNKNOWN), result);
        result = 0;
        EXPECT_EQ("", FileUtility(path).readString(result));
        EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_UNKNOWN), result);
    }
}

TEST(FileUtility, FileExtension)
{
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"cert.PEM", "pem"}, {"/a.b/file", "b/file"}, {"/etc/hosts", ""},
        {"name.", ""},       {"a.tar.GZ", "gz"},      {".hidden", "hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extension, FileUtility::getFileExtension(c.path)) << c.path;
    }
}

}  // namespace
