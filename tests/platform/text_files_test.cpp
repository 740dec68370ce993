/*
 * Exercises the platform layer's text, clock, file and host-name functions. The file tests work on
 * real files inside temporary folders, so most results are checked twice: by what the call returns
 * and by what is then found on disk. Text is held as Cp1252, one byte per character, and converted
 * to and from UTF-8. Time goes through a replaceable clock, which lets a fake one turn sleeps into
 * plain date arithmetic. Failures show as false, -1, zero or an empty optional rather than as
 * exceptions.
 */
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Network.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include "FakeClock.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <vector>

using testsupport::TempDir;

TEST(Text, Cp1252LiteralsAreSingleBytes) {
    const char* t = "Démarrage Application"_cp;
    // 9 letters, a space and 11 letters make 21 bytes; the same text in UTF-8 would take 22, as
    // its é needs two.
    EXPECT_EQ(std::strlen(t), 21u);
    EXPECT_EQ(static_cast<unsigned char>(t[1]), 0xE9);
    EXPECT_STREQ("Erreur Système"_cp, "Erreur Syst\xE8me");
    EXPECT_STREQ("Purge d'urgence"_cp, "Purge d'urgence");
    // €, œ and Ÿ sit between 0x80 and 0x9F, where Cp1252 differs from Latin-1. The spaces also end
    // each hex escape, which would otherwise swallow any hex digit after it.
    EXPECT_STREQ("€ œ Ÿ ß"_cp, "\x80 \x9C \x9F \xDF");
    // Runtime conversions both ways.
    EXPECT_EQ(plat::Utf8ToCp1252("Détection Piéton €"), "D\xE9tection Pi\xE9ton \x80");
    EXPECT_EQ(plat::Cp1252ToUtf8("D\xE9marrage \x80"), "Démarrage €");
    // Each character without a Cp1252 code gives one question mark, not one for each of its three
    // UTF-8 bytes.
    EXPECT_EQ(plat::Utf8ToCp1252("日本"), "??");
}

TEST(Text, WidthLimitedFormattingCutsNeverOverflows) {
    char small[8];
    // Filled beforehand so that the terminator found later has to come from FormatInto.
    std::memset(small, 'x', sizeof small);
    // The full text, "abcdefgh-12", has 11 characters. Seven fit beside the terminator, and the
    // result is that stored length, not the 11 that snprintf would return.
    EXPECT_EQ(plat::FormatInto(small, "%s-%d", "abcdefgh", 12), 7);
    EXPECT_STREQ(small, "abcdefg");
    char path[32];
    plat::FormatInto(path, "%.5s/%.3s", "DONNEES", "cameras");
    EXPECT_STREQ(path, "DONNE/cam");
    EXPECT_EQ(plat::Format("%04d-%s", 7, "x"), "0007-x");
    char dst[4];
    // The bound is the size of the array: three characters and the terminator.
    plat::CopyText(dst, "abcdef");
    EXPECT_STREQ(dst, "abc");
}

TEST(Clock, FakeClockDrivesSleepsAndDates) {
    // The last two fields are milliseconds and weekday, counted from Sunday as 0, so 4 is
    // Thursday. Two seconds before midnight plus a sleep of three cross the year at once.
    testsupport::FakeClock fake(plat::LocalTime{2026, 12, 31, 23, 59, 58, 0, 4});
    // Constructing the fake is enough to make it the clock that plat::Sleep and plat::NowMs go
    // through.
    EXPECT_EQ(&plat::GetClock(), &fake);
    int64_t m0 = plat::NowMs();
    plat::Sleep(3000); // returns at once, the clock moves
    EXPECT_EQ(plat::NowMs() - m0, 3000);
    auto now = plat::GetClock().Now();
    EXPECT_EQ(now.year, 2027);
    EXPECT_EQ(now.month, 1);
    EXPECT_EQ(now.day, 1);
    EXPECT_EQ(now.second, 1);
    EXPECT_EQ(now.weekday, 5); // Friday
}

