#include "state/hosts/host_exchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "state/hosts/host_test_print.h"
#include "state/secret_codec.h"
#include "state/settings.h"
#include "state/url_grammar.h"
#include "tests/support/temp_env.h"

namespace qvex {
namespace {

class HostExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override { settings_.SetInt("XAppVersion", 0x03000000); }

    std::vector<std::string> UrlsOf(const std::vector<HostEntry>& entries) {
        std::vector<std::string> urls;
        for (const HostEntry& entry : entries) {
            urls.push_back(entry.url);
        }
        return urls;
    }

    test::TempEnv env_;
    const std::string registryPath_ = env_.path("registry.reg");
    platform::RegistryFile registry_{registryPath_};
    Settings settings_{registry_};
    HostList hosts_{registry_, settings_};
};

std::string EveryByte(bool descending) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(descending ? 255 - value : value);
    }
    return bytes;
}

// --- the text ---

TEST_F(HostExchangeTest, ExportedTextByteForByte) {
    ASSERT_TRUE(hosts_.SaveHostEntry("ftp://a", "", "", 0));
    ASSERT_TRUE(hosts_.SaveHostEntry("b", "u", "p", 0));
    ASSERT_TRUE(hosts_.SaveHostEntry("ftp://c/", "", "", 0x00010409));
    ASSERT_TRUE(hosts_.SaveHostEntry("d", "u", "", 0xABCDEF01));
    ASSERT_TRUE(hosts_.SaveHostEntry("ftp://u:p@e", "", "", 0));
    ClipboardText clipboard;
    const ExchangeOutcome outcome = ExportHosts(hosts_, {}, clipboard);
    EXPECT_TRUE(outcome.acted);
    EXPECT_EQ(outcome.count, 5);
    EXPECT_EQ(outcome.status, "5 entries placed in clipboard");
    EXPECT_EQ(clipboard.text,
              "[QvexEx]\r\n"
              "XAftp://a\r\n"
              "XUb\r\nD2:D7\r\n"
              "XPftp://c/\r\n00010409\r\n"
              "XBd\r\nD2:\r\nABCDEF01\r\n"
              "XA*" +
                  EncodeHostName("ftp://u:p@e") + "\r\n");
}

TEST_F(HostExchangeTest, ExportTakesTheSelectionInItsOrder) {
    for (const char* url : {"one", "two", "three"}) {
        ASSERT_TRUE(hosts_.SaveHostEntry(url, "", "", 0));
    }
    ClipboardText clipboard;
    const ExchangeOutcome two = ExportHosts(hosts_, {"three", "one", "gone"}, clipboard);
    EXPECT_EQ(two.count, 2);
    EXPECT_EQ(clipboard.text, "[QvexEx]\r\nXAthree\r\nXAone\r\n");

    HostList empty(registry_, settings_);  // never loaded: no entries
    ClipboardText untouched{"kept"};
    const ExchangeOutcome none = ExportHosts(empty, {}, untouched);
    EXPECT_FALSE(none.acted);
    EXPECT_EQ(none.status, "");
    EXPECT_EQ(untouched.text, "kept");
}

struct ImportRow {
    const char* name;
    std::string text;
    std::string status;
    std::vector<HostEntry> entries;
};

