// The statistics panel over a real statistics file with two recorded hosts.
#include "ui/statistics_panel.h"

#include <QTest>
#include <vector>

#include "platform/registry_file.h"
#include "state/settings.h"
#include "state/statistics_database.h"
#include "tests/support/temp_env.h"
#include "ui/statistics_tool.h"
#include "util/format.h"

namespace qvex {

class StatisticsPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SetNumberSeparatorsForTesting('.', ','); }
    void showsTheHostsRecordWithItsShareOfTheLargest();
};

namespace {

// What the panel shows in its rows: label, value and bar fraction.
struct Shown {
    QString label;
    QString value;
    double fraction;
    bool operator==(const Shown&) const = default;
};
using Panel = std::vector<Shown>;

Panel Read(const StatisticsPanel& panel) {
    Panel shown;
    for (int row = 0; row < panel.graph()->count(); ++row) {
        const StatisticsBar& bar = panel.graph()->bar(row);
        shown.push_back({bar.label, bar.value, bar.fraction});
    }
    return shown;
}

}  // namespace

}  // namespace qvex

namespace QTest {
template <>
char* toString(const qvex::Panel& panel) {
    QString text;
    for (const qvex::Shown& row : panel) {
        text += QStringLiteral("[%1|%2|%3] ").arg(row.label, row.value).arg(row.fraction);
    }
    return qstrdup(text.toUtf8().constData());
}
}  // namespace QTest

namespace qvex {

void StatisticsPanelTest::showsTheHostsRecordWithItsShareOfTheLargest() {
    test::TempEnv env;
    platform::RegistryFile registry{env.path("registry.reg")};
    Settings settings{registry};
    settings.SetInt("Statistics", 1);
    StatisticsDatabase database(env.root() + "/", settings);

    // ftp.example.com: one connection, two files. other.example.org: twice the connections,
    // bytes and time in three files, so the first host has half of most bars.
    database.BeginHostStatistics("ftp.example.com");
    database.AccumulateConnect(PackUtcTime(2026, 12, 7, 18, 0, 0));
    database.CommitHostStatistics();
    database.AccumulateTransfer(1000000, 40000);
    database.AccumulateTransfer(2000000, 50500);
    database.CommitHostStatistics();
    database.BeginHostStatistics("other.example.org");
    for (int connect = 0; connect < 2; ++connect) {
        database.AccumulateConnect(PackUtcTime(2026, 12, 7, 19, 0, 0));
        database.CommitHostStatistics();
    }
    database.AccumulateTransfer(2000000, 60000);
    database.AccumulateTransfer(2000000, 60000);
    database.AccumulateTransfer(2000000, 61000);
    database.CommitHostStatistics();

    StatisticsPanel panel(&database);
    panel.resize(360, 200);
    panel.show();
    QCOMPARE(Read(panel), Panel());

    // The record's key is the URL's host as written, whatever else the URL holds.
    panel.ShowHost(QStringLiteral("ftp://user:secret@ftp.example.com:2121/pub"));
    const Panel first = {{"CONNECTS", "1", 0.5},      {"FILES", "2", 0.67},
                         {"BYTES", "2.86 MB", 0.5},   {"FILE TIME", "1:31", 0.5},
                         {"BYTES/S", "32.4 KB", 1.0}, {"BYTES/FILE", "1.43 MB", 0.75}};
    QCOMPARE(Read(panel), first);

    // After another counted transfer the panel is asked again and follows the file.
    database.BeginHostStatistics("ftp.example.com");
    database.AccumulateTransfer(1000000, 9500);
    database.CommitHostStatistics();
    panel.ShowHost(QStringLiteral("ftp.example.com"));
    const Panel second = {{"CONNECTS", "1", 0.5},      {"FILES", "3", 1.0},
                          {"BYTES", "3.81 MB", 0.67},  {"FILE TIME", "1:40", 0.55},
                          {"BYTES/S", "39.1 KB", 1.0}, {"BYTES/FILE", "1.27 MB", 0.67}};
    QCOMPARE(Read(panel), second);

    // Keys compare exactly; a host without a record and a text that is no URL show nothing.
    for (const char* text : {"ftp://FTP.example.com", "ftp://unknown.example.net/", "ftp://a b"}) {
        panel.ShowHost(QStringLiteral("ftp://other.example.org"));
        QCOMPARE(Read(panel).size(), size_t{kStatisticCount});
        QCOMPARE(Read(panel).front().value, QStringLiteral("2"));
        panel.ShowHost(QString::fromUtf8(text));
        QCOMPARE(Read(panel), Panel());
    }

    // Without a database the panel stays empty.
    StatisticsPanel none(nullptr);
    none.ShowHost(QStringLiteral("ftp://ftp.example.com"));
    QCOMPARE(Read(none), Panel());
}

}  // namespace qvex

QTEST_MAIN(qvex::StatisticsPanelTest)
#include "statistics_panel_test.moc"
