// libQvexSX2.so loaded as Qvex3 loads it, registering into a temporary data folder.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using qvex::test::FileExists;
using qvex::test::ReadFileBytes;
using qvex::test::RunToEnd;
using qvex::test::TempEnv;
using qvex::test::TreeOf;
using qvex::test::WriteFileBytes;

using Entry = int (*)();

class Library {
  public:
    Library() : handle_(::dlopen(QVEXSX2_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    int Call(const char* name) {
        auto entry = reinterpret_cast<Entry>(::dlsym(handle_, name));
        return entry == nullptr ? -100 : entry();
    }
    bool loaded() const { return handle_ != nullptr; }

  private:
    void* handle_;
};

std::string Folder() {
    return fs::path(QVEXSX2_LIBRARY).parent_path().string() + "/";
}

bool Executable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0111) == 0111;
}

// The files below the data folder, without the caches that the system's tools make.
std::vector<std::string> OurFiles(const std::string& data) {
    std::vector<std::string> files;
    for (const auto& [path, bytes] : TreeOf(data)) {
        if (bytes != "<dir>" &&
            (!path.starts_with("mime/") || path.starts_with("mime/packages/")) &&
            path != "applications/mimeinfo.cache" && !path.starts_with("VbKs/")) {
            files.push_back(path);
        }
    }
    return files;
}

const char* const kTools[] = {"/usr/bin/desktop-file-validate", "/usr/bin/xdg-mime",
                              "/usr/bin/update-mime-database", "/usr/bin/update-desktop-database"};

