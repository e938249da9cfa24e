// Qvex3 run as its users run it: a separate process started with a command line, against
// real servers from Debian (pyftpdlib, vsftpd). Each case checks the exit status word, the
// bytes that reached the other side, the session log file and what went to stdout/stderr.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/log_files.h"
#include "platform/inherited_section.h"
#include "platform/registry_file.h"
#include "state/hosts/host_list.h"
#include "state/restart_database.h"
#include "state/settings.h"
#include "state/statistics_database.h"
#include "tests/support/child_process.h"
#include "tests/support/ftp_servers.h"
#include "tests/support/process_run.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/scripted_session.h"
#include "tests/support/temp_env.h"

namespace qvex {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::FtpServerKind;
using test::FtpServerOptions;
using test::NowSeconds;
using test::ProgramResult;
using test::RandomBytes;
using test::ReadFileBytes;
using test::RunToEnd;
using test::SetFileTime;
using test::TempEnv;
using test::TempFolder;
using test::TreeOf;
using test::WriteFileBytes;

const std::string kProgram = QVEX3_PROGRAM;

// Exit status bits of a connection run.
constexpr int kDownloadDone = 1;
constexpr int kUploadDone = 2;
constexpr int kDownloadSkipped = 4;
constexpr int kUploadSkipped = 8;
constexpr int kDownloadFailed = 16;
constexpr int kUploadFailed = 32;
constexpr int kLoginFailed = 64;
constexpr int kConnectFailed = 128;
// Exit status bits of a hash-sum run.
constexpr int kHashUnknown = 1;
constexpr int kHashBad = 2;

// What a run without a window says first when its command line asks for nothing.
const std::string kNothingToDo = "Qvex3: nothing to do without a window.";
constexpr const char* kSmartLine = "... auto-detected \"effective\" transfer type: ";

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t end = text.find(separator); end != std::string::npos;
         end = text.find(separator, begin)) {
        parts.push_back(text.substr(begin, end - begin));
        begin = end + separator.size();
    }
    if (begin < text.size()) {
        parts.push_back(text.substr(begin));
    }
    return parts;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Without(std::string text, char removed) {
    text.erase(std::remove(text.begin(), text.end(), removed), text.end());
    return text;
}

constexpr int64_t kTwoDays = 2 * 24 * 3600;

// The tree below `root` holds exactly the files and folders of `expected` (from TreeOf).
void ExpectSameTree(const std::string& root, const std::map<std::string, std::string>& expected) {
    const std::map<std::string, std::string> actual = TreeOf(root);
    std::vector<std::string> actualNames, expectedNames;
    for (const auto& item : actual) {
        actualNames.push_back(item.first);
    }
    for (const auto& item : expected) {
        expectedNames.push_back(item.first);
        auto found = actual.find(item.first);
        if (found != actual.end()) {
            EXPECT_TRUE(found->second == item.second) << item.first << " differs";
        }
    }
    EXPECT_EQ(actualNames, expectedNames);
}

// The session logs in `folder`, by name.
std::set<std::string> LogNamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        std::string name = item.path().filename().string();
        if (item.is_regular_file() && IsSavedLogName(name)) {
            names.insert(name);
        }
    }
    return names;
}

// One finished run: what the program returned and wrote, and the log file it made.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string logName;  // "" when the run left no new log file
    std::string log;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& run) {
    return stream << "status " << run.status << "\n--- stdout\n"
                  << run.out << "--- stderr\n"
                  << run.err << "--- log " << run.logName << "\n"
                  << run.log;
}

// A fresh HOME and XDG folders for every case, and the program run with them.
class ProgramHarness {
  protected:
    ProgramHarness() {
        // Both servers list UTC wall-clock times, which the listing reads as local times.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Runs are windowless unless a case asks for the window.
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            ::unsetenv(display);
        }
    }

    std::string dataFolder() const { return env.path("data/VbKs/Qvex"); }
    std::string registryPath() const { return env.path("config/VbKs/Qvex/registry.reg"); }

    // Runs `argv` (a program and its arguments) and picks up the log file that appeared in
    // `logFolder` during the run.
    Outcome RunCommand(const std::vector<std::string>& argv, const std::string& logFolder) {
        const std::set<std::string> before = LogNamesIn(logFolder);
        ProgramResult result = RunToEnd(argv);
        Outcome run{result.status, result.out, result.err, {}, {}};
        for (const std::string& name : LogNamesIn(logFolder)) {
            if (before.count(name) == 0) {
                EXPECT_TRUE(run.logName.empty()) << "a second new log: " << name;
                run.logName = name;
                run.log = ReadFileBytes(logFolder + "/" + name);
            }
        }
        return run;
    }

    Outcome Qvex3(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunCommand(argv, dataFolder());
    }

    // Call through ASSERT_NO_FATAL_FAILURE.
    void StartServer(FtpServerKind kind, const FtpServerOptions& options = {}) {
        server = test::StartFtpServer(kind, options);
        ASSERT_TRUE(server->started()) << server->problem();
    }

    std::string HostPart() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string Url(const std::string& path) const {
        return std::string("ftp://") + FtpServer::kUser + ":" + FtpServer::kPassword + "@" +
               HostPart() + "/" + path;
    }
    std::string AnonymousUrl(const std::string& path) const {
        return "ftp://" + HostPart() + "/" + path;
    }

    TempEnv env;
    TempFolder local;
    std::unique_ptr<FtpServer> server;
};

// Runs against one of the two servers.
class ServerCase : public ::testing::TestWithParam<FtpServerKind>, protected ProgramHarness {
  protected:
    // Both servers honour ASCII transfers, as servers do for text: LF on disk, CR LF on the
    // wire.
    void SetUp() override {
        FtpServerOptions options;
        options.asciiText = true;
        ASSERT_NO_FATAL_FAILURE(StartServer(GetParam(), options));
    }
};

// Cases that need no server, or start their own.
class Program : public ::testing::Test, protected ProgramHarness {};

std::string ServerName(const ::testing::TestParamInfo<FtpServerKind>& info) {
    return info.param == FtpServerKind::PyFtpd ? "pyftpdlib" : "vsftpd";
}

// ---------------------------------------------------------------------------------------
// Connect only, and the session log file.

void ExpectWholeLogFile(const Outcome& run) {
    ASSERT_FALSE(run.logName.empty()) << run;
    const std::vector<std::string> lines = Split(run.log, "\r\n");
    ASSERT_GE(lines.size(), 3u) << run;
    EXPECT_EQ(lines[0].rfind("[Qvex 3.5 (3.5 build 90", 0), 0u) << lines[0];
    EXPECT_TRUE(Contains(lines[0], ") log started on ")) << lines[0];
    EXPECT_EQ(lines[0].back(), ']') << lines[0];
    EXPECT_EQ(lines[1].front(), '[') << lines[1];
    EXPECT_EQ(lines[1].back(), ']') << lines[1];
    // Cut to its used length: whole CR LF lines, no zero bytes of the mapping.
    EXPECT_EQ(run.log.find('\0'), std::string::npos);
    EXPECT_EQ(run.log.substr(run.log.size() - 2), "\r\n");
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'),
              static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\r'),
              static_cast<std::ptrdiff_t>(lines.size()));
}

