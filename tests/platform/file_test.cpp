/*
 * Checks the plat file layer on real files in a temporary folder: open modes, positioned writes,
 * moves, removals, block reading and volume figures. Content is mostly read back by path through
 * Lit, apart from the object under test, so a check sees what reached the file. Failures that
 * cannot be had on demand, such as a full, broken or stalled disk, come from a FauxDisque. It is
 * constructed first and GetFileSystem() is called after it, since that call then gives access to
 * the double. Where errno is checked, it is read straight after the failing call, before another
 * call can change it.
 */
#include "platform/File.h"
#include "platform/Files.h"

#include "FauxDisque.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

using testsupport::TempDir;

namespace {

// The fallback text keeps a file that could not be read apart from an empty one, which gives "".
std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or("<absent>"); }

TEST(File, OpensThatContinueNeverEmptyAFile) {
    TempDir dir;
    plat::FileSystem& fs = plat::GetFileSystem();
    const std::string chemin = dir / "minute";
    // ReadWrite needs an existing file and creates nothing; ReadWriteCreate, used below, accepts
    // both cases and keeps the content.
    EXPECT_EQ(fs.Open(chemin, plat::OpenMode::ReadWrite), nullptr);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, "abc"));

    auto f = fs.Open(chemin, plat::OpenMode::ReadWriteCreate);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size(), 3);
    // Nothing has moved the position since the open, yet the bytes must land after "abc" and not
    // over it.
    ASSERT_TRUE(f->Append("de", 2));
    f.reset();
    EXPECT_EQ(Lit(chemin), "abcde");

    // Two appenders of one file (the distributor by descriptor, the writer
    // by object) never write over each other.
    auto a = fs.Open(chemin, plat::OpenMode::Append);
    auto b = fs.Open(chemin, plat::OpenMode::Append);
    ASSERT_TRUE(a && b);
    ASSERT_GE(a->Descriptor(), 0);
    // Each round adds one A and one B, so three rounds put "ABABAB" after "abcde". If each handle
    // wrote at an offset of its own, both would start at 5 and the first B would cover the first
    // A.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->Append("A", 1));
        ASSERT_TRUE(plat::WriteAll(b->Descriptor(), "B", 1));
    }
    EXPECT_EQ(Lit(chemin), "abcdeABABAB");

    // The two appenders are still open here; truncation empties the file regardless.
    auto vide = fs.Open(chemin, plat::OpenMode::CreateTruncate);
    ASSERT_NE(vide, nullptr);
    EXPECT_EQ(Lit(chemin), "");
}

TEST(File, PositionedWritesReadsAndTruncation) {
    TempDir dir;
    const std::string chemin = dir / "m.264";
    auto f = plat::GetFileSystem().Open(chemin, plat::OpenMode::ReadWriteCreate);
    ASSERT_NE(f, nullptr);
    // The body goes in first at offset 8, leaving a gap that the 8-byte header then fills exactly:
    // 8 + 5 = 13 bytes.
    ASSERT_TRUE(f->WriteAt("corps", 5, 8));
    ASSERT_TRUE(f->WriteAt("ENTETE!!", 8, 0));
    EXPECT_EQ(f->Size(), 13);
    char lu[16] = {};
    // Sixteen bytes are asked for but only five remain after offset 8. A short count at the end of
    // the file is a normal result, not an error.
    EXPECT_EQ(f->ReadAt(lu, sizeof lu, 8), 5);
    EXPECT_EQ(std::string(lu, 5), "corps");
    // Cutting at 10 keeps the 8 header bytes and the first two of the body, hence "ENTETE!!co" at
    // the end.
    ASSERT_TRUE(f->Truncate(10));
    EXPECT_EQ(f->Size(), 10);
    EXPECT_TRUE(f->DataSync());
    f->DropCache();
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(f->Descriptor(), -1);
    // Once closed, the object stays usable only to report failure: a second Close returns false
    // and a write sets EBADF.
    EXPECT_FALSE(f->Close());
    EXPECT_FALSE(f->WriteAt("x", 1, 0));
    EXPECT_EQ(f->LastError(), EBADF);
    EXPECT_EQ(Lit(chemin), "ENTETE!!co");
}

