// The program's file module on real files in a temporary folder: the bounded reader's refusals
// and their reasons, links followed (and a dangling one told apart), and write-then-rename:
// every flush through the SyncFile seam, the new text flushed before the rename, the folder
// after it, the old text kept whole when a flush fails.
#include "state/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state/seams.h"

namespace zebbo {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zebbo_files_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override {
        SetSyncFile({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string In(const std::string& name) const { return folder_ + "/" + name; }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::string text;
        EXPECT_TRUE(ReadSmallFile(path, 1 << 20, &text));
        return text;
    }
    std::string folder_;
};

TEST_F(FilesTest, TheReaderSaysWhyItRefused) {
    Write(In("small"), "twelve bytes");
    Write(In("large"), std::string(2048, 'x'));
    fs::create_directory(In("folder"));
    ASSERT_EQ(mkfifo(In("pipe").c_str(), 0600), 0);
    fs::create_symlink(In("nowhere"), In("dangling"));
    struct Case {
        const char* name;
        bool ok;
        const char* reason;
        bool missing;
    };
    const Case cases[] = {
        {"small", true, "", false},
        {"large", false, "larger than 1 KB", false},
        {"folder", false, "not a plain file", false},
        {"pipe", false, "not a plain file", false},  // and it did not wait for a writer
        {"absent", false, "No such file or directory", true},
        {"dangling", false, "No such file or directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        std::string reason;
        bool missing = false;
        EXPECT_EQ(ReadSmallFile(In(c.name), 1024, &bytes, &reason, &missing), c.ok);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(missing, c.missing);
        if (c.ok) {
            EXPECT_EQ(bytes, "twelve bytes");
        }
    }
}

TEST_F(FilesTest, LinksAreFollowedToTheirEnd) {
    Write(In("target"), "x");
    fs::create_symlink("target", In("one"));  // relative to the link's folder
    fs::create_symlink(In("one"), In("two"));
    fs::create_symlink("missing", In("broken"));
    fs::create_symlink("loop", In("loop"));
    bool dangling = true;
    EXPECT_EQ(FollowLinks(In("two"), &dangling), In("target"));
    EXPECT_FALSE(dangling);
    EXPECT_EQ(FollowLinks(In("broken"), &dangling), In("missing"));
    EXPECT_TRUE(dangling);
    EXPECT_EQ(FollowLinks(In("absent"), &dangling), In("absent"));
    EXPECT_FALSE(dangling);  // no link at all: a file still to be made
    EXPECT_EQ(FollowLinks(In("loop"), &dangling), In("loop"));
}

// The new text is on the disk before its name replaces the old one, and the name after: a
// power cut leaves the old text or the new, never an empty file.
TEST_F(FilesTest, WriteThenRenameFlushesTheTextThenTheFolderThroughTheSeam) {
    const std::string target = In("config.txt");
    Write(target, "old text");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    struct stat old {};
    ASSERT_EQ(stat(target.c_str(), &old), 0);
    std::vector<std::string> seen;  // "folder", or the text of the file flushed
    SetSyncFile([&](int fd) {
        struct stat info {};
        fstat(fd, &info);
        if (S_ISDIR(info.st_mode)) {
            seen.push_back("folder holds " + Read(target));
        } else {
            std::string text(static_cast<std::size_t>(info.st_size), '\0');
            if (pread(fd, text.data(), text.size(), 0) < 0) text = "unreadable";
            seen.push_back("file " + text + ", target " + Read(target));
        }
        return 0;
    });
    int failure = 0;
    EXPECT_EQ(WriteThenRename(target, "new text", &old, &failure), Replaced::Written);
    EXPECT_EQ(seen, (std::vector<std::string>{"file new text, target old text",
                                              "folder holds new text"}));
    struct stat now {};
    ASSERT_EQ(stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    // No file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    // A flush that fails: the old text stays, and nothing is left beside it.
    SetSyncFile([](int) {
        errno = EIO;
        return -1;
    });
    EXPECT_EQ(WriteThenRename(target, "newer text", &now, &failure), Replaced::Failed);
    EXPECT_EQ(failure, EIO);
    EXPECT_EQ(Read(target), "new text");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, WriteDurablyFlushesThroughTheSeamAndSaysWhyItFailed) {
    const int fd = open(In("log").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<int> flushed;
    SetSyncFile([&](int f) {
        flushed.push_back(f);
        return 0;
    });
    int failure = 0;
    EXPECT_TRUE(WriteDurably(fd, "line\r\n", &failure));
    EXPECT_EQ(flushed, std::vector<int>{fd});
    SetSyncFile([](int) {
        errno = ENOSPC;
        return -1;
    });
    EXPECT_FALSE(WriteDurably(fd, "more\r\n", &failure));
    EXPECT_EQ(failure, ENOSPC);
    close(fd);
    std::string bytes;
    EXPECT_FALSE(ReadFromStart(-1, 10, &bytes, &failure));
    EXPECT_EQ(failure, EBADF);
}

}  // namespace
}  // namespace zebbo
