/*
 * Drives plat::ConfinedFolder over a real temporary tree and judges each call both by its result
 * and by what the tree holds afterwards, read through the unconfined plat functions. The fixture
 * makes FTP/cam, a file beside FTP and two links leading out, then opens the box on FTP, so its
 * tests start with an empty cam folder. Paths given to the box are relative to FTP, while those
 * built from dir start one level higher. The final test builds its own tree because its root has
 * to be a link.
 */
#include "platform/Confined.h"
#include "platform/Files.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// A drop box inside a program folder, with a secret beside it and links
// that a client might have planted pointing out of it.
class Confined : public ::testing::Test {
protected:
    // The link "out" points at the temporary root, the parent of FTP. Thus "out/secret.txt" names
    // the secret, and "out/FTP" names the box's own folder by a road that leaves it.
    void SetUp() override {
        ASSERT_TRUE(plat::MakeTree(dir / "FTP/cam"));
        ASSERT_TRUE(plat::AppendToFile(dir / "secret.txt", "secret"));
        fs::create_directory_symlink(dir.Path(), dir / "FTP/out");
        fs::create_symlink(dir / "secret.txt", dir / "FTP/secret-link");
        ASSERT_TRUE(box.Open(dir / "FTP"));
    }

    // Members are destroyed in reverse order, so box goes before dir.
    TempDir dir;
    plat::ConfinedFolder box;
};

TEST_F(Confined, WritesReadsListsAndRemovesInside) {
    auto f = box.OpenFile("cam/p1.jpg", plat::OpenMode::CreateTruncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Append("\xFF\xD8", 2));
    f->Close();
    // Opening again in Append mode must keep the two bytes already there; the four-byte result
    // below would otherwise lack its first half.
    f = box.OpenFile("cam/p1.jpg", plat::OpenMode::Append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Append("\xFF\xD9", 2));
    f->Close();
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/cam/p1.jpg").value_or(""), "\xFF\xD8\xFF\xD9");

    ASSERT_TRUE(box.MakeFolder("cam/sub"));
    EXPECT_TRUE(box.IsFolder("cam/sub"));
    // The empty path names the box's root. It counts as a folder, yet it can be neither removed,
    // as checked below, nor opened as a file.
    EXPECT_TRUE(box.IsFolder(""));
    // A folder lists its entries in no fixed order, hence the sort before comparing.
    auto names = box.Entries("cam").value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p1.jpg", "sub"}));

    // Files and folders each have their own removal call, and a folder goes only once empty:
    // p1.jpg and sub must both leave before cam can.
    EXPECT_FALSE(box.DeleteFile("cam/sub"));
    EXPECT_FALSE(box.RemoveEmptyFolder("cam")); // not empty
    EXPECT_TRUE(box.DeleteFile("cam/p1.jpg"));
    EXPECT_TRUE(box.RemoveEmptyFolder("cam/sub"));
    EXPECT_TRUE(box.RemoveEmptyFolder("cam"));
    EXPECT_FALSE(box.RemoveEmptyFolder(""));
    EXPECT_TRUE(plat::FolderExists(dir / "FTP"));
}