TEST(File, TreesAreMadeWholeOrNotAtAll) {
    TempDir dir;
    plat::FileSystem& fs = plat::GetFileSystem();
    EXPECT_TRUE(fs.MakeTree(dir / "cam/14-12-2026/10"));
    EXPECT_TRUE(plat::FolderExists(dir / "cam/14-12-2026/10"));
    // Making a tree that already exists counts as success, so callers need not test for it first.
    EXPECT_TRUE(fs.MakeTree(dir / "cam/14-12-2026/10"));
    EXPECT_TRUE(fs.SyncFolder(dir / "cam"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "fichier", "x"));
    // A plain file stands where a parent folder is needed.
    EXPECT_FALSE(fs.MakeTree(dir / "fichier/11"));
    EXPECT_FALSE(fs.SyncFolder(dir / "absent"));
}

TEST(File, ReplacingAFileWithALongNameWorks) {
    TempDir dir;
    // 255 characters: the longest name a folder entry may have.
    const std::string chemin = dir / (std::string(251, 'n') + ".mdp");
    // At 251 + 4 characters the name has no room left: a temporary file named after it with
    // anything added could not be created. The first call makes the file, the second replaces an
    // existing one.
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, "abc"));
    EXPECT_EQ(Lit(chemin), "abc");
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, "de", 0600));
    EXPECT_EQ(Lit(chemin), "de");
}

// The disk double: what it lets through reaches the real file.
TEST(File, FilesHeldForWritingAreNeitherRemovedNorMoved) {
    TempDir dir;
    plat::FileSystem& fs = plat::GetFileSystem();
    ASSERT_TRUE(plat::MakeFolder(dir / "a") && plat::MakeFolder(dir / "b"));
    const std::string minute = dir / "a/minute";
    auto ecrit = fs.Open(minute, plat::OpenMode::CreateTruncate);
    ASSERT_NE(ecrit, nullptr);
    // This reader stays open to the end of the test, so the later checks can tell a reader's hold
    // from a writer's.
    auto lu = fs.Open(minute, plat::OpenMode::Read);
    ASSERT_NE(lu, nullptr);
    EXPECT_TRUE(plat::HeldOpenForWriting(minute));
    EXPECT_FALSE(fs.RemoveFile(minute));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(fs.MoveNoReplace(minute, dir / "b/minute"));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(plat::FileExists(minute));

    // A reader alone holds nothing back.
    ecrit.reset();
    EXPECT_FALSE(plat::HeldOpenForWriting(minute));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "b/minute", "kept"));
    // The writer is gone, so the refusal now comes from the occupied target, whose content must
    // stay "kept".
    EXPECT_FALSE(fs.MoveNoReplace(minute, dir / "b/minute"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Lit(dir / "b/minute"), "kept");
    EXPECT_TRUE(fs.MoveNoReplace(minute, dir / "b/autre"));
    EXPECT_TRUE(fs.RemoveFile(dir / "b/autre"));
    EXPECT_FALSE(plat::PathExists(dir / "b/autre"));
    // Folders are refused by both calls. The target "c" is free, so the failed move is due to its
    // source alone.
    EXPECT_FALSE(fs.RemoveFile(dir / "b"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(fs.MoveNoReplace(dir / "b", dir / "c"));
    EXPECT_EQ(errno, EISDIR);
}

TEST(File, LinksAreRemovedAndMovedThemselvesNeverWhatTheyPointTo) {
    TempDir dir;
    plat::FileSystem& fs = plat::GetFileSystem();
    ASSERT_TRUE(plat::MakeFolder(dir / "dehors"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "dehors/f", "x"));
    ASSERT_EQ(::symlink((dir / "dehors").c_str(), (dir / "lien").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "dehors/f").c_str(), (dir / "lienf").c_str()), 0);
    // The link leads to a folder, and RemoveFile refuses folders; it succeeds because the link is
    // judged as itself.
    EXPECT_TRUE(fs.RemoveFile(dir / "lien"));
    EXPECT_TRUE(fs.MoveNoReplace(dir / "lienf", dir / "lieng"));
    EXPECT_TRUE(fs.RemoveFile(dir / "lieng"));
    // The file behind both links has survived the removal of one and the move and removal of the
    // other.
    EXPECT_EQ(Lit(dir / "dehors/f"), "x");
}

// A file moved over another replaces it in one step; a folder or a missing
// file moves nothing.
TEST(File, AFileMovedOverAnotherReplacesIt) {
    TempDir dir;
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "neuf", "nouveau"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "film", "ancien"));
    EXPECT_TRUE(plat::MoveOver(dir / "neuf", dir / "film"));
    EXPECT_EQ(Lit(dir / "film"), "nouveau");
    EXPECT_FALSE(plat::FileExists(dir / "neuf"));

    EXPECT_FALSE(plat::MoveOver(dir / "absent", dir / "film"));
    ASSERT_TRUE(plat::MakeFolder(dir / "dossier"));
    // The failed move must also leave the target as it was, which the next line checks.
    EXPECT_FALSE(plat::MoveOver(dir / "dossier", dir / "film"));
    EXPECT_EQ(Lit(dir / "film"), "nouveau");
}

