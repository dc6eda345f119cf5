// Output files never look complete before they are, and never replace what
// is not a plain file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "nebrix/io/atomic_file.hpp"
#include "scratch_devices.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    test::writeFile(dir / "out.txt", "old");
    // Errors come back as a value that tests true, so ASSERT_FALSE means success throughout these
    // tests.
    ASSERT_FALSE(writeFileAtomically(dir / "out.txt", "new contents"));
    EXPECT_EQ(test::readFile(dir / "out.txt"), "new contents");
    // The listing includes hidden names, so a temporary left beside the output would fail here.
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"out.txt"});
    // Permissions of a new file follow the umask, not mkstemp's 0600.
    struct stat info {};
    ASSERT_FALSE(writeFileAtomically(dir / "fresh.txt", "x"));
    ASSERT_EQ(stat((dir / "fresh.txt").c_str(), &info), 0);
    // Reading the umask means setting it, so the second call restores it straight away. With a
    // mask of 022 the file must have mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, FailuresChangeNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // The first write has no parent folder to work in. The second names an existing folder, which
    // must survive as a folder, with no temporary left beside it.
    EXPECT_TRUE(writeFileAtomically(dir / "missing/out.txt", "x"));
    EXPECT_TRUE(writeFileAtomically(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"folder"});
}

TEST(AtomicFile, PieceByPieceAppearsOnlyOnCommit) {
    TempDir dir;
    test::writeFile(dir / "table.csv", "previous run\n");
    {
        // This object must be destroyed at the end of the block: the checks that follow are about
        // what its destructor leaves.
        AtomicOutputFile f;
        ASSERT_FALSE(f.open(dir / "table.csv"));
        f.write("a,b\n");
        // Uncommitted pieces must not be visible under the final name, where the previous contents
        // still stand.
        EXPECT_EQ(test::readFile(dir / "table.csv"), "previous run\n");
        // Dropped without commit: as if never started.
    }
    EXPECT_EQ(test::readFile(dir / "table.csv"), "previous run\n");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"table.csv"});

    AtomicOutputFile f;
    ASSERT_FALSE(f.open(dir / "table.csv"));
    f.write("a,b\n");
    f.write("1,2\n");
    // The commit is what puts both pieces in place, as one file that replaces the old table.
    ASSERT_FALSE(f.commit());
    EXPECT_EQ(test::readFile(dir / "table.csv"), "a,b\n1,2\n");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"table.csv"});
}

