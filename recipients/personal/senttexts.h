// What each number was sent: "SentTexts.csv" beside Sent.txt, a row for every message the device
// confirmed (number, text, device, message references, time). Rows are on the disk before the sent
// record names their numbers, with one flush for the messages confirmed together, as the sent record
// keeps them. A fresh run replaces the file at its first row, as it replaces Sent.txt; a resumed one
// appends to it, a torn last row cut off.
//
// DeliveryReports.csv keeps a message under the same number, device and references, which is how a
// report is joined to the text it reports on.
#pragma once

#include "recipients/reception/csvfile.h"
#include "recipients/sentrecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace personal {

inline constexpr char kSentTextsFile[] = "SentTexts.csv";

struct SentText
{
    QString number;
    QString text;
    QString device; // the record name of the device, as in DeliveryReports.csv
    QList<int> references; // of each part; a device without any gives none
    QDateTime sentAt;
};

class SentTexts
{
public:
    SentTexts(const QString &path, ledger::SentRecord::Mode mode);

    QString path() const { return m_file.path(); }
    // Starts this session's record now instead of at its first row (a fresh run empties the file), so
    // that a run that stops before its first number leaves no earlier run's texts as its own.
    bool begin(QString *error);
    // All or none, on the disk on return. False with *error naming the file and the reason.
    bool record(const QList<SentText> &texts, QString *error);

    static QStringList header();
    static QStringList fields(const SentText &text);
    // The rows of a file (header left out, a torn last row too); a missing file has none.
    static bool read(const QString &path, QList<SentText> *out, QString *error);

private:
    reception::csv::AppendFile m_file;
    ledger::SentRecord::Mode m_mode;
    bool m_started = false;
};

// SentTexts.csv in the folder of the sent file.
QString sentTextsBeside(const QString &sentPath);

} // namespace personal
