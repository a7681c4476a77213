#pragma once

#include <QDomDocument>
#include <QObject>
#include <QString>

// The parse error of a DomDocumentObject, read by member name: "errorCode" (0 when the last load
// succeeded, otherwise a QXmlStreamReader::Error value), "reason", "srcText" (the text of the line
// the parser stopped on), "line" (from 1) and "linepos" (the character of that line, from 1; 0 when
// the parser stopped before the line's first character).
class DomParseErrorObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int errorCode READ errorCode)
    Q_PROPERTY(QString reason READ reason)
    Q_PROPERTY(QString srcText READ srcText)
    Q_PROPERTY(int line READ line)
    Q_PROPERTY(int linepos READ linepos)

public:
    explicit DomParseErrorObject(QObject *parent = nullptr);

    int errorCode() const { return m_errorCode; }
    QString reason() const { return m_reason; }
    QString srcText() const { return m_srcText; }
    int line() const { return m_line; }
    int linepos() const { return m_linepos; }

    void clear();
    void set(int errorCode, const QString &reason, const QString &srcText, int line, int linepos);

private:
    int m_errorCode = 0;
    QString m_reason;
    QString m_srcText;
    int m_line = 0;
    int m_linepos = 0;
};

// An XML document object reached by member name: "parseError" yields the DomParseErrorObject of
// the last load. The document itself is parsed by QDomDocument.
class DomDocumentObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *parseError READ parseError)

public:
    explicit DomDocumentObject(QObject *parent = nullptr);

    // Parses xml into the document; false, with parseError filled in, when it is not well-formed.
    bool loadXML(const QString &xml);

    QObject *parseError() const;
    const DomParseErrorObject &parseErrorObject() const { return *m_parseError; }
    const QDomDocument &document() const { return m_document; }

private:
    QDomDocument m_document;
    DomParseErrorObject *m_parseError;
};