using ConnectOnly = ServerCase;

TEST_P(ConnectOnly, LogsTheSessionToItsFileAndToStderr) {
    Outcome run = Qvex3({"-u", Url("")});
    EXPECT_EQ(run.status, 0) << run;
    ExpectWholeLogFile(run);
    EXPECT_TRUE(Contains(run.log, "\r\n<USER qvexftp\r\n")) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n<PASS ****\r\n")) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n<QUIT\r\n")) << run;
    EXPECT_FALSE(Contains(run.log, FtpServer::kPassword)) << run;
    EXPECT_TRUE(run.out.empty()) << run;
    // Stderr carries every line of the log behind its two header lines, LF-ended.
    std::vector<std::string> logLines = Split(run.log, "\r\n");
    logLines.erase(logLines.begin(), logLines.begin() + 2);
    EXPECT_EQ(Split(run.err, "\n"), logLines) << run;
    EXPECT_FALSE(Contains(run.err, FtpServer::kPassword));
}

TEST_P(ConnectOnly, SilentRunWritesTheLogFileOnly) {
    Outcome run = Qvex3({"-z", "-u", Url("")});
    EXPECT_EQ(run.status, 0) << run;
    ExpectWholeLogFile(run);
    EXPECT_TRUE(Contains(run.log, "\r\n<PASS ****\r\n")) << run;
    EXPECT_TRUE(run.err.empty()) << run;
    EXPECT_TRUE(run.out.empty()) << run;
}

TEST_P(ConnectOnly, UnknownOptionsAreIgnored) {
    Outcome run = Qvex3({"-r", "-q", "-Q", "-u", Url(""), "-r"});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n<USER qvexftp\r\n")) << run;
    // "-r" beside "-d", as a file manager's "start here" passes it: only the folder counts.
    ASSERT_TRUE(server->PutFile("pub/here.txt", "here"));
    Outcome fetch = Qvex3({"-z", "-r", "-d", local.root(), "-q", "-f", Url("pub/here.txt")});
    EXPECT_EQ(fetch.status, kDownloadDone) << fetch;
    EXPECT_EQ(ReadFileBytes(local.path("here.txt")), "here");
}

INSTANTIATE_TEST_SUITE_P(BothServers, ConnectOnly,
                         ::testing::Values(FtpServerKind::PyFtpd, FtpServerKind::Vsftpd),
                         ServerName);

// ---------------------------------------------------------------------------------------
// Downloads: "-f", "-g", "-d", the transfer modes.

using Downloads = ServerCase;

TEST_P(Downloads, FetchOfAFileCopiesItsBytesIntoTheFolder) {
    const std::string bytes = RandomBytes(150000, 1);
    ASSERT_TRUE(server->PutFile("pub/data.bin", bytes));
    // "-d" names a folder that is not there yet, two levels deep.
    const std::string folder = local.path("new/inner");
    Outcome run = Qvex3({"-z", "-f", Url("pub/data.bin"), "-d", folder});
    EXPECT_EQ(run.status, kDownloadDone) << run << server->output();
    EXPECT_EQ(ReadFileBytes(folder + "/data.bin"), bytes);
    EXPECT_TRUE(Contains(run.log, "\r\n<RETR data.bin\r\n")) << run;
}

TEST_P(Downloads, FetchOfAFolderCopiesTheWholeTree) {
    const std::map<std::string, std::string> files = {
        {"tree top/read me.txt", "first level\n"},
        {"tree top/level two/data one.bin", RandomBytes(40000, 2)},
        {"tree top/level two/level three/deep file.txt", "third level\r\n"},
        {"tree top/level two/level three/empty", ""},
    };
    for (const auto& [path, bytes] : files) {
        ASSERT_TRUE(server->PutFile(path, bytes));
    }
    const std::map<std::string, std::string> expected = TreeOf(server->path("tree top"));
    for (const std::string& url : {Url("tree%20top"), Url("tree%20top/")}) {
        SCOPED_TRACE(url);
        TempFolder into;
        Outcome run = Qvex3({"-z", "-xi", "-f", url, "-d", into.root()});
        EXPECT_EQ(run.status, kDownloadDone) << run << server->output();
        ASSERT_TRUE(fs::is_directory(into.path("tree top"))) << run;
        ExpectSameTree(into.path("tree top"), expected);
    }
}

TEST_P(Downloads, FetchWithTypeDWritesTheListingFile) {
    ASSERT_TRUE(server->PutFile("pub/alpha.txt", "alpha"));
    ASSERT_TRUE(server->PutFile("pub/with space.bin", RandomBytes(1234, 3)));
    ASSERT_TRUE(server->PutFolder("pub/sub folder"));
    Outcome run = Qvex3({"-z", "-f", Url("pub;type=d"), "-d", local.root()});
    EXPECT_EQ(run.status, 0) << run << server->output();
    const std::string listing = ReadFileBytes(local.path("127.0.0.1.txt"));
    ASSERT_FALSE(listing.empty()) << run;
    const std::vector<std::string> lines = Split(listing, "\r\n");
    EXPECT_EQ(lines.size(), 3u) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
    for (const std::string name : {"alpha.txt", "with space.bin", "sub folder"}) {
        auto endsWithName = [&](const std::string& line) {
            return line.size() > name.size() + 1 &&
                   line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0;
        };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), endsWithName), 1) << name << " in\n"
                                                                              << listing;
    }
    // Nothing was downloaded beside the listing.
    EXPECT_EQ(std::distance(fs::directory_iterator(local.root()), fs::directory_iterator()), 1);

    // A folder that is not there fails the run, and no listing (of its parent) is written.
    TempFolder none;
    Outcome missing = Qvex3({"-z", "-f", Url("pub/missing;type=d"), "-d", none.root()});
    EXPECT_EQ(missing.status, kDownloadFailed) << missing << server->output();
    EXPECT_EQ(std::distance(fs::directory_iterator(none.root()), fs::directory_iterator()), 0);
}

TEST_P(Downloads, DownloadOnlyTakesTheUrlFromDashU) {
    const std::string bytes = RandomBytes(20000, 4);
    ASSERT_TRUE(server->PutFile("pub/only.bin", bytes));
    Outcome run = Qvex3({"-z", "-g", "-u", Url("pub/only.bin"), "-d", local.root()});
    EXPECT_EQ(run.status, kDownloadDone) << run << server->output();
    EXPECT_EQ(ReadFileBytes(local.path("only.bin")), bytes);
}

TEST_P(Downloads, EachTransferModeLetter) {
    const std::string text = "line one\nline two\nline three\n";
    ASSERT_TRUE(server->PutFile("pub/lines.txt", text));
    struct ModeCase {
        const char* option;
        bool image;  // "TYPE I" is sent
        bool smart;  // the first block chose the conversion
    };
    const ModeCase cases[] = {
        {"-xa", false, false},
        {"-xi", true, false},
        {"-XX", true, true},
    };
    for (const ModeCase& mode : cases) {
        SCOPED_TRACE(mode.option);
        TempFolder into;
        Outcome run =
            Qvex3({"-z", mode.option, "-g", "-u", Url("pub/lines.txt"), "-d", into.root()});
        EXPECT_EQ(run.status, kDownloadDone) << run;
        EXPECT_EQ(Contains(run.log, "\r\n<TYPE I\r\n"), mode.image) << run;
        EXPECT_EQ(Contains(run.log, std::string(kSmartLine) + "Local-ASCII\r\n"), mode.smart)
            << run;
        // LF text is local text: whatever the wire carried, it is stored as it was served.
        EXPECT_EQ(ReadFileBytes(into.path("lines.txt")), text);
    }
}