TEST(Registration, WritesTheIntegrationAndRemovesExactlyIt) {
    for (const char* tool : kTools) {
        if (!qvex::test::ExecutableExists(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        }
    }
    TempEnv env;
    const std::string data = env.path("data");
    // The user's own files, which nothing may touch.
    WriteFileBytes(data + "/nemo/actions/mine.nemo_action", "[Nemo Action]\nName=Mine\n");
    WriteFileBytes(data + "/kio/servicemenus/mine.desktop", "[Desktop Entry]\nType=Service\n");
    WriteFileBytes(data + "/nautilus/scripts/Qvex PRO/Upload file(s) To/mine", "#!/bin/sh\n");
    WriteFileBytes(data + "/VbKs/Qvex/QvexMRU.txt",
                   "ftp://joe:secret@ftp.example.org/in/\r\nftp://b.example/\r\n");
    const auto before = TreeOf(data);

    Library library;
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    ASSERT_EQ(library.Call("DllRegisterServer"), 0);

    const std::string launcher = Folder() + "qvexsx2";
    const std::vector<std::string> expected = {
        "applications/qvex3.desktop",
        "kio/servicemenus/mine.desktop",
        "kio/servicemenus/qvex-pro-shortcut.desktop",
        "kio/servicemenus/qvex-pro-verify.desktop",
        "kio/servicemenus/qvex-pro.desktop",
        "mime/packages/qvex-shortcut.xml",
        "nautilus/scripts/Qvex PRO/Compute MD5 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute SHA1 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute SHA2-224 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute SHA2-256 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute SHA2-384 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute SHA2-512 checksum(s)",
        "nautilus/scripts/Qvex PRO/Compute Whirlpool checksum(s)",
        "nautilus/scripts/Qvex PRO/Paste URL for Download",
        "nautilus/scripts/Qvex PRO/Paste URL for Listing",
        "nautilus/scripts/Qvex PRO/Qvex Shortcut Properties",
        "nautilus/scripts/Qvex PRO/Start Qvex Professional Here",
        "nautilus/scripts/Qvex PRO/Upload file(s) To/1 ftp:\u2215\u2215joe:****@ftp.example.org"
        "\u2215in\u2215",
        "nautilus/scripts/Qvex PRO/Upload file(s) To/2 ftp:\u2215\u2215b.example\u2215",
        "nautilus/scripts/Qvex PRO/Upload file(s) To/mine",
        "nautilus/scripts/Qvex PRO/Upload to this shortcut",
        "nautilus/scripts/Qvex PRO/Verify As/Contains MD5 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains SHA1 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains SHA2-224 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains SHA2-256 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains SHA2-384 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains SHA2-512 checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify As/Contains Whirlpool checksum(s)",
        "nautilus/scripts/Qvex PRO/Verify cryptographic checksum(s)",
        "nemo/actions/mine.nemo_action",
        "nemo/actions/qvex-pro-compute-2.nemo_action",
        "nemo/actions/qvex-pro-compute-3.nemo_action",
        "nemo/actions/qvex-pro-compute-5.nemo_action",
        "nemo/actions/qvex-pro-compute-S.nemo_action",
        "nemo/actions/qvex-pro-compute-m.nemo_action",
        "nemo/actions/qvex-pro-compute-s.nemo_action",
        "nemo/actions/qvex-pro-compute-w.nemo_action",
        "nemo/actions/qvex-pro-shortcut-paste-download.nemo_action",
        "nemo/actions/qvex-pro-shortcut-paste-listing.nemo_action",
        "nemo/actions/qvex-pro-shortcut-properties.nemo_action",
        "nemo/actions/qvex-pro-shortcut-upload-to-shortcut.nemo_action",
        "nemo/actions/qvex-pro-start.nemo_action",
        "nemo/actions/qvex-pro-upload-0.nemo_action",
        "nemo/actions/qvex-pro-upload-1.nemo_action",
        "nemo/actions/qvex-pro-verify-2.nemo_action",
        "nemo/actions/qvex-pro-verify-3.nemo_action",
        "nemo/actions/qvex-pro-verify-5.nemo_action",
        "nemo/actions/qvex-pro-verify-S.nemo_action",
        "nemo/actions/qvex-pro-verify-m.nemo_action",
        "nemo/actions/qvex-pro-verify-s.nemo_action",
        "nemo/actions/qvex-pro-verify-w.nemo_action",
        "nemo/actions/qvex-pro-verify.nemo_action",
    };
    EXPECT_EQ(OurFiles(data), expected);

    EXPECT_EQ(ReadFileBytes(data + "/mime/packages/qvex-shortcut.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-qvex-shortcut\">\n"
              "    <comment>Qvex Shortcut</comment>\n"
              "    <glob pattern=\"*.qvex\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    EXPECT_EQ(ReadFileBytes(data + "/applications/qvex3.desktop"),
              "[Desktop Entry]\nType=Application\nName=Qvex Professional\nGenericName=FTP Client\n"
              "Comment=Transfer files to and from FTP servers\n"
              "Exec=\"" +
                  Folder() +
                  "Qvex3\" -o %f\n"
                  "MimeType=application/x-qvex-shortcut;\nTerminal=false\n"
                  "Categories=Network;FileTransfer;\n");
    EXPECT_EQ(ReadFileBytes(data + "/nemo/actions/qvex-pro-upload-0.nemo_action"),
              "[Nemo Action]\nName=Qvex PRO: Upload file(s) To ftp://joe:****@ftp.example.org/in/\n"
              "Comment=Upload file(s) To...\nExec=\"" +
                  launcher +
                  "\" p0 %F\n"
                  "Selection=notnone\nExtensions=any;\nQuote=double\n");
    EXPECT_EQ(ReadFileBytes(data + "/nemo/actions/qvex-pro-verify-w.nemo_action"),
              "[Nemo Action]\nName=Qvex PRO: Verify As: Contains Whirlpool checksum(s)\n"
              "Comment=Verify contained cryptographic checksum(s)\nExec=\"" +
                  launcher + "\" 6w %F\nSelection=s\nExtensions=any;\nQuote=double\n");
    const std::string exec = "Exec=\"" + launcher + "\" ";
    EXPECT_EQ(ReadFileBytes(data + "/kio/servicemenus/qvex-pro-verify.desktop"),
              "[Desktop Entry]\nType=Service\nName=Qvex PRO\n"
              "MimeType=application/octet-stream;inode/directory;\n"
              "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nX-KDE-Submenu=Qvex PRO\n"
              "X-KDE-MinNumberOfUrls=1\nX-KDE-MaxNumberOfUrls=1\n"
              "Actions=verify;verify-m;verify-s;verify-S;verify-2;verify-3;verify-5;"
              "verify-w;\n"
              "\n[Desktop Action verify]\nName=Verify cryptographic checksum(s)\n" +
                  exec +
                  "6 %F\n"
                  "\n[Desktop Action verify-m]\nName=Verify As: Contains MD5 checksum(s)\n" +
                  exec +
                  "6m %F\n"
                  "\n[Desktop Action verify-s]\nName=Verify As: Contains SHA1 checksum(s)\n" +
                  exec +
                  "6s %F\n"
                  "\n[Desktop Action verify-S]\nName=Verify As: Contains SHA2-224 checksum(s)\n" +
                  exec +
                  "6S %F\n"
                  "\n[Desktop Action verify-2]\nName=Verify As: Contains SHA2-256 checksum(s)\n" +
                  exec +
                  "62 %F\n"
                  "\n[Desktop Action verify-3]\nName=Verify As: Contains SHA2-384 checksum(s)\n" +
                  exec +
                  "63 %F\n"
                  "\n[Desktop Action verify-5]\nName=Verify As: Contains SHA2-512 checksum(s)\n" +
                  exec +
                  "65 %F\n"
                  "\n[Desktop Action verify-w]\nName=Verify As: Contains Whirlpool checksum(s)\n" +
                  exec + "6w %F\n");
    // A shortcut's own items show on one ".qvex" file only.
    EXPECT_EQ(ReadFileBytes(data + "/nemo/actions/qvex-pro-shortcut-paste-download.nemo_action"),
              "[Nemo Action]\nName=Qvex PRO: Paste URL for Download\n"
              "Comment=Do FTP download from clipboard URL.\nExec=\"" +
                  launcher +
                  "\" paste-download %F\nSelection=s\nExtensions=qvex;\nQuote=double\n");
    EXPECT_EQ(ReadFileBytes(data + "/kio/servicemenus/qvex-pro-shortcut.desktop"),
              "[Desktop Entry]\nType=Service\nName=Qvex PRO\n"
              "MimeType=application/x-qvex-shortcut;\n"
              "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nX-KDE-Submenu=Qvex PRO\n"
              "X-KDE-MinNumberOfUrls=1\nX-KDE-MaxNumberOfUrls=1\n"
              "Actions=shortcut-properties;shortcut-paste-download;shortcut-paste-listing;\n"
              "\n[Desktop Action shortcut-properties]\nName=Qvex Shortcut Properties\n" +
                  exec +
                  "properties %F\n"
                  "\n[Desktop Action shortcut-paste-download]\nName=Paste URL for Download\n" +
                  exec +
                  "paste-download %F\n"
                  "\n[Desktop Action shortcut-paste-listing]\nName=Paste URL for Listing\n" +
                  exec + "paste-listing %F\n");
    const std::string menu = ReadFileBytes(data + "/kio/servicemenus/qvex-pro.desktop");
    EXPECT_NE(menu.find("Actions=start;upload-0;upload-1;compute-m;compute-s;compute-S;"
                        "compute-2;compute-3;compute-5;compute-w;shortcut-upload-to-shortcut;\n"),
              std::string::npos)
        << menu;
    EXPECT_NE(menu.find("\n[Desktop Action upload-1]\nName=Upload file(s) To ftp://b.example/\n" +
                        exec + "p1 %F\n"),
              std::string::npos)
        << menu;
    EXPECT_EQ(
        ReadFileBytes(data + "/nautilus/scripts/Qvex PRO/Verify As/Contains SHA1 checksum(s)"),
        "#!/bin/sh\n# Qvex PRO menu item, written by libQvexSX2 and removed when it is "
        "unregistered.\nexec '" +
            launcher + "' 6s \"$@\"\n");
    EXPECT_TRUE(Executable(data + "/kio/servicemenus/qvex-pro.desktop"));
    EXPECT_TRUE(Executable(data + "/nautilus/scripts/Qvex PRO/Start Qvex Professional Here"));
    EXPECT_FALSE(Executable(data + "/applications/qvex3.desktop"));

    // Every desktop file passes the validator; Dolphin's service menus are of the type
    // "Service", which it knows only by the two keys it says belong to applications.
    for (const std::string name :
         {"applications/qvex3.desktop", "kio/servicemenus/qvex-pro.desktop",
          "kio/servicemenus/qvex-pro-verify.desktop",
          "kio/servicemenus/qvex-pro-shortcut.desktop"}) {
        SCOPED_TRACE(name);
        const std::string path = data + "/" + name;
        qvex::test::ProgramResult check = RunToEnd({"/usr/bin/desktop-file-validate", path});
        std::string complaints = check.out + check.err;
        if (name.starts_with("kio/")) {
            const std::string suffix =
                "\" is present in group \"Desktop Entry\", but the type is "
                "\"Service\" while this key is only valid for type "
                "\"Application\"\n";
            EXPECT_EQ(complaints, path + ": error: key \"MimeType" + suffix + path +
                                      ": error: key \"Actions" + suffix);
        } else {
            EXPECT_EQ(check.status, 0) << complaints;
            EXPECT_EQ(complaints, "");
        }
    }

    WriteFileBytes(env.path("x.qvex"), "");
    qvex::test::ProgramResult type =
        RunToEnd({"/usr/bin/xdg-mime", "query", "filetype", env.path("x.qvex")});
    EXPECT_EQ(type.out, "application/x-qvex-shortcut\n") << type.err;

    // Fewer recent hosts: the items of the others go; none: one item says so.
    WriteFileBytes(data + "/VbKs/Qvex/QvexMRU.txt", "ftp://b.example/\n");
    ASSERT_EQ(library.Call("QvexSX2UpdateMenus"), 0);
    EXPECT_FALSE(FileExists(data + "/nemo/actions/qvex-pro-upload-1.nemo_action"));
    EXPECT_FALSE(FileExists(data + "/nautilus/scripts/Qvex PRO/Upload file(s) To/2 ftp:\u2215"
                                   "\u2215b.example\u2215"));
    EXPECT_TRUE(FileExists(data + "/nautilus/scripts/Qvex PRO/Upload file(s) To/1 ftp:\u2215"
                                  "\u2215b.example\u2215"));
    WriteFileBytes(data + "/VbKs/Qvex/QvexMRU.txt", "");
    ASSERT_EQ(library.Call("QvexSX2UpdateMenus"), 0);
    EXPECT_EQ(ReadFileBytes(data + "/nemo/actions/qvex-pro-upload-none.nemo_action"),
              "[Nemo Action]\nName=Qvex PRO: Upload file(s) To (no recent hosts)\n"
              "Comment=Upload file(s) To...\nExec=\"" +
                  launcher +
                  "\" p0 %F\n"
                  "Selection=notnone\nExtensions=any;\nQuote=double\n");
    EXPECT_FALSE(FileExists(data + "/nemo/actions/qvex-pro-upload-0.nemo_action"));
    EXPECT_TRUE(
        FileExists(data + "/nautilus/scripts/Qvex PRO/Upload file(s) To (no recent hosts)"));

    ASSERT_EQ(library.Call("DllUnregisterServer"), 0);
    WriteFileBytes(data + "/VbKs/Qvex/QvexMRU.txt",
                   "ftp://joe:secret@ftp.example.org/in/\r\nftp://b.example/\r\n");
    EXPECT_EQ(TreeOf(data), before);
}

TEST(Registration, UpdatingMenusThatWereNeverRegisteredWritesNothing) {
    TempEnv env;
    WriteFileBytes(env.path("data/VbKs/Qvex/QvexMRU.txt"), "ftp://a/\n");
    const auto before = TreeOf(env.root());
    Library library;
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    EXPECT_EQ(library.Call("QvexSX2UpdateMenus"), 0);
    EXPECT_EQ(library.Call("DllUnregisterServer"), 0);
    EXPECT_EQ(TreeOf(env.root()), before);
}

}  // namespace
