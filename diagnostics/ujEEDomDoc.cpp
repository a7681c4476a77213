/*
 * Builds the report in one pass: fetch the error object, stop with empty text if there is no
 * error, then read the remaining members and join them. All reads go through LateBinding, whose
 * exceptions are turned into the returned text.
 */
#include "diagnostics/ujEEDomDoc.h"

#include "diagnostics/DiagnosticError.h"
#include "diagnostics/LateBinding.h"

#include <exception>

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

QString ujEEDomDoc::Extract(const QObject *COMServer, const QVariant &Param) const
{
    Q_UNUSED(Param)
    if (!COMServer)
        return QString();

    try {
        const QObject *pe = LateBinding::getObject(COMServer, "parseError");
        // The null test must come first, since getLong throws on a null object.
        if (!pe || LateBinding::getLong(pe, "errorCode") == 0)
            return QString();

        // For linepos 10 the caret follows 13 + 9 characters and stands in column 23, as does the
        // tenth source character. At 0 the caret and its line break are both left out, so " Line="
        // continues the dot's line.
        const qint32 linepos = LateBinding::getLong(pe, "linepos");
        // "Source Line: " and the dot with its 12 spaces are equally wide, so the caret lands under
        // character linepos of the source line.
        const QString caret = linepos > 0 ? QString(linepos - 1, QLatin1Char(' ')) + QLatin1Char('^') + kCrLf
                                          : QString();

        QString reason = LateBinding::getText(pe, "reason");
        reason.remove(kCrLf);
        QString srcText = LateBinding::getText(pe, "srcText");
        // One space per tab keeps the character count, and so the caret's column, unchanged.
        srcText.replace(QLatin1Char('\t'), QLatin1Char(' '));
        const qint32 line = LateBinding::getLong(pe, "Line");

        return QStringLiteral("Description: ") + reason + kCrLf + QStringLiteral("Source Line: ") + srcText
               + kCrLf + QLatin1Char('.') + QString(12, QLatin1Char(' ')) + caret + QStringLiteral(" Line=")
               + QString::number(line) + QStringLiteral(" Pos=") + QString::number(linepos);
    } catch (const DiagnosticError &e) {
        return QStringLiteral("  ErrExtractXML.Extract failed: ") + e.description();
    } catch (const std::exception &e) {
        return QStringLiteral("  ErrExtractXML.Extract failed: ") + QString::fromLocal8Bit(e.what());
    }
}
