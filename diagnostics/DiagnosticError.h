#pragma once

#include <QString>
#include <stdexcept>

// An error with a readable description, as the diagnostic classes report it in their failure texts.
class DiagnosticError : public std::runtime_error
{
public:
    explicit DiagnosticError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {}

    QString description() const { return m_description; }

private:
    QString m_description;
};