TEST_P(Downloads, MissingRemoteFileFails) {
    ASSERT_TRUE(server->PutFile("pub/present.txt", "here"));
    Outcome run = Qvex3({"-z", "-f", Url("pub/absent.txt"), "-d", local.root()});
    EXPECT_EQ(run.status, kDownloadFailed) << run << server->output();
    EXPECT_FALSE(fs::exists(local.path("absent.txt")));
}

INSTANTIATE_TEST_SUITE_P(BothServers, Downloads,
                         ::testing::Values(FtpServerKind::PyFtpd, FtpServerKind::Vsftpd),
                         ServerName);

// ---------------------------------------------------------------------------------------
// Uploads: files on the command line, "-p", "-@".

class Uploads : public ServerCase {
  protected:
    void SetUp() override {
        ServerCase::SetUp();
        ASSERT_TRUE(server->PutFolder("inbox"));
        // LF text: it goes as text, CR LF on the wire, and the server keeps it with LF.
        WriteFileBytes(local.path("one.txt"), "first file\n");
        WriteFileBytes(local.path("two words.bin"), RandomBytes(70000, 5));
    }

    void ExpectUploaded(const Outcome& run) {
        EXPECT_EQ(ReadFileBytes(server->path("inbox/one.txt")),
                  ReadFileBytes(local.path("one.txt")))
            << run << server->output();
        EXPECT_EQ(ReadFileBytes(server->path("inbox/two words.bin")),
                  ReadFileBytes(local.path("two words.bin")))
            << run;
    }
};

TEST_P(Uploads, UrlAndFullPaths) {
    Outcome run =
        Qvex3({"-z", "-u", Url("inbox/"), local.path("one.txt"), local.path("two words.bin")});
    EXPECT_EQ(run.status, kUploadDone) << run << server->output();
    ExpectUploaded(run);
}

TEST_P(Uploads, UploadOnlyWithFolderAndRelativeNames) {
    Outcome run =
        Qvex3({"-z", "-p", "-d", local.root(), "-u", Url("inbox/"), "one.txt", "two words.bin"});
    EXPECT_EQ(run.status, kUploadDone) << run << server->output();
    ExpectUploaded(run);
}

TEST_P(Uploads, NamesFromAnInheritedSection) {
    platform::InheritedSection section;
    ASSERT_TRUE(section.Create({"one.txt", "two words.bin"}));
    Outcome run =
        Qvex3({"-z", "-u", Url("inbox/"), "-d", local.root(), "-@", section.HandleText()});
    section.Close();
    EXPECT_EQ(run.status, kUploadDone) << run << server->output();
    ExpectUploaded(run);
}

TEST_P(Uploads, BadSectionHandleFailsTheUpload) {
    for (const char* handle : {"zz", "1"}) {
        SCOPED_TRACE(handle);
        Outcome run = Qvex3({"-u", Url("inbox/"), "-@", handle});
        EXPECT_EQ(run.status, kUploadFailed) << run;
        EXPECT_TRUE(Contains(run.err, "\n@@@ ")) << run;
        EXPECT_TRUE(Contains(run.log, "\r\n@@@ ")) << run;
        // The session itself ran and ended as usual.
        EXPECT_TRUE(Contains(run.log, "\r\n<QUIT\r\n")) << run;
    }
    EXPECT_TRUE(fs::is_empty(server->path("inbox")));
}

TEST_P(Uploads, AnonymousMayNotStore) {
    Outcome run = Qvex3({"-z", "-u", AnonymousUrl("inbox/"), local.path("one.txt")});
    EXPECT_EQ(run.status, kUploadFailed) << run << server->output();
    EXPECT_FALSE(fs::exists(server->path("inbox/one.txt")));
}

TEST_P(Uploads, MissingLocalFileBesideAGoodOne) {
    Outcome run =
        Qvex3({"-z", "-u", Url("inbox/"), local.path("one.txt"), local.path("not there.txt")});
    EXPECT_EQ(run.status, kUploadDone | kUploadFailed) << run << server->output();
    EXPECT_EQ(ReadFileBytes(server->path("inbox/one.txt")), ReadFileBytes(local.path("one.txt")));
}

INSTANTIATE_TEST_SUITE_P(BothServers, Uploads,
                         ::testing::Values(FtpServerKind::PyFtpd, FtpServerKind::Vsftpd),
                         ServerName);

// ---------------------------------------------------------------------------------------
// Update-ONLY ("-v") with real file times on both sides.

using UpdateOnly = ServerCase;

TEST_P(UpdateOnly, NewerLocalFileSkipsTheDownload) {
    ASSERT_TRUE(server->PutFile("pub/kept.txt", "remote version"));
    SetFileTime(server->path("pub/kept.txt"), NowSeconds() - kTwoDays);
    WriteFileBytes(local.path("kept.txt"), "local version");
    Outcome run = Qvex3({"-z", "-v", "-g", "-u", Url("pub/kept.txt"), "-d", local.root()});
    EXPECT_EQ(run.status, kDownloadSkipped) << run << server->output();
    EXPECT_TRUE(Contains(run.log, "\r\n!!! Update-ONLY; skipping GET of ")) << run;
    EXPECT_EQ(ReadFileBytes(local.path("kept.txt")), "local version");
}

TEST_P(UpdateOnly, NewerRemoteFileSkipsTheUpload) {
    ASSERT_TRUE(server->PutFile("inbox/kept.txt", "remote version"));
    WriteFileBytes(local.path("kept.txt"), "local version");
    SetFileTime(local.path("kept.txt"), NowSeconds() - kTwoDays);
    Outcome run = Qvex3({"-z", "-v", "-u", Url("inbox/"), local.path("kept.txt")});
    EXPECT_EQ(run.status, kUploadSkipped) << run << server->output();
    EXPECT_TRUE(Contains(run.log, "\r\n!!! Update-ONLY; skipping PUT of ")) << run;
    EXPECT_EQ(ReadFileBytes(server->path("inbox/kept.txt")), "remote version");
}

TEST_P(UpdateOnly, FolderDownloadSkipsSomeAndFetchesOthers) {
    ASSERT_TRUE(server->PutFile("mix/old.txt", "remote old"));
    ASSERT_TRUE(server->PutFile("mix/fresh.txt", "remote fresh"));
    SetFileTime(server->path("mix/old.txt"), NowSeconds() - kTwoDays);
    WriteFileBytes(local.path("mix/old.txt"), "local copy");
    Outcome run = Qvex3({"-z", "-v", "-xi", "-f", Url("mix"), "-d", local.root()});
    EXPECT_EQ(run.status, kDownloadDone | kDownloadSkipped) << run << server->output();
    EXPECT_EQ(ReadFileBytes(local.path("mix/old.txt")), "local copy");
    EXPECT_EQ(ReadFileBytes(local.path("mix/fresh.txt")), "remote fresh");
}