TEST_F(HostExchangeTest, ImportReadsGroupsUntilTheFirstFault) {
    const std::vector<ImportRow> rows = {
        {"no bracket", "XAhost\r\n", "No valid QvexEx import data", {}},
        {"binary", "\x01\x02\xffXAzz\x80\x7f", "No valid QvexEx import data", {}},
        {"header only", "[QvexEx]\r\n", "0 entries imported", {}},
        {"text before the bracket is ignored",
         "XAbefore\r\n[QvexEx]\r\nXAafter\r\n",
         "1 entries imported",
         {{"after", "", "", 0, 0}}},
        {"all four kinds",
         "[QvexEx]\r\nXAa\r\nXUb\r\nD2:D7\r\nXPc\r\n00010409\r\nXBd\r\nd2:\r\nabcdef01\r\n",
         "4 entries imported",
         {{"a", "", "", 0, 0},
          {"b", "u", "p", 0, 0},
          {"c", "", "", 0x10409, 0},
          {"d", "u", "", 0xABCDEF01, 0}}},
        {"LF line ends, blank lines and a last line without its end",
         "[QvexEx]\n\nXUb\n\n\nD2:D7\nXAc",
         "2 entries imported",
         {{"b", "u", "p", 0, 0}, {"c", "", "", 0, 0}}},
        {"any other kind letter names an entry without data",
         "[QvexEx]\r\nXZzed\r\nXaab\r\n",
         "2 entries imported",
         {{"zed", "", "", 0, 0}, {"ab", "", "", 0, 0}}},
        {"a word with a letter after its digits stops the import",
         "[QvexEx]\r\nXAfirst\r\nXPsecond\r\n00000409x\r\nXAthird\r\n",
         "1 entries imported",
         {{"first", "", "", 0, 0}}},
        {"a word followed by a space and more",
         "[QvexEx]\r\nXPa\r\n409 was the locale\r\n",
         "1 entries imported",
         {{"a", "", "", 0x409, 0}}},
        {"nine digits", "[QvexEx]\r\nXPa\r\n000000409\r\n", "0 entries imported", {}},
        {"no digits",
         "[QvexEx]\r\nXAok\r\nXPa\r\n zz\r\n",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"credentials that do not decode",
         "[QvexEx]\r\nXAok\r\nXUa\r\nD2:D\r\nXAlater\r\n",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"cut in the middle of a group",
         "[QvexEx]\r\nXAok\r\nXBcut\r\nD2:D7\r\n",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"cut right after the kind letter",
         "[QvexEx]\r\nXAok\r\nXU",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"an X at the very end",
         "[QvexEx]\r\nXAok\r\nX",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"an entry line without a name",
         "[QvexEx]\r\nXA\r\nX\r\nXAok\r\n",
         "1 entries imported",
         {{"ok", "", "", 0, 0}}},
        {"encoded names",
         "[QvexEx]\r\nXA*CF\r\nXA*nothex\r\n",
         "2 entries imported",
         {{"h", "", "", 0, 0}, {"*nothex", "", "", 0, 0}}},
        {"the name ends at the first CR or LF",
         "[QvexEx]\nXAone\nXAtwo\r\n",
         "2 entries imported",
         {{"one", "", "", 0, 0}, {"two", "", "", 0, 0}}},
        {"a NUL ends the text",
         std::string("[QvexEx]\r\nXAa\r\n\0XAb\r\n", 21),
         "1 entries imported",
         {{"a", "", "", 0, 0}}},
        {"an executable: NUL bytes before its first \"[\"",
         std::string("\177ELF\2\1\0\0[XAgarbage\nXAmore\n", 26),
         "No valid QvexEx import data",
         {}},
    };
    for (const ImportRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempFolder folder;
        platform::RegistryFile registry(folder.path("registry.reg"));
        Settings settings(registry);
        settings.SetInt("XAppVersion", 0x03000000);
        HostList hosts(registry, settings);
        const ExchangeOutcome outcome = ImportHosts(hosts, ClipboardText{row.text});
        // A file with the same bytes imports the same.
        test::WriteFileBytes(folder.path("hosts.txt"), row.text);
        platform::RegistryFile fileRegistry(folder.path("file.reg"));
        Settings fileSettings(fileRegistry);
        HostList fileHosts(fileRegistry, fileSettings);
        const ExchangeOutcome fromFile = ImportHosts(fileHosts, folder.path("hosts.txt"));
        EXPECT_EQ(fromFile.status, row.status);
        EXPECT_EQ(fileHosts.Entries(), row.entries);
        EXPECT_TRUE(outcome.acted);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_EQ(hosts.Entries(), row.entries);
        EXPECT_EQ(outcome.count, static_cast<int>(row.entries.size()));
        EXPECT_EQ(outcome.urls, UrlsOf(row.entries));
        // What was imported is in the registry as well.
        hosts.LoadHostList();
        EXPECT_EQ(hosts.Entries(), row.entries);
    }
}

TEST_F(HostExchangeTest, ImportSavesOverExistingEntries) {
    ASSERT_TRUE(hosts_.SaveHostEntry("a", "old", "old", 0x409));
    ASSERT_EQ(ImportHostsFromText(hosts_, "[QvexEx]\r\nXUa\r\nD2:D7\r\n").count, 1);
    EXPECT_EQ(hosts_.Find("a"), (HostEntry{"a", "u", "p", 0x409, 0}));
    EXPECT_EQ(hosts_.size(), 1u);
}

TEST_F(HostExchangeTest, ClipboardWithoutText) {
    EXPECT_EQ(ImportHosts(hosts_, ClipboardText{}).status, "No text in clipboard");
    EXPECT_EQ(ImportHosts(hosts_, ClipboardText{""}).status, "No text in clipboard");
    EXPECT_EQ(ImportHosts(hosts_, ClipboardText{std::string("\0[QvexEx]\r\nXAa\r\n", 16)}).status,
              "No text in clipboard");
    EXPECT_EQ(hosts_.size(), 0u);
}

