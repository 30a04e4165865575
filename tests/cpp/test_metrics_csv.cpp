// The metrics table written as CSV: columns by the caller's names, cells by
// exact name match, the number format, and the unopenable-file report.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/order_book_metrics.hpp"
#include "metrics/replacing_file.hpp"

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class MetricsCsv : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories. Removing the path first clears what an interrupted run with the same id may
    // have left.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("tessaline_metrics_csv_" + std::to_string(::getpid()) + "_" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
    // string, so a missing file shows up as a text mismatch.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

OrderBookMetricsEntry sample_row(double base, bool aggressor) {
    // The values are matched to the fields by position: best ask, best bid, mid price, best
    // volume, queue and volume imbalance, gap, aggressor. Reordering the struct would silently
    // shift them.
    return {base, base - 1.0, base - 0.5, -0.5, 0.25, -1.0 / 3.0, 0.5, aggressor};
}

TEST_F(MetricsCsv, ColumnsFollowTheCallersNames) {
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        std::string expected;
    };
    // Numbers carry six significant digits, so -1/3 becomes -0.333333, and for a base of 1234567
    // the ask, bid and mid price all read 1.23457e+06. A column with an unknown name keeps its
    // header and its commas but has empty cells. With no names at all, the header and both rows
    // are still ended, which gives three bare newlines.
    const Case cases[] = {
        {"every metric",
         {"bestAsk", "bestBid", "midPrice", "bestVolumeImbalance", "queueImbalance", "volumeImbalance", "gap",
          "isAggressorAsk"},
         "bestAsk,bestBid,midPrice,bestVolumeImbalance,queueImbalance,volumeImbalance,gap,isAggressorAsk\n"
         "101,100,100.5,-0.5,0.25,-0.333333,0.5,1\n"
         "1.23457e+06,1.23457e+06,1.23457e+06,-0.5,0.25,-0.333333,0.5,0\n"},
        {"caller's order", {"gap", "bestAsk"}, "gap,bestAsk\n0.5,101\n0.5,1.23457e+06\n"},
        {"unknown names give empty cells",
         {"best_ask", "isAggressorAsk", "Gap"},
         "best_ask,isAggressorAsk,Gap\n,1,\n,0,\n"},
        {"duplicated name", {"midPrice", "midPrice"}, "midPrice,midPrice\n100.5,100.5\n1.23457e+06,1.23457e+06\n"},
        {"no names", {}, "\n\n\n"},
        {"names written verbatim", {"a b", "\"q\""}, "a b,\"q\"\n,\n,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderBookMetrics table(c.variables);
        table.entries = {sample_row(101.0, true), sample_row(1234567.0, false)};
        // The cases share one path, so each expectation also needs the text of the case before it
        // to be gone.
        table.to_csv(path("table.csv"));
        EXPECT_EQ(read(path("table.csv")), c.expected);
    }
}

TEST_F(MetricsCsv, UnselectedMetricsAreWrittenAsZero) {
    OrderBookMetrics table({"bestBid", "gap", "isAggressorAsk"});
    // The new row is all zeros. A known name still prints 0 for it, unlike an unknown name, whose
    // cell stays empty.
    table.entries.emplace_back();  // a row computed with no metric selected
    table.to_csv(path("zeros.csv"));
    EXPECT_EQ(read(path("zeros.csv")), "bestBid,gap,isAggressorAsk\n0,0,0\n");
}

TEST_F(MetricsCsv, WithoutRowsOnlyTheHeaderIsWritten) {
    OrderBookMetrics({"bestAsk"}).to_csv(path("header.csv"));
    EXPECT_EQ(read(path("header.csv")), "bestAsk\n");
}

TEST_F(MetricsCsv, SpecialValuesUseTheDefaultNumberFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    OrderBookMetrics table({"bestAsk"});
    // The values sit around the switch to exponents: 0.0001 is the smallest power of ten still
    // written out, 123456 fills all six digits, and 999999.5 rounds up to a seventh and becomes
    // 1e+06. The signs of NaN, infinity and zero must survive.
    for (const double value : {nan, -nan, inf, -inf, -0.0, 1e-7, 0.0001, 123456.0, 999999.5, 1e300}) {
        table.entries.push_back({value, 0, 0, 0, 0, 0, 0, false});
    }
    table.to_csv(path("special.csv"));
    EXPECT_EQ(read(path("special.csv")), "bestAsk\nnan\n-nan\ninf\n-inf\n-0\n1e-07\n0.0001\n123456\n1e+06\n1e+300\n");
}

