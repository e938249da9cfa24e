#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellext/app_file.h"
#include "shellext/recent_hosts.h"
#include "tests/support/temp_env.h"

namespace qvex::shellext {
namespace {

using test::TempEnv;
using test::WriteFileBytes;

struct HostsRow {
    const char* what;
    std::string text;
    std::vector<std::string> hosts;
};

TEST(RecentHosts, LinesEndsLimitsAndInsaneLines) {
    const std::string eleven =
        "ftp://1\r\nftp://2\r\nftp://3\r\nftp://4\r\nftp://5\r\nftp://6\r\nftp://7\r\n"
        "ftp://8\r\nftp://9\r\nftp://10\r\nftp://11\r\n";
    const std::vector<HostsRow> rows = {
        {"as Qvex3 writes it", "ftp://a/\r\nftp://b:21/x\r\n", {"ftp://a/", "ftp://b:21/x"}},
        {"LF and CR alone", "ftp://a\nftp://b\rftp://c", {"ftp://a", "ftp://b", "ftp://c"}},
        {"an empty line ends the list", "ftp://a\r\n\r\nftp://b\r\n", {"ftp://a"}},
        {"empty file", "", {}},
        {"at most eight",
         eleven,
         {"ftp://1", "ftp://2", "ftp://3", "ftp://4", "ftp://5", "ftp://6", "ftp://7", "ftp://8"}},
        {"control characters skip the line",
         std::string("ftp://a\x1b[31m\r\nftp://b\tc\r\nftp://ok\r\nftp://nul\0x\r\n", 47),
         {"ftp://ok"}},
        {"C1 control, invalid and overlong UTF-8",
         "ftp://\xC2\x85\nftp://\xFF\nftp://\xC0\xAF\nftp://\xED\xA0\x80\nftp://h\xC3\xA9t\xC3\xA9",
         {"ftp://h\xC3\xA9t\xC3\xA9"}},
        {"too long", std::string(512, 'x') + "\nftp://b", {"ftp://b"}},
        {"shell text is just text",
         "ftp://$(touch x)/`id`;rm -rf ~\n",
         {"ftp://$(touch x)/`id`;rm -rf ~"}},
    };
    for (const HostsRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ParseRecentHosts(row.text), row.hosts);
    }
}

TEST(RecentHosts, HugeAndBinaryFilesGiveAtMostEightSaneEntries) {
    TempEnv env;
    const std::string path = env.path("VbKs/Qvex/QvexMRU.txt");
    // 40 MB on one line, then hosts that the reader never reaches.
    WriteFileBytes(path, std::string(40 << 20, 'a') + "\nftp://late\n");
    EXPECT_TRUE(ReadRecentHosts().empty());

    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        WriteFileBytes(path, test::RandomBytes(100000, seed));
        const std::vector<std::string> hosts = ReadRecentHosts();
        EXPECT_LE(hosts.size(), kMaxRecentHosts);
        for (const std::string& host : hosts) {
            EXPECT_LE(host.size(), kMaxRecentHostBytes);
            for (char c : host) {
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << host;
            }
        }
    }
}

TEST(RecentHosts, LabelsHidePasswords) {
    EXPECT_EQ(RecentHostLabel("ftp://joe:secret@host/dir"), "ftp://joe:****@host/dir");
    EXPECT_EQ(RecentHostLabel("ftp://joe@host/a:b@c"), "ftp://joe@host/a:b@c");
    EXPECT_EQ(RecentHostLabel("ftp://host:21/"), "ftp://host:21/");
}

struct AppFileRow {
    const char* what;
    std::string text;
    std::optional<std::string> appFile;
};

TEST(AppFile, ReadsTheProgramsRegistryFile) {
    const std::string key = "[HKEY_CURRENT_USER\\Software\\VbKs\\Qvex\\Settings]\n";
    const std::vector<AppFileRow> rows = {
        {"as written", "REGEDIT4\n\n" + key + "\"Options\"=\"00\"\n\"AppFile\"=\"/opt/q/Qvex3\"\n",
         "/opt/q/Qvex3"},
        {"escapes, case and CR LF",
         "REGEDIT4\r\n\r\n[hkey_current_user\\software\\vbks\\qvex\\SETTINGS]\r\n"
         "\"appfile\"=\"/a \\\"b\\\\c/Qvex3\"\r\n",
         "/a \"b\\c/Qvex3"},
        {"a line end inside the value", "REGEDIT4\n" + key + "\"AppFile\"=\"/a\nb\"\n", "/a\nb"},
        {"the last one wins", "REGEDIT4\n" + key + "\"AppFile\"=\"/one\"\n\"AppFile\"=\"/two\"\n",
         "/two"},
        {"another key",
         "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\VbKs\\Qvex\\Hosts]\n"
         "\"AppFile\"=\"/x\"\n",
         std::nullopt},
        {"a number", "REGEDIT4\n" + key + "\"AppFile\"=dword:00000001\n", std::nullopt},
        {"empty", "REGEDIT4\n" + key + "\"AppFile\"=\"\"\n", std::nullopt},
        {"foreign file", key + "\"AppFile\"=\"/x\"\n", std::nullopt},
        {"unterminated", "REGEDIT4\n" + key + "\"AppFile\"=\"/x\n", std::nullopt},
        {"a backslash before another byte", "REGEDIT4\n" + key + "\"AppFile\"=\"/x\\n\"\n",
         "/x\\n"},
        {"a number after the string",
         "REGEDIT4\n" + key + "\"AppFile\"=\"/x\"\n\"AppFile\"=dword:1\n", std::nullopt},
        {"text after the value", "REGEDIT4\n" + key + "\"AppFile\"=\"/x\" y\n", std::nullopt},
    };
    for (const AppFileRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(FindAppFile(row.text), row.appFile);
    }
}

}  // namespace
}  // namespace qvex::shellext
