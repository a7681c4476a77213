// What a send run is told: the settings both the window and the command line fill, the message
// limit and the default device log. Qt Core only, so the command line needs no toolkit.
#pragma once

#include "messaging/pdu/smspdu.h"

#include <QString>

namespace sendrun {

// The most characters a message holds, a line break counting as two (CR LF).
constexpr int kMessageLimit = 160;

// GsmLog.txt in the user's own data folder where the temporary folder is shared by all users (Unix),
// in the temporary folder elsewhere; with the platform's separators.
QString defaultLogFilePath();

// The message type the device is asked for: one type from the choice to the PDU.
using MessageKind = pdu::MessageKind;
// The two option boxes (or flags) as one choice: flash wins over multipart.
MessageKind messageKindFor(bool multipart, bool flash);

enum class DeliveryReport { NotRequested, Requested };

// The operator's choices besides device, speed and text.
struct MessageOptions
{
    MessageKind kind = MessageKind::Text;
    DeliveryReport report = DeliveryReport::NotRequested;
};

struct SendSettings
{
    QString device;
    QString logFile;
    int speed = 0; // 0: the device's default
    MessageOptions options;
    QString text;
};

// The one filling of the settings, for the window's boxes and the command line's options.
SendSettings makeSendSettings(const QString &device, const QString &logFile, int speed,
                              const MessageOptions &options, const QString &text);

} // namespace sendrun