// Far more text than one buffer: the output must still equal a stream's.
TEST_F(MetricsCsv, LargeTablesMatchStreamFormatting) {
    // The order differs from that of the struct's fields, and the unknown name x puts an empty
    // column between known ones.
    const std::vector<std::string> names = {"volumeImbalance", "x", "bestAsk", "isAggressorAsk", "gap"};
    OrderBookMetrics table(names);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1e7, 1e7);
    std::ostringstream expected;
    expected << "volumeImbalance,x,bestAsk,isAggressorAsk,gap\n";
    for (int i = 0; i < 120000; ++i) {
        OrderBookMetricsEntry row{};
        row.volume_imbalance = value(random) / 1e7;
        row.best_ask = value(random);
        // Scaling by 2^-40 brings the magnitude below 1e-5, so this column exercises negative
        // exponents, while best_ask runs up to 1e7 and passes the switch to positive ones.
        row.gap = std::ldexp(value(random), -40);
        row.is_aggressor_ask = (i % 3) == 0;
        table.entries.push_back(row);
        // The doubled comma holds the empty cell of x. A stream writes the boolean as 1 or 0, as
        // the table does.
        expected << row.volume_imbalance << ",," << row.best_ask << ',' << row.is_aggressor_ask << ',' << row.gap
                 << '\n';
    }
    table.to_csv(path("large.csv"));
    const std::string written = read(path("large.csv"));
    EXPECT_GT(written.size(), std::size_t{2} << 20);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(written == expected.str());
}

// The new text is written over the old in place and the file cut to it:
// whatever the old file held, only the new text remains, in the same file.
TEST_F(MetricsCsv, AnExistingFileIsOverwritten) {
    OrderBookMetrics table({"bestAsk", "gap"});
    for (int i = 0; i < 300000; ++i) table.entries.push_back(sample_row(1000.0 + i, false));
    table.to_csv(path("fresh.csv"));
    // The text written to a path that did not exist is the reference for every overwrite below.
    const std::string expected = read(path("fresh.csv"));
    ASSERT_GT(expected.size(), std::size_t{2} << 20);  // more than one buffer

    struct Case {
        const char* name;
        std::size_t old_size;
    };
    // The old lengths lie on both sides of the new one: the first three make the file grow, the
    // fourth leaves its length alone, and the last two need the tail cut off, or old x characters
    // would remain after the table.
    const Case cases[] = {
        {"empty", 0},
        {"shorter by less than a page", expected.size() - 100},
        {"shorter by many pages", expected.size() / 3 + 7},
        {"the same size", expected.size()},
        {"longer by less than a page", expected.size() + 100},
        {"much longer", expected.size() * 2 + 4093},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("old.csv");
        // The temporary stream is closed at the end of this statement, so the old content is on
        // file before stat and to_csv look at it.
        std::ofstream(target, std::ios::binary) << std::string(c.old_size, 'x');
        const auto permissions = fs::status(target).permissions();
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        table.to_csv(target);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        // An unchanged inode shows that the file itself was rewritten. Writing a new file and
        // renaming it over the old would give the right text but fail here.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fs::status(target).permissions(), permissions);
        EXPECT_TRUE(read(target) == expected);
    }

    std::ofstream(path("short.csv")) << std::string(1000, 'x');
    OrderBookMetrics({"gap"}).to_csv(path("short.csv"));
    EXPECT_EQ(read(path("short.csv")), "gap\n");
}

// A file that cannot be cut to a new length is opened truncated, as "w"
// opens it: here a sealed in-memory file, which then cannot be opened at all.
TEST_F(MetricsCsv, AFileThatCannotBeCutIsOpenedAsWOpensIt) {
    // Seals can be added later only if the descriptor is created with MFD_ALLOW_SEALING.
    const int fd = ::memfd_create("tessaline-sealed", MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    const std::string old(1000, 'x');
    ASSERT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    // This seal makes the kernel refuse to shorten the file, whether by a truncate call or by
    // opening it truncated, so both ways of emptying it fail.
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    // The proc path lets code that takes a file name open the in-memory file. It is valid only
    // while fd stays open.
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    ::testing::internal::CaptureStderr();
    OrderBookMetrics({"gap"}).to_csv(target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Nie można otworzyć pliku do zapisu: " + target + "\n");
    // The old bytes are intact, so nothing was written before the cut was found to be impossible.
    EXPECT_EQ(read(target), old);
    ::close(fd);
}

// Files that are not regular ones are written as they come.
TEST_F(MetricsCsv, ADeviceIsWrittenWithoutAReport) {
    ::testing::internal::CaptureStderr();
    OrderBookMetrics table({"gap"});
    table.entries.assign(1000, sample_row(5.0, true));
    table.to_csv("/dev/null");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MetricsCsv, AnUnopenablePathIsReportedAndNothingIsWritten) {
    // Three ways for the open to fail: a missing parent directory, a directory in place of a file,
    // and an empty path.
    const std::string cases[] = {path("missing/dir/out.csv"), dir_.string(), ""};
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // The call returns normally: the failure is told only by the line on stderr, and stdout
        // must stay empty.
        OrderBookMetrics({"gap"}).to_csv(target);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Nie można otworzyć pliku do zapisu: " + target + "\n");
    }
    // Plain to_csv does not create parent directories; to_csv_replacing does.
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(MetricsCsv, CreatingTheParentMakesTheMissingDirectories) {
    const std::string target = path("a/b/out.csv");
    ::testing::internal::CaptureStderr();
    to_csv_replacing(OrderBookMetrics({"gap"}), target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(target), "gap\n");

    // A parent that cannot be made (a file stands in its way) still ends in the report.
    std::ofstream(path("file")) << "x";
    // A regular file cannot contain a directory, so creating file/sub must fail.
    const std::string blocked = path("file/sub/out.csv");
    ::testing::internal::CaptureStderr();
    to_csv_replacing(OrderBookMetrics({"gap"}), blocked);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Nie można otworzyć pliku do zapisu: " + blocked + "\n");
}

// What the directory holds besides `keep`: no temporary file is left behind.
std::vector<std::string> others_in(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().filename() != keep) names.push_back(item.path().filename().string());
    }
    return names;
}

