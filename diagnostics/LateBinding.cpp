/*
 * Finds a QObject's property by name at run time and narrows the value to an object, a 32-bit
 * number or text. The three typed readers all go through get, so a null object or an unknown
 * member throws there, before any conversion. What they add is the handling of an invalid variant,
 * which becomes their empty result, and a DiagnosticError for a value of the wrong kind.
 */
#include "diagnostics/LateBinding.h"

#include "diagnostics/DiagnosticError.h"

#include <QMetaProperty>
#include <limits>

namespace LateBinding {

QVariant get(const QObject *object, const char *member)
{
    if (!object)
        throw DiagnosticError(QStringLiteral("Object variable not set"));

    const QMetaObject *meta = object->metaObject();
    // Declared properties, inherited ones included, win over dynamic ones of the same name; one
    // that can't be read is passed over.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (qstricmp(property.name(), member) == 0 && property.isReadable())
            return property.read(object);
    }
    const QList<QByteArray> dynamicNames = object->dynamicPropertyNames();
    for (const QByteArray &name : dynamicNames) {
        // property() is case-sensitive, so it is given the stored spelling, not the caller's.
        if (qstricmp(name.constData(), member) == 0)
            return object->property(name.constData());
    }
    throw DiagnosticError(QStringLiteral("Object doesn't support this property or method: %1")
                              .arg(QString::fromLatin1(member)));
}

QObject *getObject(const QObject *object, const char *member)
{
    const QVariant value = get(object, member);
    if (!value.isValid() || value.isNull())
        return nullptr;
    // The variant holds the pointer itself, so constData() is the address of a pointer.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return *static_cast<QObject *const *>(value.constData());
    throw DiagnosticError(QStringLiteral("Object required: %1").arg(QString::fromLatin1(member)));
}

qint32 getLong(const QObject *object, const char *member)
{
    const QVariant value = get(object, member);
    if (!value.isValid())
        return 0;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok)
        throw DiagnosticError(QStringLiteral("Type mismatch: %1").arg(QString::fromLatin1(member)));
    // Checked while still 64 bits wide: 2147483648 throws here, where the cast would change its
    // value.
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        throw DiagnosticError(QStringLiteral("Overflow: %1").arg(QString::fromLatin1(member)));
    return static_cast<qint32>(number);
}

QString getText(const QObject *object, const char *member)
{
    const QVariant value = get(object, member);
    if (!value.isValid())
        return QString();
    if (!value.canConvert<QString>())
        throw DiagnosticError(QStringLiteral("Type mismatch: %1").arg(QString::fromLatin1(member)));
    return value.toString();
}

} // namespace LateBinding