TEST(Clock, SystemClockIsMonotonicAndLocal) {
    plat::SystemClock c;
    int64_t a = c.MonotonicMs();
    c.SleepMs(20);
    // One millisecond of slack is left under the 20 asked for, and no upper bound is set because a
    // loaded machine may sleep longer.
    EXPECT_GE(c.MonotonicMs() - a, 19);
    // This is the last Sunday of March, when European zones move to summer time. Noon lies after
    // the jump, so the round trip must give the same wall time back.
    auto t = plat::ToLocal(plat::FromLocal(plat::LocalTime{2026, 3, 29, 12, 30, 15, 0, 0}));
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.weekday, 0); // Sunday
}

TEST(Files, TreesSpaceAndVolumes) {
    TempDir dir;
    std::string deep = dir / "a/b/c/d";
    EXPECT_TRUE(plat::MakeTree(deep));
    EXPECT_TRUE(plat::FolderExists(deep));
    EXPECT_TRUE(plat::MakeTree(deep)); // existing: fine
    EXPECT_FALSE(plat::MakeTree(""));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "f", "x"));
    EXPECT_FALSE(plat::MakeTree(dir / "f/sub")); // a file in the way
    EXPECT_GT(plat::FreeSpace(dir.Path()), 0);
    EXPECT_GE(plat::VolumeSize(dir.Path()), plat::FreeSpace(dir.Path()));
    // A path that does not exist gives -1, which cannot be mistaken for a full volume's 0.
    EXPECT_EQ(plat::FreeSpace(dir / "missing"), -1);
    ASSERT_TRUE(plat::VolumeId(dir.Path()));
    EXPECT_EQ(*plat::VolumeId(dir.Path()), *plat::VolumeId(deep));
    // /proc is a mount of its own, whereas the deep folder shares its parent's volume.
    EXPECT_NE(*plat::VolumeId(dir.Path()), *plat::VolumeId("/proc"));
    EXPECT_EQ(plat::JoinPath("a/", "/b"), "a/b");
    EXPECT_EQ(plat::JoinPath("a", "b"), "a/b");
}

TEST(Files, TreesAreMadeOnceByThreadsRacingForThem) {
    TempDir racine;
    const std::string chemin = racine / "CAM01/14-12-2026/10/sous";
    ASSERT_TRUE(plat::MakeTree(chemin));
    ASSERT_TRUE(plat::ReplaceFileAtomically(chemin + "/fichier", "x"));
    EXPECT_TRUE(plat::MakeTree(chemin));
    EXPECT_TRUE(plat::FileExists(chemin + "/fichier")) << "an existing folder is left as it is";

    const std::string autre = racine / "CAM02/a/b/c/d/e";
    std::vector<std::thread> fils;
    // Chars rather than bools: vector<bool> packs its elements into shared words, so threads
    // writing neighbouring entries would race.
    std::vector<char> faits(8, 0);
    // The index is captured by value because the loop changes it; the results and the path are
    // shared by reference and outlive the joins.
    for (int i = 0; i < 8; ++i) fils.emplace_back([&, i] { faits[i] = plat::MakeTree(autre); });
    for (auto& f : fils) f.join();
    EXPECT_TRUE(plat::FolderExists(autre));
    // A thread that finds a level just made by another must still report success, not only the one
    // that created it.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(faits[i]) << "thread " << i;
}