TEST(AtomicFile, WritingThroughALinkReplacesWhatItPointsTo) {
    TempDir dir;
    test::writeFile(dir / "real.txt", "old");
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
    ASSERT_FALSE(writeFileAtomically(dir / "link.txt", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(test::readFile(dir / "real.txt"), "new");

    // A link to a file not yet there, a relative one, a chain of them: the
    // file appears where the last link points, and every link stays.
    std::filesystem::create_directory(dir / "sub");
    // The first link has an absolute target. The second is relative and resolves against the
    // link's own folder, so "rel.txt" seen from sub/ means sub/rel.txt. The third goes from first
    // to second to sub/end.txt, two hops before the file is created.
    const struct {
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        std::string written, appears;
    } cases[] = {
        {{{"dangling", dir / "sub/new.txt"}}, "dangling", "sub/new.txt"},
        {{{"sub/relative", "rel.txt"}}, "sub/relative", "sub/rel.txt"},
        {{{"first", "second"}, {"second", "sub/end.txt"}}, "first", "sub/end.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // create_symlink takes the target first and the link's name second. The target does not
        // exist yet, which is allowed.
        for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
        ASSERT_FALSE(writeFileAtomically(dir / c.written, "through"));
        EXPECT_EQ(test::readFile(dir / c.appears), "through");
        // Each link of a chain is checked, since a writer that followed just one hop would replace
        // the second link with a file.
        for (const auto& link : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first)) << link.first;
    }
}

TEST(AtomicFile, TheChecksFollowLinksAndMeasureTheTemporaryName) {
    TempDir dir;
    // The temporary name adds the mark, the process id and six letters.
    const std::string name(200, 'n');
    EXPECT_EQ(temporaryNameFor(dir / name), "." + name + ".nebrix-" + std::to_string(::getpid()) + ".XXXXXX");
    std::filesystem::create_symlink(dir / ("sub/" + name), dir / "link");
    // Only the file name is returned, not its folder, so the link gives the same result as the
    // plain path although its target lies in sub/.
    EXPECT_EQ(temporaryNameFor(dir / "link"), temporaryNameFor(dir / name));

    EXPECT_FALSE(checkWritable(dir / name));
    // A name of 250 would itself fit in 255 bytes, but its temporary name needs 266 plus the
    // process id, so the check has to refuse it in advance.
    EXPECT_TRUE(checkWritable(dir / std::string(250, 'n')));
    EXPECT_TRUE(checkWritable(dir / "link"));  // its folder is missing
    EXPECT_TRUE(checkWritable(dir.path().string()));
    // The checks create nothing that stays, even where they succeed. The dangling link is still
    // listed because the listing does not follow it.
    EXPECT_TRUE(test::listFolder(dir.path().string()) == std::vector<std::string>{"link"});
}

// Gives the permissions an ordinary new file would get. The umask belongs to the whole process and
// is briefly 0 here, so no other thread should be creating files meanwhile.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

TEST(AtomicFile, ReservedTemporaryIsPublishedLikeAnyOutput) {
    TempDir dir;
    test::writeFile(dir / "v.mp4", "old video");
    // Mode 0640 differs from what the common mask of 022 would give, so the later check shows that
    // replacing a file keeps its old permissions.
    chmod((dir / "v.mp4").c_str(), 0640);
    std::string temporary;
    // From here the caller owns the reserved file: it fills it by path, as an external encoder
    // could, and then hands it to publishTemporary.
    ASSERT_FALSE(reserveTemporaryBeside(dir / "v.mp4", temporary));
    EXPECT_EQ(std::filesystem::path(temporary).parent_path(), dir.path());
    // rfind with position 0 tests for a prefix: the name must start with a dot, which hides it,
    // followed by the final name.
    EXPECT_EQ(std::filesystem::path(temporary).filename().string().rfind(".v.mp4.", 0), 0u) << temporary;
    test::writeFile(temporary, "new video");
    ASSERT_FALSE(publishTemporary(temporary, dir / "v.mp4"));
    EXPECT_EQ(test::readFile(dir / "v.mp4"), "new video");
    struct stat info {};
    ASSERT_EQ(stat((dir / "v.mp4").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A new file gets the usual permissions, not the reserved file's 0600.
    ASSERT_FALSE(reserveTemporaryBeside(dir / "w.gif", temporary));
    // Nothing was written to the temporary, so an empty file is published. Only its permissions
    // matter here.
    ASSERT_FALSE(publishTemporary(temporary, dir / "w.gif"));
    ASSERT_EQ(stat((dir / "w.gif").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, newFileMode());

    // A folder is refused; a failed publish removes the temporary.
    std::filesystem::create_directory(dir / "folder.mp4");
    EXPECT_TRUE(reserveTemporaryBeside(dir / "folder.mp4", temporary));
    // The reservation is made for a valid name and then published onto the folder, so that the
    // failure comes from publishing and not from reserving. The listing shows that neither x.mp4
    // nor its temporary remains.
    ASSERT_FALSE(reserveTemporaryBeside(dir / "x.mp4", temporary));
    EXPECT_TRUE(publishTemporary(temporary, dir / "folder.mp4"));
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"folder.mp4", "v.mp4", "w.gif"}));
}

// A pipe is written where it is, by every way of writing: whole, piece by
// piece and from a reserved temporary. The read end is opened first without
// blocking, so a writer that replaced the pipe would leave it empty instead
// of hanging the test.
TEST(AtomicFile, PipesAreWrittenInPlace) {
    TempDir dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Without a reader, opening a pipe for writing would block. This descriptor stays open through
    // all three writes, and the short texts fit in the pipe's buffer until they are drained.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // read returns 0 when no writer has the pipe open and -1 when one does but no data is waiting.
    // Either ends the loop, so drain does not block.
    auto drain = [&] {
        std::string got;
        char chunk[256];
        ssize_t n;
        while ((n = ::read(reader, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
        return got;
    };

    ASSERT_FALSE(writeFileAtomically(pipe, "whole"));
    EXPECT_EQ(drain(), "whole");

    AtomicOutputFile table;
    ASSERT_FALSE(table.open(pipe));
    table.write("a,b\n");
    table.write("1,2\n");
    ASSERT_FALSE(table.commit());
    EXPECT_EQ(drain(), "a,b\n1,2\n");

    std::string temporary;
    // A pipe can be reserved for as well: the caller still gets a path to fill, and publishing
    // passes its contents into the pipe.
    ASSERT_FALSE(reserveTemporaryBeside(pipe, temporary));
    test::writeFile(temporary, "from a temporary");
    ASSERT_FALSE(publishTemporary(temporary, pipe));
    EXPECT_EQ(drain(), "from a temporary");

    ::close(reader);
    // The path must still be a pipe, and the listing shows that the temporary was removed after
    // its contents were passed on.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"pipe"});
}

// Devices in a private mount namespace (see scratch_devices.hpp): the
// machine's own /dev is never written.
TEST(AtomicFile, DevicesAreWrittenInPlaceAndTheirErrorsReported) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dev");
    // The callback collects its failures as text and returns them, and the assertion is made on
    // that result outside. An empty string means that all checks passed.
    const auto failures = test::withScratchDevices(dir / "dev", [](const std::string& dev) {
        std::string failures;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) failures += what + "; ";
        };
        // On Linux, /dev/full can be opened but refuses each write with ENOSPC, whose message is
        // "No space left on device". It makes a full disk easy to imitate.
        const std::string null = dev + "/null", full = dev + "/full";
        check(!writeFileAtomically(null, "bytes"), "writing /dev/null failed");
        const auto whole = writeFileAtomically(full, "bytes");
        check(whole && whole->find("No space left") != std::string::npos, "no error from /dev/full");

        AtomicOutputFile table;
        check(!table.open(full), "cannot open /dev/full");
        table.write("a,b\n");
        // Opening succeeds and write() is not checked for an error, so the commit is where the
        // failure has to be reported.
        const auto pieces = table.commit();
        check(pieces && pieces->find("No space left") != std::string::npos, "no error from /dev/full piece by piece");

        std::string temporary;
        // The temporary is reserved for an ordinary name in the same folder but published to the
        // device, so the error arises while publishing. The temporary has to go in that case too.
        check(!reserveTemporaryBeside(dev + "/video.mp4", temporary), "cannot reserve a temporary");
        test::writeFile(temporary, "video");
        const auto published = publishTemporary(temporary, full);
        check(published && published->find("No space left") != std::string::npos, "no error publishing to /dev/full");
        check(!std::filesystem::exists(temporary), "the temporary was left behind");

        check(std::filesystem::is_character_file(null) && std::filesystem::is_character_file(full),
              "a device was replaced");
        check(test::listFolder(dev) == std::vector<std::string>{"full", "null"}, "a file was left beside the devices");
        return failures;
    });
    // No result means that the devices could not be set up, which is different from an empty
    // result, so the test is skipped rather than passed.
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
}

TEST(BatchedFiles, FilesAppearOnlyWhenPublishedInTheirOrder) {
    TempDir dir;
    test::writeFile(dir / "b.png", "earlier b");
    BatchedFiles files;
    // A successful write() adds the file to the batch but does not put it in place; pending()
    // counts those still waiting.
    ASSERT_FALSE(files.write(dir / "a.png", "first"));
    ASSERT_FALSE(files.write(dir / "b.png", "second"));
    EXPECT_EQ(files.pending(), 2u);
    // Written, but under hidden names only: what a reader or a kill sees.
    EXPECT_EQ(test::readFile(dir / "b.png"), "earlier b");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
    ASSERT_FALSE(files.publish());
    // After publish() the files have moved from the pending count to the published one.
    EXPECT_EQ(files.published(), 2);
    EXPECT_EQ(files.pending(), 0u);
    EXPECT_EQ(test::readFile(dir / "a.png"), "first");
    EXPECT_EQ(test::readFile(dir / "b.png"), "second");
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"a.png", "b.png"}));
    struct stat info {};
    ASSERT_EQ(stat((dir / "a.png").c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // Dropped before publish(): nothing of it stays.
    {
        // The batch is destroyed with one file pending, and the listing after the block shows that
        // its hidden temporary went with it.
        BatchedFiles dropped;
        ASSERT_FALSE(dropped.write(dir / "c.png", "never"));
    }
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(BatchedFiles, AFailureKeepsWhatCameBeforeItAndRemovesTheRest) {
    TempDir dir;
    BatchedFiles files;
    ASSERT_FALSE(files.write(dir / "1.png", "one"));
    ASSERT_FALSE(files.write(dir / "2.png", "two"));
    ASSERT_FALSE(files.write(dir / "3.png", "three"));
    // A folder appears where the second goes before the batch is put in place.
    std::filesystem::create_directories(dir / "2.png/inside");
    const auto why = files.publish();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("2.png"), std::string::npos) << *why;
    // Files go into place in the order they were written: 1.png is in place and stays, 2.png
    // fails, and 3.png is discarded though nothing was wrong with it. There is no rollback, so
    // published() tells the caller how far the batch got.
    EXPECT_EQ(files.published(), 1);
    EXPECT_EQ(files.pending(), 0u);
    EXPECT_EQ(test::readFile(dir / "1.png"), "one");
    EXPECT_EQ(test::listFolder(dir.path().string()), (std::vector<std::string>{"1.png", "2.png"}));
    // No folder at all: refused at once, nothing left behind.
    EXPECT_TRUE(files.write(dir / "missing/4.png", "four"));
    EXPECT_EQ(files.pending(), 0u);
}

TEST(BatchedFiles, ADeviceIsWrittenAtOnceAfterThePendingFiles) {
    TempDir dir;
    BatchedFiles files;
    ASSERT_FALSE(files.write(dir / "a.png", "first"));
    ASSERT_FALSE(files.write("/dev/null", "to the device"));
    // There was no call to publish(): writing to the device first put a.png in place, which keeps
    // the order of the writes. Both count as published.
    EXPECT_EQ(files.pending(), 0u);
    EXPECT_EQ(files.published(), 2);
    EXPECT_EQ(test::readFile(dir / "a.png"), "first");
}

TEST(WritableFolder, IsTriedNotGuessed) {
    TempDir dir;
    test::writeFile(dir / "file", "x");
    EXPECT_FALSE(probeWritableFolder(dir.path().string()));
    // A missing folder and a plain file are both refused with an error, while the writable folder
    // above gives none. The probe must also clean up after itself, as the listing checks.
    EXPECT_TRUE(probeWritableFolder(dir / "missing"));
    EXPECT_TRUE(probeWritableFolder(dir / "file"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace nebrix
