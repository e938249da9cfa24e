// The Host page's toolbar on the offscreen platform: each command's text, tooltip and
// enabled state, the shortcut files it writes on the desktop, and what clone, remove and the
// sort toggles do to the host list, the registry file and the statistics database.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry_file.h"
#include "state/hosts/host_list.h"
#include "state/restart_database.h"
#include "state/secret_codec.h"
#include "state/settings.h"
#include "state/statistics_database.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_env.h"
#include "ui/host_toolbar.h"
#include "ui/import_export_tool.h"
#include "ui/restart_tool.h"
#include "ui/statistics_tool.h"

namespace qvex {

using Strings = std::vector<std::string>;

class HostToolbarTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::TempEnv> env_;
    std::unique_ptr<test::LogCapture> log_;
    std::unique_ptr<platform::RegistryFile> registry_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<StatisticsDatabase> statistics_;
    std::unique_ptr<RestartDatabase> restart_;
    std::unique_ptr<HostList> hosts_;
    std::unique_ptr<HostToolbar> toolbar_;

    std::string dataFolder() const { return env_->root() + "/"; }

    QAction* Command(const char* name) {
        auto* action = toolbar_->findChild<QAction*>(name);
        if (action == nullptr) {
            qFatal("no command named %s", name);
        }
        return action;
    }

    // The settings and host list as the next start loads them from the registry file.
    struct Stored {
        explicit Stored(const std::string& path) : registry(path) {
            settings.LoadSettings();
            hosts.LoadHostList();
        }
        platform::RegistryFile registry;
        Settings settings{registry};
        HostList hosts{registry, settings};
    };
    std::unique_ptr<Stored> Reloaded() const {
        return std::make_unique<Stored>(env_->path("registry.reg"));
    }

    void MakeToolbar() {
        toolbar_ =
            std::make_unique<HostToolbar>(*settings_, *hosts_, statistics_.get(), restart_.get());
        toolbar_->show();
    }

  private slots:
    void init() {
        env_ = std::make_unique<test::TempEnv>();
        log_ = std::make_unique<test::LogCapture>();
        registry_ = std::make_unique<platform::RegistryFile>(env_->path("registry.reg"));
        settings_ = std::make_unique<Settings>(*registry_);
        settings_->LoadSettings();
        settings_->SetInt("Statistics", 1);
        statistics_ = std::make_unique<StatisticsDatabase>(dataFolder(), *settings_);
        restart_ = std::make_unique<RestartDatabase>(dataFolder());
        hosts_ = std::make_unique<HostList>(*registry_, *settings_, statistics_.get());
        QVERIFY(hosts_->SaveHostEntry("gamma", "", "", 0));
        QVERIFY(hosts_->SaveHostEntry("ftp://beta/", "u", "p", 0x00010409));
        QVERIFY(hosts_->SaveHostEntry("alpha", "", "", 0));
        MakeToolbar();
    }

    void cleanup() {
        toolbar_.reset();
        hosts_.reset();
        restart_.reset();
        statistics_.reset();
        settings_.reset();
        registry_.reset();
        log_.reset();
        env_.reset();
    }

    void commandsHaveTextsTooltipsAndEnabledState() {
        struct Row {
            const char* name;
            const char* toolTip;
            bool needsEntry;
        };
        const Row rows[] = {
            {"createShortcut", "Create Qvex Shortcut to selected host entry", true},
            {"cloneHost", "Clone (duplicate) selected host entry", true},
            {"removeHost", "Remove selected host entry", true},
            {"importExportTool", "Host Import/Export tool", false},
            {"statisticsTool", "Host Statistics display tool", false},
            {"restartTool", "Restart session management tool", false},
            {"sortAlphabetic", "Sort host list Alphabetically (currently \"Chronological\")",
             false},
            {"sortMostRecent",
             "Sort host list with Most Recently Used first (currently \"Chronological\")", false},
        };
        QCOMPARE(toolbar_->actions().count(), 10);  // the eight and two separators
        for (const Row& row : rows) {
            QAction* action = Command(row.name);
            QCOMPARE(action->toolTip(), QString(row.toolTip));
            // Icon-only buttons still have a name for screen readers.
            QVERIFY2(!action->text().isEmpty(), row.name);
            QVERIFY2(!action->icon().isNull(), row.name);
            QCOMPARE(action->isEnabled(), !row.needsEntry);
            toolbar_->SetSelectedHost("ftp://beta/");
            QVERIFY2(action->isEnabled(), row.name);
            toolbar_->SetSelectedHost("ftp://typed.but.not.in.the.list/");
            QCOMPARE(action->isEnabled(), !row.needsEntry);
            toolbar_->SetSelectedHost("");
        }
        // Without their databases the two tools are unavailable.
        HostToolbar bare(*settings_, *hosts_, nullptr, nullptr);
        QVERIFY(bare.findChild<QAction*>("importExportTool")->isEnabled());
        QVERIFY(!bare.findChild<QAction*>("statisticsTool")->isEnabled());
        QVERIFY(!bare.findChild<QAction*>("restartTool")->isEnabled());
    }

