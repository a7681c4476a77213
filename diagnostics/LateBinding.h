#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Reading members of an object by name at run time. The object is any QObject; its members are its
// Qt properties (declared or dynamic), matched without regard to case, as late-bound member names are.
// Every failure throws DiagnosticError with a readable description.
namespace LateBinding {

// The member's value. An object that is not set, or a member it does not have, is an error.
QVariant get(const QObject *object, const char *member);

// The member's value as an object; an empty value gives nullptr, a value that is no object is an error.
QObject *getObject(const QObject *object, const char *member);

// The member's value as a 32-bit whole number; an empty value gives 0.
qint32 getLong(const QObject *object, const char *member);

// The member's value as text; an empty value gives empty text.
QString getText(const QObject *object, const char *member);

} // namespace LateBinding
