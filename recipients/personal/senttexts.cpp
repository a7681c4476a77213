#include "recipients/personal/senttexts.h"

#include "recipients/durableio.h"
#include "recipients/reception/deliveryrecord.h"

#include <QDir>
#include <QFileInfo>

#include <climits>

namespace personal {

SentTexts::SentTexts(const QString &path, ledger::SentRecord::Mode mode)
    : m_file(path, header()), m_mode(mode)
{}

QStringList SentTexts::header()
{
    return {QStringLiteral("number"), QStringLiteral("text"), QStringLiteral("device"),
            QStringLiteral("references"), QStringLiteral("sent")};
}

QStringList SentTexts::fields(const SentText &t)
{
    return {t.number, t.text, t.device, reception::referencesText(t.references),
            reception::csv::formatTime(t.sentAt)};
}

bool SentTexts::begin(QString *error)
{
    // A fresh run's record starts empty, as its sent record does: an earlier run's texts are not its own.
    if (m_mode == ledger::SentRecord::Mode::Replace
        && !durable::writeFileAtomically(
            m_file.path(), QByteArray(reception::csv::kUtf8Bom) + reception::csv::encodeRow(header()), error))
        return false;
    if (!m_file.open(nullptr, error))
        return false;
    m_started = true;
    return true;
}

bool SentTexts::record(const QList<SentText> &texts, QString *error)
{
    if (texts.isEmpty())
        return true;
    if (!m_started && !begin(error))
        return false;
    QByteArray rows;
    for (const SentText &t : texts)
        rows += reception::csv::encodeRow(fields(t));
    return m_file.appendEncoded(rows, error);
}

bool SentTexts::read(const QString &path, QList<SentText> *out, QString *error)
{
    qint64 committed = 0;
    return reception::csv::readFile(
        path, header(),
        [out](const QStringList &f) {
            SentText t;
            t.number = f.value(0);
            t.text = f.value(1);
            t.device = f.value(2);
            reception::parseReferences(f.value(3), &t.references, INT_MAX);
            t.sentAt = reception::csv::parseTime(f.value(4));
            out->append(t);
        },
        &committed, error);
}

QString sentTextsBeside(const QString &sentPath)
{
    return QFileInfo(sentPath).dir().filePath(QLatin1String(kSentTextsFile));
}

} // namespace personal
