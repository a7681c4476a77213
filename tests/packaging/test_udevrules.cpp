// The udev rule file the package installs (packaging/udev/90-brenvik-sms.rules), read as udev reads it
// (udev(7)): each line a comma-separated list of KEY op "value" with known keys, match operators only on
// match keys, every GOTO to a LABEL of the file. Its active lines must set ID_MM_DEVICE_IGNORE on the
// ports marked, and the lines its head offers the operator must be rules too, marking ports the same way.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Pair
{
    QString key; // with its {attribute}, as written
    QString op;
    QString value;
};

// Keys that only compare, keys that only assign, and those that do both (udev(7)).
const QSet<QString> &matchKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("ACTION"),  QStringLiteral("DEVPATH"),   QStringLiteral("KERNEL"),
        QStringLiteral("KERNELS"), QStringLiteral("SUBSYSTEM"), QStringLiteral("SUBSYSTEMS"),
        QStringLiteral("DRIVER"),  QStringLiteral("DRIVERS"),   QStringLiteral("ATTRS"),
        QStringLiteral("TAGS"),    QStringLiteral("TEST"),      QStringLiteral("PROGRAM"),
        QStringLiteral("RESULT"),  QStringLiteral("CONST"),     QStringLiteral("SYSCTL")};
    return keys;
}
const QSet<QString> &assignKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("OWNER"),  QStringLiteral("GROUP"),   QStringLiteral("MODE"),
        QStringLiteral("RUN"),    QStringLiteral("LABEL"),   QStringLiteral("GOTO"),
        QStringLiteral("IMPORT"), QStringLiteral("OPTIONS"), QStringLiteral("SECLABEL")};
    return keys;
}
const QSet<QString> &bothKeys()
{
    static const QSet<QString> keys = {QStringLiteral("ENV"), QStringLiteral("ATTR"), QStringLiteral("NAME"),
                                       QStringLiteral("SYMLINK"), QStringLiteral("TAG")};
    return keys;
}

// One rule line into its pairs; false with *error saying what is wrong.
bool parseRule(const QString &line, QList<Pair> *pairs, QString *error)
{
    static const QRegularExpression pair(QStringLiteral(
        R"re(^\s*([A-Z]+)(\{[A-Za-z0-9_.*?\[\]/-]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,?))re"));
    QString rest = line;
    pairs->clear();
    while (!rest.trimmed().isEmpty()) {
        const QRegularExpressionMatch m = pair.match(rest);
        if (!m.hasMatch()) {
            *error = QStringLiteral("not KEY op \"value\": %1").arg(rest);
            return false;
        }
        const QString name = m.captured(1);
        const bool hasAttribute = !m.captured(2).isEmpty();
        const QString op = m.captured(3);
        const bool match = op == QLatin1String("==") || op == QLatin1String("!=");
        const bool known = matchKeys().contains(name) || assignKeys().contains(name)
                           || bothKeys().contains(name);
        if (!known) {
            *error = QStringLiteral("unknown key %1").arg(name);
            return false;
        }
        if (match && assignKeys().contains(name)) {
            *error = QStringLiteral("%1 cannot be compared").arg(name);
            return false;
        }
        if (!match && matchKeys().contains(name)) {
            *error = QStringLiteral("%1 cannot be assigned").arg(name);
            return false;
        }
        const bool needsAttribute = name == QLatin1String("ENV") || name == QLatin1String("ATTR")
                                    || name == QLatin1String("ATTRS") || name == QLatin1String("SYSCTL");
        if (needsAttribute != hasAttribute && name != QLatin1String("IMPORT") && name != QLatin1String("RUN")
            && name != QLatin1String("TEST") && name != QLatin1String("CONST")) {
            *error = QStringLiteral("%1 %2 an {attribute}").arg(name, needsAttribute ? "needs" : "takes no");
            return false;
        }
        pairs->append({name + m.captured(2), op, m.captured(4)});
        rest = rest.mid(m.capturedLength());
        if (m.captured(5).isEmpty() && !rest.trimmed().isEmpty()) {
            *error = QStringLiteral("a comma is missing before: %1").arg(rest);
            return false;
        }
    }
    if (pairs->isEmpty()) {
        *error = QStringLiteral("no pair");
        return false;
    }
    return true;
}

struct RuleFile
{
    QList<QList<Pair>> active;
    QList<QList<Pair>> offered; // the commented lines that are rules: what the operator writes
    QStringList errors;
};