// A file read in blocks comes whole and in order, in blocks of at most
// 64 KB; a block refused or a failed read ends the reading with false.
TEST(File, AFileIsReadToItsEndInBoundedBlocks) {
    TempDir dir;
    std::string contenu;
    // The pattern repeats every 23 bytes, which does not divide 65,536: the second full block
    // would start at 'j' (remainder 9), not 'a'. Lost or swapped blocks therefore show. At 200,000
    // bytes, at least four blocks are needed.
    for (int i = 0; i < 200000; ++i) contenu += static_cast<char>('a' + i % 23);
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "f", contenu));
    auto f = plat::GetFileSystem().Open(dir / "f", plat::OpenMode::Read);
    ASSERT_TRUE(f);
    std::string lu;
    size_t plusGrand = 0;
    EXPECT_TRUE(plat::ReadInBlocks(*f, [&](std::string_view b) {
        lu.append(b);
        plusGrand = std::max(plusGrand, b.size());
        return true;
    }));
    // Compared as a bool, so a mismatch does not print two strings of 200,000 characters.
    EXPECT_TRUE(lu == contenu);
    EXPECT_LE(plusGrand, size_t{1} << 16);

    int blocs = 0;
    // The same file object was just read to its end, yet a new reading must start over. The first
    // block is accepted (1 < 2) and the second refused (2 < 2 is false), so the count stops at 2.
    EXPECT_FALSE(plat::ReadInBlocks(*f, [&](std::string_view) { return ++blocs < 2; }));
    EXPECT_EQ(blocs, 2);

    // A disk that fails every read past the first 100 bytes.
    testsupport::FauxDisque disque;
    disque.PanneLecture(100);
    auto enPanne = plat::GetFileSystem().Open(dir / "f", plat::OpenMode::Read);
    ASSERT_TRUE(enPanne);
    lu.clear();
    EXPECT_FALSE(plat::ReadInBlocks(*enPanne, [&](std::string_view b) {
        lu.append(b);
        return true;
    }));
    // The bytes read before the failure were already handed over, so after a false result a caller
    // holds a partial copy.
    EXPECT_EQ(lu, contenu.substr(0, 100));
}

