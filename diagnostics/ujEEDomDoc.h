#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Turns the parse error of an XML document object into a short readable report, e.g.
//   Description: Opening and ending tag mismatch.
//   Source Line: <a><b></a>
//   .            ^
//    Line=1 Pos=10
// The document is reached by member names at run time (see LateBinding): its "parseError" member
// yields an object with "errorCode", "reason", "srcText", "Line" and "linepos". DomDocumentObject is
// such a document.
class ujEEDomDoc
{
public:
    // The report, or empty text when COMServer is not set or has no parse error. Never throws:
    // a failure gives "  ErrExtractXML.Extract failed: " and the failure's description.
    // Param is accepted for callers that pass one and is not used.
    QString Extract(const QObject *COMServer, const QVariant &Param = QVariant()) const;
};