// Row r has a best ask of 100 + r and the default gap of 0, so a table of one row reads 100,0
// below its header.
OrderBookMetrics table_of(std::size_t rows) {
    OrderBookMetrics table({"bestAsk", "gap"});
    for (std::size_t r = 0; r < rows; ++r) {
        OrderBookMetricsEntry row;
        row.best_ask = 100.0 + static_cast<double>(r);
        table.entries.push_back(row);
    }
    return table;
}

TEST_F(MetricsCsv, ReplacingTakesThePlaceOfTheOldTableWithItsPermissions) {
    const std::string target = path("diag/out.csv");
    // The first call finds neither the directory nor a table and creates both, which leaves the
    // second call an old table to replace.
    to_csv_replacing(table_of(3), target);
    // An explicit chmod is not affected by the umask, so the mode to be carried over is known
    // exactly.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    to_csv_replacing(table_of(1), target);
    EXPECT_EQ(read(target), "bestAsk,gap\n100,0\n");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(others_in(path("diag"), "out.csv"), std::vector<std::string>{});

    // The new table is as private as the old one while it is written.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    {
        // While this object lives, its temporary file stands beside the target and its mode can be
        // examined. The inner scope ends without the replacement being completed, and the check
        // after it shows that the temporary file is gone by then.
        ReplacingFile replacing(target);
        ASSERT_TRUE(replacing.is_open());
        const std::vector<std::string> temporary = others_in(path("diag"), "out.csv");
        // An assertion that stops the test, because the next line uses the first name.
        ASSERT_EQ(temporary.size(), 1u);
        ASSERT_EQ(::stat(path("diag/" + temporary[0]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(others_in(path("diag"), "out.csv"), std::vector<std::string>{});

    // A link at the path is replaced, never written through.
    std::ofstream(path("elsewhere.csv")) << "keep me";
    // The old table has to go first, since a symbolic link cannot be created over an existing
    // path.
    fs::remove(target);
    fs::create_symlink(path("elsewhere.csv"), target);
    to_csv_replacing(table_of(1), target);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read(target), "bestAsk,gap\n100,0\n");
    // Opening the path for writing would have followed the link and changed this file instead.
    EXPECT_EQ(read(path("elsewhere.csv")), "keep me");
}

TEST_F(MetricsCsv, ReplacingRefusesWhatIsNoRegularFileWithTheReport) {
    const std::string fifo = path("fifo.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {fifo, dir_.string()};
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        ::testing::internal::CaptureStderr();
        to_csv_replacing(table_of(2), target);  // would block forever if it opened the FIFO
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Nie można otworzyć pliku do zapisu: " + target + "\n");
    }
    struct stat status {};
    // lstat looks at the path itself without opening it, so this shows that the FIFO is still
    // there and was not swapped for a regular file.
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A write that fails part way (here the file-size limit; a full disk goes
// the same way) keeps the old table whole, removes the new one and reports.
// In a child process: the limit is the process's own.
TEST_F(MetricsCsv, AFailingWriteKeepsTheOldTableAndReports) {
    const std::string target = path("out.csv");
    to_csv_replacing(table_of(2), target);
    const std::string old_table = read(target);
    const auto write_under_a_file_size_limit = [&target] {
        struct rlimit limit {};
        // The 100000 rows need at least six bytes each, far beyond 4096, so the limit is hit part
        // way through. Crossing it raises SIGXFSZ, which would end the process by default; with
        // the signal ignored, the write call fails with an error that the code can handle.
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        to_csv_replacing(table_of(100000), target);
        // Reached only if to_csv_replacing returns after the failure, so exit code 0 also shows
        // that it neither crashed nor ended the process itself.
        std::exit(0);
    };
    // The pattern is searched for in the child's stderr, so the fixed start of the report is
    // enough and the path after it need not be escaped.
    EXPECT_EXIT(write_under_a_file_size_limit(), ::testing::ExitedWithCode(0), "Nie można otworzyć pliku do zapisu: ");
    // The parent reads what the child left on disk; the limit and the ignored signal ended with
    // the child.
    EXPECT_EQ(read(target), old_table);
    EXPECT_EQ(others_in(dir_, "out.csv"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaline
