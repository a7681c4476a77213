// The SMS device component's three objects, made in one place for the window and the command
// line: GsmOut (sending, PIN), GsmIn (error texts) and SmsConstants (message types).
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class GsmOut;
class GsmIn;
class SmsConstants;

namespace sms {

// Makes an object by its name, as CreateSmsObject does; nullptr with a number and a description
// when it cannot. Tests put their own in place of the component's.
using ObjectFactory =
    std::function<QObject *(const QString &progId, int *errNumber, QString *errDescription)>;

struct DeviceObjects
{
    std::unique_ptr<GsmOut> out;
    std::unique_ptr<GsmIn> in;
    std::unique_ptr<SmsConstants> constants;
};

// Why the objects could not be made; each caller words it its own way.
struct DeviceFailure
{
    enum class Kind {
        NotCreated, // the factory gave nothing for progId
        WrongKind, // it gave an object that is not what progId names
    };
    Kind kind = Kind::NotCreated;
    QString progId;
    int number = 0; // the factory's number and description for progId
    QString description;
};

// All three by name, in the order GsmOut, GsmIn, SmsConstants; the first that cannot be made
// stops the rest. Kinds are checked once all three exist. A null factory means CreateSmsObject.
// On failure *objects is left empty.
bool createDeviceObjects(DeviceObjects *objects, DeviceFailure *failure,
                         const ObjectFactory &factory = nullptr);

} // namespace sms