// A move stays inside, takes files only and never replaces one.
TEST_F(Confined, MovesAFileInsideWithoutReplacingOne) {
    ASSERT_TRUE(plat::AppendToFile(dir / "FTP/cam/a.jpg", "a"));
    ASSERT_TRUE(plat::AppendToFile(dir / "FTP/cam/b.jpg", "b"));
    EXPECT_TRUE(box.MoveFile("cam/a.jpg", "cam/c.jpg"));
    EXPECT_FALSE(plat::PathExists(dir / "FTP/cam/a.jpg"));
    EXPECT_FALSE(box.MoveFile("cam/c.jpg", "cam/b.jpg"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/cam/b.jpg").value_or(""), "b");
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/cam/c.jpg").value_or(""), "a");
    // The source here is a folder, which is refused even though the target name is free.
    EXPECT_FALSE(box.MoveFile("cam", "moved"));
    // Three ways out for the target: a parent step, a link on the way and an absolute path. The
    // source must survive all three refusals.
    for (const std::string road : {"../stolen", "out/stolen", "/tmp/stolen"})
        EXPECT_FALSE(box.MoveFile("cam/c.jpg", road)) << road;
    EXPECT_FALSE(box.MoveFile("out/secret.txt", "cam/secret.txt"));
    EXPECT_TRUE(plat::FileExists(dir / "FTP/cam/c.jpg"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "secret.txt").value_or(""), "secret");
}

// A replacing move stays inside, takes files only, puts one onto a new name
// or over a file (a link there is replaced itself, never followed), and
// never over a folder.
TEST_F(Confined, ReplacesAFileInsideNeverAFolderNorThroughALink) {
    ASSERT_TRUE(plat::AppendToFile(dir / "FTP/cam/a.jpg", "a"));
    ASSERT_TRUE(plat::AppendToFile(dir / "FTP/cam/b.jpg", "b"));
    ASSERT_TRUE(box.MakeFolder("cam/d"));
    EXPECT_TRUE(box.ReplaceFile("cam/a.jpg", "cam/b.jpg"));
    EXPECT_FALSE(plat::PathExists(dir / "FTP/cam/a.jpg"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/cam/b.jpg").value_or(""), "a");
    EXPECT_TRUE(box.ReplaceFile("cam/b.jpg", "c.jpg"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/c.jpg").value_or(""), "a");
    // The previous move took cam/b.jpg away, so the source no longer exists.
    EXPECT_FALSE(box.ReplaceFile("cam/b.jpg", "cam/e.jpg")) << "no file to move";

    EXPECT_FALSE(box.ReplaceFile("c.jpg", "cam/d"));
    EXPECT_TRUE(plat::IsRealFolder(dir / "FTP/cam/d"));
    EXPECT_FALSE(box.ReplaceFile("cam/d", "cam/moved"));
    EXPECT_FALSE(box.ReplaceFile("cam", "moved"));
    EXPECT_TRUE(plat::IsRealFolder(dir / "FTP/cam/d"));
    // "out/secret.txt" adds a target that already exists outside, so overwriting is tried as well
    // as creating.
    for (const std::string road : {"../stolen", "out/stolen", "/tmp/stolen", "out/secret.txt"})
        EXPECT_FALSE(box.ReplaceFile("c.jpg", road)) << road;
    EXPECT_FALSE(box.ReplaceFile("out/secret.txt", "cam/secret.txt"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/c.jpg").value_or(""), "a");

    EXPECT_TRUE(box.ReplaceFile("c.jpg", "secret-link"));
    EXPECT_FALSE(plat::IsLink(dir / "FTP/secret-link"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "FTP/secret-link").value_or(""), "a");
    EXPECT_EQ(plat::ReadWholeFile(dir / "secret.txt").value_or(""), "secret");
    // Both "../stolen" and "out/stolen" would have landed at this one place.
    EXPECT_FALSE(plat::PathExists(dir / "stolen"));
}

TEST_F(Confined, OneLevelOfFolderAtATime) {
    // Only the last name of a path is created: "a/b" fails while "a" is missing and succeeds once
    // it exists.
    EXPECT_FALSE(box.MakeFolder("a/b"));
    EXPECT_TRUE(box.MakeFolder("a"));
    EXPECT_TRUE(box.MakeFolder("a/b"));
}

// Every road out of the folder is closed, whatever the call.
TEST_F(Confined, NothingOutsideIsReached) {
    // "cam//x" would stay inside, but its empty component is refused all the same.
    for (const std::string path : {"../secret.txt", "out/secret.txt", "secret-link", "cam/../../secret.txt",
                                   "/etc/passwd", "./secret-link", "cam//x", "out"}) {
        EXPECT_FALSE(box.OpenFile(path, plat::OpenMode::Read)) << path;
        EXPECT_FALSE(box.OpenFile(path, plat::OpenMode::Append)) << path;
        EXPECT_FALSE(box.OpenFile(path, plat::OpenMode::CreateTruncate)) << path;
        EXPECT_FALSE(box.Entries(path)) << path;
        EXPECT_FALSE(box.MakeFolder(path + "/new")) << path;
    }
    EXPECT_FALSE(box.IsFolder("out"));
    EXPECT_FALSE(box.Entries("out"));
    EXPECT_FALSE(box.DeleteFile("out/secret.txt"));
    EXPECT_FALSE(box.DeleteFile("../secret.txt"));
    EXPECT_FALSE(box.RemoveEmptyFolder("out/FTP"));
    // The loop tried to append to this file and to truncate it by several roads, so its unchanged
    // content shows that no refusal came after the damage.
    EXPECT_EQ(plat::ReadWholeFile(dir / "secret.txt").value_or(""), "secret");
    // A planted link is removed itself, never what it points to.
    EXPECT_TRUE(box.DeleteFile("secret-link"));
    EXPECT_TRUE(plat::FileExists(dir / "secret.txt"));
    EXPECT_FALSE(box.OpenFile("", plat::OpenMode::Read));
}

TEST(ConfinedRoot, ALinkAsRootIsRefused) {
    TempDir dir;
    ASSERT_TRUE(plat::MakeTree(dir / "real"));
    std::filesystem::create_directory_symlink(dir / "real", dir / "FTP");
    plat::ConfinedFolder box;
    EXPECT_FALSE(box.Open(dir / "FTP"));
    // After a failed Open the box has no root, and a path that would be valid elsewhere is
    // refused.
    EXPECT_FALSE(box.MakeFolder("a"));
}

} // namespace