TEST_P(UpdateOnly, UploadSkipsSomeAndStoresOthers) {
    ASSERT_TRUE(server->PutFile("inbox/kept.txt", "remote version"));
    WriteFileBytes(local.path("kept.txt"), "local version");
    SetFileTime(local.path("kept.txt"), NowSeconds() - kTwoDays);
    WriteFileBytes(local.path("added.txt"), "new here");
    Outcome run =
        Qvex3({"-z", "-v", "-d", local.root(), "-u", Url("inbox/"), "kept.txt", "added.txt"});
    EXPECT_EQ(run.status, kUploadDone | kUploadSkipped) << run << server->output();
    EXPECT_EQ(ReadFileBytes(server->path("inbox/kept.txt")), "remote version");
    EXPECT_EQ(ReadFileBytes(server->path("inbox/added.txt")), "new here");
}

INSTANTIATE_TEST_SUITE_P(BothServers, UpdateOnly,
                         ::testing::Values(FtpServerKind::PyFtpd, FtpServerKind::Vsftpd),
                         ServerName);

// ---------------------------------------------------------------------------------------
// Refused logins, bad URLs, shortcut files.

using BadInput = ServerCase;

TEST_P(BadInput, WrongPasswordFailsTheLogin) {
    const std::string url =
        std::string("ftp://") + FtpServer::kUser + ":Not-The-One@" + HostPart() + "/";
    Outcome run = Qvex3({"-u", url});
    EXPECT_EQ(run.status, kLoginFailed) << run << server->output();
    EXPECT_TRUE(Contains(run.log, "\r\n<PASS ****\r\n")) << run;
    EXPECT_FALSE(Contains(run.log, "Not-The-One")) << run;
    EXPECT_FALSE(Contains(run.err, "Not-The-One")) << run;
}

TEST_P(BadInput, MalformedUrlIsReportedAndNothingConnects) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string serverBefore = server->output();
    // A space in the path does not parse.
    const std::string url = std::string("ftp://") + FtpServer::kUser + ":" + FtpServer::kPassword +
                            "@" + HostPart() + "/pub dir/file.txt";
    for (const char* option : {"-u", "-f"}) {
        SCOPED_TRACE(option);
        Outcome run = Qvex3({option, url, "-d", local.root()});
        EXPECT_EQ(run.status, kConnectFailed) << run;
        EXPECT_TRUE(Contains(run.err, "*** Invalid URL: ")) << run;
        EXPECT_TRUE(Contains(run.log, "\r\n*** Invalid URL: ")) << run;
        EXPECT_FALSE(Contains(run.log, FtpServer::kPassword)) << run;
        EXPECT_FALSE(Contains(run.err, FtpServer::kPassword)) << run;
        EXPECT_FALSE(Contains(run.log, "<USER")) << run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->output(), serverBefore);
    // A session does show in the server's output.
    Outcome good = Qvex3({"-z", "-u", Url("")});
    EXPECT_EQ(good.status, 0) << good;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(server->output(), serverBefore);
}

TEST_P(BadInput, ShortcutFileGivesUrlFolderModeAndUpdate) {
    ASSERT_TRUE(server->PutFile("pub/plain.txt", "no line ends in here"));
    SetFileTime(server->path("pub/plain.txt"), NowSeconds() - kTwoDays);
    const std::string shortcut = local.path("site.qvex");
    const std::string folder = local.path("from shortcut");
    WriteFileBytes(shortcut, "[QvexShortcut]\nURL=" + Url("pub/plain.txt") + "\nXDir=" + folder +
                                 "\nXMode=a\nUpdate=1");
    // First run: nothing local yet, so the file comes, in text mode, into the shortcut's folder.
    Outcome first = Qvex3({"-z", "-g", "-o", shortcut});
    EXPECT_EQ(first.status, kDownloadDone) << first << server->output();
    EXPECT_EQ(ReadFileBytes(folder + "/plain.txt"), "no line ends in here");
    EXPECT_FALSE(Contains(first.log, "<TYPE I")) << first;
    // Second run: the local copy is newer now, and Update-ONLY skips it.
    Outcome second = Qvex3({"-z", "-g", "-o", shortcut});
    EXPECT_EQ(second.status, kDownloadSkipped) << second;
    EXPECT_TRUE(Contains(second.log, "\r\n!!! Update-ONLY; skipping GET of ")) << second;
}