    void sortTogglesExcludeEachOtherAndPersist() {
        hosts_->NoteConnect("alpha", 300);
        hosts_->NoteConnect("gamma", 200);
        hosts_->NoteConnect("beta", 100);
        hosts_->Select("ftp://beta/");
        QSignalSpy changed(toolbar_.get(), &HostToolbar::hostListChanged);
        struct Row {
            const char* press;
            int view;
            const char* state;
            Strings order;
        };
        const Row rows[] = {
            {"sortAlphabetic", 1, "Alphabetic", {"alpha", "ftp://beta/", "gamma"}},
            {"sortMostRecent", 2, "Most Recently Used", {"alpha", "gamma", "ftp://beta/"}},
            {"sortAlphabetic", 1, "Alphabetic", {"alpha", "ftp://beta/", "gamma"}},
            // Pressing the pressed one again: the chronological view keeps the order.
            {"sortAlphabetic", 0, "Chronological", {"alpha", "ftp://beta/", "gamma"}},
            {"sortMostRecent", 2, "Most Recently Used", {"alpha", "gamma", "ftp://beta/"}},
        };
        for (const Row& row : rows) {
            Command(row.press)->trigger();
            QCOMPARE(hosts_->Urls(), row.order);
            QCOMPARE(Command("sortAlphabetic")->isChecked(), row.view == 1);
            QCOMPARE(Command("sortMostRecent")->isChecked(), row.view == 2);
            const QString state = QString(" (currently \"%1\")").arg(row.state);
            QCOMPARE(Command("sortAlphabetic")->toolTip(), "Sort host list Alphabetically" + state);
            QCOMPARE(Command("sortMostRecent")->toolTip(),
                     "Sort host list with Most Recently Used first" + state);
            QCOMPARE(Reloaded()->settings.GetInt("HostUrlView"), row.view);
            QCOMPARE(changed.takeFirst().at(0).toString(), QString("ftp://beta/"));
        }
        // A new toolbar shows the stored view.
        MakeToolbar();
        QVERIFY(Command("sortMostRecent")->isChecked());
        QVERIFY(!Command("sortAlphabetic")->isChecked());
    }

    void shortcutFilesOnTheDesktop() {
        const QString desktop = QString::fromStdString(env_->path("Desktop"));
        const std::string url = "ftp://user:secret@files.example.org:2121/pub/";
        QVERIFY(hosts_->SaveHostEntry(url, "user", "secret", 0));
        toolbar_->SetSelectedHost(QString::fromStdString(url));
        // A dangling link takes a name as a file does: nothing is written through it.
        QDir().mkpath(desktop);
        QVERIFY(QFile::link(desktop + "/elsewhere", desktop + "/files.example.org (3).qvex"));
        for (int i = 0; i < 3; ++i) {
            Command("createShortcut")->trigger();
        }
        const std::string bytes = "[QvexShortcut]\nURL=ftp://user@files.example.org:2121/pub/";
        for (const char* name : {"files.example.org.qvex", "files.example.org (2).qvex",
                                 "files.example.org (4).qvex"}) {
            QCOMPARE(test::ReadFileBytes(env_->path(std::string("Desktop/") + name)), bytes);
        }
        QVERIFY(!QFileInfo::exists(desktop + "/elsewhere"));
        QCOMPARE(log_->Take(), std::vector<test::LogCapture::Line>{});

        // The desktop cannot hold the file: the failure is logged.
        QVERIFY(QDir(desktop).removeRecursively());
        test::WriteFileBytes(desktop.toStdString(), "a file where the folder should be");
        Command("createShortcut")->trigger();
        QCOMPARE(log_->Take(), (std::vector<test::LogCapture::Line>{
                                   {"LogRaw", "*** Unable to create Qvex Shortcut object!"}}));
    }

