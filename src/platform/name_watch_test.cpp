#include "platform/name_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/directory_index.hpp"
#include "platform/dos_name.hpp"
#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A watch on the directory, however small, begun and counted from one read of it, as a
// directory's first listing does; none where the file system is not watched.
std::optional<NameWatch> counted_watch(int directory_fd) {
  std::optional<NameWatch> watch = NameWatch::begin(directory_fd, 0);
  if (!watch) return std::nullopt;
  int error = for_each_entry(
      directory_fd, [&](const dirent& entry) { watch->count_entry(dos_name_of(entry.d_name)); });
  if (error != 0 || !watch->finish_count()) return std::nullopt;
  return watch;
}

class NameWatchTest : public ::testing::Test {
 protected:
  NameWatch started() {
    std::optional<NameWatch> watch = counted_watch(directory.get());
    if (!watch) ADD_FAILURE() << "no watch on this file system";
    return std::move(*watch);
  }
  void SetUp() override {
    if (!counted_watch(directory.get())) GTEST_SKIP() << "the file system is not watched";
  }

  testing::TempDir temp;
  UniqueFd directory{::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

// Whatever kind of entry holds a name, in whatever case, the name is never said to be free.
TEST_F(NameWatchTest, NamesHeldBeforeTheStartAreNeverAbsent) {
  write_file("PSA.TIC", "a");
  write_file("psb.tic", "b");
  write_file("MiXed.Tic", "c");
  write_file("a long file name.ticket", "d");
  ASSERT_EQ(::symlink("PSA.TIC", "LINK.TIC"), 0);
  fs::create_directory("SUB");
  NameWatch watch = started();
  for (const char* held : {"PSA.TIC", "PSB.TIC", "MIXED.TIC", "LINK.TIC", "SUB"}) {
    EXPECT_FALSE(watch.surely_absent(held)) << held;
  }
  EXPECT_TRUE(watch.surely_absent("PCA.TIC"));
}

TEST_F(NameWatchTest, FollowsArrivalsAndDepartures) {
  write_file("OLD.TIC", "old");
  write_file("GONE.TIC", "gone");
  NameWatch watch = started();
  const char* arriving[] = {"pcnew.tic", "PCLINK.TIC", "PCMOVED.TIC", "PCDIR", "PCSYM.TIC"};
  for (const char* name : arriving) EXPECT_TRUE(watch.surely_absent(name)) << name;
  write_file("pcnew.tic", "new");
  ASSERT_EQ(::link("OLD.TIC", "PCLINK.TIC"), 0);
  write_file(".hidden", "moved");
  ASSERT_EQ(::rename(".hidden", "PCMOVED.TIC"), 0);
  fs::create_directory("pcdir");
  ASSERT_EQ(::symlink("nowhere", "PCSYM.TIC"), 0);
  for (const char* name : {"PCNEW.TIC", "PCLINK.TIC", "PCMOVED.TIC", "PCDIR", "PCSYM.TIC"}) {
    EXPECT_FALSE(watch.surely_absent(name)) << name;
  }
  // A swap leaves both names held; a removal or a rename away frees a name.
  ASSERT_EQ(::renameat2(AT_FDCWD, "OLD.TIC", AT_FDCWD, "PCLINK.TIC", RENAME_EXCHANGE), 0);
  ASSERT_EQ(::unlink("pcnew.tic"), 0);
  ASSERT_EQ(::rename("GONE.TIC", ".gone"), 0);
  EXPECT_FALSE(watch.surely_absent_after_removal("OLD.TIC"));
  EXPECT_FALSE(watch.surely_absent("PCLINK.TIC"));
  EXPECT_TRUE(watch.surely_absent_after_removal("PCNEW.TIC"));
  EXPECT_TRUE(watch.surely_absent_after_removal("GONE.TIC"));
}

// After the caller's removal of an entry, a case twin another program put beside it before the
// removal is seen: behind an entry that was counted, and behind one the caller made whose arrival
// the watch had not taken yet.
TEST_F(NameWatchTest, SeesATwinThatCameBeforeARemoval) {
  write_file("PS1.TIC", "counted");
  NameWatch watch = started();
  write_file("ps1.tic", "another's");
  ASSERT_EQ(::unlink("PS1.TIC"), 0);
  EXPECT_FALSE(watch.surely_absent_after_removal("PS1.TIC"));
  ASSERT_EQ(::unlink("ps1.tic"), 0);
  EXPECT_TRUE(watch.surely_absent_after_removal("PS1.TIC"));

  ASSERT_TRUE(watch.surely_absent("PC1.TIC"));
  write_file("PC1.TIC", "made");
  watch.made();
  write_file("pc1.tic", "another's");
  ASSERT_EQ(::unlink("PC1.TIC"), 0);
  EXPECT_FALSE(watch.surely_absent_after_removal("PC1.TIC"));
}

// More changes than the kernel queues between two looks: events were lost, so the watch says
// nothing more, even of names that are free.
TEST_F(NameWatchTest, SaysNothingOnceEventsMayBeLost) {
  NameWatch watch = started();
  long queued = 16384;
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(limit, "%ld", &queued) != 1) queued = 16384;
    std::fclose(limit);
  }
  if (queued > 100000) GTEST_SKIP() << "the queue holds " << queued << " events";
  for (long i = 0; i <= queued / 2 + 1; ++i) {
    write_file("x", "");
    ASSERT_EQ(::unlink("x"), 0);
  }
  EXPECT_FALSE(watch.surely_absent("FREE.TIC"));
}

// The count of changes moves with each arrival and departure of a name that has a DOS name,
// whatever the entry, and with no other.
TEST_F(NameWatchTest, CountsTheChangesOfDosNamesAlone) {
  NameWatch watch = started();
  const std::optional<std::uint64_t> before = watch.changes();
  ASSERT_TRUE(before);
  write_file(".hidden", "");
  write_file("PSNODELIST.TIC", "");
  ASSERT_EQ(::rename(".hidden", ".moved"), 0);
  EXPECT_EQ(watch.changes(), *before);
  write_file("pc1.tic", "");
  EXPECT_EQ(watch.changes(), *before + 1);
  ASSERT_EQ(::rename("pc1.tic", "PC2.TIC"), 0);
  ASSERT_EQ(::symlink("PC2.TIC", "PC3.TIC"), 0);
  EXPECT_EQ(watch.changes(), *before + 4);
  watch.retire();
  EXPECT_FALSE(watch.changes());
}

TEST_F(NameWatchTest, SaysNothingOnceRetired) {
  NameWatch watch = started();
  ASSERT_TRUE(watch.surely_absent("FREE.TIC"));
  watch.retire();
  EXPECT_FALSE(watch.surely_absent("FREE.TIC"));
  EXPECT_FALSE(watch.surely_absent_after_removal("FREE.TIC"));
  watch.retire();  // twice is harmless
}

}  // namespace
}  // namespace veldrano::platform
