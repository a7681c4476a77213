#include "diagnostics/DomDocumentObject.h"

#include <QXmlStreamReader>

DomParseErrorObject::DomParseErrorObject(QObject *parent) : QObject(parent)
{}

void DomParseErrorObject::clear()
{
    set(0, QString(), QString(), 0, 0);
}

void DomParseErrorObject::set(int errorCode, const QString &reason, const QString &srcText, int line,
                              int linepos)
{
    m_errorCode = errorCode;
    m_reason = reason;
    m_srcText = srcText;
    m_line = line;
    m_linepos = linepos;
}

DomDocumentObject::DomDocumentObject(QObject *parent)
    : QObject(parent), m_parseError(new DomParseErrorObject(this))
{}

QObject *DomDocumentObject::parseError() const
{
    return m_parseError;
}

// The text of line `line` (from 1) of xml, without its line break.
static QString sourceLine(const QString &xml, qint64 line)
{
    if (line < 1)
        return QString();
    qsizetype start = 0;
    for (qint64 n = 1; n < line; ++n) {
        const qsizetype lf = xml.indexOf(QLatin1Char('\n'), start);
        if (lf < 0)
            return QString();
        start = lf + 1;
    }
    qsizetype end = xml.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
        end = xml.size();
    if (end > start && xml.at(end - 1) == QLatin1Char('\r'))
        --end;
    return xml.mid(start, end - start);
}

bool DomDocumentObject::loadXML(const QString &xml)
{
    m_document.clear();
    m_parseError->clear();

    QXmlStreamReader reader(xml);
    QString message;
    int line = 0;
    int column = 0;
    if (m_document.setContent(&reader, false, &message, &line, &column))
        return true;

    // The reader knows what went wrong; a failure the document alone detected still counts as one.
    int code = static_cast<int>(reader.error());
    if (code == QXmlStreamReader::NoError)
        code = QXmlStreamReader::CustomError;
    m_parseError->set(code, message, sourceLine(xml, line), line, column);
    m_document.clear();
    return false;
}