TEST_F(HostExchangeTest, FilesAndTheirFailures) {
    ASSERT_TRUE(hosts_.SaveHostEntry("ftp://x", "u", "p", 0));
    const std::string path = env_.path("hosts.txt");
    const ExchangeOutcome written = ExportHosts(hosts_, {}, path);
    EXPECT_EQ(written.status, "1 entries written to file");
    EXPECT_EQ(test::ReadFileBytes(path), "[QvexEx]\r\nXUftp://x\r\nD2:D7\r\n");  // no NUL

    EXPECT_EQ(ExportHosts(hosts_, {}, env_.path("missing/hosts.txt")).status,
              "Unable to open file");
    if (test::FileExists("/dev/full")) {
        EXPECT_EQ(ExportHosts(hosts_, {}, "/dev/full").status, "Unable to write to file");
    }

    EXPECT_EQ(ImportHosts(hosts_, env_.path("absent.txt")).status, "Unable to open file");
    test::WriteFileBytes(env_.path("empty.txt"), "");
    EXPECT_EQ(ImportHosts(hosts_, env_.path("empty.txt")).status, "File is empty");
    std::filesystem::create_directory(env_.path("folder"));
    EXPECT_EQ(ImportHosts(hosts_, env_.path("folder")).status, "Unable to open file");
    test::WriteFileBytes(env_.path("other.txt"), "plain words");
    EXPECT_EQ(ImportHosts(hosts_, env_.path("other.txt")).status, "No valid QvexEx import data");
    EXPECT_EQ(ImportHosts(hosts_, path).status, "1 entries imported");
}