TEST_P(BadInput, ShortcutThatCannotBeReadChangesNothing) {
    WriteFileBytes(local.path("foreign.qvex"), "not a shortcut\nURL=ftp://127.0.0.1:1/\n");
    fs::create_directories(local.path("folder.qvex"));
    // A device that never ends is refused unread, as is anything but a small regular file.
    for (const std::string& file : {local.path("missing.qvex"), local.path("foreign.qvex"),
                                    local.path("folder.qvex"), std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        Outcome alone = Qvex3({"-z", "-o", file});
        EXPECT_EQ(alone.status, 0) << alone;
        EXPECT_EQ(alone.err.rfind(kNothingToDo, 0), 0u) << alone;
        EXPECT_TRUE(Contains(alone.log, "\r\n@@@ Unable to read " + file +
                                            ": not a Qvex Shortcut file (a regular file of at "
                                            "most 64 KiB)\r\n"))
            << alone;
        // The URL of the command line stays in force.
        Outcome run = Qvex3({"-z", "-o", file, "-u", Url("")});
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_TRUE(Contains(run.log, "\r\n<USER qvexftp\r\n")) << run;
    }
}

INSTANTIATE_TEST_SUITE_P(BothServers, BadInput,
                         ::testing::Values(FtpServerKind::PyFtpd, FtpServerKind::Vsftpd),
                         ServerName);

// Cases that need no server.
TEST_F(Program, ClosedPortFailsTheConnect) {
    const uint16_t port = test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    Outcome run = Qvex3({"-u", "ftp://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(run.status, kConnectFailed) << run;
    EXPECT_TRUE(Contains(run.err, "\n@@@ Failed to connect -> WSAECONNREFUSED\n")) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n@@@ Failed to connect -> WSAECONNREFUSED\r\n")) << run;
    EXPECT_FALSE(Contains(run.log, "<USER")) << run;
}

// A hostile server's control characters and escape sequences reach neither the terminal
// (the error-stream echo) nor the log's line structure: both show them escaped.
TEST_F(Program, ControlCharactersFromTheServerAreShownEscaped) {
    test::ScriptedPeer peer;
    peer.SendLine("220 Hello\x1B[2J\x1B]0;owned\x07 there")
        .ReadLine()
        .SendLine(
            "530 Not\x9B"
            "31m you")
        .ReadToEnd();
    ASSERT_TRUE(peer.Start());
    Outcome run = Qvex3({"-u", "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/"});
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(run.status, kLoginFailed) << run;
    ExpectWholeLogFile(run);
    EXPECT_TRUE(Contains(run.log, "\r\n>220 Hello\\x1B[2J\\x1B]0;owned\\x07 there\r\n")) << run;
    EXPECT_TRUE(Contains(run.err, "\n>220 Hello\\x1B[2J\\x1B]0;owned\\x07 there\n")) << run;
    EXPECT_EQ(run.err.find_first_of("\x1B\x07\x9B"), std::string::npos) << run;
    EXPECT_TRUE(Contains(run.err, "\n>530 Not\\x9B31m you\n")) << run;
}

// A server that takes the connection and never greets: the "Timeout" setting ends the run
// with a failed connect instead of a wait for ever.
TEST_F(Program, ServerThatNeverGreetsEndsTheRunByTheTimeout) {
    {
        platform::RegistryFile registry(registryPath());
        ASSERT_TRUE(registry.WriteDword(kSettingsKey, "Timeout", 2));
    }
    test::ScriptedPeer peer;
    peer.ReadToEnd();
    ASSERT_TRUE(peer.Start());
    Outcome run = Qvex3({"-z", "-u", "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/"});
    EXPECT_EQ(run.status, kConnectFailed) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n*** Time-out after 2 seconds waiting for a reply\r\n"))
        << run;
    EXPECT_TRUE(Contains(run.log, "\r\n@@@ Failed to connect -> WSAETIMEDOUT\r\n")) << run;
    EXPECT_FALSE(Contains(run.log, "<USER")) << run;
}

TEST_F(Program, ValueOptionAtTheEndSetsNothing) {
    for (const char* option : {"-u", "-f", "-d", "-o"}) {
        SCOPED_TRACE(option);
        Outcome run = Qvex3({"-z", option});
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.err.rfind(kNothingToDo, 0), 0u) << run;
        // Nothing was logged behind the header, so no log file stays.
        EXPECT_TRUE(run.logName.empty()) << run;
    }
    Outcome run = Qvex3({"-xi", "-u"});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err.rfind(kNothingToDo, 0), 0u) << run;
}

// ---------------------------------------------------------------------------------------
// Hash sums ("-5", "-6") with every algorithm letter, against the usual tools.

struct HashCase {
    char letter;
    std::vector<std::string> tool;  // prints "<hash>  <path>" for the paths it is given
    std::string name;               // as the summary line names it
};

std::ostream& operator<<(std::ostream& stream, const HashCase& hash) {
    return stream << hash.letter;
}

std::string HashName(const ::testing::TestParamInfo<HashCase>& info) {
    return Without(info.param.name, '-');
}

class HashSums : public ::testing::TestWithParam<HashCase>, protected ProgramHarness {
  protected:
    void SetUp() override {
        WriteFileBytes(local.path("a.txt"), "alpha\n");
        WriteFileBytes(local.path("sub dir/b c.bin"), RandomBytes(70000, 6));
        WriteFileBytes(local.path("sub dir/deeper/empty.dat"), "");
        if (!test::ExecutableExists(GetParam().tool[0])) {
            GTEST_SKIP() << GetParam().tool[0] << " is not installed";
        }
    }

    // The tool's "<hash>  <relative path>" lines for the three files, sorted.
    std::vector<std::string> ToolLines() {
        std::vector<std::string> argv = GetParam().tool;
        for (const char* name : {"a.txt", "sub dir/b c.bin", "sub dir/deeper/empty.dat"}) {
            argv.push_back(local.path(name));
        }
        ProgramResult result = RunToEnd(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> lines;
        for (std::string line : Split(result.out, "\n")) {
            const size_t at = line.find(local.root() + "/");
            if (at != std::string::npos) {
                line.erase(at, local.root().size() + 1);
            }
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string LetterOption(char option) const {
        return std::string("-") + option + GetParam().letter;
    }
};

TEST_P(HashSums, ComputeMatchesTheUsualTool) {
    const std::vector<std::string> expected = ToolLines();
    ASSERT_EQ(expected.size(), 3u);
    Outcome run = Qvex3({"-z", LetterOption('5'), "-d", local.root(), "a.txt", "sub dir"});
    EXPECT_EQ(run.status, 0) << run;
    std::vector<std::string> lines = Split(run.out, "\n");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << run;
    EXPECT_TRUE(run.err.empty()) << run;
}

TEST_P(HashSums, VerifyGoodAndBadFiles) {
    std::string sums;
    for (const std::string& line : ToolLines()) {
        sums += line + "\n";
    }
    WriteFileBytes(local.path("check.sums"), sums);
    Outcome good = Qvex3({"-z", LetterOption('6'), "-d", local.root(), "check.sums"});
    EXPECT_EQ(good.status, 0) << good;
    std::vector<std::string> lines = Split(good.out, "\n");
    ASSERT_EQ(lines.size(), 5u) << good;
    std::vector<std::string> results(lines.begin(), lines.begin() + 3);
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"a.txt: Good", "sub dir/b c.bin: Good",
                                                 "sub dir/deeper/empty.dat: Good"}));
    EXPECT_EQ(lines[3].rfind("3 " + GetParam().name + " sums (", 0), 0u) << lines[3];
    EXPECT_TRUE(Contains(lines[3], ") verified in ")) << lines[3];
    EXPECT_EQ(lines[4], "3 Good  0 Unknown  0 Bad");

    // One file changed, one gone.
    WriteFileBytes(local.path("a.txt"), "alpha!\n");
    fs::remove(local.path("sub dir/deeper/empty.dat"));
    Outcome bad = Qvex3({"-z", LetterOption('6'), "-d", local.root(), "check.sums"});
    EXPECT_EQ(bad.status, kHashBad | kHashUnknown) << bad;
    EXPECT_TRUE(Contains(bad.out, "a.txt: Bad\n")) << bad;
    EXPECT_TRUE(Contains(bad.out, "sub dir/deeper/empty.dat: Unknown\n")) << bad;
    EXPECT_TRUE(Contains(bad.out, "sub dir/b c.bin: Good\n")) << bad;
    EXPECT_TRUE(Contains(bad.out, "\n1 Good  1 Unknown  1 Bad\n")) << bad;
}

TEST_P(HashSums, VerifyReportsToTheLogToo) {
    std::string sums;
    for (const std::string& line : ToolLines()) {
        sums += line + "\n";
    }
    WriteFileBytes(local.path("check.sums"), sums);
    WriteFileBytes(local.path("a.txt"), "changed\n");
    Outcome run = Qvex3({LetterOption('6'), local.path("check.sums")});
    EXPECT_EQ(run.status, kHashBad) << run;
    EXPECT_TRUE(Contains(run.log, "\r\n2 Good  0 Unknown  1 Bad\r\n")) << run;
    EXPECT_TRUE(Contains(run.err, "\n2 Good  0 Unknown  1 Bad\n")) << run;
}

INSTANTIATE_TEST_SUITE_P(
    EveryLetter, HashSums,
    ::testing::Values(HashCase{'m', {"/usr/bin/md5sum"}, "MD5"},
                      HashCase{'s', {"/usr/bin/sha1sum"}, "SHA1"},
                      HashCase{'S', {"/usr/bin/sha224sum"}, "SHA2-224"},
                      HashCase{'2', {"/usr/bin/sha256sum"}, "SHA2-256"},
                      HashCase{'3', {"/usr/bin/sha384sum"}, "SHA2-384"},
                      HashCase{'5', {"/usr/bin/sha512sum"}, "SHA2-512"},
                      HashCase{'w', {"/usr/bin/rhash", "--whirlpool"}, "Whirlpool"}),
    HashName);

TEST_F(Program, HashJobWithNothingToHashOrAnUnreadableFile) {
    Outcome empty = Qvex3({"-z", "-5m"});
    EXPECT_EQ(empty.status, 4) << empty;
    EXPECT_EQ(empty.out, ">>> NO hash sums found <<<\n") << empty;
    Outcome noSums = Qvex3({"-z", "-6m", local.path("missing.md5")});
    EXPECT_EQ(noSums.status, 4) << noSums;

    WriteFileBytes(local.path("a.txt"), "alpha\n");
    Outcome run = Qvex3({"-z", "-5m", "-d", local.root(), "a.txt", "gone.txt"});
    EXPECT_EQ(run.status, kHashUnknown) << run;
    std::vector<std::string> lines = Split(run.out, "\n");
    std::sort(lines.begin(), lines.end());
    // md5sum prints 9f9f90dbe3e5ee1218c86b8839db1995 for "alpha\n".
    EXPECT_EQ(lines, (std::vector<std::string>{"9f9f90dbe3e5ee1218c86b8839db1995  a.txt",
                                               "gone.txt: unreadable"}))
        << run;
}

TEST_F(Program, VerifyWithoutLetterTakesTheAlgorithmFromTheFile) {
    WriteFileBytes(local.path("a.txt"), "alpha\n");
    ProgramResult tool = RunToEnd({"/usr/bin/sha1sum", local.path("a.txt")});
    ASSERT_EQ(tool.status, 0);
    WriteFileBytes(local.path("SHA1SUMS"), tool.out);
    Outcome run = Qvex3({"-z", "-6", local.path("SHA1SUMS")});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_TRUE(Contains(run.out, "1 SHA1 sum (")) << run;
    EXPECT_TRUE(Contains(run.out, "\n1 Good  0 Unknown  0 Bad\n")) << run;
}

// ---------------------------------------------------------------------------------------
// Log retention, data folder and log file failures, and a hard kill in the middle.

TEST_F(Program, KeepsTheFiveNewestLogs) {
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd));
    {
        platform::RegistryFile registry(registryPath());
        Settings settings(registry);
        settings.LoadSettings();
        ASSERT_EQ(settings.GetInt("LogKeep"), kLogKeepFive) << "the default keeps five";
    }
    std::vector<std::string> created;
    for (int run = 1; run <= 7; ++run) {
        Outcome result = Qvex3({"-z", "-u", Url("")});
        ASSERT_EQ(result.status, 0) << result;
        ASSERT_FALSE(result.logName.empty()) << "run " << run;
        created.push_back(result.logName);
        EXPECT_LE(LogNamesIn(dataFolder()).size(), 5u) << "after run " << run;
    }
    const std::set<std::string> newest(created.begin() + 2, created.end());
    EXPECT_EQ(LogNamesIn(dataFolder()), newest);
}