TEST(File, VolumesAreToldApartAndMeasured) {
    TempDir dir;
    plat::FileSystem& fs = plat::GetFileSystem();
    ASSERT_TRUE(plat::MakeFolder(dir / "a"));
    // /proc is a file system of its own on Linux, so it must differ from the temporary folder,
    // while a subfolder shares its parent's volume.
    const auto ici = fs.Volume(dir.Path()), sous = fs.Volume(dir / "a"), proc = fs.Volume("/proc/self");
    ASSERT_TRUE(ici && sous && proc);
    EXPECT_EQ(*ici, *sous);
    EXPECT_NE(*ici, *proc);
    EXPECT_FALSE(fs.Volume(dir / "absent"));
    const auto espace = fs.Space(dir.Path());
    ASSERT_TRUE(espace);
    EXPECT_GT(espace->totalBlocks, 0u);
    EXPECT_LE(espace->freeBlocks, espace->totalBlocks);
    EXPECT_FALSE(fs.Space(dir / "absent"));

    testsupport::FauxDisque disque;
    disque.FixeEspace(7, 100);
    // GetFileSystem() is called again because fs was obtained before the double existed.
    const auto faux = plat::GetFileSystem().Space(dir.Path());
    ASSERT_TRUE(faux);
    EXPECT_EQ(faux->freeBlocks, 7u);
    EXPECT_EQ(faux->totalBlocks, 100u);
}

TEST(FauxDisque, FullVolumeKeepsWhatFitAndRefusesTheRest) {
    TempDir dir;
    testsupport::FauxDisque disque;
    const std::string chemin = dir / "f";
    auto f = plat::GetFileSystem().Open(chemin, plat::OpenMode::ReadWriteCreate);
    ASSERT_NE(f, nullptr);
    // Files of the double give no descriptor, so writes have to go through the object, where the
    // double can make them fail.
    EXPECT_EQ(f->Descriptor(), -1);
    // With room for 5 bytes, the 8-byte write stores "12345" and then fails with ENOSPC; the
    // append after it finds no room at all. These are the two refusals counted below. A budget of
    // -1 lifts the limit, and "6" then lands right after the part that was kept.
    disque.FixeBudget(5);
    EXPECT_FALSE(f->WriteAt("12345678", 8, 0));
    EXPECT_EQ(f->LastError(), ENOSPC);
    EXPECT_FALSE(f->Append("9", 1));
    EXPECT_EQ(Lit(chemin), "12345");
    disque.FixeBudget(-1);
    EXPECT_TRUE(f->Append("6", 1));
    EXPECT_EQ(Lit(chemin), "123456");
    EXPECT_EQ(disque.EcrituresRefusees(), 2);

    // In this state writing, syncing and truncating all fail, and the content must come through
    // unchanged.
    disque.PanneES(true);
    EXPECT_FALSE(f->WriteAt("x", 1, 0));
    EXPECT_EQ(f->LastError(), EIO);
    EXPECT_FALSE(f->DataSync());
    EXPECT_FALSE(f->Truncate(0));
    disque.PanneES(false);
    EXPECT_TRUE(f->DataSync());
    EXPECT_EQ(Lit(chemin), "123456");
}

TEST(FauxDisque, StalledWritesWaitForTheRelease) {
    TempDir dir;
    testsupport::FauxDisque disque;
    const std::string chemin = dir / "lent";
    auto f = plat::GetFileSystem().Open(chemin, plat::OpenMode::Append);
    ASSERT_NE(f, nullptr);
    // Blocking comes before the thread starts, otherwise the append could finish before it is
    // held.
    disque.Bloque();
    bool ecrit = false;
    std::thread t([&] { ecrit = f->Append("tard", 4); });
    // Only once the write is known to be waiting does an empty file prove anything; before that,
    // the thread might simply not have run yet.
    ASSERT_TRUE(disque.AttendEcritureBloquee(5000));
    EXPECT_EQ(Lit(chemin), "");
    // The release must precede the join, which would otherwise wait on a thread that is itself
    // held. The join also makes it sound to read ecrit here without a lock.
    disque.Libere();
    t.join();
    EXPECT_TRUE(ecrit);
    EXPECT_EQ(Lit(chemin), "tard");
}

} // namespace
