/*
 * Keeps the sent messages that still await delivery reports and finds the one each report belongs
 * to. Messages are held by a rising id, and an index from device and part reference leads to those
 * ids. A report goes through the index, then the recipient is compared and an undelivered part is
 * looked for. The two tables must change together: add() fills both, remove() clears both, and a
 * message leaves them once it is delivered or failed.
 */
#include "recipients/reception/reportmatcher.h"

namespace reception {

namespace {

// Two parts of a message may share a reference. Its id must then stand only once under that key,
// since remove() takes out a single occurrence.
QList<int> distinct(const QList<int> &values)
{
    QList<int> out;
    for (const int v : values) {
        if (!out.contains(v))
            out.append(v);
    }
    return out;
}

} // namespace

ReportMatcher::ReportMatcher(const NumberPlanSettings &plan) : m_plan(plan)
{}

DeliveryRow ReportMatcher::addSent(const QString &number, const QString &device, const QList<int> &references,
                                   const QDateTime &sentAt, ReferenceKind kind)
{
    const DeliveryRow row = awaitingRow(number, device, references, sentAt, kind);
    add(row, {});
    return row;
}

void ReportMatcher::addAwaiting(const DeliveryRow &row)
{
    add(row, deliveredPartsOf(row));
}

int ReportMatcher::loadPending(const DeliveryReadout &readout)
{
    int n = 0;
    for (const DeliveryRow &row : readout.messages) {
        if (row.status == DeliveryStatus::Pending) {
            addAwaiting(row);
            ++n;
        }
    }
    return n;
}

void ReportMatcher::add(const DeliveryRow &row, const QList<int> &deliveredParts)
{
    // Without a reference no report could ever find the message, so it is not tracked.
    if (row.references.isEmpty())
        return;
    Message message;
    message.row = row;
    message.recipient = normalizeNumber(row.number, m_plan);
    message.delivered.fill(false, row.references.size());
    // Each delivered reference marks one part, the first unmarked one that carries it. With
    // references 5, 5 and one delivered 5, the second part still waits.
    for (const int r : deliveredParts) {
        for (qsizetype i = 0; i < row.references.size(); ++i) {
            if (row.references.at(i) == r && !message.delivered.at(i)) {
                message.delivered[i] = true;
                break;
            }
        }
    }
    // Nothing is left to wait for, so the message must not enter the tables.
    if (!message.delivered.contains(false))
        return;
    // Ids only grow and are appended, which keeps each index list oldest first; match() relies on
    // that to find the newest.
    const quint64 id = m_nextId++;
    for (const int r : distinct(row.references))
        m_byPart[PartKey {row.device, r}].append(id);
    m_messages.insert(id, std::move(message));
}

void ReportMatcher::remove(quint64 id)
{
    const auto it = m_messages.constFind(id);
    if (it == m_messages.constEnd())
        return;
    for (const int r : distinct(it->row.references)) {
        const PartKey key {it->row.device, r};
        auto ids = m_byPart.find(key);
        if (ids == m_byPart.end())
            continue;
        ids->removeOne(id);
        // Empty lists are removed because awaits() and match() take the mere presence of a key as
        // a sign that a message is waiting.
        if (ids->isEmpty())
            m_byPart.erase(ids);
    }
    m_messages.erase(it);
}

bool ReportMatcher::match(const DeliveryReport &report, DeliveryRow *row, QString *reason)
{
    const QString &device = report.device;
    const int reference = report.reference;
    const DeliveryStatus status = report.status;
    const auto unmatched = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // Checked before any lookup, so an impossible reference gets a reason of its own.
    if (!isReferenceOf(report.referenceKind, reference))
        return unmatched(QStringLiteral("message reference %1 is outside 0 to %2")
                             .arg(reference)
                             .arg(maxReferenceOf(report.referenceKind)));
    const auto candidates = m_byPart.constFind(PartKey {device, reference});
    if (candidates == m_byPart.constEnd())
        return unmatched(QStringLiteral("no message sent through %1 with reference %2 awaits a report")
                             .arg(device, QString::number(reference)));
    // Normalised with the same plan as the stored recipient, so the two may be written
    // differently.
    const QString who = normalizeNumber(report.recipient, m_plan);
    bool answered = false;
    // Newest first: an older message with the same reference is one the reference came round from.
    const QList<quint64> &ids = *candidates;
    for (qsizetype k = ids.size() - 1; k >= 0; --k) {
        const quint64 id = ids.at(k);
        Message &message = m_messages[id];
        if (message.recipient != who)
            continue;
        qsizetype part = -1;
        for (qsizetype i = 0; i < message.row.references.size(); ++i) {
            if (message.row.references.at(i) == reference && !message.delivered.at(i)) {
                part = i;
                break;
            }
        }
        // The recipient fits, but each part with this reference is already delivered. An older
        // message may still be waiting, so the search goes on and only the reason given at the end
        // changes.
        if (part < 0) {
            answered = true;
            continue;
        }

        // For references 7 and 8, a delivered report for 7 leaves the status pending and one for 8
        // makes it delivered. One failure fails the whole message at once, whatever the other
        // parts did. Any other status changes no part and keeps the message waiting, yet still
        // counts as a match.
        DeliveryStatus messageStatus = DeliveryStatus::Pending;
        if (status == DeliveryStatus::Failed) {
            messageStatus = DeliveryStatus::Failed;
        } else if (status == DeliveryStatus::Delivered) {
            message.delivered[part] = true;
            if (!message.delivered.contains(false))
                messageStatus = DeliveryStatus::Delivered;
        }
        // A copy, because remove() below destroys the message; the stored row stays as it was when
        // added.
        DeliveryRow out = message.row;
        out.status = messageStatus;
        out.reportedAt = report.reportedAt();
        if (out.references.size() > 1) {
            QList<int> deliveredParts;
            // Runs after the current part was marked, so the note includes it.
            for (qsizetype i = 0; i < out.references.size(); ++i) {
                if (message.delivered.at(i))
                    deliveredParts.append(out.references.at(i));
            }
            out.statusWords = withPartsNote(report.words, reference, deliveredParts);
        } else {
            out.statusWords = report.words;
        }
        // From here on `message` and perhaps `ids` refer to erased entries, so neither may be used
        // after this call; the function returns without going round the loop again.
        if (messageStatus != DeliveryStatus::Pending)
            remove(id);
        if (row)
            *row = out;
        return true;
    }
    if (answered)
        return unmatched(QStringLiteral("the part with reference %1 sent through %2 to this recipient has "
                                        "had its report already")
                             .arg(QString::number(reference), device));
    return unmatched(QStringLiteral("no message to this recipient sent through %1 with reference %2 awaits a "
                                    "report")
                         .arg(device, QString::number(reference)));
}

} // namespace reception