TEST_F(Program, DataFolderThatCannotBeMadeRunsWithoutOne) {
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd));
    TempFolder bin;
    TempFolder work;
    const std::string copy = bin.path("Qvex3");
    fs::copy_file(kProgram, copy);
    WriteFileBytes(env.path("blocker"), "a file where a folder should be");
    const std::string warning = "@@@ Unable to use the data folder " + env.path("blocker/data") +
                                "/VbKs/Qvex/: running without one, the log is kept in memory "
                                "only and no restart or statistics data is kept\n";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        std::vector<std::string> argv{"/usr/bin/env", "-C", work.root(),
                                      "XDG_DATA_HOME=" + env.path("blocker/data"), copy};
        if (silent) {
            argv.push_back("-z");
        }
        argv.push_back("-u");
        argv.push_back(Url(""));
        Outcome run = RunCommand(argv, bin.root());
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_TRUE(Contains(run.err, warning)) << run;
        if (!silent) {
            EXPECT_TRUE(Contains(run.err, "\n<USER qvexftp\n")) << run;
            EXPECT_TRUE(Contains(run.err, "\n<QUIT\n")) << run;
        }
        // Nothing was written beside the program, in the working folder or in place of the
        // data folder.
        EXPECT_EQ(TreeOf(bin.root()).size(), 1u);
        EXPECT_TRUE(TreeOf(work.root()).empty());
        EXPECT_TRUE(fs::is_regular_file(env.path("blocker")));
    }
}

TEST_F(Program, RunsWithoutALogFileWhenNoneCanBeMade) {
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd));
    // The account "nobody" can write neither the XDG folders (inside this test's private
    // folder) nor the program's folder.
    Outcome run = RunCommand({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                              "--clear-groups", kProgram, "-u", Url("")},
                             dataFolder());
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_TRUE(run.logName.empty()) << run;
    EXPECT_TRUE(Contains(run.err, "\n<USER qvexftp\n")) << run;
    EXPECT_TRUE(Contains(run.err, "\n<PASS ****\n")) << run;
    EXPECT_TRUE(Contains(run.err, "\n<QUIT\n")) << run;
}

// A full file system under the data folder (a small tmpfs in a mount namespace of the run's
// own): the log and the stores go on without their files, say so, and nothing faults.
TEST_F(Program, AFullDataFolderLeavesTheFilesOutAndNeverFaults) {
    const uint16_t port = test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string data = env.path("data");
    fs::create_directories(data);
    const std::string fill =
        "mount -t tmpfs -o size=128k qvex-test \"$1\" && mkdir -p \"$1/VbKs/Qvex\" && "
        "{ cat /dev/zero > \"$1/filler\" 2>/dev/null; shift && exec \"$@\"; }";
    if (RunToEnd({"/usr/bin/unshare", "-m", "/bin/sh", "-c", fill, "sh", data, "/bin/true"})
            .status != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted in a private mount namespace here";
    }
    Outcome run = RunCommand({"/usr/bin/unshare", "-m", "/bin/sh", "-c", fill, "sh", data, kProgram,
                              "-u", "ftp://127.0.0.1:" + std::to_string(port) + "/"},
                             dataFolder());
    EXPECT_EQ(run.status, kConnectFailed) << run;
    EXPECT_TRUE(Contains(run.err, "*** No room on disk for " + dataFolder() +
                                      "/QvexRdb.dat: restart information is not kept\n"))
        << run;
    EXPECT_TRUE(Contains(run.err, "*** No room on disk for " + dataFolder() +
                                      "/QvexSdb.dat: host statistics are not kept\n"))
        << run;
    EXPECT_TRUE(Contains(run.err, "@@@ Failed to connect -> WSAECONNREFUSED\n")) << run;
}

// The server side of a login that ends after SYST: the wire shows the login's bytes.
void ScriptLoginThenLeave(test::ScriptedPeer& peer) {
    test::ScriptGreetingAndLogin(peer).ReadLine().SendLine("421 Going away").Close();
}