    void cloneAndRemoveWriteThroughToTheRegistry() {
        QSignalSpy changed(toolbar_.get(), &HostToolbar::hostListChanged);
        QSignalSpy statisticsChanged(toolbar_.get(), &HostToolbar::statisticsChanged);
        toolbar_->SetSelectedHost("ftp://beta/");
        Command("cloneHost")->trigger();
        Command("cloneHost")->trigger();
        QCOMPARE(changed.takeFirst().at(0).toString(), QString("ftp://beta/1"));
        QCOMPARE(changed.takeFirst().at(0).toString(), QString("ftp://beta/2"));
        QCOMPARE(hosts_->selected(), std::string("ftp://beta/2"));
        {
            const std::unique_ptr<Stored> stored = Reloaded();
            QCOMPARE(stored->hosts.Urls(),
                     (Strings{"gamma", "ftp://beta/", "alpha", "ftp://beta/1", "ftp://beta/2"}));
            const std::optional<HostEntry> clone = stored->hosts.Find("ftp://beta/1");
            QVERIFY(clone.has_value());
            QCOMPARE(clone->user, std::string("u"));
            QCOMPARE(clone->password, std::string("p"));
            QCOMPARE(clone->perHostWord, 0x00010409u);
        }

        // Remove selects the neighbour; with Ctrl held the host's statistics go too.
        statistics_->BeginHostStatistics("beta");
        statistics_->AccumulateConnect(PackedUtcNow());
        statistics_->CommitHostStatistics();
        QVERIFY(statistics_->FindHostRecord("beta", false) != 0);
        QToolButton* removeButton =
            qobject_cast<QToolButton*>(toolbar_->widgetForAction(Command("removeHost")));
        QVERIFY(removeButton != nullptr);
        struct Row {
            const char* selected;
            Qt::KeyboardModifiers keys;
            const char* next;
            bool statisticsKept;
        };
        const Row rows[] = {
            {"ftp://beta/1", Qt::NoModifier, "ftp://beta/2", true},
            {"ftp://beta/2", Qt::NoModifier, "alpha", true},  // the last: the one before
            {"ftp://beta/", Qt::ControlModifier, "alpha", false},
        };
        for (const Row& row : rows) {
            toolbar_->SetSelectedHost(row.selected);
            QTest::mouseClick(removeButton, Qt::LeftButton, row.keys);
            QCOMPARE(changed.takeFirst().at(0).toString(), QString(row.next));
            QVERIFY(!hosts_->Contains(row.selected));
            QVERIFY(!Reloaded()->hosts.Contains(row.selected));
            QCOMPARE(statistics_->FindHostRecord("beta", false) != 0, row.statisticsKept);
        }
        QCOMPARE(statisticsChanged.count(), 1);
        const std::unique_ptr<Stored> stored = Reloaded();
        QCOMPARE(stored->hosts.Urls(), (Strings{"gamma", "alpha"}));
        QCOMPARE(stored->registry.ReadDword(kPerHostKey, EncodeHostName("ftp://beta/")),
                 std::optional<uint32_t>());

        // The last entry gone: nothing to select, nothing to act on.
        for (const char* url : {"gamma", "alpha"}) {
            toolbar_->SetSelectedHost(url);
            Command("removeHost")->trigger();
        }
        QCOMPARE(changed.takeLast().at(0).toString(), QString());
        toolbar_->SetSelectedHost("");
        QVERIFY(!Command("removeHost")->isEnabled());
    }

    void toolCommandsOpenTheirDialogs() {
        struct Row {
            const char* command;
            const char* title;
        };
        const Row rows[] = {
            {"importExportTool", "Qvex Import/Export Tool"},
            {"statisticsTool", "Qvex Statistics Display Tool"},
            {"restartTool", "Qvex Restart Session Management Tool"},
        };
        for (const Row& row : rows) {
            Command(row.command)->trigger();
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY2(dialog != nullptr, row.command);
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QCOMPARE(dialog->windowTitle(), QString(row.title));
            dialog->reject();
            QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        }
    }

    // "Restart" in the tool makes the chosen slot current and asks the page to resume it.
    void restartToolResumesTheChosenTransfer() {
        {
            RestartDatabase earlier(dataFolder());
            QCOMPARE(earlier.ClaimRestartSlot(false), 1);
            WriteRestartRecord(earlier, {1, 0, "Gi", "ftp://beta/", "/pub", "big.iso", "/tmp"});
            earlier.SetRestartPending(1);
        }  // closed with its slot's bits: abandoned at the next lone opening
        QSignalSpy resume(toolbar_.get(), &HostToolbar::restartRequested);
        Command("restartTool")->trigger();
        auto* dialog = qobject_cast<RestartToolDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->table()->model()->rowCount(), 1);
        dialog->table()->selectRow(0);
        QTest::mouseClick(dialog->findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QCOMPARE(resume.count(), 1);
        QCOMPARE(restart_->currentSlot(), 1);
        QCOMPARE(ReadRestartRecord(*restart_).remoteName, std::string("big.iso"));
    }
};

}  // namespace qvex

QTEST_MAIN(qvex::HostToolbarTest)
#include "host_toolbar_test.moc"
