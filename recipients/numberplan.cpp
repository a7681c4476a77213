#include "recipients/numberplan.h"

#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QFile>

#include <cstring>

namespace plan {

namespace {

struct ServiceGroup
{
    int service;
    const char *codes[7];
};

// Network codes compared as whole texts; Instaphone has no code of its own.
const ServiceGroup kServiceTable[] = {
    {0, {"0300", "0301", "0302", "0305", "0306", "0307", nullptr}},
    {1, {"0321", "0322", nullptr}},
    {2, {"0345", "0346", nullptr}},
    {3, {"0333", "0334", nullptr}},
    {4, {"0312", "0313", nullptr}},
};

// Reads a plan file line by line into *out (when given). Complete lines read before a
// failure are kept; any failure to open or read gives the caller's message.
QString readPlanFile(const QString &path, QStringList *out, const char *failure)
{
    // A plan file that is a pipe or a device would hang start-up or fill the memory.
    QFile file;
    if (!workfiles::openRegularFile(file, path, nullptr))
        return QString::fromLatin1(failure);
    QByteArray bytes;
    bool readFailed = false;
    for (;;) {
        char buf[65536];
        const qint64 got = file.read(buf, sizeof buf);
        if (got < 0) {
            readFailed = true;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buf, got);
    }
    if (readFailed) {
        // Keep only whole lines: the tail after the last line break may be cut short.
        const qsizetype cut = bytes.lastIndexOf('\r');
        bytes.truncate(cut < 0 ? 0 : cut + 1);
    }
    if (out)
        out->append(workfiles::parseEntries(workfiles::decodeText(bytes)));
    return readFailed ? QString::fromLatin1(failure) : QString();
}

} // namespace

QStringList serviceNames()
{
    return {QStringLiteral("Mobilink"), QStringLiteral("Warid"),  QStringLiteral("Telenor"),
            QStringLiteral("Ufone"),    QStringLiteral("Paktel"), QStringLiteral("Instaphone")};
}

int serviceIndexForCode(const QString &code)
{
    for (const ServiceGroup &g : kServiceTable) {
        for (const char *const *c = g.codes; *c; ++c) {
            if (code == QLatin1String(*c))
                return g.service;
        }
    }
    return -1;
}

QString fourDigits(int n)
{
    const QString digits = QString::number(n);
    if (n < 10)
        return QStringLiteral("000") + digits;
    if (n < 100)
        return QStringLiteral("00") + digits;
    if (n < 1000)
        return QStringLiteral("0") + digits;
    return digits;
}

namespace {

bool loaded(const QString &failure, QString *error)
{
    if (error)
        *error = failure;
    return failure.isEmpty();
}

} // namespace

bool loadMobileCodes(const QString &dataDir, QStringList *out, QString *error)
{
    return loaded(readPlanFile(dataDir + QStringLiteral("/mobilecode.txt"), out, MobileCodeFailure), error);
}

bool loadSeries(const QString &dataDir, QStringList *out, QString *error)
{
    return loaded(readPlanFile(dataDir + QStringLiteral("/series.txt"), out, SeriesFailure), error);
}

bool loadSettings(const QString &dataDir, QString *error)
{
    return loaded(readPlanFile(dataDir + QStringLiteral("/settings.txt"), nullptr, SettingsFailure), error);
}

void NumDatabase(NumberListModel &list, const QString &preNum)
{
    const QByteArray prefix = preNum.toUtf8();
    const int p = int(prefix.size());
    char buf[256];
    QByteArray longBuf;
    char *s = buf;
    if (p + 4 > int(sizeof buf)) {
        longBuf.resize(p + 4);
        s = longBuf.data();
    }
    if (p > 0)
        std::memcpy(s, prefix.constData(), size_t(p));
    EntryBlock block;
    block.reserve(9999);
    for (int n = 1; n <= 9999; ++n) {
        s[p] = char('0' + n / 1000);
        s[p + 1] = char('0' + n / 100 % 10);
        s[p + 2] = char('0' + n / 10 % 10);
        s[p + 3] = char('0' + n % 10);
        block.emplace_back(s, p + 4);
    }
    list.append(std::move(block));
}

} // namespace plan