TEST_F(HostExchangeTest, ToolListsRowsOnceAndReportsEachAction) {
    for (const char* url : {"one", "two", "three"}) {
        ASSERT_TRUE(hosts_.SaveHostEntry(url, "", "", 0));
    }
    HostExchangeTool tool(hosts_);
    EXPECT_EQ(tool.rows(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(tool.status(), "");
    ClipboardText clipboard;
    tool.Copy({2, 0, 2, 7}, clipboard);
    EXPECT_EQ(clipboard.text, "[QvexEx]\r\nXAthree\r\nXAone\r\n");
    EXPECT_EQ(tool.status(), "2 entries placed in clipboard");
    tool.Export({}, env_.path("all.txt"));
    EXPECT_EQ(tool.status(), "3 entries written to file");
    EXPECT_EQ(test::ReadFileBytes(env_.path("all.txt")),
              "[QvexEx]\r\nXAone\r\nXAtwo\r\nXAthree\r\n");

    const ClipboardText incoming{"[QvexEx]\r\nXAtwo\r\nXAfour\r\n"};
    tool.Paste(incoming);
    tool.Paste(incoming);
    EXPECT_EQ(tool.status(), "2 entries imported");
    EXPECT_EQ(tool.rows(), (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(hosts_.Urls(), (std::vector<std::string>{"one", "two", "three", "four"}));
    tool.Import(env_.path("absent.txt"));
    EXPECT_EQ(tool.status(), "Unable to open file");
    tool.Paste(ClipboardText{});
    EXPECT_EQ(tool.status(), "No text in clipboard");
}

// --- a whole round trip ---

std::vector<HostEntry> OddEntries() {
    std::vector<HostEntry> entries = {
        {"ftp://user%40mail:p%2Fss@ftp.example.org:2121/pub/%7Efoo/;type=i", "alice",
         EveryByte(false), 0x00010409, 0},
        {"ftp.example.com", "", "", 0, 0},
        {"FTP://Mixed-Case.Host/Dir%20With%20Spaces/file.txt;type=a", EveryByte(true),
         EveryByte(false), 0x0C480000, 0},
        {"h:0021/a/b/c/", "bob", "", 0, 0},
        {"ftp://x/p@th!$&'()+,.=_-/more", "", "pw only", 0x00040000, 0},
        {"ftp+ssl://u;x=1@h/", "u:x,y", "p:q,r", 0, 0},
        {"ftp://joe:s3cr%3At@files.example.net:990/in/;type=d", "", "", 0x08000000, 0},
        {"ftp://" + std::string(200, 'a') + ".example/" + std::string(100, 'b'), "x", "y", 1, 0},
        {"ftp://h/", std::string("\0\r\n", 3), std::string("\r\n\0:,", 5), 0, 0},
        {"10.0.0.1:21", "anonymous", "me@example.org", 0, 0},
    };
    return entries;
}

TEST_F(HostExchangeTest, RoundTripThroughRegistryFileAndClipboard) {
    const std::vector<HostEntry> entries = OddEntries();
    for (const HostEntry& entry : entries) {
        ASSERT_TRUE(ParseUrl(entry.url).has_value()) << entry.url;
        ASSERT_TRUE(hosts_.SaveHostEntry(entry.url, entry.user, entry.password, entry.perHostWord));
    }
    ASSERT_EQ(hosts_.Entries(), entries);

    // A new start: everything comes back from the registry file alone.
    auto registry = std::make_unique<platform::RegistryFile>(registryPath_);
    auto settings = std::make_unique<Settings>(*registry);
    settings->SetInt("XAppVersion", 0x03000000);
    auto hosts = std::make_unique<HostList>(*registry, *settings);
    hosts->LoadHostList();
    ASSERT_EQ(hosts->Entries(), entries);

    for (int medium = 0; medium < 2; ++medium) {
        SCOPED_TRACE(medium == 0 ? "file" : "clipboard");
        const std::string path = env_.path("exchange.txt");
        ClipboardText clipboard;
        const ExchangeOutcome exported =
            medium == 0 ? ExportHosts(*hosts, {}, path) : ExportHosts(*hosts, {}, clipboard);
        EXPECT_EQ(exported.count, static_cast<int>(entries.size()));
        for (const HostEntry& entry : entries) {
            EXPECT_EQ(hosts->RemoveHostEntry(entry.url).has_value(), &entry != &entries.back());
        }
        ASSERT_EQ(hosts->size(), 0u);
        ASSERT_TRUE(registry->EnumerateValues(kHostsKey).empty());
        ASSERT_TRUE(registry->EnumerateValues(kPerHostKey).empty());

        const ExchangeOutcome imported =
            medium == 0 ? ImportHosts(*hosts, path) : ImportHosts(*hosts, clipboard);
        EXPECT_EQ(imported.status, std::to_string(entries.size()) + " entries imported");
        EXPECT_EQ(hosts->Entries(), entries);

        // And once more from the registry file.
        hosts.reset();
        settings.reset();
        registry = std::make_unique<platform::RegistryFile>(registryPath_);
        settings = std::make_unique<Settings>(*registry);
        settings->SetInt("XAppVersion", 0x03000000);
        hosts = std::make_unique<HostList>(*registry, *settings);
        hosts->LoadHostList();
        EXPECT_EQ(hosts->Entries(), entries);
    }
}

TEST_F(HostExchangeTest, PasswordsNeverShowInPlainText) {
    const std::string saved = "Pw-9f3K-saved";
    const std::string inUrl = "UrlSecret-77";
    ASSERT_TRUE(
        hosts_.SaveHostEntry("ftp://joe:" + inUrl + "@files.example.net/", "joe", saved, 0x409));
    ASSERT_TRUE(hosts_.SaveHostEntry("ftp://amy:" + inUrl + "@other.example/", "", "", 0));
    settings_.SetInt("KeepHost", 1);
    settings_.SetString("LastHost", HostNameForText("ftp://joe:" + inUrl + "@files.example.net/"));
    settings_.SaveSettings();
    hosts_.NoteConnect("files.example.net", 10);
    ASSERT_TRUE(hosts_.WriteMruFile(env_.root()));
    ClipboardText clipboard;
    ASSERT_EQ(ExportHosts(hosts_, {}, clipboard).count, 2);

    const std::string files[] = {
        test::ReadFileBytes(registryPath_),
        test::ReadFileBytes(env_.path("QvexMRU.txt")),
        *clipboard.text,
    };
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(saved), std::string::npos);
        EXPECT_EQ(text.find(inUrl), std::string::npos);
    }
    EXPECT_EQ(test::ReadFileBytes(env_.path("QvexMRU.txt")),
              "ftp://joe@files.example.net/\nftp://amy@other.example/\n");

    // The names still come back: another installation imports the same entries.
    test::TempFolder other;
    platform::RegistryFile otherRegistry(other.path("registry.reg"));
    Settings otherSettings(otherRegistry);
    HostList otherHosts(otherRegistry, otherSettings);
    ASSERT_EQ(ImportHosts(otherHosts, clipboard).count, 2);
    std::vector<HostEntry> expected = hosts_.Entries();
    expected[0].lastConnect = 0;  // statistics stay behind
    EXPECT_EQ(otherHosts.Entries(), expected);

    hosts_.LoadHostList();
    EXPECT_EQ(hosts_.selected(), "ftp://joe:" + inUrl + "@files.example.net/");
}

}  // namespace
}  // namespace qvex