RuleFile readRules(const QString &path)
{
    RuleFile f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.errors << QStringLiteral("cannot read ") + path;
        return f;
    }
    // A commented line that begins as a rule does ("SUBSYSTEM==", "ENV{...}=") is one offered.
    static const QRegularExpression looksLikeRule(QStringLiteral(R"(^#\s+[A-Z]+(\{[^}]*\})?(==|!=|=))"));
    int number = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw);
        if (line.endsWith(QLatin1Char('\\')))
            f.errors << QStringLiteral("line %1: a continued line").arg(number);
        if (line.trimmed().isEmpty())
            continue;
        QList<Pair> pairs;
        QString error;
        if (line.startsWith(QLatin1Char('#'))) {
            if (looksLikeRule.match(line).hasMatch()) {
                if (parseRule(line.mid(1), &pairs, &error))
                    f.offered << pairs;
                else
                    f.errors << QStringLiteral("line %1 (offered): %2").arg(number).arg(error);
            }
            continue;
        }
        if (parseRule(line, &pairs, &error))
            f.active << pairs;
        else
            f.errors << QStringLiteral("line %1: %2").arg(number).arg(error);
    }
    return f;
}

bool has(const QList<Pair> &rule, const QString &key, const QString &op, const QString &value)
{
    for (const Pair &p : rule) {
        if (p.key == key && p.op == op && p.value == value)
            return true;
    }
    return false;
}

const QString kRules = QStringLiteral(RULES_FILE);

TEST(UdevRules, EveryLineIsARule)
{
    const RuleFile f = readRules(kRules);
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.active.size(), 4);
    QSet<QString> labels;
    QStringList gotos;
    for (const QList<Pair> &rule : f.active) {
        for (const Pair &p : rule) {
            if (p.key == QLatin1String("LABEL"))
                labels.insert(p.value);
            if (p.key == QLatin1String("GOTO"))
                gotos << p.value;
        }
    }
    for (const QString &g : gotos)
        EXPECT_TRUE(labels.contains(g)) << "GOTO without its LABEL: " << g.toStdString();
}

TEST(UdevRules, MarkedTtyPortsAreIgnoredByModemManager)
{
    const RuleFile f = readRules(kRules);
    bool ignores = false;
    bool leavesOtherSubsystems = false;
    for (const QList<Pair> &rule : f.active) {
        ignores = ignores
                  || (has(rule, QStringLiteral("ENV{BRENVIK_SMS_PORT}"), QStringLiteral("=="),
                          QStringLiteral("1"))
                      && has(rule, QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}"), QStringLiteral("="),
                             QStringLiteral("1")));
        leavesOtherSubsystems =
            leavesOtherSubsystems
            || (has(rule, QStringLiteral("SUBSYSTEM"), QStringLiteral("!="), QStringLiteral("tty"))
                && has(rule, QStringLiteral("GOTO"), QStringLiteral("="), QStringLiteral("brenvik_sms_end")));
    }
    EXPECT_TRUE(ignores);
    EXPECT_TRUE(leavesOtherSubsystems) << "only serial ports are touched";
}

TEST(UdevRules, TheLinesOfferedMarkPortsAsTheFileReadsThem)
{
    const RuleFile f = readRules(kRules);
    ASSERT_EQ(f.offered.size(), 3) << f.errors.join(QLatin1Char('\n')).toStdString();
    for (const QList<Pair> &rule : f.offered) {
        EXPECT_TRUE(has(rule, QStringLiteral("SUBSYSTEM"), QStringLiteral("=="), QStringLiteral("tty")));
        EXPECT_TRUE(
            has(rule, QStringLiteral("ENV{BRENVIK_SMS_PORT}"), QStringLiteral("="), QStringLiteral("1")));
    }
}

TEST(UdevRules, TheReaderRefusesWhatUdevWould)
{
    const struct
    {
        const char *line;
        const char *says;
    } bad[] = {
        {R"(SUBSYSTEM="tty")", "SUBSYSTEM cannot be assigned"},   {R"(GOTO=="x")", "GOTO cannot be compared"},
        {R"(SUBSYSTEM=="tty" ENV{X}="1")", "a comma is missing"}, {R"(ENV=="1")", "ENV needs an {attribute}"},
        {R"(SUBSYSTEMZ=="tty")", "unknown key SUBSYSTEMZ"},       {R"(SUBSYSTEM==tty)", "not KEY op"}};
    for (const auto &c : bad) {
        QList<Pair> pairs;
        QString error;
        EXPECT_FALSE(parseRule(QString::fromLatin1(c.line), &pairs, &error)) << c.line;
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << c.line << ": " << error.toStdString();
    }
    QList<Pair> pairs;
    QString error;
    EXPECT_TRUE(parseRule(
        QStringLiteral(R"(KERNEL=="ttyUSB[0-9]*", ATTRS{idVendor}=="12d1",ENV{ID_MM_DEVICE_IGNORE}="1")"),
        &pairs, &error))
        << error.toStdString();
    EXPECT_EQ(pairs.size(), 3);
}

} // namespace
