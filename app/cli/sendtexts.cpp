// `brenvik-sms send`: each number's text, planned before anything is sent: a list with columns and a
// message with placeholders, or one message for a plain list; the refused rows listed, and the preview.
#include "app/cli/commands.h"
#include "app/cli/sendsupport.h"
#include "app/cli/terminal.h"

#include "messaging/run/sendsettings.h"
#include "recipients/durableio.h"
#include "recipients/personal/columnlist.h"
#include "recipients/reception/numbernorm.h"
#include "recipients/textformat.h"
#include "recipients/workingfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cli {

namespace detail {

namespace {

// What every device would refuse at the first number is refused before anything is sent: a text that
// needs parts when it may have only one.
bool fitsOneRun(const QString &text, pdu::MessageKind kind, QString *problem)
{
    const pdu::TextInfo info = pdu::analyseText(text);
    if (info.parts <= 1 || kind == pdu::MessageKind::Multipart)
        return true;
    const bool gsm = info.coding == pdu::Coding::Gsm7;
    *problem =
        QStringLiteral("the message needs %1 %2; one message holds %3, %4")
            .arg(info.units)
            .arg(gsm ? QStringLiteral("characters of the GSM alphabet (one of ^{}\\[~]|€ counts as two)")
                     : QStringLiteral("characters of Unicode (it has a character the GSM alphabet lacks)"))
            .arg(info.singleCapacity)
            .arg(kind == pdu::MessageKind::Flash
                     ? QStringLiteral("and a flash message is one message only")
                     : QStringLiteral("or --multipart sends it in %1 parts").arg(info.parts));
    return false;
}

personal::PlanRules rulesFor(const SendOptions &o)
{
    personal::PlanRules rules;
    rules.kind = sendrun::messageKindFor(o.multipart, o.flash);
    rules.maxParts = o.maxParts > 0 ? o.maxParts : personal::defaultMaxParts(rules.kind);
    rules.footer = o.footer;
    return rules;
}

// A text as one field of a line: one line, nothing that drives a terminal.
QString oneLine(const QString &text)
{
    return workfiles::shownText(text);
}

QString describedSize(const pdu::TextInfo &info)
{
    return personal::codingName(info.coding) + QStringLiteral(", ") + personal::sizeWords(info);
}

} // namespace

bool listHasColumns(const SendOptions &o, bool *columns, QString *problem)
{
    *columns = false;
    if (o.listFile.isEmpty())
        return true;
    if (o.separator != 0 || !o.numberColumn.isEmpty()) {
        *columns = true;
        return true;
    }
    QFile file;
    QString error;
    if (!workfiles::openRegularFile(file, o.listFile, &error)) {
        *problem = QStringLiteral("cannot read the list file: %1").arg(error);
        return false;
    }
    *columns = personal::looksLikeColumns(o.listFile, file.read(64 * 1024));
    return true;
}

bool planRowsOf(const SendOptions &o, const QString &message, EntryBlock *numbers,
                personal::MessagePlan *texts, QString *problem)
{
    if (!o.numbers.isEmpty()) {
        *problem = QStringLiteral(
                       "numbers given as arguments have no row in the list's columns: put them in %1")
                       .arg(QDir::toNativeSeparators(o.listFile));
        return false;
    }
    personal::ColumnList list;
    personal::ColumnOptions options;
    options.separator = o.separator;
    options.numberColumn = o.numberColumn;
    if (!list.read(o.listFile, options, problem))
        return false;
    // Two rows are one number as the opt-out list tells them: by the data folder's numbering plan.
    personal::PlanRules rules = rulesFor(o);
    if (!reception::loadNumberPlanSettings(runDataDir(o), &rules.numberPlan, problem))
        return false;
    if (!texts->planRows(std::move(list), message, rules, numbers, qMax(0, o.previewRows), problem))
        return false;
    if (numbers->empty() && texts->refusedCount() == 0) {
        *problem = QStringLiteral("no numbers to send to: the list has no rows");
        return false;
    }
    return true;
}

bool planPlain(const SendOptions &o, const QString &message, personal::MessagePlan *texts, QString *problem)
{
    const personal::PlanRules rules = rulesFor(o);
    // Measured as it goes out: a doubled brace is one brace (two characters of the GSM alphabet, not four).
    personal::MessageTemplate once(message);
    if (!once.bind({}, problem))
        return false;
    return fitsOneRun(personal::withFooter(once.render(personal::RowFields()), o.footer), rules.kind, problem)
           && texts->planSingle(message, rules, problem);
}

int printPreview(const personal::MessagePlan &texts, const EntryBlock &numbers, const SendOptions &o)
{
    QString out;
    if (texts.hasColumns()) {
        for (const personal::PlannedText &t : texts.refusedRows())
            out += QStringLiteral("line %1\t%2\tREFUSED: %3\t%4\n")
                       .arg(t.line)
                       .arg(shown(t.number), t.refusal, oneLine(t.text));
        for (const personal::PlannedText &t : texts.preview()) {
            if (t.refusal.isEmpty())
                out += QStringLiteral("line %1\t%2\t%3\t%4\n")
                           .arg(t.line)
                           .arg(shown(t.number), describedSize(t.info), oneLine(t.text));
        }
    } else {
        const personal::PlannedText one = texts.longest();
        for (size_t i = 0; i < numbers.size() && int(i) < o.previewRows; ++i)
            out += QStringLiteral("%1\t%2\t%3\n")
                       .arg(shown(numbers[i].toString()), describedSize(one.info), oneLine(one.text));
    }
    printOut(out);
    const int planned = texts.hasColumns() ? texts.plannedCount() : int(numbers.size());
    QString summary =
        QStringLiteral("brenvik-sms: %1 %2 planned").arg(planned).arg(planned == 1 ? "text" : "texts");
    if (planned > 0) {
        const personal::PlannedText longest = texts.longest();
        const personal::PlannedText shortest = texts.shortest();
        summary += QStringLiteral(" (longest %1; shortest %2)")
                       .arg(personal::sizeWords(longest.info), personal::sizeWords(shortest.info));
    }
    if (texts.refusedCount() > 0)
        summary += QStringLiteral(", %1 refused").arg(texts.refusedCount());
    printErr(summary + QStringLiteral("; nothing was sent (--preview).\n"));
    return ExitOk;
}

bool listRefused(const personal::MessagePlan &texts, const SendOptions &o, QString *problem)
{
    const int refused = texts.refusedCount();
    const QString file = personal::refusedFileFor(o.listFile);
    if (refused == 0) {
        // An earlier run's refusals are not this run's: rows since sent would read as never sent.
        if (texts.hasColumns() && QFileInfo(file).isFile()) {
            QString error;
            if (!durable::writeFileAtomically(file, texts.refusedCsv(), &error))
                printErr(
                    QStringLiteral("brenvik-sms: note: %1 lists an earlier run's refused rows and cannot "
                                   "be emptied: %2\n")
                        .arg(QDir::toNativeSeparators(file), error));
        }
        return true;
    }
    QString error;
    const bool written = durable::writeFileAtomically(file, texts.refusedCsv(), &error);
    // On screen a few, the file has them all; without the file the screen is all the operator has.
    const int kShown = written ? 20 : refused;
    QString lines;
    int shownRows = 0;
    for (const personal::PlannedText &t : texts.refusedRows()) {
        if (shownRows++ == kShown)
            break;
        lines += QStringLiteral("brenvik-sms: refused: line %1: %2: %3\n")
                     .arg(t.line)
                     .arg(shown(t.number), t.refusal);
    }
    if (refused > kShown)
        lines += QStringLiteral("brenvik-sms: ... and %1 more refused rows\n").arg(refused - kShown);
    lines += written
                 ? QStringLiteral("brenvik-sms: the refused rows are listed in %1\n")
                       .arg(QDir::toNativeSeparators(file))
                 : QStringLiteral("brenvik-sms: note: the refused rows could not be listed in a file: %1\n")
                       .arg(error);
    printErr(lines);
    if (!o.skipRefused) {
        *problem = QStringLiteral("%1 %2 refused; nothing was sent (--skip-refused sends the other rows)")
                       .arg(refused)
                       .arg(refused == 1 ? QStringLiteral("row is") : QStringLiteral("rows are"));
        return false;
    }
    return true;
}

} // namespace detail

} // namespace cli