TEST(Files, DeletesNeverFollowLinks) {
    TempDir dir, outside;
    ASSERT_TRUE(plat::ReplaceFileAtomically(outside / "precious", "keep"));
    ASSERT_TRUE(plat::MakeTree(dir / "tree/sub"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "tree/sub/file", "x"));
    // One link leads to a folder and one to a file, both pointing out of the tree about to be
    // deleted.
    ASSERT_EQ(symlink(outside.Path().c_str(), (dir / "tree/sub/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink((outside / "precious").c_str(), (dir / "tree/link-to-file").c_str()), 0);

    EXPECT_TRUE(plat::DeleteNoFollow(dir / "tree/link-to-file"));
    EXPECT_TRUE(plat::FileExists(outside / "precious"));
    // Nothing to delete counts as success.
    EXPECT_TRUE(plat::DeleteNoFollow(dir / "tree/missing"));
    EXPECT_FALSE(plat::DeleteNoFollow(dir / "tree/sub")); // folders are not files

    // The link to the outside folder is still in tree/sub here. Descending into it instead of
    // unlinking it would remove the file checked below.
    EXPECT_TRUE(plat::RemoveTree(dir / "tree"));
    EXPECT_FALSE(plat::FolderExists(dir / "tree"));
    EXPECT_TRUE(plat::FileExists(outside / "precious"));
}

TEST(Files, AtomicReplaceKeepsModeAndLeavesNoTemporary) {
    TempDir dir;
    std::string path = dir / "utilisateurs_v1.dat";
    ASSERT_TRUE(plat::ReplaceFileAtomically(path, "old", 0600));
    // The length is given because a string built from the bare literal would stop at the embedded
    // zero, after three bytes.
    ASSERT_TRUE(plat::ReplaceFileAtomically(path, std::string("new\0data", 8), 0600));
    EXPECT_EQ(*plat::ReadWholeFile(path), std::string("new\0data", 8));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    DIR* d = opendir(dir.Path().c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 1);
    // A folder that cannot be written: the old file stays as it was.
    EXPECT_FALSE(plat::ReplaceFileAtomically(dir / "no/such/folder/x", "y"));
    EXPECT_FALSE(plat::ReadWholeFile(dir / "nothing"));
}

// The steps of a replacement come in order, through the named temporary file
// in the target's folder; a writer that gives up leaves the old content and
// no temporary file.
TEST(Files, AtomicReplaceThroughANamedTemporaryInStepsOrGivesUpCleanly) {
    TempDir dir;
    const std::string path = dir / "journal.txt";
    ASSERT_TRUE(plat::ReplaceFileAtomically(path, "old"));
    // A leftover under the temporary's own name must not block the replacement or leak into its
    // content.
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "journal.tmp", "stale"));

    std::vector<plat::ReplaceStep> steps;
    std::vector<bool> tempSeen;
    plat::ReplaceOptions options;
    options.tempName = "journal.tmp";
    options.mode = 0600;
    // Notes at each step whether the temporary exists, so that the order of steps can be compared
    // with the state on disk.
    options.onStep = [&](plat::ReplaceStep s) {
        steps.push_back(s);
        tempSeen.push_back(plat::FileExists(dir / "journal.tmp"));
    };
    ASSERT_TRUE(plat::ReplaceFileAtomically(
        path, [](const std::function<bool(std::string_view)>& write) { return write("new ") && write("data"); },
        options));
    EXPECT_EQ(*plat::ReadWholeFile(path), "new data");
    const std::vector<plat::ReplaceStep> expected = {plat::ReplaceStep::TempCreated, plat::ReplaceStep::TempWritten,
                                                     plat::ReplaceStep::TempFlushed, plat::ReplaceStep::Renamed};
    EXPECT_EQ(steps, expected);
    // The rename moves the temporary onto the target, so it is already gone when the last step is
    // reported.
    EXPECT_EQ(tempSeen, (std::vector<bool>{true, true, true, false}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    options.onStep = nullptr;
    // The text is written first and the writer then returns false, so there is a partly filled
    // temporary to discard.
    EXPECT_FALSE(plat::ReplaceFileAtomically(
        path, [](const std::function<bool(std::string_view)>& write) { return write("half") && false; }, options));
    EXPECT_EQ(*plat::ReadWholeFile(path), "new data");
    EXPECT_FALSE(plat::FileExists(dir / "journal.tmp"));
}

// A writer keeping its file open still writes where the path leads once
// another writer replaced the file (a log rotation) or someone removed it.
TEST(Files, AKeptOpenFileFollowsItsPathWhenReplacedOrRemoved) {
    TempDir dir;
    const std::string path = dir / "log";
    plat::AppendFile file;
    int64_t size = 0;
    ASSERT_TRUE(file.Append(path, "one\r\n", &size));
    ASSERT_TRUE(file.Append(path, "two\r\n", &size));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(*plat::ReadWholeFile(path), "one\r\ntwo\r\n");

    // The path now leads to a new file while the descriptor kept by the writer still refers to the
    // old one; appending there would lose the line.
    ASSERT_TRUE(plat::ReplaceFileAtomically(path, "kept\r\n"));
    ASSERT_TRUE(file.Append(path, "three\r\n", &size));
    EXPECT_EQ(*plat::ReadWholeFile(path), "kept\r\nthree\r\n");
    // 6 bytes of "kept" with its line end and 7 of "three" with its own: the size is the new
    // file's, not a running total of 17.
    EXPECT_EQ(size, 13);

    ASSERT_EQ(unlink(path.c_str()), 0);
    // The missing file is created again, and its size starts over.
    ASSERT_TRUE(file.Append(path, "four\r\n", &size));
    EXPECT_EQ(*plat::ReadWholeFile(path), "four\r\n");
    EXPECT_EQ(size, 6);

    plat::AppendFile nowhere;
    EXPECT_FALSE(nowhere.Append(dir / "no/such/log", "x", &size));
    EXPECT_EQ(size, -1);

    // A link planted at the path is not followed.
    const std::string cible = dir / "target";
    ASSERT_TRUE(plat::ReplaceFileAtomically(cible, "target\n"));
    ASSERT_EQ(symlink(cible.c_str(), (dir / "link").c_str()), 0);
    plat::AppendFile lien;
    EXPECT_FALSE(lien.Append(dir / "link", "x", &size));
    EXPECT_EQ(*plat::ReadWholeFile(cible), "target\n");
}

TEST(Files, AppendsReportTheSizeAndReadsGoOnToTheEnd) {
    TempDir dir;
    const std::string path = dir / "log";
    int64_t size = 0;
    ASSERT_TRUE(plat::AppendToFile(path, "abc\r\n", &size));
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(plat::AppendToFile(path, "de", &size));
    EXPECT_EQ(size, 7);
    EXPECT_FALSE(plat::AppendToFile(dir / "no/such/log", "x", &size));
    EXPECT_EQ(size, -1);

    plat::InputFile f(path);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Size(), 7);
    // Three bytes in, "abc" is skipped and 4 of the 7 bytes remain. The zeroed buffer supplies the
    // terminator that Read does not count.
    ASSERT_TRUE(f.Seek(3));
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "\r\nde");
    // At the end of the file a read gives 0, apart from any failure.
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    EXPECT_FALSE(plat::InputFile(dir / "missing").IsOpen());

    ASSERT_TRUE(plat::MakeTree(dir / "d/sub"));
    auto names = plat::FolderEntries(dir.Path());
    // A folder's entries come in no set order, hence the sort. The names are bare and "d/sub" is
    // not listed, as the listing stays at one level.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "log"}));
    EXPECT_FALSE(plat::RemoveEmptyFolder(dir / "d"));
    EXPECT_TRUE(plat::RemoveEmptyFolder(dir / "d/sub"));
}

// No case here may leave the machine: dotted text is read as it is, names
// of the hosts file come from the file, and the reserved ".invalid" domain
// is refused without a query.
TEST(HostNames, DottedTextHostsFileAndReservedNamesNeverAskTheNetwork) {
    // The refused names cover upper case, a trailing root dot, the bare reserved domain and the
    // empty text.
    struct Case {
        const char* host;
        bool found;
        const char* address;
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20"},
        {"127.0.0.2", true, "127.0.0.2"},
        {"localhost", true, "127.0.0.1"},
        {"no-such-camera.invalid", false, ""},
        {"CAMERA.INVALID.", false, ""},
        {"invalid", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // Starts at a value other than zero, so the check in the failing cases proves that the
        // address was cleared.
        uint32_t a = 1;
        EXPECT_EQ(plat::ResolveIpv4(c.host, a), c.found) << c.host;
        if (c.found) {
            EXPECT_EQ(plat::Ipv4ToText(a), c.address) << c.host;
        } else {
            EXPECT_EQ(a, 0u) << c.host;
        }
    }
    EXPECT_EQ(plat::NetworkToHostOrder(plat::HostToNetworkOrder(0x7F000001)), 0x7F000001u);
}
