#pragma once

#include <QString>
#include <functional>

// A sample message source. A key is one leading character (any), a message number and, after
// "||", a default text: "#7||Fallback". A known number gives its message; an unknown one gives a
// not-found note, CR LF and the default text; a key whose number is 0 or no number gives the key
// without its first character.
class CDemoMsgSrc
{
public:
    // Finds the message of a number: empty text when there is none; throws (DiagnosticError or
    // another std::exception) when the lookup itself fails.
    using Lookup = std::function<QString(qint32 id)>;

    // The built-in messages, unless another lookup is given.
    explicit CDemoMsgSrc(Lookup lookup = Lookup());

    // Never throws; failures come back as text.
    QString GetMessage(const QString &Key) const;

    // The built-in messages: id 1 only.
    static QString builtInMessage(qint32 id);

private:
    Lookup m_lookup;
};