TEST_F(Program, AnonymousLoginSendsTheEmailSetting) {
    test::ScriptedPeer peer;
    ScriptLoginThenLeave(peer);
    ASSERT_TRUE(peer.Start(2));
    const std::string url = "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/";
    Outcome first = Qvex3({"-z", "-u", url});
    EXPECT_EQ(first.status, 0) << first;
    platform::RegistryFile registry(registryPath());
    ASSERT_TRUE(registry.WriteString(kSettingsKey, "EMail", "someone@example.org"));
    Outcome second = Qvex3({"-z", "-u", url});
    EXPECT_EQ(second.status, 0) << second;
    ASSERT_TRUE(peer.Wait()) << peer.error();
    EXPECT_EQ(peer.lines(0),
              (std::vector<std::string>{"USER anonymous", "PASS QvexUser@", "SYST"}));
    EXPECT_EQ(peer.lines(1),
              (std::vector<std::string>{"USER anonymous", "PASS someone@example.org", "SYST"}));
}

// The "Hosts" section of the registry file, as text.
std::string HostsSection(const std::string& registryText) {
    const std::string header = "[HKEY_CURRENT_USER\\Software\\VbKs\\Qvex\\Hosts]";
    const size_t begin = registryText.find(header);
    if (begin == std::string::npos) {
        return {};
    }
    const size_t end = registryText.find("\n[", begin);
    return registryText.substr(begin, end == std::string::npos ? end : end - begin);
}

TEST_F(Program, BareUrlLogsInWithTheSavedUserAndKeepsTheEntry) {
    test::ScriptedPeer peer;
    ScriptLoginThenLeave(peer);
    ASSERT_TRUE(peer.Start(3));
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    const std::string bare = "ftp://" + host + "/";
    // The first run saves its user with the entry (not the password: nobody ticked the box).
    Outcome first = Qvex3({"-z", "-u", "ftp://alice:first-pw@" + host + "/"});
    EXPECT_EQ(first.status, 0) << first;
    const std::string saved = HostsSection(ReadFileBytes(registryPath()));
    ASSERT_FALSE(saved.empty());
    Outcome second = Qvex3({"-z", "-u", bare});
    EXPECT_EQ(second.status, 0) << second;
    EXPECT_EQ(HostsSection(ReadFileBytes(registryPath())), saved);

    // A saved password goes with the saved user.
    {
        platform::RegistryFile registry(registryPath());
        Settings settings(registry);
        settings.LoadSettings();
        HostList hosts(registry, settings);
        hosts.LoadHostList();
        const std::string entry = "ftp://" + host;  // the bare URL's canonical text
        ASSERT_TRUE(hosts.Contains(entry));
        ASSERT_TRUE(hosts.SaveHostEntry(entry, "alice", "saved-pw", 0));
    }
    const std::string withPassword = HostsSection(ReadFileBytes(registryPath()));
    Outcome third = Qvex3({"-z", "-u", bare});
    EXPECT_EQ(third.status, 0) << third;
    EXPECT_EQ(HostsSection(ReadFileBytes(registryPath())), withPassword);

    ASSERT_TRUE(peer.Wait()) << peer.error();
    EXPECT_EQ(peer.lines(0), (std::vector<std::string>{"USER alice", "PASS first-pw", "SYST"}));
    EXPECT_EQ(peer.lines(1), (std::vector<std::string>{"USER alice", "PASS ", "SYST"}));
    EXPECT_EQ(peer.lines(2), (std::vector<std::string>{"USER alice", "PASS saved-pw", "SYST"}));
}

TEST_F(Program, CommandLinePasswordLeavesTheProcessArguments) {
    test::ScriptedPeer peer;
    peer.ReadToEnd();  // never greets, so the program waits while its arguments are read
    ASSERT_TRUE(peer.Start());
    const std::string url =
        "ftp://u:Pw-Secret-77@127.0.0.1:" + std::to_string(peer.port()) + "/pub/";
    test::RunningProgram program;
    ASSERT_TRUE(program.Start({kProgram, "-z", "-u", url}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.connectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(peer.connectionCount(), 1u) << "Qvex3 never connected to the peer";
    const std::string arguments =
        ReadFileBytes("/proc/" + std::to_string(program.pid()) + "/cmdline");
    program.KillHard();
    EXPECT_EQ(arguments, kProgram + '\0' + "-z" + '\0' + "-u" + '\0' +
                             "ftp://u:" + std::string(12, '*') +
                             "@127.0.0.1:" + std::to_string(peer.port()) + "/pub/" + '\0');
}

// What the stores say about the host after a run.
struct StoredState {
    std::string mru;
    uint32_t connects = 0;
    bool inHostList = false;
};

TEST_F(Program, HardKillLeavesTheStoresWhole) {
    // A slow server, so the download is still running when the program is killed.
    FtpServerOptions slow;
    slow.bytesPerSecond = 128 * 1024;
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd, slow));
    ASSERT_TRUE(server->PutFile("big.bin", RandomBytes(4 * 1024 * 1024, 7)));
    const std::string hostUrl = "ftp://127.0.0.1:" + std::to_string(server->port());

    auto stored = [&] {
        StoredState state;
        state.mru = ReadFileBytes(dataFolder() + "/QvexMRU.txt");
        platform::RegistryFile registry(registryPath());
        Settings settings(registry);
        settings.LoadSettings();
        {
            StatisticsDatabase statistics(dataFolder() + "/", settings);
            if (statistics.OpenStatisticsDatabase()) {
                StatisticsReport report = statistics.ReadAllHostStatistics("127.0.0.1");
                if (report.rows.size() == 1) {
                    state.connects = report.rows[0].statistics.connects;
                }
            }
        }
        HostList hosts(registry, settings);
        hosts.LoadHostList();
        state.inHostList = hosts.Contains(hostUrl);
        return state;
    };
    auto expectWholeFiles = [&] {
        const std::string registryText = ReadFileBytes(registryPath());
        EXPECT_EQ(registryText.rfind("REGEDIT4", 0), 0u) << registryText;
        EXPECT_TRUE(platform::RegistryDocument::Parse(registryText)
                        .HasKey("HKEY_CURRENT_USER\\Software\\VbKs\\Qvex\\Settings"))
            << registryText;
        const std::string restart =
            ReadFileBytes(dataFolder() + "/" + std::string(kRestartFileName));
        EXPECT_EQ(restart.size(), kRestartFileSize);
        EXPECT_EQ(restart.rfind(kRestartHeaderText, 0), 0u);
        const std::string statistics =
            ReadFileBytes(dataFolder() + "/" + std::string(kStatisticsFileName));
        EXPECT_EQ(statistics.size() % kStatisticsBlockSize, 0u);
        EXPECT_EQ(statistics.rfind(kStatisticsHeaderText, 0), 0u);
    };

    Outcome first = Qvex3({"-z", "-u", Url("")});
    ASSERT_EQ(first.status, 0) << first;
    StoredState before = stored();
    ASSERT_TRUE(before.inHostList);
    ASSERT_EQ(before.connects, 1u);
    ASSERT_TRUE(Contains(before.mru, hostUrl)) << before.mru;

    uint32_t connects = before.connects;
    for (int milliseconds : {100, 400, 1000}) {
        SCOPED_TRACE(milliseconds);
        test::RunningProgram program;
        ASSERT_TRUE(program.Start({kProgram, "-z", "-f", Url("big.bin"), "-d", local.path("in")}));
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        if (milliseconds >= 1000) {
            // The local file appears with the first bytes; on a busy machine they may come
            // later than a second.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::error_code missing;
            while ((fs::file_size(local.path("in/big.bin"), missing) == 0 || missing) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_TRUE(program.running()) << "the download ended before the kill";
        program.KillHard();
        if (milliseconds >= 1000) {
            // Killed in the middle of the data, not before or after it.
            std::error_code error;
            const auto size = fs::file_size(local.path("in/big.bin"), error);
            EXPECT_FALSE(error) << error.message();
            EXPECT_GT(size, 0u);
            EXPECT_LT(size, 4u * 1024 * 1024);
        }
        expectWholeFiles();

        Outcome after = Qvex3({"-z", "-u", Url("")});
        EXPECT_EQ(after.status, 0) << after;
        expectWholeFiles();
        StoredState now = stored();
        EXPECT_TRUE(now.inHostList);
        EXPECT_TRUE(Contains(now.mru, hostUrl)) << now.mru;
        // The killed run may or may not have counted its connect; the one after it did.
        EXPECT_GE(now.connects, connects + 1);
        EXPECT_LE(now.connects, connects + 2);
        connects = now.connects;
    }
}

// ---------------------------------------------------------------------------------------
// Runs with a window (on the offscreen platform) and runs ended by a stop signal.

// The window is opened on the offscreen platform while it lives.
class OffscreenWindow {
  public:
    OffscreenWindow() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;
    ~OffscreenWindow() { ::unsetenv("QT_QPA_PLATFORM"); }
};

TEST_F(Program, WindowedFetchDoesItsWorkAndClosesWithTheSameStatus) {
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd));
    const std::string bytes = RandomBytes(300000, 5);
    ASSERT_TRUE(server->PutFile("pub/data.bin", bytes));
    Outcome windowless = Qvex3({"-f", Url("pub/missing.bin"), "-d", local.path("a")});
    ASSERT_EQ(windowless.status, kDownloadFailed) << windowless;

    OffscreenWindow offscreen;
    Outcome run = Qvex3({"-f", Url("pub/data.bin"), "-d", local.path("b")});
    EXPECT_EQ(run.status, kDownloadDone) << run << server->output();
    EXPECT_EQ(ReadFileBytes(local.path("b/data.bin")), bytes);
    ExpectWholeLogFile(run);
    EXPECT_TRUE(Contains(run.log, "\r\n<RETR data.bin\r\n")) << run;
    // The log is the window's: nothing of it is echoed to the error stream.
    EXPECT_FALSE(Contains(run.err, "RETR")) << run;

    Outcome failed = Qvex3({"-f", Url("pub/missing.bin"), "-d", local.path("c")});
    EXPECT_EQ(failed.status, windowless.status) << failed;
}

