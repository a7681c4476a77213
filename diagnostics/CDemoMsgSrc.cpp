#include "diagnostics/CDemoMsgSrc.h"

#include "diagnostics/DiagnosticError.h"

#include <exception>

CDemoMsgSrc::CDemoMsgSrc(Lookup lookup) : m_lookup(std::move(lookup))
{
    if (!m_lookup)
        m_lookup = &CDemoMsgSrc::builtInMessage;
}

QString CDemoMsgSrc::builtInMessage(qint32 id)
{
    if (id == 1)
        return QStringLiteral(
            "This is message from CDemoMsgSrc with params [%1] and [%2] ||... and line break.");
    return QString();
}

QString CDemoMsgSrc::GetMessage(const QString &Key) const
{
    const QString s = Key.mid(1);
    try {
        // 0-based position of the first "||"; the appended "||" makes it s's length when there is none.
        const qsizetype p = (s + QStringLiteral("||")).indexOf(QStringLiteral("||"));

        // A number that does not convert, including one beyond 32 bits, counts as 0.
        bool ok = false;
        qint32 id = s.left(p).trimmed().toInt(&ok, 10);
        if (!ok)
            id = 0;
        if (id == 0)
            return s;

        QString message;
        try {
            message = m_lookup(id);
        } catch (const DiagnosticError &e) {
            message = QStringLiteral("Failed to retrieve message: ") + e.description();
        } catch (const std::exception &e) {
            message = QStringLiteral("Failed to retrieve message: ") + QString::fromLocal8Bit(e.what());
        }

        if (message.isEmpty()) {
            return QStringLiteral("(From CDemoMsgSrc: Message ID=") + QString::number(id)
                   + QStringLiteral(" not found, using default) ") + QStringLiteral("\r\n") + s.mid(p + 2);
        }
        return message;
    } catch (const std::exception &e) {
        return QStringLiteral("Error in CDemoMsgSrc(Key=") + s + QStringLiteral("): ")
               + QString::fromLocal8Bit(e.what());
    }
}