TEST_F(Program, WindowedUploadConnectsFromTheHostPageAndClosesWithTheStatus) {
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd));
    ASSERT_TRUE(server->PutFolder("inbox"));
    const std::string bytes = RandomBytes(200000, 9);
    WriteFileBytes(local.path("up.bin"), bytes);

    OffscreenWindow offscreen;
    Outcome run = Qvex3({"-u", Url("inbox/"), local.path("up.bin")});
    EXPECT_EQ(run.status, kUploadDone) << run << server->output();
    EXPECT_EQ(ReadFileBytes(server->path("inbox/up.bin")), bytes);
    ExpectWholeLogFile(run);
    // Queued after the login, then the session ends itself and the window with it.
    const size_t login = run.log.find("\r\n... user qvexftp logged in\r\n");
    const size_t store = run.log.find("\r\n<STOR up.bin\r\n");
    const size_t quit = run.log.find("\r\n<QUIT\r\n");
    EXPECT_NE(login, std::string::npos) << run;
    EXPECT_LT(login, store) << run;
    EXPECT_LT(store, quit) << run;
    EXPECT_NE(quit, std::string::npos) << run;
    EXPECT_FALSE(Contains(run.err, "STOR")) << run;

    // A refused login and a URL that does not parse close the window too, with the statuses
    // of a run without one.
    const std::string refused =
        std::string("ftp://") + FtpServer::kUser + ":Not-The-One@" + HostPart() + "/inbox/";
    Outcome loginFailed = Qvex3({"-u", refused, local.path("up.bin")});
    EXPECT_EQ(loginFailed.status, kLoginFailed) << loginFailed;
    Outcome malformed = Qvex3({"-u", "ftp://bad host/", local.path("up.bin")});
    EXPECT_EQ(malformed.status, kConnectFailed) << malformed;
    EXPECT_TRUE(Contains(malformed.log, "\r\n*** Invalid URL: ftp://bad host/\r\n")) << malformed;
}

struct StopCase {
    const char* name;
    bool windowed;
    int signal;
};

class StopSignal : public ::testing::TestWithParam<StopCase>, protected ProgramHarness {};

TEST_P(StopSignal, EndsTheRunAsARegularExit) {
    std::unique_ptr<OffscreenWindow> offscreen;
    if (GetParam().windowed) {
        offscreen = std::make_unique<OffscreenWindow>();
    }
    FtpServerOptions slow;
    slow.bytesPerSecond = 128 * 1024;
    ASSERT_NO_FATAL_FAILURE(StartServer(FtpServerKind::PyFtpd, slow));
    ASSERT_TRUE(server->PutFile("big.bin", RandomBytes(4 * 1024 * 1024, 8)));
    const std::set<std::string> before = LogNamesIn(dataFolder());

    test::RunningProgram program;
    ASSERT_TRUE(program.Start({kProgram, "-f", Url("big.bin"), "-d", local.path("in")}));
    // Until the data flows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (fs::file_size(local.path("in/big.bin"), error) == 0 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no data arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int status = program.Stop(GetParam().signal);
    // An exit status of its own, not death by the signal; the download did not finish.
    EXPECT_GE(status, 0);
    EXPECT_LT(status, 128);
    EXPECT_EQ(status & kDownloadDone, 0);

    // Settings saved, the log cut to its used length, the restart record kept.
    EXPECT_TRUE(platform::RegistryDocument::Parse(ReadFileBytes(registryPath()))
                    .HasKey("HKEY_CURRENT_USER\\Software\\VbKs\\Qvex\\Settings"));
    Outcome run{status, {}, {}, {}, {}};
    for (const std::string& name : LogNamesIn(dataFolder())) {
        if (before.count(name) == 0) {
            run.logName = name;
            run.log = ReadFileBytes(dataFolder() + "/" + name);
        }
    }
    ExpectWholeLogFile(run);
    RestartDatabase restart(dataFolder() + "/");
    ASSERT_TRUE(restart.OpenRestartDatabase());
    bool kept = false;
    for (const RestartRecord& record : restart.ListRestartSlots(false)) {
        kept = kept || (record.direction == 'G' && record.remoteName == "big.bin");
    }
    EXPECT_TRUE(kept) << run;
}

std::string StopCaseName(const ::testing::TestParamInfo<StopCase>& row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindow, StopSignal,
                         ::testing::Values(StopCase{"WindowlessTerm", false, SIGTERM},
                                           StopCase{"WindowlessInt", false, SIGINT},
                                           StopCase{"WindowedTerm", true, SIGTERM}),
                         StopCaseName);

}  // namespace
}  // namespace qvex
